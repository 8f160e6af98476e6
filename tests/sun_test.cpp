// Sun vector, Greenwich hour angle and the shared nutation cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "vorpa.h"

namespace {

// A day stamp no test instant has (1972 August): setting it forces the next
// sun2000_ or gha2000_ to compute its own nutation.
constexpr int32_t kUnusedStamp = -9999;

class SunTest : public ::testing::Test {
protected:
    void SetUp() override {
        cdata_();
        nutcm_.nutDay = kUnusedStamp;
    }
    void TearDown() override { nutcm_.nutDay = kUnusedStamp; }
};

// Days since 2000-01-01 12:00 of `sec` seconds of day `doy` of `year`, as the
// Sun routines count them.
double days_since_j2000(int32_t year, int32_t doy, double sec) {
    const int32_t january = 1;
    return (sec - 43200.0) / 86400.0 + (jd_(&year, &january, &doy) - 2451545.0);
}

TEST_F(SunTest, MeanElements) {
    struct Case {
        double t, xls, gs, xlm, omega, tolerance;
        const char *source;
    };
    const Case cases[] = {
        // At t = 0 the elements are the constant terms, exactly.
        {0.0, 280.46592, 357.52772, 218.31643, 125.04452, 0.0, "constant terms"},
        // Negative arguments keep their sign through fmod, in (-360, 0];
        // by hand: -705.1814316, -628.0725631, -12958.08005 reduced by 360.
        {-1000.0, -345.1814316, -268.0725631, -358.08005, 177.9982848, 1e-9,
         "hand reduction at t = -1000"},
    };
    for (const Case &c : cases) {
        double xls, gs, xlm, omega;
        ephparms_(&c.t, &xls, &gs, &xlm, &omega);
        EXPECT_NEAR(c.xls, xls, c.tolerance) << c.source;
        EXPECT_NEAR(c.gs, gs, c.tolerance) << c.source;
        EXPECT_NEAR(c.xlm, xlm, c.tolerance) << c.source;
        EXPECT_NEAR(c.omega, omega, c.tolerance) << c.source;
    }
}

// Reference values of the solar ephemeris, each to the digits quoted; the
// tolerance is half a unit of the last digit.
TEST_F(SunTest, SunVectorAndDistance) {
    struct Case {
        int32_t year, doy;
        double sec;
        float want[3];
        float tolerance[3];
        float distance, distance_tolerance;
        const char *instant;
    };
    const Case cases[] = {
        {2000,
         1,
         43200.0,
         {0.179966f, -0.902513f, -0.391257f},
         {5e-7f, 5e-7f, 5e-7f},
         0.983306f,
         5e-7f,
         "t = 0"},
        {2016,
         172,
         64800.0,
         {0.0031687f, 0.917511f, 0.397699f},
         {5e-8f, 5e-7f, 5e-7f},
         1.016241f,
         5e-7f,
         "June solstice 2016"},
        // Apparent longitude 360.311 inside, not reduced.
        {2016,
         80,
         43200.0,
         {0.999985f, 0.0049813f, 0.0021592f},
         {5e-7f, 5e-8f, 5e-8f},
         0.996004f,
         5e-7f,
         "after the March equinox 2016"},
    };
    for (const Case &c : cases) {
        nutcm_.nutDay = kUnusedStamp;
        float sun[3], rs;
        sun2000_(&c.year, &c.doy, &c.sec, sun, &rs);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(c.want[i], sun[i], c.tolerance[i]) << c.instant << ", component " << i;
        EXPECT_NEAR(c.distance, rs, c.distance_tolerance) << c.instant;
        const double norm = std::sqrt(double(sun[0]) * sun[0] + double(sun[1]) * sun[1] +
                                      double(sun[2]) * sun[2]);
        EXPECT_NEAR(1.0, norm, 3e-7) << c.instant << ": three float roundings";
    }
}

TEST_F(SunTest, NutationAtJ2000) {
    const int32_t year = 2000, doy = 1;
    const double sec = 43200.0;
    float sun[3], rs;
    sun2000_(&year, &doy, &sec, sun, &rs);
    EXPECT_NEAR(-0.0038977, nutcm_.nutLon, 5e-8);  // about -14.03 arcseconds
    EXPECT_NEAR(23.437674, nutcm_.obliquity, 5e-7);
    EXPECT_EQ(0, nutcm_.nutDay);
}

TEST_F(SunTest, GreenwichHourAngle) {
    const int32_t year = 2000;
    const double day = 1.5;
    double gha;
    gha2000_(&year, &day, &gha);
    EXPECT_NEAR(280.45704, gha, 5e-6);

    // One day later the Earth has turned 360.9856473663 degrees (the mean
    // sidereal rate of the formula) plus the day's change of the equation of
    // the equinoxes, at most sum |coefficient x daily rate of its argument|
    // = 0.169 arcseconds = 4.7e-5 degree.  Before 2000 the mean sidereal time
    // is negative and the result is still moved into [0, 360).
    for (const double d : {1.5, 40.25, 200.9}) {
        for (const int32_t y : {1987, 2000, 2023}) {
            double a, b;
            const double next = d + 1.0;
            gha2000_(&y, &d, &a);
            gha2000_(&y, &next, &b);
            EXPECT_GE(a, 0.0) << y << " day " << d;
            EXPECT_LT(a, 360.0) << y << " day " << d;
            EXPECT_NEAR(0.9856473663, std::fmod(b - a + 360.0, 360.0), 4.7e-5)
                << y << " day " << d;
        }
    }
}

TEST_F(SunTest, EarthFixedSunVector) {
    const int32_t year = 2000, doy = 1;
    const double sec = 43200.0;
    float sunr[3], rs_lsun, sun[3], rs_sun;
    l_sun_(&year, &doy, &sec, sunr, &rs_lsun);
    EXPECT_NEAR(0.920187f, sunr[0], 5e-7f);
    EXPECT_NEAR(0.0131728f, sunr[1], 5e-8f);
    EXPECT_NEAR(-0.391257f, sunr[2], 5e-7f);
    sun2000_(&year, &doy, &sec, sun, &rs_sun);
    EXPECT_EQ(rs_sun, rs_lsun) << "the same single-precision distance";
    EXPECT_EQ(sun[2], sunr[2]) << "the rotation is about the pole";
}

// The stamp is t truncated toward zero: it changes at 12:00 UT, and the
// nutation of one stamp is shared by sun2000_ and gha2000_.  A marker in the
// cache shows whether a call reused it or computed its own.
TEST_F(SunTest, NutationStampChangesAtNoonAndIsShared) {
    constexpr double kMarker = 1234.5;
    const int32_t year = 2016, doy = 100, next_doy = 101;
    const double at11 = 39600.0, at13 = 46800.0;
    const int32_t january = 1;
    const int32_t n = jd_(&year, &january, &doy) - 2451545;  // t at 12:00 of day 100
    float sun[3], rs;

    sun2000_(&year, &doy, &at11, sun, &rs);
    EXPECT_EQ(n - 1, nutcm_.nutDay) << "11:00 still belongs to the previous stamp";

    nutcm_.nutLon = kMarker;
    sun2000_(&year, &doy, &at13, sun, &rs);
    EXPECT_EQ(n, nutcm_.nutDay);
    {
        const double t = days_since_j2000(year, doy, at13);
        double xls, gs, xlm, omega, nut_lon, obliquity;
        ephparms_(&t, &xls, &gs, &xlm, &omega);
        nutate_(&t, &xls, &gs, &xlm, &omega, &nut_lon, &obliquity);
        EXPECT_EQ(nut_lon, nutcm_.nutLon) << "13:00 recomputes the nutation at its own t";
        EXPECT_EQ(obliquity, nutcm_.obliquity);
    }

    nutcm_.nutLon = kMarker;
    sun2000_(&year, &next_doy, &at11, sun, &rs);
    EXPECT_EQ(n, nutcm_.nutDay);
    EXPECT_EQ(kMarker, nutcm_.nutLon) << "11:00 of the next day shares the stamp";

    double gha;
    const double same_stamp = 100.75, next_stamp = 101.6;  // t = n + 0.25, n + 1.1
    gha2000_(&year, &same_stamp, &gha);
    EXPECT_EQ(kMarker, nutcm_.nutLon) << "gha2000_ reuses what sun2000_ computed";
    gha2000_(&year, &next_stamp, &gha);
    EXPECT_EQ(n + 1, nutcm_.nutDay);
    EXPECT_NE(kMarker, nutcm_.nutLon) << "gha2000_ computes a new stamp itself";
    EXPECT_NEAR(23.44, nutcm_.obliquity, 0.01);
}

// A process that never called cdata_: the constants block is zero, every
// angle is divided by zero inside the sines and cosines.  Runs in a child
// process of its own; exits with 0 when the results are as expected, else
// with a code naming the first check that failed.
[[noreturn]] void check_results_without_constants() {
    if (gconst_.degPerRad != 0.0) std::exit(2);
    const double t = 0.0;
    double xls, gs, xlm, omega, nut_lon, obliquity;
    ephparms_(&t, &xls, &gs, &xlm, &omega);
    if (xls != 280.46592 || omega != 125.04452) std::exit(3);
    nutate_(&t, &xls, &gs, &xlm, &omega, &nut_lon, &obliquity);
    if (!std::isnan(nut_lon) || !std::isnan(obliquity)) std::exit(4);
    const int32_t year = 2000, doy = 1;
    const double day = 1.5, sec = 43200.0;
    double gha;
    gha2000_(&year, &day, &gha);
    if (!std::isnan(gha)) std::exit(5);
    float sun[3], rs;
    sun2000_(&year, &doy, &sec, sun, &rs);
    if (!std::isnan(sun[0]) || !std::isnan(sun[1]) || !std::isnan(sun[2]) || !std::isnan(rs))
        std::exit(6);
    l_sun_(&year, &doy, &sec, sun, &rs);
    if (!std::isnan(sun[0]) || !std::isnan(sun[1]) || !std::isnan(sun[2]) || !std::isnan(rs))
        std::exit(7);
    std::exit(0);
}

// The first instant of a process whose stamp equals the cache's initial -9999
// (1972 day 229, 12:00 UT is t = -9999) still gets its nutation computed,
// not the zeros of the initial block.  Runs in a child process of its own.
[[noreturn]] void check_first_nutation_at_initial_stamp() {
    if (nutcm_.nutDay != -9999 || nutcm_.obliquity != 0.0) std::exit(2);
    cdata_();
    const int32_t year = 1972, doy = 229;
    const double sec = 43200.0;
    if (days_since_j2000(year, doy, sec) != -9999.0) std::exit(3);
    float sun[3], rs;
    sun2000_(&year, &doy, &sec, sun, &rs);
    if (nutcm_.nutDay != -9999) std::exit(4);
    if (!(std::fabs(nutcm_.obliquity - 23.44) < 0.01)) std::exit(5);
    if (!(std::fabs(nutcm_.nutLon) > 0.0 && std::fabs(nutcm_.nutLon) < 0.01)) std::exit(6);
    std::exit(0);
}

TEST(SunFreshProcessDeathTest, WithoutConstantsEveryOutputIsNotANumber) {
    EXPECT_EXIT(check_results_without_constants(), ::testing::ExitedWithCode(0), "");
}

TEST(SunFreshProcessDeathTest, FirstNutationIsComputedEvenAtTheInitialStamp) {
    EXPECT_EXIT(check_first_nutation_at_initial_stamp(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
