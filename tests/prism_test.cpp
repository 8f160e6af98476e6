// PRISM scenes: opening, line reading and release, on scenes written by the
// scene writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "prism_scenes.h"
#include "scene_writer.h"
#include "test_support.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

namespace fs = std::filesystem;
using vorpa_samples::LineEnd;
using vorpa_samples::PrismScene;

using vorpa_test::c_number;
using vorpa_test::PjKeeper;
using vorpa_test::PrismKeeper;
using vorpa_test::small_prism_scene;

// Unix time of 2016-01-18 00:00:00 UTC, the date of the default scene.
constexpr double kJan18 = 1453075200.0;

// The header item "Alt = 28" in km: 28 x float(0.3048), rounded to float.
constexpr double kAlt28Km = 8.53439998626709;

// Replaces the first header line that starts with `key` by `line`.
std::vector<std::string> with_line(std::vector<std::string> lines, const std::string &key,
                                   const std::string &line) {
    for (std::string &l : lines) {
        if (l.compare(0, key.size(), key) == 0) {
            l = line;
            return lines;
        }
    }
    ADD_FAILURE() << "no header line starts with " << key;
    return lines;
}

// Each test works in a folder of its own under the build tree, named after
// the test, so that a death test's child process writes the same paths.
class PrismSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(VORPA_BINARY_DIR) + "/test-scratch/prism_test/" +
               info->test_suite_name() + "." + info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the scene (with `lines` as its header when given) and opens it.
    PrismKeeper open(const PrismScene &scene, const std::vector<std::string> *lines = nullptr) {
        const std::string header = write(scene, lines);
        PrismPrivateData *data = nullptr;
        open_prism(header.c_str(), &data);
        return PrismKeeper(data);
    }

    std::string write(const PrismScene &scene,
                      const std::vector<std::string> *lines = nullptr) {
        vorpa_samples::write_prism_image(dir_, scene);
        return lines != nullptr ? vorpa_samples::write_prism_header(dir_, scene, *lines)
                                : vorpa_samples::write_prism_header(dir_, scene);
    }

    std::string dir_;
};

// open_prism with the library's progress lines captured.
std::string open_quietly(const std::string &header, PrismKeeper *keeper) {
    ::testing::internal::CaptureStdout();
    PrismPrivateData *data = nullptr;
    open_prism(header.c_str(), &data);
    keeper->reset(data);
    return ::testing::internal::GetCapturedStdout();
}

std::size_t count_of(const std::string &text, const std::string &piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// The date and time fields of a record.
struct TimeFields {
    int year, month, day, doy, hour, min;
    float sec;
    int msec;
};

void expect_time_fields(const PrismPrivateData &data, const TimeFields &want) {
    EXPECT_EQ(data.year, want.year);
    EXPECT_EQ(data.month, want.month);
    EXPECT_EQ(data.day, want.day);
    EXPECT_EQ(data.doy, want.doy);
    EXPECT_EQ(data.hour, want.hour);
    EXPECT_EQ(data.min, want.min);
    EXPECT_EQ(data.sec, want.sec);
    EXPECT_EQ(data.msec, want.msec);
}

// The start of the default scene, 2016-01-18 16:36:46.
constexpr TimeFields kSceneStart = {2016, 1, 18, 18, 16, 36, 46.0f, 59806000};

// ---------------------------------------------------------------------------
// Whole scenes
// ---------------------------------------------------------------------------

struct LayoutCase {
    const char *interleave;
    LineEnd line_end;
};

class PrismLayoutTest : public PrismSceneTest,
                        public ::testing::WithParamInterface<LayoutCase> {};

// Every line reads back with the radiances written (non-positive samples as
// -32767), times stepping evenly from startTime to endTime, and every angle
// in its range.
TEST_P(PrismLayoutTest, ReadsBackLineByLine) {
    PrismScene scene = small_prism_scene();
    scene.interleave = GetParam().interleave;
    scene.line_end = GetParam().line_end;
    PrismKeeper data = open(scene);
    ASSERT_EQ(data->nscan, scene.lines);
    ASSERT_EQ(data->npix, scene.samples);
    ASSERT_EQ(data->numBands, scene.bands);
    EXPECT_EQ(data->interleave, scene.interleave == std::string("bip") ? 0 : 1);
    EXPECT_EQ(data->startTime, kJan18 + 16 * 3600 + 36 * 60 + 46);
    EXPECT_EQ(data->endTime, kJan18 + 17 * 3600 + 15 * 60);

    const double step = (data->endTime - data->startTime) / (scene.lines - 1);
    int non_positive = 0;
    // Lines in reverse order: reading is not sequential.
    for (int line = scene.lines - 1; line >= 0; --line) {
        read_prism(data.get(), line);
        EXPECT_NEAR(data->scanTime, data->startTime + step * line, 1e-6) << "line " << line;
        for (int p = 0; p < scene.samples; ++p) {
            for (int b = 0; b < scene.bands; ++b) {
                const float raw = vorpa_samples::prism_radiance(scene, line, p, b);
                const float want = raw > 0.0f ? raw : -32767.0f;
                non_positive += raw > 0.0f ? 0 : 1;
                EXPECT_EQ(data->Lt[p * scene.bands + b], want)
                    << "line " << line << " pixel " << p << " band " << b;
            }
            EXPECT_GE(data->senz[p], 0.0f);
            EXPECT_LT(data->senz[p], 90.0f);
            EXPECT_GE(data->solz[p], 0.0f);
            EXPECT_LE(data->solz[p], 180.0f);
            for (float azimuth : {data->sena[p], data->sola[p]}) {
                EXPECT_GE(azimuth, 0.0f);
                EXPECT_LE(azimuth, 360.0f);
            }
        }
    }
    EXPECT_GT(non_positive, 0) << "the fixture must hold non-positive samples";
    EXPECT_EQ(data->scanTime, data->startTime);
    read_prism(data.get(), scene.lines - 1);
    EXPECT_EQ(data->scanTime, data->endTime);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrismLayoutTest,
                         ::testing::Values(LayoutCase{"bil", LineEnd::CrLf},
                                           LayoutCase{"bip", LineEnd::Lf},
                                           LayoutCase{"bil", LineEnd::Lf},
                                           LayoutCase{"bip", LineEnd::CrLf}),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             return std::string(info.param.interleave) +
                                    (info.param.line_end == LineEnd::CrLf ? "_crlf" : "_lf");
                         });

// The line reader's grid: pixel p of line i lies along (cos r, sin r) and
// (sin r, -cos r) from the first pixel, converted through the scene's zone.
TEST_F(PrismSceneTest, GridFollowsTheRotation) {
    struct Case {
        double rotation;
        int pixel, line;
        double dx, dy;  // from (easting, northing), metres
    } cases[] = {
        {0.0, 10, 5, 50.0, -25.0},  // 10 pixels east, 5 lines south
        {90.0, 10, 5, 25.0, 50.0},  // turned a quarter: pixels north, lines east
        {0.0, 0, 0, 0.0, 0.0},      // the first pixel is (easting, northing)
    };
    for (const Case &c : cases) {
        PrismScene scene = small_prism_scene();
        scene.samples = 12;
        scene.rotation = c.rotation;
        PrismKeeper data = open(scene);
        read_prism(data.get(), c.line);

        PjKeeper first(proj_create_crs_to_crs(
            nullptr, "+proj=utm +zone=11 +ellps=WGS84 +datum=WGS84 +units=m +no_defs ",
            "+proj=longlat +ellps=WGS84 +datum=WGS84", nullptr));
        ASSERT_NE(first, nullptr);
        PjKeeper pj(proj_normalize_for_visualization(nullptr, first.get()));
        ASSERT_NE(pj, nullptr);
        PJ_COORD in = proj_coord(scene.easting + c.dx, scene.northing + c.dy, 0, HUGE_VAL);
        const PJ_COORD want = proj_trans(pj.get(), PJ_FWD, in);
        // cos(90 deg) is not exactly 0 in double precision: a few nm of grid.
        const double tolerance = c.rotation == 0.0 ? 0.0 : 1e-12;
        EXPECT_NEAR(data->lon[c.pixel], want.xy.x, tolerance) << "rotation " << c.rotation;
        EXPECT_NEAR(data->lat[c.pixel], want.xy.y, tolerance) << "rotation " << c.rotation;
    }
}

// The sensor is straight above the centre pixel (npix / 2): its sensor
// zenith is the smallest of the line and close to 0.
TEST_F(PrismSceneTest, SensorAboveCentrePixel) {
    for (int samples : {8, 7}) {
        PrismScene scene = small_prism_scene();
        scene.samples = samples;
        PrismKeeper data = open(scene);
        read_prism(data.get(), 2);
        int smallest = 0;
        for (int p = 1; p < samples; ++p)
            if (data->senz[p] < data->senz[smallest]) smallest = p;
        EXPECT_EQ(smallest, samples / 2) << samples << " pixels";
        // Float rounding of the position puts it within a metre: 0.01 deg.
        EXPECT_LT(data->senz[samples / 2], 0.01f);
    }
}

// The angles of every pixel are those of the aircraft at the header's
// altitude above the centre pixel and of the Sun at the line's own time
// (1.496e8 km along its unit vector), seen from the pixel's single-precision
// longitude and latitude.  The scene lasts 38 minutes, so the Sun of its
// start would be another one.
TEST_F(PrismSceneTest, AnglesFromTheCentrePixelAndTheSunOfTheLine) {
    PrismScene scene = small_prism_scene();
    scene.rotation = 30.0;
    PrismKeeper data = open(scene);
    const int line = 5;
    read_prism(data.get(), line);

    const int c = scene.samples / 2;
    double pos[3];
    getPosVec(pos, static_cast<float>(data->lat[c]), static_cast<float>(data->lon[c]),
              data->alt);
    const NavVector sensor = {static_cast<float>(pos[0]), static_cast<float>(pos[1]),
                              static_cast<float>(pos[2])};
    const auto sun_at = [](double unix_time) {
        int16_t year, doy;
        double seconds;
        unix2yds(unix_time, &year, &doy, &seconds);
        const int32_t y = year, d = doy;
        float unit[3], au;
        l_sun_(&y, &d, &seconds, unit, &au);
        return NavVector{unit[0] * 1.496e8f, unit[1] * 1.496e8f, unit[2] * 1.496e8f};
    };
    const NavVector sun = sun_at(data->scanTime);
    const NavVector sun_at_start = sun_at(data->startTime);

    for (int p = 0; p < scene.samples; ++p) {
        const auto lon = static_cast<float>(data->lon[p]);
        const auto lat = static_cast<float>(data->lat[p]);
        float zenith, azimuth;
        get_zenaz(&sensor, &zenith, &azimuth, lon, lat);
        EXPECT_EQ(zenith, data->senz[p]) << "pixel " << p;
        EXPECT_EQ(azimuth, data->sena[p]) << "pixel " << p;
        get_zenaz(&sun, &zenith, &azimuth, lon, lat);
        EXPECT_EQ(zenith, data->solz[p]) << "pixel " << p;
        EXPECT_EQ(azimuth, data->sola[p]) << "pixel " << p;
        get_zenaz(&sun_at_start, &zenith, &azimuth, lon, lat);
        ASSERT_GT(std::fabs(zenith - data->solz[p]), 1.0f) << "pixel " << p;
    }
}

// Time of line 500 of 1001 lines from 16:36:46 to 17:15:00: 16:55:53; the
// scene start's doy and msec are kept.
TEST_F(PrismSceneTest, TimeOfALineInTheMiddle) {
    PrismScene scene = small_prism_scene();
    scene.lines = 1001;
    scene.samples = 3;
    scene.bands = 1;
    PrismKeeper data = open(scene);
    read_prism(data.get(), 500);
    expect_time_fields(*data, {2016, 1, 18, 18, 16, 55, 53.0f, 59806000});
}

// A scene of one line takes startTime as the time of its line.
TEST_F(PrismSceneTest, OneLineSceneAtStartTime) {
    PrismScene scene = small_prism_scene();
    scene.lines = 1;
    PrismKeeper data = open(scene);
    read_prism(data.get(), 0);
    EXPECT_EQ(data->scanTime, data->startTime);
    expect_time_fields(*data, kSceneStart);
    EXPECT_EQ(data->Lt[1], vorpa_samples::prism_radiance(scene, 0, 0, 1));
}

// A "South" scene's northings count from the southern false northing: the
// scene lands south of the equator (a PRISM flight over South Africa).
TEST_F(PrismSceneTest, SouthSceneLandsSouthOfTheEquator) {
    for (const char *hemisphere : {"South", "south", "SOUTH "}) {
        PrismScene scene = small_prism_scene();
        scene.utm_zone = 34;
        scene.hemisphere = hemisphere;
        scene.easting = 664331.291;  // 22.78 E, 34.03 S
        scene.northing = 6233088.879;
        PrismKeeper data = open(scene);
        read_prism(data.get(), 0);
        EXPECT_NEAR(data->lat[0], -34.03, 1e-6) << hemisphere;
        EXPECT_NEAR(data->lon[0], 22.78, 1e-6) << hemisphere;
    }
    // The same numbers in a "North" scene are northern-hemisphere northings.
    PrismScene north = small_prism_scene();
    north.utm_zone = 34;
    north.easting = 664331.291;
    north.northing = 6233088.879;
    PrismKeeper data = open(north);
    read_prism(data.get(), 0);
    EXPECT_GT(data->lat[0], 56.0);
}

// ---------------------------------------------------------------------------
// The header
// ---------------------------------------------------------------------------

// Date and time come from the file name, also for a header in another
// directory and with another suffix; the image is <base>_rdn_ort beside it.
TEST_F(PrismSceneTest, StartFromTheFileName) {
    PrismScene scene = small_prism_scene();
    scene.header_suffix = "_rdn_v1p1.hdr";
    const std::string sub = dir_ + "/flight_2016/prm_dir";
    fs::create_directories(sub);
    vorpa_samples::write_prism_image(sub, scene);
    const std::string header = vorpa_samples::write_prism_header(sub, scene);
    PrismKeeper data;
    const std::string progress = open_quietly(header, &data);
    expect_time_fields(*data, kSceneStart);
    EXPECT_NE(progress.find("Date of prism flight: 2016-01-18T16:36:46"), std::string::npos)
        << progress;
    EXPECT_NE(
        progress.find("Opening prism image file " + sub + "/prm20160118t163646_rdn_ort\n"),
        std::string::npos)
        << progress;
}

// Values of the header items as the opener stores and prints them.
TEST_F(PrismSceneTest, HeaderItems) {
    PrismScene scene = small_prism_scene();
    scene.wavelengths_um = {0.35, 0.36, 0.37, 0.38, 0.39};
    PrismKeeper data;
    const std::string progress = open_quietly(write(scene), &data);
    EXPECT_EQ(data->alt, kAlt28Km);
    EXPECT_EQ(data->wave[0], 349.9999940395355);
    EXPECT_EQ(data->wave[1], static_cast<double>(0.36f) * 1000.0);
    EXPECT_EQ(data->fwhm[0], static_cast<double>(0.0033317396f) * 1000.0);
    EXPECT_EQ(data->easting, 500000.0);
    EXPECT_EQ(data->northing, 4100000.0);
    EXPECT_EQ(data->pixSize, 5.0);
    EXPECT_EQ(data->utmZone, 11);
    EXPECT_EQ(data->rotation, 0.0);
    for (int b = 0; b < PRISM_MAXBANDS; ++b)
        EXPECT_EQ(data->gain[b], b < scene.bands ? 1.0 : 0.0) << "band " << b;
    for (const char *line :
         {"lines=7\n", "samples=9\n", "numBands=5\n", "Interleave=1\n", "Altitude=8.534400\n",
          "End hour=17 minute=15\n", "End Time=2016-01-18T17:15:00", "i=0 wave=349.999994\n",
          ">>3)  500000.000\n",
          "Rotation/easting/northing/pixsize/utmzone="
          "0.000000/500000.000000/4100000.000000/5.000000/11\n"})
        EXPECT_NE(progress.find(line), std::string::npos) << line << " in\n" << progress;
}

// Header lines that change one item, and what the record then holds.
TEST_F(PrismSceneTest, HeaderEdgeCases) {
    const double start_minute = 36 * 60;
    struct Case {
        const char *key;           // the header line replaced
        std::string line;          // its replacement
        double end_time;           // endTime wanted (0: not checked)
        std::vector<double> wave;  // leading wave[] wanted
    } cases[] = {
        {"EndTime", "EndTime = 1715", kJan18 + 17 * 3600 + 15 * 60, {}},
        // An hour alone keeps the start's minute.
        {"EndTime", "EndTime = 17", kJan18 + 17 * 3600 + start_minute, {}},
        // Before the start: a flight across midnight keeps the file's date.
        {"EndTime", "EndTime = 0005", kJan18 + 5 * 60, {}},
        // The first value is cut at the letter e; its exponent is the next.
        {"wavelength =",
         "wavelength = { 3.5e-01 , 3.6e-01 }",
         0,
         {3500.0, -1000.0, 360.00001430511475}},
        // No blank after the commas: the first value runs to the line end.
        {"wavelength =", "wavelength = {0.35,0.36,0.37}", 0, {349.9999940395355, 0.0}},
    };
    for (const Case &c : cases) {
        PrismScene scene = small_prism_scene();
        auto lines = with_line(vorpa_samples::prism_header_lines(scene), c.key, c.line);
        PrismKeeper data;
        open_quietly(write(scene, &lines), &data);
        if (c.end_time != 0) {
            EXPECT_EQ(data->endTime, c.end_time) << c.line;
        }
        for (std::size_t i = 0; i < c.wave.size(); ++i)
            EXPECT_EQ(data->wave[i], c.wave[i]) << c.line << " index " << i;
    }
}

// At most 285 list values are stored; 285 bands are accepted.
TEST_F(PrismSceneTest, ListsOfMoreThanMaxBands) {
    PrismScene scene = small_prism_scene();
    scene.bands = PRISM_MAXBANDS;
    scene.samples = 2;
    scene.lines = 2;
    std::string list = "wavelength = { 0.3500";
    for (int i = 1; i < 300; ++i) list += vorpa_samples::format(" , %.4f", 0.35 + 0.0025 * i);
    auto lines =
        with_line(vorpa_samples::prism_header_lines(scene), "wavelength =", list + " }");
    PrismKeeper data;
    const std::string progress = open_quietly(write(scene, &lines), &data);
    EXPECT_EQ(data->numBands, PRISM_MAXBANDS);
    EXPECT_EQ(count_of(progress, " wave="), 285u);
    const double last = static_cast<double>(1.06f) * 1000.0;  // "1.0600", the 285th value
    EXPECT_EQ(data->wave[284], last);
    EXPECT_NE(progress.find(vorpa_samples::format("i=284 wave=%f\n", last)), std::string::npos);
    EXPECT_EQ(progress.find("i=285 "), std::string::npos);
    read_prism(data.get(), 1);
    EXPECT_EQ(data->Lt[PRISM_MAXBANDS + 284], vorpa_samples::prism_radiance(scene, 1, 1, 284));
}

// A full PRISM list of 285 values with ten decimals fills a 4289-character
// line; it is read whole.
TEST_F(PrismSceneTest, FullLengthBandLists) {
    PrismScene scene = small_prism_scene();
    scene.bands = PRISM_MAXBANDS;
    scene.samples = 2;
    scene.lines = 2;
    PrismKeeper data;
    open_quietly(write(scene), &data);
    const std::vector<double> fwhm = vorpa_samples::prism_fwhm_um(scene);
    for (int b : {0, 142, 284})
        EXPECT_EQ(data->fwhm[b], static_cast<double>(static_cast<float>(
                                     c_number(vorpa_samples::prism_list_value(fwhm[b])))) *
                                     1000.0)
            << "band " << b;
}

// Map information: consecutive commas are one separator; the hemisphere and
// units fields are not numbers the opener takes.
TEST_F(PrismSceneTest, MapInfoWithEmptyField) {
    PrismScene scene = small_prism_scene();
    auto lines = with_line(vorpa_samples::prism_header_lines(scene), "map info",
                           "map info = {UTM, 1, 1, 500100,, 4100200, 2.5, 2.5, 11, North, "
                           "WGS-84, units=Meters, rotation=12.5}");
    PrismKeeper data;
    open_quietly(write(scene, &lines), &data);
    EXPECT_EQ(data->easting, 500100.0);
    EXPECT_EQ(data->northing, 4100200.0);
    EXPECT_EQ(data->pixSize, 2.5);
    EXPECT_EQ(data->utmZone, 11);
    EXPECT_EQ(data->rotation, 12.5);
}

// A "lines" of 0 does not count; a later one does.  Lines after the last
// required item are never read (here one that would end the process).
TEST_F(PrismSceneTest, ItemsThatDoNotCountAndLinesNeverRead) {
    PrismScene scene = small_prism_scene();
    auto lines = vorpa_samples::prism_header_lines(scene);
    lines.insert(lines.begin() + 1, "lines = 0");
    lines.insert(lines.begin() + 1, "wavelength units = Nanometers");
    lines.push_back("bands = 999");
    PrismKeeper data;
    open_quietly(write(scene, &lines), &data);
    EXPECT_EQ(data->nscan, scene.lines);
    EXPECT_EQ(data->numBands, scene.bands);
    EXPECT_EQ(data->wave[0], 349.9999940395355);
}

// Pixels that PROJ cannot convert (it gives HUGE_VAL) get -9999 for both
// coordinates; the read goes on for the others.  Here the pixels are 5e15 m
// apart, so only the centre one lies in the zone's domain.
TEST_F(PrismSceneTest, PixelsWithoutCoordinatesGetTheFill) {
    PrismScene scene = small_prism_scene();
    scene.samples = 3;
    scene.pixel_size = 5e15;
    scene.easting = 500000.0 - 5e15;
    PrismKeeper data = open(scene);
    read_prism(data.get(), 0);
    for (int p : {0, 2}) {
        EXPECT_EQ(data->lon[p], -9999.0) << "pixel " << p;
        EXPECT_EQ(data->lat[p], -9999.0) << "pixel " << p;
    }
    EXPECT_NEAR(data->lon[1], -117.0, 1e-9);  // the zone's central meridian
    EXPECT_NEAR(data->lat[1], 37.0462, 1e-4);
    EXPECT_LT(data->senz[1], 0.01f);
    EXPECT_EQ(data->Lt[4], vorpa_samples::prism_radiance(scene, 0, 0, 4));
}

// A closed scene's successor gets fresh work arrays, also of another width.
TEST_F(PrismSceneTest, CloseAndOpenAgain) {
    PrismScene wide = small_prism_scene();
    wide.samples = 40;
    PrismKeeper first = open(wide);
    read_prism(first.get(), 3);
    EXPECT_EQ(close_prism(first.release()), 0);
    PrismScene narrow = small_prism_scene();
    PrismKeeper second = open(narrow);
    read_prism(second.get(), 3);
    EXPECT_EQ(second->Lt[2], vorpa_samples::prism_radiance(narrow, 3, 0, 2));
}

TEST(PrismRecordTest, CreatedRecordHoldsOnlyBandTables) {
    PrismPrivateData *data = createPrivateData_pr(7);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data->wave, nullptr);
    EXPECT_NE(data->fwhm, nullptr);
    EXPECT_NE(data->gain, nullptr);
    EXPECT_EQ(data->Lt, nullptr);
    EXPECT_EQ(data->lon, nullptr);
    EXPECT_EQ(data->pj, nullptr);
    EXPECT_EQ(data->imageFile, nullptr);
    EXPECT_EQ(data->npix, 0);
    freePrivateData_pr(data);
    EXPECT_EQ(data->wave, nullptr);
    std::free(data);
}

TEST(PrismValidAngleTest, DuloAngleKeepsTheLastValidOne) {
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> angles;
        int threshold;
        float remembered, want, remembered_after;
    } cases[] = {
        {{-9999.0f, -9999.0f}, -9999, 45.0f, 45.0f, 45.0f},
        {{-9999.0f, 20.0f}, -9999, 45.0f, 20.0f, 20.0f},
        {{}, -9999, 45.0f, 45.0f, 45.0f},
        {{-9999.5f, -9998.5f}, -9999, 1.0f, -9998.5f, -9998.5f},  // at or below: invalid
        {{0.0f, 5.0f}, 0, 1.0f, 5.0f, 5.0f},                      // threshold as a float
    };
    for (const Case &c : cases) {
        float remembered = c.remembered;
        const float got = getValidDuloAngle(c.angles.data(), static_cast<int>(c.angles.size()),
                                            c.threshold, &remembered);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(remembered, c.remembered_after);
    }
    // NaN is a valid angle.
    const float angles[] = {-9999.0f, nan, 3.0f};
    float remembered = 45.0f;
    EXPECT_TRUE(std::isnan(getValidDuloAngle(angles, 3, -9999, &remembered)));
    EXPECT_TRUE(std::isnan(remembered));
}

// ---------------------------------------------------------------------------
// Fatal reports
// ---------------------------------------------------------------------------

using PrismDeathTest = PrismSceneTest;

// The report as the last line of the output (progress lines may precede it).
std::string report(const std::string &message) {
    return "(^|\n)" + vorpa_test::report("read_prism", message);
}

TEST_F(PrismDeathTest, NotAPrismFileName) {
    for (const char *name : {"xyz20160118t163646_rdn_ort.hdr", "prm2016011t163646_rdn.hdr",
                             "prm20161318t163646_rdn.hdr", "prm20160118t256646_rdn.hdr",
                             "prm20160118x163646_rdn.hdr", "prm20160118t163646.hdr"}) {
        const std::string path = dir_ + "/" + name;
        std::FILE *fp = std::fopen(path.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fclose(fp);
        EXPECT_EXIT(
            {
                PrismPrivateData *data = nullptr;
                open_prism(path.c_str(), &data);
            },
            ::testing::ExitedWithCode(255),
            report("Not a avalid prism file .*" + std::string(name)))
            << name;
    }
}

TEST_F(PrismDeathTest, MissingFiles) {
    PrismScene scene = small_prism_scene();
    const std::string header = dir_ + "/prm20160118t163646_rdn_ort.hdr";
    EXPECT_EXIT(open_prism(header.c_str(), nullptr), ::testing::ExitedWithCode(255),
                report("unable to open .*/prm20160118t163646_rdn_ort\\.hdr\n$"));
    vorpa_samples::write_prism_header(dir_, scene);
    EXPECT_EXIT(open_prism(header.c_str(), nullptr), ::testing::ExitedWithCode(255),
                report("unable to open .*/prm20160118t163646_rdn_ort\n$"));
}

// Header faults that end the process, each with its report and status.
TEST_F(PrismDeathTest, HeaderFaults) {
    struct Case {
        const char *key;
        const char *line;
        int status;
        std::string message;  // regex on standard error (standard output joined)
    } cases[] = {
        {"bands", "bands   = 286", 1,
         report("number of bands \\(286\\) from prism file > maxBands \\(285\\)\n$")},
        {"interleave", "interleave = bsq", 1, "\nInterleave = bsq is not supported\n$"},
        {"lines", "lines = 0", 1,
         report("unable to read all of the required metadata from prism file\n$")},
        {"map info",
         "map info = {UTM, 1.000, 1.000, 500000.000, 4100000.000, 5, 5, 11, North, WGS-84}",
         255,
         "\nRotation angle expected in line: map info = \\{UTM, 1\\.000, 1\\.000, "
         "500000\\.000, "
         "4100000\\.000, 5, 5, 11, North, WGS-84\\}\n$"},
        // No field 7 without the zone: the item is missing.
        {"map info", "map info = {UTM, 1, 1, 500000, 4100000, 5, rotation=0}", 1,
         report("unable to read all of the required metadata from prism file\n$")},
        // The radiance line must fit the scan-line reader's 32-bit count.
        {"samples", "samples = 2147483647", 1,
         report("unable to allocate sensor and solar angle data for prism\n$")},
        {"map info",
         "map info = {UTM, 1, 1, 500000, 4100000, 5, 5, 0, North, WGS-84, rotation=0}", 1,
         "\nError - PRISM first PROJ projection failed to init\n$"},
    };
    for (const Case &c : cases) {
        PrismScene scene = small_prism_scene();
        auto lines = with_line(vorpa_samples::prism_header_lines(scene), c.key, c.line);
        const std::string header = write(scene, &lines);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                open_prism(header.c_str(), nullptr);
            },
            ::testing::ExitedWithCode(c.status), c.message)
            << c.line;
    }
}

// A centre pixel without a latitude ends the read; so does a line outside
// the scene, and a line the image does not hold.
TEST_F(PrismDeathTest, ReadFaults) {
    PrismScene scene = small_prism_scene();
    auto lines = with_line(vorpa_samples::prism_header_lines(scene), "map info",
                           "map info = {UTM, 1, 1, 500000, nan, 5, 5, 11, North, WGS-84, "
                           "units=Meters, rotation=0}");
    const std::string no_northing = write(scene, &lines);
    // A map value that is not a number is refused at open: its lines would
    // have no coordinates.
    EXPECT_EXIT(
        {
            PrismKeeper data;
            open_quietly(no_northing, &data);
        },
        ::testing::ExitedWithCode(1),
        report("unable to read all of the required metadata from prism file\n$"));
    // A centre pixel PROJ cannot convert (HUGE_VAL) has no latitude either.
    PrismScene far = small_prism_scene();
    far.easting = 1e16;
    const std::string far_header = write(far);
    EXPECT_EXIT(
        {
            PrismKeeper data;
            open_quietly(far_header, &data);
            read_prism(data.get(), 0);
        },
        ::testing::ExitedWithCode(1),
        report("Don't have sensor latitude for geometry calculation\n$"));

    const std::string header = write(scene);
    for (int line : {-1, 7}) {
        EXPECT_EXIT(
            {
                PrismKeeper data;
                open_quietly(header, &data);
                read_prism(data.get(), line);
            },
            ::testing::ExitedWithCode(1),
            report("scan line " + std::to_string(line) +
                   " is outside the scene \\(0 to 6\\)\n$"));
    }

    // The image holds 6 of the 7 lines.
    const std::string image = dir_ + "/prm20160118t163646_rdn_ort";
    fs::resize_file(image, fs::file_size(image) / 7 * 6);
    EXPECT_EXIT(
        {
            PrismKeeper data;
            open_quietly(header, &data);
            read_prism(data.get(), 6);
        },
        ::testing::ExitedWithCode(1),
        "^" + vorpa_test::report("jplaeriallib", "Wrong Lt data read size: want 45 got 0\n$"));
}

}  // namespace
