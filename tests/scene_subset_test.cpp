// Subset reads of the scene interface: the bands and pixels a read names,
// of any lines, equal bit for bit the same slices of a whole read, for BIL
// and BIP images of both instruments and both AVIRIS geometry paths, in both
// radiance modes, on one thread or many at once; and a subset outside the
// scene is refused with a sentence naming it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scene_writer.h"
#include "scratch_dir.h"
#include "vorpa.h"

namespace {

using vorpa_test::ScratchDir;

// The case owns its strings because open_case hands their c_str() pointers to the options; a case
// must therefore outlive the open it is used for. The name goes into the trace, so a failure says
// which scene it belongs to.
struct SceneCase {
    std::string name;
    std::string header;
    std::string nav, gain;  // AVIRIS navigation path: its track and gain list
};

// Writes the files under dir and gives six cases, three for each interleave: PRISM, AVIRIS with
// its observation files, and AVIRIS with a track and gain list. The two AVIRIS cases share one
// image header, so a difference between them can come only from the geometry and gain inputs. The
// directory must last as long as the cases are opened.
std::vector<SceneCase> scene_cases(const ScratchDir &dir) {
    std::vector<SceneCase> cases;
    for (const char *interleave : {"bil", "bip"}) {
        vorpa_samples::PrismScene prism;
        prism.interleave = interleave;
        prism.lines = 7;
        const std::string p = dir.file(std::string("prism_") + interleave);
        vorpa_samples::make_directories(p);
        const std::string header = vorpa_samples::write_prism_scene(p, prism).header;
        // An ignore value the image holds, so that the calibrated reads carry fills.
        std::ofstream(header, std::ios::app)
            << "data ignore value = " << vorpa_samples::prism_radiance(prism, 2, 3, 4) << "\n";
        cases.push_back({std::string("PRISM ") + interleave, header, "", ""});

        vorpa_samples::AvirisScene aviris;
        aviris.interleave = interleave;
        const std::string a = dir.file(std::string("aviris_") + interleave);
        vorpa_samples::make_directories(a);
        const vorpa_samples::AvirisFiles files = vorpa_samples::write_aviris_scene(a, aviris);
        std::ofstream(files.header, std::ios::app)
            << "data ignore value = " << vorpa_samples::aviris_dn(aviris, 3, 4, 5) << "\n";
        cases.push_back(
            {std::string("AVIRIS observation ") + interleave, files.header, "", ""});

        vorpa_samples::AvirisTrack track;
        // The track is made with the image's own number of lines, so that the two describe the
        // same stretch of flight; changing the lines of one without the other would break the
        // navigation cases.
        track.lines = aviris.lines;
        const std::string nav = a + "/track.txt", gain = a + "/gains.txt";
        vorpa_samples::write_aviris_track(nav, track);
        vorpa_samples::write_aviris_gain_list(gain, aviris);
        cases.push_back(
            {std::string("AVIRIS navigation ") + interleave, files.header, nav, gain});
    }
    return cases;
}

// The zeroed options leave every other setting at its default. EXPECT_EQ does not stop the test
// and a function that returns a value cannot use ASSERT_EQ, so a failed open is reported here and
// each caller has to check the returned pointer before using it.
vorpa_scene *open_case(const SceneCase &c, int mode) {
    vorpa_scene_options options{};
    options.nav = c.nav.c_str();
    options.gain = c.gain.c_str();
    options.radiance_mode = mode;
    vorpa_scene *scene = nullptr;
    vorpa_scene_error err{};
    EXPECT_EQ(vorpa_scene_open(c.header.c_str(), &options, &scene, &err), VORPA_OK)
        << err.message;
    return scene;
}

// Every buffer of a read of `count` lines, `pixels` x `bands` per line.
struct Buffers {
    // pm is handed over as radiance and indexed [(line * pixels + pixel) * bands + band]; bm is
    // handed over as radiance_band_major and indexed [(line * bands + band) * pixels + pixel].
    // Both have the same length, and the four angles have one value per pixel.
    std::vector<float> pm, bm, senz, sena, solz, sola;
    std::vector<double> lon, lat, time, altitude, line_time;
    std::vector<uint8_t> quality;
    // Sizes follow the read they serve, not the scene: a read of 3 lines, 36 pixels and 2 bands
    // gets 216 radiances, 108 values in each per-pixel array, and 3 altitudes and line times. A
    // subset read needs its own Buffers made with the subset's pixel and band counts.
    Buffers(std::size_t count, std::size_t pixels, std::size_t bands)
        : pm(count * pixels * bands),
          bm(count * pixels * bands),
          senz(count * pixels),
          sena(count * pixels),
          solz(count * pixels),
          sola(count * pixels),
          lon(count * pixels),
          lat(count * pixels),
          time(count * pixels),
          altitude(count),
          line_time(count),
          quality(count * pixels) {}
    // Gives a view of this object's vectors and copies nothing, so the result is valid while the
    // Buffers lives and none of its vectors is resized.
    vorpa_scene_buffers all() {
        vorpa_scene_buffers b{};
        b.radiance = pm.data();
        b.radiance_band_major = bm.data();
        b.lon = lon.data();
        b.lat = lat.data();
        b.sensor_zenith = senz.data();
        b.sensor_azimuth = sena.data();
        b.solar_zenith = solz.data();
        b.solar_azimuth = sola.data();
        b.altitude = altitude.data();
        b.time = time.data();
        b.line_time = line_time.data();
        b.quality = quality.data();
        return b;
    }
};

// Compares the bytes instead of using ==, so a NaN equals the same NaN and 0.0 differs from -0.0.
// Both arguments deduce one T, which keeps a float from being compared with a double of another
// width.
template <typename T>
bool same_bits(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A per-pixel array of the subset against the window of the whole read.
template <typename T>
int window_differences(const std::vector<T> &whole, const std::vector<T> &part,
                       std::size_t count, std::size_t npix, std::size_t p0, std::size_t np) {
    int differences = 0;
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t p = 0; p < np; ++p)
            differences += !same_bits(whole[k * npix + p0 + p], part[k * np + p]);
    return differences;
}

struct Subset {
    const char *what;
    std::vector<int32_t> bands;  // empty: every band (NULL)
    // A pixel_count of 0 stands for the rest of the line from first_pixel on: first pixel 35 and
    // count 0 on a line of 36 pixels is the single last pixel.
    int32_t first_pixel, pixel_count;
};

// Each scene is opened once per radiance mode. For each of two line ranges a whole read is made
// first and serves as the reference, then nine subsets are read over the same lines from the same
// handle and compared with the matching slices of it.
TEST(SceneSubset, SubsetsEqualTheSlicesOfAWholeRead) {
    ScratchDir dir;
    long fills = 0;
    for (const SceneCase &c : scene_cases(dir)) {
        for (const int mode : {VORPA_RADIANCE_POSITIVE, VORPA_RADIANCE_CALIBRATED}) {
            SCOPED_TRACE(c.name +
                         (mode == VORPA_RADIANCE_POSITIVE ? " positive" : " calibrated"));
            vorpa_scene *scene = open_case(c, mode);
            ASSERT_NE(scene, nullptr);
            const vorpa_scene_info &info = *vorpa_scene_describe(scene);
            const int32_t nb = info.bands, npix = info.pixels;
            // The lists use fixed band numbers up to 7, so a scene needs at least 8 bands. On a
            // line of 36 pixels the windows come out as pixels 2 to 19, 35 alone, 1 to 33 and 12
            // to 14, so they touch the end of the line as well as its inside.
            const std::vector<Subset> subsets = {
                {"one band", {nb / 2}, 0, 0},
                {"the first and last bands", {0, nb - 1}, 0, 0},
                {"bands out of order, repeated", {nb - 2, 1, 5, 1, nb / 2}, 0, 0},
                {"consecutive bands", {3, 4, 5, 6, 7}, 0, 0},
                {"every band in order, listed", {}, 0, 0},
                {"a window of pixels", {}, 2, npix / 2},
                {"the last pixel", {}, npix - 1, 0},
                {"bands of a window", {nb - 1, 2, 3}, 1, npix - 3},
                {"consecutive bands of a window", {4, 5, 6}, npix / 3, 3},
            };
            for (const auto &[first, count] :
                 std::vector<std::pair<int, int>>{{0, info.lines}, {info.lines / 2, 3}}) {
                const std::size_t n = static_cast<std::size_t>(count);
                Buffers whole(n, static_cast<std::size_t>(npix), static_cast<std::size_t>(nb));
                const vorpa_scene_buffers wb = whole.all();
                ASSERT_EQ(vorpa_scene_read(scene, first, count, &wb, nullptr), VORPA_OK);
                // Which value marks a fill depends on the radiance mode, so both are counted. The
                // constants are cast to float first because same_bits needs two values of one type
                // and compares their stored bytes.
                for (const float v : whole.bm)
                    fills += same_bits(v, static_cast<float>(VORPA_SCENE_FILL)) ||
                             same_bits(v, static_cast<float>(VORPA_FILL_RADIANCE));
                // Taken by value because the list of every band is filled in below; the shared
                // table must stay as it is for the second line range.
                for (Subset s : subsets) {
                    SCOPED_TRACE(std::string(s.what) + ", lines " + std::to_string(first) +
                                 " + " + std::to_string(count));
                    if (s.what == std::string("every band in order, listed"))
                        for (int32_t b = 0; b < nb; ++b) s.bands.push_back(b);
                    vorpa_scene_subset subset{};
                    // An empty list is passed as a null pointer with a count of 0, the form that
                    // asks for every band. The pointer refers to the local copy s, which lives
                    // through both reads.
                    subset.bands = s.bands.empty() ? nullptr : s.bands.data();
                    subset.band_count = static_cast<int32_t>(s.bands.size());
                    subset.first_pixel = s.first_pixel;
                    subset.pixel_count = s.pixel_count;
                    const std::size_t p0 = static_cast<std::size_t>(s.first_pixel);
                    const std::size_t np = static_cast<std::size_t>(
                        s.pixel_count != 0 ? s.pixel_count : npix - s.first_pixel);
                    const std::size_t ns =
                        s.bands.empty() ? static_cast<std::size_t>(nb) : s.bands.size();
                    // Gives the scene's band for position j of the subset. For the list that
                    // repeats band 1, positions 1 and 3 both lead to it, so the subset must hold
                    // that band twice.
                    const auto band = [&](std::size_t j) {
                        return s.bands.empty() ? j : static_cast<std::size_t>(s.bands[j]);
                    };
                    // Every buffer at once, and the radiance alone.
                    Buffers part(n, np, ns), alone(n, np, ns);
                    const vorpa_scene_buffers pb = part.all();
                    // The members left null are not asked for. This second read checks that the
                    // radiance does not depend on the geometry being read along with it.
                    vorpa_scene_buffers ab{};
                    ab.radiance = alone.pm.data();
                    ab.radiance_band_major = alone.bm.data();
                    vorpa_scene_error err{};
                    ASSERT_EQ(vorpa_scene_read_subset(scene, first, count, &subset, &pb, &err),
                              VORPA_OK)
                        << err.message;
                    ASSERT_EQ(vorpa_scene_read_subset(scene, first, count, &subset, &ab, &err),
                              VORPA_OK)
                        << err.message;
                    const std::size_t N = static_cast<std::size_t>(npix);
                    const std::size_t B = static_cast<std::size_t>(nb);
                    int differences = 0;
                    // Traced for 36 pixels, 30 bands, bands {29, 2, 3} and 33 pixels from pixel 1:
                    // at k = 1, p = 2, j = 1 the wanted value is whole.pm[(36 + 1 + 2) * 30 + 2] =
                    // whole.pm[1172], the pixel-major subset has it at (33 + 2) * 3 + 1 = 106 and
                    // the band-major one at (3 + 1) * 33 + 2 = 134. Differences are summed so that
                    // a broken read gives one failure, not thousands.
                    for (std::size_t k = 0; k < n; ++k)
                        for (std::size_t p = 0; p < np; ++p)
                            for (std::size_t j = 0; j < ns; ++j) {
                                const float want = whole.pm[(k * N + p0 + p) * B + band(j)];
                                differences +=
                                    !same_bits(want, part.pm[(k * np + p) * ns + j]) +
                                    !same_bits(want, part.bm[(k * ns + j) * np + p]) +
                                    !same_bits(want, alone.pm[(k * np + p) * ns + j]) +
                                    !same_bits(want, alone.bm[(k * ns + j) * np + p]);
                            }
                    EXPECT_EQ(differences, 0) << "radiance";
                    EXPECT_EQ(window_differences(whole.lon, part.lon, n, N, p0, np), 0);
                    EXPECT_EQ(window_differences(whole.lat, part.lat, n, N, p0, np), 0);
                    EXPECT_EQ(window_differences(whole.senz, part.senz, n, N, p0, np), 0);
                    EXPECT_EQ(window_differences(whole.sena, part.sena, n, N, p0, np), 0);
                    EXPECT_EQ(window_differences(whole.solz, part.solz, n, N, p0, np), 0);
                    EXPECT_EQ(window_differences(whole.sola, part.sola, n, N, p0, np), 0);
                    EXPECT_EQ(window_differences(whole.time, part.time, n, N, p0, np), 0);
                    EXPECT_EQ(window_differences(whole.quality, part.quality, n, N, p0, np), 0);
                    // Altitude and line time have one value per line, so they are compared as
                    // lines of a single pixel with the window 0, 1.
                    EXPECT_EQ(window_differences(whole.altitude, part.altitude, n, 1, 0, 1), 0);
                    EXPECT_EQ(window_differences(whole.line_time, part.line_time, n, 1, 0, 1),
                              0);
                }
            }
            vorpa_scene_close(scene);
        }
    }
    // The scenes hold the fills the comparison is meant to cover.
    EXPECT_GT(fills, 0);
}

TEST(SceneSubset, RefusesASubsetOutsideTheScene) {
    ScratchDir dir;
    vorpa_samples::PrismScene prism;  // 36 pixels, 30 bands
    const std::string header = vorpa_samples::write_prism_scene(dir.file(""), prism).header;
    vorpa_scene *scene = open_case({"PRISM", header, "", ""}, VORPA_RADIANCE_CALIBRATED);
    ASSERT_NE(scene, nullptr);
    // The first entry is a valid band, so the refusal has to come from looking past it to the
    // second.
    const int32_t outside[] = {0, 30};
    const int32_t negative[] = {-1};
    struct Case {
        // The subset only points at the band arrays declared above, which therefore have to
        // outlive the table.
        vorpa_scene_subset subset;
        std::string message;
    };
    const std::string name = header;
    // The messages give the last pixel as first + count - 1, with a count of 0 first replaced by
    // what is left of the line. First pixel 36 thus gives count 0 and "36 to 35", and a count of
    // -1 from pixel 0 gives "0 to -2". The negative band count comes with a real list, so that the
    // count itself is what is refused.
    const std::vector<Case> cases = {
        {{outside, 2, 0, 0}, name + ": band 30 is not in the scene (bands 0 to 29)"},
        {{negative, 1, 0, 0}, name + ": band -1 is not in the scene (bands 0 to 29)"},
        {{nullptr, 3, 0, 0}, name + ": 3 bands asked for without their list (NULL)"},
        {{outside, -1, 0, 0}, name + ": a band count of -1 asked for"},
        {{nullptr, 0, 36, 0},
         name + ": pixels 36 to 35 are not all in the line (pixels 0 to 35)"},
        {{nullptr, 0, -2, 4},
         name + ": pixels -2 to 1 are not all in the line (pixels 0 to 35)"},
        {{nullptr, 0, 30, 7},
         name + ": pixels 30 to 36 are not all in the line (pixels 0 to 35)"},
        {{nullptr, 0, 0, -1},
         name + ": pixels 0 to -2 are not all in the line (pixels 0 to 35)"},
    };
    std::vector<float> radiance(static_cast<std::size_t>(prism.samples) * prism.bands);
    vorpa_scene_buffers buffers{};
    buffers.radiance = radiance.data();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        vorpa_scene_error err{};
        EXPECT_EQ(vorpa_scene_read_subset(scene, 0, 1, &c.subset, &buffers, &err),
                  VORPA_ERR_ARGUMENT);
        EXPECT_EQ(std::string(err.message), c.message);
    }
    vorpa_scene_close(scene);
}

// Subset reads of one scene on eight threads at once, each thread its own
// lines, bands and window, equal the same reads made one after another.
TEST(SceneSubset, SubsetsOnEightThreadsEqualSerialReads) {
    ScratchDir dir;
    vorpa_samples::PrismScene prism;
    prism.lines = 24;
    const std::string header = vorpa_samples::write_prism_scene(dir.file(""), prism).header;
    vorpa_scene *scene = open_case({"PRISM", header, "", ""}, VORPA_RADIANCE_CALIBRATED);
    ASSERT_NE(scene, nullptr);
    const vorpa_scene_info &info = *vorpa_scene_describe(scene);
    constexpr int kThreads = 8;
    struct Job {
        std::vector<int32_t> bands;
        vorpa_scene_subset subset{};
        std::vector<float> serial, threaded;
        std::vector<double> lon_serial, lon_threaded;
    };
    // The vector gets its full size at once and does not grow afterwards: each subset points into
    // its own job's band list, and the threads hold pointers to the jobs.
    std::vector<Job> jobs(kThreads);
    const auto read = [&](Job &job, std::vector<float> &radiance, std::vector<double> &lon) {
        vorpa_scene_buffers b{};
        b.radiance_band_major = radiance.data();
        b.lon = lon.data();
        // The blocks are three lines long, so the number of lines has to be a multiple of three;
        // with any other number the last block would pass the end of the scene and be refused.
        for (int first = 0; first < info.lines; first += 3)
            if (vorpa_scene_read_subset(scene, first, 3, &job.subset, &b, nullptr) != VORPA_OK)
                return false;
        return true;
    };
    for (int t = 0; t < kThreads; ++t) {
        Job &job = jobs[static_cast<std::size_t>(t)];
        // For thread 7 in a scene of 36 pixels and 30 bands this gives bands 7, 22 and 14, and 22
        // pixels from pixel 7, that is 7 to 28. The subset takes the address of the list's
        // storage, so the list must be set before it and left unchanged after.
        job.bands = {t, info.bands - 1 - t, 2 * t};
        job.subset = {job.bands.data(), 3, t, info.pixels - 2 * t};
        const std::size_t values = static_cast<std::size_t>(info.lines) *
                                   static_cast<std::size_t>(job.subset.pixel_count);
        job.serial.resize(3 * values), job.threaded.resize(3 * values);
        job.lon_serial.resize(values), job.lon_threaded.resize(values);
    }
    // Every thread's read alone, then all at once (each reading its lines
    // in blocks of three, so the reads interleave).
    for (Job &job : jobs) ASSERT_TRUE(read(job, job.serial, job.lon_serial));
    std::vector<std::thread> threads;
    // The threads only count failures; the expectations are made on the main thread after every
    // thread has been joined.
    std::atomic<int> failed{0};
    for (Job &job : jobs)
        threads.emplace_back([&read, &failed, j = &job] {
            if (!read(*j, j->threaded, j->lon_threaded)) ++failed;
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    for (const Job &job : jobs) {
        EXPECT_EQ(std::memcmp(job.serial.data(), job.threaded.data(),
                              job.serial.size() * sizeof(float)),
                  0);
        EXPECT_EQ(std::memcmp(job.lon_serial.data(), job.lon_threaded.data(),
                              job.lon_serial.size() * sizeof(double)),
                  0);
    }
    vorpa_scene_close(scene);
}

}  // namespace
