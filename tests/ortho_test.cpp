// vorpa ortho and the EMIT export's lookup table: what ends them, and that
// nothing is left behind when they end.  The GeoTIFFs' content is read back
// with gdalinfo and GDAL in tests/python/test_emit_map.py.
#include "ortho.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "export.h"
#include "export_emit.h"
#include "fake_scene.h"
#include "output_tests.h"

namespace {

using vorpa_test::FakeScene;
using vorpa_test::ForkedDeathTests;
using vorpa_test::ScratchDir;

// A scene none of whose pixels has a position.
class NowhereScene : public FakeScene {
public:
    using FakeScene::FakeScene;
    double lon(int) const override { return std::nan(""); }
};

vorpa_cli::OrthoOptions ortho_options(const std::string &out) {
    vorpa_cli::OrthoOptions o;
    o.output = out;
    o.quiet = true;
    return o;
}

TEST(OrthoDeathTest, WhatEndsItLeavesNoFile) {
    ForkedDeathTests forked;
    ScratchDir dir;
    NowhereScene nowhere(4, 5, 3);
    EXPECT_EXIT(vorpa_cli::write_ortho(nowhere, ortho_options(dir.file("none.tif"))),
                ::testing::ExitedWithCode(1),
                "^vorpa ortho: cannot put .*/none\\.tif on a map: no pixel of the scene has a "
                "valid position\n$");
    vorpa_cli::ExportOptions emit;
    emit.output = dir.file("none.nc");
    emit.layout = vorpa_cli::NetCdfLayout::Emit;
    emit.quiet = true;
    EXPECT_EXIT(vorpa_cli::export_emit(nowhere, emit), ::testing::ExitedWithCode(1),
                "^vorpa export: cannot write .*/none\\.nc: no geometry lookup table: no pixel "
                "of the scene has a valid position\n$");
    EXPECT_TRUE(dir.entries().empty());

    // A grid too fine for the scene: cells finer than 1/16 of its pixel
    // spacing (1 m and more) repeat each pixel in hundreds of cells.
    FakeScene scene(6, 5, 3);
    vorpa_cli::OrthoOptions fine = ortho_options(dir.file("fine.tif"));
    fine.resolution_m = 0.0001;
    EXPECT_EXIT(vorpa_cli::write_ortho(scene, fine), ::testing::ExitedWithCode(1),
                "^vorpa ortho: cannot put .*/fine\\.tif on a map: cells of 0.0001 m are finer "
                "than 1/16 of the scene's pixel spacing \\([0-9.]+ m\\): give a resolution of "
                "at least 0.0[0-9]+ m\n$");
    EXPECT_TRUE(dir.entries().empty());

    // An existing file is kept without --force.
    { std::ofstream(dir.file("kept.tif")) << "precious"; }
    EXPECT_EXIT(vorpa_cli::write_ortho(scene, ortho_options(dir.file("kept.tif"))),
                ::testing::ExitedWithCode(1),
                "^vorpa ortho: .*/kept\\.tif exists; give --force to overwrite it\n$");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.tif"});
}

// The fake scene's positions step 1e-5 degrees a pixel and a line (about
// 0.9 m east and 1.1 m north): on a 2 m grid every cell is near a pixel.
TEST(Ortho, WritesOneFileWithForce) {
    ScratchDir dir;
    FakeScene scene(6, 5, 3);
    { std::ofstream(dir.file("map.tif")) << "old"; }
    vorpa_cli::OrthoOptions o = ortho_options(dir.file("map.tif"));
    o.force = true;
    o.resolution_m = 2.0;
    o.content = vorpa_cli::OrthoContent::Glt;
    vorpa_cli::write_ortho(scene, o);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"map.tif"});
    std::ifstream in(dir.file("map.tif"), std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), std::string("II*\0", 4));  // a little-endian TIFF
}

// Work past the map's limits is refused before it is done, the message
// naming the figures in plain numbers (none from a buffer too small for
// them): a tile of every band past 1 GiB, cells larger than any map or much
// finer than the scene's pixels, a map of every band past 16 GiB.  The fake
// scene's pixels are about 0.9 m apart across and 1.1 m along.
TEST(OrthoDeathTest, WorkPastItsLimitsIsRefusedWithTheFigure) {
    ForkedDeathTests forked;
    ScratchDir dir;
    struct Case {
        const char *what;
        int bands;
        int tile;
        double resolution;
        const char *message;
    } const cases[] = {
        {"tile", 30, 4096, 0,
         "cannot write .*/map\\.tif: a tile of 4096 x 4096 cells x 30 bands takes 1\\.9 GiB, "
         "more than the 1\\.0 GiB a tile may take; give a smaller --tile"},
        {"huge cells", 3, 512, 1e308,
         "cannot put .*/map\\.tif on a map: cells of 1e\\+308 m are larger than any map \\(at "
         "most 10000000 m\\)"},
        {"tiny cells", 3, 512, 1e-300,
         "cannot put .*/map\\.tif on a map: cells of 1e-300 m are finer than 1/16 of the "
         "scene's pixel spacing \\(1\\.11 m\\): give a resolution of at least 0\\.07 m"},
        {"map", 8192, 16, 0.07,
         "cannot write .*/map\\.tif: a map of [0-9]+ x [0-9]+ cells x 8192 bands takes "
         "[0-9]+\\.[0-9] GiB, more than the 16\\.0 GiB a map may take; give a coarser "
         "--resolution or fewer bands"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeScene scene(64, 64, c.bands);
        vorpa_cli::OrthoOptions o = ortho_options(dir.file("map.tif"));
        o.tile = c.tile;
        o.resolution_m = c.resolution;
        EXPECT_EXIT(vorpa_cli::write_ortho(scene, o), ::testing::ExitedWithCode(1),
                    std::string("^vorpa ortho: ") + c.message + "\n$");
        EXPECT_TRUE(dir.entries().empty());
    }
}

}  // namespace
