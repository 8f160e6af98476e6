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

    // A grid too fine for the scene.
    FakeScene scene(6, 5, 3);
    vorpa_cli::OrthoOptions fine = ortho_options(dir.file("fine.tif"));
    fine.resolution_m = 0.0001;
    EXPECT_EXIT(vorpa_cli::write_ortho(scene, fine), ::testing::ExitedWithCode(1),
                "^vorpa ortho: cannot put .*/fine\\.tif on a map: a grid of [0-9]+ x [0-9]+ "
                "cells of 0.0001 m is too large \\(at most 134217728 cells\\)\n$");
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

}  // namespace
