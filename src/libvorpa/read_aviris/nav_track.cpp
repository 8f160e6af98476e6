// get_nav_data: the whole per-pixel geometry of a scene from a navigation
// track (time, altitude, latitude, longitude per scan line).  The track is
// smoothed by two straight-line fits against the line index, the aircraft is
// placed on each fitted point with zero attitude, and every pixel's line of
// sight is intersected with the Earth ellipsoid.
#include <gsl/gsl_fit.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "glemda.h"
#include "internal/c_locale.h"
#include "internal/earth.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "read_aviris/scoped.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/read_aviris";

constexpr int kLineSize = 500;         // a track line is read into 500 bytes
constexpr double kLookStep = 0.00087;  // look angle between pixels, rad
using vorpa::kLatestHour;
using vorpa::kSunDistanceKm;

using vorpa::aviris::Freed;

}  // namespace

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
                  AvirisPrivateData *data) {
    const vorpa::CLocaleScope c_locale;
    cdata_();
    if (lines < 2)
        VORPA_FATAL(vorpa::kStatusBadFile, "Navigation needs at least 2 scan lines\n");
    std::FILE *fp = vorpa::open_input(navFile, "r");
    if (fp == nullptr) VORPA_FATAL(vorpa::kStatusBadFile, "unable to open %s\n", navFile);

    const char *const message = "unable to allocate navigation data for AVIRIS\n";
    const int pixels = samples > 0 ? samples : 0;
    Freed<double> index{static_cast<double *>(VORPA_CALLOC(lines, sizeof(double), message))};
    Freed<double> lat{static_cast<double *>(VORPA_CALLOC(lines, sizeof(double), message))};
    Freed<double> lon{static_cast<double *>(VORPA_CALLOC(lines, sizeof(double), message))};
    Freed<NavVector> look{
        static_cast<NavVector *>(VORPA_CALLOC(pixels, sizeof(NavVector), message))};

    char line[kLineSize + 12];
    int count = 0;
    while (count < lines && std::fgets(line, kLineSize, fp) != nullptr) {
        trimBlanks(line);
        float utc = 0.0f;
        float alt = 0.0f;
        double la = 0.0;
        double lo = 0.0;
        if (std::sscanf(line, "%f %f %lf %lf ", &utc, &alt, &la, &lo) != 4 ||
            !std::isfinite(alt) || !std::isfinite(la) || !std::isfinite(lo) ||
            !(utc >= 0.0f && utc < kLatestHour))
            VORPA_FATAL(vorpa::kStatusFailure,
                        "navigation file %s line %d does not hold time, altitude, latitude and "
                        "longitude\n",
                        navFile, count + 1);
        data->utc[count] = utc;
        data->alt[count] = alt;
        lat.p[count] = la;
        lon.p[count] = lo;
        index.p[count] = count;
        ++count;
    }
    std::fclose(fp);
    if (count < lines)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "navigation file %s ends after line %d, %d lines are needed\n", navFile,
                    count, lines);

    double c0_lon, c1_lon, c0_lat, c1_lat, cov00, cov01, cov11, sumsq;
    gsl_fit_linear(index.p, 1, lon.p, 1, static_cast<std::size_t>(lines), &c0_lon, &c1_lon,
                   &cov00, &cov01, &cov11, &sumsq);
    gsl_fit_linear(index.p, 1, lat.p, 1, static_cast<std::size_t>(lines), &c0_lat, &c1_lat,
                   &cov00, &cov01, &cov11, &sumsq);

    // Direction of travel along the fitted track, taken as 1 km/s.
    NavVector vel;
    nav_get_vel(&vel, static_cast<float>(c0_lat), static_cast<float>(c1_lat),
                static_cast<float>(c0_lon), static_cast<float>(c1_lon));

    // The look directions are the same on every line.
    const int centre = (samples - 1) / 2;
    for (int p = 0; p < pixels; ++p) {
        const double theta = (p - centre) * kLookStep;
        look.p[p] = NavVector{0.0f, static_cast<float>(-std::sin(theta)),
                              static_cast<float>(std::cos(theta))};
    }

    const AttitudeAngles attitude{0.0f, 0.0f, 0.0f};
    float rows[3][3];
    NavMatrix smat = {rows[0], rows[1], rows[2]};
    EllipsoidCoef coef;
    for (int i = 0; i < lines; ++i) {
        const float lat_i = static_cast<float>(c1_lat * i + c0_lat);
        const float lon_i = static_cast<float>(c1_lon * i + c0_lon);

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
        double sun_seconds = 0.0;
        unix2yds(data->scanTime, &year16, &doy16, &sun_seconds);
        const int32_t sun_year = year16;
        const int32_t sun_doy = doy16;

        NavVector pos;
        nav_get_pos(&pos, lat_i, lon_i, data->alt[i]);
        nav_gd_orient(&pos, &vel, &attitude, smat, &coef);

        float sunr[3];
        float rs = 0.0f;
        l_sun_(&sun_year, &sun_doy, &sun_seconds, sunr, &rs);
        const NavVector sun{sunr[0] * kSunDistanceKm, sunr[1] * kSunDistanceKm,
                            sunr[2] * kSunDistanceKm};

        const std::size_t c0 = static_cast<std::size_t>(i) * static_cast<std::size_t>(pixels);
        for (int p = 0; p < pixels; ++p) {
            float plon, plat, solz, sola, senz, sena;
            nav_get_geonav(&sun, &pos, &look.p[p], &coef, smat, &plon, &plat, &solz, &sola,
                           &senz, &sena);
            const std::size_t k = c0 + static_cast<std::size_t>(p);
            data->lon[k] = plon;
            data->lat[k] = plat;
            data->sena[k] = sena;
            data->senz[k] = senz;
            data->sola[k] = sola;
            data->solz[k] = solz;
        }
    }
    data->haveNav = 1;
}

}  // extern "C"
