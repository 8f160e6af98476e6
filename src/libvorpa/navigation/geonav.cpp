// Geodetic orientation and pixel geolocation: the per-line sensor
// orientation and ellipsoid coefficients, and the per-pixel intersection of a
// line of sight with the Earth ellipsoid and the angles at the ground point.
//
// Ellipsoid (internal/earth.h): in Earth-fixed coordinates
// X^2 + Y^2 + (1 + eps) Z^2 = a^2 with eps = e^2 / (1 - e^2).
// Formulas are transcribed in their source's order, grouping and precision;
// a value held in a float variable is rounded to single precision there.
#include <cmath>

#include "internal/earth.h"
#include "vorpa.h"

namespace {

using vorpa::kEarthRate;
using vorpa::kEps;
using vorpa::kEqRadiusSquared;
using vorpa::kMeanRadius;
using vorpa::kOneMinusE2;
using vorpa::kOneMinusE2Squared;
using vorpa::kOnePlusEps;
using vorpa::kRadToDeg;
using vorpa::kReducedMeanRadius;

}  // namespace

extern "C" {

// Sensor orientation `smat` (rows: the sensor axes in Earth-fixed
// coordinates) and the ellipsoid in sensor coordinates `coef`, from the
// Earth-fixed position `pos` (km), velocity `vel` (km/s) and attitude `att`.
// Notes:
//  1. The orbital frame is z = nadir along the approximate geodetic normal,
//     y = (z x v) normalised with v the inertial velocity (Earth rotation
//     added), x = y x z.  The axes are computed in double precision and held
//     in single precision for the product with the attitude matrix.
//  2. Coefficients are computed in double precision from the single-precision
//     smat and position; in c6 to c8 the first two products and their sum
//     are single precision.
void nav_gd_orient(const NavVector *pos, const NavVector *vel, const AttitudeAngles *att,
                   NavMatrix smat, EllipsoidCoef *coef) {
    const float px = pos->x, py = pos->y, pz = pos->z;

    // Inertial velocity: v + omega x p.
    const double v[3] = {vel->x - kEarthRate * py, vel->y + kEarthRate * px, vel->z};

    const double r = std::sqrt(static_cast<double>(px * px + py * py + pz * pz));
    const double k = (kReducedMeanRadius + r - kMeanRadius) / r;

    // Nadir axis.
    const double zn =
        std::sqrt(static_cast<double>(pz) * pz +
                  k * k * (static_cast<double>(px) * px + static_cast<double>(py) * py));
    const double z[3] = {-(k * px) / zn, -(k * py) / zn, -static_cast<double>(pz) / zn};

    // Cross-track axis: -(v x z) / |v x z|.
    const double vz[3] = {v[1] * z[2] - v[2] * z[1], v[2] * z[0] - v[0] * z[2],
                          v[0] * z[1] - v[1] * z[0]};
    const double vzn = std::sqrt(vz[0] * vz[0] + vz[1] * vz[1] + vz[2] * vz[2]);
    const double y[3] = {-vz[0] / vzn, -vz[1] / vzn, -vz[2] / vzn};

    // Along-track axis: y x z.
    const double x[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2],
                         y[0] * z[1] - y[1] * z[0]};

    const float xf[3] = {static_cast<float>(x[0]), static_cast<float>(x[1]),
                         static_cast<float>(x[2])};
    const float yf[3] = {static_cast<float>(y[0]), static_cast<float>(y[1]),
                         static_cast<float>(y[2])};
    const float zf[3] = {static_cast<float>(z[0]), static_cast<float>(z[1]),
                         static_cast<float>(z[2])};

    float attitude[3][3];
    float *a[3] = {attitude[0], attitude[1], attitude[2]};
    euler(att, a);

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            smat[i][j] = a[i][0] * xf[j] + a[i][1] * yf[j] + a[i][2] * zf[j];

    const double m02 = smat[0][2], m12 = smat[1][2], m22 = smat[2][2];
    coef->c[0] = static_cast<float>(1.0 + kEps * (m02 * m02));
    coef->c[1] = static_cast<float>(1.0 + kEps * (m12 * m12));
    coef->c[2] = static_cast<float>(1.0 + kEps * (m22 * m22));
    coef->c[3] = static_cast<float>(2.0 * kEps * m02 * m12);
    coef->c[4] = static_cast<float>(2.0 * kEps * m02 * m22);
    coef->c[5] = static_cast<float>(2.0 * kEps * m12 * m22);
    for (int i = 0; i < 3; ++i) {
        const float horizontal = smat[i][0] * px + smat[i][1] * py;
        coef->c[6 + i] = static_cast<float>(2.0 * (horizontal + kOnePlusEps * smat[i][2] * pz));
    }
    coef->c[9] =
        static_cast<float>(static_cast<double>(px) * px + static_cast<double>(py) * py +
                           kOnePlusEps * (static_cast<double>(pz) * pz) - kEqRadiusSquared);
}

// Geolocation of one pixel: the nearer intersection of the line of sight
// `look` (sensor coordinates) from `pos` (km) with the ellipsoid `coef`, and
// there the longitude, latitude, solar zenith and azimuth (toward `sun`, used
// as a direction) and sensor zenith and azimuth, all deg, single precision.
// Notes:
//  1. Azimuths run from north toward east in [-180, 180]; the sensor azimuth
//     is 0 unless the single-precision sensor zenith exceeds 0.02 deg.
//  2. A line of sight that misses the Earth gives NaN for all results but the
//     sensor azimuth, which is 0.  Nothing is reported.
//  3. Pure function: no storage beyond locals.
void nav_get_geonav(const NavVector *sun, const NavVector *pos, const NavVector *look,
                    const EllipsoidCoef *coef, NavMatrix smat, float *lon, float *lat,
                    float *solz, float *sola, float *senz, float *sena) {
    const double l0 = look->x, l1 = look->y, l2 = look->z;
    const float *c = coef->c;

    const double q = c[0] * (l0 * l0) + c[1] * (l1 * l1) + c[2] * (l2 * l2) + c[3] * l0 * l1 +
                     c[4] * l0 * l2 + c[5] * l1 * l2;
    const double b = c[6] * l0 + c[7] * l1 + c[8] * l2;
    const double disc = b * b - 4.0 * c[9] * q;
    const double t = (-b - std::sqrt(disc)) / (2.0 * q);

    // Line of sight R = smat^T (l t) and ground point G = p + R.
    double rv[3], gv[3];
    const double p[3] = {pos->x, pos->y, pos->z};
    for (int j = 0; j < 3; ++j) {
        rv[j] = smat[0][j] * (l0 * t) + smat[1][j] * (l1 * t) + smat[2][j] * (l2 * t);
        gv[j] = p[j] + rv[j];
    }

    // Geodetic up at G.
    const double kn =
        std::sqrt(kOneMinusE2Squared * (gv[0] * gv[0] + gv[1] * gv[1]) + gv[2] * gv[2]);
    const double up[3] = {kOneMinusE2 * gv[0] / kn, kOneMinusE2 * gv[1] / kn, gv[2] / kn};

    *lat = static_cast<float>(std::asin(up[2]) * kRadToDeg);
    *lon = static_cast<float>(std::atan2(up[1], up[0]) * kRadToDeg);

    const double s = std::sqrt(up[0] * up[0] + up[1] * up[1]);
    const float east[3] = {static_cast<float>(-up[1] / s), static_cast<float>(up[0] / s), 0.0f};
    const float north[3] = {static_cast<float>(-up[2] * east[1]),
                            static_cast<float>(up[2] * east[0]),
                            static_cast<float>(up[0] * east[1] - up[1] * east[0])};

    // Direction to the sensor seen from the ground point: -R.
    const double e = -(east[0] * rv[0] + east[1] * rv[1] + east[2] * rv[2]);
    const double n = -(north[0] * rv[0] + north[1] * rv[1] + north[2] * rv[2]);
    const double u = -(up[0] * rv[0] + up[1] * rv[1] + up[2] * rv[2]);

    *senz = static_cast<float>(std::atan2(std::sqrt(e * e + n * n), u) * kRadToDeg);
    if (static_cast<double>(*senz) > 0.02)
        *sena = static_cast<float>(std::atan2(e, n) * kRadToDeg);
    else
        *sena = 0.0f;

    // The east and north components of the Sun are single precision; the
    // zenith and the azimuth are formed from them in double precision (the
    // azimuth through the double atan2, not atan2f, which differs from it by
    // an ulp or two once rounded).
    const float esun = east[0] * sun->x + east[1] * sun->y + east[2] * sun->z;
    const float nsun = north[0] * sun->x + north[1] * sun->y + north[2] * sun->z;
    const double usun = up[0] * sun->x + up[1] * sun->y + up[2] * sun->z;
    const double esun_d = esun, nsun_d = nsun;
    *solz = static_cast<float>(std::atan2(std::sqrt(esun_d * esun_d + nsun_d * nsun_d), usun) *
                               kRadToDeg);
    *sola = static_cast<float>(std::atan2(esun_d, nsun_d) * kRadToDeg);
}

}  // extern "C"
