// vorpa export, the file itself: netCDF-C defines the NetCDF-4 file (its
// dimensions, variables, chunking, filters and attributes) and writes the
// small variables; the per-pixel fields and the radiance, nearly all of the
// file, are filtered in parallel and stored chunk by chunk through HDF5 into
// the variables netCDF-C defined, while the library reads the next lines.
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chunk_pipeline.h"
#include "export.h"
#include "export_lines.h"
#include "hdf5_chunk_file.h"
#include "job_progress.h"
#include "observation.h"
#include "output_file.h"
#include "status.h"
#include "values.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "export";

// Lines of the per-pixel fields held in one chunk: small enough to keep the
// chunk cache small, large enough that a chunk is worth compressing.
constexpr std::size_t kPixelChunkLines = 64;

class NcFile {
public:
    explicit NcFile(const std::string &output) : output_(output) {}
    ~NcFile() {
        // Left open when a failure unwinds: the process then ends without
        // exit handlers and the temporary file is removed, whereas closing a
        // file whose write failed makes HDF5 write to it again (and may crash).
        if (id_ >= 0 && std::uncaught_exceptions() == 0) nc_close(id_);
    }
    NcFile(const NcFile &) = delete;
    NcFile &operator=(const NcFile &) = delete;

    void create(const std::string &path) {
        // The file is made afresh rather than over the empty placeholder:
        // ext4 writes back at once, on close, a file that was truncated and
        // written again, which would add a second of waiting to a large
        // export.  NC_NOCLOBBER keeps any other file that took the name.
        unlink(path.c_str());
        check_netcdf(nc_create(path.c_str(), NC_NETCDF4 | NC_NOCLOBBER, &id_), output_,
                     "create");
        int previous;
        check_netcdf(nc_set_fill(id_, NC_NOFILL, &previous), output_, "create");
    }
    // Opens the file `create` made, for writing.
    void reopen(const std::string &path) {
        check_netcdf(nc_open(path.c_str(), NC_WRITE, &id_), output_, "open");
    }
    void close() {
        int id = id_;
        id_ = -1;
        check_netcdf(nc_close(id), output_, "close");
    }
    int id() const { return id_; }
    const std::string &output() const { return output_; }

    int dim(const char *name, std::size_t length) {
        int d;
        check_netcdf(nc_def_dim(id_, name, length, &d), output_, name);
        return d;
    }
    int var(const char *name, nc_type type, std::initializer_list<int> dims) {
        std::vector<int> d(dims);
        int v;
        check_netcdf(nc_def_var(id_, name, type, static_cast<int>(d.size()), d.data(), &v),
                     output_, name);
        return v;
    }
    void text(int var, const char *name, const std::string &value) {
        check_netcdf(nc_put_att_text(id_, var, name, value.size(), value.c_str()), output_,
                     name);
    }
    // The CF description of a variable: long_name, standard_name (where
    // `standard_name` is not null) and units, in this order.
    void describe(int var, const char *long_name, const char *standard_name,
                  const std::string &units) {
        text(var, "long_name", long_name);
        if (standard_name != nullptr) text(var, "standard_name", standard_name);
        text(var, "units", units);
    }
    void floats(int var, const char *name, std::initializer_list<float> values) {
        std::vector<float> v(values);
        check_netcdf(nc_put_att_float(id_, var, name, NC_FLOAT, v.size(), v.data()), output_,
                     name);
    }
    void doubles(int var, const char *name, std::initializer_list<double> values) {
        std::vector<double> v(values);
        check_netcdf(nc_put_att_double(id_, var, name, NC_DOUBLE, v.size(), v.data()), output_,
                     name);
    }
    void fill_double(int var, double value) {
        check_netcdf(nc_put_att_double(id_, var, "_FillValue", NC_DOUBLE, 1, &value), output_,
                     "_FillValue");
    }
    void integer(int var, const char *name, int value) {
        check_netcdf(nc_put_att_int(id_, var, name, NC_INT, 1, &value), output_, name);
    }
    // The fill value as an attribute only: every value is written, so the
    // file is not filled beforehand (nc_set_fill NC_NOFILL in create()).
    void fill(int var, float value) {
        check_netcdf(nc_put_att_float(id_, var, "_FillValue", NC_FLOAT, 1, &value), output_,
                     "_FillValue");
    }
    void layout(int var, std::initializer_list<std::size_t> chunk, int deflate) {
        std::vector<std::size_t> c(chunk);
        check_netcdf(nc_def_var_chunking(id_, var, NC_CHUNKED, c.data()), output_, "chunking");
        // Shuffling bytes only helps a compressor; without deflate it would
        // cost time for nothing.
        if (deflate > 0)
            check_netcdf(nc_def_var_deflate(id_, var, 1, 1, deflate), output_, "deflate");
    }

private:
    std::string output_;
    int id_ = -1;
};

struct PixelField {
    const char *name;
    const char *long_name;
    const char *standard_name;
    const char *units;
    float valid_min;
    float valid_max;
    bool double_precision;  // float64 (lon, lat, as the scene gives them), else float32
};

// Azimuths are written clockwise from north in [0, 360), whatever the
// instrument's model gives (see exported_azimuth).
const PixelField kPixelFields[] = {
    {"lon", "longitude", "longitude", "degrees_east", -180.0f, 180.0f, true},
    {"lat", "latitude", "latitude", "degrees_north", -90.0f, 90.0f, true},
    {"sensor_zenith", "sensor zenith angle", "sensor_zenith_angle", "degree", 0.0f, 180.0f,
     false},
    {"sensor_azimuth", "sensor azimuth angle, clockwise from north", "sensor_azimuth_angle",
     "degree", 0.0f, 360.0f, false},
    {"solar_zenith", "solar zenith angle", "solar_zenith_angle", "degree", 0.0f, 180.0f, false},
    {"solar_azimuth", "solar azimuth angle, clockwise from north", "solar_azimuth_angle",
     "degree", 0.0f, 360.0f, false},
};
constexpr int kFieldCount = sizeof kPixelFields / sizeof kPixelFields[0];

// The lines to write and the sizes of a line.
struct LineSpan {
    int first = 0;           // first scene line written
    int end = 0;             // one past the last
    int scene_lines = 0;     // lines of the whole scene
    std::size_t count = 0;   // lines written
    std::size_t pixels = 0;  // per line
    std::size_t bands = 0;   // per pixel
};

// The netCDF variables of the file.
struct Variables {
    int time = -1;
    int altitude = -1;
    int field[kFieldCount] = {};
    int lt = -1;
    int quality = -1;
    int wavelength = -1;
    int fwhm = -1;
    int crs = -1;  // the grid-mapping variable, with a zone
    int x = -1;    // UTM easting and northing of the pixel centres, with a grid
    int y = -1;
    bool gridded = false;
    double geotransform[6] = {};
};

// What the line loop gathers beside the chunks it stores.
struct LineRecords {
    std::vector<double> time;            // Unix time of each line written, s
    std::vector<double> altitude;        // m
    std::vector<unsigned char> quality;  // lines x pixels: the scene's VORPA_QUALITY_ bits
};

// An azimuth as the file holds it: a valid one in [0, 360), a fill as it is.
float exported_azimuth(float azimuth) {
    return valid_angle(azimuth) ? azimuth_0_360(azimuth) : azimuth;
}

LineSpan lines_to_write(const Scene &scene, const ExportOptions &options) {
    const LineRange range = lines_to_export(scene, options);
    if (options.deflate < 0 || options.deflate > 9)
        command_failure(kCommand, "deflate level %d is not within 0 to 9", options.deflate);
    LineSpan span;
    span.scene_lines = scene.lines();
    span.first = range.first;
    span.end = range.end;
    span.count = static_cast<std::size_t>(span.end - span.first);
    span.pixels = static_cast<std::size_t>(scene.pixels());
    span.bands = static_cast<std::size_t>(scene.bands());
    return span;
}

// Dimensions and variables, with their chunking, filters and attributes.
Variables define_variables(NcFile &nc, const Scene &scene, const LineSpan &span, int deflate) {
    const int d_lines = nc.dim("number_of_lines", span.count);
    const int d_pixels = nc.dim("pixels_per_line", span.pixels);
    // The band dimension shares its name with the wavelength variable, which
    // makes that its coordinate variable: readers select bands by wavelength.
    const int d_bands = nc.dim("wavelength", span.bands);
    Variables v;

    v.time = nc.var("time", NC_DOUBLE, {d_lines});
    nc.describe(v.time, "time of the scan line", "time",
                "seconds since 1970-01-01 00:00:00 UTC");
    nc.text(v.time, "calendar", "standard");

    v.altitude = nc.var("altitude", NC_DOUBLE, {d_lines});
    nc.describe(v.altitude, "aircraft altitude", "altitude", "m");
    nc.text(v.altitude, "positive", "up");
    nc.text(v.altitude, "coordinates", "time");

    // The CRS of a scene that names a UTM zone, as a CF grid mapping (and as
    // GDAL reads it: spatial_ref, GeoTransform).
    const std::string wkt = scene.crs_wkt();
    const int epsg = scene.epsg();
    v.gridded = epsg != 0 && !wkt.empty();
    const char *grid_mapping = v.gridded ? "spatial_ref" : nullptr;
    if (v.gridded) {
        MapGrid grid;
        const bool has_grid = scene.map_grid(&grid);
        const int crs = v.crs = nc.var("spatial_ref", NC_INT, {});
        nc.text(crs, "crs_wkt", wkt);
        nc.text(crs, "spatial_ref", wkt);
        nc.text(crs, "grid_mapping_name", "transverse_mercator");
        const int zone = epsg % 100;
        nc.doubles(crs, "longitude_of_central_meridian", {6.0 * zone - 183.0});
        nc.doubles(crs, "latitude_of_projection_origin", {0.0});
        nc.doubles(crs, "scale_factor_at_central_meridian", {0.9996});
        nc.doubles(crs, "false_easting", {500000.0});
        nc.doubles(crs, "false_northing", {epsg / 100 == 327 ? 10000000.0 : 0.0});
        nc.doubles(crs, "semi_major_axis", {6378137.0});
        nc.doubles(crs, "inverse_flattening", {298.257223563});
        nc.text(crs, "epsg_code", "EPSG:" + std::to_string(epsg));
        if (has_grid && scene.geotransform(v.geotransform)) {
            std::string text;
            for (int i = 0; i < 6; ++i) {
                char number[40];
                std::snprintf(number, sizeof number, "%s%.17g", i > 0 ? " " : "",
                              v.geotransform[i]);
                text += number;
            }
            nc.text(crs, "GeoTransform", text);
            // Pixel centres, uncompressed: they cost nothing to recompute and
            // the compressor's time is the radiance's.
            const char *what[2] = {"easting", "northing"};
            int *target[2] = {&v.x, &v.y};
            for (int axis = 0; axis < 2; ++axis) {
                *target[axis] = nc.var(axis == 0 ? "x" : "y", NC_DOUBLE, {d_lines, d_pixels});
                nc.layout(*target[axis], {std::min(span.count, kPixelChunkLines), span.pixels},
                          0);
                nc.describe(*target[axis],
                            (std::string("UTM ") + what[axis] + " of the pixel centre").c_str(),
                            axis == 0 ? "projection_x_coordinate" : "projection_y_coordinate",
                            "m");
                nc.text(*target[axis], "grid_mapping", "spatial_ref");
            }
        }
    }
    // The per-pixel variables' auxiliary coordinates.
    const std::string pixel_coordinates = std::string("time lon lat") +
                                          (v.x >= 0 ? " x y" : "") +
                                          (v.gridded ? " spatial_ref" : "");

    const std::size_t chunk_lines = std::min(span.count, kPixelChunkLines);
    for (int f = 0; f < kFieldCount; ++f) {
        const PixelField &field = kPixelFields[f];
        v.field[f] = nc.var(field.name, field.double_precision ? NC_DOUBLE : NC_FLOAT,
                            {d_lines, d_pixels});
        nc.layout(v.field[f], {chunk_lines, span.pixels}, deflate);
        if (field.double_precision) {
            nc.fill_double(v.field[f], VORPA_SCENE_FILL);
            nc.describe(v.field[f], field.long_name, field.standard_name, field.units);
            nc.doubles(v.field[f], "valid_range", {field.valid_min, field.valid_max});
        } else {
            nc.fill(v.field[f], VORPA_FILL_ANGLE);
            nc.describe(v.field[f], field.long_name, field.standard_name, field.units);
            nc.floats(v.field[f], "valid_range", {field.valid_min, field.valid_max});
        }
        // time, an auxiliary coordinate of the lines, labels every per-line field.
        nc.text(v.field[f], "coordinates", f >= 2 ? pixel_coordinates : "time");
        if (f >= 2 && grid_mapping != nullptr)
            nc.text(v.field[f], "grid_mapping", grid_mapping);
    }

    // Bands first: GDAL and rioxarray take a variable's last two dimensions
    // as its rows and columns, so that they show lines x pixels with a band
    // per wavelength.  A chunk is one line of every band, as before: the
    // same bytes (band after band of the line) in the same order.
    v.lt = nc.var("Lt", NC_FLOAT, {d_bands, d_lines, d_pixels});
    nc.layout(v.lt, {span.bands, 1, span.pixels}, deflate);
    nc.fill(v.lt, kExportFill);
    nc.describe(v.lt, "at-sensor radiance", "upwelling_radiance_per_unit_wavelength_in_air",
                scene.radiance_units());
    nc.text(v.lt, "coordinates", pixel_coordinates + " fwhm");
    if (grid_mapping != nullptr) nc.text(v.lt, "grid_mapping", grid_mapping);
    nc.text(v.lt, "comment", kRadianceFillRule);

    // The quality byte of every pixel, as CF flags.
    v.quality = nc.var("quality", NC_UBYTE, {d_lines, d_pixels});
    nc.layout(v.quality, {chunk_lines, span.pixels}, deflate);
    write_quality_attributes(nc.id(), v.quality, nc.output());
    nc.text(v.quality, "coordinates", pixel_coordinates);
    if (grid_mapping != nullptr) nc.text(v.quality, "grid_mapping", grid_mapping);

    v.wavelength = nc.var("wavelength", NC_DOUBLE, {d_bands});
    nc.describe(v.wavelength, "band centre wavelength", "radiation_wavelength", "nm");
    v.fwhm = nc.var("fwhm", NC_DOUBLE, {d_bands});
    nc.describe(v.fwhm, "full width at half maximum of the band", nullptr, "nm");
    return v;
}

void define_global_attributes(NcFile &nc, const Scene &scene, const LineSpan &span) {
    write_global_attributes(nc.id(), nc.output(), scene,
                            std::string(scene.instrument_name()) + " Level-1 scene", span.first,
                            span.scene_lines);
}

void write_band_tables(NcFile &nc, const Scene &scene, const Variables &v,
                       const std::string &name) {
    const int bands = scene.bands();
    std::vector<double> wave(static_cast<std::size_t>(bands)), fwhm(wave.size());
    for (int b = 0; b < bands; ++b) {
        wave[static_cast<std::size_t>(b)] = scene.wavelength_nm(b);
        fwhm[static_cast<std::size_t>(b)] = scene.fwhm_nm(b);
    }
    check_netcdf(nc_put_var_double(nc.id(), v.wavelength, wave.data()), name, "wavelength");
    check_netcdf(nc_put_var_double(nc.id(), v.fwhm, fwhm.data()), name, "fwhm");
}

// When the process ends in the middle of an export (the library ends it on
// a fault of the scene files), the HDF5 library closes the open file in its
// own exit handler.  This handler runs before that one and first waits for
// the writer thread's current HDF5 call to end, then keeps it from making
// another.
std::mutex g_hdf5_calls;
bool g_exit_guard_installed = false;

extern "C" void hold_hdf5_calls_at_exit() { g_hdf5_calls.lock(); }

// Reports a failed HDF5 step in the form of the netCDF ones: the variable or
// step, netCDF's name for an HDF5 failure, and the system's reason when
// `error_number` gives one.
[[noreturn]] void hdf5_failure(const std::string &name, const char *what, int error_number) {
    errno = error_number;
    netcdf_failure(NC_EHDFERR, name, what);
}

// The per-pixel fields and the radiance of every line, read from the scene
// and stored chunk by chunk: a radiance chunk per line, a chunk of each field
// per kPixelChunkLines lines.  The lines are read in blocks of one field
// chunk's lines on worker threads, each of which also lays out and filters
// its block's chunks; the calling thread stores the chunks block after block,
// so the file is the same whatever the number of threads.
class ChunkedLines {
public:
    ChunkedLines(const std::string &path, const std::string &name, const LineSpan &span,
                 const Variables &v, unsigned threads)
        : name_(name), span_(span), threads_(threads) {
        std::copy(v.geotransform, v.geotransform + 6, geotransform_);
        // Every failure is reported with g_hdf5_calls free: the report ends
        // the process, and the exit guard takes that lock.
        if (!hdf5_step([&] { return file_.open(path); })) hdf5_failure(name_, "open", 0);
        lt_ = dataset("Lt");
        for (int f = 0; f < kFieldCount; ++f) field_[f] = dataset(kPixelFields[f].name);
        // Registered after HDF5 started, so before its own handler runs.
        if (!g_exit_guard_installed) std::atexit(hold_hdf5_calls_at_exit);
        g_exit_guard_installed = true;

        const std::vector<std::uint64_t> &lt_chunk = file_.chunk_shape(lt_);
        if (lt_chunk.size() != 3 || lt_chunk[0] != span.bands || lt_chunk[1] != 1 ||
            lt_chunk[2] != span.pixels)
            hdf5_failure(name_, "Lt", 0);
        block_ = file_.chunk_shape(field_[0])[0];
        for (int f = 0; f < kFieldCount; ++f) {
            const std::vector<std::uint64_t> &c = file_.chunk_shape(field_[f]);
            if (c.size() != 2 || c[0] != block_ || c[1] != span.pixels || block_ == 0)
                hdf5_failure(name_, kPixelFields[f].name, 0);
        }
        // The quality, and the pixel centres of a gridded scene, in chunks of
        // the same rows, computed with the fields.
        quality_ = row_dataset("quality");
        if (v.x >= 0) {
            x_ = row_dataset("x");
            y_ = row_dataset("y");
        }
    }

    // Reads every line of the span, stores its chunks and returns the
    // lines' times and altitudes.
    LineRecords run(Scene &scene, JobProgress &progress) {
        LineRecords records;
        records.time.resize(span_.count);
        records.altitude.resize(span_.count);
        records.quality.resize(span_.count * span_.pixels);
        // Blocks of a power of two of lines near block_lines(), which divides
        // the fields' chunk lines (a power of two): a group of blocks fills
        // one chunk of each field.
        block_lines_ = 1;
        while (block_lines_ * 2 <= static_cast<std::size_t>(block_lines(scene)) &&
               block_ % (block_lines_ * 2) == 0)
            block_lines_ *= 2;
        group_blocks_ = block_ / block_lines_;
        const std::size_t blocks = (span_.count + block_lines_ - 1) / block_lines_;
        const unsigned workers = job_threads(threads_);
        // Each block holds its filtered chunks until it is stored: twice as
        // many blocks as threads keep the workers busy while the calling
        // thread stores.
        slots_.resize(std::min<std::size_t>(blocks, 2 * static_cast<std::size_t>(workers)));
        // A group's fields are in use until its last block is prepared; the
        // blocks in flight span at most slots_.size() blocks, so this many
        // groups never meet one still in use.
        groups_.clear();
        for (std::size_t g = 0; g < (slots_.size() + group_blocks_ - 1) / group_blocks_ + 1;
             ++g)
            groups_.push_back(std::make_unique<Group>());
        workers_.clear();
        for (std::size_t w = 0; w < std::min<std::size_t>(blocks, workers); ++w)
            workers_.push_back(std::make_unique<Worker>());
        run_blocks(
            blocks, workers, slots_.size(),
            [&](std::size_t slot, std::size_t block, unsigned worker) {
                prepare(scene, slots_[slot], block, *workers_[worker], records);
            },
            [&](std::size_t slot, std::size_t block) {
                write_block(slots_[slot]);
                progress.update(
                    static_cast<long>(std::min(span_.count, (block + 1) * block_lines_)));
            });
        int error_number = 0;
        if (!hdf5_step([&] {
                errno = 0;
                const bool closed = file_.close();
                error_number = errno;
                return closed;
            }))
            hdf5_failure(name_, "close", error_number);
        return records;
    }

private:
    // A filtered chunk waiting to be stored.
    struct StoredChunk {
        int target = 0;
        std::uint64_t offset[3] = {};
        ChunkBytes bytes;
        const unsigned char *data = nullptr;
        std::size_t size = 0;
    };
    // The chunks of one block: a radiance chunk per line, then one chunk of
    // each field.
    struct Group;
    struct Slot {
        std::vector<StoredChunk> chunks;
        std::size_t used = 0;
        // The last block of a group: the group whose field chunks are stored
        // after this block's own.
        Group *group = nullptr;
    };
    // What a worker thread keeps from block to block.
    struct Worker {
        SceneLines lines;
        ChunkFilterer filterer;
        ChunkBytes line;  // a radiance chunk before its filters
    };
    // The rows of one chunk of each field, which the blocks of a group fill
    // on their workers; whichever block of the group finishes last filters
    // them, and they are stored after the group's last block.
    struct Group {
        std::mutex mutex;
        std::size_t id = SIZE_MAX;  // the group whose rows these are
        std::size_t done = 0;       // its blocks done with their rows
        // block_ x pixels values each, of the field's size
        std::vector<unsigned char> fields[kFieldCount];
        std::vector<unsigned char> quality;  // block_ x pixels
        std::vector<double> x, y;            // block_ x pixels, of a gridded scene
        Slot filtered;  // the filtered field chunks, once the group is done
    };

    // Runs `step` (HDF5 calls) holding g_hdf5_calls; its result.
    template <typename Step>
    static bool hdf5_step(Step step) {
        std::lock_guard<std::mutex> calls(g_hdf5_calls);
        return step();
    }

    // A per-pixel variable in chunks of block_ rows.
    int row_dataset(const char *variable) {
        const int d = dataset(variable);
        const std::vector<std::uint64_t> &c = file_.chunk_shape(d);
        if (c.size() != 2 || c[0] != block_ || c[1] != span_.pixels)
            hdf5_failure(name_, variable, 0);
        return d;
    }

    int dataset(const char *variable) {
        int d = -1;
        hdf5_step([&] { return (d = file_.dataset(variable)) >= 0; });
        if (d < 0) hdf5_failure(name_, variable, 0);
        what_.resize(static_cast<std::size_t>(d) + 1);
        what_[static_cast<std::size_t>(d)] = variable;
        return d;
    }

    // The next chunk of `slot`, for dataset `target` at `row` (the first
    // dimension; the others start at 0).
    static StoredChunk &next_chunk(Slot &slot, int target, std::size_t row) {
        if (slot.used == slot.chunks.size()) slot.chunks.emplace_back();
        StoredChunk &c = slot.chunks[slot.used++];
        c.target = target;
        c.offset[0] = row;
        c.offset[1] = 0;
        c.offset[2] = 0;
        return c;
    }

    // Filters `size` bytes into `chunk`; `bytes` may be the chunk's own.
    // (`filters`, when given, stands for the dataset's: those left to apply.)
    void filter(Worker &w, StoredChunk &chunk, const unsigned char *bytes, std::size_t size,
                int target, const ChunkFilters *filters = nullptr) {
        std::string why;
        if (!w.filterer.filter(bytes, size,
                               filters != nullptr ? *filters : file_.filters(target),
                               chunk.bytes, &chunk.data, &chunk.size, &why))
            command_failure(kCommand, "cannot write %s: %s", name_.c_str(), why.c_str());
    }

    static std::size_t field_size(int f) {
        return kPixelFields[f].double_precision ? sizeof(double) : sizeof(float);
    }

    static bool unfiltered(const ChunkFilters &f) {
        return !(f.shuffle && f.element_size > 1) && f.deflate_level <= 0;
    }

    // Block `block` (lines block * block_lines_ on of the output): read,
    // laid out and filtered into `slot`; the last block of a group also
    // filters the group's field chunks.
    void prepare(Scene &scene, Slot &slot, std::size_t block, Worker &w, LineRecords &records) {
        const std::size_t np = span_.pixels;
        const std::size_t g = block / group_blocks_;
        const std::size_t group_first = g * block_;
        const std::size_t in_group = std::min(
            group_blocks_, (span_.count - group_first + block_lines_ - 1) / block_lines_);
        Group &group = *groups_[g % groups_.size()];
        {
            std::lock_guard<std::mutex> lock(group.mutex);
            if (group.id != g) {
                group.id = g;
                group.done = 0;
                group.filtered.used = 0;
                for (int f = 0; f < kFieldCount; ++f)
                    group.fields[f].resize(block_ * np * field_size(f));
            }
        }
        slot.used = 0;
        // The group's field chunks go out after its last block, which the
        // blocks before it precede in the store order: by then every block
        // of the group has been prepared, and the chunks filtered.
        slot.group = block == g * group_blocks_ + in_group - 1 ? &group : nullptr;
        prepare_lines(scene, slot, block, w, group, records);
        {
            std::lock_guard<std::mutex> lock(group.mutex);
            if (++group.done != in_group) return;
        }
        // This block finished the group's rows: it filters the field chunks.
        Slot &out = group.filtered;
        // The fields' chunks, whole (a last chunk beyond the end of the lines
        // is stored whole, its extra rows 0).
        const std::size_t rows = std::min(block_, span_.count - group_first);
        for (int f = 0; f < kFieldCount; ++f) {
            std::fill(group.fields[f].begin() +
                          static_cast<std::ptrdiff_t>(rows * np * field_size(f)),
                      group.fields[f].end(), 0);
            const unsigned char *bytes = group.fields[f].data();
            const std::size_t size = block_ * np * field_size(f);
            row_chunk(w, out, field_[f], group_first, bytes, size);
        }
        group.quality.assign(block_ * np, 0);
        std::memcpy(group.quality.data(), records.quality.data() + group_first * np, rows * np);
        row_chunk(w, out, quality_, group_first, group.quality.data(), block_ * np);
        if (x_ >= 0) {
            // UTM coordinates of the pixel centres, (p + 0.5, l + 0.5) through
            // the geotransform.
            const double *g = geotransform_;
            group.x.assign(block_ * np, 0.0);
            group.y.assign(block_ * np, 0.0);
            for (std::size_t r = 0; r < rows; ++r) {
                const double l = static_cast<double>(span_.first + group_first + r) + 0.5;
                for (std::size_t p = 0; p < np; ++p) {
                    const double pc = static_cast<double>(p) + 0.5;
                    group.x[r * np + p] = g[0] + pc * g[1] + l * g[2];
                    group.y[r * np + p] = g[3] + pc * g[4] + l * g[5];
                }
            }
            row_chunk(w, out, x_, group_first, group.x.data(), block_ * np * sizeof(double));
            row_chunk(w, out, y_, group_first, group.y.data(), block_ * np * sizeof(double));
        }
    }

    // One chunk of `size` bytes of dataset `target` starting at `row`, into
    // `out`: filtered, or copied when the dataset has no filters.
    void row_chunk(Worker &w, Slot &out, int target, std::size_t row, const void *raw,
                   std::size_t size) {
        StoredChunk &chunk = next_chunk(out, target, row);
        const unsigned char *bytes = static_cast<const unsigned char *>(raw);
        if (unfiltered(file_.filters(target))) {
            chunk.bytes.resize(size);
            std::memcpy(chunk.bytes.data(), bytes, size);
            chunk.data = chunk.bytes.data();
            chunk.size = size;
        } else {
            filter(w, chunk, bytes, size, target);
        }
    }

    // The lines of block `block`: their radiance chunks into `slot`, their
    // rows of the fields into `group`.
    void prepare_lines(Scene &scene, Slot &slot, std::size_t block, Worker &w, Group &group,
                       LineRecords &records) {
        const std::size_t np = span_.pixels;
        const std::size_t nb = span_.bands;
        const std::size_t first = block * block_lines_;
        const std::size_t count = std::min(block_lines_, span_.count - first);
        const std::size_t group_first = (block / group_blocks_) * block_;
        const std::size_t lt_bytes = nb * np * sizeof(float);
        const bool lt_raw = unfiltered(file_.filters(lt_));
        {
            const int n = static_cast<int>(count);
            // Lt is band-major: the scene's BIL lines as they stand.
            w.lines.pixel_major = false;
            w.lines.band_major = true;
            scene.read_lines(span_.first + static_cast<int>(first), n, &w.lines);
            for (int i = 0; i < n; ++i) {
                const SceneLine line = w.lines.line(i);
                const std::size_t row = static_cast<std::size_t>(i);
                records.time[first + row] = line.time;
                records.altitude[first + row] = line.altitude_m;
                // The line's chunk of Lt(wavelength, lines, pixels).
                StoredChunk &chunk = next_chunk(slot, lt_, 0);
                chunk.offset[1] = first + row;
                for (std::size_t p = 0; p < np; ++p)
                    records.quality[(first + row) * np + p] = line.quality[p];
                // Band-major, every sample as exported_radiance gives it.
                const auto radiance_into = [&](ChunkBytes &bytes) {
                    bytes.resize(lt_bytes);
                    exported_radiance(line.radiance_band_major,
                                      reinterpret_cast<float *>(bytes.data()), nb * np);
                };
                const ChunkFilters &lt_filters = file_.filters(lt_);
                if (lt_raw) {
                    radiance_into(chunk.bytes);
                    chunk.data = chunk.bytes.data();
                    chunk.size = lt_bytes;
                } else if (lt_filters.shuffle && lt_filters.element_size == sizeof(float)) {
                    // Laid out and shuffled in one pass, then deflated.
                    w.line.resize(lt_bytes);
                    exported_radiance_shuffled(line.radiance_band_major, w.line.data(),
                                               nb * np);
                    ChunkFilters deflate_only = lt_filters;
                    deflate_only.shuffle = false;
                    filter(w, chunk, w.line.data(), lt_bytes, lt_, &deflate_only);
                } else {
                    radiance_into(w.line);
                    filter(w, chunk, w.line.data(), lt_bytes, lt_);
                }
                unsigned char *at[kFieldCount];
                for (int f = 0; f < kFieldCount; ++f)
                    at[f] = group.fields[f].data() +
                            (first + row - group_first) * np * field_size(f);
                std::memcpy(at[0], line.lon, np * sizeof(double));
                std::memcpy(at[1], line.lat, np * sizeof(double));
                float *values[kFieldCount];
                for (int f = 2; f < kFieldCount; ++f)
                    values[f] = reinterpret_cast<float *>(at[f]);
                for (std::size_t p = 0; p < np; ++p) {
                    values[2][p] = line.sensor_zenith[p];
                    values[3][p] = exported_azimuth(line.sensor_azimuth[p]);
                    values[4][p] = line.solar_zenith[p];
                    values[5][p] = exported_azimuth(line.solar_azimuth[p]);
                }
            }
        }
    }

    // Writes the chunks of a block into the file, in the order they were
    // laid out, then, after a group's last block, the group's field chunks:
    // this order, the same on any number of threads, alone lays the file out.
    void write_block(const Slot &slot) {
        write_chunks(slot);
        if (slot.group != nullptr) write_chunks(slot.group->filtered);
    }

    void write_chunks(const Slot &slot) {
        for (std::size_t i = 0; i < slot.used; ++i) {
            const StoredChunk &c = slot.chunks[i];
            int error_number = 0;
            const bool written = hdf5_step([&] {
                errno = 0;
                const bool ok = file_.write_chunk(c.target, c.offset, c.data, c.size);
                error_number = errno;
                return ok;
            });
            if (!written)
                hdf5_failure(name_, what_[static_cast<std::size_t>(c.target)], error_number);
        }
    }

    std::string name_;
    LineSpan span_;
    unsigned threads_;
    Hdf5ChunkFile file_;
    int lt_ = -1;
    int field_[kFieldCount] = {};
    int quality_ = -1, x_ = -1, y_ = -1;
    double geotransform_[6] = {};
    std::vector<const char *> what_;  // variable name per dataset index
    std::size_t block_ = 1;           // lines per chunk of the fields
    std::size_t block_lines_ = 1;     // lines per block, a divisor of block_
    std::size_t group_blocks_ = 1;    // blocks per chunk of the fields
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Group>> groups_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

// The line times and altitudes, and the time coverage of the lines written.
void complete_file(const std::string &path, const std::string &name, const Variables &v,
                   const LineRecords &records) {
    NcFile nc(name);
    nc.reopen(path);
    check_netcdf(nc_put_var_double(nc.id(), v.time, records.time.data()), name, "time");
    check_netcdf(nc_put_var_double(nc.id(), v.altitude, records.altitude.data()), name,
                 "altitude");
    if (v.crs >= 0) {
        const int zero = 0;
        check_netcdf(nc_put_var_int(nc.id(), v.crs, &zero), name, "spatial_ref");
    }
    check_netcdf(nc_redef(nc.id()), name, "define");
    nc.text(NC_GLOBAL, "time_coverage_start", iso8601(records.time.front()));
    nc.text(NC_GLOBAL, "time_coverage_end", iso8601(records.time.back()));
    check_netcdf(nc_enddef(nc.id()), name, "define");
    nc.close();
}

}  // namespace

void write_netcdf_cf(Scene &scene, const ExportOptions &options) {
    const LineSpan span = lines_to_write(scene, options);
    OutputFile out(kCommand, options.output, options.force);
    const std::string &name = options.output;

    Variables variables;
    {
        NcFile nc(name);
        nc.create(out.temp_path());
        variables = define_variables(nc, scene, span, options.deflate);
        define_global_attributes(nc, scene, span);
        check_netcdf(nc_enddef(nc.id()), name, "define");
        write_band_tables(nc, scene, variables, name);
        nc.close();
    }

    JobProgress progress(options.progress, static_cast<long>(span.count));
    const LineRecords records =
        ChunkedLines(out.temp_path(), name, span, variables, options.threads)
            .run(scene, progress);
    complete_file(out.temp_path(), name, variables, records);
    out.commit();

    progress.finish(format_text("wrote lines %d:%d of %d to %s", span.first, span.end,
                                span.scene_lines, name.c_str()));
}

}  // namespace vorpa_cli
