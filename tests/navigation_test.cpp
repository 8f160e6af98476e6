// Platform state, pixel geolocation on the ellipsoid, and local zenith and
// azimuth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "internal/transform.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr float kSunDistance = 1.496e8f;  // km, as the scene readers scale the Sun vector

// A NavMatrix with its own storage; not copyable, the rows point into it.
struct Matrix {
    float cells[3][3] = {};
    float *rows[3] = {cells[0], cells[1], cells[2]};
    Matrix() = default;
    Matrix(const Matrix &) = delete;
    Matrix &operator=(const Matrix &) = delete;
};

// One platform state: position, velocity and orientation of a scan line.
struct Platform {
    NavVector pos{}, vel{};
    Matrix smat;
    EllipsoidCoef coef{};
    Platform(float lat, float lon, float height, float dlat, float dlon,
             AttitudeAngles att = {0.0f, 0.0f, 0.0f}) {
        nav_get_pos(&pos, lat, lon, height);
        nav_get_vel(&vel, lat, dlat, lon, dlon);
        nav_gd_orient(&pos, &vel, &att, smat.rows, &coef);
    }
};

struct Geo {
    float lon, lat, solz, sola, senz, sena;
};

Geo locate(Platform &p, NavVector look, NavVector sun = {kSunDistance, 0.0f, 0.0f}) {
    Geo g;
    nav_get_geonav(&sun, &p.pos, &look, &p.coef, p.smat.rows, &g.lon, &g.lat, &g.solz, &g.sola,
                   &g.senz, &g.sena);
    return g;
}

NavVector look_at(double theta) {
    return {0.0f, static_cast<float>(std::sin(theta)), static_cast<float>(std::cos(theta))};
}

// Distance (km) from the platform to the ground point at (lat, lon).
double range_to(const Platform &p, float lat, float lon) {
    double g[3];
    getPosVecR(g, lat, lon, 0.0f);
    return std::sqrt((p.pos.x - g[0]) * (p.pos.x - g[0]) + (p.pos.y - g[1]) * (p.pos.y - g[1]) +
                     (p.pos.z - g[2]) * (p.pos.z - g[2]));
}

// Azimuth difference folded into [-180, 180).
double azimuth_difference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d >= 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

// ------------------------------------------------------------------------
// Geodetic to Earth-fixed
// ------------------------------------------------------------------------

TEST(PositionTest, ReferencePoints) {
    struct Case {
        float lat, lon, height;
        double want[3], tolerance[3];
        const char *source;
    };
    // A float component of about 6400 km is good to half an ulp, 2.4e-4 km;
    // a residue of cos(pi/2) times 6400 km is below 1e-12 km.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, {6378.137, 0.0, 0.0}, {2.5e-4, 0.0, 0.0}, "equatorial radius"},
        {90.0f,
         0.0f,
         0.0f,
         {0.0, 0.0, 6356.752298215968},
         {1e-12, 1e-12, 2.5e-4},
         "polar radius"},
        {0.0f, 90.0f, 8.0f, {0.0, 6386.137, 0.0}, {1e-12, 2.5e-4, 1e-12}, "8 km over 90 E"},
        {0.0f, 180.0f, 1.5f, {-6379.637, 0.0, 0.0}, {2.5e-4, 1e-12, 1e-12}, "1.5 km over 180"},
    };
    for (const Case &c : cases) {
        NavVector p;
        nav_get_pos(&p, c.lat, c.lon, c.height);
        EXPECT_NEAR(c.want[0], p.x, c.tolerance[0]) << c.source;
        EXPECT_NEAR(c.want[1], p.y, c.tolerance[1]) << c.source;
        EXPECT_NEAR(c.want[2], p.z, c.tolerance[2]) << c.source;
    }
}

// The three forms agree: nav_get_pos is getPosVecR rounded to float, and the
// term-by-term getPosVec differs from it by at most one rounding per term.
TEST(PositionTest, SingleAndDoubleFormsAgree) {
    const float points[][3] = {{34.0f, -118.0f, 8.0f}, {-33.9f, 151.2f, 0.0f},
                               {89.99f, 45.0f, 20.0f}, {12.5f, -179.9f, 3.25f},
                               {-60.0f, 0.0f, 0.5f},   {0.0f, 0.0f, 0.0f}};
    for (const auto &pt : points) {
        NavVector f;
        double r[3], v[3];
        nav_get_pos(&f, pt[0], pt[1], pt[2]);
        getPosVecR(r, pt[0], pt[1], pt[2]);
        getPosVec(v, pt[0], pt[1], pt[2]);
        const float fr[3] = {f.x, f.y, f.z};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<float>(r[i]), fr[i])
                << pt[0] << " " << pt[1] << " axis " << i;
            EXPECT_NEAR(r[i], v[i], 4.0 * std::numeric_limits<double>::epsilon() * 6400.0)
                << pt[0] << " " << pt[1] << " axis " << i;
        }
        EXPECT_EQ(r[2], v[2]) << "z is evaluated the same way";
    }
}

// The transform's longitude and latitude of UTM grid points, placed on the
// ellipsoid by getPosVecR and nav_get_pos, are the points PROJ's own
// geodetic-to-Earth-fixed conversion gives on the same ellipsoid
// (a = 6378.137 km, 1/f = 298.257), at the height along the normal.
TEST(PositionTest, AgreesWithTheTransformAndProjGeocentric) {
    using vorpa_test::PjKeeper;
    PjKeeper utm(vorpa::create_utm_transform(11, false, {"first", "visualization"}));
    PjKeeper cart(proj_create(nullptr, "+proj=cart +a=6378137 +rf=298.257"));
    ASSERT_NE(nullptr, cart.get());
    const double grid[][2] = {
        {500000.0, 0.0}, {384409.0, 3762950.0}, {710000.0, 5400000.0}, {255000.0, 8800000.0}};
    for (const auto &en : grid) {
        double lon = en[0], lat = en[1];
        vorpa::transform_points(utm.get(), 1, &lon, &lat);
        const float flat = static_cast<float>(lat), flon = static_cast<float>(lon);
        for (float height : {0.0f, 8.0f}) {
            const PJ_COORD want = proj_trans(
                cart.get(), PJ_FWD, proj_coord(flon * kDeg, flat * kDeg, height * 1e3, 0));
            double r[3];
            NavVector f;
            getPosVecR(r, flat, flon, height);
            nav_get_pos(&f, flat, flon, height);
            const double fr[3] = {f.x, f.y, f.z};
            for (int i = 0; i < 3; ++i) {
                // Closed forms differ in rounding only: 1e-8 km is 10 micrometres.
                EXPECT_NEAR(want.v[i] / 1e3, r[i], 1e-8)
                    << "easting " << en[0] << " northing " << en[1] << " axis " << i;
                EXPECT_NEAR(want.v[i] / 1e3, fr[i], 2.5e-4)
                    << "easting " << en[0] << " northing " << en[1] << " axis " << i;
            }
        }
    }
}

// ------------------------------------------------------------------------
// Direction of travel, attitude, matrix and vector utilities
// ------------------------------------------------------------------------

TEST(VelocityTest, HeadingFromTheTrackRates) {
    struct Case {
        float dlat, dlon;
        double north, east;  // wanted components along local north and east
        const char *what;
    };
    const double h = std::atan2(std::cos(60.0 * kDeg) * 2.0, 1.0);  // heading at 60 N
    const Case cases[] = {
        {1.0f, 0.0f, 1.0, 0.0, "north"},
        {0.0f, 0.5f, 0.0, 1.0, "east"},
        {-2.0f, 0.0f, -1.0, 0.0, "south"},
        {0.0f, -1.0f, 0.0, -1.0, "west"},
        {0.0f, 0.0f, 1.0, 0.0, "no motion: north"},
        {1.0f, 2.0f, std::cos(h), std::sin(h), "north-east, dlon scaled by cos(lat)"},
    };
    for (const float lon0 : {0.0f, -118.0f}) {
        const float lat0 = 60.0f;
        const double p = lat0 * kDeg, l = lon0 * kDeg;
        const double north[3] = {-std::sin(p) * std::cos(l), -std::sin(p) * std::sin(l),
                                 std::cos(p)};
        const double east[3] = {-std::sin(l), std::cos(l), 0.0};
        for (const Case &c : cases) {
            NavVector v;
            nav_get_vel(&v, lat0, c.dlat, lon0, c.dlon);
            const float got[3] = {v.x, v.y, v.z};
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(c.north * north[i] + c.east * east[i], got[i], 2e-7)
                    << c.what << " at lon " << lon0 << " axis " << i;
        }
    }
}

TEST(EulerTest, AttitudeMatrices) {
    struct Case {
        AttitudeAngles angles;
        float want[3][3];
        const char *what;
    };
    // Entries holding cos(90 deg) are about 6e-17, far below the tolerance.
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, "identity"},
        {{90.0f, 0.0f, 0.0f}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, "about x"},
        {{0.0f, 0.0f, 90.0f}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, "about z"},
        {{0.0f, 90.0f, 0.0f}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, "about y"},
        // Rz (Ry Rx): x first, then y; the other order gives other rows.
        {{90.0f, 90.0f, 0.0f}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, "x then y"},
    };
    for (const Case &c : cases) {
        Matrix m;
        euler(&c.angles, m.rows);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(c.want[i][j], m.cells[i][j], 1e-7)
                    << c.what << " [" << i << "][" << j << "]";
    }
    Matrix identity;
    const AttitudeAngles zero = {0.0f, 0.0f, 0.0f};
    euler(&zero, identity.rows);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(i == j ? 1.0f : 0.0f, identity.cells[i][j]);

    // Any angles give a rotation: orthonormal rows, to float rounding.
    Matrix m;
    const AttitudeAngles any = {10.0f, -20.0f, 35.0f};
    euler(&any, m.rows);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            double dot = 0.0;
            for (int j = 0; j < 3; ++j) dot += double(m.cells[i][j]) * m.cells[k][j];
            EXPECT_NEAR(i == k ? 1.0 : 0.0, dot, 3e-7) << "rows " << i << " " << k;
        }
}

TEST(MatrixVectorTest, TransposeAndCrossProduct) {
    Matrix in, out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) in.cells[i][j] = 10.0f * i + j;
    transpose(in.rows, out.rows);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(in.cells[i][j], out.cells[j][i]);

    struct Case {
        NavVector a, b, want;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
    };
    for (const Case &c : cases) {
        NavVector out_separate, first = c.a, second = c.b;
        crossp_(&c.a, &c.b, &out_separate);
        crossp_(&first, &c.b, &first);    // output is the first input
        crossp_(&c.a, &second, &second);  // output is the second input
        for (const NavVector *got : {&out_separate, &first, &second}) {
            EXPECT_EQ(c.want.x, got->x);
            EXPECT_EQ(c.want.y, got->y);
            EXPECT_EQ(c.want.z, got->z);
        }
    }
}

// ------------------------------------------------------------------------
// Orientation and geolocation
// ------------------------------------------------------------------------

// 8 km above (0, 0) travelling north, zero attitude.
class GeonavAtOriginTest : public ::testing::Test {
protected:
    Platform platform_{0.0f, 0.0f, 8.0f, 1.0f, 0.0f};
};

// The orbital frame follows the inertial velocity: north at 1 km/s plus the
// Earth-rotation velocity omega r toward east, so the along-track axis is
// (0, omega r, 1) normalised, the nadir axis -x, the cross-track axis
// nadir x along-track.
TEST_F(GeonavAtOriginTest, OrientationFollowsTheInertialVelocity) {
    const double w = 7.29211585494e-5 * 6386.137;
    const double n = std::sqrt(1.0 + w * w);
    const float *row0 = platform_.smat.cells[0], *row1 = platform_.smat.cells[1],
                *row2 = platform_.smat.cells[2];
    EXPECT_NEAR(0.0, row0[0], 1e-7);
    EXPECT_NEAR(w / n, row0[1], 1e-6);    // about 0.422
    EXPECT_NEAR(1.0 / n, row0[2], 1e-6);  // about 0.907
    EXPECT_NEAR(25.0, std::atan2(row0[1], row0[2]) / kDeg, 0.05) << "east of north";
    EXPECT_NEAR(0.0, row1[0], 1e-7);
    EXPECT_NEAR(1.0 / n, row1[1], 1e-6);
    EXPECT_NEAR(-w / n, row1[2], 1e-6);
    EXPECT_NEAR(-1.0, row2[0], 1e-7);
    EXPECT_NEAR(0.0, row2[1], 1e-7);
    EXPECT_NEAR(0.0, row2[2], 1e-7);
}

TEST_F(GeonavAtOriginTest, NadirPixelAndSunDirections) {
    struct Case {
        NavVector sun;
        float solz, sola;
    };
    const Case cases[] = {
        {{0.0f, kSunDistance, 0.0f}, 90.0f, 90.0f},
        {{kSunDistance, 0.0f, 0.0f}, 0.0f, 0.0f},
        {{0.0f, 0.0f, kSunDistance}, 90.0f, 0.0f},
    };
    for (const Case &c : cases) {
        const Geo g = locate(platform_, {0.0f, 0.0f, 1.0f}, c.sun);
        EXPECT_NEAR(0.0, g.lon, 1e-6);
        EXPECT_NEAR(0.0, g.lat, 1e-6);
        EXPECT_NEAR(0.0, g.senz, 1e-5);
        EXPECT_EQ(0.0f, g.sena) << "zenith not above 0.02";
        EXPECT_NEAR(c.solz, g.solz, 1e-5)
            << "sun " << c.sun.x << " " << c.sun.y << " " << c.sun.z;
        EXPECT_NEAR(c.sola, g.sola, 1e-5)
            << "sun " << c.sun.x << " " << c.sun.y << " " << c.sun.z;
        EXPECT_NEAR(8.0, range_to(platform_, g.lat, g.lon), 1e-3);
    }
}

// Below the platform the local east and north are exactly the y and z axes,
// so the Sun's east and north components are S_y and S_z as they stand and
// its up component S_x.  The solar zenith is formed from them in double
// precision; the two Sun vectors are ones where a single-precision sum of
// squares, or a single-precision root of it, rounds to another float zenith.
TEST_F(GeonavAtOriginTest, SolarZenithFormedInDoublePrecision) {
    const NavVector suns[] = {{50000008.0f, 199999.875f, 99999904.0f},
                              {50000036.0f, 1199971.25f, 99996472.0f}};
    constexpr double kRadToDeg = 57.29577951308232;
    bool single_sum = false, single_root = false;
    for (const NavVector &s : suns) {
        const Geo g = locate(platform_, {0.0f, 0.0f, 1.0f}, s);
        const double y = s.y, z = s.z;
        const float want =
            static_cast<float>(std::atan2(std::sqrt(y * y + z * z), double(s.x)) * kRadToDeg);
        const float with_single_sum = static_cast<float>(
            std::atan2(std::sqrt(double(s.y * s.y + s.z * s.z)), double(s.x)) * kRadToDeg);
        const float with_single_root = static_cast<float>(
            std::atan2(std::sqrt(s.y * s.y + s.z * s.z), double(s.x)) * kRadToDeg);
        single_sum = single_sum || with_single_sum != want;
        single_root = single_root || with_single_root != want;
        EXPECT_EQ(want, g.solz) << "sun " << s.x << " " << s.y << " " << s.z;
    }
    ASSERT_TRUE(single_sum && single_root) << "the cases must tell the precisions apart";
}

// The solar azimuth is taken by the double-precision atan2 of the Sun's
// single-precision east and north components (S_y and S_z below the
// platform).  Over a sweep of Sun directions, atan2f rounds to another float
// azimuth for a good share of them; each must match the double form.
TEST_F(GeonavAtOriginTest, SolarAzimuthFormedInDoublePrecision) {
    constexpr double kRadToDeg = 57.29577951308232;
    int differ = 0;
    for (int k = 0; k < 2000; ++k) {
        const double azimuth = -179.9 + 0.17995 * k;  // deg, over the whole circle
        const NavVector s = {0.5f * kSunDistance,
                             static_cast<float>(kSunDistance * std::sin(azimuth * kDeg)),
                             static_cast<float>(kSunDistance * std::cos(azimuth * kDeg))};
        const Geo g = locate(platform_, {0.0f, 0.0f, 1.0f}, s);
        ASSERT_EQ(0.0f, g.lat);  // the local axes are exactly y and z
        ASSERT_EQ(0.0f, g.lon);
        const float want = static_cast<float>(std::atan2(double(s.y), double(s.z)) * kRadToDeg);
        const float single = static_cast<float>(double(atan2f(s.y, s.z)) * kRadToDeg);
        if (single != want) ++differ;
        EXPECT_EQ(want, g.sola) << "want " << want << " got " << g.sola << " for sun " << s.y
                                << " " << s.z;
    }
    EXPECT_GT(differ, 100) << "the sweep must tell atan2f and atan2 apart";
}

TEST_F(GeonavAtOriginTest, OffNadirPixels) {
    struct Case {
        double theta;  // look angle, rad
        float lon, lon_tol, senz, senz_tol;
        const char *what;
    };
    const Case cases[] = {
        {0.087, 0.0057f, 5e-5f, 4.99f, 5e-3f, "5 degrees off nadir"},
        {0.00087, 0.0f, 1e-4f, 0.0499f, 5e-5f, "one pixel off nadir, above 0.02"},
    };
    for (const Case &c : cases) {
        const Geo g = locate(platform_, look_at(c.theta));
        EXPECT_NEAR(c.lon, g.lon, c.lon_tol) << c.what;
        EXPECT_GT(g.lon, 0.0f) << c.what << ": right of a north-east track is east";
        EXPECT_NEAR(c.senz, g.senz, c.senz_tol) << c.what;
        // Looking back at the sensor from a point right of the track, 25 deg
        // east of north: 25 - 90 = -65.
        EXPECT_NEAR(-65.0, g.sena, 0.5) << c.what;
    }
}

TEST_F(GeonavAtOriginTest, HorizontalLookMissesTheEarth) {
    const Geo g = locate(platform_, {0.0f, -1.0f, 0.0f});
    EXPECT_TRUE(std::isnan(g.lon));
    EXPECT_TRUE(std::isnan(g.lat));
    EXPECT_TRUE(std::isnan(g.solz));
    EXPECT_TRUE(std::isnan(g.sola));
    EXPECT_TRUE(std::isnan(g.senz));
    EXPECT_EQ(0.0f, g.sena) << "a zenith that is not a number is not above 0.02";
}

// Around the 0.02 degree threshold, consecutive float look components give
// every float sensor zenith (the zenith moves by less than a float step per
// step of l1): the float just below 0.02 gets azimuth 0, the next one up a
// computed azimuth.
TEST_F(GeonavAtOriginTest, SensorAzimuthThresholdAtFloatNeighbours) {
    const float below = 0.02f;  // 0.019999999552965164
    const float above = std::nextafter(below, 1.0f);
    ASSERT_LT(static_cast<double>(below), 0.02);
    bool found_below = false, found_above = false;
    float l1 = static_cast<float>(std::tan(0.0199 * kDeg));
    for (int step = 0; step < 100000 && !(found_below && found_above); ++step) {
        const Geo g = locate(platform_, {0.0f, l1, 1.0f});
        if (g.senz == below) {
            found_below = true;
            EXPECT_EQ(0.0f, g.sena);
        }
        if (g.senz == above) {
            found_above = true;
            EXPECT_NEAR(-65.0, g.sena, 0.5);
        }
        if (g.senz > above) break;
        l1 = std::nextafter(l1, 1.0f);
    }
    EXPECT_TRUE(found_below);
    EXPECT_TRUE(found_above);
}

TEST(GeonavTest, NadirLandsBelowThePlatform) {
    Platform p(34.0f, -118.0f, 8.0f, 1.0f, 0.0f);
    const Geo g = locate(p, {0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(34.0, g.lat, 1e-4);
    EXPECT_NEAR(-118.0, g.lon, 1e-4);
    EXPECT_NEAR(8.0, range_to(p, g.lat, g.lon), 1e-3);
}

// Angle (deg) by which rounding a ground point's latitude and longitude to
// float (half an ulp each, 111.32 km per degree of arc) can tilt the view
// of it from the platform.
double float_ground_point_bound(const Platform &p, float lat, float lon) {
    constexpr double kKmPerDegree = 111.32;
    const double dn =
        (std::nextafter(std::fabs(lat), 1e9f) - std::fabs(lat)) / 2.0 * kKmPerDegree;
    const double de = (std::nextafter(std::fabs(lon), 1e9f) - std::fabs(lon)) / 2.0 *
                      kKmPerDegree * std::cos(lat * kDeg);
    return std::hypot(dn, de) / range_to(p, lat, lon) / kDeg;
}

// A pixel located by nav_get_geonav and seen back from the sensor through
// get_zenaz shows the same sensor zenith and azimuth, within what the float
// latitude and longitude of the ground point allow (0.6 m at most here, up
// to 0.006 degree from 4 km) plus one float step of the zenith.  The Sun
// seen by both differs by the parallax of the ground point, at most
// 6378 km / 1.496e8 km = 0.0025 degree.
TEST(GeonavTest, GeolocationAndLocalZenithAgree) {
    struct Scene {
        float lat, lon, height, dlat, dlon;
        AttitudeAngles att;
    };
    const Scene scenes[] = {
        {0.0f, 0.0f, 8.0f, 1.0f, 0.0f, {0.0f, 0.0f, 0.0f}},
        {34.0f, -118.0f, 8.0f, 0.3f, -0.2f, {1.5f, -0.5f, 2.0f}},
        {-42.5f, 147.3f, 20.0f, -1.0f, 0.4f, {-3.0f, 2.0f, -10.0f}},
        {71.0f, 25.0f, 4.0f, 0.0f, 1.0f, {0.0f, 0.0f, 0.0f}},
    };
    const NavVector sun = {0.4f * kSunDistance, -0.6f * kSunDistance, 0.69282f * kSunDistance};
    for (const Scene &s : scenes) {
        Platform p(s.lat, s.lon, s.height, s.dlat, s.dlon, s.att);
        for (const double theta : {-0.6, -0.087, 0.01, 0.2, 0.5}) {
            const std::string what = "scene at lat " + std::to_string(int(s.lat)) + ", theta " +
                                     std::to_string(theta);
            const Geo g = locate(p, look_at(theta), sun);
            ASSERT_FALSE(std::isnan(g.senz)) << what;
            const double bound = float_ground_point_bound(p, g.lat, g.lon);
            float zenith, azimuth;
            get_zenaz(&p.pos, &zenith, &azimuth, g.lon, g.lat);
            EXPECT_NEAR(g.senz, zenith, bound + 4e-6) << what;
            if (g.senz > 0.5f) {
                EXPECT_NEAR(0.0, azimuth_difference(g.sena, azimuth),
                            bound / std::sin(g.senz * kDeg) + 2e-5)
                    << what;
            }
            get_zenaz(&sun, &zenith, &azimuth, g.lon, g.lat);
            EXPECT_NEAR(g.solz, zenith, 2.5e-3) << what;
        }
    }
}

// ------------------------------------------------------------------------
// Local zenith and azimuth
// ------------------------------------------------------------------------

TEST(ZenazTest, TargetsSeenFromTheOrigin) {
    struct Case {
        NavVector target;
        float zenith, zenith_tol, azimuth;
        const char *what;
    };
    // On the horizon the target's x, 6378.137 as a float, lies 2.07e-4 km
    // above the surface point: the zenith is 90 - 1.19e-4 degree.
    const Case cases[] = {
        {{6388.137f, 0.0f, 0.0f}, 0.0f, 1e-6f, 0.0f, "straight above"},
        {{6378.137f, 0.0f, 100.0f}, 90.0f, 1.3e-4f, 0.0f, "north on the horizon"},
        {{6378.137f, 0.0f, -100.0f}, 90.0f, 1.3e-4f, 180.0f, "south on the horizon"},
        // Parallax of the surface point: 6378.137 / 1.496e8 rad = 0.0024 deg.
        {{0.0f, kSunDistance, 0.0f}, 90.0024f, 5e-5f, 90.0f, "sun due east"},
        {{0.0f, -kSunDistance, 0.0f}, 90.0024f, 5e-5f, 270.0f, "sun due west"},
    };
    for (const Case &c : cases) {
        float zenith, azimuth;
        get_zenaz(&c.target, &zenith, &azimuth, 0.0f, 0.0f);
        EXPECT_NEAR(c.zenith, zenith, c.zenith_tol) << c.what;
        EXPECT_EQ(c.azimuth, azimuth) << c.what;
    }
}

TEST(ZenazTest, PlatformStraightAboveHasNoAzimuth) {
    NavVector above;
    nav_get_pos(&above, 34.0f, -118.0f, 8.0f);
    float zenith, azimuth;
    get_zenaz(&above, &zenith, &azimuth, -118.0f, 34.0f);
    EXPECT_LT(zenith, 0.05f);
    EXPECT_EQ(0.0f, azimuth);
}

// A target u = 2177 km along the vertical at (0, 0) and e km toward east:
// the zenith is atan(e / u).  With e just below 2 (float steps 1.2e-7, 6e-8
// of e) the zenith moves by less than a float step near 0.05 degree (7.5e-8
// of it) per float step of e, so both neighbours of 0.05 are met: the float
// nearest 0.05 (0.05000000074505806, above) gets the azimuth 90, the next
// lower float 0.
TEST(ZenazTest, AzimuthThresholdAtFloatNeighbours) {
    const float above = 0.05f;
    const float below = std::nextafter(above, 0.0f);
    ASSERT_GT(static_cast<double>(above), 0.05);
    ASSERT_LT(static_cast<double>(below), 0.05);
    const float x = 8555.0f;
    const double u = x - 6378.137;
    bool found_above = false, found_below = false;
    NavVector target = {x, static_cast<float>(u * std::tan(0.04999 * kDeg)), 0.0f};
    for (int step = 0; step < 100000 && !(found_above && found_below); ++step) {
        float zenith, azimuth;
        get_zenaz(&target, &zenith, &azimuth, 0.0f, 0.0f);
        if (zenith == above) {
            found_above = true;
            EXPECT_EQ(90.0f, azimuth);
        }
        if (zenith == below) {
            found_below = true;
            EXPECT_EQ(0.0f, azimuth);
        }
        if (zenith > above) break;
        target.y = std::nextafter(target.y, 10.0f);
    }
    EXPECT_TRUE(found_above);
    EXPECT_TRUE(found_below);
}

// A target 100 km north and slightly west: an azimuth of -1e-5 degree is
// within half a float step at 360 (1.5e-5) and becomes exactly 360; -2e-5
// becomes the float below 360.
TEST(ZenazTest, SmallNegativeAzimuthWrapsInSinglePrecision) {
    struct Case {
        double azimuth;
        float want;
    };
    const Case cases[] = {{-1e-5, 360.0f}, {-2e-5, std::nextafter(360.0f, 0.0f)}};
    for (const Case &c : cases) {
        const NavVector target = {
            6388.137f, static_cast<float>(100.0 * std::tan(c.azimuth * kDeg)), 100.0f};
        float zenith, azimuth;
        get_zenaz(&target, &zenith, &azimuth, 0.0f, 0.0f);
        EXPECT_EQ(c.want, azimuth) << "azimuth " << c.azimuth;
    }
}

}  // namespace
