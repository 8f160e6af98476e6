// Chunks of a chunked HDF5 (NetCDF-4) dataset filtered on a pool of threads
// and stored by one writer thread: the part of a parallel NetCDF-4 writer
// that knows nothing of any particular file layout.
//
// The caller takes a free chunk, fills its raw bytes (the chunk's elements in
// the dataset's storage order and type), names where it goes and submits it
// with the filters of its dataset.  Worker threads apply the filters (HDF5's
// byte shuffle, then deflate in the zlib format, as HDF5's stock "shuffle"
// and "deflate" filters do); one writer thread hands the filtered chunks to
// the caller's write function in the order they were submitted, for example
// to H5Dwrite_chunk.  Filling, filtering and writing all overlap, and the
// number of chunks in flight is bounded, so memory stays constant.
//
// Notes:
//  1. Deflate writes standard zlib streams, which any zlib inflate (HDF5's
//     deflate filter included) reads: level 1, the level that asks for speed,
//     with ISA-L's fastest deflate (about four times libdeflate's speed, the
//     stream some 5 % larger), levels 2 to 9 with libdeflate at that level.
//     The compressed bytes differ from zlib's own at the same level; the data
//     they hold do not.
//  2. The write function runs on the writer thread only, so a library that
//     must be called from one thread at a time (HDF5) is.
//  3. After a failed write or filter, later chunks are dropped unwritten;
//     finish() still returns, and failed() tells.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// libdeflate's compressor (libdeflate.h).
struct libdeflate_compressor;

namespace vorpa_cli {

// The filters of a dataset, in the order HDF5 applies them on writing.
struct ChunkFilters {
    bool shuffle = false;          // byte shuffle of elements of element_size bytes
    std::size_t element_size = 1;  // bytes per element
    int deflate_level = 0;         // zlib-format deflate, 1 to 9; 0: none
};

// Bytes of a chunk.  resize() leaves the bytes unset: a chunk buffer is
// refilled for every chunk, so it is neither cleared nor copied when it
// grows.
class ChunkBytes {
public:
    unsigned char *data() { return bytes_.get(); }
    const unsigned char *data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void resize(std::size_t size) {
        if (size > capacity_) {
            bytes_.reset();
            bytes_.reset(new unsigned char[size]);
            capacity_ = size;
        }
        size_ = size;
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Filters chunks one after another, keeping its compressors and work space
// from one chunk to the next: one per thread.
class ChunkFilterer {
public:
    ChunkFilterer() = default;
    ~ChunkFilterer();
    ChunkFilterer(const ChunkFilterer &) = delete;
    ChunkFilterer &operator=(const ChunkFilterer &) = delete;

    // Applies `filters` to the `size` bytes at `bytes`: *stored and
    // *stored_size then give the filtered chunk, in `out` (or `bytes`
    // itself when there is nothing to do).  False with `why` set when it
    // cannot.  The same bytes always give the same filtered bytes.
    bool filter(const unsigned char *bytes, std::size_t size, const ChunkFilters &filters,
                ChunkBytes &out, const unsigned char **stored, std::size_t *stored_size,
                std::string *why);

private:
    bool fastest_deflate(const unsigned char *in, std::size_t size, ChunkBytes &out,
                         std::size_t *stored);
    ::libdeflate_compressor *compressor(int level);

    ::libdeflate_compressor *compressors_[10] = {};
    ChunkBytes shuffled_;
    ChunkBytes level_buffer_;  // ISA-L's work space
};

// HDF5's shuffle of `size` bytes of elements of `element_size` bytes into `out`.
void shuffle_bytes(const unsigned char *in, std::size_t size, std::size_t element_size,
                   unsigned char *out);

struct Chunk {
    // Filled by the caller before submit().
    int target = 0;                // the caller's name for the dataset
    std::uint64_t offset[4] = {};  // first element of the chunk, per dimension
    ChunkBytes data;               // the raw chunk, any size

    // Used by the pipeline.
    ChunkFilters filters;
    ChunkBytes packed;  // the filtered chunk
    const unsigned char *stored = nullptr;
    std::size_t stored_size = 0;
    bool ready = false;  // filtered, waiting for the writer
};

class ChunkPipeline {
public:
    // Stores one filtered chunk; returns false when that failed.  Called on
    // the writer thread, in submission order.
    using WriteChunk =
        std::function<bool(const Chunk &chunk, const void *bytes, std::size_t size)>;

    // `workers` filter threads (at least 1) and `chunks` buffers in flight
    // (at least 2).
    ChunkPipeline(unsigned workers, std::size_t chunks, WriteChunk write);
    ~ChunkPipeline();
    ChunkPipeline(const ChunkPipeline &) = delete;
    ChunkPipeline &operator=(const ChunkPipeline &) = delete;

    // A chunk free to fill, once one is.
    Chunk &acquire();
    // Hands `chunk` (from acquire()) over to be filtered and written.
    void submit(Chunk &chunk, const ChunkFilters &filters);
    // Waits until every chunk submitted is written (or dropped after a
    // failure) and stops the threads.
    void finish();

    bool failed() const;
    // What failed: "" for the write function's own failure (its caller knows
    // why), else the filter's reason.
    std::string failure() const;

    // The threads to use for `requested` (0: one per core of the machine).
    static unsigned worker_count(unsigned requested);

private:
    void filter_loop();
    void write_loop();
    void fail(const std::string &why);

    WriteChunk write_;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::deque<Chunk *> free_;     // chunks the caller may take
    std::deque<Chunk *> pending_;  // submitted, waiting for a filter thread
    std::deque<Chunk *> order_;    // submitted, in order, waiting to be written
    bool stopping_ = false;
    bool failed_ = false;
    std::string failure_;
    mutable std::mutex mutex_;
    std::condition_variable chunk_freed_;
    std::condition_variable work_added_;
    std::condition_variable chunk_ready_;
    std::vector<std::thread> workers_;
    std::thread writer_;
};

}  // namespace vorpa_cli
