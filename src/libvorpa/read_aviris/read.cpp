// read_aviris, close_aviris and freePrivateData_ruzo: one scan line of an
// open AVIRIS scene (time, geometry, altitude, radiance), and its release.
#include <gsl/gsl_spline.h>
#include <proj.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "glemda.h"
#include "internal/earth.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "internal/progress.h"
#include "internal/rotation.h"
#include "internal/transform.h"
#include "read_aviris/line_rules.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/read_aviris";

// Process-wide state, shared by every scene.
int firstCall = 1;             // cleared by the first read of the process
int swap = 0;                  // 1 when the image samples are byte-swapped
double last_good_hour = 18.0;  // time of day (decimal hours) of the last usable line
float validSenz = 0.0f;        // last replacement of an invalid angle, per kind
float validSena = 0.0f;
float validSolz = 0.0f;
float validSola = 0.0f;

vorpa::RotationCosines rotation_cosines;  // of the grid last read

using vorpa::aviris::split_hours;
using vorpa::aviris::usable_time;

void repair_angles(float *values, int npix, float *remembered) {
    vorpa::aviris::repair_angles(values, npix, remembered, nullptr, 0);
}

// True when `data` holds what a read needs: a scene that open_aviris
// finished and that was not released since.
bool opened(const AvirisPrivateData *data) {
    if (data == nullptr || data->imageFile == nullptr || data->Lt == nullptr ||
        data->gain == nullptr || data->utc == nullptr || data->alt == nullptr ||
        data->npix < 1 || data->nscan < 1 || data->numBands < 1)
        return false;
    if (data->haveNav != 0) return true;
    return data->lon != nullptr && data->lat != nullptr && data->sena != nullptr &&
           data->senz != nullptr && data->sola != nullptr && data->solz != nullptr &&
           data->pj != nullptr && data->altSpline != nullptr && data->altAccel != nullptr;
}

void release(AvirisPrivateData *data) {
    float **floats[] = {&data->wave, &data->fwhm, &data->sena, &data->senz,    &data->sola,
                        &data->solz, &data->utc,  &data->Lt,   &data->invGain, &data->alt};
    for (float **p : floats) {
        std::free(*p);
        *p = nullptr;
    }
    double **doubles[] = {&data->gain, &data->lon, &data->lat};
    for (double **p : doubles) {
        std::free(*p);
        *p = nullptr;
    }
    if (data->altSpline != nullptr) gsl_spline_free(data->altSpline);
    if (data->altAccel != nullptr) gsl_interp_accel_free(data->altAccel);
    if (data->pj != nullptr) proj_destroy(data->pj);
    data->altSpline = nullptr;
    data->altAccel = nullptr;
    data->pj = nullptr;
}

// The radiance of line `line` (the image reader counts lines from 1): 0 when
// the image gave npix x numBands samples, else 1.
int32_t read_radiance(AvirisPrivateData *data, int32_t line) {
    const int32_t count =
        readBinScanLine4ruzo_int2(data->Lt, line + 1, data->npix, data->gain, data->numBands,
                                  data->numBands, data->interleave, swap, data->imageFile);
    return count == data->npix * data->numBands ? 0 : 1;
}

}  // namespace

extern "C" {

// Reads scan line `line` (from 0) of an open scene.
// Notes:
//  1. The byte order of the image is decided by the first read of the
//     process, for every scene.
//  2. A line of the observation path with no usable time takes the whole
//     time of the last line that had one (18:00:00 before any).
//  3. The altitude is looked up at the centre pixel's angular distance from
//     the first ephemeris record, held to [distMin, distMax] with a message,
//     and evaluated at the nearest spline abscissa when rounding puts it
//     outside them; a distance that is not a number gives no altitude (NaN).
//  4. Returns 0 when the image gave npix x numBands samples.
//  5. A line outside 0 to nscan - 1, or a record that open_aviris did not
//     finish (or that was released), ends the process before any array is
//     touched.  A line the image does not hold in full ends with the image
//     reader's short-read report before its geometry is worked out.
int32_t read_aviris(AvirisPrivateData *data, int32_t line) try {
    const vorpa::Boundary boundary;
    if (!opened(data))
        VORPA_FATAL(vorpa::kStatusFailure, "read_aviris needs a scene opened by open_aviris\n");
    if (line < 0 || line >= data->nscan)
        VORPA_FATAL(vorpa::kStatusFailure, "scan line %d is outside the scene (0 to %d)\n",
                    line, data->nscan - 1);
    if (firstCall != 0) {
        firstCall = 0;
        swap = endianess() == 1 ? 1 : 0;
    }
    const int npix = data->npix;
    if (!vorpa::image_holds_line(data->imageFile, line,
                                 static_cast<int64_t>(npix) * data->numBands, sizeof(int16_t)))
        return read_radiance(data, line);

    if (data->haveNav != 0) {
        int h, m;
        float s;
        split_hours(data->utc[line], &h, &m, &s);
        data->scanTime =
            ymds2unix(static_cast<int16_t>(data->year), static_cast<int16_t>(data->month),
                      static_cast<int16_t>(data->day), h * 3600.0 + m * 60.0 + s);
        data->hour = h;
        data->min = m;
        data->sec = s;
    } else {
        const std::size_t c0 = static_cast<std::size_t>(line) * static_cast<std::size_t>(npix);

        float u = static_cast<float>(last_good_hour);
        for (int p = 0; p < npix; ++p) {
            if (usable_time(data->utc[c0 + p])) {
                u = data->utc[c0 + p];
                break;
            }
        }
        last_good_hour = u;
        int h, m;
        float s;
        split_hours(u, &h, &m, &s);
        data->hour = h;
        data->min = m;
        data->sec = s;
        ymdhms2ydmsec(data->year, data->month, data->day, h, m, static_cast<int>(s),
                      &data->year, &data->doy, &data->msec);
        data->scanTime = ymds2unix(
            static_cast<int16_t>(data->year), static_cast<int16_t>(data->month),
            static_cast<int16_t>(data->day), s + static_cast<double>(h * 3600 + m * 60));

        // The rotated grid: pixel p of line `line`, in metres.
        rotation_cosines.set(static_cast<double>(data->rotation));
        const double cos_r = rotation_cosines.cos();
        const double sin_r = rotation_cosines.sin();
        double *lon = data->lon + c0;
        double *lat = data->lat + c0;
        vorpa::aviris::grid_line(cos_r, sin_r, data->easting, data->northing, data->pixSize,
                                 line, npix, lon, lat);
        repair_angles(data->senz + c0, npix, &validSenz);
        repair_angles(data->sena + c0, npix, &validSena);
        repair_angles(data->solz + c0, npix, &validSolz);
        repair_angles(data->sola + c0, npix, &validSola);

        vorpa::transform_points(data->pj, static_cast<std::size_t>(npix), lon, lat);

        const std::size_t c = c0 + static_cast<std::size_t>(npix / 2);
        float d = static_cast<float>(
            angular_distance(data->lat[c], data->lon[c], data->refLat, data->refLon));
        if (d > data->distMax) {
            vorpa::progress(
                "lat/lon > range of wgs coordinates - using altitude of nearest neighbor\n");
            d = data->distMax;
        } else if (d < data->distMin) {
            vorpa::progress(
                "lat/lon < range of wgs coordinates - using altitude of nearest neighbor\n");
            d = data->distMin;
        }
        if (std::isnan(d)) {
            data->alt[line] = NAN;
        } else {
            const gsl_spline *spline = data->altSpline;
            double x = d;
            if (x < spline->x[0]) x = spline->x[0];
            if (x > spline->x[spline->size - 1]) x = spline->x[spline->size - 1];
            data->alt[line] = static_cast<float>(gsl_spline_eval(spline, x, data->altAccel));
        }
    }

    return read_radiance(data, line);
} catch (...) {
    vorpa::end_at_boundary();
}

// Releases everything the record owns and closes the image; the record
// itself stays with the caller.  Always 0.
int32_t close_aviris(AvirisPrivateData *data) {
    release(data);
    if (data->imageFile != nullptr) std::fclose(data->imageFile);
    data->imageFile = nullptr;
    return 0;
}

// Releases the record's arrays, spline and transform; the image stays open
// and the record stays with the caller.
void freePrivateData_ruzo(AvirisPrivateData *data) { release(data); }

}  // extern "C"
