// Platform position, velocity and attitude: geodetic to Earth-fixed
// positions, the direction of travel of a straight ground track, the attitude
// matrix, and the matrix and vector utilities of the navigation model.
//
// Earth model: the fixed constants of internal/earth.h (the constants block
// gconst_ is not read).  Formulas are transcribed in their source's order,
// grouping and precision.
#include <cmath>

#include "internal/earth.h"
#include "vorpa.h"

namespace {

using vorpa::kDegToRad;
using vorpa::surface_point;

}  // namespace

extern "C" {

// Earth-fixed position (km, single precision) of latitude `lat` and longitude
// `lon` (deg) at height `height` (km) along the geodetic normal: the position
// of getPosVecR, each component rounded to single precision.
void nav_get_pos(NavVector *pos, float lat, float lon, float height) {
    double p[3];
    getPosVecR(p, lat, lon, height);
    pos->x = static_cast<float>(p[0]);
    pos->y = static_cast<float>(p[1]);
    pos->z = static_cast<float>(p[2]);
}

// As nav_get_pos, in double precision, with the horizontal components
// evaluated term by term: x = rl cos(psi) cos(lam) + h cos(phi) cos(lam).
void getPosVec(double pos[3], float lat, float lon, float height) {
    const double phi = lat * kDegToRad;
    const double lam = lon * kDegToRad;
    double psi, rl;
    surface_point(phi, &psi, &rl);
    const double h = height;
    pos[0] = rl * std::cos(psi) * std::cos(lam) + h * std::cos(phi) * std::cos(lam);
    pos[1] = rl * std::cos(psi) * std::sin(lam) + h * std::cos(phi) * std::sin(lam);
    pos[2] = rl * std::sin(psi) + h * std::sin(phi);
}

// Earth-fixed position (km, double precision) of latitude `lat` and
// longitude `lon` (deg) at height `height` (km) along the geodetic normal.
void getPosVecR(double pos[3], float lat, float lon, float height) {
    const double phi = lat * kDegToRad;
    const double lam = lon * kDegToRad;
    double psi, rl;
    surface_point(phi, &psi, &rl);
    const double h = height;
    const double q = rl * std::cos(psi) + h * std::cos(phi);
    pos[0] = q * std::cos(lam);
    pos[1] = q * std::sin(lam);
    pos[2] = rl * std::sin(psi) + h * std::sin(phi);
}

// Unit Earth-fixed direction of travel of a ground track that starts at
// (lat0, lon0) deg and changes by dlat, dlon per line (same unit for both;
// only their ratio and signs matter).  The heading, from north toward east,
// is held as a single-precision number of radians; the vector is formed in
// single precision.  dlat = dlon = 0 gives north.
void nav_get_vel(NavVector *vel, float lat0, float dlat, float lon0, float dlon) {
    const double phi0 = lat0 * kDegToRad;
    const double lam0 = lon0 * kDegToRad;
    const float eta =
        static_cast<float>(std::atan2(dlon * std::cos(phi0), static_cast<double>(dlat)));
    const float sphi = static_cast<float>(std::sin(phi0));
    const float cphi = static_cast<float>(std::cos(phi0));
    const float slam = static_cast<float>(std::sin(lam0));
    const float clam = static_cast<float>(std::cos(lam0));
    const float seta = std::sin(eta);
    const float ceta = std::cos(eta);
    vel->x = -clam * sphi * ceta - seta * slam;
    vel->y = -slam * sphi * ceta + seta * clam;
    vel->z = cphi * ceta;
}

// Attitude matrix M = Rz(a3) (Ry(a2) Rx(a1)) of the angles (deg) about x, y
// and z, formed in double precision and stored as single precision.  M turns
// along-track/cross-track/nadir coordinates into sensor coordinates.
void euler(const AttitudeAngles *angles, NavMatrix m) {
    const double c1 = std::cos(angles->roll * kDegToRad);
    const double s1 = std::sin(angles->roll * kDegToRad);
    const double c2 = std::cos(angles->pitch * kDegToRad);
    const double s2 = std::sin(angles->pitch * kDegToRad);
    const double c3 = std::cos(angles->yaw * kDegToRad);
    const double s3 = std::sin(angles->yaw * kDegToRad);
    m[0][0] = static_cast<float>(c2 * c3);
    m[0][1] = static_cast<float>(c1 * s3 + s1 * s2 * c3);
    m[0][2] = static_cast<float>(s1 * s3 - c1 * s2 * c3);
    m[1][0] = static_cast<float>(-c2 * s3);
    m[1][1] = static_cast<float>(c1 * c3 - s1 * s2 * s3);
    m[1][2] = static_cast<float>(s1 * c3 + c1 * s2 * s3);
    m[2][0] = static_cast<float>(s2);
    m[2][1] = static_cast<float>(-s1 * c2);
    m[2][2] = static_cast<float>(c1 * c2);
}

// out = in transposed, element by element; `out` must not be `in`.
void transpose(NavMatrix in, NavMatrix out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[j][i] = in[i][j];
}

// out = v1 x v2 in single precision.  Every input component is read before
// the output is written, so `out` may be either input.
void crossp_(const NavVector *v1, const NavVector *v2, NavVector *out) {
    const float x1 = v1->x, y1 = v1->y, z1 = v1->z;
    const float x2 = v2->x, y2 = v2->y, z2 = v2->z;
    out->x = y1 * z2 - z1 * y2;
    out->y = z1 * x2 - x1 * z2;
    out->z = x1 * y2 - y1 * x2;
}

}  // extern "C"
