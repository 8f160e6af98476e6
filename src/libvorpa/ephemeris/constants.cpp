// Earth and angle constants, the calendar and angle units of the solar
// ephemeris.
#include <cmath>

#include "internal/earth.h"
#include "vorpa.h"

namespace {

using vorpa::kPi;

}  // namespace

extern "C" {

struct vorpa_gconst gconst_ = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

// Fills the constants block.  Calling it again stores the same values; a
// block that already holds them is left untouched, so that scenes opened on
// several threads at once only read it.
void cdata_(void) {
    if (gconst_.pi == kPi && gconst_.degPerRad == vorpa::kRadToDeg &&
        gconst_.eqRadius == vorpa::kEqRadius && gconst_.meanRadius == vorpa::kMeanRadius &&
        gconst_.flattening == vorpa::kFlattening && gconst_.oneMinusFSq == vorpa::kOneMinusE2 &&
        gconst_.earthRate == vorpa::kEarthRate)
        return;
    gconst_.pi = kPi;
    gconst_.degPerRad = vorpa::kRadToDeg;
    gconst_.eqRadius = vorpa::kEqRadius;
    gconst_.meanRadius = vorpa::kMeanRadius;
    gconst_.flattening = vorpa::kFlattening;
    gconst_.oneMinusFSq = vorpa::kOneMinusE2;  // (1 - f)^2 = 1 - e^2
    gconst_.earthRate = vorpa::kEarthRate;
}

// Julian day number (the Julian date at noon) of year y, month m, day d.
// Notes:
//  1. Every division is 32-bit integer division truncating toward zero, taken
//     where the brackets stand; all arithmetic is 32-bit.
//  2. There is no century rule: the result agrees with the Gregorian calendar
//     from 1900-03-01 to 2100-02-28.
//  3. The day may exceed the month's length; the result grows by one per day,
//     so (y, 1, day of year) gives the date of that day of year.
//  4. The sums and products are formed in 64 bits and the result keeps the
//     low 32 bits: the same number as 32-bit arithmetic wherever that does
//     not overflow, and no undefined overflow for arguments far out of range.
int32_t jd_(const int32_t *year, const int32_t *month, const int32_t *day) {
    const int64_t y = *year, m = *month, d = *day;
    const int64_t jd = 367 * y - (7 * (y + (m + 9) / 12)) / 4 + (275 * m) / 9 + d + 1721014;
    return static_cast<int32_t>(static_cast<uint32_t>(jd));
}

// Degrees to radians: the product is formed first, then the quotient.
double deg2rad(double degrees) { return (degrees * kPi) / 180.0; }

// Radians to degrees, likewise.
double rad2deg(double radians) { return (radians * 180.0) / kPi; }

// Central angle (radians, 0 to pi) between two points given by latitude and
// longitude in degrees, on a sphere.  A cosine sum that rounds above 1 is held
// at 1 (result exactly 0); a sum that is not a number passes through.
double angular_distance(double lat1, double lon1, double lat2, double lon2) {
    const double a1 = (kPi * lat1) / 180.0;
    const double a2 = (lat2 * kPi) / 180.0;
    const double dl = (kPi * (lon1 - lon2)) / 180.0;
    const double c =
        (std::cos(a1) * std::cos(a2)) * std::cos(dl) + (std::sin(a1) * std::sin(a2));
    if (c > 1.0) return std::acos(1.0);
    return std::acos(c < -1.0 ? -1.0 : c);
}

}  // extern "C"
