#include "map_tiles.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace vorpa_cli {

namespace {

// Tile (tx, ty) of `level`: each cell's full-resolution cell, its table
// entry, and the lines and pixel window the filled ones take.
void build_tile(const Glt &glt, const CogWriter &writer, int pixels, int level, int tx, int ty,
                MapTile *out) {
    const int s = writer.tile(level);
    const int width = writer.width(level), height = writer.height(level);
    const int full_width = glt.grid.width;
    struct Taken {
        int line;
        std::uint32_t cell, pixel;
    };
    std::vector<Taken> taken;
    for (int r = 0; r < s; ++r) {
        const int i = ty * s + r;
        const int row = i < height ? writer.source_row(level, i) : -1;
        for (int c = 0; c < s; ++c) {
            const int j = tx * s + c;
            const std::uint32_t cell = static_cast<std::uint32_t>(r * s + c);
            if (row < 0 || j >= width) {
                out->holes.push_back(cell);
                continue;
            }
            const std::size_t g = static_cast<std::size_t>(row) * full_width +
                                  static_cast<std::size_t>(writer.source_column(level, j));
            if (glt.x[g] <= 0) {
                out->holes.push_back(cell);
                continue;
            }
            taken.push_back({glt.y[g] - 1, cell, static_cast<std::uint32_t>(glt.x[g] - 1)});
        }
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Taken &a, const Taken &b) { return a.line < b.line; });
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
        low = 0;
        high = pixels;
    }
    out->first_pixel = low;
    out->pixel_count = high - low;
}

}  // namespace

MapTiles::MapTiles(const Glt &glt, const CogWriter &writer, int pixels, unsigned threads) {
    struct Where {
        int level, tx, ty;
    };
    std::vector<Where> all;
    for (int l = 0; l <= writer.overviews(); ++l) {
        levels_.push_back({all.size(), writer.tiles_across(l)});
        for (int ty = 0; ty < writer.tiles_down(l); ++ty)
            for (int tx = 0; tx < writer.tiles_across(l); ++tx) all.push_back({l, tx, ty});
    }
    tiles_.resize(all.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < all.size(); i = next++)
            build_tile(glt, writer, pixels, all[i].level, all[i].tx, all[i].ty, &tiles_[i]);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
}

}  // namespace vorpa_cli
