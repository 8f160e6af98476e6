#include "chunk_pipeline.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorpa_cli {

// HDF5's shuffle: byte k of every element goes into the k-th of element_size
// planes, one after another; a tail shorter than one element stays as it is.
void shuffle_bytes(const unsigned char *in, std::size_t size, std::size_t element_size,
                   unsigned char *out) {
    const std::size_t n = size / element_size;
    if (element_size == 4) {
        unsigned char *p0 = out, *p1 = out + n, *p2 = out + 2 * n, *p3 = out + 3 * n;
        for (std::size_t i = 0; i < n; ++i) {
            p0[i] = in[4 * i];
            p1[i] = in[4 * i + 1];
            p2[i] = in[4 * i + 2];
            p3[i] = in[4 * i + 3];
        }
    } else {
        for (std::size_t k = 0; k < element_size; ++k)
            for (std::size_t i = 0; i < n; ++i) out[k * n + i] = in[i * element_size + k];
    }
    std::copy(in + n * element_size, in + size, out + n * element_size);
}

ChunkFilterer::~ChunkFilterer() {
    for (libdeflate_compressor *&c : compressors_)
        if (c != nullptr) libdeflate_free_compressor(c);
}

namespace {
constexpr std::size_t kSmallChunk = 64 * 1024;
}  // namespace

bool ChunkFilterer::filter(const unsigned char *bytes, std::size_t size, const ChunkFilters &f,
                           ChunkBytes &out, const unsigned char **stored,
                           std::size_t *stored_size, std::string *why) {
    if (f.shuffle && f.element_size > 1) {
        ChunkBytes &target = f.deflate_level > 0 ? shuffled_ : out;
        target.resize(size);
        shuffle_bytes(bytes, size, f.element_size, target.data());
        bytes = target.data();
    }
    // ISA-L's deflate of a small chunk is not always the same bytes for the
    // same chunk (its small-input path; seen on chunks of a few dozen bytes),
    // which would make a file depend on its threads: small chunks, a
    // negligible share of the work, go to libdeflate, which always is.
    if (f.deflate_level == 1 && size >= kSmallChunk &&
        fastest_deflate(bytes, size, out, &size)) {
        bytes = out.data();
    } else if (f.deflate_level > 0) {
        libdeflate_compressor *c = compressor(f.deflate_level);
        if (c == nullptr) {
            *why = "no memory for the compressor";
            return false;
        }
        out.resize(libdeflate_zlib_compress_bound(c, size));
        size = libdeflate_zlib_compress(c, bytes, size, out.data(), out.size());
        if (size == 0) {
            *why = "deflate failed";
            return false;
        }
        bytes = out.data();
    }
    *stored = bytes;
    *stored_size = size;
    return true;
}

// Level 1 asks for speed: ISA-L's fastest deflate, several times faster than
// any other here.  False when its output would not fit (the caller then uses
// libdeflate).
bool ChunkFilterer::fastest_deflate(const unsigned char *in, std::size_t size, ChunkBytes &out,
                                    std::size_t *stored) {
    if (size > UINT32_MAX / 2) return false;
    out.resize(size + size / 8 + 1024);
    level_buffer_.resize(ISAL_DEF_LVL1_DEFAULT);
    // ISA-L's work space starts from zeros too, so that nothing an earlier
    // chunk of the thread left in it can steer the matches.
    std::memset(level_buffer_.data(), 0, level_buffer_.size());
    // The stream starts from zeros: what init leaves unset would otherwise be
    // whatever the thread's stack held, and steer the matches, so that the
    // compressed bytes would depend on what the thread did before.
    isal_zstream stream;
    std::memset(&stream, 0, sizeof stream);
    isal_deflate_stateless_init(&stream);
    stream.next_in = const_cast<unsigned char *>(in);
    stream.avail_in = static_cast<uint32_t>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uint32_t>(out.size());
    stream.level = 1;
    stream.level_buf = level_buffer_.data();
    stream.level_buf_size = static_cast<uint32_t>(level_buffer_.size());
    stream.gzip_flag = IGZIP_ZLIB;  // the zlib header and Adler-32 trailer
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    if (isal_deflate_stateless(&stream) != COMP_OK) return false;
    *stored = stream.total_out;
    return true;
}

libdeflate_compressor *ChunkFilterer::compressor(int level) {
    if (level < 1 || level > 9) return nullptr;
    libdeflate_compressor *&c = compressors_[level];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    return c;
}

}  // namespace vorpa_cli
