// The cells of a map's tiles and the scene pixels they take: the lookup
// table cut by tile, at the full resolution and at each overview level, so
// that a tile is filled from the few scene lines it takes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cog_writer.h"
#include "glt.h"

namespace vorpa_cli {

struct MapTile {
    // A cell of the tile that takes a scene pixel: the cell (row after row
    // of tile x tile cells), the rank of its line in `lines`, and the pixel.
    struct Entry {
        std::uint32_t cell = 0;
        std::uint32_t rank = 0;
        std::uint32_t pixel = 0;  // from 0
    };
    std::vector<Entry> entries;  // by line, then cell
    // The cells that take no pixel, those beyond the level's edges included.
    std::vector<std::uint32_t> holes;
    std::vector<int> lines;  // the scene lines the entries take, ascending
    // The pixels the entries take lie in [first_pixel, first_pixel +
    // pixel_count): the window a read of the tile's lines needs.
    int first_pixel = 0;
    int pixel_count = 0;
};

class MapTiles {
public:
    // The tiles of every level of `writer`'s image, whose full resolution is
    // the grid of `glt`, for a scene of `pixels` pixels a line; built on
    // `threads` threads.
    MapTiles(const Glt &glt, const CogWriter &writer, int pixels, unsigned threads);

    const MapTile &tile(int level, int tx, int ty) const {
        const Level &l = levels_[static_cast<std::size_t>(level)];
        return tiles_[l.first + static_cast<std::size_t>(ty) * static_cast<std::size_t>(l.across) +
                      static_cast<std::size_t>(tx)];
    }
    const MapTile &tile(const CogPlanes &planes) const {
        return tile(planes.level, planes.tx, planes.ty);
    }

private:
    struct Level {
        std::size_t first = 0;  // of its tiles in tiles_
        int across = 0;
    };
    std::vector<Level> levels_;
    std::vector<MapTile> tiles_;
};

}  // namespace vorpa_cli
