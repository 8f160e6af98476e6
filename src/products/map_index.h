// The cells of a map that take each scene line's pixels: the lookup table
// turned around, so that a line, as soon as it is read, goes to its cells
// without the scene's other lines (the streamed map of `vorpa ortho`, the
// map of the Python package's datasets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glt.h"

namespace vorpa_cli {

class MapIndex {
public:
    // A cell of the map and the pixel of the line it takes.  With tiles,
    // `tile` is the tile's index (row after row of tiles) and `cell` the
    // cell within it (row after row of `tile` x `tile` cells, the last
    // tiles of a row or column running over the map's edge); without,
    // `tile` is 0 and `cell` the cell of the whole map, row after row.
    struct Cell {
        std::uint32_t tile = 0;
        std::uint32_t cell = 0;
        std::uint32_t pixel = 0;  // from 0
    };

    // The table's cells by the scene line they take, in tiles of `tile`
    // cells each way (0: one tile, the whole map); a line's cells in order
    // of tile, then cell.
    MapIndex(const Glt &glt, int tile);

    int tiles_across() const { return across_; }
    int tiles_down() const { return down_; }
    std::size_t tiles() const { return static_cast<std::size_t>(across_) * down_; }
    // The lines some cell takes a pixel of: [first_line(), end_line()),
    // empty when no cell has a pixel.
    int first_line() const { return first_line_; }
    int end_line() const { return end_line_; }
    // The cells that take a pixel of scene line `line` (from 0).
    const Cell *begin(int line) const { return cells_.data() + first_[line]; }
    const Cell *end(int line) const { return cells_.data() + first_[line + 1]; }
    // The lines whose pixels tile `tile` takes (0 for a tile of fill alone).
    int lines_of_tile(std::size_t tile) const { return lines_of_tile_[tile]; }
    // The cells of tile `tile` that take no pixel, those beyond the map's
    // edges included (with tiles only).
    const std::uint32_t *holes_begin(std::size_t tile) const {
        return holes_.data() + holes_first_[tile];
    }
    const std::uint32_t *holes_end(std::size_t tile) const {
        return holes_.data() + holes_first_[tile + 1];
    }

private:
    int across_ = 1, down_ = 1;
    int first_line_ = 0, end_line_ = 0;
    std::vector<std::size_t> first_;  // per line, and one past the last
    std::vector<Cell> cells_;
    std::vector<int> lines_of_tile_;
    std::vector<std::size_t> holes_first_;
    std::vector<std::uint32_t> holes_;
};

}  // namespace vorpa_cli
