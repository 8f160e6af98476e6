// The tiled GeoTIFF writer of the maps: the same file whatever the order and
// threads its tiles come in (the overviews gathered across tiles included),
// and a report, not a file, when a tile is missing.  What the files hold is
// read back with GDAL in tests/python/test_emit_map.py.
#include "cog_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace {

using vorpa_cli::CogImage;
using vorpa_cli::CogSample;
using vorpa_cli::CogTile;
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

// Tile (tx, ty), band b, cell (x, y) of the map: a value that tells them
// apart; tile (1, 1) is fill alone.
std::unique_ptr<CogTile> make_tile(CogWriter &w, const CogImage &image, int tx, int ty) {
    if (tx == 1 && ty == 1) return nullptr;
    std::unique_ptr<CogTile> tile = w.new_tile(true);
    const int t = image.tile;
    for (int b = 0; b < 3; ++b)
        for (int r = 0; r < t; ++r)
            for (int c = 0; c < t; ++c) {
                const int x = tx * t + c, y = ty * t + r;
                if (x >= image.width || y >= image.height) continue;
                const float v = static_cast<float>(b * 10000 + y * 100 + x) * 0.5f;
                std::memcpy(&(*tile)[(static_cast<std::size_t>(b) * t + r) * t + c], &v, 4);
            }
    return tile;
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CogWriter, SameFileInAnyOrderOfTilesAndThreads) {
    vorpa_test::ScratchDir dir;
    const CogImage image = small_image();
    std::string why;
    {
        CogWriter w(image, dir.file("rows.tif"), 1);
        EXPECT_EQ(w.overviews(), 2);
        for (int ty = 0; ty < w.tiles_down(); ++ty)
            for (int tx = 0; tx < w.tiles_across(); ++tx)
                w.put_tile(tx, ty, make_tile(w, image, tx, ty));
        ASSERT_TRUE(w.finish(nullptr, &why)) << why;
    }
    {
        // Backwards, from four threads at once, on three compressing threads.
        CogWriter w(image, dir.file("threads.tif"), 3);
        std::vector<std::pair<int, int>> order;
        for (int ty = w.tiles_down(); ty-- > 0;)
            for (int tx = w.tiles_across(); tx-- > 0;) order.push_back({tx, ty});
        std::vector<std::thread> putters;
        for (std::size_t k = 0; k < 4; ++k)
            putters.emplace_back([&, k] {
                for (std::size_t i = k; i < order.size(); i += 4)
                    w.put_tile(order[i].first, order[i].second,
                               make_tile(w, image, order[i].first, order[i].second));
            });
        for (std::thread &t : putters) t.join();
        double last = -1;
        bool ordered = true;
        ASSERT_TRUE(w.finish(
            [&](double share) {
                ordered = ordered && share >= last && share <= 1.0;
                last = share;
            },
            &why))
            << why;
        EXPECT_TRUE(ordered);
        EXPECT_EQ(last, 1.0);
    }
    const std::string rows = contents(dir.file("rows.tif"));
    ASSERT_GT(rows.size(), 1000u);
    EXPECT_EQ(rows.substr(0, 4), std::string("II*\0", 4));  // a little-endian classic TIFF
    EXPECT_NE(rows.find("LAYOUT=IFDS_BEFORE_DATA"), std::string::npos);
    EXPECT_NE(rows.find("test &amp; &lt;check&gt;"), std::string::npos);
    EXPECT_TRUE(rows == contents(dir.file("threads.tif")));
}

TEST(CogWriter, AMissingTileIsReported) {
    vorpa_test::ScratchDir dir;
    const CogImage image = small_image();
    CogWriter w(image, dir.file("gap.tif"), 2);
    for (int ty = 0; ty < w.tiles_down(); ++ty)
        for (int tx = 0; tx < w.tiles_across(); ++tx)
            if (tx != 2 || ty != 0) w.put_tile(tx, ty, make_tile(w, image, tx, ty));
    std::string why;
    EXPECT_FALSE(w.finish(nullptr, &why));
    EXPECT_EQ(why, "a tile of the map was never placed");
}

}  // namespace
