// The filters of chunked HDF5 (NetCDF-4) datasets applied beforehand, as
// HDF5's stock "shuffle" and "deflate" filters would apply them on writing:
// the writers filter their chunks on the threads that lay them out and store
// them, filtered, in a fixed order from one thread (hdf5_chunk_file.h).
//
// Deflate writes standard zlib streams, which any zlib inflate (HDF5's
// deflate filter included) reads: level 1, the level that asks for speed,
// with ISA-L's fastest deflate (about four times libdeflate's speed, the
// stream some 5 % larger), levels 2 to 9 with libdeflate at that level.  The
// compressed bytes differ from zlib's own at the same level; the data they
// hold do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

}  // namespace vorpa_cli
