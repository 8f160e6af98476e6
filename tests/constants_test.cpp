// Earth and angle constants, the calendar and angle units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vorpa.h"

namespace {

TEST(ConstantsFreshProcessDeathTest, BlockIsZeroUntilFilled) {
    // In a child process of its own, so that no other test has filled it yet.
    EXPECT_EXIT(
        {
            const bool zero = gconst_.pi == 0.0 && gconst_.degPerRad == 0.0 &&
                              gconst_.eqRadius == 0.0 && gconst_.meanRadius == 0.0 &&
                              gconst_.flattening == 0.0 && gconst_.oneMinusFSq == 0.0 &&
                              gconst_.earthRate == 0.0;
            cdata_();
            std::exit(zero && gconst_.degPerRad == 57.29577951308232 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Constants, BlockValues) {
    for (int round = 0; round < 2; ++round) {  // calling again stores the same values
        cdata_();
        EXPECT_EQ(gconst_.pi, 3.141592653589793);
        EXPECT_EQ(gconst_.degPerRad, 57.29577951308232);
        EXPECT_EQ(gconst_.eqRadius, 6378.137);
        EXPECT_EQ(gconst_.meanRadius, 6371.0);
        EXPECT_EQ(gconst_.flattening, 0.0033528131778969143);
        EXPECT_EQ(gconst_.oneMinusFSq, 0.993305615000412);
        EXPECT_EQ(gconst_.earthRate, 7.29211585494e-05);
    }
    // The values agree with their definitions (to the last bit in double).
    EXPECT_EQ(gconst_.degPerRad, 180.0 / gconst_.pi);
    EXPECT_EQ(gconst_.flattening, 1.0 / 298.257);
    EXPECT_EQ(gconst_.oneMinusFSq, (1.0 - gconst_.flattening) * (1.0 - gconst_.flattening));
}

TEST(Calendar, JulianDayNumber) {
    struct Case {
        int32_t year, month, day, jd;
    };
    const Case cases[] = {
        {2000, 1, 1, 2451545},
        {2016, 1, 18, 2457406},
        {2016, 1, 366, 2457754},  // day of year passed as a January day
        {2016, 12, 31, 2457754},
        {2019, 7, 2, 2458667},
        {1900, 3, 1, 2415080},
        {1900, 2, 28, 2415078},  // the calendar's 2415079: 1900 counted as a leap year
        {2100, 2, 28, 2488128},
        // Far out of range, without overflow: the low 32 bits of the exact
        // 784370123112 and -786514165036.
        {INT32_MAX, 1, 1, -1608892056},
        {INT32_MIN, 1, INT32_MIN, -535149868},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(jd_(&c.year, &c.month, &c.day), c.jd);
    }
}

TEST(AngleUnits, DegreesAndRadians) {
    EXPECT_EQ(deg2rad(180.0), 3.141592653589793);
    EXPECT_EQ(rad2deg(1.0), 57.29577951308232);
    EXPECT_EQ(rad2deg(3.141592653589793), 180.0);
    // Product first, then quotient: (x * pi) / 180, not x * (pi / 180).
    EXPECT_EQ(deg2rad(1e308), (1e308 * 3.141592653589793) / 180.0);
    EXPECT_TRUE(std::isinf(deg2rad(1e308)));
    // At 3 degrees the two groupings differ in the last bit.
    ASSERT_NE((3.0 * 3.141592653589793) / 180.0, 3.0 * (3.141592653589793 / 180.0));
    EXPECT_EQ(deg2rad(3.0), (3.0 * 3.141592653589793) / 180.0);
}

// The cosine sum of the central angle, as angular_distance forms it.
double cosine_sum(double lat1, double lon1, double lat2, double lon2) {
    const double a1 = (3.141592653589793 * lat1) / 180.0;
    const double a2 = (lat2 * 3.141592653589793) / 180.0;
    const double dl = (3.141592653589793 * (lon1 - lon2)) / 180.0;
    return (std::cos(a1) * std::cos(a2)) * std::cos(dl) + (std::sin(a1) * std::sin(a2));
}

TEST(AngularDistance, CentralAngle) {
    struct Case {
        double lat1, lon1, lat2, lon2, want;
    };
    const Case cases[] = {
        {0, 0, 0, 90, 1.5707963267948966},  {0, 0, 0, 180, 3.141592653589793},
        {90, 0, -90, 0, 3.141592653589793}, {0, 0, 0, 0, 0.0},
        {0, -90, 0, 90, 3.141592653589793},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.lat1) + "," + std::to_string(c.lon1) + " to " +
                     std::to_string(c.lat2) + "," + std::to_string(c.lon2));
        EXPECT_EQ(angular_distance(c.lat1, c.lon1, c.lat2, c.lon2), c.want);
    }
}

TEST(AngularDistance, PointWithItself) {
    // At latitude 1.6606 the cosine sum rounds above 1 and is held at 1; at
    // 0.0874 it rounds just under 1 and the angle is tiny but not zero.
    ASSERT_GT(cosine_sum(1.6606, 20.0, 1.6606, 20.0), 1.0);
    EXPECT_EQ(angular_distance(1.6606, 20.0, 1.6606, 20.0), 0.0);
    ASSERT_LT(cosine_sum(0.0874, -118.0, 0.0874, -118.0), 1.0);
    const double tiny = angular_distance(0.0874, -118.0, 0.0874, -118.0);
    EXPECT_GT(tiny, 0.0);
    EXPECT_LT(tiny, 1e-7);
    for (double lat = -89.5; lat < 90.0; lat += 0.75) {
        const double d = angular_distance(lat, 37.25, lat, 37.25);
        EXPECT_TRUE(d >= 0.0 && d < 1e-7) << "lat " << lat << " got " << d;
    }
}

TEST(AngularDistance, NotANumberPassesThrough) {
    EXPECT_TRUE(std::isnan(angular_distance(std::nan(""), 0, 0, 0)));
    EXPECT_TRUE(std::isnan(angular_distance(0, 0, 0, std::nan(""))));
}

}  // namespace
