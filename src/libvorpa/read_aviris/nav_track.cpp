// get_nav_data: the whole per-pixel geometry of a scene from a navigation
// track (time, altitude, latitude, longitude per scan line).  The track is
// smoothed by two straight-line fits against the line index, the aircraft is
// placed on each fitted point with zero attitude, and every pixel's line of
// sight is intersected with the Earth ellipsoid.
#include <gsl/gsl_fit.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "ephemeris/sun_cache.h"
#include "glemda.h"
#include "internal/c_locale.h"
#include "internal/earth.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "internal/open_scope.h"
#include "read_aviris/altitude_table.h"
#include "read_aviris/scoped.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/read_aviris";

constexpr int kLineSize = 500;         // a track line is read into 500 bytes
constexpr double kLookStep = 0.00087;  // look angle between pixels, rad
using vorpa::kLatestHour;
using vorpa::kSunDistanceKm;

using vorpa::aviris::FileCloser;
using vorpa::aviris::Freed;

const char kNavMessage[] = "unable to allocate navigation data for AVIRIS\n";

// The track's points, one per scan line: the line index and the aircraft's
// latitude and longitude (deg).
struct TrackPoints {
    Freed<double> index, lat, lon;
    explicit TrackPoints(int32_t lines)
        : index{static_cast<double *>(VORPA_CALLOC(lines, sizeof(double), kNavMessage))},
          lat{static_cast<double *>(VORPA_CALLOC(lines, sizeof(double), kNavMessage))},
          lon{static_cast<double *>(VORPA_CALLOC(lines, sizeof(double), kNavMessage))} {}
};

// The straight lines fitted to the track: lon(i) = c0_lon + c1_lon i and
// lat(i) = c0_lat + c1_lat i, deg, i the line index.
struct TrackFit {
    double c0_lon, c1_lon, c0_lat, c1_lat;
};

TrackFit fit_track(const double *index, const double *lat, const double *lon, int32_t lines) {
    TrackFit fit;
    double cov00, cov01, cov11, sumsq;
    gsl_fit_linear(index, 1, lon, 1, static_cast<std::size_t>(lines), &fit.c0_lon, &fit.c1_lon,
                   &cov00, &cov01, &cov11, &sumsq);
    gsl_fit_linear(index, 1, lat, 1, static_cast<std::size_t>(lines), &fit.c0_lat, &fit.c1_lat,
                   &cov00, &cov01, &cov11, &sumsq);
    return fit;
}

// The look direction of each of `pixels` pixels, the same on every line.
void look_directions(int32_t samples, int pixels, NavVector *look) {
    const int centre = (samples - 1) / 2;
    for (int p = 0; p < pixels; ++p) {
        const double theta = (p - centre) * kLookStep;
        look[p] = NavVector{0.0f, static_cast<float>(-std::sin(theta)),
                            static_cast<float>(std::cos(theta))};
    }
}

// Scenes of at least this many pixels get their per-pixel geometry worked
// out on several threads.
constexpr long long kParallelPixels = 200000;

// What every pixel of one line is computed from.
struct LineGeometry {
    NavVector pos;
    NavVector sun;
    float rows[3][3];
    EllipsoidCoef coef;
};

// The Sun's instant as the ephemeris takes it: year, day of year, seconds.
struct SunInstant {
    int32_t year, doy;
    double seconds;
};

// Time fields of line i from utc[i] (decimal hours, split in single
// precision), and the same instant for the Sun.
SunInstant set_line_time(AvirisPrivateData *data, int i) {
    const float u = data->utc[i];
    const int16_t h = static_cast<int16_t>(u);
    const float f = (u - h) * 60.0f;
    const int16_t m = static_cast<int16_t>(f);
    const float s = (f - m) * 60.0f;
    const double seconds = h * 3600.0 + m * 60.0 + s;
    data->scanTime =
        ymds2unix(static_cast<int16_t>(data->year), static_cast<int16_t>(data->month),
                  static_cast<int16_t>(data->day), seconds);
    data->hour = h;
    data->min = m;
    data->sec = s;

    int16_t year16 = 0;
    int16_t doy16 = 0;
    SunInstant instant{0, 0, 0.0};
    unix2yds(data->scanTime, &year16, &doy16, &instant.seconds);
    instant.year = year16;
    instant.doy = doy16;
    return instant;
}

// The Sun's position (km, Earth-fixed) at `instant`, through the process-wide
// nutation cache, or through `cache` when given (a scene the scene interface
// opens: as a process of its own would open it, touching nothing shared).
NavVector sun_position(const SunInstant &instant, vorpa::NutationCache *cache) {
    float sunr[3];
    float rs = 0.0f;
    if (cache != nullptr)
        vorpa::l_sun(*cache, &instant.year, &instant.doy, &instant.seconds, sunr, &rs);
    else
        l_sun_(&instant.year, &instant.doy, &instant.seconds, sunr, &rs);
    return NavVector{sunr[0] * kSunDistanceKm, sunr[1] * kSunDistanceKm,
                     sunr[2] * kSunDistanceKm};
}

// Every pixel of line i seen from `pos`: longitude, latitude and the four
// angles, into the record.
void geolocate_line(AvirisPrivateData *data, int i, int pixels, const NavVector &sun,
                    const NavVector &pos, const NavVector *look, const EllipsoidCoef &coef,
                    NavMatrix smat) {
    const std::size_t c0 = static_cast<std::size_t>(i) * static_cast<std::size_t>(pixels);
    for (int p = 0; p < pixels; ++p) {
        float plon, plat, solz, sola, senz, sena;
        nav_get_geonav(&sun, &pos, &look[p], &coef, smat, &plon, &plat, &solz, &sola, &senz,
                       &sena);
        const std::size_t k = c0 + static_cast<std::size_t>(p);
        data->lon[k] = plon;
        data->lat[k] = plat;
        data->sena[k] = sena;
        data->senz[k] = senz;
        data->sola[k] = sola;
        data->solz[k] = solz;
    }
}

}  // namespace

namespace vorpa::aviris {

void unwrap_longitudes(double *lon, int count) {
    for (int i = 1; i < count; ++i) {
        const double turns = std::round((lon[i] - lon[i - 1]) / 360.0);
        if (turns != 0.0) lon[i] -= 360.0 * turns;
    }
}

TrackFault read_track(std::FILE *fp, int lines, float *utc, float *alt, double *lat,
                      double *lon, double *index) {
    TrackFault fault;
    char line[kLineSize + 12];
    int count = 0;
    while (count < lines && std::fgets(line, kLineSize, fp) != nullptr) {
        trimBlanks(line);
        float u = 0.0f;
        float a = 0.0f;
        double la = 0.0;
        double lo = 0.0;
        if (std::sscanf(line, "%f %f %lf %lf ", &u, &a, &la, &lo) != 4 || !std::isfinite(a) ||
            !std::isfinite(la) || !std::isfinite(lo) || !(u >= 0.0f && u < kLatestHour)) {
            fault.kind = TrackFault::kBadLine;
            fault.line = count + 1;
            return fault;
        }
        utc[count] = u;
        alt[count] = a;
        lat[count] = la;
        lon[count] = lo;
        index[count] = count;
        ++count;
    }
    if (count < lines) {
        fault.kind = TrackFault::kShort;
        fault.line = count;
    }
    unwrap_longitudes(lon, count);
    return fault;
}

void track_geometry(AvirisPrivateData *data, int lines, int samples, const double *index,
                    const double *lat, const double *lon, NavVector *look,
                    NutationCache *cache) {
    const int pixels = samples > 0 ? samples : 0;
    const TrackFit fit = fit_track(index, lat, lon, lines);

    // Direction of travel along the fitted track, taken as 1 km/s.
    NavVector vel;
    nav_get_vel(&vel, static_cast<float>(fit.c0_lat), static_cast<float>(fit.c1_lat),
                static_cast<float>(fit.c0_lon), static_cast<float>(fit.c1_lon));
    look_directions(samples, pixels, look);

    // Each line's aircraft, orientation and Sun, in line order (the Sun's
    // nutation cache carries from line to line); then every pixel of every
    // line, which depends on nothing but its line's values, on several
    // threads for a large scene.
    const AttitudeAngles attitude{0.0f, 0.0f, 0.0f};
    std::vector<LineGeometry> geometry(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        LineGeometry &g = geometry[static_cast<std::size_t>(i)];
        const float lat_i = static_cast<float>(fit.c1_lat * i + fit.c0_lat);
        const float lon_i = static_cast<float>(fit.c1_lon * i + fit.c0_lon);
        const SunInstant instant = set_line_time(data, i);
        nav_get_pos(&g.pos, lat_i, lon_i, data->alt[i]);
        NavMatrix smat = {g.rows[0], g.rows[1], g.rows[2]};
        nav_gd_orient(&g.pos, &vel, &attitude, smat, &g.coef);
        g.sun = sun_position(instant, cache);
    }
    const auto work = [&](int first, int end) {
        for (int i = first; i < end; ++i) {
            LineGeometry &g = geometry[static_cast<std::size_t>(i)];
            NavMatrix smat = {g.rows[0], g.rows[1], g.rows[2]};
            geolocate_line(data, i, pixels, g.sun, g.pos, look, g.coef, smat);
        }
    };
    const long long pixel_count = static_cast<long long>(lines) * pixels;
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const int threads = pixel_count >= kParallelPixels ? static_cast<int>(cores) : 1;
    if (threads == 1) {
        work(0, lines);
    } else {
        std::vector<std::thread> pool;
        const int step = (lines + threads - 1) / threads;
        for (int t = 0; t < threads; ++t) {
            const int first = t * step, end = std::min(lines, first + step);
            if (first >= end) continue;
            try {
                pool.emplace_back(work, first, end);
            } catch (const std::system_error &) {
                work(first, end);  // no thread to be had: this one does it
            }
        }
        for (std::thread &t : pool) t.join();
    }
    data->haveNav = 1;
}

}  // namespace vorpa::aviris

extern "C" {

// Notes:
//  1. Data line i of the file belongs to scan line i; each holds time of day
//     (decimal hours UTC), altitude (km), latitude and longitude (deg).  A
//     track with fewer than `lines` data lines, or a line that does not hold
//     four finite numbers with a time from 0 to 48 h, ends the process with a
//     report naming the file and the line.
//  2. The look angle of pixel p is (p - (samples - 1) / 2) x 0.00087 rad with
//     truncating division; a positive angle looks to the left of the track.
//  3. On return hour, min, sec and scanTime hold the values of the last line.
//  4. The Sun routines read the constants block, so it is filled here too: a
//     caller that has not opened a scene still gets solar angles.
void get_nav_data(const char *navFile, int32_t lines, int32_t samples,
                  AvirisPrivateData *data) try {
    const vorpa::Boundary boundary;
    const vorpa::CLocaleScope c_locale;
    cdata_();
    if (lines < 2)
        VORPA_FATAL(vorpa::kStatusBadFile, "Navigation needs at least 2 scan lines\n");
    FileCloser file{vorpa::open_input(navFile, "r")};
    if (file.fp == nullptr) VORPA_FATAL(vorpa::kStatusBadFile, "unable to open %s\n", navFile);

    const int pixels = samples > 0 ? samples : 0;
    TrackPoints points(lines);
    Freed<NavVector> look{
        static_cast<NavVector *>(VORPA_CALLOC(pixels, sizeof(NavVector), kNavMessage))};
    const vorpa::aviris::TrackFault fault = vorpa::aviris::read_track(
        file.fp, lines, data->utc, data->alt, points.lat.p, points.lon.p, points.index.p);
    if (fault.kind == vorpa::aviris::TrackFault::kBadLine)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "navigation file %s line %d does not hold time, altitude, latitude and "
                    "longitude\n",
                    navFile, fault.line);
    if (fault.kind == vorpa::aviris::TrackFault::kShort)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "navigation file %s ends after line %d, %d lines are needed\n", navFile,
                    fault.line, lines);
    vorpa::NutationCache own_cache;
    vorpa::aviris::track_geometry(data, lines, samples, points.index.p, points.lat.p,
                                  points.lon.p, look.p,
                                  vorpa::in_scene_open() ? &own_cache : nullptr);
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
