// The `vorpa` command, run as a program on scenes written by the scene
// writer: what it prints, where the library's lines go, and its exit status.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "scene_writer.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

namespace fs = std::filesystem;
using vorpa_samples::PrismScene;

// Both streams are kept whole as raw bytes, so a test can compare them exactly, NUL bytes
// included, after the files behind them have been overwritten by a later run.
struct CliRun {
    int status;  // exit status, or -1 when the command did not exit normally
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, because the stream iterator is then at
// its end at once. Empty text alone therefore does not prove that the command ran; the status has
// to be checked as well.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets a scratch directory with a freshly written PRISM scene, and run() puts the
// command's captured output in that same directory. The AVIRIS fixture below builds on this one
// and adds its own files beside the scene.
class PrismCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the test's own name goes into the path, not its suite's. Tests of this fixture and
        // of the ones derived from it therefore need different names, or two running at once would
        // delete each other's files.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(VORPA_BINARY_DIR) + "/test-scratch/cli_test/" + info->name();
        // Clears what a run that was killed before TearDown may have left, so that checks such as
        // the one for an empty output directory start from a known state.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        scene_.lines = 11;
        scene_.samples = 13;
        scene_.bands = 6;
        header_ = vorpa_samples::write_prism_scene(dir_, scene_).header;
    }
    // This runs after a failed assertion too, so the files are gone by the time a failure is read;
    // that is why the checks stream the captured text into their messages.
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the command with `args`, standard output and error into files,
    // in the working directory `cwd` when one is given.
    CliRun run(const std::vector<std::string> &args, const std::string &cwd = "") {
        // The child opens these after its chdir, so dir_ must be an absolute path; with a relative
        // one the parent would look for the output in another place. Each call truncates the same
        // two files.
        const std::string out = dir_ + "/stdout.txt", err = dir_ + "/stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            // The child leaves through _exit, which skips the exit handlers and does not flush the
            // stdio buffers it inherited from the test program. Codes 126 and 127 mark a failed
            // setup and differ from the 0, 2 and 255 that the tests expect of the command.
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
            // The pointers refer to the strings in args, which stay alive until execv replaces the
            // process. No shell is involved, so spaces, newlines and leading dashes reach the
            // command unchanged. The list has to end with a null pointer.
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(VORPA_CLI));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(VORPA_CLI, argv.data());
            // Reached only when execv fails, since a successful call does not return.
            _exit(127);
        }
        int wstatus = 0;
        // Waiting comes before reading: once the child has ended, its output files are complete.
        waitpid(pid, &wstatus, 0);
        // An exit status keeps only its low eight bits, so a command that returns -1 shows up here
        // as 255. The -1 of CliRun therefore cannot be confused with an exit value; it means the
        // process was ended by a signal.
        return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, contents(out), contents(err)};
    }

    std::string dir_;
    // Tests use this shape again to work out indexes and to write further copies of the scene, so
    // it has to go on matching the files behind header_.
    PrismScene scene_;
    std::string header_;
};

// A plain, case-sensitive substring search. Callers anchor a piece themselves: "\nline 0 " matches
// only at the start of a line, and the space after the number keeps it from matching a longer one.
bool has(const std::string &text, const std::string &piece) {
    return text.find(piece) != std::string::npos;
}

// Progress lines of the library's line readers, which the scene handle the
// command reads through never prints.
const char *const kLibraryLines[] = {
    "getinbasename=", "Date of prism flight",     ">>0)",
    "i=0 wave=",      "Opening prism image file", "Rotation/easting"};

TEST_F(PrismCliTest, InfoSummarisesTheScene) {
    const CliRun r = run({"info", header_});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line :
         {"instrument      PRISM\n", "size            11 lines x 13 pixels\n",
          "bands           6, 350.000 to 1050.000 nm\n",
          "start time      2016-01-18T16:36:46.000Z\n",
          "end time        2016-01-18T16:37:00.000Z\n",
          "altitude        8.5344 km (first line), 8.5344 km (last line)\n",
          "solar zenith    first line ", "sensor zenith   first line 0.00"})
        EXPECT_TRUE(has(r.out, line)) << line << " in\n" << r.out;
    // The corner is the first pixel's centre, as the dump gives it.
    const CliRun d = run({"dump", header_, "--line", "0", "--pixel", "0"});
    ASSERT_EQ(d.status, 0) << d.err;
    double lon = 0, lat = 0;
    // A pixel row starts with two spaces and the number in a field of six, so pixel 0 appears as
    // seven spaces and a 0. The newline ties the match to the start of a row.
    const std::size_t row = d.out.find("\n       0 ");
    ASSERT_NE(row, std::string::npos) << d.out;
    std::istringstream fields(d.out.substr(row));
    fields.imbue(std::locale::classic());  // the tests run under a comma locale
    int pixel = -1;
    ASSERT_TRUE(fields >> pixel >> lon >> lat) << d.out;
    // The dump's longitude and latitude are read back and printed again with the same six
    // decimals, so the summary can be compared as text, with no tolerance.
    const std::string corner =
        vorpa_samples::format("  first line, first pixel  %12.6f  %12.6f\n", lon, lat);
    EXPECT_TRUE(has(r.out, corner)) << corner << " in\n" << r.out;
    for (const char *line : kLibraryLines) EXPECT_FALSE(has(r.out, line)) << line;
    EXPECT_EQ(r.err, "") << "the scene handle prints nothing";
}

// The dump of a line and pixel holds what the library gives for them.
TEST_F(PrismCliTest, DumpShowsTheLibraryValues) {
    const CliRun r =
        run({"dump", header_, "--line", "7", "--pixel=4", "--pixel", "12", "--grid-points"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line : kLibraryLines) EXPECT_FALSE(has(r.out, line)) << line;

    ::testing::internal::CaptureStdout();
    // The same line is read again through the library inside this process, with standard output
    // captured so that its progress lines stay out of the test's own output.
    PrismPrivateData *opened = nullptr;
    open_prism(header_.c_str(), &opened);
    vorpa_test::PrismKeeper data(opened);
    read_prism(data.get(), 7);
    ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(has(r.out, "\nline 7  time 2016-01-18T16:36:55.800Z  altitude 8.5344 km\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "\nline 0 ")) << "only the line asked";
    for (int p : {4, 12}) {
        // Lt holds the one line just read, with all bands of a pixel together. With 6 bands the
        // columns are bands 0, 3 and 5, so pixel 4 takes elements 24, 27 and 29.
        const int last = scene_.bands - 1, middle = scene_.bands / 2;
        const std::string row = vorpa_samples::format(
            "  %6d %12.6f %11.6f %8.3f %8.3f %8.3f %8.3f %12.4f %12.4f %12.4f\n", p,
            data->lon[p], data->lat[p], data->senz[p], data->sena[p], data->solz[p],
            data->sola[p], data->Lt[p * scene_.bands], data->Lt[p * scene_.bands + middle],
            data->Lt[p * scene_.bands + last]);
        EXPECT_TRUE(has(r.out, row)) << row << " in\n" << r.out;
    }
}

// By default the first, middle and last lines and pixels.
// info --files0: the scene's files alone, each ended by a NUL byte, the
// same as the summary's "file" lines; a path after "--" may start with "-"
// and hold a newline.
TEST_F(PrismCliTest, InfoFiles0ListsTheFilesForPrograms) {
    const CliRun summary = run({"info", header_});
    ASSERT_EQ(summary.status, 0) << summary.err;
    std::string want;
    std::istringstream lines(summary.out);
    // Only lines that begin with "file " count, since rfind with position 0 looks nowhere else.
    // The search for the name starts at index 4, the first blank after the word, and skips the
    // padding. The NUL is appended as a character, so it counts towards the string's length.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("file ", 0) == 0)
            want += line.substr(line.find_first_not_of(' ', 4)) + '\0';
    // Without this, a summary with no file lines and an empty listing would compare as equal.
    ASSERT_FALSE(want.empty());
    const CliRun listed = run({"info", "--files0", "--", header_});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, want);

    const std::string odd = "-a\nfolder";
    fs::create_directories(dir_ + "/" + odd);
    const std::string header =
        vorpa_samples::write_prism_scene(dir_ + "/" + odd, scene_).header;
    // The name is relative to dir_, the working directory of the runs below, so the argument
    // itself begins with "-".
    const std::string name = odd + "/" + fs::path(header).filename().string();
    const CliRun inside = run({"info", "--files0", "--", name}, dir_);
    EXPECT_EQ(inside.status, 0) << inside.err;
    // Two entries are expected, the header and the image, whose name is the header's without the
    // four characters of ".hdr".
    EXPECT_EQ(inside.out, name + '\0' + name.substr(0, name.size() - 4) + '\0');
    EXPECT_EQ(run({"info", "--files0", name}, dir_).status, 2);  // an option without "--"
}

TEST_F(PrismCliTest, DumpDefaults) {
    const CliRun r = run({"dump", header_});
    ASSERT_EQ(r.status, 0) << r.err;
    // With neither --line nor --pixel given, 11 lines give 0, 5 and 10, and 13 pixels give 0, 6
    // and 12.
    for (const char *line : {"\nline 0 ", "\nline 5 ", "\nline 10 "})
        EXPECT_TRUE(has(r.out, line)) << line;
    std::istringstream rows(r.out);
    int pixel_rows = 0;
    for (std::string row; std::getline(rows, row);) {
        int p = -1;
        // A pixel row is told from other lines by a leading number and at least four blanks before
        // it; the two-space margin and the field of six give these numbers six or more. Three
        // lines of three pixels make the nine rows counted below.
        if (std::sscanf(row.c_str(), " %d ", &p) == 1 && row.compare(0, 4, "    ") == 0) {
            EXPECT_TRUE(p == 0 || p == 6 || p == 12) << row;
            ++pixel_rows;
        }
    }
    EXPECT_EQ(pixel_rows, 9);
}

TEST_F(PrismCliTest, BadArgumentsExitWithStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", header_},
        {"info"},
        {"info", header_, "--bogus"},
        {"info", header_, header_},
        {"info", "--help=yes"},
        {"dump", header_, "--line", "11"},
        {"dump", header_, "--line", "-1"},
        {"dump", header_, "--pixel", "13"},
        {"dump", header_, "--pixel", "3x"},
        {"dump", header_, "--line"},
        {"dump", "--line", "2"},
        {"info", header_, "--image", "x"},  // AVIRIS only
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const std::string &a : args) shown += " " + a;
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 2) << "vorpa" << shown << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "vorpa")) << shown;
        EXPECT_TRUE(has(r.err, "--help")) << "a hint to --help:" << shown << "\n" << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(PrismCliTest, Help) {
    const struct {
        std::vector<std::string> args;
        const char *usage;
    } cases[] = {
        {{"--help"}, "usage: vorpa COMMAND"},
        {{"--version"}, "vorpa " VORPA_VERSION_STRING "\n"},
        {{"info", "--help"}, "usage: vorpa info HEADER"},
        {{"dump", "--help"}, "usage: vorpa dump HEADER [--line N]... [--pixel P]..."},
    };
    for (const auto &c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 0);
        // Compares only the start of the output, so the rest of a help text may change freely.
        // Output shorter than the expected text fails.
        EXPECT_EQ(r.out.compare(0, std::string(c.usage).size(), c.usage), 0) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A fault of the scene's files is one line, "vorpa COMMAND: " and the
// library's sentence naming the file and what is wrong with it, with status
// 255; nothing on standard output, and an export leaves no file.
TEST_F(PrismCliTest, FaultsOfTheFilesNameTheFileAndTheKey) {
    // This file and the next have the same contents and differ only in name. The first is refused
    // as no known kind of scene, while the prm name gets the second as far as the check of its
    // keys.
    vorpa_samples::write_text_lines(dir_ + "/scene.hdr", {"ENVI", "samples = 3"},
                                    vorpa_samples::LineEnd::Lf);
    vorpa_samples::write_text_lines(dir_ + "/prm20160118t163646_bad.hdr",
                                    {"ENVI", "samples = 3"}, vorpa_samples::LineEnd::Lf);
    fs::create_directories(dir_ + "/cut");
    const std::string cut_header =
        vorpa_samples::write_prism_scene(dir_ + "/cut", scene_).header;
    const std::string cut_image = dir_ + "/cut/prm20160118t163646_rdn_ort";
    // A line takes an eleventh of the image. Dividing before multiplying leaves exactly seven
    // whole lines, so the cut falls between lines.
    fs::resize_file(cut_image, fs::file_size(cut_image) / 11 * 7);
    fs::create_directories(dir_ + "/out");
    const struct {
        std::vector<std::string> args;
        std::string cwd;
        std::string err;
    } cases[] = {
        {{"info", "nonexist.hdr"},
         dir_,
         "vorpa info: nonexist.hdr: No such file or directory\n"},
        {{"info", dir_ + "/scene.hdr"},
         "",
         "vorpa info: " + dir_ +
             "/scene.hdr: is not a scene this library reads (a PRISM header prm..., an "
             "AVIRIS header f..., or a preprocessed-scene descriptor)\n"},
        {{"info", dir_ + "/prm20160118t163646_bad.hdr"},
         "",
         "vorpa info: " + dir_ + "/prm20160118t163646_bad.hdr: \"lines\" is missing\n"},
        // The image holds 7 of the 11 lines: the handle refuses it at open.
        {{"export", cut_header, "-o", dir_ + "/out/cut.nc", "--quiet"},
         "",
         "vorpa export: " + cut_image +
             ": the image holds 7 of the 11 lines the header gives\n"},
    };
    for (const auto &c : cases) {
        // Names the path under test in any failure, since all the cases share the same checks.
        SCOPED_TRACE(c.args[1]);
        const CliRun r = run(c.args, c.cwd);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(dir_ + "/out"));

    // The image gone: named as the file that is missing.
    fs::remove(dir_ + "/prm20160118t163646_rdn_ort");
    // The header is still in place; the message has to name the image, a path the user never
    // typed.
    const CliRun gone = run({"info", header_});
    EXPECT_EQ(gone.status, 255);
    EXPECT_EQ(gone.err, "vorpa info: " + dir_ +
                            "/prm20160118t163646_rdn_ort: No such file or directory\n");
}

// Times as the summaries print them: rounded to milliseconds first, and no
// date for a time that is not one.
TEST(CliTimeText, Iso8601) {
    // 946684859.9996 is 59.9996 s into a minute; rounding first carries it into the next minute,
    // where splitting first could print 1000 ms. The time -0.5 needs rounding down to the second
    // before, not towards zero. NaN, infinity and -1e300 have no calendar date.
    const struct {
        double unix_time;
        const char *text;
    } cases[] = {
        {946684800.5, "2000-01-01T00:00:00.500Z"},
        {946684859.9996, "2000-01-01T00:01:00.000Z"},
        {-0.5, "1969-12-31T23:59:59.500Z"},
        {std::nan(""), "(no time)"},
        {HUGE_VAL, "(no time)"},
        {-1e300, "(no time)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vorpa_cli::iso8601(c.unix_time), c.text) << c.unix_time;
}

// ---------------------------------------------------------------------------
// AVIRIS scenes
// ---------------------------------------------------------------------------

class AvirisCliTest : public PrismCliTest {
protected:
    void SetUp() override {
        // The base goes first because it empties and creates dir_; files written before it would
        // be lost.
        PrismCliTest::SetUp();
        aviris_.lines = 9;
        aviris_.samples = 11;
        aviris_.bands = 8;
        files_ = vorpa_samples::write_aviris_scene(dir_, aviris_);
        track_.lines = aviris_.lines;
        track_.hours_per_line = 1.0 / 64;  // 56.25 s, exact in binary
        // The track lies beside the scene but is not picked up by itself: the tests bring it in
        // through --nav or a descriptor, and the observation path is tested with it present.
        vorpa_samples::write_aviris_track(dir_ + "/track.txt", track_);
    }
    vorpa_samples::AvirisScene aviris_;
    vorpa_samples::AvirisFiles files_;
    vorpa_samples::AvirisTrack track_;
};

const char *const kAvirisLibraryLines[] = {"Date of AVIRIS flight",
                                           "Opening AVIRIS image file"};

// The observation path: the ephemeris elevation (m) is shown in km.
TEST_F(AvirisCliTest, InfoOnTheObservationPath) {
    const CliRun r = run({"info", files_.header});
    ASSERT_EQ(r.status, 0) << r.err;
    // These are strings rather than literals because two of the lines contain paths known only at
    // run time.
    for (const std::string &line : std::vector<std::string>{
             "instrument      AVIRIS\n", "file            " + files_.ephemeris + "\n",
             "file            " + files_.gain + "\n", "size            9 lines x 11 pixels\n",
             "bands           8, 400.500 to 2496.240 nm\n",
             "radiance units  uW cm-2 nm-1 sr-1\n",
             "start time      2018-05-22T18:30:00.000Z\n",
             "end time        2018-05-22T18:37:30.000Z\n",
             "altitude        18.9490 km (first line), 18.9690 km (last line)\n"})
        EXPECT_TRUE(has(r.out, line)) << line << " in\n" << r.out;
    for (const char *line : kAvirisLibraryLines) EXPECT_FALSE(has(r.out, line)) << line;
    EXPECT_EQ(r.err, "") << "the scene handle prints nothing";
}

// The navigation path through --nav and --gain: the dump holds what the
// library gives, the track's altitude in km as it stands.
TEST_F(AvirisCliTest, DumpWithNavigationAndGainOptions) {
    // A copy, so that aviris_ keeps the gains its own files were written with and only the list
    // passed to --gain differs.
    vorpa_samples::AvirisScene listed = aviris_;
    listed.gains = {100, 110, 120, 130, 140, 150, 160, 170};
    vorpa_samples::write_aviris_gain_list(dir_ + "/gains.txt", listed);
    const CliRun r = run({"dump", files_.header, "--nav", dir_ + "/track.txt", "--gain",
                          dir_ + "/gains.txt", "--line", "4", "--pixel", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\nline 4  time 2018-05-22T19:48:45.000Z  altitude 19.5000 km\n"))
        << r.out;

    ::testing::internal::CaptureStdout();
    AvirisPrivateData *opened = nullptr;
    open_aviris(files_.header.c_str(), "", (dir_ + "/track.txt").c_str(),
                (dir_ + "/gains.txt").c_str(), &opened);
    vorpa_test::AvirisKeeper data(opened);
    read_aviris(data.get(), 4);
    ::testing::internal::GetCapturedStdout();
    const int k = 4 * aviris_.samples + 5;
    const std::string row = vorpa_samples::format(
        "  %6d %12.6f %11.6f %8.3f %8.3f %8.3f %8.3f %12.4f %12.4f %12.4f\n", 5, data->lon[k],
        data->lat[k], data->senz[k], data->sena[k], data->solz[k], data->sola[k], data->Lt[5],
        data->Lt[4 * aviris_.samples + 5], data->Lt[7 * aviris_.samples + 5]);
    EXPECT_TRUE(has(r.out, row)) << row << " in\n" << r.out;
    // Checks the library itself, since the row above would also match if command and library
    // shared a wrong gain. The first band's gain in the list is 100, so its radiance is the stored
    // count divided by 100.
    EXPECT_EQ(data->Lt[5],
              static_cast<float>(vorpa_samples::aviris_dn(aviris_, 4, 5, 0) / 100.0));
}

// A descriptor is recognised by its marker; its relative names are looked
// up beside the descriptor first, and a name given as an option wins.
TEST_F(AvirisCliTest, DescriptorNamesTheFiles) {
    const std::string base = aviris_.name;
    vorpa_samples::write_aviris_descriptor(dir_ + "/scene.preproc", base + "_sc01_ort_img.hdr",
                                           base + "_sc01_ort_img", "track.txt", "");
    const CliRun r = run({"info", "scene.preproc"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Run from the descriptor's own directory, the names are shown as they were written, with no
    // directory put in front, and the descriptor comes before the files it names.
    EXPECT_TRUE(has(r.out, "file            scene.preproc\nfile            " + base +
                               "_sc01_ort_img.hdr\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "file            track.txt\n")) << r.out;
    EXPECT_TRUE(has(r.out, "file            " + base + ".gain\n")) << r.out;
    // The track's altitude, not the 18.9490 km of the scene's ephemeris, which shows that the
    // descriptor's navigation file was read and not just listed.
    EXPECT_TRUE(has(r.out, "altitude        19.5000 km")) << r.out;

    vorpa_samples::write_text_lines(dir_ + "/gains.txt",
                                    {"50", "50", "50", "50", "50", "50", "50", "50"},
                                    vorpa_samples::LineEnd::Lf);
    const CliRun option = run({"info", "scene.preproc", "--gain", "gains.txt"}, dir_);
    ASSERT_EQ(option.status, 0) << option.err;
    EXPECT_TRUE(has(option.out, "file            gains.txt\n")) << option.out;
    // The option replaces the scene's own gain file in the list; it is not added to it.
    EXPECT_FALSE(has(option.out, base + ".gain\n")) << option.out;

    vorpa_samples::write_aviris_descriptor(dir_ + "/empty.preproc", "", "", "track.txt", "");
    const CliRun empty = run({"info", "empty.preproc"}, dir_);
    EXPECT_EQ(empty.status, 255);
    EXPECT_EQ(empty.err, "vorpa info: empty.preproc: the descriptor names no \"hdrfile\"\n");

    // Run elsewhere, the relative names are found beside the descriptor.
    const CliRun elsewhere = run({"info", dir_ + "/scene.preproc"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_TRUE(has(elsewhere.out, "file            " + dir_ + "/track.txt\n"))
        << elsewhere.out;
}

// The bundled samples open from the repository root, as `make demo` runs.
TEST_F(AvirisCliTest, BundledSamplesFromTheRepositoryRoot) {
    // The second path is a descriptor with an ordinary .txt name, so it can only be recognised by
    // what it contains.
    for (const char *path : {"samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr",
                             "samples/aviris/f100517t01p00r11rdn_b_preproc.txt"}) {
        // The paths are relative, so the working directory has to be the source tree. The captured
        // output still goes to the scratch directory.
        const CliRun r = run({"dump", path, "--line", "3"}, VORPA_SOURCE_DIR);
        EXPECT_EQ(r.status, 0) << path << "\n" << r.err;
        EXPECT_TRUE(has(r.out, "AVIRIS " + std::string(path))) << r.out;
    }
}

}  // namespace
