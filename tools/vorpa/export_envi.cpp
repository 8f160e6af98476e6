/*
 * Writes a range of scene lines as four raw ENVI data files (radiance, location, observation,
 * quality) and a text header for each. export_envi opens the data files under temporary names, and
 * read_export_lines hands it one scan line at a time, which it appends to all four. The headers
 * come after the data, because their descriptions quote the times of the first and last line read.
 * One HeaderFields is reworked from header to header, so the order of those steps matters. No file
 * is committed until all eight are complete; errors end the command through command_failure.
 */
#include "export_envi.h"

#include <proj.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "commands.h"
#include "export_lines.h"
#include "observation.h"
#include "output_file.h"
#include "progress.h"
#include "subcommand_args.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "export";

// ENVI's data type codes.
constexpr int kEnviByte = 1;
// Used for the radiance and observation files; the location file is written in doubles and so
// takes the code below.
constexpr int kEnviFloat32 = 4;
constexpr int kEnviFloat64 = 5;

// The files are written in the machine's byte order, which the header names.
constexpr int kByteOrder = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;

// Closes a stream on the early exits. It drops the result of fclose, so the normal paths release
// the pointer first and close it themselves, where a late write error can be seen.
struct FileCloser {
    void operator()(std::FILE *fp) const {
        if (fp != nullptr) std::fclose(fp);
    }
};

// One ENVI data file on its way: a buffered stream on its temporary name.
class EnviData {
public:
    // Opens the stream on the temporary path that out_ supplies; "wb" keeps the bytes as they are.
    // A failed open is reported under the final name.
    EnviData(const std::string &path, bool overwrite) : out_(kCommand, path, overwrite) {
        fp_.reset(std::fopen(out_.temp_path().c_str(), "wb"));
        if (!fp_) fail();
        // A buffer of 1 MiB (1 << 20 bytes) gathers the small per-line writes. setvbuf must come
        // before the first write to the stream.
        std::setvbuf(fp_.get(), nullptr, _IOFBF, 1 << 20);
    }
    // Appends in call order with no seeking, so the caller must write lines from first to last. A
    // short write ends the command.
    void write(const void *data, std::size_t size) {
        if (std::fwrite(data, 1, size, fp_.get()) != size) fail();
    }
    // To be called once, after the last write and before commit. Buffered data may fail to reach
    // the disk although every fwrite succeeded, so the flush, the stream's error flag and the
    // final close are all checked.
    void close() {
        // Ownership leaves fp_ here so that the deleter cannot close the stream a second time;
        // write must not be called afterwards.
        std::FILE *fp = fp_.release();
        if (std::fflush(fp) != 0 || std::ferror(fp)) {
            std::fclose(fp);
            fail();
        }
        if (std::fclose(fp) != 0) fail();
    }
    OutputFile &file() { return out_; }

private:
    // Names the final path, which the user knows, not the temporary one. When errno holds no
    // reason, EIO stands in, so the message never reads as success.
    [[noreturn]] void fail() {
        command_failure(kCommand, "cannot write %s: %s", out_.final_path().c_str(),
                        std::strerror(errno != 0 ? errno : EIO));
    }
    // Declared before fp_ on purpose: it is built first, as the stream needs its temporary path,
    // and destroyed last, after the stream has been closed.
    OutputFile out_;
    std::unique_ptr<std::FILE, FileCloser> fp_;
};

// An ENVI list in braces: "a" and "b" give "{ a, b }", and no values give "{ }".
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
    // Must be off for a byte file, which cannot hold -9999.
    bool ignore_value = true;  // "data ignore value = -9999"
    std::vector<std::string> band_names;
    std::vector<std::string> extra;  // further "key = value" lines
};

// Builds the whole header in memory. Optional keys are left out when their field is empty, rather
// than written with an empty value.
std::string header_text(const HeaderFields &h) {
    std::string text = "ENVI\n";
    text += "description = {\n  " + h.description + "}\n";
    text += "samples = " + std::to_string(h.samples) + "\n";
    text += "lines = " + std::to_string(h.lines) + "\n";
    text += "bands = " + std::to_string(h.bands) + "\n";
    text += "header offset = 0\n";
    text += "file type = ENVI Standard\n";
    text += "data type = " + std::to_string(h.data_type) + "\n";
    // Band interleaved by line: for each line all samples of band 1, then of band 2, and so on.
    // This is the bands x pixels order in which export_envi writes each line, so the two must
    // change together.
    text += "interleave = bil\n";
    text += "byte order = " + std::to_string(kByteOrder) + "\n";
    if (!h.map_info.empty()) text += "map info = " + h.map_info + "\n";
    if (!h.crs_wkt.empty()) text += "coordinate system string = {" + h.crs_wkt + "}\n";
    if (h.ignore_value) text += "data ignore value = -9999\n";
    text += "band names = " + list(h.band_names) + "\n";
    for (const std::string &line : h.extra) text += line + "\n";
    return text;
}

// Writes one header to its temporary name and adds it, uncommitted, to *files. The caller commits
// it later together with the data files.
void write_header(const std::string &path, const HeaderFields &fields, bool overwrite,
                  std::vector<std::unique_ptr<OutputFile>> *files) {
    auto out = std::make_unique<OutputFile>(kCommand, path, overwrite);
    const std::string text = header_text(fields);
    std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(out->temp_path().c_str(), "wb"));
    bool ok = fp && std::fwrite(text.data(), 1, text.size(), fp.get()) == text.size();
    // Taken from the smart pointer so that the results of fflush and fclose count too; a full disk
    // may show only there.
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

// Numbers the bands from 1, as ENVI does, each on its own line. Every entry begins with the line
// break, so the result can follow directly on a leading sentence.
std::string described_bands(const std::vector<std::string> &descriptions) {
    std::string text;
    for (std::size_t b = 0; b < descriptions.size(); ++b)
        text += "\n  band " + std::to_string(b + 1) + ": " + descriptions[b];
    return text;
}

// The WKT (GDAL's WKT1 on one line, with its EPSG authority) of the UTM zone on WGS84,
// which GDAL reads from an ENVI header's "coordinate system string".
std::string utm_wkt(int zone, bool south) {
    PJ_CONTEXT *ctx = proj_context_create();
    // EPSG numbers the WGS84 UTM zones from 32601 in the north and 32701 in the south: zone 11
    // gives 32611 or 32711.
    const std::string code = "EPSG:" + std::to_string((south ? 32700 : 32600) + zone);
    PJ *crs = proj_create(ctx, code.c_str());
    const char *const one_line[] = {"MULTILINE=NO", nullptr};
    const char *wkt = crs != nullptr ? proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, one_line) : nullptr;
    // Copied before proj_destroy, because the text returned by proj_as_wkt belongs to the PJ
    // object. An unknown code and a failed conversion both end as empty text, reported after the
    // clean-up.
    std::string text = wkt != nullptr ? wkt : "";
    proj_destroy(crs);
    proj_context_destroy(ctx);
    if (text.empty()) command_failure(kCommand, "PROJ does not know %s", code.c_str());
    return text;
}

// What the quality companion holds.
constexpr char kQualityDescription[] =
    "quality of every pixel: the sum of the bits 1 (an invalid angle took a replacement), "
    "2 (the time was taken from another line), 4 (no position: lon and lat are -9999), "
    "8 (the altitude of the nearest table entry), 16 (at least one band holds the fill); "
    "0 for a pixel as measured";

}  // namespace

// The shortest decimal text that reads back to the same value. A double that came from a float is
// printed as a float: 0.1f widened to double would otherwise read 0.10000000149011612 instead of
// 0.1. std::to_chars ignores the locale, so the decimal mark is a point.
std::string exact_number(double value) {
    char text[64];
    std::to_chars_result r;
    const float single = static_cast<float>(value);
    if (static_cast<double>(single) == value)
        r = std::to_chars(text, text + sizeof text, single);
    else
        r = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating null; r.ptr marks the end of the text.
    return std::string(text, r.ptr);
}

// The order is relied on: export_envi takes entries 0 to 3 as the data files and 4 to 7 as their
// headers, in the same sequence.
std::vector<std::string> envi_paths(const std::string &prefix) {
    return {prefix + "_rdn",     prefix + "_loc",        prefix + "_obs",
            prefix + "_quality", prefix + "_rdn.hdr",    prefix + "_loc.hdr",
            prefix + "_obs.hdr", prefix + "_quality.hdr"};
}

void export_envi(Scene &scene, const ExportOptions &options) {
    const LineRange range = lines_to_export(scene, options);
    const int lines = scene.lines();
    const int pixels = scene.pixels();
    const int bands = scene.bands();
    const int first = range.first;
    const int end = range.end;
    // The elevation is tested again here, so a caller that fills ExportOptions without the command
    // line is held to the same rule.
    if (!std::isfinite(options.elevation_m))
        command_failure(kCommand, "the ground elevation is not a number");
    const ExportTerrain terrain = export_terrain(options);
    const std::vector<std::string> paths = envi_paths(options.output);
    // All eight names are tested before the first file is opened, so one existing header stops the
    // export before hours of data could be written.
    for (const std::string &path : paths) refuse_existing(kCommand, path, options.force);
    const std::size_t np = static_cast<std::size_t>(pixels);
    const std::size_t nb = static_cast<std::size_t>(bands);

    EnviData rdn(paths[0], options.force), loc(paths[1], options.force),
        obs(paths[2], options.force), quality(paths[3], options.force);
    Progress progress(kCommand, static_cast<long>(end - first), options.quiet);
    const TimeCoverage coverage = read_export_lines(
        scene, range, terrain, options.threads, progress, [&](const ExportedLine &line) {
            // The sizes must agree with the bands and data types in the headers below. For 600
            // pixels and 10 bands, a line is 24000 bytes of radiance, 14400 of location (3 doubles
            // per pixel), 26400 of observation (11 floats) and 600 of quality.
            rdn.write(line.radiance, nb * np * sizeof(float));
            loc.write(line.location, kLocationBands * np * sizeof(double));
            obs.write(line.observation, kObservationBands * np * sizeof(float));
            quality.write(line.values.quality, np);
        });
    rdn.close();
    loc.close();
    obs.close();
    quality.close();

    // In force before the band names are formatted: snprintf's %.2f takes its decimal mark from
    // the locale.
    CNumericScope c_numbers;
    const std::string instrument = scene.instrument_name();
    const std::string origin = "\n  " + instrument + " lines " + std::to_string(first) +
                               " to " + std::to_string(end - 1) + " of " +
                               std::to_string(lines) + ", " + iso8601(coverage.start) + " to " +
                               iso8601(coverage.end) + ", written by vorpa " +
                               VORPA_VERSION_STRING;
    MapGrid grid;
    // The grid is used only when map_grid returned true. Otherwise both map texts stay empty and
    // header_text leaves their lines out.
    const bool gridded = scene.map_grid(&grid);
    const std::string map = gridded ? map_info(grid, first) : std::string();

    std::vector<std::unique_ptr<OutputFile>> headers;
    // Shared by all four headers: samples, lines and map fields are set once, while description,
    // bands, data type, names and extra lines are replaced for each file.
    HeaderFields h;
    h.samples = pixels;
    h.lines = end - first;
    h.map_info = map;
    if (gridded) h.crs_wkt = utm_wkt(grid.zone, grid.south);

    h.description = std::string("at-sensor radiance, uW cm-2 nm-1 sr-1; ") + kRadianceFillRule +
                    "; the quality of every pixel in the _quality file beside it" + origin;
    h.bands = bands;
    h.data_type = kEnviFloat32;
    std::vector<std::string> wave, fwhm;
    for (int b = 0; b < bands; ++b) {
        wave.push_back(exact_number(scene.wavelength_nm(b)));
        fwhm.push_back(exact_number(scene.fwhm_nm(b)));
        char name[64];
        // Rounded for display only; the exact wavelength goes into the "wavelength" list.
        std::snprintf(name, sizeof name, "Radiance at %.2f nm", scene.wavelength_nm(b));
        h.band_names.push_back(name);
    }
    h.extra = {"wavelength units = Nanometers", "wavelength = " + list(wave),
               "fwhm = " + list(fwhm)};
    write_header(paths[4], h, options.force, &headers);

    // The location and observation headers: named bands, described in turn.
    const auto named_bands = [&](const std::string &what, const BandName *names,
                                 const std::vector<std::string> &descriptions, int data_type) {
        // The count comes from the descriptions, so the names array must have at least as many
        // entries.
        const int count = static_cast<int>(descriptions.size());
        h.description = what + described_bands(descriptions) + origin;
        h.bands = count;
        h.data_type = data_type;
        h.band_names.clear();
        for (int b = 0; b < count; ++b) h.band_names.push_back(names[b].name);
        // Drops the wavelength and fwhm lists, which belong to the radiance header alone.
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
    // Switched off for the last header only. A header added after this one would have to set it
    // again.
    h.ignore_value = false;
    write_header(paths[7], h, options.force, &headers);

    // Commits begin only when every data file is closed and every header written, so a failed read
    // or write ends the command before any of them.
    rdn.file().commit();
    loc.file().commit();
    obs.file().commit();
    quality.file().commit();
    for (auto &header : headers) header->commit();

    char summary[512];
    // A very long output path only cuts the summary short, as snprintf stops at the size of the
    // buffer.
    std::snprintf(summary, sizeof summary,
                  "vorpa export: wrote lines %d:%d of %d to %s_rdn, _loc, _obs and _quality%s",
                  first, end, lines, options.output.c_str(),
                  terrain_fill_report(coverage.terrain_fills).c_str());
    progress.finish(summary);
    report_terrain_fills_when_quiet(options.quiet, coverage.terrain_fills);
}

}  // namespace vorpa_cli
