// A Cloud-Optimized GeoTIFF written tile by tile: the writer of `vorpa
// ortho`'s maps.
//
// The file holds the full-resolution image and its overviews (nearest
// neighbour: each overview cell takes the full-resolution cell at the centre
// of the cells it stands for), a level's tiles being the full-resolution tile
// size halved at each level (down to 16), so that an overview tile covers the
// ground of one full-resolution tile.  It is laid out as a COG: the header,
// GDAL's structural metadata (IFDs before data, blocks row-major with their
// size before them and their last four bytes after them), the IFDs of the
// full-resolution image and of each overview, then the tiles: the smallest
// overview first, the full-resolution image last, each image band after band
// (separate planes, INTERLEAVE=BAND), each band's tiles row after row.
// The writer asks its source for the tiles' cells in the order of the file,
// a group of bands of one tile at a time, on its threads, and compresses
// each plane (deflate in the zlib form TIFF's Adobe deflate holds) on the
// thread that filled it; the calling thread stores the compressed planes in
// the file's order as they are done, and the IFDs, whose places and sizes
// are then known, last, in the room kept for them at the front.  A plane's
// bytes depend on its cells alone, so the file is the same on any number of
// threads.  A classic TIFF is written when the file cannot reach 4 GiB
// whatever its planes compress to, a BigTIFF otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorpa_cli {

enum class CogSample { Float32, Int32, Byte };

// Name and value pairs of GDAL's metadata (the GDAL_METADATA tag).
using CogItems = std::vector<std::pair<std::string, std::string>>;

struct CogBand {
    std::string description;  // GDAL's band description
    std::string unit;         // GDAL's unit type; "" for none
    CogItems metadata;
};

struct CogImage {
    int width = 0;   // cells
    int height = 0;  // rows
    int tile = 512;  // tile size, a multiple of 16
    CogSample sample = CogSample::Float32;
    bool rgb = false;  // three Byte bands, red, green and blue
    double nodata = 0;
    std::array<double, 6> geotransform = {};  // north-up: west, cell, 0, north, 0, -cell
    int epsg = 0;                             // the projected CRS, or 4326
    CogItems metadata;                        // the dataset's items
    std::vector<CogBand> bands;
};

// One tile of one level, some of its bands, for the writer's source to fill:
// `band_count` planes of tile x tile 32-bit words (the value's bits; a Byte
// image's values 0 to 255), band after band, row after row.  Cell (r, c) of
// tile (tx, ty) of a level is cell (ty tile + r, tx tile + c) of the level;
// cells beyond the level's right and bottom edges hold the fill.
struct CogPlanes {
    int level = 0;  // 0: the full resolution
    int tx = 0, ty = 0;
    int tile = 0;  // the level's tile size
    int band_first = 0, band_count = 0;
    std::uint32_t *words = nullptr;
};

// Fills every cell of `planes`, on writer thread `worker` (0 to threads - 1),
// and returns true; or returns false for a tile of fill alone, leaving the
// words as they are.  Called from every writer thread at once; what it throws
// stops the write and is thrown again by CogWriter::write.
using CogSource = std::function<bool(const CogPlanes &planes, unsigned worker)>;

// The full-resolution row (or column) that row (column) `i` of a level of
// `factor` full-resolution cells a cell takes its cells from, in an image
// of `size` rows (columns): the one at the centre of the cells it stands
// for.
inline int overview_source(int i, int factor, int size) {
    const int at = i * factor + factor / 2;
    return at < size - 1 ? at : size - 1;
}

class CogWriter {
public:
    // A writer of `image` to `path` (created or truncated) on `threads`
    // threads (at least 1).  Throws std::runtime_error when the file cannot
    // be made.
    CogWriter(const CogImage &image, const std::string &path, unsigned threads);
    ~CogWriter();
    CogWriter(const CogWriter &) = delete;
    CogWriter &operator=(const CogWriter &) = delete;

    // The overview levels written (after the full-resolution image).
    int overviews() const { return static_cast<int>(levels_.size()) - 1; }
    int width(int level) const { return levels_[static_cast<std::size_t>(level)].width; }
    int height(int level) const { return levels_[static_cast<std::size_t>(level)].height; }
    int tile(int level) const { return levels_[static_cast<std::size_t>(level)].tile; }
    int tiles_across(int level) const {
        return levels_[static_cast<std::size_t>(level)].across;
    }
    int tiles_down(int level) const { return levels_[static_cast<std::size_t>(level)].down; }
    int factor(int level) const { return levels_[static_cast<std::size_t>(level)].factor; }
    // The full-resolution row (column) an overview row (column) `i` of
    // `level` takes its cells from: each overview cell takes the
    // full-resolution cell at the centre of the cells it stands for.
    int source_row(int level, int i) const;
    int source_column(int level, int j) const;
    // The 32-bit word of the no-data value.
    std::uint32_t fill_word() const { return fill_; }

    // Writes the file: asks `source` for every tile of every level,
    // `band_group` bands at a time (at least 1; the last group may hold
    // fewer), in the order of the file, on the threads; compresses each
    // band's plane on the thread that filled it and stores the tiles in
    // order from the calling thread, a few groups of tiles behind the
    // threads, so that memory holds a few groups of planes per thread,
    // never the image.  `progress` (from this thread) gets the share done,
    // 0 to 1.  False, with *why, when a write failed; what `source` threw
    // is thrown again.  Once.
    bool write(const CogSource &source, int band_group,
               const std::function<void(double)> &progress, std::string *why);

private:
    struct Level {
        int width = 0, height = 0, tile = 0, across = 0, down = 0;
        int factor = 1;  // full-resolution cells per cell, each way
    };
    // The compressed planes of one group of one tile, each with its size
    // before it and its last four bytes after it.
    struct Item {
        int level = 0, group = 0, tile = 0;
        std::vector<std::vector<unsigned char>> blocks;  // per band of the group
        bool fill = false;  // the level's fill block stands for them
        bool done = false;
    };
    struct Worker;

    std::size_t tiles_of(int level) const {
        const Level &l = levels_[static_cast<std::size_t>(level)];
        return static_cast<std::size_t>(l.across) * static_cast<std::size_t>(l.down);
    }
    std::size_t plane_bytes(int level) const;
    bool compress(const void *raw, std::size_t raw_size, Worker &worker,
                  std::vector<unsigned char> *block);
    std::uint64_t header_bytes(bool big) const;
    std::vector<unsigned char> header(const std::vector<std::vector<std::uint64_t>> &places,
                                      const std::vector<std::vector<std::uint64_t>> &sizes,
                                      bool big) const;

    CogImage image_;
    std::string path_;
    unsigned threads_ = 1;
    std::uint32_t fill_ = 0;
    std::vector<Level> levels_;
    int out_fd_ = -1;
};

}  // namespace vorpa_cli
