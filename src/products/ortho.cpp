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
#include <functional>
#include <memory>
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
#include "map_tiles.h"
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
// positions, then (two parts) the tiles filled, compressed and stored.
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
        progress.update(static_cast<long>((stage + std::min(3.0 - stage, share)) *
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
// true-colour bands, for their stretch: the radiance is read only then; and
// the geometry bands of every line, for a map of them, into `swath`).
TimeCoverage read_positions(MapRun &run, const MapContent &content, GltBuilder *positions,
                            Stretch stretch[3], std::vector<float> *swath) {
    const std::size_t np = static_cast<std::size_t>(run.scene.pixels());
    std::vector<std::vector<float>> channels(content.rgb ? 3 : 0);
    if (content.geometry)
        swath->assign(
            static_cast<std::size_t>(run.range.end - run.range.first) * content.kept * np,
            0.0f);
    long done = 0;
    const TimeCoverage coverage = read_export_lines(
        run.scene, run.range, run.terrain, run.options.threads, run.silent,
        [&](const ExportedLine &line) {
            positions->add_line(line.line, line.location, line.location + np);
            if (content.geometry) {
                // The observation bands and the ground elevation, as float32.
                float *out =
                    swath->data() +
                    static_cast<std::size_t>(line.line - run.range.first) * content.kept * np;
                std::copy(line.observation, line.observation + kObservationBands * np, out);
                const double *elevation = line.location + 2 * np;
                for (std::size_t p = 0; p < np; ++p)
                    out[kObservationBands * np + p] = static_cast<float>(elevation[p]);
            }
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

// First pass of a map of radiance, true colour or the table (without a
// terrain model, which only the geometry bands use): the positions and times
// of the lines alone (and the true-colour bands, for their stretch).
TimeCoverage read_positions_alone(MapRun &run, const MapContent &content, GltBuilder *positions,
                                  Stretch stretch[3]) {
    const std::size_t np = static_cast<std::size_t>(run.scene.pixels());
    std::vector<std::int32_t> rgb_bands;
    if (content.rgb) rgb_bands.assign(content.bands.begin(), content.bands.end());
    std::vector<std::vector<float>> channels(content.rgb ? 3 : 0);
    long done = 0;
    const TimeCoverage coverage = read_position_lines(
        run.scene, run.range, run.options.threads, rgb_bands, [&](const PositionLine &line) {
            positions->add_line(line.line, line.lon, line.lat);
            for (std::size_t c = 0; c < channels.size(); ++c) {
                const float *v = line.radiance + c * np;
                for (std::size_t p = 0; p < np; ++p) {
                    const float r = exported_radiance(v[p]);
                    if (r != kExportFill) channels[c].push_back(r);
                }
            }
            run.report(0, static_cast<double>(++done) / static_cast<double>(run.span));
        });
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

// Fills the planes of the map's tiles, a group of bands of one tile at a
// time, on the writer's threads: the tile's scene lines read for the group's
// bands alone (radiance and true colour), or taken from the lines the first
// pass kept (geometry), or the table itself.
class MapFiller {
public:
    MapFiller(Scene &scene, const MapContent &content, const MapTiles &tiles,
              const Stretch stretch[3], const std::vector<float> &swath, int first_line,
              std::uint32_t fill, unsigned threads)
        : scene_(scene),
          content_(content),
          tiles_(tiles),
          stretch_(stretch),
          swath_(swath),
          first_line_(first_line),
          fill_(fill),
          read_([&scene](int first, int count, const std::int32_t *bands, int band_count,
                         int first_pixel, int pixel_count, float *out) {
              scene.read_radiance(first, count, bands, band_count, first_pixel, pixel_count,
                                  out);
          }),
          buffers_(threads) {}

    bool operator()(const CogPlanes &planes, unsigned worker) {
        const MapTile &tile = tiles_.tile(planes);
        if (tile.entries.empty()) return false;
        const MapTile &reader = tiles_.reader(tile);
        const std::size_t cells =
            static_cast<std::size_t>(planes.tile) * static_cast<std::size_t>(planes.tile);
        if (content_.table) {
            std::uint32_t *x = planes.words, *y = planes.words + cells;
            for (std::uint32_t h : tile.holes) x[h] = y[h] = fill_;
            for (const MapTile::Entry &e : tile.entries) {
                x[e.cell] = e.pixel + 1;
                y[e.cell] = static_cast<std::uint32_t>(reader.lines[e.rank] + 1);
            }
            return true;
        }
        const std::size_t np = static_cast<std::size_t>(scene_.pixels());
        if (content_.geometry) {
            for (int k = 0; k < planes.band_count; ++k) {
                std::uint32_t *plane = planes.words + static_cast<std::size_t>(k) * cells;
                const std::size_t band = static_cast<std::size_t>(planes.band_first + k);
                for (std::uint32_t h : tile.holes) plane[h] = fill_;
                for (const MapTile::Entry &e : tile.entries) {
                    const std::size_t line =
                        static_cast<std::size_t>(reader.lines[e.rank] - first_line_);
                    plane[e.cell] = word(swath_[(line * content_.kept + band) * np + e.pixel]);
                }
            }
            return true;
        }
        // The group's bands of the reader's lines, band-major, one read a
        // run of consecutive lines (their fills made the map's as they are
        // placed); kept for the
        // thread's next tile of the same reader and bands (the overview
        // levels of one ground come one after another).
        Buffers &b = buffers_[worker];
        const std::size_t nb = static_cast<std::size_t>(planes.band_count);
        const std::size_t window = static_cast<std::size_t>(reader.pixel_count);
        const std::size_t row = nb * window;
        if (b.reader != &reader || b.band_first != planes.band_first ||
            b.band_count != planes.band_count) {
            b.reader = nullptr;
            b.bands.assign(content_.bands.begin() + planes.band_first,
                           content_.bands.begin() + planes.band_first + planes.band_count);
            read_tile_lines(reader, read_, b.bands.data(), planes.band_count, &b.values);
            b.reader = &reader;
            b.band_first = planes.band_first;
            b.band_count = planes.band_count;
        }
        const float *values = b.values.data();
        const std::size_t p0 = static_cast<std::size_t>(reader.first_pixel);
        if (content_.rgb) {
            for (std::size_t k = 0; k < 3; ++k)
                for (std::uint32_t h : tile.holes) planes.words[k * cells + h] = fill_;
            for (const MapTile::Entry &e : tile.entries) {
                const float *v = values + e.rank * row + (e.pixel - p0);
                std::uint32_t c[3];
                bool all = true;
                for (std::size_t k = 0; k < 3; ++k) {
                    const float r = exported_radiance(v[k * window]);
                    c[k] = r == kExportFill ? 0 : stretch_[k](r);
                    all = all && c[k] != 0;
                }
                for (std::size_t k = 0; k < 3; ++k)
                    planes.words[k * cells + e.cell] = all ? c[k] : 0;
            }
            return true;
        }
        // Where each entry's value lies in a band's rows, once for the bands.
        b.at.resize(tile.entries.size());
        for (std::size_t i = 0; i < tile.entries.size(); ++i)
            b.at[i] = tile.entries[i].rank * row + (tile.entries[i].pixel - p0);
        for (std::size_t k = 0; k < nb; ++k) {
            std::uint32_t *plane = planes.words + k * cells;
            for (std::uint32_t h : tile.holes) plane[h] = fill_;
            const float *band = values + k * window;
            const std::size_t *at = b.at.data();
            for (std::size_t i = 0; i < tile.entries.size(); ++i)
                plane[tile.entries[i].cell] = word(exported_radiance(band[at[i]]));
        }
        return true;
    }

    // The bands a tile's planes are asked for at a time: radiance in groups
    // of about 8 MiB of full-resolution planes; the three true-colour bands,
    // the geometry bands and the table's two together.
    int band_group(int tile) const {
        if (content_.rgb || content_.geometry || content_.table)
            return static_cast<int>(content_.kept);
        const std::size_t plane =
            static_cast<std::size_t>(tile) * static_cast<std::size_t>(tile) * 4;
        return static_cast<int>(std::max<std::size_t>(1, (std::size_t{8} << 20) / plane));
    }

private:
    struct Buffers {  // what a thread keeps from tile to tile
        std::vector<std::int32_t> bands;
        std::vector<float> values;
        std::vector<std::size_t> at;  // of each entry of the tile in a band's rows
        // What `values` holds: the bands from band_first of reader's lines.
        const MapTile *reader = nullptr;
        int band_first = -1, band_count = 0;
    };
    static std::uint32_t word(float v) {
        std::uint32_t w;
        std::memcpy(&w, &v, 4);
        return w;
    }

    Scene &scene_;
    const MapContent &content_;
    const MapTiles &tiles_;
    const Stretch *stretch_;
    const std::vector<float> &swath_;
    const int first_line_;
    const std::uint32_t fill_;
    const RadianceRead read_;  // the scene's radiance reads
    std::vector<Buffers> buffers_;
};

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
    std::vector<float> swath;
    const TimeCoverage coverage =
        content.geometry || run.terrain.dem != nullptr
            ? read_positions(run, content, &positions, stretch, &swath)
            : read_positions_alone(run, content, &positions, stretch);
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
    const MapTiles tiles(glt.x.data(), glt.y.data(), map_levels(*writer), scene.pixels(),
                         threads);
    MapFiller filler(scene, content, tiles, stretch, swath, run.range.first,
                     writer->fill_word(), threads);
    std::string why;
    if (!writer->write(
            std::ref(filler), filler.band_group(options.tile),
            [&](double share) { run.report(1, 2.0 * share); }, &why))
        command_failure(kCommand, "cannot write %s: %s", options.output.c_str(), why.c_str());
    writer.reset();
    out.commit();
    run.progress.finish(map_summary(options, glt, content.kept));
}

}  // namespace vorpa_cli
