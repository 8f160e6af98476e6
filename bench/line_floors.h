// Floors of the line readers: the least work that gives a line's numbers,
// written here independently of the library so that the benchmarks can say
// how far the library is from it.
//
// - Radiance: one seek and one fread of the line into a buffer kept between
//   lines, then per sample the byte swap, the positive test, the division by
//   the band's gain in double precision (skipped for a gain of exactly 1.0,
//   where it is the identity), the rounding to float32 and the fill, in the
//   library's output layout.  Written the way a compiler vectorises it: the
//   fill chosen by bit masks, the swap fused into the loop, blocks of eight;
//   a BIL line is turned pixel-major in tiles that stay in the cache.
// - Grid: the rotated UTM grid of a line with the sine and cosine taken once,
//   and one proj_trans_generic call for the whole line.
// - Angles (PRISM): the sensor and solar zenith and azimuth of every pixel in
//   plain double precision, the ground point and its local axes computed once
//   for both targets.
// The library's results are the floors' results bit for bit (radiance and
// grid) or within the single-precision steps the library keeps (angles).
#pragma once

#include <proj.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal/earth.h"
#include "vorpa.h"

namespace vorpa_bench {

inline float fill_unless(bool keep, float value) {
    const float fill = VORPA_FILL_RADIANCE;
    uint32_t v, f;
    std::memcpy(&v, &value, 4);
    std::memcpy(&f, &fill, 4);
    const uint32_t mask = 0u - static_cast<uint32_t>(keep);
    const uint32_t r = (v & mask) | (f & ~mask);
    float out;
    std::memcpy(&out, &r, 4);
    return out;
}

inline int16_t swapped16(int16_t v) {
    uint16_t u;
    std::memcpy(&u, &v, 2);
    u = static_cast<uint16_t>((u << 8) | (u >> 8));
    std::memcpy(&v, &u, 2);
    return v;
}

// int16 BIL line -> band-major (readBinScanLine4ruzo_int2 of a BIL image).
inline void floor_int16_bil(const int16_t *__restrict raw, float *__restrict out, int npix,
                            int nb, const double *gain, bool swap) {
    for (int b = 0; b < nb; ++b) {
        const int16_t *__restrict src = raw + static_cast<std::size_t>(b) * npix;
        float *__restrict dst = out + static_cast<std::size_t>(b) * npix;
        const double g = gain[b];
        int p = 0;
        if (swap) {
            for (; p + 8 <= npix; p += 8)
                for (int k = 0; k < 8; ++k) {
                    const int16_t v = swapped16(src[p + k]);
                    dst[p + k] = fill_unless(v > 0, static_cast<float>(v / g));
                }
        } else {
            for (; p + 8 <= npix; p += 8)
                for (int k = 0; k < 8; ++k) {
                    const int16_t v = src[p + k];
                    dst[p + k] = fill_unless(v > 0, static_cast<float>(v / g));
                }
        }
        for (; p < npix; ++p) {
            const int16_t v = swap ? swapped16(src[p]) : src[p];
            dst[p] = fill_unless(v > 0, static_cast<float>(v / g));
        }
    }
}

// float32 BIL line, every gain 1.0 -> pixel-major (readBinScanLine_float of a
// PRISM image), in tiles of 16 bands x 64 pixels.
inline void floor_float_bil_unit_gain(const float *__restrict raw, float *__restrict out,
                                      int npix, int nb) {
    for (int b0 = 0; b0 < nb; b0 += 16) {
        const int b1 = std::min(nb, b0 + 16);
        for (int p0 = 0; p0 < npix; p0 += 64) {
            const int p1 = std::min(npix, p0 + 64);
            for (int p = p0; p < p1; ++p) {
                float *__restrict dst = out + static_cast<std::size_t>(p) * nb;
                for (int b = b0; b < b1; ++b) {
                    const float v = raw[static_cast<std::size_t>(b) * npix + p];
                    dst[b] = fill_unless(!(v <= 0.0f), v);
                }
            }
        }
    }
}

// One seek and one read of line `line` (from 1) into `raw`.
inline bool floor_fread(std::FILE *fp, int line, std::vector<unsigned char> &raw) {
    fseeko(fp, static_cast<off_t>(line - 1) * static_cast<off_t>(raw.size()), SEEK_SET);
    return std::fread(raw.data(), 1, raw.size(), fp) == raw.size();
}

// The rotated grid of an AVIRIS line, converted.
inline void floor_aviris_grid(PJ *pj, int line, int npix, double easting, double northing,
                              double rotation_deg, double size, double *x, double *y) {
    const double r = rotation_deg * vorpa::kDegToRad;
    const double c = std::cos(r), s = std::sin(r);
    for (int p = 0; p < npix; ++p) {
        x[p] = easting + c * p * size - s * line * size;
        y[p] = northing - p * s * size - c * line * size;
    }
    proj_trans_generic(pj, PJ_FWD, x, sizeof(double), npix, y, sizeof(double), npix, nullptr, 0,
                       0, nullptr, 0, 0);
}

// The rotated grid of a PRISM line, converted.
inline void floor_prism_grid(PJ *pj, int line, int npix, double easting, double northing,
                             double rotation_deg, double size, double *x, double *y) {
    const double r = rotation_deg * vorpa::kDegToRad;
    const double c = std::cos(r), s = std::sin(r);
    for (int p = 0; p < npix; ++p) {
        x[p] = (c * p * size + easting) + (s * line) * size;
        y[p] = (p * s * size + northing) - (c * line) * size;
    }
    proj_trans_generic(pj, PJ_FWD, x, sizeof(double), npix, y, sizeof(double), npix, nullptr, 0,
                       0, nullptr, 0, 0);
}

// Zenith and azimuth (deg) of two Earth-fixed targets (km) seen from the
// ground point at lon, lat (deg), in double precision.
inline void floor_two_views(const double sensor[3], const double sun[3], double lon, double lat,
                            float *senz, float *sena, float *solz, float *sola) {
    constexpr double kDeg = vorpa::kDegToRad, kRad = vorpa::kRadToDeg;
    constexpr double kOneMinusE2 = vorpa::kOneMinusE2, kE2 = vorpa::kE2;
    constexpr double kPolar = vorpa::kPolarRadius;
    const double sp = std::sin(lat * kDeg), cp = std::cos(lat * kDeg);
    const double sl = std::sin(lon * kDeg), cl = std::cos(lon * kDeg);
    const double t = kOneMinusE2 * sp / cp;
    const double cpsi = 1.0 / std::sqrt(1.0 + t * t), spsi = t * cpsi;
    const double rl = kPolar / std::sqrt(1.0 - kE2 * cpsi * cpsi);
    const double g[3] = {rl * cl * cpsi, rl * sl * cpsi, rl * spsi};
    const double *targets[2] = {sensor, sun};
    float *zen[2] = {senz, solz}, *az[2] = {sena, sola};
    for (int k = 0; k < 2; ++k) {
        const double d0 = targets[k][0] - g[0], d1 = targets[k][1] - g[1],
                     d2 = targets[k][2] - g[2];
        const double e = -sl * d0 + cl * d1;
        const double n = -sp * cl * d0 - sp * sl * d1 + cp * d2;
        const double u = cp * cl * d0 + cp * sl * d1 + sp * d2;
        const float z = static_cast<float>(std::atan2(std::sqrt(e * e + n * n), u) * kRad);
        float a = 0.0f;
        if (z > 0.05) {
            a = static_cast<float>(std::atan2(e, n) * kRad);
            if (a < 0.0f) a += 360.0f;
        }
        *zen[k] = z;
        *az[k] = a;
    }
}

}  // namespace vorpa_bench
