// The bad-input table: one row per fault of an input file or a call, each run
// end to end through the public interface on a valid scene of which one file
// is replaced (open, read every line, close), with the one-line report and
// exit status expected, or "opens" when the scene must open and read through.
//
// Adding a row: name the file it replaces (the Kind), give the file as text,
// as a file kept in tests/bad_input/, as a valid file with some lines edited,
// or as a folder or a device in its place, and the outcome.  In a report,
// "line #" stands for the source line of the report.  "{dir}" in a text or a
// kept file is replaced by the folder of the scene.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "output_tests.h"
#include "prism_scenes.h"
#include "scene_writer.h"
#include "scratch_dir.h"
#include "vorpa.h"

namespace {

using vorpa_samples::AvirisScene;
using vorpa_samples::AvirisTrack;
using vorpa_samples::PrismScene;
using vorpa_test::ScratchDir;

// The file of a valid scene that a row replaces.
enum class Kind {
    PrismHeader,
    PrismImage,
    AvirisHeader,  // observation path
    AvirisImage,
    ObsHeader,
    Ephemeris,
    ObsImage,
    DotGain,    // the scene's ".gain"
    GainFile,   // a gain file the caller names
    NavTrack,   // navigation path: header, image and this track
    NavHeader,  // the header of a navigation-path scene
    NavImage,
    Descriptor,  // names the navigation-path scene's files
};

// What takes the file's place.
struct Input {
    enum Form { Text, Kept, Edited, Folder, Device, Valid } form = Valid;
    std::string text;  // Text: the bytes; Kept: the file name under tests/bad_input
    // Edited: each header line that starts with the first text is replaced by
    // the second (removed when it is empty); a first text that no line starts
    // with adds the second as a new line after the first line.
    std::vector<std::pair<std::string, std::string>> edits;
};

Input text(std::string bytes) { return {Input::Text, std::move(bytes), {}}; }
Input kept(std::string name) { return {Input::Kept, std::move(name), {}}; }
Input edited(std::vector<std::pair<std::string, std::string>> edits) {
    return {Input::Edited, "", std::move(edits)};
}
Input folder() { return {Input::Folder, "", {}}; }
Input device() { return {Input::Device, "", {}}; }  // /dev/zero, through a link
Input valid() { return {}; }

struct Row {
    const char *name;
    Kind kind;
    Input input;
    int status;                   // exit status; 0 with an empty report: "opens"
    std::string report;           // the last line written, without its line end
    std::vector<int> lines = {};  // lines read; empty: every line of the scene
};

constexpr int kOpens = 0;
constexpr int kBadFile = 255;  // status -1 as the shell sees it

const char kAvirisRequired[] =
    "-E- src/libvorpa/read_aviris line #: unable to read all of the required metadata from "
    "AVIRIS file";
const char kPrismRequired[] =
    "-E- src/libvorpa/read_prism line #: unable to read all of the required metadata from "
    "prism file";

std::string outside(int line, int last) {
    return "-E- src/libvorpa/read_aviris line #: scan line " + std::to_string(line) +
           " is outside the scene (0 to " + std::to_string(last) + ")";
}
std::string cannot_open(const std::string &unit, const std::string &path) {
    return "-E- src/libvorpa/" + unit + " line #: unable to open " + path;
}
std::string short_line(long long want, long long got) {
    return "-E- src/libvorpa/jplaeriallib line #: Wrong Lt data read size: want " +
           std::to_string(want) + " got " + std::to_string(got);
}

// The scenes the rows start from.  AVIRIS: 12 lines x 21 pixels x 16 bands,
// navigation track of 12 lines.  PRISM: 7 lines x 9 pixels x 5 bands.
AvirisScene aviris_scene() { return AvirisScene{}; }
PrismScene prism_scene() { return vorpa_test::small_prism_scene(); }

const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
        // Lines outside the scene, on both AVIRIS paths.
        {"AvirisLineAfterTheLast", Kind::AvirisHeader, valid(), 1, outside(12, 11), {12}},
        {"AvirisLineMinusOne", Kind::AvirisHeader, valid(), 1, outside(-1, 11), {-1}},
        {"AvirisLineMinusFive", Kind::AvirisHeader, valid(), 1, outside(-5, 11), {-5}},
        {"AvirisLine2To28",
         Kind::AvirisHeader,
         valid(),
         1,
         outside(268435456, 11),
         {268435456}},
        {"NavLineAfterTheLast", Kind::NavTrack, valid(), 1, outside(12, 11), {12}},
        {"NavLineMinusOne", Kind::NavTrack, valid(), 1, outside(-1, 11), {-1}},
        {"NavLine2To28", Kind::NavTrack, valid(), 1, outside(268435456, 11), {268435456}},

        // Free text in the description block that names tags opens.
        {"DescriptionNamesInterleave", Kind::AvirisHeader,
         edited({{"description = {",
                  "description = {\n  AVIRIS radiance, band interleaved by "
                  "line"}}),
         kOpens, ""},
        {"DescriptionNamesWavelengthAndBand", Kind::AvirisHeader,
         edited({{"description = {",
                  "description = {\n  radiance at each wavelength in each "
                  "band"}}),
         kOpens, ""},
        {"DescriptionOnOneLineNamesTags", Kind::AvirisHeader,
         edited({{"ENVI",
                  "ENVI\nnote = {lines and samples of one band, interleave as "
                  "written}"}}),
         kOpens, ""},
        {"DescriptionKept", Kind::AvirisHeader, kept("aviris_description_free_text.hdr"),
         kOpens, ""},
        // Found by fuzzing: tag words inside the Northing line's value, and no
        // lines or samples line of their own, once made a scene of 39478 x
        // 39478 pixels (gigabytes of arrays, seconds under the sanitizer)
        // before the observation image's short read.
        {"TagWordsInsideTheNorthingLine", Kind::AvirisHeader,
         edited(
             {{"  upper left corner (1,1) (Northing)",
               "  upper left corner (1,1) (Northing) =        39478samples yte olines   = 5}"},
              {"samples", ""},
              {"lines", ""}}),
         1, kAvirisRequired},

        // Map values that are not finite numbers.
        {"AvirisPixelSizeBeyondFloat", Kind::AvirisHeader,
         edited({{"  AVIRIS orthocorrected file, pixel size",
                  "  AVIRIS orthocorrected file, pixel size = 1e39"}}),
         1, kAvirisRequired},
        {"AvirisEastingBeyondFloat", Kind::AvirisHeader,
         edited({{"  upper left corner (1,1) (Easting)",
                  "  upper left corner (1,1) (Easting) = -4e38"}}),
         1, kAvirisRequired},
        {"AvirisNorthingBeyondFloat", Kind::AvirisHeader,
         edited({{"  upper left corner (1,1) (Northing)",
                  "  upper left corner (1,1) (Northing) = 1e300}"}}),
         1, kAvirisRequired},
        {"AvirisRotationBeyondFloat", Kind::AvirisHeader,
         edited({{"  rotation angle", "  rotation angle = 1e39"}}), 1, kAvirisRequired},
        {"NavPathIgnoresMapValues", Kind::NavHeader,
         edited({{"  AVIRIS orthocorrected file, pixel size",
                  "  AVIRIS orthocorrected file, pixel size = 1e39"}}),
         kOpens, ""},
        {"PrismEastingNotANumber", Kind::PrismHeader,
         edited({{"map info",
                  "map info = {UTM, 1, 1, nan, 4100000, 5, 5, 11, North, "
                  "WGS-84, units=Meters, rotation=0}"}}),
         1, kPrismRequired},
        {"PrismPixelSizeInfinite", Kind::PrismHeader,
         edited({{"map info",
                  "map info = {UTM, 1, 1, 500000, 4100000, 1e999, 1e999, 11, "
                  "North, WGS-84, units=Meters, rotation=0}"}}),
         1, kPrismRequired},
        {"PrismRotationNotANumber", Kind::PrismHeader,
         edited({{"map info",
                  "map info = {UTM, 1, 1, 500000, 4100000, 5, 5, 11, North, "
                  "WGS-84, units=Meters, rotation=inf}"}}),
         1, kPrismRequired},

        // Headers that claim far more samples than the image holds end at the
        // first line's short read, at once, before any geometry (the image
        // holds 7 x 9 x 5 floats, or 12 x 21 x 16 int16).  Fuzzing found both
        // (fuzz/crashes/: 36 s and 3 GB for a PRISM header, 11 s for a
        // navigation-path header, under the sanitizer, before they were fixed).
        {"PrismSamplesFarBeyondTheImage", Kind::PrismHeader,
         edited({{"samples", "samples = 10000000"}}), 1, short_line(50000000LL, 315)},
        {"PrismLastLineCut", Kind::PrismImage, text(std::string(6 * 9 * 5 * 4 + 8, '\0')), 1,
         short_line(45, 2)},
        {"NavSamplesFarBeyondTheImage", Kind::NavHeader,
         edited({{"samples", "samples = 2000000"}}), 1, short_line(32000000LL, 4032)},
        {"AvirisImageShortOfItsFirstLine", Kind::AvirisImage,
         text(std::string(16 * 21 * 2 - 1, '\0')), 1, short_line(336, 335)},

        // Folders and devices in place of a file.
        {"PrismHeaderDevice", Kind::PrismHeader, device(), kBadFile,
         cannot_open("read_prism", "{path}")},
        {"PrismHeaderFolder", Kind::PrismHeader, folder(), kBadFile,
         cannot_open("read_prism", "{path}")},
        {"PrismImageDevice", Kind::PrismImage, device(), kBadFile,
         cannot_open("read_prism", "{path}")},
        {"AvirisHeaderDevice", Kind::AvirisHeader, device(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"AvirisHeaderFolder", Kind::AvirisHeader, folder(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"AvirisImageFolder", Kind::AvirisImage, folder(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"ObsHeaderDevice", Kind::ObsHeader, device(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"EphemerisFolder", Kind::Ephemeris, folder(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"ObsImageDevice", Kind::ObsImage, device(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"GainFileDevice", Kind::GainFile, device(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"NavTrackDevice", Kind::NavTrack, device(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"NavTrackFolder", Kind::NavTrack, folder(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        {"DescriptorFolder", Kind::Descriptor, folder(), kBadFile,
         cannot_open("read_aviris", "{path}")},
        // A ".gain" that is a device is one that cannot be opened: default
        // gains, with the report that does not end the process.
        {"DotGainDevice", Kind::DotGain, device(), kOpens, ""},
        // A descriptor naming a device as its gain file.
        {"DescriptorNamesADeviceAsGainFile", Kind::Descriptor,
         text("AVIRIS_PREPROC_HDR\nhdrfile = {dir}/f180522t01p00r07rdn_e_sc01_ort_img.hdr\n"
              "navfile = {dir}/track.txt\ngainfile = /dev/zero\n"),
         kBadFile, cannot_open("read_aviris", "/dev/zero")},
    };
    return table;
}

// `text` with every "{dir}" replaced by `dir`.
std::string with_dir(std::string text, const std::string &dir) {
    for (std::size_t at = text.find("{dir}"); at != std::string::npos;
         at = text.find("{dir}", at + dir.size()))
        text.replace(at, 5, dir);
    return text;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> apply_edits(std::vector<std::string> lines, const Input &input) {
    for (const auto &[start, replacement] : input.edits) {
        bool found = false;
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            if (it->compare(0, start.size(), start) != 0) continue;
            found = true;
            if (replacement.empty())
                lines.erase(it);
            else
                *it = replacement;
            break;
        }
        if (!found) lines.insert(lines.begin() + 1, replacement);
    }
    return lines;
}

// The scene of a row, written into a folder: what the run opens.
struct Scene {
    bool prism = false;
    std::string header;  // PRISM or AVIRIS header
    std::string image;   // AVIRIS image name passed to open_aviris ("" for the default)
    std::string nav;
    std::string gain;
    std::string descriptor;
    std::string target;                    // the file the row replaces
    std::vector<std::string> valid_lines;  // the target's valid text, when it is one
};

Scene write_scene(const ScratchDir &dir, Kind kind) {
    const std::string root = dir.file("");
    Scene s;
    if (kind == Kind::PrismHeader || kind == Kind::PrismImage) {
        const PrismScene scene = prism_scene();
        const vorpa_samples::PrismFiles files = vorpa_samples::write_prism_scene(root, scene);
        s.prism = true;
        s.header = files.header;
        s.target = kind == Kind::PrismHeader ? files.header : files.image;
        if (kind == Kind::PrismHeader) s.valid_lines = vorpa_samples::prism_header_lines(scene);
        return s;
    }
    const AvirisScene scene = aviris_scene();
    const vorpa_samples::AvirisFiles files = vorpa_samples::write_aviris_scene(root, scene);
    s.header = files.header;
    switch (kind) {
        case Kind::AvirisHeader:
        case Kind::NavHeader:
            s.target = files.header;
            s.valid_lines = vorpa_samples::aviris_header_lines(scene);
            break;
        case Kind::AvirisImage:
        case Kind::NavImage:
            s.target = files.image;
            break;
        case Kind::ObsHeader:
            s.target = files.obs_header;
            break;
        case Kind::Ephemeris:
            s.target = files.ephemeris;
            break;
        case Kind::ObsImage:
            s.target = files.obs_image;
            break;
        case Kind::DotGain:
            s.target = files.gain;
            break;
        case Kind::GainFile:
            s.gain = dir.file("gains.txt");
            vorpa_samples::write_aviris_gain_list(s.gain, scene);
            s.target = s.gain;
            break;
        default:
            break;
    }
    if (kind == Kind::NavTrack || kind == Kind::NavHeader || kind == Kind::NavImage ||
        kind == Kind::Descriptor) {
        AvirisTrack track;
        track.lines = scene.lines;
        s.nav = dir.file("track.txt");
        vorpa_samples::write_aviris_track(s.nav, track);
        if (kind == Kind::NavTrack) {
            s.target = s.nav;
            s.valid_lines = vorpa_samples::aviris_track_lines(track);
        }
    }
    if (kind == Kind::Descriptor) {
        s.descriptor = dir.file("preproc.txt");
        vorpa_samples::write_aviris_descriptor(s.descriptor, s.header, "", s.nav, "");
        s.target = s.descriptor;
    }
    return s;
}

// Puts the row's input in place of the target file.
void place_input(const Row &row, const Scene &scene, const std::string &dir) {
    const Input &input = row.input;
    if (input.form == Input::Valid) return;
    std::remove(scene.target.c_str());
    std::string bytes;
    switch (input.form) {
        case Input::Folder:
            ASSERT_EQ(mkdir(scene.target.c_str(), 0755), 0) << scene.target;
            return;
        case Input::Device:
            ASSERT_EQ(symlink("/dev/zero", scene.target.c_str()), 0) << scene.target;
            return;
        case Input::Text:
            bytes = with_dir(input.text, dir);
            break;
        case Input::Kept:
            bytes = with_dir(
                read_file(std::string(VORPA_SOURCE_DIR) + "/tests/bad_input/" + input.text),
                dir);
            break;
        case Input::Edited: {
            ASSERT_FALSE(scene.valid_lines.empty()) << "no text to edit for " << row.name;
            for (const std::string &line : apply_edits(scene.valid_lines, input))
                bytes += line + "\n";
            break;
        }
        case Input::Valid:
            return;
    }
    vorpa_test::FilePtr fp(std::fopen(scene.target.c_str(), "wb"));
    ASSERT_NE(fp, nullptr) << scene.target;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp.get()), bytes.size());
}

// Opens the scene, reads the row's lines (every line when it names none),
// closes it and ends the process with status 0.  Everything goes to standard
// error, so that the last line written is the report of a fault.
[[noreturn]] void run(const Row &row, const Scene &scene) {
    // Every row is done in a few milliseconds; a read that never ends, or
    // one whose work grows with what a header claims, runs out of CPU time
    // and fails the row instead of holding up the suite.
    const rlimit cpu = {3, 3};
    setrlimit(RLIMIT_CPU, &cpu);
    dup2(2, 1);
    if (scene.prism) {
        PrismPrivateData *data = nullptr;
        open_prism(scene.header.c_str(), &data);
        std::vector<int> lines = row.lines;
        if (lines.empty())
            for (int i = 0; i < data->nscan; ++i) lines.push_back(i);
        for (int line : lines) read_prism(data, line);
        close_prism(data);
        std::fflush(stdout);
        std::exit(0);
    }
    std::string header = scene.header, image = scene.image, nav = scene.nav, gain = scene.gain;
    if (!scene.descriptor.empty()) {
        constexpr int kLen = 4096;
        std::vector<char> names(4 * kLen, '\0');
        char *h = names.data(), *i = h + kLen, *n = i + kLen, *g = n + kLen;
        if (checkAvProcessFile(scene.descriptor.c_str(), h, i, n, g, kLen) != 1) {
            std::fputs("not a descriptor\n", stderr);
            std::exit(3);
        }
        header = h, image = i, nav = n, gain = g;
    }
    AvirisPrivateData *data = nullptr;
    open_aviris(header.c_str(), image.c_str(), nav.c_str(), gain.c_str(), &data);
    std::vector<int> lines = row.lines;
    if (lines.empty())
        for (int i = 0; i < data->nscan; ++i) lines.push_back(i);
    for (int line : lines)
        if (read_aviris(data, line) != 0) {
            std::fputs("short line\n", stderr);
            std::exit(4);
        }
    close_aviris(data);
    std::free(data);
    std::fflush(stdout);
    std::exit(0);
}

// The report as a pattern for the last line of the output.
std::string last_line_pattern(const std::string &report) {
    std::string out;
    for (std::size_t k = 0; k < report.size(); ++k) {
        if (report.compare(k, 7, " line #") == 0) {
            out += " line [0-9]+";
            k += 6;
            continue;
        }
        if (std::strchr(".[]()*+?{}|^$\\", report[k]) != nullptr) out += '\\';
        out += report[k];
    }
    return "(^|\n)" + out + "\n$";
}

// A row is shown by its name in failure messages.
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class BadInputDeathTest : public ::testing::TestWithParam<Row> {};

TEST_P(BadInputDeathTest, EndsWithItsReportOrOpens) {
    const Row &row = GetParam();
    vorpa_test::ForkedDeathTests forked;
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const Scene scene = write_scene(dir, row.kind);
    std::string root = dir.file("");
    root.pop_back();  // without its trailing "/"
    place_input(row, scene, root);
    if (row.status == kOpens && row.report.empty()) {
        EXPECT_EXIT(run(row, scene), ::testing::ExitedWithCode(0), "");
        return;
    }
    std::string report = row.report;
    const std::size_t at = report.find("{path}");
    if (at != std::string::npos) report.replace(at, 6, scene.target);
    EXPECT_EXIT(run(row, scene), ::testing::ExitedWithCode(row.status),
                last_line_pattern(report));
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputDeathTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
