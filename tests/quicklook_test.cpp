// vorpa quicklook: band choice, the percentile stretch, and the pictures it
// writes, read back through libpng.
#include "quicklook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fake_scene.h"
#include "output_tests.h"
#include "vorpa.h"

namespace {

using vorpa_test::FakeScene;
using vorpa_test::ForkedDeathTests;
using vorpa_test::ScratchDir;

struct Picture {
    int width = 0;
    int height = 0;
    bool rgb8 = false;
    std::vector<std::uint8_t> pixels;  // RGB, row after row
    const std::uint8_t *at(int row, int column) const {
        return pixels.data() + (static_cast<std::size_t>(row) * width + column) * 3;
    }
};

Picture read_png(const std::string &path) {
    Picture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return picture;
    }
    picture.rgb8 = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr))
        ADD_FAILURE() << path << ": " << image.message;
    return picture;
}

// The scene's wavelengths are 400.125 + 10 b nm.
TEST(Quicklook, NearestBand) {
    struct Case {
        double nm;
        int band;
    };
    const Case cases[] = {
        {640.0, 24}, {550.0, 15},
        {460.0, 6},  {645.125, 24},  // exactly between bands 24 and 25: the first
        {100.0, 0},  {5000.0, 29},
    };
    FakeScene scene(2, 2, 30);
    for (const Case &c : cases) EXPECT_EQ(vorpa_cli::nearest_band(scene, c.nm), c.band) << c.nm;
}

// Linear interpolation between order statistics: position p/100 (n - 1).
TEST(Quicklook, Percentile) {
    struct Case {
        std::vector<float> values;
        double p;
        double want;
    };
    const Case cases[] = {
        {{5, 1, 4, 2, 3}, 0, 1},    {{5, 1, 4, 2, 3}, 100, 5},   {{5, 1, 4, 2, 3}, 50, 3},
        {{5, 1, 4, 2, 3}, 2, 1.08}, {{5, 1, 4, 2, 3}, 98, 4.92}, {{7}, 2, 7},
        {{2, 2, 9, 2}, 98, 8.58},  // 2 + 0.94 x (9 - 2)
    };
    for (const Case &c : cases) {
        std::vector<float> v = c.values;
        EXPECT_NEAR(vorpa_cli::percentile(v, c.p), c.want, 1e-12) << "p " << c.p;
    }
    std::vector<float> none;
    EXPECT_TRUE(std::isnan(vorpa_cli::percentile(none, 50)));
}

TEST(Quicklook, GeometryPictureName) {
    EXPECT_EQ(vorpa_cli::geometry_picture_path("out/scene.png"), "out/scene_geometry.png");
    EXPECT_EQ(vorpa_cli::geometry_picture_path("scene"), "scene_geometry.png");
}

// The expected 8-bit value of every pixel of one channel, from a plain sort
// of the channel's valid values.
std::vector<int> expected_channel(const std::vector<float> &plane) {
    std::vector<float> valid;
    for (float v : plane)
        if (v > VORPA_FILL_RADIANCE) valid.push_back(v);
    std::sort(valid.begin(), valid.end());
    auto at = [&](double p) {
        double pos = p / 100.0 * static_cast<double>(valid.size() - 1);
        std::size_t i = static_cast<std::size_t>(pos);
        if (i + 1 >= valid.size()) return static_cast<double>(valid.back());
        return valid[i] + (pos - static_cast<double>(i)) * (valid[i + 1] - valid[i]);
    };
    const double low = at(2), high = at(98);
    std::vector<int> out;
    for (float v : plane) {
        double x = (v - low) / (high - low);
        out.push_back(x <= 0 ? 0 : x >= 1 ? 255 : static_cast<int>(std::lround(x * 255)));
    }
    return out;
}

// Red at 400 nm takes band 0, where lines 1 and 4 have a radiance fill at
// pixel 1: those pixels are black in all three channels.
TEST(Quicklook, PictureHasTheSceneSizeAndTheStretchedBands) {
    ScratchDir dir;
    const int lines = 6, pixels = 9;
    FakeScene scene(lines, pixels, 30);
    vorpa_cli::QuicklookOptions o;
    o.output = dir.file("look.png");
    o.rgb_nm[0] = 400.0;
    testing::internal::CaptureStdout();
    vorpa_cli::write_quicklook(scene, o);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("wrote " + o.output), std::string::npos) << said;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"look.png"});

    const Picture picture = read_png(o.output);
    EXPECT_TRUE(picture.rgb8);
    ASSERT_EQ(picture.width, pixels);
    ASSERT_EQ(picture.height, lines);

    FakeScene want(lines, pixels, 30);
    const int bands[3] = {0, 15, 6};
    std::vector<float> plane[3];
    for (int line = 0; line < lines; ++line) {
        want.read(line);
        for (int p = 0; p < pixels; ++p)
            for (int c = 0; c < 3; ++c) plane[c].push_back(want.radiance(bands[c], p));
    }
    std::vector<int> expected[3];
    for (int c = 0; c < 3; ++c) expected[c] = expected_channel(plane[c]);
    for (int line = 0; line < lines; ++line)
        for (int p = 0; p < pixels; ++p) {
            const std::size_t k = static_cast<std::size_t>(line) * pixels + p;
            const bool fill = plane[0][k] == VORPA_FILL_RADIANCE;
            EXPECT_EQ(fill, (line == 1 || line == 4) && p == 1);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(picture.at(line, p)[c], fill ? 0 : expected[c][k])
                    << "line " << line << " pixel " << p << " channel " << c;
        }
}

// Solar zenith left, sensor zenith right, each from grey 48 (smallest) to
// 255 (largest); the invalid sensor zenith of line 2's last pixel is black.
TEST(Quicklook, GeometryPictureShowsBothZeniths) {
    ScratchDir dir;
    const int lines = 4, pixels = 5, gap = 4;
    FakeScene scene(lines, pixels, 30);
    vorpa_cli::QuicklookOptions o;
    o.output = dir.file("look.png");
    o.geometry = true;
    testing::internal::CaptureStdout();
    vorpa_cli::write_quicklook(scene, o);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("wrote " + dir.file("look_geometry.png")), std::string::npos) << said;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"look.png", "look_geometry.png"}));

    const Picture geo = read_png(dir.file("look_geometry.png"));
    ASSERT_EQ(geo.width, 2 * pixels + gap);
    ASSERT_EQ(geo.height, lines);
    // Solar zenith 30 + 0.001 line + 0.01 pixel: smallest at (0, 0), largest
    // at (3, 4).  Sensor zenith 0.5 pixel + 0.25: smallest at pixel 0,
    // largest at pixel 4 (except where invalid).
    EXPECT_EQ(geo.at(0, 0)[0], 48);
    EXPECT_EQ(geo.at(3, 4)[0], 255);
    EXPECT_EQ(geo.at(1, pixels + gap)[0], 48);
    EXPECT_EQ(geo.at(1, 2 * pixels + gap - 1)[0], 255);
    EXPECT_EQ(geo.at(2, 2 * pixels + gap - 1)[0], 0);
    for (int line = 0; line < lines; ++line) {
        for (int g = 0; g < gap; ++g) EXPECT_EQ(geo.at(line, pixels + g)[0], 0);
        for (int p = 1; p < pixels; ++p) {
            EXPECT_GT(geo.at(line, p)[0], geo.at(line, p - 1)[0]);
            const std::uint8_t *px = geo.at(line, p);
            EXPECT_TRUE(px[0] == px[1] && px[1] == px[2]) << "grey";
        }
    }
}

TEST(QuicklookDeathTest, FailingWriteLeavesNoFile) {
    ForkedDeathTests forked;
    ScratchDir dir;
    { std::ofstream(dir.file("plain")) << "x"; }
    FakeScene scene(3, 4, 30);
    vorpa_cli::QuicklookOptions o;
    o.output = dir.file("plain/look.png");
    EXPECT_EXIT(vorpa_cli::write_quicklook(scene, o), ::testing::ExitedWithCode(1),
                "^vorpa quicklook: cannot write .*/plain/look\\.png: .+\n$");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain"});
}

#ifdef VORPA_CLI
// The bundled PRISM sample through the command: a picture of its 36 pixels
// by 40 lines, the geometry picture beside it, and usage errors with status 2.
TEST(QuicklookCommand, PrismSamplePictures) {
    ScratchDir dir;
    const std::string sample =
        std::string(VORPA_SOURCE_DIR) + "/samples/prism/prm20160118t163646_rdn_ort.hdr";
    struct Case {
        std::string args;
        int status;
        std::string out;  // regex over standard output
    };
    const Case cases[] = {
        {"quicklook " + sample + " -o " + dir.file("a.png") + " --geometry", 0,
         "wrote .*/a\\.png \\(36 x 40 pixels.*\nvorpa quicklook: wrote .*/a_geometry\\.png"},
        {"quicklook " + sample + " -o " + dir.file("b.png") + " --rgb 800,710,616", 0,
         "bands 19, 15, 11 at 808\\.62, 712\\.07, 615\\.52 nm"},
        {"quicklook " + sample + " -o x.png --rgb 640,550", 2, "^$"},
        {"quicklook " + sample + " -o x.png --rgb 640,550,-4", 2, "^$"},
        {"quicklook " + sample, 2, "^$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const vorpa_test::CommandResult r = vorpa_test::run_vorpa(c.args, dir, 1);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.text, ::testing::ContainsRegex(c.out));
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "a_geometry.png", "b.png"}));
    const Picture a = read_png(dir.file("a.png"));
    EXPECT_TRUE(a.rgb8);
    EXPECT_EQ(a.width, 36);
    EXPECT_EQ(a.height, 40);
    const Picture geo = read_png(dir.file("a_geometry.png"));
    EXPECT_EQ(geo.width, 2 * 36 + 4);
    EXPECT_EQ(geo.height, 40);
}
#endif

}  // namespace
