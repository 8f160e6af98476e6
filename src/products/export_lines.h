// What the whole-scene jobs of `vorpa` share: the parallel reading of a
// scene in line blocks (read and prepared on worker threads, handed to the
// job in order on the calling thread), the reading loop of the file writers
// of `vorpa export` (every line of a range with its radiance, location and
// observation geometry in the layout the field's files hold, and progress on
// standard error), and the report and global attributes of their NetCDF
// files.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "chunk_pipeline.h"
#include "export.h"
#include "hdf5_chunk_file.h"
#include "job_progress.h"
#include "observation.h"
#include "scene.h"
#include "vorpa.h"

namespace vorpa_cli {

// The processors this process may run on (its CPU affinity), at least 1.
unsigned usable_cores();

// The threads of a whole-scene job for `requested` (0: usable_cores()).
unsigned job_threads(unsigned requested);

// Runs a job over `blocks` blocks: prepare(slot, block, worker) on `threads`
// worker threads (worker counts them from 0), at most `window` blocks ahead
// of the job, and consume(slot, block) on the calling thread, block after
// block in order.  `slot` (block % window) names the job's buffers of the
// block, which prepare fills and consume takes; no two blocks in flight share
// one.  With `finish`, finish(slot, block, worker) then runs on a worker
// thread once the block is consumed (blocks finish in any order, and before
// the next one in the slot is prepared): the work that needs the consumer's
// result but not its order, such as writing bytes at the places the
// consumer gave them.  Every block is finished when run_blocks returns.  A
// failure (an exception) of any of them stops every thread before the next
// block and is rethrown here once they have all ended.
void run_blocks(
    std::size_t blocks, unsigned threads, std::size_t window,
    const std::function<void(std::size_t slot, std::size_t block, unsigned worker)> &prepare,
    const std::function<void(std::size_t slot, std::size_t block)> &consume,
    const std::function<void(std::size_t slot, std::size_t block, unsigned worker)> &finish =
        nullptr);

// A chunk a writer laid out and filtered on a worker thread, waiting to be
// stored on the calling thread.
struct PreparedChunk {
    int target = 0;                // the writer's name for the dataset
    std::uint64_t offset[3] = {};  // first element of the chunk
    ChunkBytes bytes;
    const unsigned char *data = nullptr;  // the filtered chunk (in bytes)
    std::size_t size = 0;
};

// The prepared chunks of one line, in the order they are to be stored.
struct PreparedChunks {
    std::vector<PreparedChunk> chunks;
    std::size_t used = 0;
    // The next chunk, for dataset `target` at `row` of its first dimension.
    PreparedChunk &next(int target, std::uint64_t row);
};

// One scan line as the writers take it.  The arrays belong to the loop and
// are overwritten once the line is written.
struct ExportedLine {
    int line = 0;            // line of the scene, from 0
    std::size_t index = 0;   // line in the output, from 0
    double time = 0;         // Unix time, s
    double altitude_km = 0;  // aircraft altitude
    double altitude_m = 0;   // the same in metres, as the scene gives it
    // bands x pixels; kExportFill where the scene has a fill (the scene's
    // band-major radiance mapped in place: values.radiance_band_major is
    // null)
    const float *radiance = nullptr;
    const double *location = nullptr;    // 3 x pixels: lon, lat, elevation
    const float *observation = nullptr;  // 11 x pixels, as LineGeometry gives them
    SceneLine values;                    // the scene's own values of the line (quality too)
    // The chunks the writer's `prepare` laid out for the line (emptied
    // before it runs).
    PreparedChunks *prepared = nullptr;
};

// What a writer does with a line on the worker thread that read it (with
// that thread's filterer): lays out and filters its chunks into
// line.prepared, for `write` to store on the calling thread.
using PrepareLine = std::function<void(const ExportedLine &line, ChunkFilterer &filterer)>;

struct LineRange {
    int first = 0;  // first line, from 0
    int end = 0;    // one past the last
};

// The lines options.first_line to options.end_line of `scene` (-1: to its
// end); throws a Failure when they are not within the scene
// or the scene has no pixels or bands.
LineRange lines_to_export(const Scene &scene, const ExportOptions &options);

// The radiance an export writes for a sample the scene gives: the
// calibrated value as it is, zero and negative ones included; kExportFill
// only where the scene has no value (the scene's fill, the line readers'
// VORPA_FILL_RADIANCE, or not a number).
inline float exported_radiance(float v) {
    return std::isnan(v) || v == VORPA_FILL_RADIANCE || v == static_cast<float>(kSceneFill)
               ? kExportFill
               : v;
}

// exported_radiance of n values of `src` into `dst` (which may be `src`,
// but no other overlap): the same bits, four values at a time.
void exported_radiance(const float *src, float *dst, std::size_t n);
// The same values as HDF5's byte shuffle stores them (the n * 4 bytes of
// shuffle_bytes), in one pass.
void exported_radiance_shuffled(const float *src, unsigned char *dst, std::size_t n);

// The sentence every layout states its radiance rule with.
extern const char kRadianceFillRule[];

// The times of the first and last lines read, and the pixels whose ground
// fell back (LineGeometry::terrain_fills).  read_export_lines refuses a
// terrain model that covers no pixel.
struct TimeCoverage {
    double start = 0;
    double end = 0;
    TerrainFills terrain_fills;
};

// The report of the pixels whose ground fell back, by kind: " (N pixels
// without terrain: their ground is E m and flat, quality bit 32; M pixels
// without a slope ...: flat, quality bit 32)", or "" for none.
std::string terrain_fill_report(const TerrainFills &fills, double elevation_m);

// The same report as a Note of its own, without the parentheses, for a
// caller that does not show the closing summary.
void report_terrain_fills(const vorpa_products::ProgressCallback &progress,
                          const TerrainFills &fills, double elevation_m);

// Lines per block of a parallel read of `scene`: about block_bytes() of
// radiance, 1 to 64 lines.
int block_lines(const Scene &scene);

// The radiance bytes a block aims at: 8 MiB, or what set_block_bytes() set
// (the tests use small blocks to split small scenes into many).
std::size_t block_bytes();
void set_block_bytes(std::size_t bytes);

// Reads lines [range.first, range.end) of `scene` on `threads` threads (0:
// usable_cores()), hands each line to `prepare` (when given) on the thread
// that read it, then, in order, to `write` on the calling thread; counts
// them on `progress`.  With `band_major`, the
// scene reads the radiance band-major alone (a BIL image's lines as they
// stand) into ExportedLine::radiance; without it, the scene reads it
// pixel-major alone and ExportedLine::radiance is null: a writer that takes
// the radiance pixel-major takes it from ExportedLine::values (through
// exported_radiance).  With `band_major` and `map_fills` false,
// ExportedLine::radiance is the scene's band-major radiance as read, its
// fills not yet the export's: a writer that copies it anyway maps them on
// the way, with exported_radiance(src, dst, n), and saves a pass over the
// block.  With `radiance` false, the scene reads no radiance at all (a job
// that takes the positions and geometry alone) and ExportedLine::radiance is
// null.  Memory stays at a few blocks per thread.
TimeCoverage read_export_lines(Scene &scene, const LineRange &range,
                               const ExportTerrain &terrain, unsigned threads,
                               JobProgress &progress,
                               const std::function<void(const ExportedLine &)> &write,
                               const PrepareLine &prepare = nullptr, bool band_major = true,
                               bool map_fills = true, bool radiance = true);

// One line of read_position_lines: pointers valid during the call.
struct PositionLine {
    int line = 0;                     // scene line, from 0
    double time = 0;                  // UTC of the line, Unix s
    const double *lon = nullptr;      // pixels, deg
    const double *lat = nullptr;      // pixels, deg
    const float *radiance = nullptr;  // the bands asked for x pixels; null for none
};

// Reads the positions and times alone of lines [range.first, range.end) of
// `scene` (and the radiance of `bands`, band-major, as the scene gives it)
// in blocks on `threads` threads (0: usable_cores()), and hands each line to
// `line` on the calling thread, in order: what a lookup table takes, without
// the radiance, angles and quality of a whole read.  Returns the times of
// the first and last lines.
TimeCoverage read_position_lines(Scene &scene, const LineRange &range, unsigned threads,
                                 const std::vector<std::int32_t> &bands,
                                 const std::function<void(const PositionLine &)> &line);

// The CF flag attributes of a per-pixel `quality` variable (unsigned byte,
// the VORPA_QUALITY_ bits) `var` of group `ncid`, written as `output`:
// long_name, flag_masks, flag_meanings, comment.
void write_quality_attributes(int ncid, int var, const std::string &output);

// Returns when `status` is NC_NOERR; otherwise throws the Failure
// "cannot write <output> (<what>): <netCDF message>", followed by the
// system's reason in parentheses when errno names a failed write.
void check_netcdf(int status, const std::string &output, const char *what);
// The failure check_netcdf throws for a `status` other than NC_NOERR.
[[noreturn]] void netcdf_failure(int status, const std::string &output, const char *what);

// The global attributes every NetCDF file of the command carries, into the
// file `ncid` (in define mode) written as `output`: Conventions, title,
// instrument, source_files, first_line, scene_lines, software_name,
// software_version and date_created.
void write_global_attributes(int ncid, const std::string &output, const Scene &scene,
                             const std::string &title, int first_line, int scene_lines);

}  // namespace vorpa_cli
