// The rules read_aviris applies to each line of the observation path, shared
// with the scene interface so that both give the same bits: which times of
// day are usable, how a time of day splits into hour, minute and second, and
// how invalid angles are replaced.
#pragma once

#include <cmath>
#include <cstdint>

#include "internal/earth.h"
#include "vorpa.h"

namespace vorpa::aviris {

// A time of day (decimal hours) from the observation image is usable when
// its whole hours are 0 or more and it lies below vorpa::kLatestHour; a value
// that is not a number is not usable.
inline bool usable_time(float u) { return std::trunc(u) >= 0.0f && u < vorpa::kLatestHour; }

// Hour, minute and second of a time of day u in decimal hours; the fractions
// are taken in single precision.
inline void split_hours(float u, int *hour, int *minute, float *second) {
    const int h = static_cast<int>(u);
    const float f = (u - h) * 60.0f;
    const int m = static_cast<int>(f);
    *hour = h;
    *minute = m;
    *second = (f - m) * 60.0f;
}

// Replaces every invalid angle (-9999 or less) of one line: by the line's
// first valid value, or, when it has none, by the remembered value of the
// kind; the replacement becomes the remembered value.  Scanning the line as
// it stands at each invalid pixel always finds that same value (pixels
// before the first invalid one are valid, and a replaced pixel holds it), so
// it is looked up once per line.  Where `flags` is not null, `bit` is set in
// flags[p] of every pixel replaced.
inline void repair_angles(float *values, int npix, float *remembered, std::uint8_t *flags,
                          std::uint8_t bit) {
    bool have = false;
    float replacement = 0.0f;
    for (int p = 0; p < npix; ++p) {
        if (!(values[p] <= VORPA_FILL_ANGLE)) continue;
        if (!have) {
            replacement = *remembered;
            for (int q = 0; q < npix; ++q) {
                if (!(values[q] <= VORPA_FILL_ANGLE)) {
                    replacement = values[q];
                    break;
                }
            }
            have = true;
        }
        values[p] = replacement;
        *remembered = replacement;
        if (flags != nullptr) flags[p] |= bit;
    }
}

// The rotated UTM grid of line `line`, m: pixel p at easting + cos_r p size
// - sin_r line size, northing - p sin_r size - cos_r line size; a coordinate
// that is not a number becomes VORPA_FILL_AVIRIS_GRID.  The line reader and
// the scene interface both lay the line out with this.
inline void grid_line(double cos_r, double sin_r, double easting, double northing, double size,
                      int line, int npix, double *lon, double *lat) {
    for (int p = 0; p < npix; ++p) {
        const double x = easting + cos_r * p * size - sin_r * line * size;
        const double y = northing - p * sin_r * size - cos_r * line * size;
        lat[p] = std::isnan(y) ? VORPA_FILL_AVIRIS_GRID : y;
        lon[p] = std::isnan(x) ? VORPA_FILL_AVIRIS_GRID : x;
    }
}

}  // namespace vorpa::aviris
