// get_nav_data: per-pixel geometry of a scene from a navigation track.
#include <gsl/gsl_fit.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nav_record.h"
#include "scene_writer.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

using vorpa_samples::AvirisTrack;
using vorpa_samples::NavRecord;
using vorpa_test::ScratchDir;

const std::string kReport = vorpa_test::report_prefix("read_aviris");
constexpr double kLookStep = 0.00087;  // rad per pixel

std::string write_track(const ScratchDir &dir, const std::vector<std::string> &lines) {
    const std::string path = dir.file("track.txt");
    vorpa_samples::write_text_lines(path, lines, vorpa_samples::LineEnd::CrLf);
    return path;
}

// Least-squares line y = c0 + c1 x over x = 0, 1, ... n - 1.
void fit(const std::vector<double> &y, double *c0, double *c1) {
    const double n = static_cast<double>(y.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        sx += i;
        sy += y[i];
        sxx += double(i) * i;
        sxy += i * y[i];
    }
    *c1 = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    *c0 = (sy - *c1 * sx) / n;
}

// The nadir pixel of every line lies on the fitted track, looks straight
// down, and the look angle grows by 0.00087 rad per pixel from it.
TEST(NavTrack, NadirPixelOnTheFittedTrack) {
    for (int samples : {677, 600, 1}) {
        SCOPED_TRACE(samples);
        ScratchDir dir;
        // Latitudes off a straight line by +-0.0005 deg: the pixels follow
        // the fit, not the points.
        std::vector<std::string> lines;
        std::vector<double> lats, lons;
        for (int i = 0; i < 6; ++i) {
            lats.push_back(34.2 + 0.00002 * i + (i % 2 == 0 ? 0.0005 : -0.0005));
            lons.push_back(-118.4 + 0.00018 * i);
            lines.push_back(vorpa_samples::format("%.7f 19.5 %.8f %.8f", 19.75 + 0.0004 * i,
                                                  lats.back(), lons.back()));
        }
        NavRecord r(6, samples);
        get_nav_data(write_track(dir, lines).c_str(), 6, samples, &r.data);
        EXPECT_EQ(r.data.haveNav, 1);
        double lat0, dlat, lon0, dlon;
        fit(lats, &lat0, &dlat);
        fit(lons, &lon0, &dlon);
        const int centre = (samples - 1) / 2;
        // 1e-4 deg (about 10 m): the aircraft's position and the ground
        // point are single precision (3.8e-6 deg steps of latitude at 34 deg,
        // 7.6e-6 of longitude at 118 deg; up to 3.3e-6 seen), and the bound
        // stays five times below the 5e-4 deg by which the points leave the
        // fit, so a pixel placed on a point instead of the fit fails.
        for (int i = 0; i < 6; ++i) {
            const std::size_t k = r.at(i, centre);
            EXPECT_NEAR(r.lat[k], lat0 + dlat * i, 1e-4) << "line " << i;
            EXPECT_NEAR(r.lon[k], lon0 + dlon * i, 1e-4) << "line " << i;
            EXPECT_LT(r.senz[k], 0.02f) << "line " << i;
            EXPECT_EQ(r.sena[k], 0.0f) << "line " << i;
            EXPECT_EQ(r.alt[i], 19.5f);
            EXPECT_EQ(r.utc[i], static_cast<float>(19.75 + 0.0004 * i));
        }
        if (samples == 677) {
            // +-338 steps: 0.29406 rad off nadir at both edges, the same
            // sensor zenith on both sides.  The Earth's curve adds about
            // 0.053 deg to the flat-Earth angle at 19.5 km; 0.1 deg bounds
            // that.  The two sides differ by 2.5e-5 deg (their ground points
            // lie at slightly different latitudes); 1e-3 deg stays far below
            // the 0.05 deg one look step adds, so an edge pixel one step off
            // fails.
            const double edge = 338 * kLookStep * 180.0 / 3.141592653589793;
            EXPECT_NEAR(r.senz[r.at(0, 0)], edge, 0.1);
            EXPECT_NEAR(r.senz[r.at(0, 0)], r.senz[r.at(0, 676)], 1e-3);
        }
        if (samples == 600) {
            // Pixel 0 is 299 steps off nadir, pixel 599 300 and pixel 598 299
            // (1e-3 deg: as for 677 pixels).
            EXPECT_NEAR(r.senz[r.at(0, 0)], r.senz[r.at(0, 598)], 1e-3);
            EXPECT_GT(r.senz[r.at(0, 599)], r.senz[r.at(0, 598)] + 0.03f);
        }
        // NOAA's solar-position equations give a zenith of 14.80 deg for
        // 2010-05-17 19:45 UTC at 34.2 N 118.4 W.  0.02 deg: that value is
        // given to 0.01 deg and the two ephemerides differ by about 0.001
        // deg (0.0014 seen), while a day off moves it 0.27.
        EXPECT_NEAR(r.solz[r.at(0, centre)], 14.80, 0.02);
    }
}

// Positive look angles look to the left of the track: north of an eastbound
// track, west of a northbound one.
TEST(NavTrack, PositiveLookAnglesLieLeftOfTheTrack) {
    struct Case {
        double dlat, dlon;
        bool north_side;  // true: compare latitudes; false: longitudes
        double sign;      // + : left side has larger coordinate
    };
    for (const Case &c : {Case{0.0, 0.0002, true, 1.0}, Case{0.0002, 0.0, false, -1.0},
                          Case{0.0, -0.0002, true, -1.0}}) {
        ScratchDir dir;
        AvirisTrack track;
        track.lines = 4;
        track.lat0 = 34.2;
        track.dlat = c.dlat;
        track.dlon = c.dlon;
        const std::string path = dir.file("track.txt");
        vorpa_samples::write_aviris_track(path, track);
        NavRecord r(4, 101);
        get_nav_data(path.c_str(), 4, 101, &r.data);
        for (int i = 0; i < 4; ++i) {
            double hours, alt, lat, lon;
            vorpa_samples::aviris_track_point(track, i, &hours, &alt, &lat, &lon);
            const double track_value = c.north_side ? lat : lon;
            const auto &values = c.north_side ? r.lat : r.lon;
            for (int p : {0, 30, 70, 100}) {
                const double side = (values[r.at(i, p)] - track_value) * c.sign;
                if (p > 50)
                    EXPECT_GT(side, 0.0) << "line " << i << " pixel " << p;
                else
                    EXPECT_LT(side, 0.0) << "line " << i << " pixel " << p;
            }
        }
    }
}

// With two lines the fit passes through both points; extra lines are not
// read; the record keeps the time of the last line.
TEST(NavTrack, TwoLinesAndTheTimeOfTheLastLine) {
    struct Case {
        const char *time;
        int hour, min;
        double sec;
    };
    for (const Case &c : {Case{"18.5", 18, 30, 0.0}, Case{"18.999", 18, 59, 56.4}}) {
        ScratchDir dir;
        const std::string path = write_track(
            dir, {"18.2 20.0 34.1 -118.3", std::string(c.time) + " 20.0 34.2 -118.1",
                  "not a track line", ""});
        NavRecord r(2, 3);
        get_nav_data(path.c_str(), 2, 3, &r.data);
        // 1e-4 deg: single-precision geolocation, as above (3.1e-6 seen).
        EXPECT_NEAR(r.lat[r.at(0, 1)], 34.1, 1e-4);
        EXPECT_NEAR(r.lon[r.at(0, 1)], -118.3, 1e-4);
        EXPECT_NEAR(r.lat[r.at(1, 1)], 34.2, 1e-4);
        EXPECT_NEAR(r.lon[r.at(1, 1)], -118.1, 1e-4);
        EXPECT_EQ(r.data.hour, c.hour) << c.time;
        EXPECT_EQ(r.data.min, c.min) << c.time;
        // 2e-3 s: the seconds come from the single-precision fraction of a
        // float of decimal hours (18.999 h is held to 1.9e-6 h, 6.9 ms;
        // 1.98 ms seen).
        EXPECT_NEAR(r.data.sec, c.sec, 2e-3) << c.time;
        EXPECT_EQ(r.data.scanTime,
                  ymds2unix(2010, 5, 17, c.hour * 3600.0 + c.min * 60.0 + r.data.sec));
    }
}

// A track across the antimeridian, eastbound from 179.9992 E: written as
// flown (the longitude jumping from +179.99... to -179.99...) it gives the
// same geometry as written continuously (180.00...), every nadir pixel on
// the track and the Sun's zenith changing smoothly from line to line.
TEST(NavTrack, ATrackAcrossTheAntimeridian) {
    ScratchDir dir;
    constexpr int kLines = 12;
    std::vector<std::string> flown, continuous;
    std::vector<double> written;
    for (int i = 0; i < kLines; ++i) {
        const double lon = 179.9992 + 0.00018 * i;  // crosses between lines 4 and 5
        const double wrapped = lon > 180.0 ? lon - 360.0 : lon;
        written.push_back(wrapped);
        flown.push_back(vorpa_samples::format("%.7f 19.5 %.8f %.8f", 19.75 + 0.0004 * i,
                                              -16.5 + 0.00002 * i, wrapped));
        continuous.push_back(vorpa_samples::format("%.7f 19.5 %.8f %.8f", 19.75 + 0.0004 * i,
                                                   -16.5 + 0.00002 * i, lon));
    }
    ASSERT_GT(written[4], 179.9);
    ASSERT_LT(written[5], -179.9);
    const int samples = 9;
    NavRecord a(kLines, samples), b(kLines, samples);
    get_nav_data(write_track(dir, flown).c_str(), kLines, samples, &a.data);
    const std::string second = dir.file("continuous.txt");
    vorpa_samples::write_text_lines(second, continuous, vorpa_samples::LineEnd::CrLf);
    get_nav_data(second.c_str(), kLines, samples, &b.data);
    for (int i = 0; i < kLines; ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        for (int p = 0; p < samples; ++p) {
            const std::size_t k = a.at(i, p);
            EXPECT_EQ(a.lon[k], b.lon[k]);
            EXPECT_EQ(a.lat[k], b.lat[k]);
            EXPECT_EQ(a.solz[k], b.solz[k]);
            EXPECT_EQ(a.senz[k], b.senz[k]);
        }
        // The nadir pixel on the track (1e-4 deg, as above), across 180.
        const std::size_t nadir = a.at(i, (samples - 1) / 2);
        const double want = 179.9992 + 0.00018 * i;
        EXPECT_NEAR(std::remainder(a.lon[nadir] - want, 360.0), 0.0, 1e-4);
        EXPECT_NEAR(a.lat[nadir], -16.5 + 0.00002 * i, 1e-4);
        // 0.0004 h a line moves the Sun by 0.006 deg at most.
        if (i > 0) {
            EXPECT_NEAR(a.solz[nadir], a.solz[a.at(i - 1, (samples - 1) / 2)], 0.01);
        }
    }
}

TEST(NavTrackDeathTest, TooFewLinesMissingShortOrMalformedTrack) {
    ScratchDir dir;
    NavRecord r(3, 5);
    const std::string missing = dir.file("missing.txt");
    for (int lines : {1, 0, -4})
        EXPECT_EXIT(get_nav_data(missing.c_str(), lines, 5, &r.data),
                    ::testing::ExitedWithCode(255),
                    kReport + "Navigation needs at least 2 scan lines\n");
    EXPECT_EXIT(get_nav_data(missing.c_str(), 3, 5, &r.data), ::testing::ExitedWithCode(255),
                kReport + "unable to open .*missing\\.txt\n");

    const std::string good = "19.75 19.5 34.2 -118.4";
    const std::string short_track = write_track(dir, {good, good});
    EXPECT_EXIT(get_nav_data(short_track.c_str(), 3, 5, &r.data), ::testing::ExitedWithCode(1),
                std::string(kReport) +
                    "navigation file .*track\\.txt ends after line 2, 3 lines are needed\n");

    for (const char *bad :
         {"19.75 19.5 34.2", "", "19.75 19.5 north -118.4", "nan 19.5 34.2 -118.4",
          "19.75 19.5 inf -118.4", "-2 19.5 34.2 -118.4", "99 19.5 34.2 -118.4"}) {
        const std::string path = write_track(dir, {good, bad, good});
        EXPECT_EXIT(get_nav_data(path.c_str(), 3, 5, &r.data), ::testing::ExitedWithCode(1),
                    std::string(kReport) +
                        "navigation file .*track\\.txt line 2 does not hold time, altitude, "
                        "latitude and longitude\n")
            << "'" << bad << "'";
    }
}

}  // namespace

namespace {

// A scene large enough for the per-pixel geometry to be worked out on
// several threads gives, bit for bit, the values of the line-by-line loop:
// the fitted track, each line's aircraft and orientation, and the Sun through
// the nutation cache carried from line to line.
TEST(NavTrack, ParallelGeometryEqualsTheLineByLineLoop) {
    constexpr int kLines = 400, kSamples = 600;  // 240,000 pixels
    ScratchDir dir;
    std::vector<std::string> text;
    std::vector<double> index, lats, lons;
    std::vector<float> hours, alts;
    for (int i = 0; i < kLines; ++i) {
        index.push_back(i);
        lats.push_back(34.2 + 0.00002 * i + (i % 3 == 0 ? 0.0003 : 0.0));
        lons.push_back(-118.4 + 0.00018 * i);
        hours.push_back(static_cast<float>(11.95 + 0.0004 * i));  // across 12:00 UT
        alts.push_back(static_cast<float>(19.5 + 0.001 * i));
        text.push_back(vorpa_samples::format("%.7f %.4f %.8f %.8f", 11.95 + 0.0004 * i,
                                             19.5 + 0.001 * i, lats.back(), lons.back()));
    }
    NavRecord r(kLines, kSamples);
    get_nav_data(write_track(dir, text).c_str(), kLines, kSamples, &r.data);

    double c0_lat, c1_lat, c0_lon, c1_lon, cov00, cov01, cov11, sumsq;
    gsl_fit_linear(index.data(), 1, lats.data(), 1, kLines, &c0_lat, &c1_lat, &cov00, &cov01,
                   &cov11, &sumsq);
    gsl_fit_linear(index.data(), 1, lons.data(), 1, kLines, &c0_lon, &c1_lon, &cov00, &cov01,
                   &cov11, &sumsq);
    NavVector vel;
    nav_get_vel(&vel, static_cast<float>(c0_lat), static_cast<float>(c1_lat),
                static_cast<float>(c0_lon), static_cast<float>(c1_lon));
    nutcm_.nutDay = INT32_MIN + 1;  // no day of this scene: its first line computes anew
    const AttitudeAngles attitude{0.0f, 0.0f, 0.0f};
    int differences = 0;
    for (int i = 0; i < kLines; ++i) {
        const float u = r.utc[i];
        const int16_t h = static_cast<int16_t>(u);
        const float f = (u - h) * 60.0f;
        const int16_t m = static_cast<int16_t>(f);
        const float s = (f - m) * 60.0f;
        const double t =
            ymds2unix(static_cast<int16_t>(r.data.year), static_cast<int16_t>(r.data.month),
                      static_cast<int16_t>(r.data.day), h * 3600.0 + m * 60.0 + s);
        int16_t year16, doy16;
        double seconds;
        unix2yds(t, &year16, &doy16, &seconds);
        const int32_t year = year16, doy = doy16;
        float sunr[3], rs;
        l_sun_(&year, &doy, &seconds, sunr, &rs);
        const NavVector sun = {sunr[0] * 1.496e8f, sunr[1] * 1.496e8f, sunr[2] * 1.496e8f};
        NavVector pos;
        nav_get_pos(&pos, static_cast<float>(c1_lat * i + c0_lat),
                    static_cast<float>(c1_lon * i + c0_lon), r.alt[i]);
        float rows[3][3];
        NavMatrix smat = {rows[0], rows[1], rows[2]};
        EllipsoidCoef coef;
        nav_gd_orient(&pos, &vel, &attitude, smat, &coef);
        for (int p = 0; p < kSamples; p += 7) {
            const double theta = (p - (kSamples - 1) / 2) * kLookStep;
            const NavVector look = {0.0f, static_cast<float>(-std::sin(theta)),
                                    static_cast<float>(std::cos(theta))};
            float plon, plat, solz, sola, senz, sena;
            nav_get_geonav(&sun, &pos, &look, &coef, smat, &plon, &plat, &solz, &sola, &senz,
                           &sena);
            const std::size_t k = r.at(i, p);
            if (r.lon[k] != plon || r.lat[k] != plat || r.solz[k] != solz ||
                r.sola[k] != sola || r.senz[k] != senz || r.sena[k] != sena) {
                if (++differences <= 3)
                    ADD_FAILURE()
                        << "line " << i << " pixel " << p << ": lon want " << plon << " got "
                        << r.lon[k] << ", solz want " << solz << " got " << r.solz[k];
            }
        }
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace
