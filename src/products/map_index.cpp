/*
 * Inverts the lookup table with a counting sort by scene line: it counts each line's cells, sums
 * the counts into starting offsets, then puts the cells into their line's slots. Visiting the
 * cells tile by tile gives the order within a line without a second sort, and the same walk lists
 * the empty cells. A last pass counts the lines of each tile.
 */
#include "map_index.h"

#include <algorithm>

namespace vorpa_cli {

MapIndex::MapIndex(const Glt &glt, int tile) {
    const int width = glt.grid.width, height = glt.grid.height;
    const int t = tile > 0 ? tile : 0;
    // Rounds up, so that a partial tile counts: 600 columns in tiles of 256 give 3.
    across_ = t > 0 ? (width + t - 1) / t : 1;
    down_ = t > 0 ? (height + t - 1) / t : 1;
    int lines = 0;
    for (std::size_t c = 0; c < glt.cells(); ++c) lines = std::max(lines, glt.y[c]);
    first_.assign(static_cast<std::size_t>(lines) + 1, 0);
    // Counted one place late, so that the sum below turns counts 2, 0, 3 into starts 0, 2, 2, 5.
    for (std::size_t c = 0; c < glt.cells(); ++c)
        if (glt.x[c] > 0) ++first_[static_cast<std::size_t>(glt.y[c] - 1) + 1];
    for (std::size_t l = 1; l < first_.size(); ++l) first_[l] += first_[l - 1];
    cells_.resize(first_.back());
    std::vector<std::size_t> next(first_.begin(), first_.end() - 1);
    // Tile after tile, row after row within each, so that each line's cells
    // come out in order of tile, then cell.
    lines_of_tile_.assign(tiles(), 0);
    std::vector<int> last_line(tiles(), -1);
    const int tw = t > 0 ? t : width, th = t > 0 ? t : height;
    holes_first_.push_back(0);
    for (int ty = 0; ty < down_; ++ty)
        for (int tx = 0; tx < across_; ++tx) {
            const std::uint32_t index = static_cast<std::uint32_t>(ty * across_ + tx);
            if (t > 0)
                for (int r = 0; r < th; ++r)
                    for (int col = 0; col < tw; ++col) {
                        const int y = ty * th + r, x = tx * tw + col;
                        if (y >= height || x >= width ||
                            glt.x[static_cast<std::size_t>(y) * width + x] <= 0)
                            holes_.push_back(static_cast<std::uint32_t>(r * tw + col));
                    }
            // Pushed even when the tile has no holes, as entries t and t + 1 bound the holes of
            // tile t.
            holes_first_.push_back(holes_.size());
            for (int r = ty * th; r < std::min(height, (ty + 1) * th); ++r)
                for (int col = tx * tw; col < std::min(width, (tx + 1) * tw); ++col) {
                    const std::size_t c = static_cast<std::size_t>(r) * width + col;
                    if (glt.x[c] <= 0) continue;
                    const std::size_t line = static_cast<std::size_t>(glt.y[c] - 1);
                    Cell &out = cells_[next[line]++];
                    // With tiles of 256 on a map 600 wide, row 300, column 520 is tile 5, cell 44
                    // * 256 + 8 = 11272.
                    out.tile = t > 0 ? index : 0;
                    out.cell =
                        t > 0 ? static_cast<std::uint32_t>((r - ty * th) * tw + col - tx * tw)
                              : static_cast<std::uint32_t>(c);
                    out.pixel = static_cast<std::uint32_t>(glt.x[c] - 1);
                }
        }
    // Within a line the cells are now grouped by tile in tile order; count
    // the lines of each tile.
    first_line_ = lines;
    end_line_ = 0;
    for (int l = 0; l < lines; ++l) {
        if (begin(l) == end(l)) continue;
        first_line_ = std::min(first_line_, l);
        end_line_ = l + 1;
        for (const Cell *c = begin(l); c != end(l); ++c)
            if (last_line[c->tile] != l) {
                last_line[c->tile] = l;
                ++lines_of_tile_[c->tile];
            }
    }
    // With no line in use first_line_ still holds `lines`; 0 makes the range [0, 0).
    if (end_line_ == 0) first_line_ = 0;
}

}  // namespace vorpa_cli
