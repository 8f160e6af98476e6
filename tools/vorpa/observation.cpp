/*
 * Turns the angles, altitude and position of one scan line into the observation and location bands
 * written beside the radiance. earth_sun_distance_au and utc_hours are worked out once per line,
 * and observation_line then repeats their results across its pixels. Both line functions write
 * band after band into a buffer the caller provides, in the order of the two name tables, so a
 * band moved in one place must move in the other. Values that cannot be computed become
 * kExportFill, pixel by pixel.
 */
#include "observation.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "commands.h"
#include "vorpa.h"

namespace vorpa_cli {

// Entry b names the band that observation_line writes at out[b * pixels]. An entry left out would
// still compile, and the last one would then hold null pointers.
const BandName kObservationBandNames[kObservationBands] = {
    {"Path length (m)",
     "path length = (aircraft altitude - ground elevation) / cos(to-sensor zenith), m"},
    {"To-sensor azimuth (0 to 360 degrees cw from N)",
     "to-sensor azimuth, clockwise from north, 0 to 360 deg (a negative azimuth + 360)"},
    {"To-sensor zenith (0 to 90 degrees from zenith)", "to-sensor zenith, deg"},
    {"To-sun azimuth (0 to 360 degrees cw from N)",
     "to-sun azimuth, clockwise from north, 0 to 360 deg (a negative azimuth + 360)"},
    {"To-sun zenith (0 to 90 degrees from zenith)", "to-sun zenith, deg"},
    {"Solar phase",
     "phase angle between the directions to the sensor (zenith zv, azimuth av) and to "
     "the sun (zs, as), deg: acos(cos zv cos zs + sin zv sin zs cos(av - as))"},
    {"Slope", "slope of the ground, deg: 0 (flat ground, no terrain model)"},
    {"Aspect", "aspect of the ground, deg: 0 (flat ground, no terrain model)"},
    {"Cosine(i)",
     "cosine of the solar incidence angle on the ground: cos(to-sun zenith) on flat ground"},
    {"UTC Time", "UTC time of the scan line, decimal hours"},
    {"Earth-sun distance (AU)",
     "Earth-sun distance at the time of the scan line, astronomical units, from the "
     "solar ephemeris"},
};

const BandName kLocationBandNames[kLocationBands] = {
    {"Longitude (WGS-84)", "longitude, deg east"},
    {"Latitude (WGS-84)", "latitude, deg north"},
    {"Elevation (m)", "elevation of the ground, m"},
};

namespace {

// The longitude limit of 360 admits both the -180 to 180 and the 0 to 360 convention. A fill such
// as -9999 fails the range test, and NaN or infinity fails isfinite.
bool valid_position(double lon, double lat) {
    return std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= 360.0 &&
           std::fabs(lat) <= 90.0;
}

}  // namespace

// Splits the time into year, day of year and seconds of the day for the ephemeris. The constants
// are set up once, on the first call, before l_sun_ can run.
float earth_sun_distance_au(double unix_seconds) {
    // The ephemeris reads its angle constants from the constants block.
    static const bool constants = (cdata_(), true);
    (void)constants;
    // floor, not truncation, keeps the seconds of the day positive before 1970: -1 s gives a day
    // start of -86400 and 86399 s. Likewise 129600 s gives 86400 and 43200 s, noon on day 2 of
    // 1970.
    const double day_start = 86400.0 * std::floor(unix_seconds / 86400.0);
    std::time_t day = static_cast<std::time_t>(day_start);
    std::tm tm{};
    if (!std::isfinite(unix_seconds) || gmtime_r(&day, &tm) == nullptr) return kExportFill;
    // tm_year counts from 1900 and tm_yday from 0, while the ephemeris takes the full year and a
    // day of year starting at 1.
    const int32_t year = tm.tm_year + 1900;
    const int32_t doy = tm.tm_yday + 1;
    const double seconds = unix_seconds - day_start;
    float sun[3];
    float distance = kExportFill;
    // The ephemeris keeps its work values in the process: one call at a
    // time (the distance depends on the time alone, not on the calls before).
    static std::mutex ephemeris;
    std::lock_guard<std::mutex> lock(ephemeris);
    l_sun_(&year, &doy, &seconds, sun, &distance);
    return distance;
}

double utc_hours(double unix_seconds) {
    // 129600 s leaves 43200 s of its day, so 12.0 hours; floor makes -3600 s come out as 23.0.
    return (unix_seconds - 86400.0 * std::floor(unix_seconds / 86400.0)) / 3600.0;
}

void observation_line(const SceneLine &line, double elevation_m, float distance_au,
                      double hours, float *out) {
    const std::size_t np = line.pixels;
    // `out` must hold eleven times np floats. With 100 pixels the sensor azimuth starts at 100 and
    // the phase at 500.
    float *path = out;
    float *sensor_az = path + np;
    float *sensor_zen = sensor_az + np;
    float *sun_az = sensor_zen + np;
    float *sun_zen = sun_az + np;
    float *phase = sun_zen + np;
    float *slope = phase + np;
    float *aspect = slope + np;
    float *cos_i = aspect + np;
    float *utc = cos_i + np;
    float *distance = utc + np;
    const double height_m = line.altitude_m - elevation_m;
    for (std::size_t p = 0; p < np; ++p) {
        const float zv = line.sensor_zenith[p];
        const float av = line.sensor_azimuth[p];
        const float zs = line.solar_zenith[p];
        const float as = line.solar_azimuth[p];
        // Only the phase needs all four angles. The other bands test just the angle they use, so a
        // bad sun azimuth does not blank the sensor bands.
        const bool sensor_ok = valid_angle(zv) && valid_angle(av);
        const bool sun_ok = valid_angle(zs) && valid_angle(as);

        const double cos_zv = std::cos(deg2rad(zv));
        // The cosine test keeps a horizontal or downward view from giving an infinite or negative
        // path. With 19500 m of height and a zenith of 60 deg, the path is 39000 m.
        path[p] = valid_angle(zv) && cos_zv > 0.0 && std::isfinite(height_m)
                      ? static_cast<float>(height_m / cos_zv)
                      : kExportFill;
        sensor_az[p] = valid_angle(av) ? azimuth_0_360(av) : kExportFill;
        sensor_zen[p] = valid_angle(zv) ? zv : kExportFill;
        sun_az[p] = valid_angle(as) ? azimuth_0_360(as) : kExportFill;
        sun_zen[p] = valid_angle(zs) ? zs : kExportFill;
        if (sensor_ok && sun_ok) {
            // The raw azimuths serve here because the cosine does not change by whole turns. Both
            // zeniths at 30 deg with azimuths 180 deg apart give 0.75 - 0.25 = 0.5, a phase of 60
            // deg.
            double c = std::cos(deg2rad(zv)) * std::cos(deg2rad(zs)) +
                       std::sin(deg2rad(zv)) * std::sin(deg2rad(zs)) *
                           std::cos(deg2rad(static_cast<double>(av) - as));
            // Rounding can push the sum just past 1 when the two directions coincide, and acos
            // would then return NaN.
            c = c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c;
            phase[p] = static_cast<float>(rad2deg(std::acos(c)));
        } else {
            phase[p] = kExportFill;
        }
        slope[p] = 0.0f;
        aspect[p] = 0.0f;
        cos_i[p] = valid_angle(zs) ? static_cast<float>(std::cos(deg2rad(zs))) : kExportFill;
        utc[p] = static_cast<float>(hours);
        distance[p] = distance_au;
    }
}

// `out` must hold three times np doubles: with 100 pixels, pixel 5 has its latitude at 105 and its
// elevation at 205. One bad coordinate fills all three, so a pixel never carries half a position.
void location_line(const SceneLine &line, double elevation_m, double *out) {
    const std::size_t np = line.pixels;
    for (std::size_t p = 0; p < np; ++p) {
        const double lon = line.lon[p];
        const double lat = line.lat[p];
        const bool ok = valid_position(lon, lat);
        out[p] = ok ? lon : kExportFill;
        out[np + p] = ok ? lat : kExportFill;
        out[2 * np + p] = ok ? elevation_m : kExportFill;
    }
}

}  // namespace vorpa_cli
