/*
 * Turns the positions, angles and times of a scan line into its location and observation bands,
 * and writes the header texts that say where each came from. LineGeometry::compute goes over a
 * line twice: the first pass settles the ground under each pixel in ground_ and fallback_, the
 * second computes the bands from it and then lays the scene file's values over them. The texts
 * rest on the same tests as the arithmetic, so a change of rule has to reach both. Work buffers
 * and counts belong to one LineGeometry, while the ephemeris is shared by the whole process behind
 * a lock.
 */
#include "observation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "output_file.h"
#include "status.h"
#include "values.h"
#include "vorpa.h"

namespace vorpa_cli {

// In the order of enum Band, which indexes this table, the output planes and the file's bands
// alike. The name also opens the text of a band passed through; the description serves a computed
// one.
const BandName kObservationBandNames[kObservationBands] = {
    {"Path length (m)",
     "path length = (aircraft altitude - ground elevation) / cos(to-sensor zenith), m"},
    {"To-sensor azimuth (0 to 360 degrees cw from N)",
     "to-sensor azimuth, clockwise from north, 0 to 360 deg"},
    {"To-sensor zenith (0 to 90 degrees from zenith)", "to-sensor zenith, deg"},
    {"To-sun azimuth (0 to 360 degrees cw from N)",
     "to-sun azimuth, clockwise from north, 0 to 360 deg"},
    {"To-sun zenith (0 to 90 degrees from zenith)", "to-sun zenith, deg"},
    {"Solar phase",
     "phase angle between the directions to the sensor (zenith zv, azimuth av) and to "
     "the sun (zs, as), deg: acos(cos zv cos zs + sin zv sin zs cos(av - as))"},
    {"Slope", "slope of the ground, deg from the horizontal"},
    {"Aspect", "aspect of the ground, deg clockwise from north, the direction it faces"},
    {"Cosine(i)",
     "cosine of the solar incidence angle on the ground: cos zs cos(slope) + sin zs "
     "sin(slope) cos(as - aspect)"},
    {"UTC Time", "UTC time of the scan line, decimal hours"},
    {"Earth-sun distance (AU)",
     "Earth-sun distance at the time of the scan line, astronomical units, from the "
     "solar ephemeris"},
};

// In the order compute writes the location planes: longitude, latitude, elevation.
const BandName kLocationBandNames[kLocationBands] = {
    {"Longitude (WGS-84)", "longitude, deg east"},
    {"Latitude (WGS-84)", "latitude, deg north"},
    {"Elevation (m)", "elevation of the ground, m"},
};

namespace {

// Longitudes to 360 either way let both the -180 to 180 and the 0 to 360 convention through; a
// fill of -9999 fails either test.
bool valid_position(double lon, double lat) {
    return std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= 360.0 &&
           std::fabs(lat) <= 90.0;
}

}  // namespace

float earth_sun_distance_au(double unix_seconds) {
    // The ephemeris reads its angle constants from the constants block.
    static const bool constants = (cdata_(), true);
    (void)constants;
    // Rounded down, not toward zero, so that times before 1970 keep a positive time of day: -3600
    // s gives a day start of -86400 and 82800 s into that day.
    const double day_start = 86400.0 * std::floor(unix_seconds / 86400.0);
    std::time_t day = static_cast<std::time_t>(day_start);
    std::tm tm{};
    if (!std::isfinite(unix_seconds) || gmtime_r(&day, &tm) == nullptr) return kExportFill;
    // tm_year counts from 1900 and tm_yday from 0: 1 January 1970 becomes year 1970, day 1.
    const int32_t year = tm.tm_year + 1900;
    const int32_t doy = tm.tm_yday + 1;
    const double seconds = unix_seconds - day_start;
    float sun[3];
    // Starts as the fill, which is what the caller gets if the ephemeris leaves it unset.
    float distance = kExportFill;
    // The ephemeris keeps its work values in the process: one call at a
    // time (the distance depends on the time alone, not on the calls before).
    static std::mutex ephemeris;
    std::lock_guard<std::mutex> lock(ephemeris);
    l_sun_(&year, &doy, &seconds, sun, &distance);
    return distance;
}

double utc_hours(double unix_seconds) {
    // 90000 s is 3600 s into its day, so 1.0; -3600 s gives 23.0, again by rounding down.
    return (unix_seconds - 86400.0 * std::floor(unix_seconds / 86400.0)) / 3600.0;
}

namespace {

// Bands of the eleven, by place.
enum Band {
    // The values are indices, so the order is fixed by the file's layout. The distance comes last
    // because the ten-band form ends just before it.
    kPath = 0,
    kSensorAzimuth,
    kSensorZenith,
    kSunAzimuth,
    kSunZenith,
    kPhase,
    kSlope,
    kAspect,
    kCosI,
    kUtc,
    kDistance
};

// A value of the scene's observation image: kept bit for bit unless the file
// marks it as missing (its fill, -9999 or below, or not a number).
float passed_value(float v) { return std::isnan(v) || v <= kExportFill ? kExportFill : v; }

std::string observation_file(const Scene &scene) {
    const std::string ending = ".hdr";
    for (const std::string &f : scene.source_files()) {
        // Only the name after the last slash is searched, so a directory with "_obs" in its name
        // does not match.
        const std::size_t slash = f.rfind('/');
        const std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
        const bool header =
            name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
        // The first match wins: "run_obs.hdr" is passed over and "run_obs" returned.
        if (name.find("_obs") != std::string::npos && !header) return name;
    }
    return "the scene's observation image";
}

// The bands that depend on the ground.
bool ground_band(int b) { return b == kPath || b == kSlope || b == kAspect || b == kCosI; }

// Where the ground elevation comes from when no model and no constant were
// given: the observation file's path length.
bool ground_from_path(const Scene &scene, const ExportTerrain &terrain) {
    // kPath is 0, so this holds as soon as any band is passed. As the count is then at least ten,
    // the zenith needed beside the path length is there too.
    return terrain.dem == nullptr && !terrain.elevation_given &&
           passed_observation_bands(scene) > kPath;
}

}  // namespace

int passed_observation_bands(const Scene &scene) {
    const int n = scene.observation_bands();
    // All or nothing below ten, capped at eleven: 9 gives 0, 10 gives 10, 12 gives 11.
    return n >= 10 ? std::min(n, kObservationBands) : 0;
}

std::string elevation_description(const Scene &scene, const ExportTerrain &terrain) {
    char text[96];
    // 17 significant digits give back the same double when read again.
    std::snprintf(text, sizeof text, "%.17g", terrain.elevation_m);
    // The 32 in this text is kQualityTerrainFallback (0x20) written out; the two have to change
    // together.
    const std::string fallback =
        std::string(", and ") + text + " m, flat, where it has none (quality bit 32)";
    if (terrain.dem != nullptr)
        return "the ground elevation is the terrain model " + terrain.dem->path() +
               " sampled bilinearly at each pixel (vorpa export --dem)" + fallback;
    if (ground_from_path(scene, terrain))
        return "the ground elevation is that of " + observation_file(scene) +
               ": aircraft altitude - path length x cos(to-sensor zenith)" + fallback;
    // No fallback clause here: the constant is the ground of every pixel, so nothing falls back.
    return std::string("the ground elevation is ") + text +
           " m for every pixel (vorpa export --elevation)";
}

std::vector<std::string> observation_band_descriptions(const Scene &scene,
                                                       const ExportTerrain &terrain) {
    const int passed = passed_observation_bands(scene);
    const bool ground_given = terrain.dem != nullptr || terrain.elevation_given;
    const std::string file = observation_file(scene);
    std::vector<std::string> out;
    for (int b = 0; b < kObservationBands; ++b) {
        std::string text = kObservationBandNames[b].description;
        // The same rule as the overlay at the end of compute. With a ten-band file and a given
        // elevation, path length, slope, aspect and cos i are described as computed, the other six
        // as the file's, and the distance as computed.
        if (b < passed && !(ground_given && ground_band(b))) {
            // The instrument's own value: named, not described by a formula.
            text = std::string(kObservationBandNames[b].name) + " as " + file + " holds it";
            if (b == kSensorAzimuth || b == kSunAzimuth) text += " (a negative azimuth + 360)";
        } else if (b == kSlope || b == kAspect || b == kCosI) {
            if (terrain.dem != nullptr)
                text += b == kCosI
                            ? ", slope and aspect from the terrain model " + terrain.dem->path()
                            : ": Horn's method on the terrain model " + terrain.dem->path() +
                                  " at the cell holding the pixel, turned to true north "
                                  "and scaled to the ground there";
            else
                text += b == kCosI ? " on flat ground: cos zs" : ": 0, flat ground";
        } else if (b == kPath) {
            text += "; " + elevation_description(scene, terrain);
        } else {
            text += ": computed";
        }
        out.push_back(text);
    }
    return out;
}

// The options are copied, but the terrain model is only pointed to, so it must outlive this
// object.
LineGeometry::LineGeometry(const Scene &scene, const ExportTerrain &terrain)
    : terrain_(terrain),
      passed_(passed_observation_bands(scene)),
      from_path_(ground_from_path(scene, terrain)) {
    ground_.resize(static_cast<std::size_t>(scene.pixels()));
}

// Outputs are laid out band after band with a stride of line.pixels. Quality bits are added to
// those already set, and the counts run on from call to call. A Failure leaves the line partly
// written.
void LineGeometry::compute(const SceneLine &line, const float *source_bands, double *location,
                           float *observation, std::uint8_t *quality) {
    const std::size_t np = line.pixels;
    // Without source bands nothing is passed through, and source() below, which would read through
    // the null pointer, is not called.
    const int passed = source_bands != nullptr ? passed_ : 0;
    const bool ground_given = terrain_.dem != nullptr || terrain_.elevation_given;
    const auto source = [&](int band, std::size_t p) {
        return passed_value(source_bands[static_cast<std::size_t>(band) * np + p]);
    };
    const double altitude_m = line.altitude_m;
    const float distance_au = passed > kDistance ? 0.0f : earth_sun_distance_au(line.time);

    // The ground under every pixel of the line; where it has none, the
    // constant elevation and flat, flagged.
    const double *lon = line.lon;
    const double *lat = line.lat;
    // The buffers only grow, so they may be longer than this line; loops run to np, not to their
    // size.
    if (ground_.size() < np) ground_.resize(np);
    if (fallback_.size() < np) fallback_.resize(np);
    if (terrain_.dem != nullptr) terrain_.dem->sample_line(lon, lat, np, ground_.data());
    const bool from_path = from_path_ && passed > 0;
    for (std::size_t p = 0; p < np; ++p) {
        TerrainPoint &g = ground_[p];
        if (terrain_.dem == nullptr) {
            // The buffer still holds the line before, so each point is reset first.
            g = TerrainPoint();
            if (from_path) {
                // Both values are needed. From 20000 m, a path of 39000 m at a zenith of 60
                // degrees puts the ground at 20000 - 39000 x 0.5 = 500 m.
                const float path = source(kPath, p), zv = source(kSensorZenith, p);
                g.has_elevation = path != kExportFill && zv != kExportFill;
                if (g.has_elevation)
                    g.elevation_m = altitude_m - static_cast<double>(path) *
                                                     std::cos(deg2rad(static_cast<double>(zv)));
            } else {
                g.has_elevation = true;
                g.elevation_m = terrain_.elevation_m;
            }
            // Flat without a model (passed through where the file has them).
            g.has_slope = g.has_elevation;
        }
        // A missing elevation takes precedence over a missing slope, so a pixel is counted under
        // one reason only.
        fallback_[p] = !g.has_elevation ? kNoGround : !g.has_slope ? kNoSlope : 0;
        // Has to come before the fallback below sets has_elevation. A pixel lacking only its slope
        // still counts as covered.
        if (terrain_.dem != nullptr && g.has_elevation && valid_position(lon[p], lat[p]))
            ++terrain_covered_;
        // Only a missing elevation is replaced; a pixel without a slope keeps the model's
        // elevation and just becomes flat.
        if (!g.has_elevation) g.elevation_m = terrain_.elevation_m;
        if (fallback_[p] != 0) {
            g.has_elevation = g.has_slope = true;
            g.slope_deg = g.aspect_deg = 0.0;
        }
    }

    float *band[kObservationBands];
    for (int b = 0; b < kObservationBands; ++b) band[b] = observation + b * np;
    for (std::size_t p = 0; p < np; ++p) {
        const TerrainPoint &g = ground_[p];
        // Tested before the counts and the altitude check, so a pixel without a position neither
        // counts as a fallback nor stops the export.
        if (!valid_position(lon[p], lat[p])) {
            // No position: the fill in every band of both files.
            for (int b = 0; b < kLocationBands; ++b) location[b * np + p] = kExportFill;
            for (int b = 0; b < kObservationBands; ++b) band[b][p] = kExportFill;
            continue;
        }
        if (fallback_[p] != 0) {
            if (fallback_[p] == kNoGround)
                ++terrain_fills_.no_ground;
            else
                ++terrain_fills_.no_slope;
            if (quality != nullptr) quality[p] |= kQualityTerrainFallback;
        }
        // Written as a negation so that a NaN elevation or altitude is refused too.
        if (!(g.elevation_m < altitude_m)) {
            // A decimal point whatever the caller's locale (this may be a
            // worker thread, outside the caller's CNumericScope).
            const CNumericScope c_numbers;
            const std::string text = format_text(
                "the ground elevation %.1f m at line %d pixel %d is at or above the "
                "aircraft's altitude of %.1f m",
                g.elevation_m, line.line, static_cast<int>(p), altitude_m);
            throw vorpa_products::Failure(
                text + (terrain_.dem != nullptr
                            ? " (terrain model " + terrain_.dem->path() + ")"
                            : std::string()),
                VORPA_ERR_ARGUMENT);
        }

        location[p] = lon[p];
        location[np + p] = lat[p];
        location[2 * np + p] = g.elevation_m;

        // The scene's angles (an invalid one already replaced where the
        // scene could) and the pixel's time.
        const float zv = line.sensor_zenith[p];
        const float av = line.sensor_azimuth[p];
        const float zs = line.solar_zenith[p];
        const float as = line.solar_azimuth[p];
        const bool sensor_ok = valid_angle(zv) && valid_angle(av);
        const bool sun_ok = valid_angle(zs) && valid_angle(as);

        const double cos_zv = std::cos(deg2rad(zv));
        // A zenith beyond 90 degrees has a negative cosine and would give a negative length.
        // Otherwise 19500 m of height at 60 degrees gives 19500 / 0.5 = 39000 m.
        band[kPath][p] = valid_angle(zv) && cos_zv > 0.0
                             ? static_cast<float>((altitude_m - g.elevation_m) / cos_zv)
                             : kExportFill;
        band[kSensorAzimuth][p] = valid_angle(av) ? azimuth_0_360(av) : kExportFill;
        band[kSensorZenith][p] = valid_angle(zv) ? zv : kExportFill;
        band[kSunAzimuth][p] = valid_angle(as) ? azimuth_0_360(as) : kExportFill;
        band[kSunZenith][p] = valid_angle(zs) ? zs : kExportFill;
        if (sensor_ok && sun_ok) {
            // The azimuth difference needs no wrapping, the cosine having a period of 360 degrees.
            // With the sensor straight overhead, the phase is simply the solar zenith.
            double c = std::cos(deg2rad(zv)) * std::cos(deg2rad(zs)) +
                       std::sin(deg2rad(zv)) * std::sin(deg2rad(zs)) *
                           std::cos(deg2rad(static_cast<double>(av) - as));
            // Rounding can carry the cosine just past 1 when the directions coincide; acos would
            // then give NaN, which the test for the fill below does not catch.
            c = c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c;
            band[kPhase][p] = static_cast<float>(rad2deg(std::acos(c)));
        } else {
            band[kPhase][p] = kExportFill;
        }
        band[kSlope][p] = static_cast<float>(g.slope_deg);
        band[kAspect][p] = static_cast<float>(g.aspect_deg);
        if (sun_ok) {
            const double s = deg2rad(g.slope_deg);
            // Ground tilted 30 degrees toward a sun at zenith 30 gives 0.75 + 0.25 = 1. Slopes
            // turned away from the sun can go negative, and are kept so.
            band[kCosI][p] = static_cast<float>(
                std::cos(deg2rad(zs)) * std::cos(s) +
                std::sin(deg2rad(zs)) * std::sin(s) *
                    std::cos(deg2rad(static_cast<double>(as) - g.aspect_deg)));
        } else {
            // On flat ground the azimuth term is zero, so the solar zenith is enough. This matters
            // when the file supplies the azimuth that the scene's angles lack.
            band[kCosI][p] = valid_angle(zs) && g.slope_deg == 0.0
                                 ? static_cast<float>(std::cos(deg2rad(zs)))
                                 : kExportFill;
        }
        // Taken from each pixel's own time. As float32, late in the day, it resolves about 7 ms.
        band[kUtc][p] = static_cast<float>(utc_hours(line.pixel_time[p]));
        band[kDistance][p] = distance_au;

        // The scene's own bands replace the computed ones where the file
        // holds a value; with a ground of the user's, the bands that depend
        // on the ground stay computed over it.
        for (int b = 0; b < passed; ++b) {
            if (ground_given && ground_band(b)) continue;
            const float v = source(b, p);
            if (v == kExportFill) continue;
            // A file azimuth of -90 is stored as 270. The computed phase and cos i are not worked
            // out again from the file's angles.
            band[b][p] = b == kSensorAzimuth || b == kSunAzimuth ? azimuth_0_360(v) : v;
        }
        // A value that cannot be had at all: the pixel is the fill in
        // every band.
        bool whole = true;
        // Comes after the overlay, so a value from the file can still save a pixel whose computed
        // one was the fill. The location bands keep their values either way.
        for (int b = 0; b < kObservationBands; ++b) whole = whole && band[b][p] != kExportFill;
        if (!whole)
            for (int b = 0; b < kObservationBands; ++b) band[b][p] = kExportFill;
    }
}

}  // namespace vorpa_cli
