// The scene interface against the record routines: every line of every
// scene, read in any order on many threads with other scenes open, and after
// fork(), equals bit for bit what today's routines give for that line when a
// process of its own opens the scene and reads it in order (scene_dump); and
// every fault of a header or companion is reported with a sentence naming the
// file and the key.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/status.h"
#include "scene_writer.h"
#include "scratch_dir.h"
#include "vorpa.h"

namespace {

using vorpa_test::ScratchDir;

// What scene_dump wrote: per line the time, altitude, lon, lat, the four
// angles and Lt in the record's order.
struct Reference {
    int lines = 0, pixels = 0, bands = 0;
    // Line after line is appended to these arrays. time and alt hold one value per line and are
    // indexed by the line; lon and lat, like the angles below, hold one per pixel, so line l
    // starts at l * pixels.
    std::vector<double> time, alt, lon, lat;
    std::vector<float> senz, sena, solz, sola, lt;
};

// Appends n raw values in the machine's own byte order. When the file ends early the missing
// values stay zero and the stream turns to a failed state, in which later calls read nothing; dump
// looks at that state once, after its last read.
template <typename T>
void take(std::ifstream &in, std::vector<T> &v, std::size_t n) {
    const std::size_t at = v.size();
    v.resize(at + n);
    in.read(reinterpret_cast<char *>(v.data() + at),
            static_cast<std::streamsize>(n * sizeof(T)));
}

// Runs scene_dump in `cwd` on `args` (header [nav gain]) and reads its file.
Reference dump(const std::string &cwd, const std::vector<std::string> &args,
               const std::string &out) {
    // The output path is placed second, so {header, nav, gain} becomes header, out, nav, gain. The
    // command changes to cwd first, which lets the arguments be relative to it, whereas this
    // process opens `out` from its own directory: `out` has to be an absolute path.
    std::string command = "cd '" + cwd + "' && '" VORPA_BINARY_DIR "/tests/scene_dump'";
    command += " '" + args[0] + "' '" + out + "'";
    for (std::size_t i = 1; i < args.size(); ++i) command += " '" + args[i] + "'";
    command += " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Reference r;
    std::ifstream in(out, std::ios::binary);
    // The zeros matter when the file cannot be opened: the loop over lines then does not run, and
    // the check of the stream at the end reports the failure.
    int32_t size[3] = {0, 0, 0};
    in.read(reinterpret_cast<char *>(size), sizeof size);
    r.lines = size[0];
    r.pixels = size[1];
    r.bands = size[2];
    const std::size_t np = static_cast<std::size_t>(r.pixels);
    // The order and the counts of these calls are the file's format; a change in what scene_dump
    // writes has to be made here in the same place.
    for (int l = 0; l < r.lines; ++l) {
        take(in, r.time, 1);
        take(in, r.alt, 1);
        take(in, r.lon, np);
        take(in, r.lat, np);
        take(in, r.senz, np);
        take(in, r.sena, np);
        take(in, r.solz, np);
        take(in, r.sola, np);
        take(in, r.lt, np * static_cast<std::size_t>(r.bands));
    }
    // Reading exactly the bytes a file holds does not set the end-of-file state, so good() is true
    // for a complete file and false for one cut short.
    EXPECT_TRUE(in.good()) << out;
    return r;
}

// One scene's values as the handle gives them, for every line.
struct Values {
    // Arrays for the whole scene, in the order of its lines. Each line has its own place in them,
    // so threads that read different lines write to separate ranges and need no lock.
    std::vector<float> radiance, senz, sena, solz, sola;
    std::vector<double> lon, lat, altitude, time, line_time;
    std::vector<uint8_t> quality;
    explicit Values(const vorpa_scene_info &info) {
        const std::size_t n = static_cast<std::size_t>(info.lines) * info.pixels;
        radiance.resize(n * info.bands);
        senz.resize(n), sena.resize(n), solz.resize(n), sola.resize(n);
        lon.resize(n), lat.resize(n), time.resize(n), quality.resize(n);
        altitude.resize(info.lines), line_time.resize(info.lines);
    }
    vorpa_scene_buffers at(const vorpa_scene_info &info, int line) {
        const std::size_t o = static_cast<std::size_t>(line) * info.pixels;
        // The values follow the order of the members of vorpa_scene_buffers. Many neighbours have
        // the same pointer type, so two of them swapped would still compile and fill the wrong
        // arrays. The null at the end leaves out the band-major radiance.
        return {radiance.data() + o * info.bands,
                lon.data() + o,
                lat.data() + o,
                senz.data() + o,
                sena.data() + o,
                solz.data() + o,
                sola.data() + o,
                altitude.data() + line,
                time.data() + o,
                line_time.data() + line,
                quality.data() + o,
                nullptr};
    }
};

// Equality of the stored bytes: a NaN matches the same NaN, and 0.0 does not match -0.0. Both
// arguments must have the same type, or the call does not compile.
template <typename T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Turns an azimuth that may be negative into one from 0 up to but not including 360: -90 becomes
// 270. It adds or takes off a single turn, enough for angles less than a turn outside that range.
float clockwise(float a) {
    if (a < 0.0f) a += 360.0f;
    // A second test and not an else, because the addition above can round up: a tiny negative
    // angle plus 360 gives exactly 360.0f, which this brings to 0.
    if (a >= 360.0f) a -= 360.0f;
    return a;
}

// Compares every line bit for bit; returns the number of differences and
// names the first few.
int compare(const vorpa_scene_info &info, const Values &v, const Reference &r) {
    int differences = 0;
    // Counts every difference but prints just the first five, in hexadecimal floating point, where
    // a difference in the last bit can be seen. A pixel of -1 marks a value that belongs to the
    // whole line.
    const auto differ = [&](const char *what, int line, int pixel, double want, double got) {
        if (++differences <= 5)
            ADD_FAILURE() << what << " line " << line << " pixel " << pixel << ": want "
                          << std::hexfloat << want << " got " << got;
    };
    EXPECT_EQ(info.lines, r.lines);
    EXPECT_EQ(info.pixels, r.pixels);
    EXPECT_EQ(info.bands, r.bands);
    const bool aviris = info.instrument == VORPA_INSTRUMENT_AVIRIS;
    const bool nav = info.geometry_source == VORPA_GEOMETRY_NAVIGATION;
    const std::size_t np = static_cast<std::size_t>(info.pixels);
    const std::size_t nb = static_cast<std::size_t>(info.bands);
    for (int l = 0; l < info.lines; ++l) {
        if (!same_bits(v.line_time[l], r.time[l]))
            differ("line time", l, -1, r.time[l], v.line_time[l]);
        // Altitude in metres: PRISM and the navigation path give km.
        const double want_alt = aviris && !nav ? r.alt[l] : r.alt[l] * 1000.0;
        // Two NaN altitudes count as equal even if their bits differ; for other values the bits
        // decide.
        if (!same_bits(v.altitude[l], want_alt) &&
            !(std::isnan(want_alt) && std::isnan(v.altitude[l])))
            differ("altitude", l, -1, want_alt, v.altitude[l]);
        for (std::size_t p = 0; p < np; ++p) {
            const std::size_t i = static_cast<std::size_t>(l) * np + p;
            const bool placed = (v.quality[i] & VORPA_QUALITY_NO_POSITION) == 0;
            // The reference has no flag, so a missing position is recognised by its value: not
            // finite, or not above the fill value of the PRISM grid. The handle's quality bit must
            // agree with this pixel by pixel.
            const bool ref_placed = std::isfinite(r.lon[i]) && std::isfinite(r.lat[i]) &&
                                    r.lon[i] > VORPA_FILL_PRISM_GRID &&
                                    r.lat[i] > VORPA_FILL_PRISM_GRID;
            if (placed != ref_placed)
                differ("position flag", l, static_cast<int>(p), ref_placed, placed);
            // Where there is a position, all six values must match to the bit, the azimuths after
            // clockwise() because the record's may be negative. Without a position the two
            // interfaces may mark the pixel differently, so the handle's values are checked
            // against VORPA_SCENE_FILL instead of the reference.
            if (placed) {
                if (!same_bits(v.lon[i], r.lon[i]))
                    differ("lon", l, static_cast<int>(p), r.lon[i], v.lon[i]);
                if (!same_bits(v.lat[i], r.lat[i]))
                    differ("lat", l, static_cast<int>(p), r.lat[i], v.lat[i]);
                if (!same_bits(v.senz[i], r.senz[i]))
                    differ("senz", l, static_cast<int>(p), r.senz[i], v.senz[i]);
                if (!same_bits(v.solz[i], r.solz[i]))
                    differ("solz", l, static_cast<int>(p), r.solz[i], v.solz[i]);
                if (!same_bits(v.sena[i], clockwise(r.sena[i])))
                    differ("sena", l, static_cast<int>(p), r.sena[i], v.sena[i]);
                if (!same_bits(v.sola[i], clockwise(r.sola[i])))
                    differ("sola", l, static_cast<int>(p), r.sola[i], v.sola[i]);
            } else if (v.lon[i] != VORPA_SCENE_FILL || v.senz[i] != VORPA_SCENE_FILL) {
                differ("fill", l, static_cast<int>(p), VORPA_SCENE_FILL, v.lon[i]);
            }
            // The record has one time per line. For PRISM each pixel must carry it; for AVIRIS the
            // per-pixel times are not compared here.
            if (!aviris && !same_bits(v.time[i], r.time[l]))
                differ("pixel time", l, static_cast<int>(p), r.time[l], v.time[i]);
            for (std::size_t b = 0; b < nb; ++b) {
                // The record holds AVIRIS radiance band-major, PRISM pixel-major.
                const std::size_t line0 = static_cast<std::size_t>(l) * np * nb;
                // With 4 pixels and 3 bands, pixel 1 of band 2 is value 2 * 4 + 1 = 9 of an AVIRIS
                // line in the reference and value 1 * 3 + 2 = 5 of a PRISM line. The handle's
                // radiance is pixel-major for both.
                const float want = aviris ? r.lt[line0 + b * np + p] : r.lt[line0 + p * nb + b];
                const float got = v.radiance[line0 + p * nb + b];
                if (!same_bits(want, got))
                    differ("radiance", l, static_cast<int>(p), want, got);
            }
        }
    }
    return differences;
}

// The same scene under two descriptions. The bundled scene with a track is opened by the handle
// through its preproc text file, while scene_dump is given the header, track and gain list one by
// one; both must lead to the same values.
struct SceneCase {
    std::string path;               // opened by the handle
    std::string cwd;                // where scene_dump runs
    std::vector<std::string> dump;  // scene_dump's arguments
};

// The bundled scenes, and made scenes whose lines carry state over: invalid
// angles (one pixel, whole lines of one kind), unusable times of day (a
// whole line), and a PRISM scene across 12:00 UT, where the solar
// ephemeris's nutation day changes.
std::vector<SceneCase> scene_cases(const ScratchDir &dir) {
    const std::string src = VORPA_SOURCE_DIR;
    // The order is relied on elsewhere: the fork test takes the first two cases, and the test that
    // mixes both interfaces takes the last one as its PRISM scene across noon.
    std::vector<SceneCase> cases = {
        {src + "/samples/prism/prm20160118t163646_rdn_ort.hdr",
         src,
         {"samples/prism/prm20160118t163646_rdn_ort.hdr"}},
        {src + "/samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr",
         src,
         {"samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr"}},
        {src + "/samples/aviris/f100517t01p00r11rdn_b_preproc.txt",
         src,
         {"samples/aviris/f100517t01p00r11rdn_b_sc01_ort_img.hdr",
          "samples/aviris/f100517t01p00r11rdn_b_nav.txt",
          "samples/aviris/f100517t01p00r11rdn_b_gains.txt"}},
    };
    vorpa_samples::AvirisScene aviris;
    aviris.obs_fills = {
        {2, 3, 2, -9999.0f},
        {2, 0, 1, -10000.0f},
        {4, 5, 9, -9999.0f},
    };
    for (int p = 0; p < aviris.samples; ++p) {
        aviris.obs_fills.push_back({5, p, 4, -9999.0f});  // no valid solar zenith on line 5
        aviris.obs_fills.push_back({7, p, 9, -9999.0f});  // no usable time on line 7
        aviris.obs_fills.push_back({8, p, 9, 99.0f});     // nor on line 8
    }
    const std::string adir = dir.file("aviris");
    vorpa_samples::make_directories(adir);
    const vorpa_samples::AvirisFiles a = vorpa_samples::write_aviris_scene(adir, aviris);
    cases.push_back({a.header, adir, {a.header}});

    vorpa_samples::PrismScene prism;
    // The name reads 11:59:30 and the end time 12:01, so the 25 lines cover a minute and a half
    // and lie on both sides of noon.
    prism.name = "prm20160118t115930";
    prism.end_time = "1201";
    prism.lines = 25;
    const std::string pdir = dir.file("prism");
    vorpa_samples::make_directories(pdir);
    const vorpa_samples::PrismFiles f = vorpa_samples::write_prism_scene(pdir, prism);
    cases.push_back({f.header, pdir, {f.header}});
    return cases;
}

// With the line readers' radiance rule and grid points, for the
// comparisons with them.
vorpa_scene *open_scene(const std::string &path, int mode = VORPA_RADIANCE_POSITIVE) {
    // The positions are set explicitly because zeroed options give the centres of the cells, which
    // would not match the values of the record routines.
    vorpa_scene_options opt{};
    opt.radiance_mode = mode;
    opt.positions = VORPA_POSITIONS_GRID;
    vorpa_scene *scene = nullptr;
    vorpa_scene_error err;
    EXPECT_EQ(vorpa_scene_open(path.c_str(), &opt, &scene, &err), VORPA_OK) << err.message;
    return scene;
}

// Takes each scene together with the next one in the list. Eight threads share one list of lines
// of both scenes and write each line to its own place; when all have finished, both scenes are
// compared with dumps made by separate processes.
TEST(SceneTest, ShuffledLinesOnEightThreadsEqualAnInOrderRead) {
    ScratchDir dir;
    const std::vector<SceneCase> cases = scene_cases(dir);
    // Two scenes open at once, read line by line in one shuffled order on
    // eight threads.
    for (std::size_t c = 0; c + 1 < cases.size() + 1; ++c) {
        const SceneCase &one = cases[c];
        // The remainder pairs the last scene with the first, so every scene is read once as the
        // first and once as the second of a pair.
        const SceneCase &two = cases[(c + 1) % cases.size()];
        SCOPED_TRACE(one.path + " with " + two.path);
        vorpa_scene *a = open_scene(one.path);
        vorpa_scene *b = open_scene(two.path);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        const vorpa_scene_info &ia = *vorpa_scene_describe(a);
        const vorpa_scene_info &ib = *vorpa_scene_describe(b);
        Values va(ia), vb(ib);
        std::vector<std::pair<int, int>> tasks;
        for (int l = 0; l < ia.lines; ++l) tasks.push_back({0, l});
        for (int l = 0; l < ib.lines; ++l) tasks.push_back({1, l});
        // A fixed seed for each pair gives the same order in every run with the same standard
        // library, so a failure can be repeated, while each pair gets an order of its own.
        std::mt19937 shuffle(static_cast<unsigned>(c) + 17u);
        std::shuffle(tasks.begin(), tasks.end(), shuffle);
        std::atomic<std::size_t> next{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // The increment is atomic, so each index goes to exactly one thread. A thread
                // stops at the first index past the end; the counter therefore finishes eight
                // above the number of tasks, and it is not used as a count of the work done.
                for (std::size_t k; (k = next++) < tasks.size();) {
                    const auto [which, line] = tasks[k];
                    vorpa_scene *s = which == 0 ? a : b;
                    const vorpa_scene_buffers buf =
                        which == 0 ? va.at(ia, line) : vb.at(ib, line);
                    if (vorpa_scene_read(s, line, 1, &buf, nullptr) != VORPA_OK) ++failures;
                }
            });
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(compare(ia, va, dump(one.cwd, one.dump, dir.file("a.bin"))), 0);
        EXPECT_EQ(compare(ib, vb, dump(two.cwd, two.dump, dir.file("b.bin"))), 0);
        vorpa_scene_close(a);
        vorpa_scene_close(b);
    }
}

// Everything a scene's description gives, as text with every number's bits.
std::string described(const vorpa_scene_info &i) {
    std::string text;
    // Writes each byte as a decimal number with a dot after it and closes the value with a bar, so
    // different bytes cannot give the same text: 1 and 23 become "1.23.|", 12 and 3 become
    // "12.3.|".
    const auto bits = [&text](const void *p, std::size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (std::size_t k = 0; k < n; ++k) text += std::to_string(b[k]) + ".";
        text += "|";
    };
    const auto words = [&text](const char *const *list, int n) {
        for (int k = 0; k < n; ++k) text += std::string(list[k]) + "|";
    };
    text += std::string(i.instrument_name) + "|" + i.flight_name + "|" + i.crs_wkt + "|";
    // The numbers are gathered in an array of one type first. Taking the bytes of the structure
    // itself would bring in padding, whose content is not defined, and addresses, which differ
    // from one open to the next.
    const int32_t ints[] = {
        i.instrument,       i.lines, i.pixels, i.bands,    i.radiance_mode, i.geometry_source,
        i.utm_zone,         i.south, i.epsg,   i.has_grid, i.file_count,    i.key_count,
        i.observation_bands};
    bits(ints, sizeof ints);
    const double numbers[] = {i.start_time, i.end_time,   i.easting,
                              i.northing,   i.pixel_size, i.rotation_deg};
    bits(numbers, sizeof numbers);
    bits(i.geotransform, sizeof i.geotransform);
    bits(i.wavelength_nm, sizeof(double) * static_cast<std::size_t>(i.bands));
    bits(i.fwhm_nm, sizeof(double) * static_cast<std::size_t>(i.bands));
    words(i.files, i.file_count);
    words(i.keys, i.key_count);
    words(i.values, i.key_count);
    return text;
}

// A scene's description and every line, read in order.
struct Opened {
    std::string description;
    // One entry of raw bytes for each array, in the fixed order in which read_all adds them.
    // Comparing bytes makes a NaN equal to itself, which comparing vectors of floats would not.
    std::vector<std::vector<unsigned char>> fields;
};

// Returns false at the first failed read instead of using a test assertion, so that worker threads
// can call it and count the result. The description is turned into text of its own, which lets it
// be compared after the scene has been closed.
bool read_all(vorpa_scene *scene, Opened *out) {
    const vorpa_scene_info &info = *vorpa_scene_describe(scene);
    Values v(info);
    for (int l = 0; l < info.lines; ++l) {
        const vorpa_scene_buffers buf = v.at(info, l);
        if (vorpa_scene_read(scene, l, 1, &buf, nullptr) != VORPA_OK) return false;
    }
    out->description = described(info);
    const auto keep = [out](const auto &vec) {
        const auto *p = reinterpret_cast<const unsigned char *>(vec.data());
        out->fields.emplace_back(p, p + vec.size() * sizeof(vec[0]));
    };
    keep(v.radiance), keep(v.senz), keep(v.sena), keep(v.solz), keep(v.sola);
    keep(v.lon), keep(v.lat), keep(v.altitude), keep(v.time), keep(v.line_time);
    keep(v.quality);
    return true;
}

// First opens, reads and closes each scene by itself and keeps the result, then has eight threads
// repeat this on the same files at the same time. It looks for state shared between opens, where
// the shuffled test above looks at reads through handles already open.
TEST(SceneTest, OpensOnEightThreadsAtOnceEqualLoneOpens) {
    ScratchDir dir;
    const std::vector<SceneCase> cases = scene_cases(dir);
    std::vector<Opened> lone(cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        vorpa_scene *scene = open_scene(cases[c].path);
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(read_all(scene, &lone[c]));
        vorpa_scene_close(scene);
    }
    // Every scene 40 times, the scenes interleaved, on eight threads: each
    // open, description and line equals the lone open's.
    std::vector<std::size_t> tasks;
    // Five scenes taken 40 times make 200 tasks in the order 0 to 4, 0 to 4 and so on, so threads
    // working at the same moment tend to have different scenes in hand.
    for (int k = 0; k < 40; ++k)
        for (std::size_t c = 0; c < cases.size(); ++c) tasks.push_back(c);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0}, different{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t k; (k = next++) < tasks.size();) {
                const std::size_t c = tasks[k];
                vorpa_scene *scene = nullptr;
                vorpa_scene_options opt{};
                opt.radiance_mode = VORPA_RADIANCE_POSITIVE;
                opt.positions = VORPA_POSITIONS_GRID;  // as open_scene opens
                Opened got;
                // The order of the condition matters: read_all runs only when the open has
                // succeeded, and the comparison in the next branch only when both have.
                if (vorpa_scene_open(cases[c].path.c_str(), &opt, &scene, nullptr) !=
                        VORPA_OK ||
                    !read_all(scene, &got))
                    ++failed;
                else if (got.description != lone[c].description || got.fields != lone[c].fields)
                    ++different;
                vorpa_scene_close(scene);
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(different.load(), 0);
}

// The handle is opened and used before the fork, so parent and child go on with copies of the same
// open state. Each then reads all lines into its own Values and compares them with the one
// reference made beforehand.
TEST(SceneTest, ReadsAfterForkAreRightInParentAndChild) {
    ScratchDir dir;
    const std::vector<SceneCase> cases = scene_cases(dir);
    for (const SceneCase &c : {cases[0], cases[1]}) {
        vorpa_scene *scene = open_scene(c.path);
        ASSERT_NE(scene, nullptr);
        const vorpa_scene_info &info = *vorpa_scene_describe(scene);
        // The reference is made before the fork, so the child has nothing to start or write and
        // only compares against memory it inherited.
        const Reference ref = dump(c.cwd, c.dump, dir.file("ref.bin"));
        {
            Values warm(info);  // the parent has read before it forks
            const vorpa_scene_buffers buf = warm.at(info, 0);
            ASSERT_EQ(vorpa_scene_read(scene, 0, 1, &buf, nullptr), VORPA_OK);
        }
        // Both processes read every line, last first, at the same time.
        const auto read_reversed = [&](Values &v) {
            // Going backwards means that a line whose values depend on earlier ones is read before
            // them, and that neither process goes on from where the warming read stopped.
            for (int l = info.lines - 1; l >= 0; --l) {
                const vorpa_scene_buffers buf = v.at(info, l);
                if (vorpa_scene_read(scene, l, 1, &buf, nullptr) != VORPA_OK) return false;
            }
            return true;
        };
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Values v(info);
            const bool read = read_reversed(v);
            // Only the exit status leaves the child.
            ::testing::TestEventListeners &listeners =
                ::testing::UnitTest::GetInstance()->listeners();
            // Release hands over the ownership of the printer, so it is deleted here. Without it,
            // differences found in the child would be printed among the parent's output; the
            // child's findings still reach the parent through the exit status.
            delete listeners.Release(listeners.default_result_printer());
            // _exit ends the child without the normal clean-up at exit, such as writing out
            // buffers inherited from the parent, which would otherwise appear twice. Returning
            // from here instead would make the child carry on with the remaining tests.
            _exit(read && compare(info, v, ref) == 0 ? 0 : 1);
        }
        Values v(info);
        EXPECT_TRUE(read_reversed(v));
        EXPECT_EQ(compare(info, v, ref), 0);
        int status = 0;
        // The parent waits after its own reading is done, so the two do overlap. A child ended by
        // a signal has no exit status, which is why WIFEXITED is tested before WEXITSTATUS.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.path;
        vorpa_scene_close(scene);
    }
}

TEST(SceneTest, BlocksAndCalibratedRadiance) {
    // A block read equals the lines read one by one; the calibrated mode
    // keeps zero and negative samples where the positive test fills them.
    const std::string path =
        std::string(VORPA_SOURCE_DIR) + "/samples/prism/prm20160118t163646_rdn_ort.hdr";
    // Two handles on the same files, open together, with different modes: the mode belongs to the
    // handle and must not carry over from one to the other.
    vorpa_scene *positive = open_scene(path, VORPA_RADIANCE_POSITIVE);
    vorpa_scene *calibrated = open_scene(path, VORPA_RADIANCE_CALIBRATED);
    ASSERT_TRUE(positive != nullptr && calibrated != nullptr);
    const vorpa_scene_info &info = *vorpa_scene_describe(positive);
    Values block(info), single(info), cal(info);
    const vorpa_scene_buffers all = block.at(info, 0);
    ASSERT_EQ(vorpa_scene_read(positive, 0, info.lines, &all, nullptr), VORPA_OK);
    for (int l = 0; l < info.lines; ++l) {
        const vorpa_scene_buffers one = single.at(info, l);
        ASSERT_EQ(vorpa_scene_read(positive, l, 1, &one, nullptr), VORPA_OK);
    }
    EXPECT_EQ(std::memcmp(block.radiance.data(), single.radiance.data(),
                          block.radiance.size() * sizeof(float)),
              0);
    EXPECT_EQ(block.lon, single.lon);
    const vorpa_scene_buffers c = cal.at(info, 0);
    ASSERT_EQ(vorpa_scene_read(calibrated, 0, info.lines, &c, nullptr), VORPA_OK);
    int filled = 0;
    // Sorts the samples by what the positive mode did. A filled one must be zero or below in the
    // calibrated read, and any other must be the same value to the bit, so the two modes may
    // differ at non-positive samples and nowhere else.
    for (std::size_t i = 0; i < block.radiance.size(); ++i) {
        if (block.radiance[i] == VORPA_FILL_RADIANCE) {
            ++filled;
            EXPECT_LE(cal.radiance[i], 0.0f) << i;
        } else {
            EXPECT_TRUE(same_bits(block.radiance[i], cal.radiance[i])) << i;
        }
    }
    EXPECT_GT(filled, 0) << "the sample holds non-positive samples";
    vorpa_scene_close(positive);
    vorpa_scene_close(calibrated);
}

TEST(SceneTest, DescribesTheScene) {
    const std::string path =
        std::string(VORPA_SOURCE_DIR) + "/samples/prism/prm20160118t163646_rdn_ort.hdr";
    vorpa_scene *scene = open_scene(path);
    ASSERT_NE(scene, nullptr);
    const vorpa_scene_info &info = *vorpa_scene_describe(scene);
    EXPECT_STREQ(info.instrument_name, "PRISM");
    EXPECT_STREQ(info.flight_name, "prm20160118t163646");
    EXPECT_EQ(info.epsg, 32610);
    EXPECT_NE(std::strstr(info.crs_wkt, "UTM zone 10N"), nullptr) << info.crs_wkt;
    // Exact to the header's text: 0.3500000000 micrometres.
    EXPECT_EQ(info.wavelength_nm[0], 350.0);
    EXPECT_EQ(info.wavelength_nm[info.bands - 1], 1050.0);
    EXPECT_EQ(info.file_count, 2);
    // Keys and values are parallel lists. The search goes through all of them, so the test does
    // not depend on where the key stands.
    bool samples = false;
    for (int i = 0; i < info.key_count; ++i)
        samples = samples || (std::string(info.keys[i]) == "samples" &&
                              std::string(info.values[i]) == "36");
    EXPECT_TRUE(samples);
    // The grid point of pixel 3, line 2 through the geotransform.
    const double *g = info.geotransform;
    // The expected point follows from the corner, the 5 m cells and the rotation of 75 degrees: 3
    // pixels and 2 lines move it east by 15 * 0.2588 + 10 * 0.9659 = 13.54 m and north by 15 *
    // 0.9659 - 10 * 0.2588 = 11.90 m. Elements 1 and 4 go with the pixel, 2 and 5 with the line.
    const double r = 75.0 * M_PI / 180.0;
    EXPECT_NEAR(g[0] + 3 * g[1] + 2 * g[2],
                724522.127 + 3 * 5 * std::cos(r) + 2 * 5 * std::sin(r), 1e-6);
    EXPECT_NEAR(g[3] + 3 * g[4] + 2 * g[5],
                4163527.565 + 3 * 5 * std::sin(r) - 2 * 5 * std::cos(r), 1e-6);
    vorpa_scene_close(scene);
    EXPECT_EQ(vorpa_scene_describe(nullptr), nullptr);
}

// A fault of a header or companion: how it is made and what it must say.
struct FaultCase {
    const char *what;
    const char *from;  // a header line to replace ("" to append)
    const char *to;    // its replacement ("" to drop it)
    vorpa_status status;
    const char *message;  // after "<file>: "
};

// Replaces the first line that begins with `from`, drops it when `to` is empty, and appends `to`
// when `from` is empty. The match is by prefix, so `from` must be long enough to pick out one key:
// "wavelength = " passes over other keys that begin with the same word. Carriage returns are
// removed, so the result has plain line ends.
std::string rewrite(const std::string &text, const std::string &from, const std::string &to) {
    std::string out;
    std::size_t start = 0;
    bool done = from.empty();
    // A last line without a line end is taken up to the end of the text, and start then lies past
    // it, which ends the loop. A text that does end in a line end gains no empty line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!done && line.compare(0, from.size(), from) == 0) {
            done = true;
            if (!to.empty()) out += to + "\n";
        } else {
            out += line + "\n";
        }
        start = end + 1;
    }
    if (from.empty()) out += to + "\n";
    // A prefix that matches nothing would leave the header without its fault, and the test using
    // it would fail for a reason hard to see; this names the prefix instead.
    EXPECT_TRUE(done) << from;
    return out;
}

// Each case writes a good scene into a directory of its own, spoils one line of the header and
// opens it, so that no fault carries over to the next case. Status, error structure and the full
// sentence are all compared, which makes the wording part of what the interface promises.
TEST(SceneTest, PrismFaultsNameTheFileAndTheKey) {
    const FaultCase cases[] = {
        {"no samples", "samples", "", VORPA_ERR_FORMAT, "\"samples\" is missing"},
        {"samples not a number", "samples", "samples = abc", VORPA_ERR_FORMAT,
         "\"samples\" is not a whole number: abc"},
        {"negative lines", "lines", "lines = -5", VORPA_ERR_FORMAT,
         "\"lines\" must be at least 1: -5"},
        {"no map info", "map info", "", VORPA_ERR_FORMAT, "\"map info\" is missing"},
        {"int16 samples", "data type", "data type = 2", VORPA_ERR_UNSUPPORTED,
         "\"data type\" is 2; PRISM images are read as 32-bit floats (data type 4)"},
        {"bsq", "interleave", "interleave = bsq", VORPA_ERR_UNSUPPORTED,
         "interleave \"bsq\" is not read (the image must be bil or bip)"},
        {"short wavelength list", "wavelength = ", "wavelength = { 0.35, 0.36, 0.37 }",
         VORPA_ERR_FORMAT, "\"wavelength\" lists 3 values for 30 bands"},
        {"end time", "EndTime", "EndTime = 9999", VORPA_ERR_FORMAT,
         "\"EndTime\" is not a time of day (HHMM): 9999"},
        {"bad byte order", "byte order", "byte order = 7", VORPA_ERR_FORMAT,
         "\"byte order\" must be 0 or 1: 7"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const vorpa_samples::PrismFiles f = vorpa_samples::write_prism_scene(dir.file("."), {});
        std::ifstream in(f.header);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(f.header, std::ios::trunc) << rewrite(text, c.from, c.to);
        // A value that is not null and is not dereferenced. The null expected below then proves
        // that a failed open clears the caller's pointer.
        vorpa_scene *scene = reinterpret_cast<vorpa_scene *>(1);
        vorpa_scene_error err;
        EXPECT_EQ(vorpa_scene_open(f.header.c_str(), nullptr, &scene, &err), c.status);
        EXPECT_EQ(scene, nullptr);
        EXPECT_EQ(err.status, c.status);
        EXPECT_EQ(std::string(err.message), f.header + ": " + c.message);
    }
}

// A pixel's position is the centre of its cell: the point between the grid
// points of its four corners (the line readers' grid points, on which the
// cell's corners stand), up to the AVIRIS record's rounding of the header's
// corner to single precision (366471.76 as 366471.75, 3947878.14 as
// 3947878.25), one offset over the whole scene.  An unknown mode is the
// caller's error.
TEST(SceneTest, PositionsAreTheCentresOfTheGridCells) {
    const std::string src = VORPA_SOURCE_DIR;
    for (const std::string &path :
         {src + "/samples/prism/prm20160118t163646_rdn_ort.hdr",
          src + "/samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr"}) {
        SCOPED_TRACE(path);
        vorpa_scene *grid = open_scene(path);
        // Left at zero on purpose: the description read below must say that the centres are what
        // an open gives when no mode is chosen.
        vorpa_scene_options opt{};
        vorpa_scene *centres = nullptr;
        vorpa_scene_error err;
        ASSERT_EQ(vorpa_scene_open(path.c_str(), &opt, &centres, &err), VORPA_OK)
            << err.message;
        ASSERT_NE(grid, nullptr);
        const vorpa_scene_info &info = *vorpa_scene_describe(centres);
        EXPECT_EQ(info.positions, VORPA_POSITIONS_CENTRES);
        EXPECT_EQ(vorpa_scene_describe(grid)->positions, VORPA_POSITIONS_GRID);
        const std::size_t n = static_cast<std::size_t>(info.lines) * info.pixels;
        std::vector<double> glon(n), glat(n), clon(n), clat(n), galt(info.lines),
            calt(info.lines);
        // Everything except the positions and the altitude stays null and is not read.
        vorpa_scene_buffers g{}, c{};
        g.lon = glon.data(), g.lat = glat.data(), g.altitude = galt.data();
        c.lon = clon.data(), c.lat = clat.data(), c.altitude = calt.data();
        ASSERT_EQ(vorpa_scene_read(grid, 0, info.lines, &g, &err), VORPA_OK) << err.message;
        ASSERT_EQ(vorpa_scene_read(centres, 0, info.lines, &c, &err), VORPA_OK) << err.message;
        double largest_step = 0;
        double offset[2] = {0, 0};
        bool first = true;
        // The last line and the last pixel are left out, since the average needs the neighbours to
        // the right and below.
        for (int l = 0; l + 1 < info.lines; ++l)
            for (int p = 0; p + 1 < info.pixels; ++p) {
                const std::size_t k = static_cast<std::size_t>(l) * info.pixels + p;
                const std::size_t right = k + 1, below = k + info.pixels, both = below + 1;
                const double lon = (glon[k] + glon[right] + glon[below] + glon[both]) / 4;
                const double lat = (glat[k] + glat[right] + glat[below] + glat[both]) / 4;
                // The difference of the first cell becomes the offset that all others must show
                // too. A constant offset can come from a rounded corner; one that changes over the
                // scene would mean wrong cells or a wrong spacing.
                if (first) {
                    offset[0] = clon[k] - lon;
                    offset[1] = clat[k] - lat;
                    first = false;
                }
                EXPECT_NEAR(clon[k] - lon, offset[0], 1e-9);  // a tenth of a millimetre
                EXPECT_NEAR(clat[k] - lat, offset[1], 1e-9);
                // Guards against both modes giving the same points. A step of 1e-5 degree of
                // longitude is about 0.9 m at the latitudes of these scenes.
                largest_step = std::max(largest_step, std::fabs(clon[k] - glon[k]));
            }
        EXPECT_GT(largest_step, 1e-5) << "the centres are not the grid points";
        // Within 0.2 m (2e-6 deg) for the rounded AVIRIS corner, none for PRISM's.
        const double rounding = info.instrument == VORPA_INSTRUMENT_AVIRIS ? 2e-6 : 1e-9;
        EXPECT_LT(std::hypot(offset[0], offset[1]), rounding);
        // The aircraft's altitude does not depend on where the positions stand.
        EXPECT_EQ(calt, galt);
        vorpa_scene_close(grid);
        vorpa_scene_close(centres);
    }
    // The files are good here, so the unknown mode is the only ground for refusal, and the message
    // still begins with the path that was to be opened.
    vorpa_scene_options bad{};
    bad.positions = 7;
    vorpa_scene *scene = nullptr;
    vorpa_scene_error err;
    const std::string path = src + "/samples/prism/prm20160118t163646_rdn_ort.hdr";
    EXPECT_EQ(vorpa_scene_open(path.c_str(), &bad, &scene, &err), VORPA_ERR_ARGUMENT);
    EXPECT_EQ(std::string(err.message), path + ": unknown positions mode 7");
}

// The faults are applied one after another to the same PRISM scene, so their order matters: the
// image is still cut short when the header is overwritten, and the header's fault is the one
// reported.
TEST(SceneTest, FileFaultsNameTheFile) {
    ScratchDir dir;
    const vorpa_samples::PrismFiles f = vorpa_samples::write_prism_scene(dir.file("."), {});
    vorpa_scene *scene = nullptr;
    vorpa_scene_error err;
    const std::string missing = dir.file("prm20160118t163646_nonexist.hdr");
    EXPECT_EQ(vorpa_scene_open(missing.c_str(), nullptr, &scene, &err), VORPA_ERR_NOT_FOUND);
    EXPECT_EQ(std::string(err.message), missing + ": No such file or directory");
    EXPECT_EQ(err.sys_errno, ENOENT);

    // An image holding half its lines.
    ASSERT_EQ(truncate(f.image.c_str(), 20L * 36 * 30 * 4), 0);
    // What is left is 20 * 36 * 30 * 4 = 86400 bytes, exactly 20 lines of 36 pixels and 30 bands
    // of 4 bytes, so the message can give a whole number of lines.
    EXPECT_EQ(vorpa_scene_open(f.header.c_str(), nullptr, &scene, &err), VORPA_ERR_FORMAT);
    EXPECT_EQ(std::string(err.message),
              f.image + ": the image holds 20 of the 40 lines the header gives");

    for (const char *content : {"", "\x01\x02\x00\x7f binary"}) {
        // The length is given explicitly because the binary text has a zero byte in third place,
        // where a string function would stop. Its 12 bytes are the 11 characters and the closing
        // zero; the empty text writes nothing and leaves an empty file.
        std::ofstream(f.header, std::ios::trunc).write(content, content[0] == '\0' ? 0 : 12);
        EXPECT_EQ(vorpa_scene_open(f.header.c_str(), nullptr, &scene, &err), VORPA_ERR_FORMAT);
        EXPECT_EQ(
            std::string(err.message),
            f.header + (content[0] == '\0' ? ": is empty"
                                           : ": is not a text header (it holds binary data)"));
    }

    // A gain file that does not hold numbers.
    vorpa_samples::AvirisScene aviris;
    const vorpa_samples::AvirisFiles a =
        vorpa_samples::write_aviris_scene(dir.file("."), aviris);
    const std::string gain = dir.file("gains.txt");
    // Two good lines come before the bad one, so the message has to give its number, counted from
    // 1, along with its content.
    std::ofstream(gain) << "1.5\n2.0\ngarbage\n";
    vorpa_scene_options opt{};
    opt.gain = gain.c_str();
    EXPECT_EQ(vorpa_scene_open(a.header.c_str(), &opt, &scene, &err), VORPA_ERR_FORMAT);
    EXPECT_EQ(std::string(err.message), gain + ": line 3 is not a positive gain: garbage");

    // Reads outside the scene.
    ASSERT_EQ(vorpa_scene_open(a.header.c_str(), nullptr, &scene, &err), VORPA_OK)
        << err.message;
    const vorpa_scene_buffers none{};
    EXPECT_EQ(vorpa_scene_read(scene, 10, 5, &none, &err), VORPA_ERR_ARGUMENT);
    EXPECT_EQ(std::string(err.message),
              a.header + ": lines 10 to 14 are not all in the scene (lines 0 to 11)");
    vorpa_scene_close(scene);
}

// What the open assumed, as the description lists it: (file, sentence).
std::vector<std::pair<std::string, std::string>> warnings_of(const vorpa_scene *scene) {
    // The texts are copied into strings, so the list can still be used after the scene has been
    // closed, as the test below does.
    const vorpa_scene_info &info = *vorpa_scene_describe(scene);
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 0; i < info.warning_count; ++i)
        list.emplace_back(info.warning_files[i], info.warning_messages[i]);
    return list;
}

// Each case changes the made scene or its gain file so that the open has one thing to assume, and
// expects exactly one warning with the right file and sentence. The same files are then opened
// with require_gains, which must turn the gain warnings into errors and leave the others alone.
TEST(SceneTest, WarningsSayWhatTheOpenAssumed) {
    struct Case {
        const char *what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*make)(vorpa_samples::AvirisScene &);
        int gain_pairs;       // of the ".gain" file: -1 all, 0 none (removed), or n
        const char *file;     // "gain" or "obs" (the observation image)
        const char *message;  // "" for no warning at all
    };
    const Case cases[] = {
        {"nothing assumed", [](vorpa_samples::AvirisScene &) {}, -1, "", ""},
        {"no .gain", [](vorpa_samples::AvirisScene &) {}, 0, "gain",
         "is missing: gains assumed (300 for bands 1 to 110, 600 for 111 to 160, 1200 from "
         "161 on)"},
        {"short .gain", [](vorpa_samples::AvirisScene &) {}, 10, "gain",
         "gives gains for 10 of the 16 bands: bands 11 to 16 take assumed gains"},
        {"an invalid angle",
         [](vorpa_samples::AvirisScene &a) {
             a.obs_fills = {{2, 3, 2, -9999.0f}};
         },
         -1, "obs",
         "1 pixel has an invalid angle (-9999 or less): each took the first valid angle of "
         "its line, or the last one before"},
        {"a line without a time",
         [](vorpa_samples::AvirisScene &a) {
             // The two lines are not neighbours and are unusable in different ways, one by the
             // fill value and one by a number that is no time of day. The count in the warning has
             // to take in both.
             for (int p = 0; p < a.samples; ++p) a.obs_fills.push_back({4, p, 9, -9999.0f});
             for (int p = 0; p < a.samples; ++p) a.obs_fills.push_back({6, p, 9, 99.0f});
         },
         -1, "obs",
         "2 lines have no usable time of day: each took the time of the line before (18:00 UT "
         "before any)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        vorpa_samples::AvirisScene scene;
        c.make(scene);
        const vorpa_samples::AvirisFiles a =
            vorpa_samples::write_aviris_scene(dir.file("."), scene);
        if (c.gain_pairs == 0) {
            ASSERT_EQ(std::remove(a.gain.c_str()), 0);
        } else if (c.gain_pairs > 0) {
            // The file is written anew with a gain and a band number on each line, for the first
            // bands only; with 10 pairs the 16 bands leave 11 to 16 without a gain.
            std::ofstream cut(a.gain, std::ios::trunc);
            for (int b = 0; b < c.gain_pairs; ++b) cut << "250.0 " << b + 1 << "\n";
        }
        vorpa_scene *opened = open_scene(a.header);
        ASSERT_NE(opened, nullptr);
        const auto got = warnings_of(opened);
        vorpa_scene_close(opened);
        if (c.message[0] == '\0') {
            // The message is put together only when the expectation fails, and then the list is
            // not empty, so front() has an element to give.
            EXPECT_TRUE(got.empty()) << got.front().second;
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, std::string(c.file) == "gain" ? a.gain : a.obs_image);
        EXPECT_EQ(got[0].second, c.message);

        // With require_gains, gains that would be assumed fail the open.
        vorpa_scene_options opt{};
        opt.require_gains = 1;
        vorpa_scene_error err;
        const vorpa_status status = vorpa_scene_open(a.header.c_str(), &opt, &opened, &err);
        // Assumptions about angles and times are no concern of require_gains, so these scenes must
        // open as before and the new handle has to be closed as well.
        if (std::string(c.file) != "gain") {
            EXPECT_EQ(status, VORPA_OK) << err.message;
            vorpa_scene_close(opened);
        } else {
            // A missing file and one with too few gains fail with different statuses. `opened`
            // still holds the handle closed above when the second open is called, so the null
            // expected next shows that the failed open has reset it.
            EXPECT_EQ(status, c.gain_pairs == 0 ? VORPA_ERR_NOT_FOUND : VORPA_ERR_FORMAT);
            EXPECT_EQ(opened, nullptr);
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with the gain file's name.
            EXPECT_EQ(std::string(err.message).rfind(a.gain + ": ", 0), 0u) << err.message;
        }
    }
}

// Declared here because the next test needs it; the definition stands in a later unnamed namespace
// of this file, which is the same namespace.
std::string read_text(const std::string &path);

TEST(SceneTest, ARealObservationHeaderOfTheRawGeometryOpensAndReadsAsTheRecordRoutines) {
    // The observation header of a real product (677 x 1130, the raw
    // geometry: one line per ephemeris record) beside a made scene of its
    // own size whose ephemeris holds the 1130 records it gives.
    ScratchDir dir;
    vorpa_samples::AvirisScene aviris;
    // Must equal the number of lines in the real header, because the open compares the two, as the
    // end of this test shows.
    aviris.ephemeris_records = 1130;
    const vorpa_samples::AvirisFiles a =
        vorpa_samples::write_aviris_scene(dir.file("."), aviris);
    const std::string real =
        read_text(std::string(VORPA_SOURCE_DIR) +
                  "/tests/data/emit-sds-l1b-geo/f180522t01p00r07rdn_e_obs.hdr");
    // Makes sure the header read is the one expected, with its size of 677 and its carriage
    // returns. It is then written in binary mode, so the parser meets those line ends unchanged.
    ASSERT_NE(real.find("samples = 677\r\n"), std::string::npos);
    std::ofstream(a.obs_header, std::ios::binary | std::ios::trunc) << real;
    vorpa_scene *scene = open_scene(a.header);
    ASSERT_NE(scene, nullptr);
    const vorpa_scene_info &info = *vorpa_scene_describe(scene);
    // The scene's width has to come from the image header and not from the 677 samples of the
    // observation header.
    EXPECT_EQ(info.pixels, aviris.samples);
    EXPECT_EQ(info.observation_bands, 10);
    Values v(info);
    const vorpa_scene_buffers buf = v.at(info, 0);
    ASSERT_EQ(vorpa_scene_read(scene, 0, info.lines, &buf, nullptr), VORPA_OK);
    EXPECT_EQ(compare(info, v, dump(dir.file("."), {a.header}, dir.file("ref.bin"))), 0);
    vorpa_scene_close(scene);

    // What is read is checked: the ephemeris must hold the records the
    // header's "lines" gives, the observation image the scene's lines.
    vorpa_scene_error err;
    // A record takes 48 bytes, so one record less than the header gives is left. A cut at a record
    // boundary shows that the number of records is checked and not merely whether the last one is
    // whole.
    ASSERT_EQ(truncate(a.ephemeris.c_str(), 1129L * 48), 0);
    EXPECT_EQ(vorpa_scene_open(a.header.c_str(), nullptr, &scene, &err), VORPA_ERR_FORMAT);
    EXPECT_EQ(std::string(err.message),
              a.ephemeris +
                  ": holds 1129 of the 1130 records the observation header's "
                  "\"lines\" gives");
    // Writing the scene again restores the ephemeris that was cut, but also the made observation
    // header, so the real one has to be put back. The observation image is then cut to 11 lines of
    // 10 bands of 4 bytes a sample, one line short of the scene.
    vorpa_samples::write_aviris_scene(dir.file("."), aviris);
    std::ofstream(a.obs_header, std::ios::binary | std::ios::trunc) << real;
    ASSERT_EQ(truncate(a.obs_image.c_str(), 11L * 10 * aviris.samples * 4), 0);
    EXPECT_EQ(vorpa_scene_open(a.header.c_str(), nullptr, &scene, &err), VORPA_ERR_FORMAT);
    EXPECT_EQ(std::string(err.message),
              a.obs_image + ": the image holds 11 of the 12 lines the scene has");
}

TEST(SceneTest, ObservationAnglesAreBroughtIntoRangeOrFilled) {
    // Pixel p of line 2 carries value[p] as its sensor azimuth (band 1),
    // pixel p of line 3 as its sensor zenith (band 2).
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The finite values test the reduction to one turn: far above, below zero by more than a turn,
    // exactly two turns, already in range, and just below zero. The others test what cannot be
    // reduced.
    const float values[] = {1e10f, -400.0f, 720.0f, 359.75f, -0.5f, inf, nan, -inf};
    vorpa_samples::AvirisScene aviris;
    for (int p = 0; p < 8; ++p) {
        aviris.obs_fills.push_back({2, p, 1, values[p]});
        aviris.obs_fills.push_back({3, p, 2, values[p]});
    }
    ScratchDir dir;
    const vorpa_samples::AvirisFiles a =
        vorpa_samples::write_aviris_scene(dir.file("."), aviris);
    vorpa_scene *scene = open_scene(a.header);
    ASSERT_NE(scene, nullptr);
    const vorpa_scene_info &info = *vorpa_scene_describe(scene);
    Values v(info);
    const vorpa_scene_buffers buf = v.at(info, 0);
    ASSERT_EQ(vorpa_scene_read(scene, 0, info.lines, &buf, nullptr), VORPA_OK);
    const std::size_t az = 2 * static_cast<std::size_t>(info.pixels);
    const std::size_t zen = 3 * static_cast<std::size_t>(info.pixels);
    vorpa_scene_close(scene);
    for (int p = 0; p < 8; ++p) {
        SCOPED_TRACE(values[p]);
        const float azimuth = v.sena[az + static_cast<std::size_t>(p)];
        const uint8_t qa = v.quality[az + static_cast<std::size_t>(p)];
        const float zenith = v.senz[zen + static_cast<std::size_t>(p)];
        const uint8_t qz = v.quality[zen + static_cast<std::size_t>(p)];
        // A NaN equals nothing, itself included, so it needs isnan. Positive infinity shares its
        // result, while negative infinity counts as an angle of -9999 or less and receives a valid
        // angle in its place.
        if (std::isnan(values[p]) || values[p] == inf) {
            // Not a number the scene can have: the fill, and the bit.
            EXPECT_EQ(azimuth, static_cast<float>(VORPA_SCENE_FILL));
            EXPECT_EQ(zenith, static_cast<float>(VORPA_SCENE_FILL));
            EXPECT_TRUE(qa & VORPA_QUALITY_ANGLE_REPLACED);
            EXPECT_TRUE(qz & VORPA_QUALITY_ANGLE_REPLACED);
        } else if (values[p] == -inf) {
            // Below -9999: replaced as an invalid angle.
            EXPECT_TRUE(std::isfinite(azimuth) && std::isfinite(zenith));
            EXPECT_TRUE(qa & VORPA_QUALITY_ANGLE_REPLACED);
        } else {
            // The same direction, in [0, 360); the zenith as it is.
            EXPECT_GE(azimuth, 0.0f);
            EXPECT_LT(azimuth, 360.0f);
            // The value and its azimuth must differ by whole turns: -400 gives 320, and (-400 -
            // 320) / 360 = -2. The subtraction is done in double because at 1e10 neighbouring
            // floats are 1024 apart and the azimuth would be lost.
            const double turns = (static_cast<double>(values[p]) - azimuth) / 360.0;
            EXPECT_NEAR(turns, std::round(turns), 1e-6);
            EXPECT_EQ(zenith, values[p]);
            EXPECT_FALSE(qa & VORPA_QUALITY_ANGLE_REPLACED);
        }
    }
    // For these two the result is known exactly: -400 plus two turns is 320, and 720 less two
    // turns is 0, not 360.
    EXPECT_EQ(v.sena[az + 1], 320.0f);
    EXPECT_EQ(v.sena[az + 2], 0.0f);
}

TEST(SceneTest, TheQualityByteIsTheSameWhateverElseIsRead) {
    // A made scene whose ephemeris ends early (its later lines take a clamped
    // altitude) among the others; quality read alone, with the altitude only,
    // and with everything gives the same bytes.
    ScratchDir dir;
    std::vector<SceneCase> cases = scene_cases(dir);
    vorpa_samples::AvirisScene short_track;
    // The ephemeris covers 5 records while the made scene has 12 lines, so the later lines run
    // past its end.
    short_track.ephemeris_records = 5;
    const std::string sdir = dir.file("short");
    vorpa_samples::make_directories(sdir);
    cases.push_back({vorpa_samples::write_aviris_scene(sdir, short_track).header, sdir, {}});
    uint8_t seen = 0;
    for (const SceneCase &c : cases) {
        SCOPED_TRACE(c.path);
        vorpa_scene *scene = open_scene(c.path);
        ASSERT_NE(scene, nullptr);
        const vorpa_scene_info &info = *vorpa_scene_describe(scene);
        Values all(info);
        const vorpa_scene_buffers every = all.at(info, 0);
        ASSERT_EQ(vorpa_scene_read(scene, 0, info.lines, &every, nullptr), VORPA_OK);
        std::vector<uint8_t> alone(all.quality.size()), with_altitude(all.quality.size());
        std::vector<double> altitude(static_cast<std::size_t>(info.lines));
        // Only the quality is asked for at first. Its bits tell of radiance, angles and altitude,
        // so the read has to work these out even though no buffer takes them. The same structure
        // then serves the second read, with a new quality array and the altitude added.
        vorpa_scene_buffers b{};
        b.quality = alone.data();
        ASSERT_EQ(vorpa_scene_read(scene, 0, info.lines, &b, nullptr), VORPA_OK);
        b.quality = with_altitude.data();
        b.altitude = altitude.data();
        ASSERT_EQ(vorpa_scene_read(scene, 0, info.lines, &b, nullptr), VORPA_OK);
        EXPECT_EQ(alone, all.quality);
        EXPECT_EQ(with_altitude, all.quality);
        // Collects the bits over all scenes, since no single scene has to show every one of them.
        for (uint8_t q : all.quality) seen |= q;
        vorpa_scene_close(scene);
    }
    // The cases hold every bit a read can set without the others.
    EXPECT_TRUE(seen & VORPA_QUALITY_ALTITUDE_CLAMPED);
    EXPECT_TRUE(seen & VORPA_QUALITY_RADIANCE_FILL);
    EXPECT_TRUE(seen & VORPA_QUALITY_ANGLE_REPLACED);
}

// Each scene is sound except for one value in its map keys. The expected text repeats the value as
// it stands in the header, such as 0.0000 for the pixel size.
TEST(SceneTest, ImpossibleAvirisMapValuesAreRefusedWithTheKey) {
    struct Case {
        const char *what;
        void (*make)(vorpa_samples::AvirisScene &);
        const char *message;  // after "<header>: "
    };
    const Case cases[] = {
        {"northing inf",
         [](vorpa_samples::AvirisScene &a) {
             a.northing = std::numeric_limits<double>::infinity();
         },
         "\"Northing\" is not a finite number: inf"},
        {"easting nan",
         [](vorpa_samples::AvirisScene &a) {
             a.easting = std::numeric_limits<double>::quiet_NaN();
         },
         "\"Easting\" is not a finite number: nan"},
        {"rotation nan",
         [](vorpa_samples::AvirisScene &a) {
             a.rotation = std::numeric_limits<double>::quiet_NaN();
         },
         "\"rotation angle\" is not a finite number: nan"},
        {"pixel size 0", [](vorpa_samples::AvirisScene &a) { a.pixel_size = 0.0; },
         "\"pixel size\" must be above zero: 0.0000"},
        {"zone 61", nullptr, "\"UTM zone\" is not a UTM zone (1 to 60): 61"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        vorpa_samples::AvirisScene aviris;
        if (c.make != nullptr) c.make(aviris);
        const vorpa_samples::AvirisFiles a =
            vorpa_samples::write_aviris_scene(dir.file("."), aviris);
        if (c.make == nullptr) {  // a zone the writer cannot map: written in afterwards
            // The replacement must keep the key as the reader looks for it; rewrite reports it if
            // the writer's header has no line with this beginning.
            const std::string text =
                rewrite(read_text(a.header), "  UTM zone =", "  UTM zone =           61");
            std::ofstream(a.header, std::ios::trunc) << text;
        }
        vorpa_scene *scene = nullptr;
        vorpa_scene_error err;
        EXPECT_EQ(vorpa_scene_open(a.header.c_str(), nullptr, &scene, &err), VORPA_ERR_FORMAT);
        EXPECT_EQ(scene, nullptr);
        EXPECT_EQ(std::string(err.message), a.header + ": " + c.message);
    }
}

// Runs small bodies through at_boundary with a fixed file name and a fixed phrase for the action.
// A body either returns or throws, and each way out has to become one status with its code, errno
// and message.
TEST(SceneTest, OneStatusAtTheBoundary) {
    // What a body ends with, as the boundary of a returning interface gives it.
    struct Case {
        const char *what;
        void (*body)();
        vorpa_status code;
        int sys_errno;
        const char *message;
    };
    // What is added to the message depends on the way out. A raised status keeps its text as it
    // is, an errno becomes the name and the system's sentence, memory running out uses the name
    // and the phrase "open it", and the report of a record routine gets the name put before it.
    const Case cases[] = {
        {"returns", [] {}, VORPA_OK, 0, ""},
        {"a status", [] { vorpa::raise_status(VORPA_ERR_UNSUPPORTED, "x.hdr: not read"); },
         VORPA_ERR_UNSUPPORTED, 0, "x.hdr: not read"},
        {"an errno", [] { vorpa::raise_errno("x.hdr", ENOENT); }, VORPA_ERR_NOT_FOUND, ENOENT,
         "x.hdr: No such file or directory"},
        {"no memory", [] { throw std::bad_alloc(); }, VORPA_ERR_NO_MEMORY, ENOMEM,
         "x.hdr: not enough memory to open it"},
        {"a record routine's report",
         [] { throw vorpa::Failure(1, stderr, "-E- unit line 1: bad\n"); }, VORPA_ERR_FORMAT, 0,
         "x.hdr: -E- unit line 1: bad\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const vorpa::Status status = vorpa::at_boundary("x.hdr", "open it", c.body);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.ok(), c.code == VORPA_OK);
        EXPECT_EQ(status.sys_errno, c.sys_errno);
        EXPECT_EQ(status.message, c.message);
    }
}

TEST(SceneTest, InputsThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    // Each input of an AVIRIS scene on its observation path, replaced by
    // something that is not a regular file.
    struct Kind {
        const char *what;
        vorpa_status status;
        const char *message;  // after "<file>: "
    };
    // A FIFO is the reason for the word "blocking": opening one for reading in the ordinary way
    // waits until something opens it for writing, so an unguarded open would hang the test. The
    // device is one that gives bytes without end, so reading it up to its end would not finish
    // either.
    const Kind kinds[] = {
        {"folder", VORPA_ERR_IO, "is a folder, not a file"},
        {"fifo", VORPA_ERR_IO, "is a FIFO (named pipe), not a file"},
        {"device", VORPA_ERR_IO, "is a device, not a file"},
        {"dangling link", VORPA_ERR_NOT_FOUND, "No such file or directory"},
        {"link loop", VORPA_ERR_IO, "is a loop of symbolic links"},
    };
    for (const char *input :
         {"header", "image", "obs_header", "obs_image", "ephemeris", "gain"}) {
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(input) + " as a " + k.what);
            ScratchDir dir;
            const vorpa_samples::AvirisFiles a =
                vorpa_samples::write_aviris_scene(dir.file("."), {});
            // The name picked here is also the one expected in the message, which proves that the
            // error names the input that was replaced and not the header that was opened.
            const std::string name = input == std::string("header")       ? a.header
                                     : input == std::string("image")      ? a.image
                                     : input == std::string("obs_header") ? a.obs_header
                                     : input == std::string("obs_image")  ? a.obs_image
                                     : input == std::string("ephemeris")  ? a.ephemeris
                                                                          : a.gain;
            // The regular file has to go first, because mkdir, mkfifo and symlink all fail on a
            // name that exists.
            ASSERT_EQ(std::remove(name.c_str()), 0);
            const std::string kind = k.what;
            int made = 0;
            if (kind == "folder") made = mkdir(name.c_str(), 0755);
            if (kind == "fifo") made = mkfifo(name.c_str(), 0644);
            // The device is reached through a link, as making a device node needs special rights.
            // The message must speak of what the link leads to; the loop below is a link that
            // leads to itself.
            if (kind == "device") made = symlink("/dev/zero", name.c_str());
            if (kind == "dangling link")
                made = symlink(dir.file("nowhere").c_str(), name.c_str());
            if (kind == "link loop") made = symlink(name.c_str(), name.c_str());
            ASSERT_EQ(made, 0);
            vorpa_scene *scene = nullptr;
            vorpa_scene_error err;
            EXPECT_EQ(vorpa_scene_open(a.header.c_str(), nullptr, &scene, &err), k.status);
            EXPECT_EQ(scene, nullptr);
            EXPECT_EQ(std::string(err.message), name + ": " + k.message);
        }
    }
}

}  // namespace

namespace {

// Returns the bytes as they are, carriage returns included, and an empty string when the file
// cannot be opened.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Rewrites a PRISM scene's image big-endian (the float32 samples byte for
// byte reversed) after 100 bytes of something else, and its header to say so.
void move_big_endian(const vorpa_samples::PrismFiles &f) {
    std::ifstream in(f.image, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Closed before the same file is opened again for writing, which empties it; by then all of
    // its bytes are in memory.
    in.close();
    // Swapping the outer and then the inner pair reverses a sample: bytes a b c d become d c b a.
    // The header's byte order key is changed to 1 below to match.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    std::ofstream out(f.image, std::ios::binary | std::ios::trunc);
    // These 100 bytes and the header offset written below must stay the same number, or every
    // sample would be read from the wrong place.
    out << std::string(100, 'x');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::string text = read_text(f.header);
    text = rewrite(text, "byte order", "byte order = 1");
    text = rewrite(text, "header offset", "header offset = 100");
    std::ofstream(f.header, std::ios::trunc) << text;
}

// A header's byte order and header offset are honoured: the same samples
// written big-endian after 100 bytes of something else read the same.
TEST(SceneTest, HonoursByteOrderAndHeaderOffset) {
    ScratchDir plain_dir, moved_dir;
    const vorpa_samples::PrismFiles plain =
        vorpa_samples::write_prism_scene(plain_dir.file("."), {});
    const vorpa_samples::PrismFiles moved =
        vorpa_samples::write_prism_scene(moved_dir.file("."), {});
    move_big_endian(moved);

    // Calibrated mode is used because the positive mode puts one fill value in place of many
    // different samples and could hide a wrong one.
    vorpa_scene *a = open_scene(plain.header, VORPA_RADIANCE_CALIBRATED);
    vorpa_scene *b = open_scene(moved.header, VORPA_RADIANCE_CALIBRATED);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const vorpa_scene_info &info = *vorpa_scene_describe(a);
    // Both sets are sized from the first scene; the two were written with the same settings and
    // have the same shape.
    Values va(info), vb(info);
    const vorpa_scene_buffers ba = va.at(info, 0), bb = vb.at(info, 0);
    ASSERT_EQ(vorpa_scene_read(a, 0, info.lines, &ba, nullptr), VORPA_OK);
    ASSERT_EQ(vorpa_scene_read(b, 0, info.lines, &bb, nullptr), VORPA_OK);
    EXPECT_EQ(std::memcmp(va.radiance.data(), vb.radiance.data(), va.radiance.size() * 4), 0);
    vorpa_scene_close(a);
    vorpa_scene_close(b);
}

}  // namespace

namespace {

// The record routines keep their own state: a PRISM scene read through
// them line by line, while the scene interface opens and reads every other
// scene in between, gives what it gives in a process of its own.
TEST(SceneTest, BothInterfacesInOneProcessChangeNeitherResult) {
    ScratchDir dir;
    const std::vector<SceneCase> cases = scene_cases(dir);
    const SceneCase &noon = cases.back();  // the PRISM scene across 12:00 UT
    const Reference ref = dump(noon.cwd, noon.dump, dir.file("ref.bin"));
    // The record routines give their results in this structure, which holds one line at a time and
    // is overwritten by the next read, so each line has to be compared before the next is read.
    PrismPrivateData *legacy = nullptr;
    vorpa_error lerr;
    ASSERT_EQ(vorpa_open_prism(noon.path.c_str(), &legacy, &lerr), 0) << lerr.message;
    const std::size_t np = static_cast<std::size_t>(legacy->npix);
    int differences = 0;
    for (int l = 0; l < legacy->nscan; ++l) {
        // In between, the scene interface reads a line of every scene.
        for (const SceneCase &c : cases) {
            vorpa_scene *s = open_scene(c.path);
            ASSERT_NE(s, nullptr);
            const vorpa_scene_info &info = *vorpa_scene_describe(s);
            Values v(info);
            const vorpa_scene_buffers b = v.at(info, 0);
            EXPECT_EQ(vorpa_scene_read(s, info.lines - 1, 1, &b, nullptr), VORPA_OK);
            vorpa_scene_close(s);
        }
        ASSERT_EQ(vorpa_read_prism(legacy, l, &lerr), 0) << lerr.message;
        for (std::size_t p = 0; p < np; ++p) {
            const std::size_t i = static_cast<std::size_t>(l) * np + p;
            // Both sides come from the record routines here, so the azimuth is compared as it is,
            // without the change to 0 to 360 that the scene interface needs. The solar zenith and
            // the position stand for the state carried from line to line.
            if (!same_bits(legacy->solz[p], ref.solz[i]) ||
                !same_bits(legacy->lon[p], ref.lon[i]) ||
                !same_bits(legacy->sena[p], ref.sena[i]))
                ++differences;
        }
    }
    EXPECT_EQ(differences, 0);
    vorpa_close_prism(legacy);
}

}  // namespace

namespace {

// Calibrated radiance is every sample divided by its band's gain, zero and
// negative samples (the writer's detector dropouts) included, in both
// interleaves.
TEST(SceneTest, CalibratedRadianceIsEverySampleOverItsGain) {
    for (const char *interleave : {"bip", "bil"}) {
        SCOPED_TRACE(interleave);
        ScratchDir dir;
        vorpa_samples::AvirisScene scene;
        scene.interleave = interleave;
        const vorpa_samples::AvirisFiles f =
            vorpa_samples::write_aviris_scene(dir.file("."), scene);
        vorpa_scene *s = open_scene(f.header, VORPA_RADIANCE_CALIBRATED);
        ASSERT_NE(s, nullptr);
        const vorpa_scene_info &info = *vorpa_scene_describe(s);
        Values v(info);
        const vorpa_scene_buffers b = v.at(info, 0);
        ASSERT_EQ(vorpa_scene_read(s, 0, info.lines, &b, nullptr), VORPA_OK);
        int non_positive = 0, differences = 0;
        for (int l = 0; l < info.lines; ++l)
            for (int p = 0; p < info.pixels; ++p)
                for (int k = 0; k < info.bands; ++k) {
                    // The writer's own function gives the sample for line, pixel and band, so the
                    // expected value does not depend on reading the file back. Counting those at
                    // or below zero makes sure that the scene has them.
                    const int16_t dn = vorpa_samples::aviris_dn(scene, l, p, k);
                    non_positive += dn <= 0;
                    // The division is done in double and rounded to float once. Dividing in float
                    // could differ in the last bit, which this comparison would report.
                    const float want = static_cast<float>(static_cast<double>(dn) /
                                                          vorpa_samples::aviris_gain(scene, k));
                    const std::size_t i =
                        (static_cast<std::size_t>(l) * info.pixels + p) * info.bands + k;
                    if (!same_bits(v.radiance[i], want) && ++differences <= 3)
                        ADD_FAILURE() << "line " << l << " pixel " << p << " band " << k
                                      << ": want " << want << " got " << v.radiance[i];
                }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(non_positive, 0);
        vorpa_scene_close(s);
    }
}

}  // namespace

namespace {

// The band-major radiance is the pixel-major radiance transposed, bit for
// bit, fills included, whichever of the two a read is given (or both), in
// both radiance modes, for scenes of both interleaves and byte orders with
// and without a "data ignore value"; and the quality is the same byte
// whichever layout is read, its radiance-fill bit set exactly where a band
// of the pixel holds the mode's fill.
TEST(SceneTest, BandMajorRadianceIsThePixelMajorTransposed) {
    ScratchDir dir;
    struct Case {
        std::string header;
        bool ignores;  // the header gives a "data ignore value" the image holds
    };
    std::vector<Case> cases;
    for (const SceneCase &c : scene_cases(dir)) cases.push_back({c.path, false});
    // An ignore value the image holds: the raw value of one of its samples.
    // (Written with to_chars: the shortest text that reads back as the same
    // double, whatever the locale the tests run in.)
    const auto ignoring = [](const std::string &header, double value) {
        // The text that to_chars writes has no closing zero, so the string is built from the start
        // of the buffer up to r.ptr. The shortest form of any double fits well within 64
        // characters.
        char text[64];
        const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
        std::ofstream(header, std::ios::app)
            << "data ignore value = " << std::string(text, r.ptr) << "\n";
    };
    {
        // AVIRIS, big-endian int16: BIL; BIP with an ignore value.
        vorpa_samples::AvirisScene bil;
        bil.interleave = "bil";
        const std::string d = dir.file("aviris_bil");
        vorpa_samples::make_directories(d);
        cases.push_back({vorpa_samples::write_aviris_scene(d, bil).header, false});
        vorpa_samples::AvirisScene bip;
        const std::string e = dir.file("aviris_bip_ignore");
        vorpa_samples::make_directories(e);
        const std::string header = vorpa_samples::write_aviris_scene(e, bip).header;
        ignoring(header, vorpa_samples::aviris_dn(bip, 3, 4, 5));
        cases.push_back({header, true});
    }
    {
        // PRISM, float32: BIP; BIL big-endian after a header offset, with
        // an ignore value.
        vorpa_samples::PrismScene bip;
        bip.interleave = "bip";
        bip.lines = 9;
        const std::string d = dir.file("prism_bip");
        vorpa_samples::make_directories(d);
        cases.push_back({vorpa_samples::write_prism_scene(d, bip).header, false});
        vorpa_samples::PrismScene moved;
        moved.lines = 9;
        const std::string e = dir.file("prism_swapped_ignore");
        vorpa_samples::make_directories(e);
        const vorpa_samples::PrismFiles f = vorpa_samples::write_prism_scene(e, moved);
        // The image is moved first and the ignore value added after it. The value is that of the
        // sample and not of its bytes, so it is the same for either byte order.
        move_big_endian(f);
        ignoring(f.header, static_cast<double>(vorpa_samples::prism_radiance(moved, 2, 3, 4)));
        cases.push_back({f.header, true});
    }

    long fills_seen = 0;
    int ignore_cases = 0;
    for (const Case &c : cases) {
        for (const int mode : {VORPA_RADIANCE_POSITIVE, VORPA_RADIANCE_CALIBRATED}) {
            SCOPED_TRACE(c.header +
                         (mode == VORPA_RADIANCE_POSITIVE ? " positive" : " calibrated"));
            vorpa_scene *scene = open_scene(c.header, mode);
            ASSERT_NE(scene, nullptr);
            const vorpa_scene_info &info = *vorpa_scene_describe(scene);
            const std::size_t np = static_cast<std::size_t>(info.pixels);
            const std::size_t nb = static_cast<std::size_t>(info.bands);
            // The value that marks a fill depends on the mode, and the quality bit is checked
            // against the one that belongs to the mode in use.
            const float fill = mode == VORPA_RADIANCE_POSITIVE
                                   ? VORPA_FILL_RADIANCE
                                   : static_cast<float>(VORPA_SCENE_FILL);
            const int lines = info.lines;
            // The whole scene, its first and last lines alone, and a few
            // lines from inside it.
            const std::vector<std::pair<int, int>> ranges = {
                {0, lines},
                {0, 1},
                {lines - 1, 1},
                {lines / 3, std::min(4, lines - lines / 3)}};
            for (const auto &[first, count] : ranges) {
                SCOPED_TRACE("lines " + std::to_string(first) + " + " + std::to_string(count));
                const std::size_t values = static_cast<std::size_t>(count) * np * nb;
                const std::size_t pixels = static_cast<std::size_t>(count) * np;
                // Pixel-major alone, band-major alone, and both in one read.
                std::vector<float> pm(values), bm(values), both_pm(values), both_bm(values);
                std::vector<uint8_t> q_pm(pixels), q_bm(pixels), q_both(pixels);
                vorpa_scene_buffers a{}, b{}, ab{};
                a.radiance = pm.data();
                a.quality = q_pm.data();
                b.radiance_band_major = bm.data();
                b.quality = q_bm.data();
                ab.radiance = both_pm.data();
                ab.radiance_band_major = both_bm.data();
                ab.quality = q_both.data();
                // The three reads ask for pixel-major alone, band-major alone and both, each with
                // its own quality array, so that no result can be left over from another read.
                for (const vorpa_scene_buffers *buffers : {&a, &b, &ab})
                    ASSERT_EQ(vorpa_scene_read(scene, first, count, buffers, nullptr),
                              VORPA_OK);
                std::vector<float> transposed(values);
                for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
                    for (std::size_t p = 0; p < np; ++p)
                        for (std::size_t band = 0; band < nb; ++band)
                            transposed[(k * nb + band) * np + p] = pm[(k * np + p) * nb + band];
                EXPECT_EQ(std::memcmp(bm.data(), transposed.data(), values * sizeof(float)), 0);
                EXPECT_EQ(
                    std::memcmp(both_bm.data(), transposed.data(), values * sizeof(float)), 0);
                EXPECT_EQ(std::memcmp(both_pm.data(), pm.data(), values * sizeof(float)), 0);
                EXPECT_EQ(q_bm, q_pm);
                EXPECT_EQ(q_both, q_pm);
                for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
                    for (std::size_t p = 0; p < np; ++p) {
                        // One filled band is enough to flag the pixel, and a flag without such a
                        // band is a fault as well, so the two must agree in both directions.
                        bool filled = false;
                        for (std::size_t band = 0; band < nb; ++band)
                            filled = filled || same_bits(bm[(k * nb + band) * np + p], fill);
                        const bool flagged =
                            (q_bm[k * np + p] & VORPA_QUALITY_RADIANCE_FILL) != 0;
                        EXPECT_EQ(flagged, filled) << "line " << first + k << " pixel " << p;
                        fills_seen += filled;
                    }
                // Limited to the read of the whole scene, so each scene with an ignore value is
                // counted once, and to the calibrated mode, because the positive mode also fills
                // samples of zero and below and would hide an ignore value that was not applied.
                if (c.ignores && mode == VORPA_RADIANCE_CALIBRATED && count == lines) {
                    // Calibrated, only the ignored samples are fills.
                    long ignored = 0;
                    for (const float v : bm) ignored += same_bits(v, fill);
                    EXPECT_GT(ignored, 0);
                    ++ignore_cases;
                }
            }
            vorpa_scene_close(scene);
        }
    }
    // The cases hold the fills they are meant to try.
    EXPECT_GT(fills_seen, 0);
    // One AVIRIS and one PRISM scene have an ignore value. The exact count shows that the check
    // above did run for both.
    EXPECT_EQ(ignore_cases, 2);
}

}  // namespace
