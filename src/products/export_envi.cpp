#include "export_envi.h"

#include <fcntl.h>
#include <proj.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "export_lines.h"
#include "glt.h"
#include "job_progress.h"
#include "observation.h"
#include "output_file.h"
#include "status.h"
#include "values.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "export";

// ENVI's data type codes.
constexpr int kEnviByte = 1;
constexpr int kEnviInt32 = 3;
constexpr int kEnviFloat32 = 4;
constexpr int kEnviFloat64 = 5;

// The files are written in the machine's byte order, which the header names.
constexpr int kByteOrder = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;

struct FileCloser {
    void operator()(std::FILE *fp) const {
        if (fp != nullptr) std::fclose(fp);
    }
};

// Whether the data files are reserved at their size and mapped (the tests
// turn it off to write as on a file system that reserves no space).
bool g_reserve_space = true;

// One ENVI data file on its way, under its temporary name: `lines` lines of
// `line_bytes` each, line i at byte i x line_bytes, so that any thread puts
// any line in place and none waits for another.
//
// The file is first reserved at its final size, so that a full disk is
// reported before the first line (a store into a mapping of space the disk
// does not have would end the process with SIGBUS); the workers then copy
// their lines into a shared mapping of the whole file.  Stores into a
// mapping do not queue on the file's lock as writes to one file do, and
// huge pages keep the page cache's own locking to one step per 2 MiB.  The
// mapping is let go of region by region once a region is written, so that
// the process holds a few regions whatever the file's size (the pages stay
// in the page cache, dirty, for the kernel to write).
//
// Where the file system reserves no space (or maps no files), every line is
// written at its offset with pwrite instead, and the thread whose write fails
// reports it.
class EnviData {
public:
    EnviData(const std::string &path, bool overwrite, std::size_t line_bytes, std::size_t lines)
        : out_(kCommand, path, overwrite), line_bytes_(line_bytes), size_(line_bytes * lines) {
        fd_ = open(out_.temp_path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) fail(errno);
        if (!g_reserve_space || !reserve()) return;
        void *map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) return;
        map_ = static_cast<unsigned char *>(map);
        // Advice only: without huge pages the stores are merely slower.
        madvise(map_, size_, MADV_HUGEPAGE);
        regions_ = std::vector<std::atomic<std::size_t>>((size_ + kRegion - 1) / kRegion);
        for (std::atomic<std::size_t> &written : regions_) written = 0;
    }
    ~EnviData() { release(); }
    EnviData(const EnviData &) = delete;
    EnviData &operator=(const EnviData &) = delete;

    // Puts line `index` (line_bytes bytes at `data`) in place; any thread,
    // each line once.
    void put(std::size_t index, const void *data) {
        const std::size_t offset = index * line_bytes_;
        if (map_ != nullptr) {
            std::memcpy(map_ + offset, data, line_bytes_);
            written(offset, line_bytes_);
        } else {
            write_at(offset, data);
        }
    }
    // The same for a line of float32 radiance as the scene gives it: its
    // fills become the export's on the way in (exported_radiance).
    void put_radiance(std::size_t index, const float *radiance) {
        const std::size_t offset = index * line_bytes_;
        const std::size_t n = line_bytes_ / sizeof(float);
        if (map_ != nullptr) {
            exported_radiance(radiance, reinterpret_cast<float *>(map_ + offset), n);
            written(offset, line_bytes_);
        } else {
            thread_local std::vector<float> line;
            line.resize(n);
            exported_radiance(radiance, line.data(), n);
            write_at(offset, line.data());
        }
    }
    // Ends the writing; the file stays under its temporary name until
    // committed.
    void close() {
        unmap();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
    }
    OutputFile &file() { return out_; }

private:
    // Regions of the mapping, a multiple of the huge page.
    static constexpr std::size_t kRegion = std::size_t{32} << 20;

    // Counts the bytes [offset, offset + size) as stored; the thread that
    // completes a region unmaps its pages.
    void written(std::size_t offset, std::size_t size) {
        while (size > 0) {
            const std::size_t r = offset / kRegion;
            const std::size_t region_end = std::min(size_, (r + 1) * kRegion);
            const std::size_t n = std::min(size, region_end - offset);
            const std::size_t region_size = region_end - r * kRegion;
            if (regions_[r].fetch_add(n) + n == region_size)
                madvise(map_ + r * kRegion, region_size, MADV_DONTNEED);
            offset += n;
            size -= n;
        }
    }
    // Writes line_bytes bytes at `data` to byte `offset` of the file.
    void write_at(std::size_t offset, const void *data) const {
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        std::size_t done = 0;
        while (done < line_bytes_) {
            const ssize_t n = pwrite(fd_, bytes + done, line_bytes_ - done,
                                     static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n < 0 ? errno : EIO);
            done += static_cast<std::size_t>(n);
        }
    }
    // Gives the file its final size on disk; false where the file system
    // does not reserve space.
    bool reserve() {
        int status;
        do {
            status = fallocate(fd_, 0, 0, static_cast<off_t>(size_));
        } while (status != 0 && errno == EINTR);
        if (status == 0) return true;
        if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
        fail(errno);
    }
    void unmap() {
        if (map_ != nullptr) munmap(map_, size_);
        map_ = nullptr;
    }
    void release() {
        unmap();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[noreturn]] void fail(int error) const {
        command_failure(kCommand, "cannot write %s: %s", out_.final_path().c_str(),
                        std::strerror(error != 0 ? error : EIO));
    }

    OutputFile out_;
    std::size_t line_bytes_;
    std::size_t size_;
    int fd_ = -1;
    unsigned char *map_ = nullptr;
    std::vector<std::atomic<std::size_t>> regions_;  // bytes stored per region
};

std::string list(const std::vector<std::string> &values) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += values[i];
    }
    return text + " }";
}

// The header fields every one of the three files has.
struct HeaderFields {
    std::string description;  // without braces
    int samples = 0;
    int lines = 0;
    int bands = 0;
    int data_type = kEnviFloat32;
    std::string map_info;      // empty: none
    std::string crs_wkt;       // "coordinate system string"; empty: none
    bool ignore_value = true;  // "data ignore value = -9999"
    std::vector<std::string> band_names;
    std::vector<std::string> extra;  // further "key = value" lines
};

std::string header_text(const HeaderFields &h) {
    std::string text = "ENVI\n";
    text += "description = {\n  " + h.description + "}\n";
    text += "samples = " + std::to_string(h.samples) + "\n";
    text += "lines = " + std::to_string(h.lines) + "\n";
    text += "bands = " + std::to_string(h.bands) + "\n";
    text += "header offset = 0\n";
    text += "file type = ENVI Standard\n";
    text += "data type = " + std::to_string(h.data_type) + "\n";
    text += "interleave = bil\n";
    text += "byte order = " + std::to_string(kByteOrder) + "\n";
    if (!h.map_info.empty()) text += "map info = " + h.map_info + "\n";
    if (!h.crs_wkt.empty()) text += "coordinate system string = {" + h.crs_wkt + "}\n";
    if (h.ignore_value) text += "data ignore value = -9999\n";
    text += "band names = " + list(h.band_names) + "\n";
    for (const std::string &line : h.extra) text += line + "\n";
    return text;
}

void write_header(const std::string &path, const HeaderFields &fields, bool overwrite,
                  std::vector<std::unique_ptr<OutputFile>> *files) {
    auto out = std::make_unique<OutputFile>(kCommand, path, overwrite);
    const std::string text = header_text(fields);
    std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(out->temp_path().c_str(), "wbe"));
    bool ok = fp && std::fwrite(text.data(), 1, text.size(), fp.get()) == text.size();
    std::FILE *raw = fp.release();
    if (raw != nullptr)
        ok = std::fflush(raw) == 0 && !std::ferror(raw) && std::fclose(raw) == 0 && ok;
    if (!ok)
        command_failure(kCommand, "cannot write %s: %s", path.c_str(),
                        std::strerror(errno != 0 ? errno : EIO));
    files->push_back(std::move(out));
}

// "map info" of the lines written: the grid's origin moved to the first of them.
std::string map_info(const MapGrid &grid, int first_line) {
    const double r = deg2rad(grid.rotation_deg);
    const double easting = grid.easting + first_line * grid.pixel_size * std::sin(r);
    const double northing = grid.northing - first_line * grid.pixel_size * std::cos(r);
    return "{ UTM, 1, 1, " + exact_number(easting) + ", " + exact_number(northing) + ", " +
           exact_number(grid.pixel_size) + ", " + exact_number(grid.pixel_size) + ", " +
           std::to_string(grid.zone) + ", " + (grid.south ? "South" : "North") +
           ", WGS-84, units=Meters, rotation=" + exact_number(grid.rotation_deg) + " }";
}

std::string described_bands(const std::vector<std::string> &descriptions) {
    std::string text;
    for (std::size_t b = 0; b < descriptions.size(); ++b)
        text += "\n  band " + std::to_string(b + 1) + ": " + descriptions[b];
    return text;
}

// The WKT (GDAL's WKT1 on one line, with its EPSG authority) of the UTM zone on WGS84,
// which GDAL reads from an ENVI header's "coordinate system string".
std::string envi_utm_wkt(int zone, bool south) {
    PJ_CONTEXT *ctx = proj_context_create();
    const std::string code = "EPSG:" + std::to_string((south ? 32700 : 32600) + zone);
    PJ *crs = proj_create(ctx, code.c_str());
    const char *const one_line[] = {"MULTILINE=NO", nullptr};
    const char *wkt = crs != nullptr ? proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, one_line) : nullptr;
    std::string text = wkt != nullptr ? wkt : "";
    proj_destroy(crs);
    proj_context_destroy(ctx);
    if (text.empty()) command_failure(kCommand, "PROJ does not know %s", code.c_str());
    return text;
}

// The lookup table of the lines written, on the scene's own zone and pixel
// size where it has a grid.
Glt envi_glt(const Scene &scene, const GltBuilder &positions, const ExportOptions &options) {
    GltOptions o;
    MapGrid map;
    if (scene.map_grid(&map)) {
        o.zone = map.zone;
        o.south = map.south;
        o.scene_pixel_m = map.pixel_size;
    }
    try {
        return positions.build(o, options.threads);
    } catch (const GltError &e) {
        command_failure(kCommand, "cannot write %s_glt: no geometry lookup table: %s",
                        options.output.c_str(), e.what());
    }
}

// The table as ENVI's BIL int32: each row the samples, then the lines.
void write_glt(const Glt &glt, OutputFile &file) {
    const std::size_t width = static_cast<std::size_t>(glt.grid.width);
    std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(file.temp_path().c_str(), "wb"));
    bool ok = fp != nullptr;
    for (std::size_t row = 0; ok && row < static_cast<std::size_t>(glt.grid.height); ++row)
        ok = std::fwrite(glt.x.data() + row * width, sizeof(int32_t), width, fp.get()) ==
                 width &&
             std::fwrite(glt.y.data() + row * width, sizeof(int32_t), width, fp.get()) == width;
    std::FILE *raw = fp.release();
    if (raw != nullptr)
        ok = std::fflush(raw) == 0 && !std::ferror(raw) && std::fclose(raw) == 0 && ok;
    if (!ok)
        command_failure(kCommand, "cannot write %s: %s", file.final_path().c_str(),
                        std::strerror(errno != 0 ? errno : EIO));
}

// What the quality companion holds.
constexpr char kQualityDescription[] =
    "quality of every pixel: the sum of the bits 1 (an invalid angle took a replacement), "
    "2 (the time was taken from another line), 4 (no position: lon and lat are -9999), "
    "8 (the altitude of the nearest table entry), 16 (at least one band holds the fill), "
    "32 (the terrain model has no ground there, or the path length it comes from is "
    "missing: the ground is the constant elevation, flat); "
    "0 for a pixel as measured";

}  // namespace

std::string exact_number(double value) {
    char text[64];
    std::to_chars_result r;
    const float single = static_cast<float>(value);
    if (static_cast<double>(single) == value)
        r = std::to_chars(text, text + sizeof text, single);
    else
        r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

void set_envi_space_reserved(bool reserved) { g_reserve_space = reserved; }

std::vector<std::string> envi_paths(const std::string &prefix) {
    return {prefix + "_rdn",     prefix + "_loc",         prefix + "_obs",
            prefix + "_quality", prefix + "_rdn.hdr",     prefix + "_loc.hdr",
            prefix + "_obs.hdr", prefix + "_quality.hdr", prefix + "_glt",
            prefix + "_glt.hdr"};
}

void write_envi(Scene &scene, const ExportOptions &options) {
    const LineRange range = lines_to_export(scene, options);
    const int lines = scene.lines();
    const int pixels = scene.pixels();
    const int bands = scene.bands();
    const int first = range.first;
    const int end = range.end;
    if (!possible_ground(options.elevation_m))
        command_failure(kCommand, "the ground elevation %.10g m is not within -500 to 9000 m",
                        options.elevation_m);
    const ExportTerrain terrain = export_terrain(options);
    const std::vector<std::string> paths = envi_paths(options.output);
    for (const std::string &path : paths) refuse_existing(kCommand, path, options.force);
    const std::size_t np = static_cast<std::size_t>(pixels);
    const std::size_t nb = static_cast<std::size_t>(bands);

    // The workers put each line in place as soon as it is read: the lines of
    // the files have fixed offsets, so that nothing waits for the order.
    const std::size_t count = static_cast<std::size_t>(end - first);
    EnviData rdn(paths[0], options.force, nb * np * sizeof(float), count),
        loc(paths[1], options.force, kLocationBands * np * sizeof(double), count),
        obs(paths[2], options.force, kObservationBands * np * sizeof(float), count),
        quality(paths[3], options.force, np, count);
    JobProgress progress(options.progress, static_cast<long>(count));
    GltBuilder positions(static_cast<int>(count), pixels);
    const TimeCoverage coverage = read_export_lines(
        scene, range, terrain, options.threads, progress,
        [&](const ExportedLine &line) {
            positions.add_line(static_cast<int>(line.index), line.location, line.location + np);
        },
        [&](const ExportedLine &line, ChunkFilterer &) {
            rdn.put_radiance(line.index, line.radiance);
            loc.put(line.index, line.location);
            obs.put(line.index, line.observation);
            quality.put(line.index, line.values.quality);
        },
        /*band_major=*/true, /*map_fills=*/false);
    rdn.close();
    loc.close();
    obs.close();
    quality.close();
    const Glt glt = envi_glt(scene, positions, options);
    OutputFile glt_file(kCommand, paths[8], options.force);
    write_glt(glt, glt_file);

    CNumericScope c_numbers;
    const std::string instrument = scene.instrument_name();
    const std::string origin = "\n  " + instrument + " lines " + std::to_string(first) +
                               " to " + std::to_string(end - 1) + " of " +
                               std::to_string(lines) + ", " + iso8601(coverage.start) + " to " +
                               iso8601(coverage.end) + ", written by vorpa " +
                               VORPA_VERSION_STRING;
    MapGrid grid;
    const bool gridded = scene.map_grid(&grid);
    const std::string map = gridded ? map_info(grid, first) : std::string();

    std::vector<std::unique_ptr<OutputFile>> headers;
    HeaderFields h;
    h.samples = pixels;
    h.lines = end - first;
    h.map_info = map;
    if (gridded) h.crs_wkt = envi_utm_wkt(grid.zone, grid.south);

    h.description = std::string("at-sensor radiance, uW cm-2 nm-1 sr-1; ") + kRadianceFillRule +
                    "; the quality of every pixel in the _quality file beside it" + origin;
    h.bands = bands;
    h.data_type = kEnviFloat32;
    std::vector<std::string> wave, fwhm;
    for (int b = 0; b < bands; ++b) {
        wave.push_back(exact_number(scene.wavelength_nm(b)));
        fwhm.push_back(exact_number(scene.fwhm_nm(b)));
        char name[64];
        std::snprintf(name, sizeof name, "Radiance at %.2f nm", scene.wavelength_nm(b));
        h.band_names.push_back(name);
    }
    // 1 for every usable band, 0 where the scene's header marks it bad.
    std::vector<std::string> bbl;
    for (const unsigned char good : good_bands(scene)) bbl.push_back(good != 0 ? "1" : "0");
    h.extra = {"wavelength units = Nanometers", "wavelength = " + list(wave),
               "fwhm = " + list(fwhm), "bbl = " + list(bbl)};
    write_header(paths[4], h, options.force, &headers);

    // The location and observation headers: named bands, described in turn.
    const auto named_bands = [&](const std::string &what, const BandName *names,
                                 const std::vector<std::string> &descriptions, int data_type) {
        const int count = static_cast<int>(descriptions.size());
        h.description = what + described_bands(descriptions) + origin;
        h.bands = count;
        h.data_type = data_type;
        h.band_names.clear();
        for (int b = 0; b < count; ++b) h.band_names.push_back(names[b].name);
        h.extra.clear();
    };
    std::vector<std::string> loc_descriptions;
    for (int b = 0; b < kLocationBands; ++b)
        loc_descriptions.push_back(kLocationBandNames[b].description);
    named_bands("location; " + elevation_description(scene, terrain), kLocationBandNames,
                loc_descriptions, kEnviFloat64);
    write_header(paths[5], h, options.force, &headers);

    named_bands("observation geometry; azimuths clockwise from north, 0 to 360 deg",
                kObservationBandNames, observation_band_descriptions(scene, terrain),
                kEnviFloat32);
    write_header(paths[6], h, options.force, &headers);

    // The quality bytes beside the three files that atmospheric correction
    // reads: a file of their own, which those readers never open.
    static const BandName kQualityBand[] = {{"Quality (bits)", kQualityDescription}};
    named_bands("pixel quality, of the _rdn, _loc and _obs files beside it", kQualityBand,
                {kQualityDescription}, kEnviByte);
    h.ignore_value = false;
    write_header(paths[7], h, options.force, &headers);

    // The lookup table on its own north-up grid.
    static const BandName kGltBands[] = {
        {"GLT Sample Lookup",
         "the 1-based sample (pixel) of the _rdn pixel nearest the cell's "
         "centre; 0 where no pixel is within reach"},
        {"GLT Line Lookup", "the 1-based line of that pixel in the _rdn file; 0 likewise"}};
    named_bands(
        "geometry lookup table of the _rdn, _loc and _obs files beside it, on a "
        "north-up grid of " +
            exact_number(glt.grid.cell_size) + " m cells",
        kGltBands, {kGltBands[0].description, kGltBands[1].description}, kEnviInt32);
    h.samples = glt.grid.width;
    h.lines = glt.grid.height;
    h.map_info = "{ UTM, 1, 1, " + exact_number(glt.grid.west) + ", " +
                 exact_number(glt.grid.north) + ", " + exact_number(glt.grid.cell_size) + ", " +
                 exact_number(glt.grid.cell_size) + ", " + std::to_string(glt.grid.zone) +
                 ", " + (glt.grid.south ? "South" : "North") + ", WGS-84, units=Meters }";
    h.crs_wkt = envi_utm_wkt(glt.grid.zone, glt.grid.south);
    write_header(paths[9], h, options.force, &headers);

    rdn.file().commit();
    loc.file().commit();
    obs.file().commit();
    quality.file().commit();
    glt_file.commit();
    for (auto &header : headers) header->commit();

    progress.finish(
        format_text("wrote lines %d:%d of %d to %s_rdn, _loc, _obs, _quality and _glt%s", first,
                    end, lines, options.output.c_str(),
                    terrain_fill_report(coverage.terrain_fills, terrain.elevation_m).c_str()));
    report_terrain_fills(options.progress, coverage.terrain_fills, terrain.elevation_m);
}

}  // namespace vorpa_cli
