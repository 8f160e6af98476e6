// vorpa export --layout emit: the two files' names, and how the export
// refuses to overwrite either file or to leave one behind.  Their content is
// read back by netCDF4-python and xarray in tests/python.
#include "export_emit.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "export.h"
#include "fake_scene.h"
#include "output_tests.h"
#include "prism_scenes.h"
#include "scene.h"

namespace {

using vorpa_cli::ExportOptions;
using vorpa_test::FailingScene;
using vorpa_test::FakeScene;
using vorpa_test::ForkedDeathTests;
using vorpa_test::ScratchDir;

ExportOptions emit_options(const std::string &out) {
    ExportOptions o;
    o.output = out;
    o.layout = vorpa_cli::NetCdfLayout::Emit;
    o.quiet = true;
    return o;
}

TEST(ExportEmit, ObservationFileName) {
    EXPECT_EQ(vorpa_cli::emit_observation_path("dir/scene.nc"), "dir/scene_obs.nc");
    EXPECT_EQ(vorpa_cli::emit_observation_path("scene"), "scene_obs.nc");
    EXPECT_EQ(vorpa_cli::emit_observation_path(".nc"), ".nc_obs.nc");
}

TEST(ExportEmit, LineRangeGivesTheDowntrackDimension) {
    ScratchDir dir;
    FakeScene scene(9, 4, 3);
    ExportOptions o = emit_options(dir.file("part.nc"));
    o.first_line = 2;
    o.end_line = 7;
    vorpa_cli::export_emit(scene, o);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"part.nc", "part_obs.nc"}));
    for (const char *name : {"part.nc", "part_obs.nc"}) {
        const vorpa_test::NcHandle handle = vorpa_test::open_nc(dir.file(name));
        ASSERT_TRUE(handle) << name;
        const int nc = *handle;
        int d = -1;
        std::size_t length = 0;
        EXPECT_EQ(nc_inq_dimid(nc, "downtrack", &d), NC_NOERR);
        nc_inq_dimlen(nc, d, &length);
        EXPECT_EQ(length, 5u) << name;
        int first = -1;
        nc_get_att_int(nc, NC_GLOBAL, "first_line", &first);
        EXPECT_EQ(first, 2) << name;
        // The lookup table counts the lines of the file: 1 to 5.
        int loc = -1, v = -1;
        ASSERT_EQ(nc_inq_ncid(nc, "location", &loc), NC_NOERR) << name;
        ASSERT_EQ(nc_inq_varid(loc, "glt_y", &v), NC_NOERR) << name;
        std::size_t cells = 1;
        for (const char *dim : {"ortho_y", "ortho_x"}) {
            ASSERT_EQ(nc_inq_dimid(nc, dim, &d), NC_NOERR) << name;
            nc_inq_dimlen(nc, d, &length);
            cells *= length;
        }
        std::vector<int> glt_y(cells);
        ASSERT_EQ(nc_get_var_int(loc, v, glt_y.data()), NC_NOERR);
        EXPECT_EQ(*std::max_element(glt_y.begin(), glt_y.end()), 5) << name;
        EXPECT_GE(*std::min_element(glt_y.begin(), glt_y.end()), 0) << name;
        EXPECT_TRUE(std::find(glt_y.begin(), glt_y.end(), 1) != glt_y.end()) << name;
    }
    // Radiance as calibrated: line 2's zero and negative samples (pixel 0,
    // bands 0 and 1) kept, the fill of line 4 (pixel 1, band 0) -9999.
    const vorpa_test::NcHandle rdn = vorpa_test::open_nc(dir.file("part.nc"));
    ASSERT_TRUE(rdn);
    int v = -1;
    ASSERT_EQ(nc_inq_varid(*rdn, "radiance", &v), NC_NOERR);
    std::vector<float> radiance(5 * 4 * 3);
    ASSERT_EQ(nc_get_var_float(*rdn, v, radiance.data()), NC_NOERR);
    const auto at = [&](int line, int pixel, int band) {
        return radiance[static_cast<std::size_t>(((line - 2) * 4 + pixel) * 3 + band)];
    };
    EXPECT_EQ(at(2, 0, 0), 0.0f);
    EXPECT_EQ(at(2, 0, 1), -0.375f);
    EXPECT_EQ(at(4, 1, 0), -9999.0f);
    EXPECT_EQ(at(3, 2, 1), 1.0f + 0.5f + 0.0625f + 0.0234375f);
    // The quality byte of every pixel as the scene gives it: line 4's
    // radiance fill at pixel 1, line 2's pixel 3 off the grid.
    ASSERT_EQ(nc_inq_varid(*rdn, "quality", &v), NC_NOERR);
    std::vector<unsigned char> quality(5 * 4);
    ASSERT_EQ(nc_get_var_uchar(*rdn, v, quality.data()), NC_NOERR);
    FakeScene ref(9, 4, 3);
    for (int line = 2; line < 7; ++line) {
        ref.read(line);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(quality[static_cast<std::size_t>((line - 2) * 4 + p)], ref.quality(p))
                << "line " << line << " pixel " << p;
    }
    EXPECT_EQ(quality[(4 - 2) * 4 + 1], VORPA_QUALITY_RADIANCE_FILL);
    EXPECT_EQ(quality[(2 - 2) * 4 + 3],
              VORPA_QUALITY_NO_POSITION | VORPA_QUALITY_ANGLE_REPLACED);
}

TEST(ExportEmit, GoodWavelengthsFollowTheSceneHeadersBadBandList) {
    ScratchDir dir;
    const vorpa_samples::PrismScene made = vorpa_test::small_prism_scene();
    std::vector<std::string> lines = vorpa_samples::prism_header_lines(made);
    lines.insert(lines.begin() + 1, "bbl = {0, 1, 1, 0, 1}");
    vorpa_samples::write_prism_image(dir.file(""), made);
    const std::string header = vorpa_samples::write_prism_header(dir.file(""), made, lines);
    const std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_scene(header, {});
    vorpa_cli::export_emit(*scene, emit_options(dir.file("made.nc")));
    const vorpa_test::NcHandle rdn = vorpa_test::open_nc(dir.file("made.nc"));
    ASSERT_TRUE(rdn);
    int group = -1, v = -1;
    ASSERT_EQ(nc_inq_ncid(*rdn, "sensor_band_parameters", &group), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(group, "good_wavelengths", &v), NC_NOERR);
    std::vector<unsigned char> good(5, 9);
    ASSERT_EQ(nc_get_var_uchar(group, v, good.data()), NC_NOERR);
    EXPECT_EQ(good, (std::vector<unsigned char>{0, 1, 1, 0, 1}));
}

TEST(ExportEmitDeathTest, ExistingFilesAreKeptAndFailuresLeaveNothing) {
    ForkedDeathTests forked;
    ScratchDir dir;
    { std::ofstream(dir.file("kept_obs.nc")) << "precious"; }
    FakeScene scene(3, 4, 2);
    EXPECT_EXIT(vorpa_cli::export_emit(scene, emit_options(dir.file("kept.nc"))),
                ::testing::ExitedWithCode(1),
                "^vorpa export: .*/kept_obs\\.nc exists; give --force to overwrite it\n$");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept_obs.nc"});

    // Every file capped at 64 KiB, as on a full disk: neither file stays.
    FakeScene big(40, 200, 30);
    auto capped_export = [&] {
        vorpa_test::cap_file_size(64 * 1024);
        ExportOptions o = emit_options(dir.file("full.nc"));
        o.deflate = 0;
        vorpa_cli::export_emit(big, o);
    };
    EXPECT_EXIT(capped_export(), ::testing::ExitedWithCode(1),
                "^vorpa export: cannot write .*/full(_obs)?\\.nc \\([a-z]+\\): NetCDF: .+\n$");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept_obs.nc"});
}

// A scene whose reader ends the process at line 3, as the library does on a
// short read of the image, while chunks of earlier lines are on their way
// into both files: the process exits cleanly and leaves neither file.
TEST(ExportEmitDeathTest, LibraryFatalMidwayLeavesNoFile) {
    ForkedDeathTests forked;
    ScratchDir dir;
    FailingScene scene(8, 50, 20);
    EXPECT_EXIT(vorpa_cli::export_emit(scene, emit_options(dir.file("cut.nc"))),
                ::testing::ExitedWithCode(1),
                "^-E- src/libvorpa/read_prism line [0-9]+: short read\n$");
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
