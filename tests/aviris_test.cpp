// AVIRIS scenes end to end: scenes written by the scene writer are opened
// with open_aviris and read back line by line with read_aviris, on the
// observation path and the navigation path, with every gain source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <proj.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scene_writer.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

using vorpa_samples::AvirisObsFill;
using vorpa_samples::AvirisScene;
using vorpa_samples::AvirisTrack;
using vorpa_test::ScratchDir;

using vorpa_test::literal;
using AvirisPtr = vorpa_test::AvirisKeeper;

constexpr double kMay22of2018 = 1526947200.0;  // 2018-05-22T00:00:00Z

std::string report(const std::string &message) {
    return vorpa_test::report("read_aviris", message);
}

struct Opened {
    AvirisPtr data;
    std::string out;  // what opening printed on standard output
    std::string err;  // and on standard error
};

Opened open_scene(const std::string &header, const std::string &nav = "",
                  const std::string &gain = "", const std::string &image = "") {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    AvirisPrivateData *data = nullptr;
    open_aviris(header.c_str(), image.c_str(), nav.c_str(), gain.c_str(), &data);
    std::fflush(stdout);
    Opened opened;
    opened.data.reset(data);
    opened.out = ::testing::internal::GetCapturedStdout();
    opened.err = ::testing::internal::GetCapturedStderr();
    return opened;
}

// For death statements: opens and keeps nothing (the process ends).
void open_only(const std::string &header, const std::string &nav = "",
               const std::string &gain = "", const std::string &image = "") {
    AvirisPrivateData *data = nullptr;
    open_aviris(header.c_str(), image.c_str(), nav.c_str(), gain.c_str(), &data);
}

// Reads a line, returning what it printed on standard output.
std::string read_line(AvirisPrivateData *data, int line) {
    ::testing::internal::CaptureStdout();
    const int32_t status = read_aviris(data, line);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << "line " << line;
    return out;
}

std::string root(const ScratchDir &dir) { return dir.file(""); }

// The observation-path files of a scene, the header optionally replaced.
std::string write_scene(const ScratchDir &dir, const AvirisScene &scene) {
    return vorpa_samples::write_aviris_scene(root(dir), scene).header;
}
std::string write_scene(const ScratchDir &dir, const AvirisScene &scene,
                        const std::vector<std::string> &header) {
    vorpa_samples::write_aviris_scene(root(dir), scene);
    return vorpa_samples::write_aviris_header(root(dir), scene, header);
}

// Header lines with every line that contains `text` removed.
std::vector<std::string> without(std::vector<std::string> lines, const std::string &text) {
    std::vector<std::string> kept;
    for (const std::string &line : lines)
        if (line.find(text) == std::string::npos) kept.push_back(line);
    return kept;
}

// Longitude and latitude of a UTM point through a transform of our own.
void utm_to_geographic(int zone, double x, double y, double *lon, double *lat) {
    char source[128];
    std::snprintf(source, sizeof source,
                  "+proj=utm +zone=%d +ellps=WGS84 +datum=WGS84 +units=m +no_defs ", zone);
    PJ *first = proj_create_crs_to_crs(nullptr, source,
                                       "+proj=longlat +ellps=WGS84 +datum=WGS84", nullptr);
    ASSERT_NE(first, nullptr);
    PJ *pj = proj_normalize_for_visualization(nullptr, first);
    proj_destroy(first);
    ASSERT_NE(pj, nullptr);
    const PJ_COORD out = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0.0, HUGE_VAL));
    proj_destroy(pj);
    *lon = out.xy.x;
    *lat = out.xy.y;
}

float expected_radiance(const AvirisScene &scene, int line, int pixel, int band, double gain) {
    const int16_t dn = vorpa_samples::aviris_dn(scene, line, pixel, band);
    return dn > 0 ? static_cast<float>(dn / gain) : VORPA_FILL_RADIANCE;
}

// Checks every radiance of the line just read against DN / gain[band].
void expect_radiances(const AvirisPrivateData *data, const AvirisScene &scene, int line,
                      const std::vector<double> &gains) {
    int mismatches = 0;
    for (int b = 0; b < scene.bands; ++b)
        for (int p = 0; p < scene.samples; ++p) {
            const float want = expected_radiance(scene, line, p, b, gains[b]);
            const float got = data->Lt[b * scene.samples + p];
            if (want != got && ++mismatches <= 5)
                ADD_FAILURE() << "line " << line << " band " << b << " pixel " << p << ": want "
                              << want << " got " << got;
        }
    EXPECT_EQ(mismatches, 0);
}

std::vector<double> dot_gains(const AvirisScene &scene) {
    std::vector<double> gains;
    for (int b = 0; b < scene.bands; ++b) gains.push_back(vorpa_samples::aviris_gain(scene, b));
    return gains;
}

// ---------------------------------------------------------------------------
// The observation path, read back
// ---------------------------------------------------------------------------

struct ObsCase {
    const char *interleave;
    double rotation;
    int samples;  // odd and even: the altitude is taken at pixel samples / 2
};

class AvirisObservationPath : public ::testing::TestWithParam<ObsCase> {};

TEST_P(AvirisObservationPath, ReadsBackTimeGridAltitudeAndRadiance) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    AvirisScene scene;
    scene.interleave = GetParam().interleave;
    scene.rotation = GetParam().rotation;
    scene.samples = GetParam().samples;
    const std::string header = write_scene(dir, scene);
    Opened opened = open_scene(header);
    AvirisPrivateData *d = opened.data.get();

    EXPECT_EQ(d->year, 2018);
    EXPECT_EQ(d->month, 5);
    EXPECT_EQ(d->day, 22);
    EXPECT_EQ(d->doy, 142);
    EXPECT_EQ(d->interleave, scene.interleave == std::string("bil") ? 1 : 0);
    EXPECT_EQ(d->haveNav, 0);
    EXPECT_EQ(d->haveGains, 1);
    EXPECT_NE(d->pj, nullptr);
    EXPECT_EQ(d->wgsNscan, scene.lines + 3);
    EXPECT_EQ(d->wgsNpix, scene.samples);
    // The header's map values are held in single precision.
    EXPECT_EQ(d->easting, 366471.76f);
    EXPECT_EQ(d->northing, 3947878.14f);
    EXPECT_EQ(d->pixSize, 16.4f);
    double lon0, lat0, elevation0;
    vorpa_samples::aviris_ephemeris_record(scene, 0, &lon0, &lat0, &elevation0);
    EXPECT_EQ(d->refLon, static_cast<float>(lon0));
    EXPECT_EQ(d->refLat, static_cast<float>(lat0));

    const std::vector<double> gains = dot_gains(scene);
    for (int b = 0; b < scene.bands; ++b) {
        EXPECT_EQ(d->gain[b], gains[b]) << "band " << b;
        EXPECT_EQ(d->invGain[b], static_cast<float>(1.0 / gains[b])) << "band " << b;
    }

    const double r = static_cast<float>(scene.rotation) * 3.141592653589793 / 180.0;
    for (int line = 0; line < scene.lines; ++line) {
        // The ephemeris runs one line beyond the scene at both ends, so no
        // line is clamped.
        EXPECT_EQ(read_line(d, line), "");
        // Times: 18.5 h plus 1/64 h (56.25 s) per line, exact in binary.
        const double after = 56.25 * line;
        EXPECT_EQ(d->hour, 18);
        EXPECT_EQ(d->min, 30 + static_cast<int>(after / 60));
        EXPECT_EQ(d->sec, static_cast<float>(std::fmod(after, 60.0))) << "line " << line;
        EXPECT_EQ(d->scanTime, kMay22of2018 + (18 * 3600 + d->min * 60) + double{d->sec});
        EXPECT_EQ(d->msec, ((18 * 60 + d->min) * 60 + static_cast<int>(d->sec)) * 1000);

        for (int p : {0, scene.samples / 2, scene.samples - 1}) {
            const double x = double{366471.76f} + std::cos(r) * p * double{16.4f} -
                             std::sin(r) * line * double{16.4f};
            const double y = double{3947878.14f} - p * std::sin(r) * double{16.4f} -
                             std::cos(r) * line * double{16.4f};
            double lon, lat;
            utm_to_geographic(11, x, y, &lon, &lat);
            const std::size_t k = static_cast<std::size_t>(line) * scene.samples + p;
            // 1e-9 deg (0.1 mm): the reference goes through the same PROJ
            // conversion of a grid point formed here in the same order, and
            // agrees to the bit on this machine; the bound leaves room for a
            // last-bit difference in that arithmetic elsewhere, far below a
            // pixel's 16.4 m.
            EXPECT_NEAR(d->lon[k], lon, 1e-9) << "line " << line << " pixel " << p;
            EXPECT_NEAR(d->lat[k], lat, 1e-9) << "line " << line << " pixel " << p;
        }
        // The ephemeris lies along the centre pixels: the spline returns the
        // elevation of the line's own record (m), up to single precision:
        // 4e-3 m is two float steps at 19 km (the distances and altitudes of
        // the table are floats), far below the 2.5 m climbed per line.
        EXPECT_NEAR(d->alt[line], scene.altitude_m + scene.climb_m_per_line * line, 4e-3)
            << "line " << line;
        expect_radiances(d, scene, line, gains);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AvirisObservationPath,
                         ::testing::Values(ObsCase{"bip", 27.0, 21}, ObsCase{"bil", 27.0, 20},
                                           ObsCase{"bil", 0.0, 21}, ObsCase{"bip", 90.0, 20}));

// The grid before the transform: with rotation 0, pixel 10 of line 5 lies
// 160 m east and 80 m south of the corner (16 m pixels); with rotation 90,
// 80 m west and 160 m south.
TEST(AvirisGrid, RotationTurnsTheGridClockwise) {
    struct Case {
        double rotation;
        double dx, dy;
    };
    for (const Case &c : {Case{0.0, 160.0, -80.0}, Case{90.0, -80.0, -160.0}}) {
        ScratchDir dir;
        AvirisScene scene;
        scene.rotation = c.rotation;
        scene.pixel_size = 16.0;
        scene.easting = 500000.0;
        scene.northing = 4000000.0;
        Opened opened = open_scene(write_scene(dir, scene));
        read_line(opened.data.get(), 5);
        double lon, lat;
        utm_to_geographic(11, 500000.0 + c.dx, 4000000.0 + c.dy, &lon, &lat);
        const std::size_t k = 5 * scene.samples + 10;
        // 1e-9 deg is 0.1 mm: the cosine of 90 deg leaves far less.
        EXPECT_NEAR(opened.data->lon[k], lon, 1e-9) << "rotation " << c.rotation;
        EXPECT_NEAR(opened.data->lat[k], lat, 1e-9) << "rotation " << c.rotation;
    }
}

// Angle repair: invalid values (-9999 and below) take the line's first valid
// value; -9998.5 is valid.  Lines can be read in any order, and again.
TEST(AvirisAngles, InvalidAnglesTakeTheFirstValidOfTheirLine) {
    ScratchDir dir;
    AvirisScene scene;
    // Line 2: sensor zenith of pixels 0 and 1 invalid (1 + 0.25 p elsewhere).
    scene.obs_fills = {{2, 0, 2, -9999.0f}, {2, 1, 2, -10000.0f}, {2, 5, 2, -9998.5f},
                       {4, 3, 1, -9999.0f}, {4, 0, 3, -9999.0f},  {4, 20, 4, -9999.0f}};
    Opened opened = open_scene(write_scene(dir, scene));
    AvirisPrivateData *d = opened.data.get();
    const int n = scene.samples;

    read_line(d, 4);
    EXPECT_EQ(d->sena[4 * n + 3], vorpa_samples::aviris_obs_value(scene, 4, 0, 1));
    EXPECT_EQ(d->sola[4 * n + 0], vorpa_samples::aviris_obs_value(scene, 4, 1, 3));
    EXPECT_EQ(d->solz[4 * n + 20], vorpa_samples::aviris_obs_value(scene, 4, 0, 4));

    read_line(d, 2);
    EXPECT_EQ(d->senz[2 * n + 0], 1.5f);  // pixel 2's value
    EXPECT_EQ(d->senz[2 * n + 1], 1.5f);
    EXPECT_EQ(d->senz[2 * n + 2], 1.5f);
    EXPECT_EQ(d->senz[2 * n + 5], -9998.5f);
    EXPECT_EQ(d->senz[2 * n + 6], 2.5f);
    read_line(d, 2);  // again: the stored angles are already valid
    EXPECT_EQ(d->senz[2 * n + 0], 1.5f);

    // A line without any valid sensor zenith takes the last replacement.
    for (int p = 0; p < n; ++p) d->senz[6 * n + p] = -9999.0f;
    read_line(d, 6);
    EXPECT_EQ(d->senz[6 * n + 0], 1.5f);
    EXPECT_EQ(d->senz[6 * n + n - 1], 1.5f);
}

// Run in a process of its own (a death-test child): the state that a process
// starts with is what is checked.  The child prints the failures it finds.
void expect_in_fresh_process(void (*checks)(std::string *failures)) {
    EXPECT_EXIT(
        {
            std::string failures;
            checks(&failures);
            std::fprintf(stderr, "%s",
                         failures.empty() ? "fresh process: all good\n" : failures.c_str());
            std::exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "fresh process: all good");
}

#define FRESH_CHECK(cond)                                                 \
    do {                                                                  \
        if (!(cond)) *failures += std::string("failed: ") + #cond + "\n"; \
    } while (0)

// A process starts with 18:00:00 as the last usable time and 0 as every
// remembered angle; a line without a usable time takes the whole time of
// the last line that had one; the image's byte order is decided at the
// first read and holds for every scene after it.
TEST(AvirisProcessStateDeathTest, FreshProcessStartsAt18hAndZeroAngles) {
    expect_in_fresh_process([](std::string *failures) {
        ScratchDir dir;
        AvirisScene scene;
        for (int p = 0; p < scene.samples; ++p) {
            scene.obs_fills.push_back({0, p, 9, -9999.0f});  // line 0: no usable time
            scene.obs_fills.push_back({0, p, 2, -9999.0f});  // and no valid sensor zenith
            scene.obs_fills.push_back({3, p, 9, -1.5f});     // line 3: no usable time
        }
        scene.obs_fills.push_back({2, 0, 9, -9999.0f});
        scene.obs_fills.push_back({2, 1, 9, 18.25f});  // line 2: its second pixel's time
        for (int p = 2; p < scene.samples; ++p) scene.obs_fills.push_back({2, p, 9, 17.0f});
        Opened opened = open_scene(write_scene(dir, scene));
        AvirisPrivateData *d = opened.data.get();
        read_aviris(d, 0);
        FRESH_CHECK(d->hour == 18 && d->min == 0 && d->sec == 0.0f);
        FRESH_CHECK(d->scanTime == kMay22of2018 + 18 * 3600);
        FRESH_CHECK(d->senz[0] == 0.0f && d->senz[scene.samples - 1] == 0.0f);
        read_aviris(d, 2);
        FRESH_CHECK(d->hour == 18 && d->min == 15 && d->sec == 0.0f);
        read_aviris(d, 3);
        FRESH_CHECK(d->hour == 18 && d->min == 15 && d->sec == 0.0f);
        FRESH_CHECK(d->msec == (18 * 60 + 15) * 60 * 1000);
        FRESH_CHECK(d->Lt[0] == expected_radiance(scene, 3, 0, 0, dot_gains(scene)[0]));

        // A second scene, other interleave: same decoding.
        ScratchDir other;
        AvirisScene second;
        second.interleave = "bil";
        Opened again = open_scene(write_scene(other, second));
        read_aviris(again.data.get(), 1);
        FRESH_CHECK(again.data->Lt[2 * second.samples + 7] ==
                    expected_radiance(second, 1, 7, 2, dot_gains(second)[2]));
    });
}

// Lines beyond the ephemeris are clamped to distMax with a message, and take
// the altitude at that distance; a line below distMin to distMin.  A distance
// that the clamp lets through but lies beyond the spline's last abscissa is
// evaluated there, never outside.
TEST(AvirisAltitude, ClampsToTheTableAndNeverLeavesTheSpline) {
    ScratchDir dir;
    AvirisScene scene;
    scene.ephemeris_first_line = 0;
    scene.ephemeris_records = 6;  // lines 0 to 5; distMax is that of line 4
    Opened opened = open_scene(write_scene(dir, scene));
    AvirisPrivateData *d = opened.data.get();
    const double at4 = scene.altitude_m + 4 * scene.climb_m_per_line;
    // 4e-3 m below: two float steps at 19 km, as on the observation path,
    // far below the 2.5 m one line more or less would move it.

    EXPECT_EQ(read_line(d, 2), "");
    EXPECT_EQ(read_line(d, 9),
              "lat/lon > range of wgs coordinates - using altitude of nearest neighbor\n");
    EXPECT_NEAR(d->alt[9], at4, 4e-3);

    d->distMin = d->distMax;  // every line now lies below distMin
    EXPECT_EQ(read_line(d, 1),
              "lat/lon < range of wgs coordinates - using altitude of nearest neighbor\n");
    EXPECT_NEAR(d->alt[1], at4, 4e-3);

    d->distMin = 0.0f;
    d->distMax = 1.0f;  // wider than the spline: line 9 lies beyond its last point
    EXPECT_EQ(read_line(d, 9), "");
    EXPECT_NEAR(d->alt[9], scene.altitude_m + 5 * scene.climb_m_per_line, 4e-3);
}

// Four records at distances d0 < d1 < d2 < d3 in any order in the file give
// distMin = d0 and distMax = d2 (single precision).
TEST(AvirisAltitude, DistanceRangeFromTheSortedTable) {
    ScratchDir dir;
    AvirisScene scene;
    write_scene(dir, scene);
    const double lat0 = 35.5, lon0 = -118.25;  // exact in single precision
    const double offsets[] = {0.0, 0.03, 0.01, 0.02};
    std::vector<double> records;
    for (double o : offsets) {
        const double record[] = {lon0 + o, lat0, 19000.0 + 1e5 * o, 0.0, 0.0, 0.0};
        records.insert(records.end(), record, record + 6);
    }
    dir.write(scene.name + "_lonlat_eph",
              std::string(reinterpret_cast<const char *>(records.data()),
                          records.size() * sizeof(double)));
    std::vector<std::string> obs = {"ENVI", "samples = 21", "lines   = 4", "bands   = 10"};
    vorpa_samples::write_text_lines(dir.file(scene.name + "_obs.hdr"), obs,
                                    vorpa_samples::LineEnd::CrLf);
    Opened opened = open_scene(dir.file(scene.name + scene.header_suffix));
    EXPECT_EQ(opened.data->wgsNscan, 4);
    EXPECT_EQ(opened.data->distMin, 0.0f);
    EXPECT_EQ(opened.data->distMax,
              static_cast<float>(angular_distance(lat0, lon0 + 0.02, lat0, lon0)));
    EXPECT_EQ(opened.data->refLon, static_cast<float>(lon0));
}

// ---------------------------------------------------------------------------
// Gains: every source, and what opening prints
// ---------------------------------------------------------------------------

std::string progress(const std::string &base, bool dot_gain, int gain_lines, bool obs) {
    std::string text = "Date of AVIRIS flight: Y-2018 M-5 D-22\n";
    if (obs)
        text += "Reading lon/lat/elev information from file " + base + "_lonlat_eph\n" +
                "Reading sensor and solar angles information from file " + base + "_obs_ort\n";
    if (dot_gain) {
        text += "Reading gain information from file " + base + ".gain\n";
        for (int b = 0; b < gain_lines; ++b) {
            text += vorpa_samples::format("gain: %f %d\n", 250.0 + 0.5 * b, b + 1);
        }
    }
    return text + "Opening AVIRIS image file " + base + "_sc01_ort_img\n";
}

// The four paths: navigation track or observation files, gain file or not.
TEST(AvirisGains, FourPathsOfTheSecondStage) {
    struct Case {
        bool nav;
        bool gain_file;
    };
    for (const Case &c :
         {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.nav ? "navigation" : "observation") +
                     (c.gain_file ? " + gain file" : " + .gain"));
        ScratchDir dir;
        AvirisScene scene;
        scene.lines = 4;
        scene.samples = 9;
        scene.bands = 6;
        write_scene(dir, scene);
        const std::string base = vorpa_samples::aviris_base_path(root(dir), scene);
        std::string nav, gain_file;
        std::vector<double> gains = dot_gains(scene);
        if (c.nav) {
            AvirisTrack track;
            track.lines = scene.lines;
            nav = dir.file("track.txt");
            vorpa_samples::write_aviris_track(nav, track);
        }
        if (c.gain_file) {
            AvirisScene listed = scene;
            listed.gains = {111.5, 222.0, 333.25, 444.0, 555.0, 666.0};
            gains = listed.gains;
            gain_file = dir.file("gains.txt");
            vorpa_samples::write_aviris_gain_list(gain_file, listed);
        }
        Opened opened = open_scene(base + scene.header_suffix, nav, gain_file);
        AvirisPrivateData *d = opened.data.get();
        EXPECT_EQ(opened.out, progress(base, !c.gain_file, scene.bands, !c.nav));
        EXPECT_EQ(opened.err, "");
        EXPECT_EQ(d->haveNav, c.nav ? 1 : 0);
        EXPECT_EQ(d->pj == nullptr, c.nav);
        EXPECT_EQ(d->altSpline == nullptr, c.nav);
        EXPECT_EQ(d->invGain == nullptr, c.gain_file);
        for (int line : {0, 3}) {
            read_line(d, line);
            expect_radiances(d, scene, line, gains);
        }
    }
}

// The header's "data gain values" block gives the gains, and no ".gain" is
// read; a gain file still replaces them.  After all eleven wanted tags a
// block is not read at all.
TEST(AvirisGains, HeaderBlockAndItsPlace) {
    ScratchDir dir;
    AvirisScene scene;
    scene.bands = 4;
    scene.header_gains = {10.0, 20.0, 40.0, 80.0};
    const std::string header = write_scene(dir, scene);
    Opened opened = open_scene(header);
    EXPECT_EQ(opened.out.find("Reading gain information"), std::string::npos);
    EXPECT_EQ(opened.data->haveGains, 1);
    EXPECT_EQ(opened.data->invGain, nullptr);
    read_line(opened.data.get(), 1);
    expect_radiances(opened.data.get(), scene, 1, scene.header_gains);

    const std::string list = dir.file("list.txt");
    vorpa_samples::write_text_lines(list, {"5", "6", "7", "8"}, vorpa_samples::LineEnd::Lf);
    Opened listed = open_scene(header, "", list);
    EXPECT_EQ(listed.data->gain[0], 5.0);
    EXPECT_EQ(listed.data->gain[3], 8.0);

    // The block after fwhm, the last wanted tag: ignored, ".gain" is read.
    AvirisScene plain = scene;
    plain.header_gains.clear();
    std::vector<std::string> late = vorpa_samples::aviris_header_lines(plain);
    late.push_back("data gain values = {");
    for (const char *v : {"1 ,", "2 ,", "3 ,", "4 }"}) late.push_back(v);
    Opened after = open_scene(write_scene(dir, plain, late));
    EXPECT_EQ(after.data->gain[0], vorpa_samples::aviris_gain(plain, 0));
    EXPECT_NE(after.out.find("Reading gain information"), std::string::npos);
}

// A ".gain" pair whose band number cannot be read prints the number the
// pair before it left.
TEST(AvirisGains, DotGainBandNumberAsTheScanLeftIt) {
    ScratchDir dir;
    AvirisScene scene;
    scene.bands = 3;
    const std::string header = write_scene(dir, scene);
    vorpa_samples::write_text_lines(vorpa_samples::aviris_base_path(root(dir), scene) + ".gain",
                                    {"250.0 1", "300.0 2", "400.0"},
                                    vorpa_samples::LineEnd::Lf);
    Opened opened = open_scene(header);
    EXPECT_NE(opened.out.find("gain: 250.000000 1\ngain: 300.000000 2\ngain: 400.000000 2\n"),
              std::string::npos)
        << opened.out;
    EXPECT_EQ(opened.data->gain[2], 400.0);
}

// A record that open_aviris did not finish, or that was closed, is refused
// before any array is touched.
TEST(AvirisReadDeathTest, RecordNotOpenedIsRefused) {
    const std::string refused = report("read_aviris needs a scene opened by open_aviris\n");
    EXPECT_EXIT(read_aviris(nullptr, 0), ::testing::ExitedWithCode(1), refused);
    EXPECT_EXIT(
        {
            AvirisPrivateData blank{};
            read_aviris(&blank, 0);
        },
        ::testing::ExitedWithCode(1), refused);
    EXPECT_EXIT(
        {
            ScratchDir dir;
            Opened opened = open_scene(write_scene(dir, AvirisScene{}));
            close_aviris(opened.data.get());
            read_aviris(opened.data.get(), 0);
        },
        ::testing::ExitedWithCode(1), refused);
}

// Bands no source covers take the default of their index, with one line
// saying how many; a missing ".gain" gives the defaults with its report.
TEST(AvirisGains, UncoveredBandsTakeTheDefaultOfTheirIndex) {
    ScratchDir dir;
    AvirisScene scene;
    scene.lines = 3;
    scene.samples = 4;
    scene.bands = 224;
    const std::string header = write_scene(dir, scene);
    const std::string base = vorpa_samples::aviris_base_path(root(dir), scene);

    // A ".gain" of 100 pairs covers bands 0 to 99.
    std::vector<std::string> pairs;
    for (int b = 0; b < 100; ++b)
        pairs.push_back(vorpa_samples::format("%.1f %d", 250.0, b + 1));
    vorpa_samples::write_text_lines(base + ".gain", pairs, vorpa_samples::LineEnd::CrLf);
    Opened partial = open_scene(header);
    EXPECT_NE(
        partial.out.find("gain: 250.000000 100\nUsing default gains for 124 of 224 bands\n"),
        std::string::npos)
        << partial.out.substr(partial.out.size() - 300);
    EXPECT_EQ(partial.data->gain[99], 250.0);
    EXPECT_EQ(partial.data->gain[100], 300.0);
    EXPECT_EQ(partial.data->gain[223], 1200.0);
    EXPECT_EQ(partial.data->invGain[0], 0.004f);

    // A pair whose gain is no number ends the table there.
    vorpa_samples::write_text_lines(base + ".gain", {"250.0 1", "251.0 2", "end of table 3"},
                                    vorpa_samples::LineEnd::CrLf);
    Opened stopped = open_scene(header);
    EXPECT_NE(
        stopped.out.find("gain: 251.000000 2\nUsing default gains for 222 of 224 bands\n"),
        std::string::npos)
        << stopped.out;
    EXPECT_EQ(stopped.data->gain[2], 300.0);

    // Without the file: 110 bands at 300, 50 at 600, 64 at 1200.
    std::remove((base + ".gain").c_str());
    Opened defaults = open_scene(header);
    EXPECT_THAT(defaults.err,
                ::testing::MatchesRegex(report("unable to open .*" + scene.name +
                                               "\\.gain\n  Will assume gains\\.\n")));
    EXPECT_EQ(defaults.out.find("Using default gains"), std::string::npos);
    EXPECT_EQ(defaults.data->invGain, nullptr);
    int count[3] = {0, 0, 0};
    for (int b = 0; b < 224; ++b) {
        const double g = defaults.data->gain[b];
        if (g == 300.0) ++count[0];
        if (g == 600.0) ++count[1];
        if (g == 1200.0) ++count[2];
    }
    EXPECT_EQ(count[0], 110);
    EXPECT_EQ(count[1], 50);
    EXPECT_EQ(count[2], 64);
}

// The working band count follows the wavelength block: a block of 16 values
// makes the ".gain" cover all 16 bands (the last included); a block of 10 in
// a 16-band scene leaves 6 bands to the defaults.
TEST(AvirisGains, WorkingBandCountIsTheBlockLength) {
    ScratchDir dir;
    AvirisScene scene;
    Opened full = open_scene(write_scene(dir, scene));
    EXPECT_EQ(full.data->gain[15], vorpa_samples::aviris_gain(scene, 15));
    EXPECT_EQ(full.out.find("Using default gains"), std::string::npos);

    ScratchDir short_dir;
    AvirisScene shorter = scene;
    shorter.wavelengths_nm = std::vector<double>(10, 500.0);
    Opened partial = open_scene(write_scene(short_dir, shorter));
    EXPECT_NE(partial.out.find("gain: 254.500000 10\nUsing default gains for 6 of 16 bands\n"),
              std::string::npos)
        << partial.out;
    EXPECT_EQ(partial.data->gain[10], 300.0);
    read_line(partial.data.get(), 0);
    std::vector<double> gains = dot_gains(scene);
    for (int b = 10; b < 16; ++b) gains[b] = 300.0;
    expect_radiances(partial.data.get(), shorter, 0, gains);
}

// A gain of 0, below 0 or not a number ends opening, naming file and line.
TEST(AvirisGainsDeathTest, UnusableGainNamesItsFileAndLine) {
    for (const char *bad : {"0", "-3.5", "nan"}) {
        SCOPED_TRACE(bad);
        ScratchDir dir;
        AvirisScene scene;
        scene.bands = 4;
        const std::string header = write_scene(dir, scene);
        const std::string base = vorpa_samples::aviris_base_path(root(dir), scene);
        const std::string name = scene.name;

        vorpa_samples::write_text_lines(base + ".gain",
                                        {"250.0 1", "251.0 2", std::string(bad) + " 3", "1 4"},
                                        vorpa_samples::LineEnd::CrLf);
        EXPECT_EXIT(open_only(header), ::testing::ExitedWithCode(1),
                    report("gain of band 2 is not a positive number in file .*" + name +
                           "\\.gain line 3\n"));

        const std::string list = dir.file("list.txt");
        vorpa_samples::write_text_lines(list, {"1", bad}, vorpa_samples::LineEnd::Lf);
        EXPECT_EXIT(open_only(header, "", list), ::testing::ExitedWithCode(1),
                    report("gain of band 1 is not a positive number in file .*list\\.txt "
                           "line 2\n"));

        AvirisScene blocked = scene;
        blocked.header_gains = {1.0, 2.0, 3.0, 4.0};
        std::vector<std::string> lines = vorpa_samples::aviris_header_lines(blocked);
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "data gain values = {") lines[i + 1] = std::string(bad) + " ,";
        int at = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "data gain values = {") at = static_cast<int>(i) + 2;
        const std::string path = write_scene(dir, blocked, lines);
        EXPECT_EXIT(open_only(path), ::testing::ExitedWithCode(1),
                    report("gain of band 0 is not a positive number in file .*" + name +
                           "_sc01_ort_img\\.hdr line " + std::to_string(at) + "\n"));
    }
}

// ---------------------------------------------------------------------------
// The header
// ---------------------------------------------------------------------------

// The flight date from the file-name part; yy >= 92 is 19yy.
TEST(AvirisHeader, FlightDateFromTheFileName) {
    struct Case {
        const char *name;
        int year, month, day, doy;
    };
    for (const Case &c : {Case{"f100517t01p00r11rdn_b", 2010, 5, 17, 137},
                          Case{"f920101t01p00r01rdn_a", 1992, 1, 1, 1},
                          Case{"f911231t01p00r01rdn_a", 2091, 12, 31, 365},
                          Case{"f000229t01p00r01rdn_a", 2000, 2, 29, 60}}) {
        ScratchDir dir;
        AvirisScene scene;
        scene.name = c.name;
        Opened opened = open_scene(write_scene(dir, scene));
        EXPECT_EQ(opened.data->year, c.year) << c.name;
        EXPECT_EQ(opened.data->month, c.month) << c.name;
        EXPECT_EQ(opened.data->day, c.day) << c.name;
        EXPECT_EQ(opened.data->doy, c.doy) << c.name;
        EXPECT_EQ(opened.data->msec, 0) << c.name;
        EXPECT_EQ(opened.out.substr(0, opened.out.find('\n') + 1),
                  vorpa_samples::format("Date of AVIRIS flight: Y-%d M-%d D-%d\n", c.year,
                                        c.month, c.day));
    }
}

TEST(AvirisHeaderDeathTest, NameWithoutAFlightDateIsNotAnAvirisFile) {
    for (const char *name : {"x100517t01_a_sc01.hdr", "f1005_a.hdr", "f101317t01_a.hdr",
                             "f100500t01_a.hdr", "f100517t01.hdr", "_f100517.hdr"}) {
        ScratchDir dir;
        const std::string path = dir.write(name, "ENVI\n");
        EXPECT_EXIT(open_only(path), ::testing::ExitedWithCode(255),
                    report("Not a avalid AVIRIS file .*/" + literal(name) + "\n"))
            << name;
    }
}

TEST(AvirisHeader, TagValues) {
    struct Case {
        const char *line;  // replaces the header line holding `match`
        const char *match;
        float rotation;
        int eastbound;
        int interleave;
        float easting;
    };
    const Case cases[] = {
        {"  rotation angle =       45.0000", "rotation angle", 45.0f, 1, 0, 366471.76f},
        {"  rotation angle =       45.5000", "rotation angle", 45.5f, -1, 0, 366471.76f},
        {"interleave = bil", "interleave", 27.0f, 1, 1, 366471.76f},
        {"  upper left corner (1,1) (Easting) =        724522.127", "Easting", 27.0f, 1, 0,
         724522.125f},
        {"header offset = 0", "rotation angle", 0.0f, 1, 0, 366471.76f},  // no rotation tag
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        AvirisScene scene;
        std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
        for (std::string &line : lines)
            if (line.find(c.match) != std::string::npos) line = c.line;
        Opened opened = open_scene(write_scene(dir, scene, lines));
        EXPECT_EQ(opened.data->rotation, c.rotation) << c.line;
        EXPECT_EQ(opened.data->eastbound, c.eastbound) << c.line;
        EXPECT_EQ(opened.data->interleave, c.interleave) << c.line;
        EXPECT_EQ(opened.data->easting, c.easting) << c.line;
    }
}

TEST(AvirisHeader, BandLimitsAndBlocks) {
    ScratchDir dir;
    AvirisScene scene;
    scene.lines = 2;
    scene.samples = 2;
    scene.bands = 224;
    Opened opened = open_scene(write_scene(dir, scene));
    EXPECT_EQ(opened.data->numBands, 224);
    EXPECT_EQ(opened.data->wave[0], 400.5f);
    EXPECT_EQ(opened.data->wave[223], 2496.24f);
    EXPECT_EQ(opened.data->fwhm[223], 13.96f);  // 9.5 + 0.02 x 223, written "13.96"

    // A lone "}" holds fewer than two words: the block goes on past it.
    AvirisScene small;
    small.bands = 3;
    std::vector<std::string> lines = {"ENVI",
                                      "samples = 21",
                                      "lines = 12",
                                      "bands = 3",
                                      "interleave = bip",
                                      "pixel size = 16.4",
                                      "UTM zone = 11",
                                      "Easting = 366471.76",
                                      "Northing = 3947878.14",
                                      "wavelength = {",
                                      "400.5 ,",
                                      "}",
                                      "420.5 }",
                                      "fwhm = {",
                                      "1 ,",
                                      "2 ,",
                                      "3 }"};
    Opened lone = open_scene(write_scene(dir, small, lines));
    EXPECT_EQ(lone.data->wave[0], 400.5f);
    EXPECT_EQ(lone.data->wave[1], 0.0f);
    EXPECT_EQ(lone.data->wave[2], 420.5f);
    EXPECT_EQ(lone.data->rotation, 0.0f);
}

TEST(AvirisHeaderDeathTest, LimitsAndRequiredMetadata) {
    ScratchDir dir;
    AvirisScene scene;
    const std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
    const std::string required =
        report("unable to read all of the required metadata from AVIRIS file\n");

    std::vector<std::string> bands = lines;
    for (std::string &line : bands)
        if (line.rfind("bands", 0) == 0) line = "bands   = 225";
    EXPECT_EXIT(open_only(write_scene(dir, scene, bands)), ::testing::ExitedWithCode(1),
                report("number of bands \\(225\\) from AVIRIS file > maxBands \\(224\\)\n"));

    // A block of 225 values, with the band count before it (16) and the
    // limit named as each block's report names it.
    struct Block {
        const char *tag;
        const char *limit;
    };
    AvirisScene gains = scene;
    gains.header_gains.assign(static_cast<std::size_t>(scene.bands), 300.0);
    for (const Block &block :
         {Block{"wavelength = {", "maxBands"}, Block{"data gain values = {", "AV_MAXBANDS"},
          Block{"fwhm = {", "maxBands"}}) {
        std::vector<std::string> long_block = vorpa_samples::aviris_header_lines(gains);
        auto at = long_block.end();
        for (auto it = long_block.begin(); it != long_block.end(); ++it)
            if (*it == block.tag) at = it + 1;
        ASSERT_NE(at, long_block.end()) << block.tag;
        long_block.insert(at, 225 - scene.bands, "500.0 ,");
        EXPECT_EXIT(open_only(write_scene(dir, gains, long_block)),
                    ::testing::ExitedWithCode(1),
                    report(std::string("number of bands \\(16\\) from AVIRIS file > ") +
                           block.limit + " \\(224\\)\n"))
            << block.tag;
    }

    std::vector<std::string> bsq = lines;
    for (std::string &line : bsq)
        if (line.rfind("interleave", 0) == 0) line = "interleave = bsq";
    EXPECT_EXIT(
        {
            dup2(2, 1);
            open_only(write_scene(dir, scene, bsq));
        },
        ::testing::ExitedWithCode(1),
        "^Date of AVIRIS.*\nInterleave = bsq is not supported\n$");

    for (const char *missing : {"lines", "samples", "bands", "interleave", "wavelength", "fwhm",
                                "UTM zone", "Easting", "Northing", "pixel size"}) {
        std::vector<std::string> cut = without(lines, missing);
        if (std::string(missing) == "wavelength" || std::string(missing) == "fwhm") {
            // Remove the block's value lines too.
            cut.clear();
            bool skipping = false;
            for (const std::string &line : lines) {
                if (line.find(missing) != std::string::npos) skipping = true;
                if (!skipping) cut.push_back(line);
                if (skipping && line.find('}') != std::string::npos) skipping = false;
            }
        }
        EXPECT_EXIT(open_only(write_scene(dir, scene, cut)), ::testing::ExitedWithCode(1),
                    required)
            << missing;
    }
    // The first line is never examined.
    std::vector<std::string> first = without(lines, "lines");
    first[0] = "lines = 12";
    EXPECT_EXIT(open_only(write_scene(dir, scene, first)), ::testing::ExitedWithCode(1),
                required);
    EXPECT_EXIT(open_only(write_scene(dir, scene, {})), ::testing::ExitedWithCode(1), required);
    std::vector<std::string> not_a_number = lines;
    for (std::string &line : not_a_number)
        if (line.rfind("samples", 0) == 0) line = "samples = many";
    EXPECT_EXIT(open_only(write_scene(dir, scene, not_a_number)), ::testing::ExitedWithCode(1),
                required);

    // Sizes whose product overflows, and a line of more samples (16 x 2e8)
    // than a 32-bit count holds, end with the allocation report.
    struct Size {
        const char *lines, *samples;
    };
    for (const Size &size : {Size{"2000000000", "2000000000"}, Size{"1", "200000000"}}) {
        std::vector<std::string> huge = lines;
        for (std::string &line : huge) {
            if (line.rfind("lines", 0) == 0) line = std::string("lines   = ") + size.lines;
            if (line.rfind("samples", 0) == 0) line = std::string("samples = ") + size.samples;
        }
        EXPECT_EXIT(open_only(write_scene(dir, scene, huge)), ::testing::ExitedWithCode(1),
                    report("unable to allocate sensor and solar angle data for AVIRIS\n"))
            << size.samples;
    }
}

// A later line that holds a tag but no number leaves the value an earlier
// line gave, as "%d" leaves its target alone.
TEST(AvirisHeader, TagLineWithoutANumberKeepsTheEarlierValue) {
    for (const char *extra :
         {"scan lines = unknown", "samples per line = many", "UTM zone note = see map info"}) {
        ScratchDir dir;
        AvirisScene scene;
        std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
        for (auto it = lines.begin(); it != lines.end(); ++it)
            if (it->rfind("bands", 0) == 0) {
                lines.insert(it + 1, extra);
                break;
            }
        Opened opened = open_scene(write_scene(dir, scene, lines));
        EXPECT_EQ(opened.data->nscan, scene.lines) << extra;
        EXPECT_EQ(opened.data->npix, scene.samples) << extra;
        EXPECT_EQ(opened.data->utmZone, scene.utm_zone) << extra;
    }
}

// With a navigation track the map tags are not needed.
TEST(AvirisHeader, NavigationPathNeedsNoMapTags) {
    ScratchDir dir;
    AvirisScene scene;
    scene.lines = 3;
    std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
    for (const char *tag : {"UTM zone", "Easting", "Northing", "pixel size"})
        lines = without(lines, tag);
    const std::string header = write_scene(dir, scene, lines);
    AvirisTrack track;
    track.lines = 3;
    const std::string nav = dir.file("nav.txt");
    vorpa_samples::write_aviris_track(nav, track);
    Opened opened = open_scene(header, nav);
    EXPECT_EQ(opened.data->haveNav, 1);
    EXPECT_EQ(opened.data->utmZone, 0);
}

// ---------------------------------------------------------------------------
// Companion files
// ---------------------------------------------------------------------------

TEST(AvirisCompanions, ObservationHeaderKeysInEitherOrder) {
    ScratchDir dir;
    AvirisScene scene;
    write_scene(dir, scene);
    // samples before lines; reading stops at the second key (reading on
    // would meet the end of the file, which ends the process).
    vorpa_samples::write_text_lines(dir.file(scene.name + "_obs.hdr"),
                                    {"ENVI", "samples = 21", "bands = 10", "lines   = 15"},
                                    vorpa_samples::LineEnd::Lf);
    Opened opened = open_scene(dir.file(scene.name + scene.header_suffix));
    EXPECT_EQ(opened.data->wgsNscan, 15);
    EXPECT_EQ(opened.data->wgsNpix, 21);
}

// An image name longer than 1023 characters is opened.
TEST(AvirisCompanions, LongImageName) {
    ScratchDir dir;
    AvirisScene scene;
    const std::string header = write_scene(dir, scene);
    std::string folder = root(dir);
    for (int i = 0; i < 6; ++i) {
        folder += std::string(200, 'a' + i) + "/";
        vorpa_samples::make_directories(folder);
    }
    const std::string image = folder + "image";
    ASSERT_GT(image.size(), 1023u);
    std::rename((vorpa_samples::aviris_base_path(root(dir), scene) + "_sc01_ort_img").c_str(),
                image.c_str());
    Opened opened = open_scene(header, "", "", image);
    EXPECT_NE(opened.out.find("Opening AVIRIS image file " + image + "\n"), std::string::npos);
    read_line(opened.data.get(), 0);
    expect_radiances(opened.data.get(), scene, 0, dot_gains(scene));
}

TEST(AvirisCompanionsDeathTest, MissingOrShortFiles) {
    ScratchDir dir;
    AvirisScene scene;
    const std::string header = write_scene(dir, scene);
    const std::string base = vorpa_samples::aviris_base_path(root(dir), scene);
    const std::string name = scene.name;

    for (const char *suffix : {"_obs.hdr", "_lonlat_eph", "_obs_ort", "_sc01_ort_img"}) {
        const std::string path = base + suffix;
        std::rename(path.c_str(), (path + ".away").c_str());
        EXPECT_EXIT(open_only(header), ::testing::ExitedWithCode(255),
                    report("unable to open .*" + name + suffix + "\n"))
            << suffix;
        std::rename((path + ".away").c_str(), path.c_str());
    }
    EXPECT_EXIT(open_only(header, "", dir.file("no-gains.txt")), ::testing::ExitedWithCode(255),
                report("unable to open .*no-gains\\.txt\n"));

    // The ephemeris one value short: a plain line on standard output.
    std::string eph;
    {
        vorpa_test::FilePtr fp = vorpa_test::open_for_reading(base + "_lonlat_eph");
        char buffer[8192];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0)
            eph.append(buffer, got);
    }
    const int values = 6 * (scene.lines + 3);
    dir.write(name + "_lonlat_eph", eph.substr(0, eph.size() - 8));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            open_only(header);
        },
        ::testing::ExitedWithCode(1),
        "Wrong data read size: want " + std::to_string(values) + " got " +
            std::to_string(values - 1) + " in file .*" + name + "_lonlat_eph\n$");
    dir.write(name + "_lonlat_eph", eph);

    // Fewer than three records; two records at the same distance.
    struct Ephemeris {
        const char *lines;  // of the observation header: the record count
        std::string bytes;
        const char *message;
    };
    for (const Ephemeris &c :
         {Ephemeris{"lines = 2", eph, "holds 2 records, at least 3 are needed"},
          Ephemeris{"lines = 3", eph.substr(0, 48) + eph.substr(0, 48) + eph.substr(48, 48),
                    "holds two records at the same distance"}}) {
        dir.write(name + "_lonlat_eph", c.bytes);
        vorpa_samples::write_text_lines(base + "_obs.hdr", {"ENVI", c.lines, "samples = 21"},
                                        vorpa_samples::LineEnd::Lf);
        EXPECT_EXIT(open_only(header), ::testing::ExitedWithCode(1),
                    report("position ephemeris .*" + name + "_lonlat_eph " + c.message + "\n"))
            << c.message;
    }
    vorpa_samples::write_aviris_obs_header(root(dir), scene);
    dir.write(name + "_lonlat_eph", eph);

    // Observation header whose keys lack the blank before "=".
    vorpa_samples::write_text_lines(base + "_obs.hdr", {"ENVI", "lines= 15", "samples= 21"},
                                    vorpa_samples::LineEnd::Lf);
    EXPECT_EXIT(open_only(header), ::testing::ExitedWithCode(1),
                vorpa_test::report("jplaeriallib",
                                   "unable to read all of the required metadata from "
                                   "aviris/prism file\n"));
    vorpa_samples::write_aviris_obs_header(root(dir), scene);

    // The observation image one line short.
    AvirisScene fewer = scene;
    fewer.lines = scene.lines - 1;
    vorpa_samples::write_aviris_obs_image(root(dir), fewer);
    EXPECT_EXIT(open_only(header), ::testing::ExitedWithCode(1),
                report("AVIRIS Wrong sensor and solar data read size: want 210 got 0\n"));
    vorpa_samples::write_aviris_obs_image(root(dir), scene);

    // A zone that PROJ refuses.
    std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
    for (std::string &line : lines)
        if (line.find("UTM zone") != std::string::npos) line = "  UTM zone =           0";
    const std::string zone0 = vorpa_samples::write_aviris_header(root(dir), scene, lines);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            open_only(zone0);
        },
        ::testing::ExitedWithCode(1), "Error - AVIRIS first PROJ projection failed to init\n");
}

// ---------------------------------------------------------------------------
// The navigation path
// ---------------------------------------------------------------------------

TEST(AvirisNavigation, GeometryFromTheTrackAndTimeOfEachLine) {
    ScratchDir dir;
    AvirisScene scene;
    scene.lines = 8;
    write_scene(dir, scene);
    AvirisTrack track;
    track.lines = 8;
    track.start_hour = 19.75;
    const std::string nav = dir.file("nav.txt");
    vorpa_samples::write_aviris_track(nav, track);
    Opened opened = open_scene(dir.file(scene.name + scene.header_suffix), nav);
    AvirisPrivateData *d = opened.data.get();
    EXPECT_EQ(d->distMin, 0.0f);
    EXPECT_EQ(d->wgsNscan, 0);
    const int doy = d->doy, msec = d->msec;

    read_line(d, 0);
    EXPECT_EQ(d->hour, 19);
    EXPECT_EQ(d->min, 45);
    EXPECT_EQ(d->sec, 0.0f);
    EXPECT_EQ(d->scanTime, kMay22of2018 + 19 * 3600 + 45 * 60);
    EXPECT_EQ(d->doy, doy);
    EXPECT_EQ(d->msec, msec);
    EXPECT_EQ(d->alt[0], 19.5f);  // km, as the track gives it
    const int centre = (scene.samples - 1) / 2;
    for (int line = 0; line < scene.lines; ++line) {
        read_line(d, line);
        double hours, alt, lat, lon;
        vorpa_samples::aviris_track_point(track, line, &hours, &alt, &lat, &lon);
        const std::size_t k = static_cast<std::size_t>(line) * scene.samples + centre;
        // 1e-4 deg: single-precision geolocation of the nadir pixel (3.3e-6
        // deg seen), as in the navigation-track tests.
        EXPECT_NEAR(d->lat[k], lat, 1e-4) << "line " << line;
        EXPECT_NEAR(d->lon[k], lon, 1e-4) << "line " << line;
        EXPECT_LT(d->senz[k], 0.02f);
        expect_radiances(d, scene, line, dot_gains(scene));
    }
}

}  // namespace
