/*
 * Turns a range of scene lines into export-ready lines and hands them in scene order to a writer
 * on the calling thread. Worker threads read and prepare whole blocks in a ring of slots; a slot
 * is refilled only once its block has been consumed, which bounds memory and keeps the output in
 * order. The two line readers differ in what a block holds but share this scheme and return the
 * times of the first and last line with their result. Around them stand the range check, thread
 * and block sizing, radiance fill mapping and the netCDF attributes and failure messages.
 */
#include "export_lines.h"

#include <netcdf.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "observation.h"
#include "output_file.h"
#include "status.h"
#include "values.h"
#include "vorpa.h"

#ifndef VORPA_VERSION_STRING
// Stands in when the build defines no version; the text ends up in the history and
// software_version attributes.
#define VORPA_VERSION_STRING "unknown"
#endif

namespace vorpa_cli {

namespace {

// The system's reason behind a failed write, when the netCDF library's own
// ("NetCDF: HDF error") does not say it.
const char *write_reason() {
    // Only errors that tell the user something about the disk, the file or its permissions are
    // passed on; other values of errno may be left over from an unrelated call and give null.
    switch (errno) {
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
        case EIO:
        case EROFS:
        case EACCES:
        case EPERM:
            return std::strerror(errno);
        default:
            return nullptr;
    }
}

// The time of writing; SOURCE_DATE_EPOCH (Unix seconds), where it is set,
// stands for it, so that the same scene gives the same bytes (the
// reproducible-builds convention).
std::string now_iso8601() {
    std::time_t t = std::time(nullptr);
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char *end = nullptr;
        // strtoll leaves errno alone on success, so it has to be cleared first for the ERANGE of
        // an overflowing number to be told from an older error.
        errno = 0;
        const long long seconds = std::strtoll(epoch, &end, 10);
        // The whole text must be one non-negative number: an empty value fails end != epoch, "12x"
        // fails the check for the terminator. A value that does not pass is ignored and the
        // clock's time stays. "0" gives 1970-01-01T00:00:00Z.
        if (end != epoch && *end == '\0' && errno == 0 && seconds >= 0)
            t = static_cast<std::time_t>(seconds);
    }
    std::tm tm{};
    // UTC, as the literal Z in the format promises; gmtime_r fills the caller's struct instead of
    // a shared static one.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

// Wraps each netCDF call; `what` names the step or attribute in the message. errno is looked at
// only once the status has reported a failure.
void check_netcdf(int status, const std::string &output, const char *what) {
    if (status != NC_NOERR) netcdf_failure(status, output, what);
}

void netcdf_failure(int status, const std::string &output, const char *what) {
    // Taken before anything else, since the calls that build the message may change errno.
    const char *reason = write_reason();
    // The system's reason is appended in parentheses when there is one, otherwise its three pieces
    // are empty: "cannot write out.nc (title): NetCDF: HDF error (No space left on device)".
    command_failure("export", "cannot write %s (%s): %s%s%s%s", output.c_str(), what,
                    nc_strerror(status), reason != nullptr ? " (" : "",
                    reason != nullptr ? reason : "", reason != nullptr ? ")" : "");
}

// Writes the attributes that describe the file as a whole. The first attribute that fails goes to
// netcdf_failure under its own name.
void write_global_attributes(int ncid, const std::string &output, const Scene &scene,
                             const std::string &title, int first_line, int scene_lines) {
    const auto text = [&](const char *name, const std::string &value) {
        // The length is passed explicitly, so the terminating zero is not stored as part of the
        // attribute.
        check_netcdf(nc_put_att_text(ncid, NC_GLOBAL, name, value.size(), value.c_str()),
                     output, name);
    };
    const auto integer = [&](const char *name, int value) {
        check_netcdf(nc_put_att_int(ncid, NC_GLOBAL, name, NC_INT, 1, &value), output, name);
    };
    // The time is taken once, so that history and date_created cannot differ by a second.
    const std::string created = now_iso8601();
    std::string sources;
    for (const std::string &f : scene.source_files())
        sources += (sources.empty() ? "" : ", ") + f;
    text("Conventions", "CF-1.8");
    text("title", title);
    text("instrument", scene.instrument_name());
    text("source_files", sources);
    integer("first_line", first_line);
    integer("scene_lines", scene_lines);
    // Both instruments are flown and their Level-1 radiance made by NASA's
    // Jet Propulsion Laboratory; this file is a conversion of that product.
    text("institution", "NASA Jet Propulsion Laboratory (instrument and Level-1 radiance)");
    text("source",
         std::string(scene.instrument_name()) +
             " airborne imaging spectrometer, Level-1 calibrated radiance: " + sources);
    // Names only the first source file to keep the history line short; the full list is in
    // source_files. A scene without files is called "the scene", as front() on an empty list is
    // undefined.
    text("history", created + " vorpa " + VORPA_VERSION_STRING + ": export of " +
                        (scene.source_files().empty() ? std::string("the scene")
                                                      : scene.source_files().front()));
    text("comment", "azimuths are measured clockwise from north, 0 to 360 degrees; radiance: " +
                        std::string(kRadianceFillRule));
    text("software_name", "vorpa");
    text("software_version", VORPA_VERSION_STRING);
    text("date_created", created);
}

const char kRadianceFillRule[] =
    "every sample is the calibrated radiance, zero and negative values included; -9999 "
    "only where the scene has no value for the sample";

// Gives an empty string when nothing was filled, otherwise the text with a leading space and
// parentheses, ready to be appended to a sentence: 3 pixels without ground at 120 m give " (3
// pixels without terrain: their ground is 120 m and flat, quality bit 32)". report_terrain_fills
// cuts exactly these characters off again, so the two must change together.
std::string terrain_fill_report(const TerrainFills &fills, double elevation_m) {
    const auto pixels = [](long n) {
        return std::to_string(n) + (n == 1 ? " pixel" : " pixels");
    };
    char text[64];
    {
        const CNumericScope c_numbers;
        // 17 significant digits identify a double exactly; a value such as 120 still prints
        // without trailing zeros.
        std::snprintf(text, sizeof text, "%.17g", elevation_m);
    }
    std::string report;
    if (fills.no_ground > 0)
        report = pixels(fills.no_ground) + " without terrain: their ground is " + text +
                 " m and flat, quality bit 32";
    // Appends rather than assigns, with "; " between the parts only when the first part is
    // present.
    if (fills.no_slope > 0)
        report += (report.empty() ? "" : "; ") + pixels(fills.no_slope) +
                  " without a slope (at the terrain model's edge or beside its nodata): flat, "
                  "quality bit 32";
    return report.empty() ? report : " (" + report + ")";
}

void write_quality_attributes(int ncid, int var, const std::string &output) {
    const auto text = [&](const char *name, const std::string &value) {
        check_netcdf(nc_put_att_text(ncid, var, name, value.size(), value.c_str()), output,
                     name);
    };
    text("long_name", "quality of the pixel's values");
    // CF readers pair flag_masks with flag_meanings by position, so the order here must match the
    // names below, and the count of 6 passed with the array must follow when a flag is added.
    const unsigned char masks[] = {VORPA_QUALITY_ANGLE_REPLACED, VORPA_QUALITY_TIME_REPLACED,
                                   VORPA_QUALITY_NO_POSITION,    VORPA_QUALITY_ALTITUDE_CLAMPED,
                                   VORPA_QUALITY_RADIANCE_FILL,  kQualityTerrainFallback};
    check_netcdf(nc_put_att_uchar(ncid, var, "flag_masks", NC_UBYTE, 6, masks), output,
                 "flag_masks");
    text("flag_meanings",
         "angle_replaced time_replaced no_position altitude_clamped radiance_fill "
         "terrain_fallback");
    text("comment",
         "angle_replaced: an invalid angle took a replacement; time_replaced: the time was "
         "taken from another line; no_position: lon and lat could not be converted; "
         "altitude_clamped: the altitude of the nearest table entry; radiance_fill: at least "
         "one band holds the fill; terrain_fallback: the terrain model has no ground there "
         "(or the path length it comes from is missing): the ground is the constant "
         "elevation, flat");
}

void report_terrain_fills(const vorpa_products::ProgressCallback &progress,
                          const TerrainFills &fills, double elevation_m) {
    // The report is " (" + text + ")": skipping two characters and dropping three in total leaves
    // the text. An empty report has to return first, because size() - 3 would wrap around and
    // substr(2) would throw.
    const std::string report = terrain_fill_report(fills, elevation_m);
    if (report.empty()) return;
    // Without the parentheses of the closing line.
    progress_note(progress, report.substr(2, report.size() - 3));
}

LineRange lines_to_export(const Scene &scene, const ExportOptions &options) {
    const int lines = scene.lines();
    // A negative end_line means the end of the scene: 0 and -1 on a scene of 500 lines give 0:500.
    const LineRange range{options.first_line, options.end_line < 0 ? lines : options.end_line};
    // The range is half open and must hold at least one line, so 500:500 is refused as well as
    // 0:501 on a scene of 500 lines.
    if (range.first < 0 || range.end > lines || range.first >= range.end)
        command_failure("export", "lines %d:%d are not within the scene's %d lines",
                        range.first, range.end, lines);
    // Later code relies on this: read_position_lines, for one, divides by the pixel count to size
    // its blocks.
    if (scene.pixels() <= 0 || scene.bands() <= 0)
        command_failure("export", "the scene has %d pixels and %d bands per line",
                        scene.pixels(), scene.bands());
    return range;
}

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this thread may run on, which can be fewer than the
    // machine has: a job pinned to 4 of 64 cores gets 4. The call fails on machines with more CPUs
    // than cpu_set_t holds, and the hardware count is used instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown.
    return cores > 0 ? cores : 1;
}

unsigned job_threads(unsigned requested) { return requested > 0 ? requested : usable_cores(); }

// Runs prepare on the workers in any order, consume on the calling thread in block order, and then
// finish, if given, on the workers again. Block b lives in slot b % window from prepare to its
// release, so callbacks may use the slot's data without a lock. The first exception from a
// callback stops the job and is thrown again here after the workers are joined.
void run_blocks(std::size_t blocks, unsigned threads, std::size_t window,
                const std::function<void(std::size_t, std::size_t, unsigned)> &prepare,
                const std::function<void(std::size_t, std::size_t)> &consume,
                const std::function<void(std::size_t, std::size_t, unsigned)> &finish) {
    if (blocks == 0) return;
    // More threads than blocks would have nothing to do, and at least one is needed. Callers may
    // size per-worker state by the same minimum, since worker numbers stay below it.
    threads = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), blocks));
    window = std::max<std::size_t>(window, 1);

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;  // the next block a worker prepares
    // The first block each slot may hold next: a slot is free again once its
    // block is consumed (and finished, with `finish`).
    std::vector<std::size_t> free_for(window);
    // At the start slot s waits for block s. With a window of 3, releasing block 1 sets
    // free_for[1] to 4, the next block that falls into slot 1.
    for (std::size_t s = 0; s < window; ++s) free_for[s] = s;
    // SIZE_MAX is no block's number, so an untouched slot cannot be taken for a prepared one.
    std::vector<std::size_t> ready(window, SIZE_MAX);  // the block each slot holds, prepared
    std::deque<std::size_t> to_finish;                 // consumed blocks, for `finish`
    std::size_t finished = 0;                          // blocks finished
    bool stop = false;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first failure is kept; later ones are often just its consequences.
        if (!failure) failure = error;
        stop = true;
    };

    const auto work = [&](unsigned worker) {
        for (;;) {
            std::size_t block;
            bool finishing = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A worker wakes for a stop, a block to finish, a next block whose slot is free,
                // or the end of the job. Once all blocks are handed out it still waits until all
                // are finished, because consumed blocks may yet arrive for finish.
                changed.wait(lock, [&] {
                    return stop || !to_finish.empty() ||
                           (next < blocks && free_for[next % window] == next) ||
                           (next >= blocks && finished == blocks);
                });
                if (stop) return;
                // Finishing first: it frees a slot for the blocks behind it.
                if (!to_finish.empty()) {
                    block = to_finish.front();
                    to_finish.pop_front();
                    finishing = true;
                } else if (next < blocks) {
                    // Claimed under the lock, so no two workers prepare the same block. The
                    // predicate has already established that its slot is free.
                    block = next++;
                } else {
                    return;
                }
            }
            try {
                // Runs outside the lock, so that workers prepare in parallel and the consumer can
                // go on meanwhile.
                if (finishing)
                    finish(block % window, block, worker);
                else
                    prepare(block % window, block, worker);
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is stored
                // for the calling thread. The notification wakes the consumer and the other
                // workers to see the stop.
                fail(std::current_exception());
                changed.notify_all();
                return;
            }
            {
                // Publishing under the mutex also makes the slot's data, written without it,
                // visible to the thread that takes the slot next.
                std::lock_guard<std::mutex> lock(mutex);
                if (finishing) {
                    free_for[block % window] = block + window;
                    ++finished;
                } else {
                    ready[block % window] = block;
                }
            }
            // One condition variable serves both workers and consumer, so all are woken;
            // notify_one could wake a thread that cannot use the change.
            changed.notify_all();
        }
    };

    // Stops and joins the workers however the job ends.
    struct Workers {
        // Holds references to the shared state and is declared after it, so it is destroyed first
        // and no worker outlives the mutex. It matters when starting a thread throws halfway
        // through the loop below: those already running are still stopped and joined.
        std::vector<std::thread> threads;
        std::mutex &mutex;
        std::condition_variable &changed;
        bool &stop;
        ~Workers() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread &t : threads) t.join();
        }
    } workers{{}, mutex, changed, stop};
    for (unsigned w = 0; w < threads; ++w) workers.threads.emplace_back(work, w);

    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t slot = block % window;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stop || ready[slot] == block; });
            // Tests the slot rather than stop: a block that was ready before the failure is still
            // consumed, and the loop ends at the first one that is not.
            if (ready[slot] != block) break;  // a worker failed
        }
        try {
            consume(slot, block);
        } catch (...) {
            fail(std::current_exception());
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // With finish the slot stays taken until a worker has run it; without it the slot is
            // free at once. Either way the block counts as finished exactly once.
            if (finish) {
                to_finish.push_back(block);
            } else {
                free_for[slot] = block + window;
                ++finished;
            }
        }
        changed.notify_all();
    }
    {
        // Every block finished (or a failure) before the workers stop.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || finished == blocks; });
        stop = true;
    }
    changed.notify_all();
    for (std::thread &t : workers.threads) t.join();
    // Joining a thread twice throws, so the list is emptied before the destructor of Workers goes
    // through it.
    workers.threads.clear();
    // Only now, with no worker left that could touch the caller's buffers.
    if (failure) std::rethrow_exception(failure);
}

namespace {
// About 8 MiB of radiance per block: large enough that a block's work dwarfs
// handing it over, small enough that a few per thread stay small.
std::size_t g_block_bytes = std::size_t{8} << 20;
}  // namespace

std::size_t block_bytes() { return g_block_bytes; }
// At least 1 byte; block_lines then still gives one line per block. The value is not synchronised,
// so it is to be set while no export is running.
void set_block_bytes(std::size_t bytes) { g_block_bytes = std::max<std::size_t>(bytes, 1); }

int block_lines(const Scene &scene) {
    const std::size_t line_bytes = static_cast<std::size_t>(std::max(scene.pixels(), 1)) *
                                   static_cast<std::size_t>(std::max(scene.bands(), 1)) *
                                   sizeof(float);
    // Rounds down: 1000 pixels of 200 bands take 800000 bytes a line, so 8 MiB hold 10 lines. A
    // line larger than the block gives 0, raised to 1, and small scenes stop at 64 lines.
    const std::size_t lines = g_block_bytes / line_bytes;
    return static_cast<int>(std::clamp<std::size_t>(lines, 1, 64));
}

// dst may be src itself, as read_export_lines uses it; each value is loaded before its place is
// written.
void exported_radiance(const float *src, float *dst, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four values at a time, the fill chosen with masks: the same bits as
    // exported_radiance(v), which the compiler does not vectorise itself
    // when dst is src.
    const __m128 fill_radiance = _mm_set1_ps(VORPA_FILL_RADIANCE);
    const __m128 scene_fill = _mm_set1_ps(static_cast<float>(kSceneFill));
    const __m128 export_fill = _mm_set1_ps(kExportFill);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(src + i);
        // A value compares unordered with itself only when it is NaN, so the mask is all ones for
        // NaN and for either fill value and all zeros otherwise.
        const __m128 fill =
            _mm_or_ps(_mm_cmpunord_ps(v, v),
                      _mm_or_ps(_mm_cmpeq_ps(v, fill_radiance), _mm_cmpeq_ps(v, scene_fill)));
        // Keeps v where the mask is clear and takes the export fill where it is set, without a
        // branch.
        _mm_storeu_ps(dst + i,
                      _mm_or_ps(_mm_andnot_ps(fill, v), _mm_and_ps(fill, export_fill)));
    }
#endif
    // The last n % 4 values, or all of them without SSE2.
    for (; i < n; ++i) dst[i] = exported_radiance(src[i]);
}

// Splits the mapped floats into four planes, first bytes first, the layout of HDF5's shuffle
// filter. For n = 3 the first bytes of the three values go to dst[0..2], the second bytes to
// dst[3..5]. dst must hold 4 * n bytes and not overlap src.
void exported_radiance_shuffled(const float *src, unsigned char *dst, std::size_t n) {
    // A run at a time: exported_radiance into a small buffer that stays in
    // the cache, then its bytes into the planes, both loops in the forms
    // GCC vectorises; the values pass through memory once.
    constexpr std::size_t kRun = 512;
    alignas(64) float run[kRun];
    unsigned char *p0 = dst, *p1 = dst + n, *p2 = dst + 2 * n, *p3 = dst + 3 * n;
    for (std::size_t i0 = 0; i0 < n; i0 += kRun) {
        // The last run may be short: 1000 values give runs of 512 and 488.
        const std::size_t m = std::min(kRun, n - i0);
        exported_radiance(src + i0, run, m);
        const unsigned char *in = reinterpret_cast<const unsigned char *>(run);
        for (std::size_t i = 0; i < m; ++i) {
            p0[i0 + i] = in[4 * i];
            p1[i0 + i] = in[4 * i + 1];
            p2[i0 + i] = in[4 * i + 2];
            p3[i0 + i] = in[4 * i + 3];
        }
    }
}

// Hands out the next entry and adds one only when the existing entries are used up. Setting `used`
// back to 0, as read_export_lines does for each line, lets the same entries be handed out again.
// Data and size start empty, for the caller to fill in.
PreparedChunk &PreparedChunks::next(int target, std::uint64_t row) {
    if (used == chunks.size()) chunks.emplace_back();
    PreparedChunk &c = chunks[used++];
    c.target = target;
    c.offset[0] = row;
    c.offset[1] = 0;
    c.offset[2] = 0;
    c.data = nullptr;
    c.size = 0;
    return c;
}

namespace {

// A block's lines as the writers take them.
struct ExportBlock {
    // The slot is reused for block after block. The vectors below only grow, so after a short last
    // block they can hold old values past its end; lines.count says how many lines are valid.
    SceneLines lines;
    std::vector<PreparedChunks> prepared;  // per line
    std::vector<double> location;          // count x 3 x pixels
    std::vector<float> observation;        // count x 11 x pixels
    std::vector<float> source;             // count x the scene's observation bands x pixels
};

}  // namespace

// Reads, maps and computes the lines on workers and calls `write` on the calling thread in line
// order. `prepare`, if given, runs on the workers for each line beforehand, with lines of
// different blocks at the same time, so it must not change state shared between them.
TimeCoverage read_export_lines(Scene &scene, const LineRange &range,
                               const ExportTerrain &terrain, unsigned threads,
                               JobProgress &progress,
                               const std::function<void(const ExportedLine &)> &write,
                               const PrepareLine &prepare, bool band_major, bool map_fills,
                               bool radiance) {
    const std::size_t np = static_cast<std::size_t>(scene.pixels());
    const std::size_t nb = static_cast<std::size_t>(scene.bands());
    const int per_block = block_lines(scene);
    const std::size_t count = static_cast<std::size_t>(range.end - range.first);
    // Rounds up, so a remainder gets a block of its own: 10 lines at 4 per block are 3 blocks.
    const std::size_t blocks =
        (count + static_cast<std::size_t>(per_block) - 1) / static_cast<std::size_t>(per_block);
    const unsigned workers = job_threads(threads);
    // A block per thread and two more: the writer on the calling thread is
    // what the workers wait for, and blocks prepared further ahead would
    // only hold memory.
    const std::size_t window = static_cast<std::size_t>(workers) + 2;
    std::vector<ExportBlock> slots(std::min(window, blocks));
    const std::size_t window_used = slots.size();
    std::vector<std::unique_ptr<ChunkFilterer>> filterers;
    std::vector<std::unique_ptr<LineGeometry>> geometry;
    // One of each per worker, so their state needs no lock. The count is the same minimum that
    // run_blocks applies to its threads.
    for (unsigned w = 0; w < std::min<std::size_t>(workers, blocks); ++w) {
        filterers.push_back(std::make_unique<ChunkFilterer>());
        geometry.push_back(std::make_unique<LineGeometry>(scene, terrain));
    }
    // The scene's own observation bands, passed through where it has them.
    const std::size_t source_bands = passed_observation_bands(scene) > 0
                                         ? static_cast<std::size_t>(scene.observation_bands())
                                         : 0;
    TimeCoverage coverage;
    // Line i of block b as the writers take it.
    const auto exported = [&](ExportBlock &b, int i) {
        const std::size_t k = static_cast<std::size_t>(i);
        ExportedLine out;
        out.values = b.lines.line(i);
        out.values.radiance_band_major = nullptr;  // mapped in place into out.radiance
        out.line = out.values.line;
        out.index = static_cast<std::size_t>(out.line - range.first);
        out.time = out.values.time;
        out.altitude_m = out.values.altitude_m;
        out.altitude_km = out.values.altitude_m / 1000.0;
        // Null for pixel-major or radiance-free exports. Like the other pointers in the line it
        // points into the slot, so it holds only until the write of that block is done.
        out.radiance =
            band_major && radiance ? b.lines.radiance_band_major.data() + k * nb * np : nullptr;
        out.location = b.location.data() + k * kLocationBands * np;
        out.observation = b.observation.data() + k * kObservationBands * np;
        out.prepared = &b.prepared[k];
        return out;
    };

    const auto lines_of = [&](std::size_t block, int *first) {
        *first = range.first + static_cast<int>(block) * per_block;
        return std::min(per_block, range.end - *first);
    };
    run_blocks(
        blocks, workers, window_used,
        [&](std::size_t slot, std::size_t block, unsigned worker) {
            ExportBlock &b = slots[slot];
            int first;
            const int n = lines_of(block, &first);
            b.lines.pixel_major = radiance && !band_major;
            b.lines.band_major = radiance && band_major;
            // Workers call this for different blocks at the same time, each into its own slot.
            scene.read_lines(first, n, &b.lines);
            const std::size_t lines = static_cast<std::size_t>(n);
            // The block's radiance as the writers take it, in place.
            if (radiance && band_major && map_fills)
                exported_radiance(b.lines.radiance_band_major.data(),
                                  b.lines.radiance_band_major.data(), lines * nb * np);
            b.location.resize(std::max(b.location.size(), lines * kLocationBands * np));
            b.observation.resize(
                std::max(b.observation.size(), lines * kObservationBands * np));
            if (source_bands > 0) {
                b.source.resize(std::max(b.source.size(), lines * source_bands * np));
                scene.read_observation(first, n, b.source.data());
            }
            for (int i = 0; i < n; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                const SceneLine line = b.lines.line(i);
                // Comes before the prepare loop, which must see the finished location, observation
                // and quality values.
                geometry[worker]->compute(
                    line, source_bands > 0 ? b.source.data() + k * source_bands * np : nullptr,
                    b.location.data() + k * kLocationBands * np,
                    b.observation.data() + k * kObservationBands * np,
                    b.lines.quality.data() + b.lines.at(i, 0));
            }
            if (b.prepared.size() < lines) b.prepared.resize(lines);
            for (int i = 0; i < n; ++i) {
                // Reset even without `prepare`, or the writer would find the chunks of the block
                // that held the slot before.
                b.prepared[static_cast<std::size_t>(i)].used = 0;
                if (prepare) prepare(exported(b, i), *filterers[worker]);
            }
        },
        [&](std::size_t slot, std::size_t block) {
            ExportBlock &b = slots[slot];
            for (int i = 0; i < b.lines.count; ++i) {
                const ExportedLine out = exported(b, i);
                // Lines arrive in order, so the first sets the start and the last one written
                // leaves its time as the end.
                if (out.index == 0) coverage.start = out.time;
                coverage.end = out.time;
                write(out);
                progress.update(static_cast<long>(out.index + 1));
            }
            (void)block;
        });
    long covered = 0;
    for (const auto &g : geometry) {
        // The per-worker counts are added only after run_blocks has joined the workers. By then
        // the lines have been written, so a caller must be ready to discard its output when the
        // check below throws.
        coverage.terrain_fills += g->terrain_fills();
        covered += g->terrain_covered();
    }
    // A model that covers none of the scene is the wrong model (or the wrong
    // scene): refused before a file is kept.
    if (terrain.dem != nullptr && covered == 0)
        throw vorpa_products::Failure(
            "the terrain model " + terrain.dem->path() + " covers no pixel of lines " +
                std::to_string(range.first) + ":" + std::to_string(range.end),
            VORPA_ERR_ARGUMENT);
    return coverage;
}

// A lighter reader for positions, times and, if `bands` is not empty, the radiance of those bands;
// it computes no geometry and leaves fill values as read.
TimeCoverage read_position_lines(Scene &scene, const LineRange &range, unsigned threads,
                                 const std::vector<std::int32_t> &bands,
                                 const std::function<void(const PositionLine &)> &line) {
    const std::size_t np = static_cast<std::size_t>(scene.pixels());
    const std::size_t nb = bands.size();
    // Blocks of about 2 MiB of positions.
    const int per_block = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(256, (std::size_t{2} << 20) / (16 * np))));
    const std::size_t count = static_cast<std::size_t>(std::max(0, range.end - range.first));
    const std::size_t blocks =
        (count + static_cast<std::size_t>(per_block) - 1) / static_cast<std::size_t>(per_block);
    const unsigned workers = job_threads(threads);
    struct Block {
        int first = 0, count = 0;
        std::vector<double> lon, lat, time;
        std::vector<float> radiance;
    };
    std::vector<Block> slots(
        std::min<std::size_t>(workers + 2, std::max<std::size_t>(1, blocks)));
    TimeCoverage coverage;
    run_blocks(
        blocks, workers, slots.size(),
        [&](std::size_t slot, std::size_t block, unsigned) {
            Block &b = slots[slot];
            b.first = range.first + static_cast<int>(block) * per_block;
            b.count = std::min(per_block, range.end - b.first);
            const std::size_t n = static_cast<std::size_t>(b.count);
            b.lon.resize(n * np);
            b.lat.resize(n * np);
            b.time.resize(n);
            scene.read_positions(b.first, b.count, b.lon.data(), b.lat.data(), b.time.data());
            if (nb > 0) {
                b.radiance.resize(n * nb * np);
                scene.read_radiance(b.first, b.count, bands.data(), static_cast<int>(nb), 0,
                                    static_cast<int>(np), b.radiance.data());
            }
        },
        [&](std::size_t slot, std::size_t) {
            const Block &b = slots[slot];
            for (int i = 0; i < b.count; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                // The pointers lead into the slot, which is refilled after the block is consumed:
                // `line` must copy what it wants to keep.
                PositionLine out;
                out.line = b.first + i;
                out.time = b.time[k];
                out.lon = b.lon.data() + k * np;
                out.lat = b.lat.data() + k * np;
                // Each line holds its bands one after another, np values each, in the order of
                // `bands`; null when no band was asked for.
                out.radiance = nb > 0 ? b.radiance.data() + k * nb * np : nullptr;
                if (out.line == range.first) coverage.start = out.time;
                coverage.end = out.time;
                line(out);
            }
        });
    return coverage;
}

}  // namespace vorpa_cli
