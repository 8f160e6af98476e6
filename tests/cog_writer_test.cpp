// The tiled GeoTIFF writer of the maps: the same file whatever the threads
// and groups of bands its tiles are asked for in, and the source's failure
// passed on.  What the files hold is
// read back with GDAL in tests/python/test_emit_map.py.
#include "cog_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using vorpa_cli::CogImage;
using vorpa_cli::CogPlanes;
using vorpa_cli::CogSample;
using vorpa_cli::CogWriter;

// 100 x 70 cells in tiles of 32: 4 x 3 tiles, and overviews of 50 x 35 and
// 25 x 18 cells in tiles of 16, the second gathering cells from up to four
// full-resolution tiles each.
CogImage small_image() {
    CogImage image;
    image.width = 100;
    image.height = 70;
    image.tile = 32;
    image.sample = CogSample::Float32;
    image.nodata = -9999.0;
    image.geotransform = {500000.0, 2.0, 0.0, 4100000.0, 0.0, -2.0};
    image.epsg = 32611;
    image.metadata = {{"instrument", "test & <check>"}};
    for (int b = 0; b < 3; ++b) image.bands.push_back({"band " + std::to_string(b), "m", {}});
    return image;
}

// The planes asked for: cell (x, y) of band b of the full resolution holds
// a value that tells them apart, an overview cell that of the
// full-resolution cell it stands for; full-resolution tile (1, 1) and the
// overview tiles over it are fill alone.
bool fill_planes(const CogWriter &w, const CogImage &image, const CogPlanes &p) {
    const int s = p.tile;
    bool any = false;
    for (int k = 0; k < p.band_count; ++k)
        for (int r = 0; r < s; ++r)
            for (int c = 0; c < s; ++c) {
                const int i = p.ty * s + r, j = p.tx * s + c;
                std::uint32_t word = w.fill_word();
                if (i < w.height(p.level) && j < w.width(p.level)) {
                    const int y = w.source_row(p.level, i), x = w.source_column(p.level, j);
                    if (x / image.tile != 1 || y / image.tile != 1) {
                        const float v =
                            static_cast<float>((p.band_first + k) * 10000 + y * 100 + x) * 0.5f;
                        std::memcpy(&word, &v, 4);
                        any = true;
                    }
                }
                p.words[(static_cast<std::size_t>(k) * s + r) * s + c] = word;
            }
    return any;
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CogWriter, SameFileOnAnyThreadsAndBandGroups) {
    vorpa_test::ScratchDir dir;
    const CogImage image = small_image();
    struct Case {
        const char *name;
        unsigned threads;
        int group;
    };
    const Case cases[] = {{"one.tif", 1, 3}, {"threads.tif", 3, 1}, {"groups.tif", 4, 2}};
    for (const Case &c : cases) {
        CogWriter w(image, dir.file(c.name), c.threads);
        EXPECT_EQ(w.overviews(), 2);
        EXPECT_EQ(w.tile(2), 16);
        double last = -1;
        bool ordered = true;
        std::string why;
        ASSERT_TRUE(w.write(
            [&](const CogPlanes &p, unsigned worker) {
                EXPECT_LT(worker, c.threads);
                EXPECT_LE(p.band_count, c.group);
                return fill_planes(w, image, p);
            },
            c.group,
            [&](double share) {
                ordered = ordered && share >= last && share <= 1.0;
                last = share;
            },
            &why))
            << why;
        EXPECT_TRUE(ordered);
        EXPECT_EQ(last, 1.0);
    }
    const std::string one = contents(dir.file("one.tif"));
    ASSERT_GT(one.size(), 1000u);
    EXPECT_EQ(one.substr(0, 4), std::string("II*\0", 4));  // a little-endian classic TIFF
    EXPECT_NE(one.find("LAYOUT=IFDS_BEFORE_DATA"), std::string::npos);
    EXPECT_NE(one.find("test &amp; &lt;check&gt;"), std::string::npos);
    EXPECT_TRUE(one == contents(dir.file("threads.tif")));
    EXPECT_TRUE(one == contents(dir.file("groups.tif")));
}

TEST(CogWriter, WhatTheSourceThrowsEndsTheWrite) {
    vorpa_test::ScratchDir dir;
    const CogImage image = small_image();
    CogWriter w(image, dir.file("gap.tif"), 2);
    std::string why;
    EXPECT_THROW(w.write(
                     [&](const CogPlanes &p, unsigned) -> bool {
                         if (p.level == 0 && p.tx == 2 && p.ty == 0)
                             throw std::runtime_error("cannot read the scene");
                         return fill_planes(w, image, p);
                     },
                     1, nullptr, &why),
                 std::runtime_error);
}

}  // namespace
