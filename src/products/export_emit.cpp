#include "export_emit.h"

#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chunk_pipeline.h"
#include "export_envi.h"
#include "export_lines.h"
#include "glt.h"
#include "hdf5_chunk_file.h"
#include "job_progress.h"
#include "observation.h"
#include "output_file.h"
#include "status.h"
#include "values.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "export";

// One NetCDF-4 file of the layout, created on its temporary name.
class EmitFile {
public:
    EmitFile(const std::string &path, bool overwrite) : out_(kCommand, path, overwrite) {
        // Made afresh rather than over the empty placeholder (see OutputFile);
        // NC_NOCLOBBER keeps any other file that took the name meanwhile.
        unlink(out_.temp_path().c_str());
        check(nc_create(out_.temp_path().c_str(), NC_NETCDF4 | NC_NOCLOBBER, &id_), "create");
        int previous;
        check(nc_set_fill(id_, NC_NOFILL, &previous), "create");
    }
    ~EmitFile() {
        if (id_ >= 0) nc_close(id_);
    }
    EmitFile(const EmitFile &) = delete;
    EmitFile &operator=(const EmitFile &) = delete;

    int id() const { return id_; }
    OutputFile &file() { return out_; }

    void check(int status, const char *what) const {
        check_netcdf(status, out_.final_path(), what);
    }
    int dim(const char *name, std::size_t length) const {
        int d;
        check(nc_def_dim(id_, name, length, &d), name);
        return d;
    }
    int group(const char *name) const {
        int g;
        check(nc_def_grp(id_, name, &g), name);
        return g;
    }
    int var(int group, const char *name, nc_type type, std::vector<int> dims) const {
        int v;
        check(nc_def_var(group, name, type, static_cast<int>(dims.size()), dims.data(), &v),
              name);
        return v;
    }
    void text(int group, int var, const char *name, const std::string &value) const {
        check(nc_put_att_text(group, var, name, value.size(), value.c_str()), name);
    }
    void fill(int group, int var, float value) const {
        check(nc_put_att_float(group, var, "_FillValue", NC_FLOAT, 1, &value), "_FillValue");
    }
    void fill(int group, int var, double value) const {
        check(nc_put_att_double(group, var, "_FillValue", NC_DOUBLE, 1, &value), "_FillValue");
    }
    // One line per chunk, deflated with the shuffle filter at `deflate` > 0.
    void per_line(int group, int var, std::vector<std::size_t> chunk, int deflate) const {
        check(nc_def_var_chunking(group, var, NC_CHUNKED, chunk.data()), "chunking");
        if (deflate > 0) check(nc_def_var_deflate(group, var, 1, 1, deflate), "deflate");
    }
    void close() {
        const int id = id_;
        id_ = -1;
        check(nc_close(id), "close");
    }
    // Opens the closed file again (after its chunks were stored through HDF5).
    void reopen() { check(nc_open(out_.temp_path().c_str(), NC_WRITE, &id_), "open"); }
    const std::string &name() const { return out_.final_path(); }

private:
    OutputFile out_;
    int id_ = -1;
};

// bands x pixels (as the loop gives a line) -> pixels x bands.
template <typename T>
void to_pixel_major(const T *in, std::size_t bands, std::size_t pixels, T *out) {
    for (std::size_t b = 0; b < bands; ++b)
        for (std::size_t p = 0; p < pixels; ++p) out[p * bands + b] = in[b * pixels + p];
}

}  // namespace

const char *const kEmitObservationNames[kObservationBands] = {
    "Path length (sensor-to-ground in meters)",
    "To-sensor azimuth (0 to 360 degrees CW from N)",
    "To-sensor zenith (0 to 90 degrees from zenith)",
    "To-sun azimuth (0 to 360 degrees CW from N)",
    "To-sun zenith (0 to 90 degrees from zenith)",
    "Solar phase (degrees between to-sensor and to-sun vectors in principal plane)",
    "Slope (local surface slope as derived from DEM in degrees)",
    "Aspect (local surface aspect 0 to 360 degrees clockwise from N)",
    "Cosine(i) (apparent local illumination factor based on DEM slope and aspect and to sun "
    "vector)",
    "UTC Time (decimal hours for mid-line pixels)",
    "Earth-sun distance (AU)",
};

namespace {

// The products' own conventions attribute (in place of the CF one the
// command's other files carry).
constexpr char kEmitConventions[] = "CF-1.63";

// The location group of either file: lon, lat and elev per pixel, one line
// per chunk.
void define_location(const EmitFile &nc, int d_down, int d_cross, std::size_t np, int deflate,
                     const std::string &elevation_comment) {
    const int g_loc = nc.group("location");
    const char *names[kLocationBands] = {"lon", "lat", "elev"};
    const char *units[kLocationBands] = {"degrees_east", "degrees_north", "m"};
    int v[kLocationBands];
    for (int k = 0; k < kLocationBands; ++k) {
        v[k] = nc.var(g_loc, names[k], NC_DOUBLE, {d_down, d_cross});
        nc.per_line(g_loc, v[k], {1, np}, deflate);
        nc.fill(g_loc, v[k], static_cast<double>(kExportFill));
        nc.text(g_loc, v[k], "long_name", kLocationBandNames[k].description);
        nc.text(g_loc, v[k], "units", units[k]);
    }
    nc.text(g_loc, v[2], "comment", elevation_comment);
}

// What is known once every line is read, into the closed file: the time
// coverage, and the geometry lookup table of the lines written with the
// grid's geotransform and coordinate system (dimensions ortho_y, ortho_x;
// location/glt_x and glt_y, 1-based, 0 where no pixel is near).
// The time coverage, the grid and the definitions of the lookup tables,
// whose values store_tables() writes.
void finish_file(EmitFile &nc, const TimeCoverage &coverage, const Glt &glt,
                 const std::string &wkt, int deflate) {
    nc.reopen();
    nc.check(nc_redef(nc.id()), "define");
    nc.text(nc.id(), NC_GLOBAL, "time_coverage_start", iso8601(coverage.start));
    nc.text(nc.id(), NC_GLOBAL, "time_coverage_end", iso8601(coverage.end));
    const std::array<double, 6> gt = glt.grid.geotransform();
    nc.check(nc_put_att_double(nc.id(), NC_GLOBAL, "geotransform", NC_DOUBLE, 6, gt.data()),
             "geotransform");
    nc.text(nc.id(), NC_GLOBAL, "spatial_ref", wkt);
    const int d_y = nc.dim("ortho_y", static_cast<std::size_t>(glt.grid.height));
    const int d_x = nc.dim("ortho_x", static_cast<std::size_t>(glt.grid.width));
    int g_loc;
    nc.check(nc_inq_ncid(nc.id(), "location", &g_loc), "location");
    const struct {
        const char *name, *long_name;
        const std::vector<int32_t> *values;
    } tables[2] = {{"glt_x", "GLT Sample Lookup", &glt.x},
                   {"glt_y", "GLT Line Lookup", &glt.y}};
    int v[2];
    for (int k = 0; k < 2; ++k) {
        v[k] = nc.var(g_loc, tables[k].name, NC_INT, {d_y, d_x});
        const std::size_t chunk[2] = {std::min<std::size_t>(256, glt.grid.height),
                                      std::min<std::size_t>(256, glt.grid.width)};
        nc.check(nc_def_var_chunking(g_loc, v[k], NC_CHUNKED, chunk), "chunking");
        if (deflate > 0) nc.check(nc_def_var_deflate(g_loc, v[k], 1, 1, deflate), "deflate");
        const int32_t none = 0;
        nc.check(nc_put_att_int(g_loc, v[k], "_FillValue", NC_INT, 1, &none), "_FillValue");
        nc.text(g_loc, v[k], "long_name", tables[k].long_name);
        nc.text(g_loc, v[k], "units", "pixel location");
        nc.text(g_loc, v[k], "comment",
                "1-based index into the downtrack (glt_y) and crosstrack (glt_x) dimensions "
                "of the scene pixel nearest the centre of each cell of the grid that "
                "geotransform places; 0 where no pixel is within reach");
    }
    nc.check(nc_enddef(nc.id()), "define");
    nc.close();
}

// The table of the lines read, on a geographic grid (EPSG:4326, as EMIT's
// products and the tools that read them have it) of about the scene's own
// pixel size.  Ends the export with a report when it cannot be built.
Glt build_glt(const Scene &scene, const GltBuilder &builder, const std::string &output,
              unsigned threads) {
    GltOptions options;
    options.geographic = true;
    MapGrid map;
    if (scene.map_grid(&map)) {
        options.zone = map.zone;
        options.south = map.south;
        options.scene_pixel_m = map.pixel_size;
    }
    try {
        return builder.build(options, threads);
    } catch (const GltError &e) {
        command_failure(kCommand, "cannot write %s: no geometry lookup table: %s",
                        output.c_str(), e.what());
    }
}

// When the process ends in the middle of an export (the library ends it on
// a fault of the scene files), the HDF5 library closes the open files in
// its own exit handler.  This handler runs before that one and first waits
// for the writer thread's current HDF5 call to end, then keeps it from
// making another.
std::mutex g_hdf5_calls;
bool g_exit_guard_installed = false;

extern "C" void hold_emit_hdf5_calls_at_exit() { g_hdf5_calls.lock(); }

// The per-line variables of both files, one chunk per line each: laid out
// and filtered (shuffle and deflate, as the files define them) on the
// threads that read the lines, and stored through HDF5 into the files
// netCDF-C defined, line after line, on the calling thread.
class EmitChunks {
public:
    EmitChunks(EmitFile &rdn, EmitFile &obs) : rdn_(&rdn), obs_file_(&obs) {
        std::lock_guard<std::mutex> calls(g_hdf5_calls);
        if (!rdn_h5_.open(rdn.file().temp_path())) rdn.check(NC_EHDFERR, "open");
        if (!obs_h5_.open(obs.file().temp_path())) obs.check(NC_EHDFERR, "open");
        radiance_ = target(rdn, rdn_h5_, "radiance");
        for (int k = 0; k < kLocationBands; ++k) {
            location_[k] = target(rdn, rdn_h5_, kLocationPaths[k]);
            obs_location_[k] = target(obs, obs_h5_, kLocationPaths[k]);
        }
        obs_ = target(obs, obs_h5_, "obs");
        quality_ = target(rdn, rdn_h5_, "quality");
        // Registered after HDF5 started, so before its own handler runs.
        if (!g_exit_guard_installed) std::atexit(hold_emit_hdf5_calls_at_exit);
        g_exit_guard_installed = true;
    }

    // Lays out and filters the chunks of one line (on the thread that read it).
    void prepare(const ExportedLine &line, ChunkFilterer &filterer, std::size_t np,
                 std::size_t nb) const {
        PreparedChunks &out = *line.prepared;
        // The scene's radiance is pixel-major already.
        const ChunkFilters &rf = filters(radiance_);
        if (rf.shuffle && rf.element_size == sizeof(float) && rf.deflate_level > 0) {
            // Laid out and shuffled in one pass, then deflated.
            ChunkFilters deflate_only = rf;
            deflate_only.shuffle = false;
            lay_out(
                out.next(radiance_, line.index), radiance_, np * nb * sizeof(float), filterer,
                [&](unsigned char *raw) {
                    exported_radiance_shuffled(line.values.radiance, raw, np * nb);
                },
                &deflate_only);
        } else {
            lay_out(out.next(radiance_, line.index), radiance_, np * nb * sizeof(float),
                    filterer, [&](unsigned char *raw) {
                        exported_radiance(line.values.radiance, reinterpret_cast<float *>(raw),
                                          np * nb);
                    });
        }
        // The location group is in both files: filtered once where both
        // files filter it alike, the same bytes then stored in each.
        for (int k = 0; k < kLocationBands; ++k) {
            const auto location = [&](unsigned char *raw) {
                std::memcpy(raw, line.location + static_cast<std::size_t>(k) * np,
                            np * sizeof(double));
            };
            const int first = location_[k], second = obs_location_[k];
            PreparedChunk &chunk = out.next(first, line.index);
            lay_out(chunk, first, np * sizeof(double), filterer, location);
            const ChunkFilters &a = filters(first), &b = filters(second);
            if (a.shuffle == b.shuffle && a.element_size == b.element_size &&
                a.deflate_level == b.deflate_level) {
                // (The bytes are in the first chunk's own buffer, which
                // stays where it is as the list of chunks grows.)
                const unsigned char *data = chunk.data;
                const std::size_t size = chunk.size;
                PreparedChunk &copy = out.next(second, line.index);
                copy.data = data;
                copy.size = size;
            } else {
                lay_out(out.next(second, line.index), second, np * sizeof(double), filterer,
                        location);
            }
        }
        lay_out(out.next(obs_, line.index), obs_, np * kObservationBands * sizeof(float),
                filterer, [&](unsigned char *raw) {
                    to_pixel_major(line.observation, std::size_t{kObservationBands}, np,
                                   reinterpret_cast<float *>(raw));
                });
        lay_out(out.next(quality_, line.index), quality_, np, filterer,
                [&](unsigned char *raw) { std::memcpy(raw, line.values.quality, np); });
    }

    // Writes the chunks of one line into their files, in the order they
    // were laid out (on the calling thread, line after line: this order
    // alone lays the files out).
    void write(const ExportedLine &line) const {
        const PreparedChunks &chunks = *line.prepared;
        for (std::size_t i = 0; i < chunks.used; ++i) {
            const PreparedChunk &c = chunks.chunks[i];
            const Target &t = targets_[static_cast<std::size_t>(c.target)];
            int error_number = 0;
            bool written;
            {
                std::lock_guard<std::mutex> calls(g_hdf5_calls);
                errno = 0;
                written = t.h5->write_chunk(t.dataset, c.offset, c.data, c.size);
                error_number = errno;
            }
            if (!written) {
                errno = error_number;
                t.file->check(NC_EHDFERR, t.what);
            }
        }
    }

    // Closes the HDF5 side of both files; throws a Failure naming the file
    // when that fails.
    void finish() {
        std::lock_guard<std::mutex> calls(g_hdf5_calls);
        for (auto *h5 : {&rdn_h5_, &obs_h5_}) {
            errno = 0;
            if (!h5->close()) (h5 == &rdn_h5_ ? rdn_ : obs_file_)->check(NC_EHDFERR, "close");
        }
    }

private:
    struct Target {
        EmitFile *file;
        Hdf5ChunkFile *h5;
        int dataset;
        const char *what;
    };

    int target(EmitFile &nc, Hdf5ChunkFile &h5, const char *path) {
        const int d = h5.dataset(path);
        if (d < 0) nc.check(NC_EHDFERR, path);
        targets_.push_back({&nc, &h5, d, path});
        return static_cast<int>(targets_.size() - 1);
    }

    const ChunkFilters &filters(int target) const {
        const Target &t = targets_[static_cast<std::size_t>(target)];
        return t.h5->filters(t.dataset);
    }

    // `fill` lays out the chunk's `size` raw bytes; then the filters of
    // `target`, straight into the chunk when there are none.
    // (`applied`, when given, stands for the dataset's filters: the rest of
    // them, after those `fill` applied itself.)
    template <typename Fill>
    void lay_out(PreparedChunk &chunk, int target, std::size_t size, ChunkFilterer &filterer,
                 Fill fill, const ChunkFilters *applied = nullptr) const {
        const ChunkFilters &f = applied != nullptr ? *applied : filters(target);
        if (!(f.shuffle && f.element_size > 1) && f.deflate_level <= 0) {
            chunk.bytes.resize(size);
            fill(chunk.bytes.data());
            chunk.data = chunk.bytes.data();
            chunk.size = size;
            return;
        }
        thread_local ChunkBytes raw;
        raw.resize(size);
        fill(raw.data());
        std::string why;
        if (!filterer.filter(raw.data(), size, f, chunk.bytes, &chunk.data, &chunk.size, &why))
            command_failure(kCommand, "cannot write %s: %s",
                            targets_[static_cast<std::size_t>(target)].file->name().c_str(),
                            why.c_str());
    }

    static constexpr const char *kLocationPaths[kLocationBands] = {
        "location/lon", "location/lat", "location/elev"};
    EmitFile *rdn_;
    EmitFile *obs_file_;
    Hdf5ChunkFile rdn_h5_, obs_h5_;
    std::vector<Target> targets_;
    int radiance_ = -1, location_[kLocationBands] = {}, obs_location_[kLocationBands] = {},
        obs_ = -1, quality_ = -1;
};

// The lookup tables (location/glt_x and glt_y) of both files, which
// finish_file() defined: their chunks, tiles of cells row after row, filtered
// on `threads` threads and stored in that order, so that the files are the
// same on any number of threads.  A tile reaching beyond the grid holds 0
// (no pixel) there.
void store_tables(EmitFile &rdn, EmitFile &obs, const Glt &glt, unsigned threads) {
    Hdf5ChunkFile h5[2];
    EmitFile *files[2] = {&rdn, &obs};
    struct Table {
        int file;
        int dataset;
        const char *what;
        const std::vector<int32_t> *values;
    };
    std::vector<Table> tables;
    for (int f = 0; f < 2; ++f) {
        // Failures are reported with g_hdf5_calls free: a report may end the
        // process, and the exit guard takes that lock.
        bool opened;
        {
            std::lock_guard<std::mutex> calls(g_hdf5_calls);
            opened = h5[f].open(files[f]->file().temp_path());
        }
        if (!opened) files[f]->check(NC_EHDFERR, "open");
        for (const auto &t : {std::make_pair("location/glt_x", &glt.x),
                              std::make_pair("location/glt_y", &glt.y)}) {
            int d;
            {
                std::lock_guard<std::mutex> calls(g_hdf5_calls);
                d = h5[f].dataset(t.first);
            }
            if (d < 0) files[f]->check(NC_EHDFERR, t.first);
            tables.push_back({f, d, t.first, t.second});
        }
    }
    const std::size_t height = static_cast<std::size_t>(glt.grid.height);
    const std::size_t width = static_cast<std::size_t>(glt.grid.width);
    // Every tile of every table, in the order they are stored.
    struct Tile {
        std::size_t table, row, col;
    };
    std::vector<Tile> tiles;
    for (std::size_t k = 0; k < tables.size(); ++k) {
        const Table &t = tables[k];
        const std::vector<std::uint64_t> &shape = h5[t.file].chunk_shape(t.dataset);
        for (std::size_t r0 = 0; r0 < height; r0 += static_cast<std::size_t>(shape[0]))
            for (std::size_t c0 = 0; c0 < width; c0 += static_cast<std::size_t>(shape[1]))
                tiles.push_back({k, r0, c0});
    }
    // Filtered on the workers, written in that order on this thread.
    struct Filtered {
        ChunkBytes raw, bytes;
        const unsigned char *data = nullptr;
        std::size_t size = 0;
    };
    const unsigned workers = std::min<unsigned>(
        job_threads(threads), static_cast<unsigned>(std::max<std::size_t>(tiles.size(), 1)));
    std::vector<Filtered> slots(2 * static_cast<std::size_t>(workers) + 2);
    std::vector<std::unique_ptr<ChunkFilterer>> filterers;
    for (unsigned w = 0; w < workers; ++w)
        filterers.push_back(std::make_unique<ChunkFilterer>());
    run_blocks(
        tiles.size(), workers, slots.size(),
        [&](std::size_t slot, std::size_t block, unsigned worker) {
            const Tile &tile = tiles[block];
            const Table &t = tables[tile.table];
            const std::vector<std::uint64_t> &shape = h5[t.file].chunk_shape(t.dataset);
            const std::size_t rows = static_cast<std::size_t>(shape[0]);
            const std::size_t cols = static_cast<std::size_t>(shape[1]);
            Filtered &f = slots[slot];
            f.raw.resize(rows * cols * sizeof(int32_t));
            int32_t *cells = reinterpret_cast<int32_t *>(f.raw.data());
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t c = 0; c < cols; ++c)
                    cells[r * cols + c] =
                        tile.row + r < height && tile.col + c < width
                            ? (*t.values)[(tile.row + r) * width + tile.col + c]
                            : 0;
            std::string why;
            if (!filterers[worker]->filter(f.raw.data(), f.raw.size(),
                                           h5[t.file].filters(t.dataset), f.bytes, &f.data,
                                           &f.size, &why))
                command_failure(kCommand, "cannot write %s: %s", files[t.file]->name().c_str(),
                                why.c_str());
        },
        [&](std::size_t slot, std::size_t block) {
            const Tile &tile = tiles[block];
            const Table &t = tables[tile.table];
            const std::uint64_t offset[2] = {tile.row, tile.col};
            bool written;
            int error_number;
            {
                std::lock_guard<std::mutex> calls(g_hdf5_calls);
                errno = 0;
                written = h5[t.file].write_chunk(t.dataset, offset, slots[slot].data,
                                                 slots[slot].size);
                error_number = errno;
            }
            if (!written) {
                errno = error_number;
                files[t.file]->check(NC_EHDFERR, t.what);
            }
        });
    for (int f = 0; f < 2; ++f) {
        bool closed;
        int error_number;
        {
            std::lock_guard<std::mutex> calls(g_hdf5_calls);
            errno = 0;
            closed = h5[f].close();
            error_number = errno;
        }
        errno = error_number;
        if (!closed) files[f]->check(NC_EHDFERR, "close");
    }
}

}  // namespace

std::string emit_observation_path(const std::string &output) {
    const std::string suffix = ".nc";
    if (output.size() > suffix.size() &&
        output.compare(output.size() - suffix.size(), suffix.size(), suffix) == 0)
        return output.substr(0, output.size() - suffix.size()) + "_obs.nc";
    return output + "_obs.nc";
}

void write_netcdf_emit(Scene &scene, const ExportOptions &options) {
    const LineRange range = lines_to_export(scene, options);
    const int lines = scene.lines();
    const int pixels = scene.pixels();
    const int bands = scene.bands();
    const int first = range.first;
    const int end = range.end;
    if (options.deflate < 0 || options.deflate > 9)
        command_failure(kCommand, "deflate level %d is not within 0 to 9", options.deflate);
    const std::string obs_path = emit_observation_path(options.output);
    const std::size_t count = static_cast<std::size_t>(end - first);
    const std::size_t np = static_cast<std::size_t>(pixels);
    const std::size_t nb = static_cast<std::size_t>(bands);
    const std::size_t no = kObservationBands;
    const int deflate = options.deflate;
    CNumericScope c_numbers;

    EmitFile rdn(options.output, options.force);
    const int d_down = rdn.dim("downtrack", count);
    const int d_cross = rdn.dim("crosstrack", np);
    const int d_bands = rdn.dim("bands", nb);
    const int v_rad = rdn.var(rdn.id(), "radiance", NC_FLOAT, {d_down, d_cross, d_bands});
    rdn.per_line(rdn.id(), v_rad, {1, np, nb}, deflate);
    rdn.fill(rdn.id(), v_rad, kExportFill);
    rdn.text(rdn.id(), v_rad, "long_name", "at-sensor radiance");
    rdn.text(rdn.id(), v_rad, "units", "uW/cm^2/SR/nm");
    rdn.text(rdn.id(), v_rad, "comment", kRadianceFillRule);
    const int g_bands = rdn.group("sensor_band_parameters");
    // Single precision, as the products store them.
    const int v_wave = rdn.var(g_bands, "wavelengths", NC_FLOAT, {d_bands});
    rdn.fill(g_bands, v_wave, kExportFill);
    rdn.text(g_bands, v_wave, "long_name", "Wavelength Centers");
    rdn.text(g_bands, v_wave, "units", "nm");
    const int v_fwhm = rdn.var(g_bands, "fwhm", NC_FLOAT, {d_bands});
    rdn.fill(g_bands, v_fwhm, kExportFill);
    rdn.text(g_bands, v_fwhm, "long_name", "Full Width at Half Max");
    rdn.text(g_bands, v_fwhm, "units", "nm");
    // 1 where the band is usable (every band: the scenes mark none bad), as
    // EMIT's products have it and hytools' EMIT reader takes its bad bands.
    const int v_good = rdn.var(g_bands, "good_wavelengths", NC_UBYTE, {d_bands});
    rdn.text(g_bands, v_good, "long_name", "Wavelengths where reflectance is useable");
    rdn.text(g_bands, v_good, "units", "unitless");
    if (!possible_ground(options.elevation_m))
        command_failure(kCommand, "the ground elevation %.10g m is not within -500 to 9000 m",
                        options.elevation_m);
    const ExportTerrain terrain = export_terrain(options);
    const std::string elevation_comment = elevation_description(scene, terrain);
    define_location(rdn, d_down, d_cross, np, deflate, elevation_comment);
    // The quality byte of every pixel, beside the radiance (readers of the
    // layout ignore a variable they do not know).
    const int v_quality = rdn.var(rdn.id(), "quality", NC_UBYTE, {d_down, d_cross});
    rdn.per_line(rdn.id(), v_quality, {1, np}, deflate);
    write_quality_attributes(rdn.id(), v_quality, rdn.name());
    write_global_attributes(rdn.id(), rdn.name(), scene,
                            std::string(scene.instrument_name()) + " at-sensor radiance", first,
                            lines);
    rdn.text(rdn.id(), NC_GLOBAL, "Conventions", kEmitConventions);
    rdn.check(nc_enddef(rdn.id()), "define");
    {
        std::vector<float> wave(nb), fwhm(nb);
        for (std::size_t b = 0; b < nb; ++b) {
            wave[b] = static_cast<float>(scene.wavelength_nm(static_cast<int>(b)));
            fwhm[b] = static_cast<float>(scene.fwhm_nm(static_cast<int>(b)));
        }
        rdn.check(nc_put_var_float(g_bands, v_wave, wave.data()), "wavelengths");
        rdn.check(nc_put_var_float(g_bands, v_fwhm, fwhm.data()), "fwhm");
        const std::vector<unsigned char> good = good_bands(scene);
        rdn.check(nc_put_var_uchar(g_bands, v_good, good.data()), "good_wavelengths");
    }

    EmitFile obs(obs_path, options.force);
    const int o_down = obs.dim("downtrack", count);
    const int o_cross = obs.dim("crosstrack", np);
    const int o_bands = obs.dim("bands", no);
    const int v_obs = obs.var(obs.id(), "obs", NC_FLOAT, {o_down, o_cross, o_bands});
    obs.per_line(obs.id(), v_obs, {1, np, no}, deflate);
    obs.fill(obs.id(), v_obs, kExportFill);
    obs.text(obs.id(), v_obs, "long_name", "observation geometry");
    std::string formulas = "azimuths clockwise from north, 0 to 360 deg";
    const std::vector<std::string> descriptions = observation_band_descriptions(scene, terrain);
    for (int b = 0; b < kObservationBands; ++b)
        formulas += "; band " + std::to_string(b + 1) + ": " + descriptions[b];
    obs.text(obs.id(), v_obs, "description", formulas);
    const int o_group = obs.group("sensor_band_parameters");
    const int v_names = obs.var(o_group, "observation_bands", NC_STRING, {o_bands});
    obs.text(o_group, v_names, "long_name", "Observation Band Names");
    define_location(obs, o_down, o_cross, np, deflate, elevation_comment);
    write_global_attributes(obs.id(), obs.name(), scene,
                            std::string(scene.instrument_name()) + " observation geometry",
                            first, lines);
    obs.text(obs.id(), NC_GLOBAL, "Conventions", kEmitConventions);
    obs.check(nc_enddef(obs.id()), "define");
    {
        const char *names[kObservationBands];
        for (int b = 0; b < kObservationBands; ++b) names[b] = kEmitObservationNames[b];
        obs.check(nc_put_var_string(o_group, v_names, names), "observation_bands");
    }

    // Both files are complete but for the per-line variables and the time
    // coverage: closed here, their chunks stored through HDF5, then opened
    // again for the coverage.
    rdn.close();
    obs.close();
    JobProgress progress(options.progress, static_cast<long>(count));
    EmitChunks chunks(rdn, obs);
    GltBuilder positions(static_cast<int>(count), pixels);
    const TimeCoverage coverage = read_export_lines(
        scene, range, terrain, options.threads, progress,
        [&](const ExportedLine &line) {
            positions.add_line(static_cast<int>(line.index), line.location, line.location + np);
            chunks.write(line);
        },
        [&](const ExportedLine &line, ChunkFilterer &filterer) {
            chunks.prepare(line, filterer, np, nb);
        },
        false);
    chunks.finish();
    const Glt glt = build_glt(scene, positions, options.output, options.threads);
    std::string wkt;
    try {
        wkt = glt.grid.geographic ? geographic_wkt() : utm_wkt(glt.grid.zone, glt.grid.south);
    } catch (const GltError &e) {
        command_failure(kCommand, "cannot write %s: %s", options.output.c_str(), e.what());
    }
    finish_file(rdn, coverage, glt, wkt, deflate);
    finish_file(obs, coverage, glt, wkt, deflate);
    store_tables(rdn, obs, glt, options.threads);
    rdn.file().commit();
    obs.file().commit();

    progress.finish(
        format_text("wrote lines %d:%d of %d to %s and %s%s", first, end, lines,
                    options.output.c_str(), obs_path.c_str(),
                    terrain_fill_report(coverage.terrain_fills, terrain.elevation_m).c_str()));
    report_terrain_fills(options.progress, coverage.terrain_fills, terrain.elevation_m);
}

}  // namespace vorpa_cli
