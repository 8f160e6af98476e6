// The chunk filters of the exports: chunks filtered on several threads come
// out in the order they went in, each one the HDF5 shuffle of its bytes
// deflated into a zlib stream (or the bytes themselves without filters), and
// a failed write stops the writes that follow without stopping the caller.
#include "chunk_pipeline.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_lines.h"

namespace {

using vorpa_cli::ChunkBytes;
using vorpa_cli::ChunkFilterer;
using vorpa_cli::ChunkFilters;

using Bytes = std::vector<unsigned char>;

// Chunk i: 4001 + 4 i bytes (a tail shorter than one element included).
Bytes raw_chunk(int i) {
    Bytes b(4001 + 4 * static_cast<std::size_t>(i));
    for (std::size_t k = 0; k < b.size(); ++k)
        b[k] = static_cast<unsigned char>(k * 7 % 251 + i);
    return b;
}

// What HDF5 reads back from a stored chunk: inflate, then unshuffle.
Bytes unfiltered(const Bytes &stored, std::size_t size, const ChunkFilters &f) {
    Bytes shuffled = stored;
    if (f.deflate_level > 0) {
        shuffled.assign(size, 0);
        std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        std::size_t got = 0;
        EXPECT_EQ(libdeflate_zlib_decompress(d.get(), stored.data(), stored.size(),
                                             shuffled.data(), size, &got),
                  LIBDEFLATE_SUCCESS);
        EXPECT_EQ(got, size);
    }
    if (!f.shuffle) return shuffled;
    Bytes out = shuffled;
    const std::size_t n = size / f.element_size;
    for (std::size_t e = 0; e < n; ++e)
        for (std::size_t k = 0; k < f.element_size; ++k)
            out[e * f.element_size + k] = shuffled[k * n + e];
    return out;
}

// The writers' one mechanism: chunks laid out and filtered on the workers
// of run_blocks, each with its own filterer, and stored on the calling
// thread in the order they were laid out.
TEST(ChunkPipelineTest, ChunksComeOutFilteredInTheirOrder) {
    struct Case {
        bool shuffle;
        int level;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, 1}, Case{false, 6}}) {
        SCOPED_TRACE("shuffle " + std::to_string(c.shuffle) + " deflate " +
                     std::to_string(c.level));
        ChunkFilters f;
        f.shuffle = c.shuffle;
        f.element_size = 4;
        f.deflate_level = c.level;
        constexpr int kChunks = 300;
        constexpr unsigned kWorkers = 5;
        struct Slot {
            ChunkBytes raw, bytes;
            const unsigned char *data = nullptr;
            std::size_t size = 0;
        };
        std::vector<Slot> slots(8);
        std::vector<std::unique_ptr<ChunkFilterer>> filterers;
        for (unsigned w = 0; w < kWorkers; ++w)
            filterers.push_back(std::make_unique<ChunkFilterer>());
        std::vector<Bytes> stored;
        std::vector<std::size_t> order;
        vorpa_cli::run_blocks(
            kChunks, kWorkers, slots.size(),
            [&](std::size_t slot, std::size_t block, unsigned worker) {
                const Bytes raw = raw_chunk(static_cast<int>(block));
                Slot &s = slots[slot];
                s.raw.resize(raw.size());
                std::copy(raw.begin(), raw.end(), s.raw.data());
                std::string why;
                ASSERT_TRUE(filterers[worker]->filter(s.raw.data(), s.raw.size(), f, s.bytes,
                                                      &s.data, &s.size, &why))
                    << why;
            },
            [&](std::size_t slot, std::size_t block) {
                order.push_back(block);
                stored.emplace_back(slots[slot].data, slots[slot].data + slots[slot].size);
            });
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(kChunks));
        for (int i = 0; i < kChunks; ++i) {
            EXPECT_EQ(order[i], static_cast<std::size_t>(i));
            const Bytes raw = raw_chunk(i);
            EXPECT_EQ(unfiltered(stored[i], raw.size(), f), raw) << "chunk " << i;
        }
    }
}

// A failed store stops the stores after it, and the failure reaches the
// caller.
TEST(ChunkPipelineTest, FailedWriteStopsTheWritesAfterIt) {
    int writes = 0;
    ChunkFilterer filterers[3];
    ChunkBytes bytes[4];
    ChunkFilters f;
    f.deflate_level = 1;
    const Bytes raw(100, 7);
    EXPECT_THROW(vorpa_cli::run_blocks(
                     50, 3, 4,
                     [&](std::size_t slot, std::size_t, unsigned worker) {
                         const unsigned char *data;
                         std::size_t size;
                         std::string why;
                         filterers[worker].filter(raw.data(), raw.size(), f, bytes[slot], &data,
                                                  &size, &why);
                     },
                     [&](std::size_t, std::size_t block) {
                         ++writes;
                         if (block == 5) throw std::runtime_error("disk full");
                     }),
                 std::runtime_error);
    EXPECT_EQ(writes, 6);  // chunks 0 to 5; the rest never stored
}

// The radiance laid out and shuffled in one pass is the shuffle of the
// exported values: every fill the export maps (NaN, the readers' fill, the
// scene's), negative and zero values kept, and runs that do not end on a
// multiple of the pass's own run length.
TEST(ChunkPipelineTest, ExportedRadianceShuffledIsTheShuffleOfTheExportedValues) {
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             VORPA_FILL_RADIANCE,
                             -9999.0f,
                             0.0f,
                             -0.0f,
                             -3.5f,
                             1.25e-3f,
                             std::numeric_limits<float>::infinity(),
                             65504.0f};
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{513},
                          std::size_t{3000}}) {
        std::vector<float> src(n);
        for (std::size_t i = 0; i < n; ++i)
            src[i] = i % 5 == 0 ? special[(i / 5) % (sizeof special / sizeof special[0])]
                                : static_cast<float>(i) * 0.37f - 100.0f;
        std::vector<float> exported(n);
        for (std::size_t i = 0; i < n; ++i) exported[i] = vorpa_cli::exported_radiance(src[i]);
        std::vector<unsigned char> want(n * 4), got(n * 4, 0xab);
        vorpa_cli::shuffle_bytes(reinterpret_cast<const unsigned char *>(exported.data()),
                                 n * 4, 4, want.data());
        vorpa_cli::exported_radiance_shuffled(src.data(), got.data(), n);
        EXPECT_TRUE(want == got) << n << " values";
    }
}

}  // namespace
