// Regression test for a compiler fault that changes results of this library.
//
// Debian's GCC 12.2 at -O2 and -O3 lets its basic-block (SLP) vectoriser drop
// a (float) conversion of a double that is used again as a double: two
// products packed into one SSE register are stored without the
// cvtpd2ps/cvtps2pd pair, so a value that must be rounded to single precision
// comes out unrounded.  The build adds -fno-tree-slp-vectorize for GCC; this
// test, compiled with the same flags as the library, fails when that
// protection is lost.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Earth-fixed position (km) of a point at geodetic latitude and longitude
// (degrees) and height (km) on the WGS84 ellipsoid, each component rounded to
// single precision and handed back as double.  Kept out of line so that the
// compiler sees the pattern exactly as library code has it.
__attribute__((noinline)) void earth_fixed_position(double lat, double lon, double height,
                                                    double pos[3]) {
    const double re = 6378.137;
    const double e2 = 0.00669438499958795;
    const double la = lat * 3.141592653589793 / 180.0;
    const double lo = lon * 3.141592653589793 / 180.0;
    const double sl = std::sin(la);
    const double cl = std::cos(la);
    const double n = re / std::sqrt(1.0 - e2 * sl * sl);
    const float x = static_cast<float>((n + height) * cl * std::cos(lo));
    const float y = static_cast<float>((n + height) * cl * std::sin(lo));
    const float z = static_cast<float>((n * (1.0 - e2) + height) * sl);
    pos[0] = x;
    pos[1] = y;
    pos[2] = z;
}

TEST(FloatRounding, EachComponentIsAFloat32Value) {
    struct Case {
        double lat, lon, height;
    };
    const Case cases[] = {
        {34.5, -118.25, 6.5},  // the case seen unrounded at -O2 without the flag
        {35.66574, -118.47529, 18.949},
        {-12.25, 77.5, 0.0},
        {60.125, 10.75, 3.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + ", " + std::to_string(c.lon));
        double pos[3];
        earth_fixed_position(c.lat, c.lon, c.height, pos);
        for (int i = 0; i < 3; ++i) {
            const double rounded = static_cast<double>(static_cast<float>(pos[i]));
            EXPECT_EQ(pos[i], rounded) << "component " << i;
        }
    }
}

}  // namespace
