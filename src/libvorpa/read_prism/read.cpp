// Reading a PRISM scene line by line, and releasing it.
//
// For each line: its time between the scene's start and end, the rotated UTM
// grid of its pixels converted to longitude and latitude, the aircraft placed
// at the header's altitude above the line's centre pixel, the Sun from the
// built-in ephemeris, the sensor and solar zenith and azimuth of every pixel,
// and the radiance of every band of every pixel.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "internal/c_locale.h"
#include "internal/earth.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "internal/open_scope.h"
#include "internal/rotation.h"
#include "internal/transform.h"
#include "navigation/local_frame.h"
#include "read_prism/prism_internal.h"
#include "vorpa.h"

extern "C" {
#include "torvix.h"
}

namespace {

constexpr char kUnit[] = "src/libvorpa/read_prism";

using vorpa::kSunDistanceKm;

// Stored for a coordinate the transform gave no number for; also the bound of
// the centre-pixel test.
constexpr double kMissingCoordinate = VORPA_FILL_PRISM_GRID;

constexpr int32_t kSecondsPerHour = 3600;
constexpr int32_t kSecondsPerMinute = 60;

vorpa::prism::WorkArrays g_work;
vorpa::RotationCosines g_rotation;

// A transform result that is usable as a coordinate.  PROJ marks a point it
// cannot convert with HUGE_VAL (infinity), so infinities count as missing
// together with NaN.
bool usable(double coordinate) { return std::isfinite(coordinate); }

// Time fields of line `line`: scanTime, year, month, day, hour, min, sec.
void set_line_time(PrismPrivateData *data, int32_t line) {
    // A scene of one line has no time step; its line is at the start.
    if (data->nscan > 1)
        data->scanTime =
            ((data->endTime - data->startTime) * line) / (data->nscan - 1) + data->startTime;
    else
        data->scanTime = data->startTime;

    int16_t year, month, day;
    double s;
    unix2ymds(data->scanTime, &year, &month, &day, &s);
    data->year = year;
    data->month = month;
    data->day = day;
    data->hour = static_cast<int32_t>(s / kSecondsPerHour);
    const double r = s - data->hour * kSecondsPerHour;
    data->min = static_cast<int32_t>(r / kSecondsPerMinute);
    data->sec = static_cast<float>(r - data->min * kSecondsPerMinute);
}

// The radiance of line `line`.  The image reader counts lines from 1; every
// gain is 1.0.  A short read ends the process in the reader.
int32_t read_radiance(PrismPrivateData *data, int32_t line) {
    readBinScanLine_float(data->Lt, line + 1, data->npix, data->gain, data->numBands,
                          data->numBands, data->interleave, 0, data->imageFile);
    return 0;
}

}  // namespace

namespace vorpa::prism {

const char kAngleDataMessage[] = "unable to allocate sensor and solar angle data for prism\n";

WorkArrays &work_arrays() { return g_work; }

void release_work_arrays() {
    std::free(g_work.lon);
    std::free(g_work.lat);
    g_work = WorkArrays{};
}

void replace_work_arrays(const PrismPrivateData *owner, std::size_t npix) {
    release_work_arrays();
    g_work.lon = static_cast<double *>(VORPA_CALLOC(npix, sizeof(double), kAngleDataMessage));
    g_work.lat = static_cast<double *>(VORPA_CALLOC(npix, sizeof(double), kAngleDataMessage));
    g_work.npix = npix;
    g_work.owner = owner;
}

}  // namespace vorpa::prism

extern "C" {

// Reads scan line `line` (from 0) of a scene opened by open_prism: its time,
// the longitude and latitude of its pixels, the sensor and solar angles of
// every pixel and its radiances.  Returns 0.
// Notes:
//  1. The line's time is interpolated between startTime and endTime (a scene
//     of one line takes startTime).
//  2. The grid point of pixel p on line l is the header's first pixel moved
//     p pixels along (cos rho, sin rho) and l lines along (sin rho, -cos rho)
//     in (east, north); the line goes through PROJ in one call.
//  3. The aircraft stands at the header's altitude above the centre pixel
//     (npix / 2); without coordinates there the process ends.  Elsewhere a
//     coordinate PROJ cannot give (NaN or infinity) becomes -9999, and that
//     pixel's angles are computed for (-9999, -9999) and mean nothing.
//  4. A line outside 0 .. nscan - 1, or a record that open_prism did not open,
//     ends the process before anything is read.
//  5. The work arrays belong to the scene opened last; a read of another
//     scene takes them back (re-allocated for its size).
int32_t read_prism(PrismPrivateData *data, int32_t line) try {
    const vorpa::Boundary boundary;
    vorpa::CLocaleScope c_locale;
    if (data == nullptr || data->pj == nullptr || data->imageFile == nullptr ||
        data->Lt == nullptr || data->lon == nullptr || data->npix < 1)
        VORPA_FATAL(vorpa::kStatusFailure, "read_prism needs a scene opened by open_prism\n");
    if (line < 0 || line >= data->nscan)
        VORPA_FATAL(vorpa::kStatusFailure, "scan line %d is outside the scene (0 to %d)\n",
                    line, data->nscan - 1);
    // A line the image does not hold in full ends with the image reader's
    // short-read report at once, before any of its geometry is worked out.
    if (!vorpa::image_holds_line(data->imageFile, line,
                                 static_cast<int64_t>(data->npix) * data->numBands,
                                 sizeof(float)))
        return read_radiance(data, line);
    const auto npix = static_cast<std::size_t>(data->npix);
    // The work arrays serve the most recently opened scene; a scene read after
    // another was opened gets its own again.
    if (g_work.owner != data || g_work.npix != npix)
        vorpa::prism::replace_work_arrays(data, npix);
    double *const wlon = g_work.lon;
    double *const wlat = g_work.lat;

    set_line_time(data, line);

    // Grid: pixels advance along (cos rho, sin rho) in (east, north), lines
    // along (sin rho, -cos rho).  The sine and cosine are the same for every
    // line of the scene, so they are taken once.
    g_rotation.set(data->rotation);
    const double cos_rho = g_rotation.cos();
    const double sin_rho = g_rotation.sin();
    vorpa::prism::grid_line(cos_rho, sin_rho, data->easting, data->northing, data->pixSize,
                            line, npix, wlon, wlat);
    vorpa::transform_points(data->pj, npix, wlon, wlat);

    // The aircraft is straight above the line's centre pixel.
    const std::size_t c = npix / 2;
    if (!(wlat[c] > kMissingCoordinate) || !usable(wlat[c]))
        VORPA_FATAL(vorpa::kStatusFailure,
                    "Don't have sensor latitude for geometry calculation\n");
    if (!(wlon[c] > kMissingCoordinate) || !usable(wlon[c]))
        VORPA_FATAL(vorpa::kStatusFailure,
                    "Don't have sensor longitude for geometry calculation\n");
    double pos[3];
    getPosVec(pos, static_cast<float>(wlat[c]), static_cast<float>(wlon[c]), data->alt);
    const NavVector sensor = {static_cast<float>(pos[0]), static_cast<float>(pos[1]),
                              static_cast<float>(pos[2])};

    int16_t year16, doy16;
    double seconds;
    unix2yds(data->scanTime, &year16, &doy16, &seconds);
    const int32_t year = year16, doy = doy16;
    float sun_unit[3];
    float sun_au;
    l_sun_(&year, &doy, &seconds, sun_unit, &sun_au);
    const NavVector sun = {sun_unit[0] * kSunDistanceKm, sun_unit[1] * kSunDistanceKm,
                           sun_unit[2] * kSunDistanceKm};

    for (std::size_t i = 0; i < npix; ++i) {
        if (!usable(wlat[i])) wlat[i] = kMissingCoordinate;
        if (!usable(wlon[i])) wlon[i] = kMissingCoordinate;
        data->lat[i] = wlat[i];
        data->lon[i] = wlon[i];
        // get_zenaz of the sensor and of the Sun, sharing the ground point and
        // its local axes.
        const vorpa::LocalFrame frame =
            vorpa::local_frame(static_cast<float>(wlon[i]), static_cast<float>(wlat[i]));
        vorpa::view_from(frame, sensor, &data->senz[i], &data->sena[i]);
        vorpa::view_from(frame, sun, &data->solz[i], &data->sola[i]);
    }

    return read_radiance(data, line);
} catch (...) {
    vorpa::end_at_boundary();
}

// Frees the record's arrays and transform and sets each to null; the image
// stream and the record itself stay with the caller.  Null is accepted.
void freePrivateData_pr(PrismPrivateData *data) {
    if (data == nullptr) return;
    double **doubles[] = {&data->wave, &data->fwhm, &data->gain, &data->lon, &data->lat};
    for (double **array : doubles) {
        std::free(*array);
        *array = nullptr;
    }
    float **floats[] = {&data->sena, &data->senz, &data->sola, &data->solz, &data->Lt};
    for (float **array : floats) {
        std::free(*array);
        *array = nullptr;
    }
    if (data->pj != nullptr) {
        proj_destroy(data->pj);
        data->pj = nullptr;
    }
}

// Frees everything the record owns, closes its image, frees the record and,
// when they are this scene's (or nobody's), the module's work arrays.  Null
// is accepted.  Returns 0.
int32_t close_prism(PrismPrivateData *data) {
    if (data == nullptr) return 0;
    freePrivateData_pr(data);
    if (data->imageFile != nullptr) std::fclose(data->imageFile);
    // The work arrays of a later scene stay with that scene.
    // A scene the scene interface opened (or failed to) never had them.
    if (!vorpa::in_scene_open() && (vorpa::prism::work_arrays().owner == data ||
                                    vorpa::prism::work_arrays().owner == nullptr))
        vorpa::prism::release_work_arrays();
    std::free(data);
    return 0;
}

}  // extern "C"
