// The cells of a map's tiles and the scene pixels they take: the lookup
// table cut by tile, at the full resolution and at each overview level, so
// that a tile is filled from the few scene lines it takes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cog_writer.h"

namespace vorpa_cli {

struct MapTile {
    // A cell of the tile that takes a scene pixel: the cell (row after row
    // of tile x tile cells), the rank of its line in the lines of the tile's
    // reader (MapTiles::reader), and the pixel.
    struct Entry {
        std::uint32_t cell = 0;
        std::uint32_t rank = 0;
        std::uint32_t pixel = 0;  // from 0
    };
    std::vector<Entry> entries;  // by line, then cell
    // The cells that take no pixel, those beyond the level's edges included.
    std::vector<std::uint32_t> holes;
    // The scene lines the entries take, ascending, and the window of pixels
    // [first_pixel, first_pixel + pixel_count) they lie in: what a read of
    // the tile needs (in its reader, when that is another tile).
    std::vector<int> lines;
    int first_pixel = 0;
    int pixel_count = 0;
    // The tile whose lines and window the entries refer to: the tile itself,
    // or, for an overview tile over the ground of one full-resolution tile,
    // that tile (whose lines hold the overview's), so that one read of them
    // serves every level.
    std::size_t reader = 0;
};

// One level of a map: its size, its tiles' size and the full-resolution
// cells a cell stands for each way (1: the full resolution).
struct MapLevel {
    int width = 0, height = 0, tile = 0, factor = 1;
};

// The levels of the image `writer` writes.
std::vector<MapLevel> map_levels(const CogWriter &writer);

class MapTiles {
public:
    // The tiles of every level of `levels`, the first being the full
    // resolution, the grid of a lookup table (glt_x and glt_y, 1-based pixel
    // and line of each cell, row after row; 0 for none), for a scene of
    // `pixels` pixels a line; built on `threads` threads.
    MapTiles(const std::int32_t *glt_x, const std::int32_t *glt_y,
             const std::vector<MapLevel> &levels, int pixels, unsigned threads);

    const MapTile &tile(int level, int tx, int ty) const {
        const Level &l = levels_[static_cast<std::size_t>(level)];
        return tiles_[l.first +
                      static_cast<std::size_t>(ty) * static_cast<std::size_t>(l.across) +
                      static_cast<std::size_t>(tx)];
    }
    const MapTile &tile(const CogPlanes &planes) const {
        return tile(planes.level, planes.tx, planes.ty);
    }
    const MapTile &reader(const MapTile &tile) const { return tiles_[tile.reader]; }

private:
    struct Level {
        std::size_t first = 0;  // of its tiles in tiles_
        int across = 0;
    };
    std::vector<Level> levels_;
    std::vector<MapTile> tiles_;
};

// Reads the radiance of lines first to first + count - 1, of the
// `band_count` bands `bands` over pixels first_pixel to first_pixel +
// pixel_count - 1, band-major, into `out` (as Scene::read_radiance).
using RadianceRead =
    std::function<void(int first, int count, const std::int32_t *bands, int band_count,
                       int first_pixel, int pixel_count, float *out)>;

// Reads the `band_count` bands `bands` of the lines of `tile` over its
// window of pixels through `read`, one call a run of consecutive lines, into
// `out` (resized when smaller): the i-th of tile.lines at
// out[(i * band_count + j) * tile.pixel_count + p].
void read_tile_lines(const MapTile &tile, const RadianceRead &read, const std::int32_t *bands,
                     int band_count, std::vector<float> *out);

// The radiance of `bands` (scene bands from 0) on the grid of a lookup table
// of width x height cells (as MapTiles takes it), nearest neighbour:
// out[(k * height + row) * width + column] for the k-th of `bands`; the cells
// the table gives no pixel hold `none`.  Each tile of the grid is read
// through `read` from its own lines, a group of bands at a time, on
// `threads` threads, which call `read` at once; what `read` throws stops the
// work and is thrown again.
void place_radiance(const std::int32_t *glt_x, const std::int32_t *glt_y, int width, int height,
                    int pixels, const std::vector<std::int32_t> &bands,
                    const RadianceRead &read, float none, float *out, unsigned threads);

}  // namespace vorpa_cli
