// Local zenith and azimuth of an Earth-fixed point seen from a point on the
// ellipsoid surface given by geodetic latitude and longitude.
#include <gsl/gsl_blas.h>
#include <gsl/gsl_matrix.h>

#include <cmath>

#include "internal/earth.h"
#include "vorpa.h"

namespace {

using vorpa::kDegToRad;
using vorpa::kRadToDeg;

}  // namespace

extern "C" {

// Zenith and azimuth (deg, single precision) of `target` (Earth-fixed, km)
// seen from the surface point at `lat`, `lon` (deg) on the ellipsoid.
// Notes:
//  1. The local axes are the geodetic up, east and north, held in single
//     precision; the target is taken relative to the surface point in double
//     precision and turned into (east, north, up) components by GSL's
//     general matrix multiply (no transposition, factors 1 and 0).
//  2. The matrices are views of storage on this call's stack rather than
//     three allocated GSL matrices: the product is the same and the routine
//     allocates nothing (it runs twice per pixel of a PRISM line).
//  3. The azimuth runs from north toward east in [0, 360]: a negative value
//     gets 360 added in single precision.  It is 0 unless the
//     single-precision zenith exceeds 0.05 deg.
//  4. Re-entrant; no state.
void get_zenaz(const NavVector *target, float *zenith, float *azimuth, float lon, float lat) {
    const double phi = lat * kDegToRad;
    const double lam = lon * kDegToRad;

    const NavVector up = {static_cast<float>(std::cos(phi) * std::cos(lam)),
                          static_cast<float>(std::cos(phi) * std::sin(lam)),
                          static_cast<float>(std::sin(phi))};
    const double s = std::sqrt(static_cast<double>(up.x * up.x + up.y * up.y));
    const NavVector east = {static_cast<float>(-up.y / s), static_cast<float>(up.x / s), 0.0f};
    NavVector north;
    crossp_(&up, &east, &north);

    // The surface point: the geocentric latitude and radius of nav_get_pos,
    // with the horizontal components grouped as rl (cos(lam) cos(psi)) here
    // (nav_get_pos forms (rl cos(psi)) cos(lam), which can differ in the last
    // bit, so only psi and rl are shared).
    double psi, rl;
    vorpa::surface_point(phi, &psi, &rl);
    const double g[3] = {rl * (std::cos(lam) * std::cos(psi)),
                         rl * (std::sin(lam) * std::cos(psi)), rl * std::sin(psi)};

    double axes[9] = {east.x, east.y, east.z, north.x, north.y, north.z, up.x, up.y, up.z};
    double d[3] = {target->x - g[0], target->y - g[1], target->z - g[2]};
    double local[3] = {0.0, 0.0, 0.0};
    gsl_matrix_view a = gsl_matrix_view_array(axes, 3, 3);
    gsl_matrix_view b = gsl_matrix_view_array(d, 3, 1);
    gsl_matrix_view c = gsl_matrix_view_array(local, 3, 1);
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, &a.matrix, &b.matrix, 0.0, &c.matrix);
    const double e = local[0], n = local[1], u = local[2];

    *zenith = static_cast<float>(std::atan2(std::sqrt(e * e + n * n), u) * kRadToDeg);
    if (static_cast<double>(*zenith) > 0.05) {
        *azimuth = static_cast<float>(std::atan2(e, n) * kRadToDeg);
        if (*azimuth < 0.0f) *azimuth = *azimuth + 360.0f;
    } else {
        *azimuth = 0.0f;
    }
}

}  // extern "C"
