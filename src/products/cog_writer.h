// A Cloud-Optimized GeoTIFF written tile by tile: the writer of `vorpa
// ortho`'s maps.
//
// The caller hands over whole tiles of the full-resolution image, in any
// order and from any thread; each tile holds every band.  The writer
//  1. builds the overviews from the tiles as they come (nearest neighbour:
//     each overview cell takes the full-resolution cell at the centre of the
//     cells it stands for), a level's tiles being the full-resolution tile
//     size halved at each level (down to 16), so that an overview tile comes
//     from as few full-resolution tiles as possible and is finished as soon
//     as they are;
//  2. compresses every tile of every band on its own pool of threads
//     (deflate in the zlib form TIFF's Adobe deflate holds), each into a
//     scratch file beside the output, in whatever order they are finished;
//  3. once every tile is in, writes the file in the layout of a COG: the
//     header, GDAL's structural metadata (IFDs before data, blocks row-major
//     with their size before them and their last four bytes after them), the
//     IFDs of the full-resolution image and of each overview, then the
//     tiles: the smallest overview first, the full-resolution image last,
//     each image band after band (separate planes, INTERLEAVE=BAND), each
//     band's tiles row after row.  The tiles' bytes move from the scratch
//     file in the kernel (copy_file_range).
// Because the file's bytes are laid out only at the end, from tiles whose
// bytes depend on their cells alone, the file is the same on any number of
// threads and in any order of the tiles.  A classic TIFF is written when the
// file stays below 4 GiB, a BigTIFF otherwise.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct libdeflate_compressor;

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

// A tile's cells: bands x tile x tile 32-bit words, band after band, row
// after row (the value's bits; a Byte image's values 0 to 255).  Cells beyond
// the image's right and bottom edges hold the fill.
// Its memory comes straight from the system in huge pages where it may, so
// that a tile of many bands costs few page faults.
class CogTile {
public:
    explicit CogTile(std::size_t size);  // throws std::bad_alloc
    ~CogTile();
    CogTile(const CogTile &) = delete;
    CogTile &operator=(const CogTile &) = delete;

    std::size_t size() const { return size_; }
    std::uint32_t *data() { return words_; }
    const std::uint32_t *data() const { return words_; }
    std::uint32_t &operator[](std::size_t i) { return words_[i]; }

private:
    std::uint32_t *words_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

class CogWriter {
public:
    // Writes `image` to `path` (created or truncated) with `threads`
    // compressing threads (at least 1).  Throws std::runtime_error when the
    // files cannot be made.
    CogWriter(const CogImage &image, const std::string &path, unsigned threads);
    ~CogWriter();
    CogWriter(const CogWriter &) = delete;
    CogWriter &operator=(const CogWriter &) = delete;

    int tiles_across() const { return levels_[0].across; }
    int tiles_down() const { return levels_[0].down; }
    // The 32-bit word of the no-data value.
    std::uint32_t fill_word() const { return fill_; }
    // A full-resolution tile to fill and hand back with put_tile: of fill
    // words with `fill`, else as a tile handed over earlier left it (the
    // writer keeps the buffers of the tiles it is done with, so that the next
    // ones need neither fresh memory nor a first pass over it).
    std::unique_ptr<CogTile> new_tile(bool fill);

    // Hands over full-resolution tile (tx, ty); null for a tile of fill
    // alone.  Thread-safe; waits while the compressing threads are far
    // behind, so that the tiles waiting stay a few per thread.  Each tile
    // once.
    void put_tile(int tx, int ty, std::unique_ptr<CogTile> tile);

    // Waits until every tile is compressed and writes the file, calling
    // `progress` (from this thread) with the share done, 0 to 1.  False, with
    // *why, when a write failed or a tile was never given.
    bool finish(const std::function<void(double)> &progress, std::string *why);

    // The overview levels written (after the full-resolution image).
    int overviews() const { return static_cast<int>(levels_.size()) - 1; }

private:
    struct Level {
        int width = 0, height = 0, tile = 0, across = 0, down = 0;
        int factor = 1;  // full-resolution cells per cell, each way
    };
    struct Stored {
        std::uint64_t offset = 0;  // of the leader in the scratch file
        std::uint32_t size = 0;    // of the compressed tile
        bool set = false;
    };
    struct Pending {  // an overview tile being gathered
        std::mutex mutex;
        std::unique_ptr<CogTile> data;
        int waiting = 0;  // full-resolution tiles still to come
    };
    struct Worker {  // what a compressing thread keeps from tile to tile
        ::libdeflate_compressor *compressor = nullptr;
        std::vector<unsigned char> plane, block;
    };
    struct Job {
        int level = 0, tile = 0, band = 0;
        std::shared_ptr<const CogTile> data;  // null: the level's fill tile
    };

    void reduce(int tx, int ty, const CogTile *tile);
    void submit(int level, int tile, std::shared_ptr<const CogTile> data);
    void work();
    bool compress(const Job &job, Worker &worker);
    Stored &stored(int level, int band, int tile) {
        return stored_[level_first_[static_cast<std::size_t>(level)] +
                       static_cast<std::size_t>(band) * tiles_of(level) +
                       static_cast<std::size_t>(tile)];
    }
    std::size_t tiles_of(int level) const {
        const Level &l = levels_[static_cast<std::size_t>(level)];
        return static_cast<std::size_t>(l.across) * static_cast<std::size_t>(l.down);
    }
    std::size_t tile_bytes(int level) const;
    void fail(const std::string &why);
    std::unique_ptr<CogTile> take(std::size_t size, bool fill);
    std::shared_ptr<const CogTile> shared(std::unique_ptr<CogTile> tile);
    bool assemble(const std::function<void(double)> &progress, std::string *why);

    CogImage image_;
    std::string path_;
    std::uint32_t fill_ = 0;
    std::vector<Level> levels_;
    std::vector<std::size_t> level_first_;
    std::vector<Stored> stored_;
    std::vector<std::vector<std::unique_ptr<Pending>>> pending_;  // per overview level
    std::vector<Stored> fill_stored_;                             // per level
    std::vector<std::unique_ptr<std::once_flag>> fill_once_;
    std::mutex spare_mutex_;
    std::vector<std::unique_ptr<CogTile>> spare_;  // buffers of tiles done with
    int out_fd_ = -1;
    int scratch_fd_ = -1;
    std::atomic<std::uint64_t> scratch_end_{0};

    std::mutex mutex_;
    std::condition_variable work_added_, work_done_;
    std::deque<Job> jobs_;
    std::size_t queued_bytes_ = 0;  // raw bytes of the tiles the jobs hold
    std::size_t jobs_total_ = 0, jobs_done_ = 0;
    bool stopping_ = false;
    std::string failure_;
    std::vector<std::thread> threads_;
};

}  // namespace vorpa_cli
