// The UTM-to-geographic transform and the exported grid converters.
#include "internal/transform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "test_support.h"
#include "vorpa.h"

namespace {

using vorpa_test::PjKeeper;
using vorpa_test::report;

// create_utm_transform takes both texts from its caller. Their order matters: the first string is
// the one the death test below expects when PROJ refuses a zone.
const vorpa::TransformMessages kPrism = {
    "Error - PRISM first PROJ projection failed to init",
    "Error - PRISM visualization PROJ projection failed to init"};
const vorpa::TransformMessages kAviris = {
    "Error - AVIRIS first PROJ projection failed to init",
    "Error - AVIRIS visualization PROJ projection failed to init"};

// The returned keeper owns the transform and destroys it at the end of its scope, so a pointer
// taken with get() must not be used after that. A null result is possible as far as the type goes,
// hence the ASSERT_NE checks in the callers.
PjKeeper make_transform(int zone, bool south = false) {
    return PjKeeper(vorpa::create_utm_transform(zone, south, kPrism));
}

// One point through proj_trans, the reference for every conversion.
PJ_COORD reference(PJ *pj, double x, double y) {
    // Height 0 and time HUGE_VAL, PROJ's way of saying that no time is given, leave only x and y
    // to matter. Forward means easting and northing in, longitude and latitude in degrees out.
    return proj_trans(pj, PJ_FWD, proj_coord(x, y, 0.0, HUGE_VAL));
}

// Exact equality that also accepts the same non-number.
void expect_same(double want, double got, const char *what) {
    // NaN compares unequal even to itself, so EXPECT_EQ would fail on two matching NaNs.
    // Infinities do compare equal and take the ordinary branch.
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what;
    else
        EXPECT_EQ(want, got) << what;
}

TEST(TransformTest, DefinitionTextKeepsTheTrailingBlank) {
    struct Case {
        int zone;
        bool south;
        const char *want;
    };
    // The zone is written as given, with no range check: -5 is formatted here although PROJ
    // refuses it in the death test below. The southern flag adds "+south " between the zone and
    // the ellipsoid.
    const Case cases[] = {
        {11, false, "+proj=utm +zone=11 +ellps=WGS84 +datum=WGS84 +units=m +no_defs "},
        {-5, false, "+proj=utm +zone=-5 +ellps=WGS84 +datum=WGS84 +units=m +no_defs "},
        {56, true, "+proj=utm +zone=56 +south +ellps=WGS84 +datum=WGS84 +units=m +no_defs "},
    };
    for (const Case &c : cases) {
        char buffer[1024];
        const int length = vorpa::utm_definition(c.zone, c.south, buffer, sizeof buffer);
        EXPECT_STREQ(c.want, buffer) << "zone " << c.zone;
        // The returned length excludes the terminating null, as with strlen, but includes the
        // trailing blank.
        EXPECT_EQ(static_cast<int>(std::strlen(c.want)), length) << "zone " << c.zone;
    }
}

// Easting 500000, northing 0 is the equator on the zone's central meridian,
// 6 zone - 183 degrees.  PROJ's UTM is exact there to rounding.
TEST(TransformTest, FalseEastingOnTheEquatorIsTheCentralMeridian) {
    // Worked by the formula: zone 1 gives -177, zone 11 gives -117, zone 31 gives 3 and zone 60
    // gives 177 degrees.
    for (int zone : {1, 10, 11, 31, 60}) {
        PjKeeper pj = make_transform(zone);
        ASSERT_NE(nullptr, pj.get());
        double x = 500000.0, y = 0.0;
        vorpa::transform_points(pj.get(), 1, &x, &y);
        // The conversion is in place, so x now holds a longitude. A tolerance of 1e-9 degree is
        // about 0.1 mm on the ground.
        EXPECT_NEAR(6.0 * zone - 183.0, x, 1e-9) << "zone " << zone;
        EXPECT_NEAR(0.0, y, 1e-9) << "zone " << zone;
    }
}

// The southern form counts northings from a false northing of 10000 km: a
// southern northing N is the northern-form northing N - 1e7.
TEST(TransformTest, SouthernFormShiftsTheFalseNorthing) {
    PjKeeper north = make_transform(19);
    PjKeeper south = make_transform(19, true);
    // In the northern form these become -1000000, -2500000 and 0. The last is the equator itself,
    // where rounding may leave a latitude just above zero; this is why the check on ys allows
    // 1e-9.
    for (double northing : {9000000.0, 7500000.0, 10000000.0}) {
        double xs = 420000.0, ys = northing;
        double xn = 420000.0, yn = northing - 1e7;
        vorpa::transform_points(south.get(), 1, &xs, &ys);
        vorpa::transform_points(north.get(), 1, &xn, &yn);
        EXPECT_NEAR(xn, xs, 1e-9) << "northing " << northing;
        EXPECT_NEAR(yn, ys, 1e-9) << "northing " << northing;
        EXPECT_LE(ys, 1e-9) << "a southern scene lies south of the equator";
    }
}

// Whole arrays in one call give, point for point and to the last bit, what
// proj_trans gives, including points PROJ cannot convert.
TEST(TransformTest, ArrayConversionMatchesProjTransPerPoint) {
    PjKeeper pj = make_transform(11);
    // Eastings and northings pair up by index, and n is taken from this array alone, so a point
    // must be added to both. Points 4 to 6 are the extreme ones: a huge negative easting, a NaN
    // and 5e12.
    const double eastings[] = {500000.0, 384409.0, 699999.5, 166021.4, -1e30, NAN, 5e12};
    const double northings[] = {0.0, 3762950.25, 9300000.0, -500.0, 0.0, 4e6, 4e6};
    constexpr std::size_t n = sizeof eastings / sizeof eastings[0];
    double x[n], y[n];
    // The conversion overwrites x and y, so it works on copies; the originals are needed
    // afterwards as input to the reference.
    std::memcpy(x, eastings, sizeof x);
    std::memcpy(y, northings, sizeof y);
    vorpa::transform_points(pj.get(), n, x, y);
    for (std::size_t i = 0; i < n; ++i) {
        // The same transform object serves both sides, so a difference can only come from the way
        // the array is processed, and exact comparison is justified.
        const PJ_COORD want = reference(pj.get(), eastings[i], northings[i]);
        const std::string what = "point " + std::to_string(i);
        expect_same(want.xy.x, x[i], what.c_str());
        expect_same(want.xy.y, y[i], what.c_str());
    }
}

TEST(TransformTest, CreationLeavesProjLogLevelAsItWas) {
    // PJ_LOG_TELL returns the current level without changing it; the null context is PROJ's
    // default one.
    const PJ_LOG_LEVEL before = proj_log_level(nullptr, PJ_LOG_TELL);
    PjKeeper pj = make_transform(12);
    EXPECT_EQ(before, proj_log_level(nullptr, PJ_LOG_TELL));
}

// Records of both instruments holding a zone-11 transform.
class ConverterTest : public ::testing::Test {
protected:
    // The fixture owns the transform and the two records only borrow its pointer. They must not be
    // passed to close_aviris or close_prism, which would leave pj_ to destroy it a second time.
    PjKeeper pj_ = make_transform(11);
    AvirisPrivateData aviris_{};
    PrismPrivateData prism_{};

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no converter is called
        // with a null transform.
        ASSERT_NE(nullptr, pj_.get());
        aviris_.pj = pj_.get();
        prism_.pj = pj_.get();
    }

    using Converter = void (*)(ConverterTest *, int32_t, double *, double *);
    // The exported converters take different record types. These static wrappers give them one
    // signature, each picking its own record from the fixture, so that one table can drive every
    // test.
    static void aviris(ConverterTest *t, int32_t n, double *x, double *y) {
        aviris4ruzo_proj4_convert(&t->aviris_, n, x, y);
    }
    static void prism(ConverterTest *t, int32_t n, double *x, double *y) {
        prism_proj4_convert(&t->prism_, n, x, y);
    }
    static void prism4ruzo(ConverterTest *t, int32_t n, double *x, double *y) {
        prism4ruzo_proj4_convert(&t->prism_, n, x, y);
    }
    struct Named {
        const char *name;
        Converter convert;
    };
    static constexpr Named kConverters[] = {{"aviris4ruzo_proj4_convert", aviris},
                                            {"prism_proj4_convert", prism},
                                            {"prism4ruzo_proj4_convert", prism4ruzo}};
};

// Longitude in the first array, latitude in the second; converting again
// treats them as eastings and northings.
TEST_F(ConverterTest, ConvertInPlaceLongitudeFirstAndAgainWhenCalledTwice) {
    for (const Named &c : kConverters) {
        double x[3] = {500000.0, 384409.0, 612000.0};
        double y[3] = {0.0, 3762950.0, 4100000.0};
        // Inputs are saved before the call because the converter replaces them.
        const double x0[3] = {x[0], x[1], x[2]}, y0[3] = {y[0], y[1], y[2]};
        c.convert(this, 3, x, y);
        EXPECT_NEAR(-117.0, x[0], 1e-9) << c.name;
        EXPECT_NEAR(0.0, y[0], 1e-9) << c.name;
        for (int i = 0; i < 3; ++i) {
            const PJ_COORD want = reference(pj_.get(), x0[i], y0[i]);
            EXPECT_EQ(want.xy.x, x[i]) << c.name << " point " << i;
            EXPECT_EQ(want.xy.y, y[i]) << c.name << " point " << i;
        }
        // The second call gets degrees, for example (-117, 0), and must read them as metres: a
        // record does not remember that its points were already converted.
        const double x1[3] = {x[0], x[1], x[2]}, y1[3] = {y[0], y[1], y[2]};
        c.convert(this, 3, x, y);
        for (int i = 0; i < 3; ++i) {
            const PJ_COORD want = reference(pj_.get(), x1[i], y1[i]);
            EXPECT_EQ(want.xy.x, x[i]) << c.name << " second call, point " << i;
            EXPECT_EQ(want.xy.y, y[i]) << c.name << " second call, point " << i;
        }
    }
}

TEST_F(ConverterTest, NoPointsLeaveTheArraysUnchanged) {
    for (const Named &c : kConverters) {
        // A negative count turned into an unsigned size would become enormous, and INT32_MIN
        // cannot even be negated in 32 bits; each must act like zero.
        for (int32_t n : {0, -1, INT32_MIN}) {
            double x[2] = {500000.0, 1.5}, y[2] = {0.0, 2.5};
            c.convert(this, n, x, y);
            EXPECT_EQ(500000.0, x[0]) << c.name << " n " << n;
            EXPECT_EQ(1.5, x[1]) << c.name << " n " << n;
            EXPECT_EQ(0.0, y[0]) << c.name << " n " << n;
            EXPECT_EQ(2.5, y[1]) << c.name << " n " << n;
        }
    }
}

// Zones PROJ refuses end the process with the instrument's message, alone,
// as a line on standard output (moved to standard error here so the death
// test can match it: PROJ's own diagnostic must not appear).
TEST(TransformDeathTest, RefusedZoneReportsTheFirstMessage) {
    for (int zone : {0, 61, -5, 1000}) {
        // The statement runs in a child process, so dup2 redirects only the child's output. The
        // pattern is anchored at both ends, so any extra line fails the test, and a call that
        // returned instead of exiting would fail it too.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                vorpa::create_utm_transform(zone, false, kPrism);
            },
            ::testing::ExitedWithCode(1),
            "^Error - PRISM first PROJ projection failed to init\n$")
            << "zone " << zone;
    }
    // The other message set, with the southern flag on, shows that the text follows the argument.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            vorpa::create_utm_transform(0, true, kAviris);
        },
        ::testing::ExitedWithCode(1),
        "^Error - AVIRIS first PROJ projection failed to init\n$");
}

TEST(ConverterDeathTest, RecordWithoutTransformIsReported) {
    // Value-initialised records have a null pj. The count and arrays are valid, so the missing
    // transform is the only thing to report.
    AvirisPrivateData aviris{};
    PrismPrivateData prism{};
    double x[1] = {500000.0}, y[1] = {0.0};
    EXPECT_EXIT(aviris4ruzo_proj4_convert(&aviris, 1, x, y), ::testing::ExitedWithCode(1),
                "^" + report("jplaeriallib",
                             "aviris4ruzo_proj4_convert: the scene has no UTM transform\n$"));
    EXPECT_EXIT(
        prism_proj4_convert(&prism, 1, x, y), ::testing::ExitedWithCode(1),
        "^" + report("read_prism", "prism_proj4_convert: the scene has no UTM transform\n$"));
    // A null record gets the same report as a record whose pj is null.
    EXPECT_EXIT(prism4ruzo_proj4_convert(nullptr, 1, x, y), ::testing::ExitedWithCode(1),
                "^" + report("read_prism",
                             "prism4ruzo_proj4_convert: the scene has no UTM transform\n$"));
}

TEST(ConverterDeathTest, MissingArraysAreReported) {
    PjKeeper pj = make_transform(11);
    PrismPrivateData prism{};
    // With a transform present, the check for the arrays is reached; one null array out of two is
    // enough to trigger it.
    prism.pj = pj.get();
    double x[1] = {500000.0};
    EXPECT_EXIT(prism_proj4_convert(&prism, 1, x, nullptr), ::testing::ExitedWithCode(1),
                "^" + report("read_prism",
                             "prism_proj4_convert: no coordinate arrays for 1 points\n$"));
}

}  // namespace
