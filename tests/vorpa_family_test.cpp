// The vorpa_ family: the scene routines with their reports returned instead of
// ending the process.  A failure must hand back the exact report and status,
// leave no memory, file or transform behind (this program runs with leak
// detection on under AddressSanitizer), and leave the library as usable as
// before: the bundled scenes read after a series of failures give the bytes
// they gave before it.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scene_writer.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

using vorpa_samples::AvirisScene;
using vorpa_samples::PrismScene;
using vorpa_test::ScratchDir;

using PrismPtr = vorpa_test::PrismKeeper;
using AvirisPtr = vorpa_test::AvirisKeeper;

// The constants below are built from this one. Objects at namespace scope in one source file are
// initialised in the order they are defined, so it has to stay above them. Starting from the
// source directory macro keeps the tests independent of the working directory.
const std::string kSamples = std::string(VORPA_SOURCE_DIR) + "/samples/";
const std::string kPrismSample = kSamples + "prism/prm20160118t163646_rdn_ort.hdr";
const std::string kAvirisSample = kSamples + "aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr";
// This scene is read together with the track and gain files named below, while kAvirisSample is
// read without either, so the two samples take different ways through the open routine.
const std::string kAvirisNavSample = kSamples + "aviris/f100517t01p00r11rdn_b_sc01_ort_img.hdr";
const std::string kAvirisNavTrack = kSamples + "aviris/f100517t01p00r11rdn_b_nav.txt";
const std::string kAvirisNavGains = kSamples + "aviris/f100517t01p00r11rdn_b_gains.txt";

// Open file descriptors of the process: a failed open must not keep one.
int open_descriptors() {
    // The count includes the entries "." and ".." and the descriptor that opendir itself holds. It
    // is therefore higher than the real number by a fixed amount, and only comparing two results
    // of this function is meaningful.
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Fields are compared as raw bytes rather than as numbers, so a NaN equals the same NaN and a
// change from 0.0 to -0.0 is noticed.
void append(std::string *bytes, const void *data, std::size_t size) {
    bytes->append(static_cast<const char *>(data), size);
}

// Every line of a scene read with the family, as the bytes of the fields a
// read sets: time, altitude, geolocation, angles and radiance.
std::string prism_bytes(PrismPrivateData *scene) {
    // The PRISM arrays are taken from their start after every read, without a line offset, because
    // each read puts its line there. The bytes must therefore be copied before the next line is
    // read.
    std::string bytes;
    const std::size_t np = static_cast<std::size_t>(scene->npix);
    for (int32_t line = 0; line < scene->nscan; ++line) {
        vorpa_error err;
        // EXPECT is used instead of ASSERT because the fatal form returns without a value and does
        // not compile in a function that returns a string. A failed line is reported and the loop
        // goes on.
        EXPECT_EQ(vorpa_read_prism(scene, line, &err), 0) << err.message;
        append(&bytes, &scene->scanTime, sizeof scene->scanTime);
        append(&bytes, &scene->sec, sizeof scene->sec);
        append(&bytes, &scene->alt, sizeof scene->alt);
        append(&bytes, scene->lon, np * sizeof(double));
        append(&bytes, scene->lat, np * sizeof(double));
        for (const float *angles : {scene->senz, scene->sena, scene->solz, scene->sola})
            append(&bytes, angles, np * sizeof(float));
        append(&bytes, scene->Lt, np * scene->numBands * sizeof(float));
    }
    return bytes;
}

std::string aviris_bytes(AvirisPrivateData *scene) {
    std::string bytes;
    const std::size_t np = static_cast<std::size_t>(scene->npix);
    for (int32_t line = 0; line < scene->nscan; ++line) {
        vorpa_error err;
        EXPECT_EQ(vorpa_read_aviris(scene, line, &err), 0) << err.message;
        const std::size_t c0 = static_cast<std::size_t>(line) * np;
        append(&bytes, &scene->scanTime, sizeof scene->scanTime);
        append(&bytes, &scene->sec, sizeof scene->sec);
        append(&bytes, &scene->alt[line], sizeof(float));
        append(&bytes, scene->lon + c0, np * sizeof(double));
        append(&bytes, scene->lat + c0, np * sizeof(double));
        for (const float *angles : {scene->senz, scene->sena, scene->solz, scene->sola})
            append(&bytes, angles + c0, np * sizeof(float));
        append(&bytes, scene->Lt, np * scene->numBands * sizeof(float));
    }
    return bytes;
}

// Gives the bundled scene's bytes, or an empty string when the open failed. Callers check their
// first result for being empty, since two failed reads would otherwise compare equal.
std::string read_prism_sample() {
    PrismPrivateData *opened = nullptr;
    vorpa_error err;
    EXPECT_EQ(vorpa_open_prism(kPrismSample.c_str(), &opened, &err), 0) << err.message;
    PrismPtr scene(opened);
    return scene ? prism_bytes(scene.get()) : "";
}

// Works as read_prism_sample does. An omitted nav or gain reaches the library as an empty string,
// which stands for "no such file"; the second argument is passed as null with the same effect.
std::string read_aviris_sample(const std::string &header, const std::string &nav = "",
                               const std::string &gain = "") {
    AvirisPrivateData *opened = nullptr;
    vorpa_error err;
    EXPECT_EQ(
        vorpa_open_aviris(header.c_str(), nullptr, nav.c_str(), gain.c_str(), &opened, &err), 0)
        << err.message;
    AvirisPtr scene(opened);
    return scene ? aviris_bytes(scene.get()) : "";
}

// A failure the family must return: status and the whole report (a regular
// expression over the line without its line end).
struct Expected {
    int status;
    // MatchesRegex has to match the whole message, not a part of it, so literal parentheses,
    // braces and dots in the patterns are escaped.
    std::string line;
};

void expect_failure(int status, const vorpa_error &err, const Expected &want,
                    const std::string &what) {
    // The status is checked twice, as the return value and as stored in the report, because a
    // caller may look at either. These checks are not fatal, so one wrong case does not hide the
    // ones after it; `what` names the case in the output.
    EXPECT_EQ(status, want.status) << what;
    EXPECT_EQ(err.status, want.status) << what;
    EXPECT_THAT(err.message, ::testing::MatchesRegex(want.line)) << what;
}

// Progress lines are collected through vorpa_set_log in every test, so that
// the test output stays readable; the default is restored afterwards.
class FamilyTest : public ::testing::Test {
protected:
    // The library keeps the address of progress_, which belongs to this fixture. TearDown has to
    // take it back before the fixture is destroyed, or a later progress line would be written to a
    // dead vector.
    void SetUp() override { vorpa_set_log(&FamilyTest::collect, &progress_); }
    void TearDown() override { vorpa_set_log(nullptr, nullptr); }

    // It is static because the library calls a plain function and hands back the context pointer
    // given to vorpa_set_log. push_back makes a std::string from the line, so the library's buffer
    // need not outlive the call.
    static void collect(void *ctx, const char *line) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(line);
    }

    // The tests append file names directly to this result, so it has to end in a path separator.
    std::string dir() const { return scratch_.file(""); }

    ScratchDir scratch_;
    std::vector<std::string> progress_;
};

// These prefixes are put in front of the expected patterns and so are themselves read as regular
// expressions. Reports expected without one, such as the interleave message, are matched as bare
// text.
const std::string kPrismReport = vorpa_test::report_prefix("read_prism");
const std::string kAvirisReport = vorpa_test::report_prefix("read_aviris");

// Replaces every header line that contains `key` by `line`.
std::vector<std::string> replaced(std::vector<std::string> lines, const std::string &key,
                                  const std::string &line) {
    // The lines are taken by value, so the caller's header stays intact for the other cases. The
    // key may stand anywhere in a line, and a key that is not found leaves the header unchanged.
    for (std::string &l : lines)
        if (l.find(key) != std::string::npos) l = line;
    return lines;
}

TEST_F(FamilyTest, PrismOpenFailuresReturnTheReportAndReleaseEverything) {
    // Read before any failure is provoked and compared with a second read at the end, so that
    // state left behind by a failed open would show up as different bytes.
    const std::string reference = read_prism_sample();
    ASSERT_FALSE(reference.empty());

    PrismScene scene;
    scene.lines = 5;
    scene.samples = 7;
    scene.bands = 4;
    const std::vector<std::string> header = vorpa_samples::prism_header_lines(scene);
    // Each case breaks one thing in an otherwise valid scene. The image is written from the
    // unchanged scene of 4 bands even where the header claims 286, one above the limit of 285, so
    // the header value alone has to cause the refusal. Files that cannot be opened and a missing
    // rotation give status -1, the other cases 1.
    struct Case {
        const char *what;
        std::vector<std::string> header;  // empty: no header is written
        bool image;                       // the image is written
        Expected want;
    } cases[] = {
        {"no header", {}, false, {-1, std::string(kPrismReport) + "unable to open .*\\.hdr"}},
        {"no image",
         header,
         false,
         {-1, std::string(kPrismReport) + "unable to open .*/prm20160118t163646_rdn_ort"}},
        {"too many bands",
         replaced(header, "bands", "bands = 286"),
         true,
         {1, std::string(kPrismReport) +
                 "number of bands \\(286\\) from prism file > maxBands \\(285\\)"}},
        {"interleave",
         replaced(header, "interleave", "interleave = bsq"),
         true,
         {1, "Interleave = bsq is not supported"}},
        {"no rotation",
         replaced(header, "map info", "map info = {UTM, 1, 1, 5e5, 4e6, 5, 5, 11}"),
         true,
         {-1, "Rotation angle expected in line: map info = \\{UTM, .*\\}"}},
        {"refused zone",
         replaced(header, "map info", "map info = {UTM, 1, 1, 5e5, 4e6, 5, 5, 0, rotation=0}"),
         true,
         {1, "Error - PRISM first PROJ projection failed to init"}},
        {"line too long",
         replaced(header, "samples", "samples = 2147483647"),
         true,
         {1, std::string(kPrismReport) +
                 "unable to allocate sensor and solar angle data for prism"}},
        {"header ends early",
         {header.begin(), header.begin() + 4},
         true,
         {1, std::string(kPrismReport) +
                 "unable to read all of the required metadata from prism file"}},
    };
    // The name has to be the one the scene writers use inside the directory, since the loop writes
    // through them and opens through this path.
    const std::string path = dir() + "prm20160118t163646_rdn_ort.hdr";
    // Taken after the reference read and before the loop, so each case is measured against the
    // same baseline and a descriptor lost in one case also shows in the later ones.
    const int descriptors = open_descriptors();
    for (const Case &c : cases) {
        // Both files go first, so that a case expecting a missing file does not find one left by
        // an earlier case. When there is nothing to remove the call merely fails, and its result
        // is ignored.
        std::remove(path.c_str());
        std::remove((dir() + "prm20160118t163646_rdn_ort").c_str());
        if (!c.header.empty()) vorpa_samples::write_prism_header(dir(), scene, c.header);
        if (c.image) vorpa_samples::write_prism_image(dir(), scene);
        // The pointer starts as some address that is never dereferenced. Starting from null would
        // not show whether a failed open really sets the result to null.
        PrismPrivateData *opened = reinterpret_cast<PrismPrivateData *>(&scene);  // not null
        vorpa_error err;
        expect_failure(vorpa_open_prism(path.c_str(), &opened, &err), err, c.want, c.what);
        EXPECT_EQ(opened, nullptr) << c.what;
        EXPECT_EQ(open_descriptors(), descriptors) << c.what;
    }
    vorpa_error err;
    // No such file exists, yet the expected report is about the name and not about opening, so the
    // name has to be checked before the file is touched.
    EXPECT_EQ(vorpa_open_prism((dir() + "xyz_rdn_ort.hdr").c_str(), nullptr, &err), -1);
    EXPECT_THAT(err.message,
                ::testing::MatchesRegex(std::string(kPrismReport) +
                                        "Not a avalid prism file .*/xyz_rdn_ort\\.hdr"));

    EXPECT_EQ(read_prism_sample(), reference);
}

TEST_F(FamilyTest, PrismReadFailuresLeaveTheSceneReadable) {
    PrismPrivateData *opened = nullptr;
    ASSERT_EQ(vorpa_open_prism(kPrismSample.c_str(), &opened, nullptr), 0);
    PrismPtr scene(opened);
    const std::string reference = prism_bytes(scene.get());
    // These are the nearest invalid values on either side. The sample has 40 lines, so nscan is 40
    // and the report names 0 to 39 as the valid range.
    for (int32_t line : {-1, scene->nscan}) {
        vorpa_error err;
        expect_failure(vorpa_read_prism(scene.get(), line, &err), err,
                       {1, std::string(kPrismReport) + "scan line " + std::to_string(line) +
                               " is outside the scene \\(0 to 39\\)"},
                       "line " + std::to_string(line));
    }
    vorpa_error err;
    // A null scene has to come back as an ordinary failure with a report instead of being
    // dereferenced.
    expect_failure(
        vorpa_read_prism(nullptr, 0, &err), err,
        {1, std::string(kPrismReport) + "read_prism needs a scene opened by open_prism"},
        "no scene");
    EXPECT_EQ(prism_bytes(scene.get()), reference);

    // A scene whose centre pixel has no latitude fails on every line, and
    // the next scene still reads as before.
    PrismScene bad;
    // The open below still has to succeed with this easting; the failure is expected only when a
    // line is read and its position is needed.
    bad.easting = 1e16;
    vorpa_samples::write_prism_scene(dir(), bad);
    PrismPrivateData *far = nullptr;
    ASSERT_EQ(vorpa_open_prism((dir() + "prm20160118t163646_rdn_ort.hdr").c_str(), &far, &err),
              0)
        << err.message;
    PrismPtr far_scene(far);
    expect_failure(
        vorpa_read_prism(far, 0, &err), err,
        {1, std::string(kPrismReport) + "Don't have sensor latitude for geometry calculation"},
        "far away");
    // The sample scene stayed open while the other one failed, so this also checks that two open
    // scenes do not disturb each other.
    EXPECT_EQ(prism_bytes(scene.get()), reference);
}

// The header with a "data gain values" block whose second gain is 0, after
// its wavelength block.
std::vector<std::string> with_gain_block(std::vector<std::string> lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("fwhm") == std::string::npos) continue;
        // Four lines go in ahead of the first fwhm line. The function returns right after the
        // insertion, so the search never runs on over the changed list. Bands are counted from 0
        // in the reports, so the zero in second place is reported as the gain of band 1.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i),
                     {"data gain values = {", "300 ,", "0 ,", "300 }"});
        return lines;
    }
    // Without this a header lacking the fwhm line would come back unchanged, and the cause of the
    // failing case would be hard to see.
    ADD_FAILURE() << "no fwhm block";
    return lines;
}

TEST_F(FamilyTest, AvirisOpenFailuresReturnTheReportAndReleaseEverything) {
    // Two references are kept, one without and one with navigation and gain files, because the
    // failures below occur on both ways of opening a scene.
    const std::string observed = read_aviris_sample(kAvirisSample);
    const std::string navigated =
        read_aviris_sample(kAvirisNavSample, kAvirisNavTrack, kAvirisNavGains);
    ASSERT_FALSE(observed.empty());
    ASSERT_FALSE(navigated.empty());

    AvirisScene scene;
    const vorpa_samples::AvirisFiles files = vorpa_samples::write_aviris_scene(dir(), scene);
    const std::string track = dir() + "track.txt";
    vorpa_samples::AvirisTrack nav;
    // The track needs a line for each scan line of the scene, otherwise the open ends with the
    // "short track" report.
    nav.lines = scene.lines;
    vorpa_samples::write_aviris_track(track, nav);
    const std::string short_track = dir() + "short.txt";
    vorpa_samples::write_aviris_track(short_track, vorpa_samples::AvirisTrack{});
    std::vector<std::string> lines = vorpa_samples::aviris_track_lines(nav);
    lines.resize(3);
    vorpa_samples::write_text_lines(short_track, lines, vorpa_samples::LineEnd::Lf);
    const std::string bad_track = dir() + "bad.txt";
    lines = vorpa_samples::aviris_track_lines(nav);
    lines[4] = "19.75 19.5 north -118.4";
    vorpa_samples::write_text_lines(bad_track, lines, vorpa_samples::LineEnd::Lf);
    const std::string bad_gains = dir() + "gains.txt";
    vorpa_samples::write_text_lines(bad_gains, {"300", "-1"}, vorpa_samples::LineEnd::Lf);
    const std::vector<std::string> header = vorpa_samples::aviris_header_lines(scene);

    // An empty string or list means that the case leaves that part alone: the scene's own header
    // is kept, no file is removed, and no navigation or gain file is passed.
    struct Case {
        const char *what;
        std::vector<std::string> header;  // replaces the scene's header when not empty
        std::string away;                 // a file moved away for the case
        std::string nav, gain;
        Expected want;
    } cases[] = {
        {"no header",
         {},
         files.header,
         "",
         "",
         {-1, std::string(kAvirisReport) + "unable to open .*_sc01_ort_img\\.hdr"}},
        {"no observation header",
         {},
         files.obs_header,
         "",
         "",
         {-1, std::string(kAvirisReport) + "unable to open .*_obs\\.hdr"}},
        {"no ephemeris",
         {},
         files.ephemeris,
         "",
         "",
         {-1, std::string(kAvirisReport) + "unable to open .*_lonlat_eph"}},
        {"no observation image",
         {},
         files.obs_image,
         "",
         "",
         {-1, std::string(kAvirisReport) + "unable to open .*_obs_ort"}},
        {"no image",
         {},
         files.image,
         "",
         "",
         {-1, std::string(kAvirisReport) + "unable to open .*_sc01_ort_img"}},
        {"interleave",
         replaced(header, "interleave", "interleave = bsq"),
         "",
         "",
         "",
         {1, "Interleave = bsq is not supported"}},
        {"no samples",
         replaced(header, "samples", "samples = none"),
         "",
         "",
         "",
         {1, std::string(kAvirisReport) +
                 "unable to read all of the required metadata from AVIRIS file"}},
        {"refused zone",
         replaced(header, "UTM zone", "  UTM zone = 0"),
         "",
         "",
         "",
         {1, "Error - AVIRIS first PROJ projection failed to init"}},
        {"bad gain file",
         {},
         "",
         "",
         bad_gains,
         {1, std::string(kAvirisReport) +
                 "gain of band 1 is not a positive number in file .*gains\\.txt line 2"}},
        {"no track",
         {},
         "",
         dir() + "none.txt",
         "",
         {-1, std::string(kAvirisReport) + "unable to open .*none\\.txt"}},
        {"short track",
         {},
         "",
         short_track,
         "",
         {1, std::string(kAvirisReport) +
                 "navigation file .*short\\.txt ends after line 3, 12 lines are needed"}},
        {"bad track line",
         {},
         "",
         bad_track,
         "",
         {1, std::string(kAvirisReport) +
                 "navigation file .*bad\\.txt line 5 does not hold time, altitude, latitude "
                 "and longitude"}},
        {"bad header gain",
         with_gain_block(header),
         "",
         "",
         "",
         {1, std::string(kAvirisReport) +
                 "gain of band 1 is not a positive number in file .*_img\\.hdr line [0-9]+"}},
    };
    const int descriptors = open_descriptors();
    for (const Case &c : cases) {
        // The order matters. Writing the whole scene first undoes what the previous case replaced
        // or removed, then the case's own header goes over the fresh one, and the removal comes
        // last so that nothing writes the file again.
        vorpa_samples::write_aviris_scene(dir(), scene);
        if (!c.header.empty()) vorpa_samples::write_aviris_header(dir(), scene, c.header);
        if (!c.away.empty()) std::remove(c.away.c_str());
        AvirisPrivateData *opened = reinterpret_cast<AvirisPrivateData *>(&scene);  // not null
        vorpa_error err;
        const int status = vorpa_open_aviris(files.header.c_str(), "", c.nav.c_str(),
                                             c.gain.c_str(), &opened, &err);
        expect_failure(status, err, c.want, c.what);
        EXPECT_EQ(opened, nullptr) << c.what;
        EXPECT_EQ(open_descriptors(), descriptors) << c.what;
    }
    // The last case left a header with a bad gain block, and the successful open further down
    // needs the valid one back.
    vorpa_samples::write_aviris_scene(dir(), scene);
    vorpa_error err;
    EXPECT_EQ(vorpa_open_aviris((dir() + "x_sc01.hdr").c_str(), "", "", "", nullptr, &err), -1);
    EXPECT_THAT(err.message, ::testing::MatchesRegex(std::string(kAvirisReport) +
                                                     "Not a avalid AVIRIS file .*"));

    // The written scene itself opens, on both paths.
    AvirisPrivateData *opened = nullptr;
    // Null is passed here for arguments that the loop gave as empty strings; both have to mean
    // that there is no such file.
    ASSERT_EQ(
        vorpa_open_aviris(files.header.c_str(), nullptr, track.c_str(), nullptr, &opened, &err),
        0)
        << err.message;
    // No keeper holds this scene, so it has to be closed by hand or leak detection would report
    // it.
    vorpa_close_aviris(opened);

    EXPECT_EQ(read_aviris_sample(kAvirisSample), observed);
    EXPECT_EQ(read_aviris_sample(kAvirisNavSample, kAvirisNavTrack, kAvirisNavGains),
              navigated);
}

TEST_F(FamilyTest, AvirisReadFailuresLeaveTheSceneReadable) {
    AvirisPrivateData *opened = nullptr;
    // A null error pointer is allowed: a caller that needs no report still gets the status.
    ASSERT_EQ(vorpa_open_aviris(kAvirisSample.c_str(), "", "", "", &opened, nullptr), 0);
    AvirisPtr scene(opened);
    const std::string reference = aviris_bytes(scene.get());
    const std::string last = std::to_string(scene->nscan - 1);
    for (int32_t line : {-1, scene->nscan}) {
        vorpa_error err;
        expect_failure(vorpa_read_aviris(scene.get(), line, &err), err,
                       {1, std::string(kAvirisReport) + "scan line " + std::to_string(line) +
                               " is outside the scene \\(0 to " + last + "\\)"},
                       "line " + std::to_string(line));
    }
    vorpa_error err;
    // Here the pointer is not null but the record is all zeros and was never opened, so the
    // library has to recognise that from the contents, not from the pointer.
    AvirisPrivateData empty{};
    expect_failure(
        vorpa_read_aviris(&empty, 0, &err), err,
        {1, std::string(kAvirisReport) + "read_aviris needs a scene opened by open_aviris"},
        "empty record");
    EXPECT_EQ(aviris_bytes(scene.get()), reference);
}

TEST_F(FamilyTest, DescriptorIsToldApartOrItsReportReturned) {
    const std::string descriptor = dir() + "preproc.txt";
    vorpa_samples::write_aviris_descriptor(descriptor, "h.hdr", "i.img", "n.txt", "g.txt");
    const std::string plain = scratch_.write("plain.txt", "ENVI\nsamples = 3\n");
    // Each buffer has the 64 bytes announced in the call. Those without an initial value are not
    // read until a call has succeeded in filling them.
    char hdr[64] = "", img[64], nav[64], gain[64];
    // A start value that is neither 0 nor 1 shows that the call really sets the flag.
    int32_t is_descriptor = -5;
    vorpa_error err;
    ASSERT_EQ(vorpa_check_descriptor(descriptor.c_str(), hdr, img, nav, gain, 64,
                                     &is_descriptor, &err),
              0);
    EXPECT_EQ(is_descriptor, 1);
    EXPECT_STREQ(hdr, "h.hdr");
    EXPECT_STREQ(img, "i.img");
    EXPECT_STREQ(nav, "n.txt");
    EXPECT_STREQ(gain, "g.txt");
    // A successful call has to fill the report as well, with status 0 and an empty message, so
    // that nothing stale or uninitialised is taken for a failure.
    EXPECT_EQ(err.status, 0);
    EXPECT_STREQ(err.message, "");
    ASSERT_EQ(
        vorpa_check_descriptor(plain.c_str(), hdr, img, nav, gain, 64, &is_descriptor, &err),
        0);
    // A readable file that is not a descriptor is a normal answer, not a failure: the status is 0
    // and only the flag tells the two apart.
    EXPECT_EQ(is_descriptor, 0);
    const int descriptors = open_descriptors();
    expect_failure(vorpa_check_descriptor((dir() + "none.txt").c_str(), hdr, img, nav, gain, 64,
                                          &is_descriptor, &err),
                   err, {-1, std::string(kAvirisReport) + "unable to open .*none\\.txt"},
                   "missing descriptor");
    EXPECT_EQ(is_descriptor, 0);
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(FamilyTest, ProgressLinesGoToTheCallersFunctionOrToStandardOutput) {
    ::testing::internal::CaptureStdout();
    PrismPrivateData *opened = nullptr;
    ASSERT_EQ(vorpa_open_prism(kPrismSample.c_str(), &opened, nullptr), 0);
    vorpa_close_prism(opened);
    // While a function is installed, nothing may also reach standard output.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(progress_.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the whole line.
    EXPECT_EQ(progress_[0].rfind("2)getinbasename=", 0), 0u) << progress_[0];
    bool dated = false;
    for (const std::string &line : progress_) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The date comes from the file name: prm20160118t163646 gives 2016-01-18T16:36:46.
        dated = dated || line == "Date of prism flight: 2016-01-18T16:36:46.000Z";
    }
    EXPECT_TRUE(dated);

    // Back to standard output: the same lines, each with its line end.
    vorpa_set_log(nullptr, nullptr);
    ::testing::internal::CaptureStdout();
    PrismPtr again;
    ASSERT_EQ(vorpa_open_prism(kPrismSample.c_str(), &opened, nullptr), 0);
    // The first scene was closed while its lines were being collected, but this one is still open
    // when the output is compared. The two therefore agree only if closing a scene reports no
    // progress line.
    again.reset(opened);
    std::string expected;
    for (const std::string &line : progress_) expected += line + "\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

// After the family has returned a failure, the exported routines still end
// the process with their report.
TEST(FamilyDeathTest, ExportedRoutinesStillEndTheProcessAfterAReturnedFailure) {
    // The name begins like a real flight's, so it passes the name check and the failure comes from
    // opening the file.
    const std::string missing = std::string(VORPA_BINARY_DIR) + "/prm20160118t163646_none.hdr";
    // The statement runs in a child process. Exit code 3 would mean that the family call did not
    // return -1. The expected 255 is the status -1 cut to eight bits. The pattern is anchored at
    // both ends of the error output, so the report may appear just once, from open_prism, and the
    // returned failure before it must print nothing there.
    EXPECT_EXIT(
        {
            vorpa_error err;
            if (vorpa_open_prism(missing.c_str(), nullptr, &err) != -1) std::exit(3);
            open_prism(missing.c_str(), nullptr);
        },
        ::testing::ExitedWithCode(255),
        std::string(
            "^-E- src/libvorpa/read_prism line [0-9]+: unable to open .*none\\.hdr\n$"));
}

}  // namespace
