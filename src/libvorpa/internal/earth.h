// The Earth model, angle units and fixed times of the library, each value
// once, with its unit and meaning.
//
// One ellipsoid serves every routine: equatorial radius a = 6378.137 km,
// flattening f = 1/298.257.  The derived values are written out as fixed
// numbers rather than computed here, so that every routine multiplies by the
// same double it always has (a product formed at compile time could differ
// in its last bit).  Earth-fixed frame: x in the equator at longitude 0, y in
// the equator at 90 deg east, z toward the north pole; km.
#pragma once

#include <cmath>

namespace vorpa {

// Angle units.
constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = 0.017453292519943295;  // pi / 180, rad per deg
constexpr double kRadToDeg = 57.29577951308232;     // 180 / pi, deg per rad

// The ellipsoid.
constexpr double kEqRadius = 6378.137;                     // a, km
constexpr double kEqRadiusSquared = 40680631.59076899;     // a^2, km^2
constexpr double kFlattening = 0.0033528131778969143;      // f = 1 / 298.257
constexpr double kPolarRadius = 6356.752298215968;         // b = a (1 - f), km
constexpr double kE2 = 0.00669438499958795;                // e^2 = f (2 - f)
constexpr double kOneMinusE2 = 0.993305615000412;          // 1 - e^2 = (1 - f)^2
constexpr double kOneMinusE2Squared = 0.9866560447913468;  // (1 - e^2)^2
constexpr double kEps = 0.006739501819472915;              // e^2 / (1 - e^2)
constexpr double kOnePlusEps = 1.006739501819473;          // 1 / (1 - e^2)
constexpr double kMeanRadius = 6371.0;                     // km
constexpr double kReducedMeanRadius = 6328.350073167625;   // 6371 (1 - e^2), km
constexpr double kEarthRate = 7.29211585494e-5;            // rotation rate, rad/s

// Length given to the Sun's unit vector, km, applied in single precision: the
// Sun as a point far enough away that its direction is the same from every
// pixel of a scene.
constexpr float kSunDistanceKm = 1.496e8f;

// A time of day (decimal hours UTC) runs from 0 up to, not including, 48 h: a
// flight line may go on past midnight UTC, and a larger value is no time of
// the flight day (nor one whose hour converts to an integer safely).
constexpr float kLatestHour = 48.0f;

// Geocentric latitude psi (rad) of the surface point at geodetic latitude
// phi (rad), and the ellipsoid radius rl (km) there: the surface point of the
// Earth-fixed position routines and of the local zenith and azimuth.
inline void surface_point(double phi, double *psi, double *rl) {
    *psi = std::atan(kOneMinusE2 * std::tan(phi));
    const double c = std::cos(*psi);
    *rl = kPolarRadius / std::sqrt(1.0 - kE2 * (c * c));
}

}  // namespace vorpa
