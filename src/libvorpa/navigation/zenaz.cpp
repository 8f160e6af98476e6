// Local zenith and azimuth of an Earth-fixed point seen from a point on the
// ellipsoid surface given by geodetic latitude and longitude.
#include <cmath>

#include "internal/earth.h"
#include "internal/product3.h"
#include "navigation/local_frame.h"
#include "vorpa.h"

namespace {

using vorpa::kDegToRad;
using vorpa::kRadToDeg;

}  // namespace

namespace vorpa {

LocalFrame local_frame(float lon, float lat) {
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
    return {{east.x, east.y, east.z, north.x, north.y, north.z, up.x, up.y, up.z},
            {rl * (std::cos(lam) * std::cos(psi)), rl * (std::sin(lam) * std::cos(psi)),
             rl * std::sin(psi)}};
}

void view_from(const LocalFrame &frame, const NavVector &target, float *zenith,
               float *azimuth) {
    const double d[3] = {target.x - frame.ground[0], target.y - frame.ground[1],
                         target.z - frame.ground[2]};
    double local[3];
    product_3x3_by_3(frame.axes, d, local);
    const double e = local[0], n = local[1], u = local[2];

    *zenith = static_cast<float>(std::atan2(std::sqrt(e * e + n * n), u) * kRadToDeg);
    if (static_cast<double>(*zenith) > 0.05) {
        *azimuth = static_cast<float>(std::atan2(e, n) * kRadToDeg);
        if (*azimuth < 0.0f) *azimuth = *azimuth + 360.0f;
    } else {
        *azimuth = 0.0f;
    }
}

}  // namespace vorpa

extern "C" {

// Zenith and azimuth (deg, single precision) of `target` (Earth-fixed, km)
// seen from the surface point at `lat`, `lon` (deg) on the ellipsoid.
// Notes:
//  1. The local axes are the geodetic up, east and north, held in single
//     precision; the target is taken relative to the surface point in double
//     precision and turned into (east, north, up) components by the 3 x 3
//     product that GSL's general matrix multiply forms (no transposition,
//     factors 1 and 0), written out with the same sums (internal/product3.h)
//     so that the routine allocates nothing and calls no matrix code: it runs
//     twice per pixel of a PRISM line.
//  2. The azimuth runs from north toward east in [0, 360]: a negative value
//     gets 360 added in single precision.  It is 0 unless the
//     single-precision zenith exceeds 0.05 deg.
//  3. Re-entrant; no state.
void get_zenaz(const NavVector *target, float *zenith, float *azimuth, float lon, float lat) {
    vorpa::view_from(vorpa::local_frame(lon, lat), *target, zenith, azimuth);
}

}  // extern "C"
