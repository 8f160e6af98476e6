// The scene on a north-up UTM map through its geometry lookup table, as a
// Cloud-Optimized GeoTIFF, streamed: the scene read in line blocks, each line
// placed into the map's tiles as it is read, each tile compressed as soon as
// its last line is in (cog_writer.h).
#include "ortho.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cog_writer.h"
#include "dem.h"
#include "export.h"
#include "export_emit.h"
#include "export_envi.h"
#include "export_lines.h"
#include "glt.h"
#include "job_progress.h"
#include "map_index.h"
#include "observation.h"
#include "output_file.h"
#include "quicklook.h"
#include "status.h"
#include "values.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "ortho";

const char kElevationName[] = "Elevation (m)";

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
// (held whole while it is filled and compressed), the whole map of every
// band (the file's values before compression), and
// cells much finer than the scene's pixels, which placing the nearest pixel
// only repeats.
constexpr double kMaxTileBytes = 1024.0 * 1024.0 * 1024.0;        // 1 GiB
constexpr double kMaxMapBytes = 16.0 * 1024.0 * 1024.0 * 1024.0;  // 16 GiB
constexpr double kFinestFraction = 1.0 / 16.0;  // of the scene's pixel spacing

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

// What one map holds: its kind, the scene bands kept from each line and the
// size of a cell's value.
struct MapContent {
    std::vector<int> bands;  // radiance or true-colour bands
    bool geometry = false, rgb = false, table = false;
    std::size_t kept = 0;         // values a cell
    std::size_t value_bytes = 4;  // bytes a value
};

// The bands kept from each line: radiance bands, or the geometry.
MapContent map_content(const Scene &scene, const OrthoOptions &options) {
    MapContent content;
    content.bands = options.bands;
    if (options.content == OrthoContent::Radiance && content.bands.empty())
        for (int b = 0; b < scene.bands(); ++b) content.bands.push_back(b);
    if (options.content == OrthoContent::Rgb)
        for (double nm : options.rgb_nm) content.bands.push_back(nearest_band(scene, nm));
    content.geometry = options.content == OrthoContent::Geometry;
    content.rgb = options.content == OrthoContent::Rgb;
    content.table = options.content == OrthoContent::Glt;
    content.kept = content.table      ? 2
                   : content.geometry ? kObservationBands + 1
                                      : content.bands.size();
    content.value_bytes = content.rgb ? 1 : 4;
    return content;
}

// One map's run: the scene, the lines read, the terrain, and the progress,
// which counts the scene's lines, the run in three equal parts: the
// positions, the values placed, the tiles compressed and the file laid out.
struct MapRun {
    MapRun(Scene &scene_, const OrthoOptions &options_, const LineRange &range_)
        : scene(scene_),
          options(options_),
          range(range_),
          span(std::max(1, range_.end - range_.first)),
          progress(options_.progress, span),
          silent(none, span) {
        terrain.elevation_m = options.elevation_m;
        terrain.elevation_given = options.elevation_given;
        if (!options.dem_path.empty()) {
            dem = Dem::open(options.dem_path);
            terrain.dem = dem.get();
        }
    }
    void report(int stage, double share) {
        progress.update(static_cast<long>((stage + std::min(1.0, share)) *
                                          static_cast<double>(span) / 3.0));
    }

    Scene &scene;
    const OrthoOptions &options;
    const LineRange range;
    const long span;
    JobProgress progress;
    const vorpa_products::ProgressCallback none;
    JobProgress silent;
    ExportTerrain terrain;
    std::unique_ptr<Dem> dem;
};

// First pass: the positions, for the lookup table (and the values of the
// true-colour bands, for their stretch: the radiance is read only then).
TimeCoverage read_positions(MapRun &run, const MapContent &content, GltBuilder *positions,
                            Stretch stretch[3]) {
    const std::size_t np = static_cast<std::size_t>(run.scene.pixels());
    std::vector<std::vector<float>> channels(content.rgb ? 3 : 0);
    long done = 0;
    const TimeCoverage coverage = read_export_lines(
        run.scene, run.range, run.terrain, run.options.threads, run.silent,
        [&](const ExportedLine &line) {
            positions->add_line(line.line, line.location, line.location + np);
            for (std::size_t k = 0; k < channels.size(); ++k) {
                const float *v =
                    line.radiance + static_cast<std::size_t>(content.bands[k]) * np;
                for (std::size_t p = 0; p < np; ++p)
                    if (v[p] != kExportFill) channels[k].push_back(v[p]);
            }
            run.report(0, static_cast<double>(++done) / static_cast<double>(run.span));
        },
        nullptr, true, true, content.rgb);
    for (std::size_t k = 0; k < channels.size(); ++k) {
        stretch[k].low = percentile(channels[k], 2.0);
        stretch[k].high = percentile(channels[k], 98.0);
        std::vector<float>().swap(channels[k]);
    }
    return coverage;
}

// The lookup table of the positions on the map grid the options ask for.
Glt build_map_table(const Scene &scene, const OrthoOptions &options, GltBuilder &positions) {
    GltOptions glt_options;
    MapGrid map;
    if (scene.map_grid(&map)) {
        glt_options.zone = map.zone;
        glt_options.south = map.south;
        glt_options.scene_pixel_m = map.pixel_size;
    }
    glt_options.resolution_m = options.resolution_m;
    glt_options.geographic = options.geographic;
    glt_options.finest_fraction = kFinestFraction;
    Glt glt;
    try {
        glt = positions.build(glt_options, options.threads);
    } catch (const GltError &e) {
        command_failure(kCommand, "cannot put %s on a map: %s", options.output.c_str(),
                        e.what());
    }
    return glt;
}

// What the file says of itself and of each band.
CogImage map_image(const Scene &scene, const OrthoOptions &options, const MapContent &content,
                   const GltGrid &grid, const TimeCoverage &coverage) {
    CogImage image;
    image.width = grid.width;
    image.height = grid.height;
    image.tile = options.tile;
    image.sample = content.rgb     ? CogSample::Byte
                   : content.table ? CogSample::Int32
                                   : CogSample::Float32;
    image.rgb = content.rgb;
    image.nodata = content.rgb || content.table ? 0.0 : kExportFill;
    image.geotransform = grid.geotransform();
    image.epsg = grid.epsg();
    std::string sources;
    for (const std::string &f : scene.source_files())
        sources += (sources.empty() ? "" : ", ") + f;
    image.metadata = {{"instrument", scene.instrument_name()},
                      {"source_files", sources},
                      {"time_coverage_start", iso8601(coverage.start)},
                      {"time_coverage_end", iso8601(coverage.end)},
                      {"software_name", "vorpa"},
                      {"software_version", VORPA_VERSION_STRING}};
    for (std::size_t k = 0; k < content.kept; ++k) {
        CogBand band;
        if (content.table) {
            band.description = k == 0 ? "glt_x" : "glt_y";
        } else if (content.geometry) {
            band.description =
                k < kObservationBands ? kEmitObservationNames[k] : kElevationName;
        } else {
            const int b = content.bands[k];
            band.metadata = {{"wavelength", exact_number(scene.wavelength_nm(b))}};
            band.metadata.push_back({"wavelength_units", "nm"});
            if (!content.rgb) {
                char description[64];
                std::snprintf(description, sizeof description, "Radiance at %.2f nm",
                              scene.wavelength_nm(b));
                band.description = description;
                band.unit = scene.radiance_units();
                band.metadata.push_back({"fwhm", exact_number(scene.fwhm_nm(b))});
                band.metadata.push_back({"scene_band", std::to_string(b)});
            }
        }
        image.bands.push_back(band);
    }
    return image;
}

// The tile `t` of `index` by column and row.
int tile_x(const MapIndex &index, std::size_t t) {
    return static_cast<int>(t % index.tiles_across());
}
int tile_y(const MapIndex &index, std::size_t t) {
    return static_cast<int>(t / index.tiles_across());
}

// The table itself: no scene values.
void write_table_tiles(const Glt &glt, const MapIndex &index, int tile_size,
                       CogWriter &writer) {
    const GltGrid &grid = glt.grid;
    const std::size_t ts = static_cast<std::size_t>(tile_size);
    const std::size_t tile_cells = ts * ts;
    for (std::size_t t = 0; t < index.tiles(); ++t) {
        std::unique_ptr<CogTile> tile = writer.new_tile(true);
        const int x0 = tile_x(index, t) * tile_size, y0 = tile_y(index, t) * tile_size;
        for (int r = y0; r < std::min(grid.height, y0 + tile_size); ++r)
            for (int c = x0; c < std::min(grid.width, x0 + tile_size); ++c) {
                const std::size_t cell = static_cast<std::size_t>(r) * grid.width + c;
                const std::size_t at = static_cast<std::size_t>(r - y0) * ts + (c - x0);
                (*tile)[at] = static_cast<std::uint32_t>(glt.x[cell]);
                (*tile)[tile_cells + at] = static_cast<std::uint32_t>(glt.y[cell]);
            }
        writer.put_tile(tile_x(index, t), tile_y(index, t), std::move(tile));
    }
}

// Second pass: each line's values to the cells that take them, on the thread
// that read it; a tile goes to the writer as soon as its last line is in.
void place_scene_values(MapRun &run, const MapContent &content, const Stretch stretch[3],
                        const MapIndex &index, CogWriter &writer) {
    const std::size_t np = static_cast<std::size_t>(run.scene.pixels());
    const std::size_t ts = static_cast<std::size_t>(run.options.tile);
    const std::size_t tile_cells = ts * ts;
    const std::size_t tiles = index.tiles();
    const std::vector<int> &bands = content.bands;
    const std::size_t kept = content.kept;
    const bool rgb = content.rgb, geometry = content.geometry;
    for (std::size_t t = 0; t < tiles; ++t)
        if (index.lines_of_tile(t) == 0)
            writer.put_tile(tile_x(index, t), tile_y(index, t), nullptr);
    std::vector<std::unique_ptr<CogTile>> open(tiles);
    std::vector<std::once_flag> opened(tiles);
    std::vector<std::atomic<int>> waiting(tiles);
    for (std::size_t t = 0; t < tiles; ++t) waiting[t] = index.lines_of_tile(t);
    const auto word = [](float v) {
        std::uint32_t w;
        std::memcpy(&w, &v, 4);
        return w;
    };
    const auto place = [&](const ExportedLine &line, ChunkFilterer &) {
        const MapIndex::Cell *c = index.begin(line.line), *end = index.end(line.line);
        while (c != end) {
            const std::uint32_t t = c->tile;
            const MapIndex::Cell *run_end = c;
            while (run_end != end && run_end->tile == t) ++run_end;
            std::call_once(opened[t], [&] { open[t] = writer.new_tile(false); });
            std::uint32_t *cells = open[t]->data();
            if (rgb) {
                for (const MapIndex::Cell *e = c; e != run_end; ++e) {
                    std::uint32_t v[3];
                    bool all = true;
                    for (std::size_t k = 0; k < 3; ++k) {
                        const float r =
                            line.radiance[static_cast<std::size_t>(bands[k]) * np + e->pixel];
                        v[k] = r == kExportFill ? 0 : stretch[k](r);
                        all = all && v[k] != 0;
                    }
                    for (std::size_t k = 0; k < 3; ++k)
                        cells[k * tile_cells + e->cell] = all ? v[k] : 0;
                }
            } else {
                for (std::size_t k = 0; k < kept; ++k) {
                    std::uint32_t *plane = cells + k * tile_cells;
                    if (geometry && k == kObservationBands) {
                        const double *elevation = line.location + 2 * np;
                        for (const MapIndex::Cell *e = c; e != run_end; ++e)
                            plane[e->cell] = word(static_cast<float>(elevation[e->pixel]));
                        continue;
                    }
                    const float *row =
                        geometry ? line.observation + k * np
                                 : line.radiance + static_cast<std::size_t>(bands[k]) * np;
                    for (const MapIndex::Cell *e = c; e != run_end; ++e)
                        plane[e->cell] = word(row[e->pixel]);
                }
            }
            if (--waiting[t] == 0) {
                // The cells no pixel reaches hold the fill.
                const std::uint32_t fill = writer.fill_word();
                for (std::size_t k = 0; k < kept; ++k) {
                    std::uint32_t *plane = cells + k * tile_cells;
                    for (const std::uint32_t *h = index.holes_begin(t); h != index.holes_end(t);
                         ++h)
                        plane[*h] = fill;
                }
                writer.put_tile(tile_x(index, t), tile_y(index, t), std::move(open[t]));
            }
            c = run_end;
        }
    };
    LineRange placed{index.first_line(), index.end_line()};
    if (placed.end > placed.first) {
        long placed_done = 0;
        read_export_lines(
            run.scene, placed, run.terrain, run.options.threads, run.silent,
            [&](const ExportedLine &) {
                run.report(1, static_cast<double>(++placed_done) /
                                  static_cast<double>(placed.end - placed.first));
            },
            place);
    }
}

// The closing line of a map written.
std::string map_summary(const OrthoOptions &options, const Glt &glt, std::size_t kept) {
    const GltGrid &grid = glt.grid;
    char summary[512];
    const std::string where = grid.geographic ? std::string(" deg in longitude and latitude")
                                              : " m in UTM zone " + std::to_string(grid.zone) +
                                                    (grid.south ? "S" : "N");
    std::snprintf(summary, sizeof summary,
                  "vorpa ortho: wrote %s: %d x %d cells of %s%s (EPSG:%d), %zu band%s, %zu "
                  "cells filled",
                  options.output.c_str(), grid.width, grid.height,
                  exact_number(grid.cell_size).c_str(), where.c_str(), grid.epsg(), kept,
                  kept == 1 ? "" : "s", glt.filled);
    return summary;
}

}  // namespace

void write_ortho_map(Scene &scene, const OrthoOptions &options) {
    CNumericScope c_numbers;
    const MapContent content = map_content(scene, options);
    check_tile(options, content.kept, content.value_bytes);
    ExportOptions range_options;
    MapRun run(scene, options, lines_to_export(scene, range_options));

    GltBuilder positions(scene.lines(), scene.pixels());
    Stretch stretch[3];
    const TimeCoverage coverage = read_positions(run, content, &positions, stretch);
    const Glt glt = build_map_table(scene, options, positions);
    check_map(options, glt, content.kept, content.value_bytes);
    positions = GltBuilder(0, 0);

    const CogImage image = map_image(scene, options, content, glt.grid, coverage);
    OutputFile out(kCommand, options.output, options.force);
    const unsigned threads = job_threads(options.threads);
    std::unique_ptr<CogWriter> writer;
    try {
        writer = std::make_unique<CogWriter>(image, out.temp_path(), threads);
    } catch (const std::exception &e) {
        command_failure(kCommand, "cannot write %s: %s", options.output.c_str(), e.what());
    }
    const MapIndex index(glt, options.tile);
    if (content.table)
        write_table_tiles(glt, index, options.tile, *writer);
    else
        place_scene_values(run, content, stretch, index, *writer);
    std::string why;
    if (!writer->finish([&](double share) { run.report(2, share); }, &why))
        command_failure(kCommand, "cannot write %s: %s", options.output.c_str(), why.c_str());
    writer.reset();
    out.commit();
    run.progress.finish(map_summary(options, glt, content.kept));
}

}  // namespace vorpa_cli
