// vorpa export --format envi: the radiance, location and observation files
// and their headers, read back here byte by byte, and how the export refuses
// to overwrite or to leave files behind.  The independent readers (GDAL,
// Spectral Python) check the bundled scenes in tests/python.
#include "export_envi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "export.h"
#include "export_lines.h"
#include "fake_scene.h"
#include "observation.h"
#include "output_tests.h"
#include "prism_scenes.h"
#include "scene.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vorpa_cli::ExportOptions;
using vorpa_test::FakeScene;
using vorpa_test::ForkedDeathTests;
using vorpa_test::ScratchDir;

// Options shared by the ENVI tests. The output is a prefix, not a file name: the export appends
// _rdn, _loc, _obs and _quality to it, and .hdr for each header. Fields not set here keep their
// defaults, so a test sets just the ones it varies.
ExportOptions envi_options(const std::string &prefix) {
    ExportOptions o;
    o.output = prefix;
    o.format = vorpa_cli::ExportFormat::Envi;
    o.quiet = true;
    return o;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string without an error, so a missing file shows up in the callers' size or content checks.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a whole file as values of T in the host's own byte order, which has to be little-endian to
// suit the "byte order = 0" of the headers. The division drops trailing bytes that don't fill a T,
// so 240 bytes give 60 floats and 242 bytes give 60 as well.
template <typename T>
std::vector<T> read_values(const std::string &path) {
    const std::string bytes = read_text(path);
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// The value of "key = value" in an ENVI header.
std::string header_value(const std::string &header, const std::string &key) {
    // The leading newline and the " = " pin the key at both ends: "wavelength" doesn't match the
    // line "wavelength units = ...", and "bands" isn't found inside a longer key.
    const std::size_t at = header.find("\n" + key + " = ");
    // A missing key comes back as a text that equals no expected value, so the failed comparison
    // names the key.
    if (at == std::string::npos) return "<missing " + key + ">";
    // The 4 skips the newline before the key and the three characters of " = ".
    const std::size_t start = at + key.size() + 4;
    // On a last line without a newline, find gives npos and the huge count makes substr stop at
    // the end of the header.
    return header.substr(start, header.find('\n', start) - start);
}

// `text` as a regular expression that matches just it.
std::string regex_text(const std::string &text) {
    std::string out;
    for (const char c : text) {
        // The backslash is in the set too, and each character is looked at once, so an added
        // escape is not escaped again: "a.b (c)" becomes "a\.b \(c\)".
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// A fake scene placed on a rotated UTM grid.
class GriddedScene : public FakeScene {
public:
    using FakeScene::FakeScene;
    // Returning true tells the export that the scene has a grid, which makes the headers carry map
    // info. The values are fixed so that a test can work out the shifted origin by hand.
    bool map_grid(vorpa_cli::MapGrid *grid) const override {
        grid->zone = 11;
        grid->south = true;
        grid->easting = 500000.0;
        grid->northing = 4000000.0;
        grid->pixel_size = 5.0;
        grid->rotation_deg = 30.0;
        return true;
    }
};

TEST(ExportEnvi, FilesHoldTheLinesInBilOrderWithTheirHeaders) {
    ScratchDir dir;
    FakeScene scene(5, 4, 3);
    ExportOptions o = envi_options(dir.file("fake"));
    o.elevation_m = 250.0;
    vorpa_cli::export_envi(scene, o);
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"fake_glt", "fake_glt.hdr", "fake_loc", "fake_loc.hdr",
                                        "fake_obs", "fake_obs.hdr", "fake_quality",
                                        "fake_quality.hdr", "fake_rdn", "fake_rdn.hdr"}));

    const std::string rdn_hdr = read_text(dir.file("fake_rdn.hdr"));
    EXPECT_EQ(rdn_hdr.rfind("ENVI\ndescription = {\n", 0), 0u) << rdn_hdr;
    struct Field {
        const char *file, *key, *value;
    };
    const Field fields[] = {
        {"fake_rdn.hdr", "samples", "4"},
        {"fake_rdn.hdr", "lines", "5"},
        {"fake_rdn.hdr", "bands", "3"},
        {"fake_rdn.hdr", "data type", "4"},
        {"fake_rdn.hdr", "interleave", "bil"},
        {"fake_rdn.hdr", "byte order", "0"},
        {"fake_rdn.hdr", "header offset", "0"},
        {"fake_rdn.hdr", "data ignore value", "-9999"},
        {"fake_rdn.hdr", "wavelength units", "Nanometers"},
        {"fake_rdn.hdr", "wavelength", "{ 400.125, 410.125, 420.125 }"},
        {"fake_rdn.hdr", "fwhm", "{ 9.5, 9.51, 9.52 }"},
        {"fake_loc.hdr", "bands", "3"},
        {"fake_loc.hdr", "data type", "5"},
        {"fake_loc.hdr", "band names",
         "{ Longitude (WGS-84), Latitude (WGS-84), Elevation (m) }"},
        {"fake_quality.hdr", "bands", "1"},
        {"fake_quality.hdr", "data type", "1"},
        {"fake_obs.hdr", "bands", "11"},
        {"fake_obs.hdr", "data type", "4"},
        {"fake_obs.hdr", "band names",
         "{ Path length (m), To-sensor azimuth (0 to 360 degrees cw from N), To-sensor zenith "
         "(0 to 90 degrees from zenith), To-sun azimuth (0 to 360 degrees cw from N), To-sun "
         "zenith (0 to 90 degrees from zenith), Solar phase, Slope, Aspect, Cosine(i), UTC "
         "Time, Earth-sun distance (AU) }"},
    };
    for (const Field &f : fields)
        EXPECT_EQ(header_value(read_text(dir.file(f.file)), f.key), f.value)
            << f.file << ": " << f.key;
    // A scene without a grid gets no map info; the elevation used is named.
    EXPECT_EQ(rdn_hdr.find("map info"), std::string::npos);
    EXPECT_THAT(read_text(dir.file("fake_loc.hdr")), HasSubstr("250 m"));
    EXPECT_THAT(read_text(dir.file("fake_obs.hdr")),
                HasSubstr("(aircraft altitude - ground elevation) / cos(to-sensor zenith)"));

    const std::vector<float> rdn = read_values<float>(dir.file("fake_rdn"));
    const std::vector<double> loc = read_values<double>(dir.file("fake_loc"));
    const std::vector<float> obs = read_values<float>(dir.file("fake_obs"));
    const std::vector<unsigned char> quality =
        read_values<unsigned char>(dir.file("fake_quality"));
    ASSERT_EQ(quality.size(), 5u * 4);
    // The quality header says nothing is ignored; the radiance one states the rule.
    EXPECT_EQ(read_text(dir.file("fake_quality.hdr")).find("data ignore value"),
              std::string::npos);
    EXPECT_THAT(rdn_hdr, HasSubstr("zero and negative values included"));
    // Line 2's calibrated zero and negative samples are kept.
    EXPECT_EQ(rdn[(2 * 3 + 0) * 4 + 0], 0.0f);
    EXPECT_EQ(rdn[(2 * 3 + 1) * 4 + 0], -0.375f);
    ASSERT_EQ(rdn.size(), 5u * 3 * 4);
    ASSERT_EQ(loc.size(), 5u * 3 * 4);
    ASSERT_EQ(obs.size(), 5u * 11 * 4);
    FakeScene ref(5, 4, 3);
    int unplaced = 0;  // pixels without a position or without sensor angles
    for (int line = 0; line < 5; ++line) {
        ref.read(line);
        for (int p = 0; p < 4; ++p) {
            SCOPED_TRACE(testing::Message() << "line " << line << " pixel " << p);
            for (int b = 0; b < 3; ++b) {
                const float want =
                    ref.radiance(b, p) == VORPA_FILL_RADIANCE ? -9999.0f : ref.radiance(b, p);
                EXPECT_EQ(rdn[(line * 3 + b) * 4 + p], want) << "band " << b;
            }
            const bool off = ref.lon(p) == VORPA_FILL_PRISM_GRID;
            EXPECT_EQ(loc[(line * 3 + 0) * 4 + p], off ? -9999.0 : ref.lon(p));
            EXPECT_EQ(loc[(line * 3 + 1) * 4 + p], off ? -9999.0 : ref.lat(p));
            EXPECT_EQ(loc[(line * 3 + 2) * 4 + p], off ? -9999.0 : 250.0);
            EXPECT_EQ(quality[line * 4 + p], ref.quality(p));
            const float *o_line = &obs[line * 11 * 4];
            // A pixel without a position, or without the sensor's angles
            // (which the path length and phase need), is the fill in every
            // observation band: no pixel is half filled.
            const bool no_sensor = ref.sensor_zenith(p) == VORPA_FILL_ANGLE;
            if (off || no_sensor) {
                for (int b = 0; b < 11; ++b) EXPECT_EQ(o_line[b * 4 + p], -9999.0f) << b;
                ++unplaced;
                continue;
            }
            const double path = (ref.altitude_km() * 1000.0 - 250.0) /
                                std::cos(ref.sensor_zenith(p) * 0.017453292519943295);
            EXPECT_EQ(o_line[0 * 4 + p], static_cast<float>(path));
            EXPECT_EQ(o_line[2 * 4 + p], ref.sensor_zenith(p));
            EXPECT_EQ(o_line[4 * 4 + p], ref.solar_zenith(p));
            EXPECT_EQ(o_line[6 * 4 + p], 0.0f);
            EXPECT_EQ(o_line[7 * 4 + p], 0.0f);
            EXPECT_FLOAT_EQ(o_line[8 * 4 + p],
                            std::cos(ref.solar_zenith(p) * 0.017453292519943295));
            // 1564680153.25 s is 2019-08-01 17:22:33.25 UTC.
            EXPECT_FLOAT_EQ(o_line[9 * 4 + p],
                            (17 * 3600 + 22 * 60 + 33.25 + 0.0125 * line) / 3600.0);
            // Early August: a little beyond 1 AU (aphelion is in early July).
            EXPECT_NEAR(o_line[10 * 4 + p], 1.0148, 0.0005);
        }
    }
    EXPECT_GT(unplaced, 0);
}

TEST(ExportEnvi, AnglesAndPhase) {
    // Azimuths in -180..180 come out in 0..360; the phase angle is the angle
    // between the two directions.
    struct Case {
        float senz, sena, solz, sola;
        float want_sena, want_phase;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 30.0f, 120.0f, 0.0f, 30.0f},
        {10.0f, -90.0f, 10.0f, 90.0f, 270.0f, 20.0f},
        {45.0f, -0.5f, 45.0f, -0.5f, 359.5f, 0.0f},
        {30.0f, 180.0f, 60.0f, 180.0f, 180.0f, 30.0f},
    };
    class OnePixel : public FakeScene {
    public:
        explicit OnePixel(const Case &c) : FakeScene(1, 1, 1), c_(c) {}
        float sensor_zenith(int) const override { return c_.senz; }
        float sensor_azimuth(int) const override { return c_.sena; }
        float solar_zenith(int) const override { return c_.solz; }
        float solar_azimuth(int) const override { return c_.sola; }

    private:
        Case c_;
    };
    for (const Case &c : cases) {
        OnePixel scene(c);
        vorpa_cli::SceneLines lines;
        scene.read_lines(0, 1, &lines);
        float obs[11];
        double loc[3];
        vorpa_cli::LineGeometry geometry(scene, vorpa_cli::ExportTerrain());
        geometry.compute(lines.line(0), nullptr, loc, obs, nullptr);
        EXPECT_EQ(obs[1], c.want_sena) << c.sena;
        EXPECT_NEAR(obs[5], c.want_phase, 2e-4) << c.sena;
        EXPECT_EQ(obs[3], c.sola < 0 ? c.sola + 360.0f : c.sola);
    }
}

TEST(ExportEnvi, MapInfoFollowsTheFirstLineWritten) {
    ScratchDir dir;
    GriddedScene scene(6, 3, 2);
    ExportOptions o = envi_options(dir.file("grid"));
    o.first_line = 2;
    o.end_line = 5;
    vorpa_cli::export_envi(scene, o);
    // Line 2 starts 2 x 5 m along (sin 30, -cos 30) from the scene's origin.
    const std::string want =
        "{ UTM, 1, 1, " + vorpa_cli::exact_number(500000.0 + 10.0 * std::sin(M_PI / 6)) + ", " +
        vorpa_cli::exact_number(4000000.0 - 10.0 * std::cos(M_PI / 6)) +
        ", 5, 5, 11, South, WGS-84, units=Meters, rotation=30 }";
    for (const char *name : {"grid_rdn.hdr", "grid_loc.hdr", "grid_obs.hdr"}) {
        const std::string header = read_text(dir.file(name));
        EXPECT_EQ(header_value(header, "map info"), want) << name;
        EXPECT_EQ(header_value(header, "lines"), "3") << name;
    }
    // 3 lines x 2 bands x 3 pixels: 18 values.
    EXPECT_EQ(read_values<float>(dir.file("grid_rdn")).size(), 3u * 2 * 3);
}

// The lines of a BIL file follow one another, so the files of lines 7:29
// are the bytes of those lines in the files of the whole scene: on several
// threads, in blocks of 3 lines, whether the lines are stored into the
// reserved file or written one by one.
TEST(ExportEnvi, ALineRangeHoldsThoseLinesOfTheWholeScene) {
    constexpr int lines = 40, pixels = 7, bands = 5, first = 7, end = 29;
    // The block size is shared by the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    const std::size_t previous_block = vorpa_cli::block_bytes();
    // 3 x 7 x 5 x 4 = 420 bytes, three radiance lines of 140. The 22 lines exported below don't
    // divide by 3, so a block that isn't full occurs as well.
    vorpa_cli::set_block_bytes(3 * pixels * bands * sizeof(float));
    ScratchDir dir;
    FakeScene whole_scene(lines, pixels, bands);
    vorpa_cli::export_envi(whole_scene, envi_options(dir.file("whole")));
    const std::vector<std::string> whole = vorpa_cli::envi_paths(dir.file("whole"));
    // Bytes per line of each data file, in the order of the first four names from envi_paths: 140,
    // 168, 308 and 7. The loop over f relies on both lists having the same order.
    const std::size_t line_bytes[] = {
        bands * pixels * sizeof(float), vorpa_cli::kLocationBands * pixels * sizeof(double),
        vorpa_cli::kObservationBands * pixels * sizeof(float), pixels};
    for (const bool reserved : {true, false}) {
        vorpa_cli::set_envi_space_reserved(reserved);
        for (const unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(reserved ? "reserved" : "line by line") + ", " +
                         std::to_string(threads) + " threads");
            const std::string prefix =
                dir.file("part" + std::to_string(threads) + (reserved ? "r" : "w"));
            FakeScene scene(lines, pixels, bands);
            ExportOptions o = envi_options(prefix);
            o.first_line = first;
            o.end_line = end;
            o.threads = threads;
            vorpa_cli::export_envi(scene, o);
            const std::vector<std::string> part = vorpa_cli::envi_paths(prefix);
            for (int f = 0; f < 4; ++f) {
                // For the radiance this is 22 * 140 = 3080 bytes from offset 7 * 140 = 980.
                const std::string want = read_text(whole[f]).substr(
                    first * line_bytes[f], (end - first) * line_bytes[f]);
                // substr silently shortens a range that passes the end, so without this check a
                // truncated whole-scene file could match an equally short part.
                ASSERT_EQ(want.size(), (end - first) * line_bytes[f]) << whole[f];
                // Compared as a bool, so that a mismatch prints the file's name and not kilobytes
                // of binary data.
                EXPECT_TRUE(read_text(part[f]) == want) << part[f];
            }
        }
    }
    vorpa_cli::set_envi_space_reserved(true);
    vorpa_cli::set_block_bytes(previous_block);
}

// The texts read back (whatever the locale) as the very same numbers.
TEST(ExportEnvi, ExactNumbersReadBackAsTheSameValue) {
    for (double v : {349.9999940395355, 0.1, 1e-30, -9999.0, 724522.127, 5.0}) {
        const std::string text = vorpa_cli::exact_number(v);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, v) << text;
    }
    // A float widened to double gets the short text of the float, not the longer digits of the
    // double. 0.1 below is a true double and gets its own shortest text.
    EXPECT_EQ(vorpa_cli::exact_number(static_cast<double>(365.9298f)), "365.9298");
    EXPECT_EQ(vorpa_cli::exact_number(0.1), "0.1");
}

TEST(ExportEnvi, BadBandListOfTheSceneHeaderIsCarried) {
    // (bbl line of the made scene's header, bbl of the _rdn.hdr): a list of
    // one 0 or 1 a band is carried, anything else gives 1 for every band.
    struct Case {
        const char *line;
        const char *bbl;
    };
    const Case cases[] = {
        {"bbl = {1, 0, 1.0, 1, 0.}", "{ 1, 0, 1, 1, 0 }"},
        {"", "{ 1, 1, 1, 1, 1 }"},
        {"bbl = {1, 0, 1}", "{ 1, 1, 1, 1, 1 }"},
        {"bbl = {1, 0, 1, 2, 1}", "{ 1, 1, 1, 1, 1 }"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        const vorpa_samples::PrismScene made = vorpa_test::small_prism_scene();
        std::vector<std::string> lines = vorpa_samples::prism_header_lines(made);
        if (c.line[0] != '\0') lines.insert(lines.begin() + 1, c.line);
        vorpa_samples::write_prism_image(dir.file(""), made);
        const std::string header = vorpa_samples::write_prism_header(dir.file(""), made, lines);
        const std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_scene(header, {});
        vorpa_cli::export_envi(*scene, envi_options(dir.file("made")));
        EXPECT_EQ(header_value(read_text(dir.file("made_rdn.hdr")), "bbl"), c.bbl);
    }
}

TEST(ExportEnviDeathTest, ExistingFilesAreKeptAndFailuresLeaveNothing) {
    ForkedDeathTests forked;
    ScratchDir dir;
    { std::ofstream(dir.file("kept_obs.hdr")) << "precious"; }
    FakeScene scene(3, 4, 2);
    EXPECT_EXIT(vorpa_cli::export_envi(scene, envi_options(dir.file("kept"))),
                ::testing::ExitedWithCode(1),
                "^vorpa export: .*/kept_obs\\.hdr exists; give --force to overwrite it\n$");
    EXPECT_EQ(read_text(dir.file("kept_obs.hdr")), "precious");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept_obs.hdr"});

    // Every file capped at 64 KiB, as on a full disk, and the export run as
    // `vorpa` runs it (its failure thrown to the top and reported there), in
    // blocks of 4 lines on 4 threads.  Reserved at its size, the radiance
    // file is refused before the first line is read; written line by line
    // (as on a file system that reserves no space), it fails midway, on the
    // thread whose write crosses the cap.  Either way the report names the
    // file, and none of the eight files (nor a temporary one) stays.
    FakeScene big(40, 200, 30);
    for (const bool reserved : {true, false}) {
        SCOPED_TRACE(reserved ? "reserved" : "line by line");
        auto capped_export = [&] {
            vorpa_test::cap_file_size(64 * 1024);
            vorpa_cli::set_block_bytes(4 * 200 * 30 * sizeof(float));
            vorpa_cli::set_envi_space_reserved(reserved);
            ExportOptions o = envi_options(dir.file("full"));
            o.threads = 4;
            try {
                const vorpa_cli::FailureHandler handler("export");
                vorpa_cli::export_envi(big, o);
            } catch (const vorpa_cli::CommandError &failure) {
                vorpa_cli::report_failure("export", failure);
                std::fflush(nullptr);
                _exit(failure.status());
            }
            _exit(0);
        };
        EXPECT_EXIT(capped_export(), ::testing::ExitedWithCode(1),
                    "^vorpa export: cannot write .*/full_rdn: " +
                        regex_text(std::strerror(EFBIG)) + "\n$");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept_obs.hdr"});
    }

    ExportOptions forced = envi_options(dir.file("kept"));
    forced.force = true;
    vorpa_cli::export_envi(scene, forced);
    EXPECT_EQ(dir.entries().size(), vorpa_cli::envi_paths("x").size());
    EXPECT_EQ(header_value(read_text(dir.file("kept_obs.hdr")), "bands"), "11");
}

#ifdef VORPA_CLI
TEST(ExportEnviCommand, ExitStatusAndMessages) {
    ScratchDir dir;
    const std::string sample =
        std::string(VORPA_SOURCE_DIR) + "/samples/prism/prm20160118t163646_rdn_ort.hdr";
    struct Case {
        std::string args;
        int status;
        const char *err;  // regex over standard error
    };
    const Case cases[] = {
        {"export " + sample + " -o x --format tiff", 2,
         "vorpa export: --format needs netcdf or envi, not 'tiff'\n"},
        {"export " + sample + " -o x --format envi --layout emit", 2,
         "vorpa export: --layout applies to --format netcdf only\n"},
        {"export " + sample + " -o x --layout ncf", 2,
         "vorpa export: --layout needs cf or emit, not 'ncf'\n"},
        {"export " + sample + " -o x --format envi --elevation high", 2,
         "vorpa export: --elevation needs a height in metres, not 'high'\n"},
        {"export " + sample + " -o " + dir.file("p") + " --format envi --lines 1:3", 0,
         "vorpa export: wrote lines 1:3 of 40 to .*/p_rdn, _loc, _obs, _quality and _glt in"},
        // --elevation beside --dem is the ground where the model has none.
        {"export " + sample + " -o q --format envi --elevation 1 --dem d.tif", 1,
         "vorpa export: d\\.tif: not a raster GDAL can read"},
        {"export " + sample + " -o " + dir.file("no") + " --format envi --dem " +
             dir.file("none.tif"),
         1, "vorpa export: .*/none\\.tif: not a raster GDAL can read"},
        // The sample's aircraft flies at 3.6 km.
        {"export " + sample + " -o " + dir.file("high") + " --format envi --elevation 9000", 1,
         "vorpa export: the ground elevation 9000.0 m at line 0 pixel 0 is at or above the "
         "aircraft's altitude of [0-9.]+ m\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        vorpa_test::CommandResult r = vorpa_test::run_vorpa(c.args, dir, 2);
        EXPECT_EQ(r.status, c.status) << r.text;
        EXPECT_THAT(r.text, ::testing::ContainsRegex(c.err));
    }
    // Only the lines 1:3 export wrote files.
    EXPECT_EQ(dir.entries().size(), vorpa_cli::envi_paths("x").size());

    // Into a folder, the files take the scene's flight name.
    ASSERT_TRUE(fs::create_directory(dir.file("folder")));
    vorpa_test::CommandResult r = vorpa_test::run_vorpa(
        "export " + sample + " -o " + dir.file("folder") + "/ --format envi --lines 0:2", dir,
        2);
    ASSERT_EQ(r.status, 0) << r.text;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.file("folder")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "prm20160118t163646_glt", "prm20160118t163646_glt.hdr",
                         "prm20160118t163646_loc", "prm20160118t163646_loc.hdr",
                         "prm20160118t163646_obs", "prm20160118t163646_obs.hdr",
                         "prm20160118t163646_quality", "prm20160118t163646_quality.hdr",
                         "prm20160118t163646_rdn", "prm20160118t163646_rdn.hdr"}));
}
#endif

}  // namespace
