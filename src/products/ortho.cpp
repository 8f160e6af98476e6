// The scene on a north-up UTM map through its geometry lookup table, as a
// Cloud-Optimized GeoTIFF written with GDAL.
#include "ortho.h"

#include <cpl_string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dem.h"
#include "export.h"
#include "export_emit.h"
#include "export_envi.h"
#include "export_lines.h"
#include "gdal_calls.h"
#include "glt.h"
#include "job_progress.h"
#include "observation.h"
#include "output_file.h"
#include "quicklook.h"
#include "status.h"
#include "values.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "ortho";

const char kElevationName[] = "Elevation (m)";

struct Dataset {
    GDALDatasetH h = nullptr;
    ~Dataset() {
        if (h != nullptr) gdal(kCommand).GDALClose(h);
    }
};

// The GDAL error of the last call, in a sentence.
std::string gdal_message() {
    const char *m = gdal(kCommand).CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? m : "GDAL gave no reason";
}

// A 2-98 percentile stretch of the valid values of one channel to 1..255.
struct Stretch {
    double low = 0, high = 0;
    std::uint8_t operator()(float v) const {
        const double t = high > low ? (v - low) / (high - low) : 0.5;
        const double c = std::round(1.0 + 254.0 * std::min(1.0, std::max(0.0, t)));
        return static_cast<std::uint8_t>(c);
    }
};

// What one map may ask for, checked before the work: a tile of every band
// (GDAL's COG writer holds one at a time), the whole map of every band, and
// cells much finer than the scene's pixels, which placing the nearest pixel
// only repeats.
constexpr double kMaxTileBytes = 1024.0 * 1024.0 * 1024.0;       // 1 GiB
constexpr double kMaxMapBytes = 4.0 * 1024.0 * 1024.0 * 1024.0;  // 4 GiB
constexpr double kFinestFraction = 1.0 / 16.0;                   // of the scene's pixel spacing

// Bytes as "2.0 GiB", "310 MiB" (of sizes below 1e300: a 32-byte text).
std::string size_text(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.0f MiB",
                      std::max(1.0, std::round(bytes / (1024.0 * 1024.0))));
    return text;
}

// Refuses a tile of `bands` values of `value_bytes` each past its limit.
void check_tile(const OrthoOptions &options, std::size_t bands, std::size_t value_bytes) {
    const double bytes = static_cast<double>(options.tile) * options.tile *
                         static_cast<double>(bands) * static_cast<double>(value_bytes);
    if (bytes > kMaxTileBytes)
        command_failure(kCommand,
                        "cannot write %s: a tile of %d x %d cells x %zu band%s takes %s, more "
                        "than the %s a tile may take; give a smaller --tile",
                        options.output.c_str(), options.tile, options.tile, bands,
                        bands == 1 ? "" : "s", size_text(bytes).c_str(),
                        size_text(kMaxTileBytes).c_str());
}

// Refuses the map of `bands` values a cell past its limit.
void check_map(const OrthoOptions &options, const Glt &glt, std::size_t bands,
               std::size_t value_bytes) {
    const GltGrid &grid = glt.grid;
    const double cells = static_cast<double>(grid.width) * static_cast<double>(grid.height);
    const double bytes = cells * static_cast<double>(bands) * static_cast<double>(value_bytes);
    if (bytes > kMaxMapBytes)
        command_failure(
            kCommand,
            "cannot write %s: a map of %d x %d cells x %zu band%s takes %s, more "
            "than the %s a map may take; give a coarser --resolution or fewer bands",
            options.output.c_str(), grid.width, grid.height, bands, bands == 1 ? "" : "s",
            size_text(bytes).c_str(), size_text(kMaxMapBytes).c_str());
}

}  // namespace

void write_ortho_map(Scene &scene, const OrthoOptions &options) {
    const int lines = scene.lines();
    const int pixels = scene.pixels();
    const std::size_t np = static_cast<std::size_t>(pixels);
    CNumericScope c_numbers;

    // The bands kept from each line: radiance bands, or the geometry.
    std::vector<int> bands = options.bands;
    if (options.content == OrthoContent::Radiance && bands.empty())
        for (int b = 0; b < scene.bands(); ++b) bands.push_back(b);
    if (options.content == OrthoContent::Rgb)
        for (double nm : options.rgb_nm) bands.push_back(nearest_band(scene, nm));
    const bool geometry = options.content == OrthoContent::Geometry;
    const std::size_t kept = options.content == OrthoContent::Glt ? 0
                             : geometry                           ? kObservationBands + 1
                                                                  : bands.size();
    const std::size_t map_bands = options.content == OrthoContent::Glt ? 2 : kept;
    const std::size_t value_bytes = options.content == OrthoContent::Rgb ? 1 : 4;
    check_tile(options, map_bands, value_bytes);
    ExportOptions range_options;
    const LineRange range = lines_to_export(scene, range_options);

    std::vector<float> values(static_cast<std::size_t>(lines) * kept * np);
    GltBuilder positions(lines, pixels);
    JobProgress progress(options.progress, lines);
    ExportTerrain terrain;
    terrain.elevation_m = options.elevation_m;
    terrain.elevation_given = options.elevation_given;
    std::unique_ptr<Dem> dem;
    if (!options.dem_path.empty()) {
        dem = Dem::open(options.dem_path);
        terrain.dem = dem.get();
    }
    const TimeCoverage coverage = read_export_lines(
        scene, range, terrain, options.threads, progress, [&](const ExportedLine &line) {
            positions.add_line(line.line, line.location, line.location + np);
            float *out = values.data() + static_cast<std::size_t>(line.line) * kept * np;
            if (geometry) {
                std::copy(line.observation, line.observation + kObservationBands * np, out);
                for (std::size_t p = 0; p < np; ++p)
                    out[kObservationBands * np + p] =
                        static_cast<float>(line.location[2 * np + p]);
                return;
            }
            for (std::size_t k = 0; k < kept; ++k)
                std::copy(line.radiance + static_cast<std::size_t>(bands[k]) * np,
                          line.radiance + static_cast<std::size_t>(bands[k] + 1) * np,
                          out + k * np);
        });

    GltOptions glt_options;
    MapGrid map;
    if (scene.map_grid(&map)) {
        glt_options.zone = map.zone;
        glt_options.south = map.south;
        glt_options.scene_pixel_m = map.pixel_size;
    }
    glt_options.resolution_m = options.resolution_m;
    glt_options.finest_fraction = kFinestFraction;
    Glt glt;
    std::string wkt;
    try {
        glt = positions.build(glt_options, options.threads);
        wkt = utm_wkt(glt.grid.zone, glt.grid.south);
    } catch (const GltError &e) {
        command_failure(kCommand, "cannot put %s on a map: %s", options.output.c_str(),
                        e.what());
    }
    check_map(options, glt, map_bands, value_bytes);
    const GltGrid &grid = glt.grid;
    const std::size_t cells = glt.cells();

    // The map in memory, band after band, then copied into the GeoTIFF.
    gdal(kCommand).GDALAllRegister();
    gdal(kCommand).CPLPushErrorHandler(gdal(kCommand).CPLQuietErrorHandler);
    struct PopHandler {
        ~PopHandler() { gdal(kCommand).CPLPopErrorHandler(); }
    } pop;
    const bool rgb = options.content == OrthoContent::Rgb;
    const bool table = options.content == OrthoContent::Glt;
    const GDALDataType type = rgb ? GDT_Byte : table ? GDT_Int32 : GDT_Float32;
    const int out_bands = table ? 2 : static_cast<int>(kept);
    Dataset mem;
    mem.h = gdal(kCommand).GDALCreate(gdal(kCommand).GDALGetDriverByName("MEM"), "", grid.width,
                                      grid.height, out_bands, type, nullptr);
    if (mem.h == nullptr)
        command_failure(kCommand, "cannot write %s: %s", options.output.c_str(),
                        gdal_message().c_str());
    const std::array<double, 6> gt = grid.geotransform();
    std::array<double, 6> gt_copy = gt;
    gdal(kCommand).GDALSetGeoTransform(mem.h, gt_copy.data());
    gdal(kCommand).GDALSetProjection(mem.h, wkt.c_str());
    std::string sources;
    for (const std::string &f : scene.source_files())
        sources += (sources.empty() ? "" : ", ") + f;
    gdal(kCommand).GDALSetMetadataItem(mem.h, "instrument", scene.instrument_name(), nullptr);
    gdal(kCommand).GDALSetMetadataItem(mem.h, "source_files", sources.c_str(), nullptr);
    gdal(kCommand).GDALSetMetadataItem(mem.h, "time_coverage_start",
                                       iso8601(coverage.start).c_str(), nullptr);
    gdal(kCommand).GDALSetMetadataItem(mem.h, "time_coverage_end",
                                       iso8601(coverage.end).c_str(), nullptr);
    gdal(kCommand).GDALSetMetadataItem(mem.h, "software_name", "vorpa", nullptr);
    gdal(kCommand).GDALSetMetadataItem(mem.h, "software_version", VORPA_VERSION_STRING,
                                       nullptr);

    const auto write_band = [&](int index, void *data) {
        GDALRasterBandH band = gdal(kCommand).GDALGetRasterBand(mem.h, index + 1);
        if (gdal(kCommand).GDALRasterIO(band, GF_Write, 0, 0, grid.width, grid.height, data,
                                        grid.width, grid.height, type, 0, 0) != CE_None)
            command_failure(kCommand, "cannot write %s: %s", options.output.c_str(),
                            gdal_message().c_str());
        return band;
    };
    // The value of kept band k at the scene pixel of each cell.
    const auto gather = [&](std::size_t k, std::vector<float> &plane) {
        plane.assign(cells, kExportFill);
        for (std::size_t c = 0; c < cells; ++c) {
            if (glt.x[c] == 0) continue;
            const std::size_t line = static_cast<std::size_t>(glt.y[c] - 1);
            const std::size_t pixel = static_cast<std::size_t>(glt.x[c] - 1);
            plane[c] = values[(line * kept + k) * np + pixel];
        }
    };
    if (table) {
        std::vector<int32_t> x = glt.x, y = glt.y;
        for (int k = 0; k < 2; ++k) {
            GDALRasterBandH band = write_band(k, k == 0 ? x.data() : y.data());
            gdal(kCommand).GDALSetDescription(band, k == 0 ? "glt_x" : "glt_y");
            gdal(kCommand).GDALSetRasterNoDataValue(band, 0);
        }
    } else if (rgb) {
        std::vector<float> plane, valid;
        std::vector<std::vector<std::uint8_t>> channels(3, std::vector<std::uint8_t>(cells, 0));
        for (std::size_t k = 0; k < 3; ++k) {
            // Stretched over every valid value of the scene, as the quicklook is.
            valid.clear();
            for (std::size_t l = 0; l < static_cast<std::size_t>(lines); ++l)
                for (std::size_t p = 0; p < np; ++p) {
                    const float v = values[(l * kept + k) * np + p];
                    if (v != kExportFill) valid.push_back(v);
                }
            Stretch s;
            s.low = percentile(valid, 2.0);
            s.high = percentile(valid, 98.0);
            gather(k, plane);
            for (std::size_t c = 0; c < cells; ++c)
                if (plane[c] != kExportFill) channels[k][c] = s(plane[c]);
        }
        // A cell with a fill in any channel has none.
        for (std::size_t c = 0; c < cells; ++c)
            if (channels[0][c] == 0 || channels[1][c] == 0 || channels[2][c] == 0)
                channels[0][c] = channels[1][c] = channels[2][c] = 0;
        const GDALColorInterp colours[3] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
        for (int k = 0; k < 3; ++k) {
            GDALRasterBandH band = write_band(k, channels[static_cast<std::size_t>(k)].data());
            gdal(kCommand).GDALSetRasterColorInterpretation(band, colours[k]);
            gdal(kCommand).GDALSetRasterNoDataValue(band, 0);
            const std::string nm =
                exact_number(scene.wavelength_nm(bands[static_cast<std::size_t>(k)]));
            gdal(kCommand).GDALSetMetadataItem(band, "wavelength", nm.c_str(), nullptr);
            gdal(kCommand).GDALSetMetadataItem(band, "wavelength_units", "nm", nullptr);
        }
    } else {
        std::vector<float> plane;
        for (std::size_t k = 0; k < kept; ++k) {
            gather(k, plane);
            GDALRasterBandH band = write_band(static_cast<int>(k), plane.data());
            gdal(kCommand).GDALSetRasterNoDataValue(band, kExportFill);
            if (geometry) {
                gdal(kCommand).GDALSetDescription(
                    band, k < kObservationBands ? kEmitObservationNames[k] : kElevationName);
                continue;
            }
            const int b = bands[k];
            const std::string nm = exact_number(scene.wavelength_nm(b));
            char description[64];
            std::snprintf(description, sizeof description, "Radiance at %.2f nm",
                          scene.wavelength_nm(b));
            gdal(kCommand).GDALSetDescription(band, description);
            gdal(kCommand).GDALSetMetadataItem(band, "wavelength", nm.c_str(), nullptr);
            gdal(kCommand).GDALSetMetadataItem(band, "fwhm",
                                               exact_number(scene.fwhm_nm(b)).c_str(), nullptr);
            gdal(kCommand).GDALSetMetadataItem(band, "wavelength_units", "nm", nullptr);
            gdal(kCommand).GDALSetMetadataItem(band, "scene_band", std::to_string(b).c_str(),
                                               nullptr);
            gdal(kCommand).GDALSetRasterUnitType(band, scene.radiance_units());
        }
    }

    OutputFile out(kCommand, options.output, options.force);
    const std::string tile = std::to_string(options.tile);
    const std::string blocksize = "BLOCKSIZE=" + tile;
    const char *cog_options[] = {"COMPRESS=DEFLATE", blocksize.c_str(), "OVERVIEWS=AUTO",
                                 "RESAMPLING=NEAREST", nullptr};
    Dataset cog;
    gdal(kCommand).CPLErrorReset();
    cog.h = gdal(kCommand).GDALCreateCopy(gdal(kCommand).GDALGetDriverByName("COG"),
                                          out.temp_path().c_str(), mem.h, FALSE,
                                          const_cast<char **>(cog_options), nullptr, nullptr);
    if (cog.h == nullptr)
        command_failure(kCommand, "cannot write %s: %s", options.output.c_str(),
                        gdal_message().c_str());
    gdal(kCommand).GDALClose(cog.h);
    cog.h = nullptr;
    if (gdal(kCommand).CPLGetLastErrorType() == CE_Failure)
        command_failure(kCommand, "cannot write %s: %s", options.output.c_str(),
                        gdal_message().c_str());
    out.commit();

    char summary[512];
    std::snprintf(summary, sizeof summary,
                  "wrote %s: %d x %d cells of %s m in UTM zone %d%s (EPSG:%d), %d "
                  "band%s, %zu cells filled",
                  options.output.c_str(), grid.width, grid.height,
                  exact_number(grid.cell_size).c_str(), grid.zone, grid.south ? "S" : "N",
                  grid.epsg(), out_bands, out_bands == 1 ? "" : "s", glt.filled);
    progress.finish(summary);
}

}  // namespace vorpa_cli
