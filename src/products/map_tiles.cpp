/*
 * Cuts a map and its overviews into tiles, lists for each the scene lines and pixels its cells
 * take, and copies radiance through those lists. MapTiles builds the full-resolution tiles first,
 * since an overview tile over one of them is then rewritten to point into that tile's lines.
 * read_tile_lines() fetches a tile's lines into a buffer, and place_radiance() uses both to fill
 * whole planes, one per band. Threads take work from an atomic counter and write only to their own
 * item's results, so the results need no lock.
 */
#include "map_tiles.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace vorpa_cli {

namespace {

// Tile (tx, ty) of `level`: each cell's full-resolution cell, its table
// entry, and the lines and pixel window the filled ones take.
void build_tile(const std::int32_t *glt_x, const std::int32_t *glt_y,
                const std::vector<MapLevel> &levels, int pixels, int level, int tx, int ty,
                MapTile *out) {
    const MapLevel &full = levels[0], &at = levels[static_cast<std::size_t>(level)];
    const int s = at.tile;
    const int width = at.width, height = at.height;
    const int full_width = full.width;
    struct Taken {
        int line;
        std::uint32_t cell, pixel;
    };
    std::vector<Taken> taken;
    for (int r = 0; r < s; ++r) {
        const int i = ty * s + r;
        // Tiles at the right and bottom may run past the level's edge. The row is -1 below it, and
        // the cells out there become holes just as cells without a pixel do.
        const int row = i < height ? overview_source(i, at.factor, full.height) : -1;
        for (int c = 0; c < s; ++c) {
            const int j = tx * s + c;
            const std::uint32_t cell = static_cast<std::uint32_t>(r * s + c);
            if (row < 0 || j >= width) {
                out->holes.push_back(cell);
                continue;
            }
            const std::size_t g =
                static_cast<std::size_t>(row) * full_width +
                static_cast<std::size_t>(overview_source(j, at.factor, full_width));
            if (glt_x[g] <= 0) {
                out->holes.push_back(cell);
                continue;
            }
            taken.push_back({glt_y[g] - 1, cell, static_cast<std::uint32_t>(glt_x[g] - 1)});
        }
    }
    // Sorting makes equal lines neighbours, so the loop below lists each line once and an entry's
    // rank is its line's place in that list. Being stable, the sort keeps a line's cells in cell
    // order.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Taken &a, const Taken &b) { return a.line < b.line; });
    // The range starts reversed, so that the first entry sets both ends; `high` is one past the
    // last pixel.
    int low = pixels, high = 0;
    out->entries.reserve(taken.size());
    for (const Taken &t : taken) {
        if (out->lines.empty() || out->lines.back() != t.line) out->lines.push_back(t.line);
        out->entries.push_back(
            {t.cell, static_cast<std::uint32_t>(out->lines.size() - 1), t.pixel});
        low = std::min(low, static_cast<int>(t.pixel));
        high = std::max(high, static_cast<int>(t.pixel) + 1);
    }
    // A window of most of the line costs more in reads (one a band) than
    // the pixels it leaves out: the whole line then.
    if (taken.empty() || 2 * (high - low) > pixels) {
        // Of 1000 pixels, a window of 500 is kept and one of 501 becomes the whole line. Without
        // entries the range is still reversed and would give a negative count.
        low = 0;
        high = pixels;
    }
    out->first_pixel = low;
    out->pixel_count = high - low;
}

}  // namespace

// The index in the result is the level's number, with 0 the full resolution that MapTiles takes
// its source cells from.
std::vector<MapLevel> map_levels(const CogWriter &writer) {
    std::vector<MapLevel> levels;
    for (int l = 0; l <= writer.overviews(); ++l)
        levels.push_back({writer.width(l), writer.height(l), writer.tile(l), writer.factor(l)});
    return levels;
}

MapTiles::MapTiles(const std::int32_t *glt_x, const std::int32_t *glt_y,
                   const std::vector<MapLevel> &levels, int pixels, unsigned threads) {
    struct Where {
        int level, tx, ty;
    };
    std::vector<Where> all;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const int across = (levels[l].width + levels[l].tile - 1) / levels[l].tile;
        const int down = (levels[l].height + levels[l].tile - 1) / levels[l].tile;
        // Keeps where the level begins in the one list of tiles and how many make a row: tile (tx,
        // ty) is at first + ty * across + tx.
        levels_.push_back({all.size(), across});
        for (int ty = 0; ty < down; ++ty)
            for (int tx = 0; tx < across; ++tx) all.push_back({static_cast<int>(l), tx, ty});
    }
    // Sized before the threads start, so that each tile can be filled in place while others are
    // being built.
    tiles_.resize(all.size());
    // An overview tile over the ground of one full-resolution tile (its
    // tiles' size times its factor being the full resolution's tile size)
    // reads through that tile: each of its cells stands for a cell of it.
    const auto over_one = [&](int level) {
        const MapLevel &l = levels[static_cast<std::size_t>(level)];
        // For example, tiles of 128 at factor 4 cover 512 cells, the ground of one full-resolution
        // tile of 512.
        return level > 0 && l.tile * l.factor == levels[0].tile;
    };
    // The full resolution first, then the overviews, each level's tiles on
    // the threads.
    const auto on_threads = [&](std::size_t begin, std::size_t end, const auto &build) {
        std::atomic<std::size_t> next{begin};
        const auto work = [&] {
            for (std::size_t i = next++; i < end; i = next++) build(i);
        };
        // The calling thread works too, so `threads` of 0 or 1 starts no other. The joins complete
        // the full-resolution tiles before the overviews look into them.
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(work);
        work();
        for (std::thread &t : pool) t.join();
    };
    const std::size_t full_tiles = levels_.size() > 1 ? levels_[1].first : all.size();
    on_threads(0, full_tiles, [&](std::size_t i) {
        build_tile(glt_x, glt_y, levels, pixels, 0, all[i].tx, all[i].ty, &tiles_[i]);
        tiles_[i].reader = i;
    });
    on_threads(full_tiles, all.size(), [&](std::size_t i) {
        MapTile &tile = tiles_[i];
        build_tile(glt_x, glt_y, levels, pixels, all[i].level, all[i].tx, all[i].ty, &tile);
        tile.reader = i;
        if (!over_one(all[i].level) || tile.entries.empty()) return;
        // Both levels' tiles cover the same ground here, so the same (tx, ty) finds the
        // full-resolution tile; level 0 begins at index 0.
        const std::size_t under =
            static_cast<std::size_t>(all[i].ty) * static_cast<std::size_t>(levels_[0].across) +
            static_cast<std::size_t>(all[i].tx);
        const MapTile &full = tiles_[under];
        for (MapTile::Entry &e : tile.entries) {
            const int line = tile.lines[e.rank];
            e.rank = static_cast<std::uint32_t>(
                std::lower_bound(full.lines.begin(), full.lines.end(), line) -
                full.lines.begin());
        }
        tile.reader = under;
        tile.lines.clear();
        tile.lines.shrink_to_fit();
    });
}

// Values come out line after line, and within a line band after band, pixel_count floats for each.
// `out` grows but never shrinks, so a buffer reused for several tiles may be longer than this
// tile's data. A tile whose lines were cleared reads nothing here; its `reader` tile has them.
void read_tile_lines(const MapTile &tile, const RadianceRead &read, const std::int32_t *bands,
                     int band_count, std::vector<float> *out) {
    const std::size_t row =
        static_cast<std::size_t>(band_count) * static_cast<std::size_t>(tile.pixel_count);
    if (out->size() < tile.lines.size() * row) out->resize(tile.lines.size() * row);
    for (std::size_t i = 0; i < tile.lines.size();) {
        std::size_t j = i + 1;
        while (j < tile.lines.size() && tile.lines[j] == tile.lines[j - 1] + 1) ++j;
        read(tile.lines[i], static_cast<int>(j - i), bands, band_count, tile.first_pixel,
             tile.pixel_count, out->data() + i * row);
        i = j;
    }
}

// `out` must hold bands.size() planes of width * height floats. With `threads` above 1, `read` may
// be called from several threads at once. After an exception `out` may be partly filled.
void place_radiance(const std::int32_t *glt_x, const std::int32_t *glt_y, int width, int height,
                    int pixels, const std::vector<std::int32_t> &bands,
                    const RadianceRead &read, float none, float *out, unsigned threads) {
    if (width < 1 || height < 1 || bands.empty()) return;
    constexpr int kTile = 256;
    const std::vector<MapLevel> levels = {{width, height, kTile, 1}};
    const unsigned workers = std::max(1u, threads);
    const MapTiles tiles(glt_x, glt_y, levels, pixels, workers);
    const int across = (width + kTile - 1) / kTile, down = (height + kTile - 1) / kTile;
    // Groups of bands of about 8 MiB of a tile's cells.
    const std::size_t group =
        std::max<std::size_t>(1, (std::size_t{8} << 20) / (kTile * kTile * 4));
    // A group comes to 32 bands, so 100 bands make 4 groups, the last of 4 bands.
    const std::size_t groups = (bands.size() + group - 1) / group;
    const std::size_t items = groups * static_cast<std::size_t>(across) * down;
    const std::size_t map_cells =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr thrown;
    std::mutex failed;
    const auto work = [&] {
        std::vector<float> values;
        try {
            for (std::size_t i = next++; i < items && !stop; i = next++) {
                // Items run through all tiles for one group of bands, then for the next: with 3 x
                // 2 tiles, item 8 is group 1, tile 2, so tx is 2 and ty 0.
                const std::size_t g = i / (static_cast<std::size_t>(across) * down);
                const int t = static_cast<int>(i % (static_cast<std::size_t>(across) * down));
                const int tx = t % across, ty = t / across;
                const MapTile &tile = tiles.tile(0, tx, ty);
                const std::size_t b0 = g * group, nb = std::min(group, bands.size() - b0);
                const std::size_t window = static_cast<std::size_t>(tile.pixel_count);
                // One line's values for the whole group. Band k of an entry is at rank * row + k *
                // window + (pixel - first_pixel), since entries count pixels from the start of the
                // line and the buffer from the start of the window.
                const std::size_t row = nb * window;
                read_tile_lines(tile, read, bands.data() + b0, static_cast<int>(nb), &values);
                // A tile's cell (r, c) is the map's cell (ty s + r, tx s + c).
                const auto at = [&](std::uint32_t cell) {
                    return static_cast<std::size_t>(ty * kTile +
                                                    static_cast<int>(cell) / kTile) *
                               static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(tx * kTile +
                                                    static_cast<int>(cell) % kTile);
                };
                for (std::size_t k = 0; k < nb; ++k) {
                    float *plane = out + (b0 + k) * map_cells;
                    for (std::uint32_t h : tile.holes) {
                        const int r = ty * kTile + static_cast<int>(h) / kTile;
                        const int c = tx * kTile + static_cast<int>(h) % kTile;
                        // Holes include cells beyond the map's edge. Without this test a column
                        // past the right edge would land in the next row, and a row past the
                        // bottom outside the plane.
                        if (r < height && c < width) plane[at(h)] = none;
                    }
                    const float *band =
                        values.data() + k * window - static_cast<std::size_t>(tile.first_pixel);
                    for (const MapTile::Entry &e : tile.entries)
                        plane[at(e.cell)] = band[e.rank * row + e.pixel];
                }
            }
        } catch (...) {
            // Only the first exception is kept. `stop` keeps the threads from starting further
            // items, and the exception is rethrown once all have joined.
            std::lock_guard<std::mutex> lock(failed);
            if (!thrown) thrown = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace vorpa_cli
