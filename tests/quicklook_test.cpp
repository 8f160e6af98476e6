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

#include "commands.h"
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

// The colour map against matplotlib's viridis table at five points.
TEST(Quicklook, ViridisColourMap) {
    struct Case {
        double t;
        int rgb[3];
    };
    const Case cases[] = {{0.0, {68, 1, 84}},
                          {0.25, {59, 82, 139}},
                          {0.5, {33, 145, 140}},
                          {0.75, {94, 201, 98}},
                          {1.0, {253, 231, 37}}};
    for (const Case &c : cases) {
        std::uint8_t rgb[3];
        vorpa_cli::viridis(c.t, rgb);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.rgb[k], 5) << c.t << " channel " << k;
    }
    // Outside [0, 1] and NaN: the ends.
    std::uint8_t low[3], high[3], nan[3], zero[3], one[3];
    vorpa_cli::viridis(-3.0, low);
    vorpa_cli::viridis(7.0, high);
    vorpa_cli::viridis(std::nan(""), nan);
    vorpa_cli::viridis(0.0, zero);
    vorpa_cli::viridis(1.0, one);
    EXPECT_TRUE(std::equal(low, low + 3, zero));
    EXPECT_TRUE(std::equal(nan, nan + 3, zero));
    EXPECT_TRUE(std::equal(high, high + 3, one));
}

bool same_colour(const std::uint8_t *px, const std::uint8_t rgb[3]) {
    return px[0] == rgb[0] && px[1] == rgb[1] && px[2] == rgb[2];
}

// Solar zenith left, sensor zenith right, each scene pixel a square of the
// colour map's colour for its place between the panel's smallest and
// largest angle; the invalid sensor zenith of line 2's last pixel is black.
// Below each panel a colour bar from the dark end to the bright end, with
// text (the range labels) under it and a title above the panel.
TEST(Quicklook, GeometryPictureShowsBothZeniths) {
    ScratchDir dir;
    const int lines = 4, pixels = 5;
    FakeScene scene(lines, pixels, 30);
    vorpa_cli::QuicklookOptions o;
    o.output = dir.file("look.png");
    o.geometry = true;
    testing::internal::CaptureStdout();
    vorpa_cli::write_quicklook(scene, o);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("wrote " + dir.file("look_geometry.png") +
                        " (solar zenith 30.00 to 30.04 deg left, sensor zenith 0.25 to 2.25 "
                        "deg right)"),
              std::string::npos)
        << said;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"look.png", "look_geometry.png"}));

    const vorpa_cli::GeometryLayout layout = vorpa_cli::geometry_layout(pixels, lines);
    const Picture geo = read_png(dir.file("look_geometry.png"));
    ASSERT_EQ(geo.width, layout.width);
    ASSERT_EQ(geo.height, layout.height);
    ASSERT_GT(layout.scale, 1);
    EXPECT_EQ(layout.panel_width, pixels * layout.scale);
    EXPECT_EQ(layout.panel_height, lines * layout.scale);
    // Solar zenith 30 + 0.001 line + 0.01 pixel: 30 to 30.043.  Sensor
    // zenith 0.5 pixel + 0.25: 0.25 to 2.25.
    FakeScene ref(lines, pixels, 30);
    for (int line = 0; line < lines; ++line) {
        ref.read(line);
        for (int p = 0; p < pixels; ++p) {
            SCOPED_TRACE(testing::Message() << "line " << line << " pixel " << p);
            for (int k = 0; k < 2; ++k) {
                const float v = k == 0 ? ref.solar_zenith(p) : ref.sensor_zenith(p);
                const double low = k == 0 ? 30.0f : 0.25f;
                const double high = k == 0 ? 30.0f + 0.001f * 3 + 0.01f * 4 : 2.25f;
                std::uint8_t want[3] = {0, 0, 0};
                if (v > -9999.0f) vorpa_cli::viridis((v - low) / (high - low), want);
                // Every picture pixel of the scene pixel's square.
                for (int dy = 0; dy < layout.scale; ++dy)
                    for (int dx = 0; dx < layout.scale; ++dx) {
                        const std::uint8_t *px =
                            geo.at(layout.panel_y + line * layout.scale + dy,
                                   layout.panel_x[k] + p * layout.scale + dx);
                        ASSERT_TRUE(same_colour(px, want))
                            << "panel " << k << ": " << int(px[0]) << "," << int(px[1]) << ","
                            << int(px[2]);
                    }
            }
        }
    }
    // The bar's columns inside its one-pixel frame: the second and the last
    // but one of the colour map's steps across the panel's width.
    const int w = layout.panel_width;
    std::uint8_t dark[3], bright[3];
    vorpa_cli::viridis(1.0 / (w - 1), dark);
    vorpa_cli::viridis((w - 2.0) / (w - 1), bright);
    for (int k = 0; k < 2; ++k) {
        const int mid = layout.bar_y + layout.bar_height / 2;
        EXPECT_TRUE(same_colour(geo.at(mid, layout.panel_x[k] + 1), dark)) << k;
        EXPECT_TRUE(
            same_colour(geo.at(mid, layout.panel_x[k] + layout.panel_width - 2), bright))
            << k;
        // Dark text pixels under the bar's left and right ends and above the panel.
        auto has_text = [&](int y0, int y1, int x0, int x1) {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (geo.at(y, x)[0] < 100 && geo.at(y, x)[1] < 100) return true;
            return false;
        };
        const int below = layout.bar_y + layout.bar_height + 1;
        EXPECT_TRUE(has_text(below, layout.height, layout.panel_x[k], layout.panel_x[k] + 40));
        EXPECT_TRUE(has_text(below, layout.height, layout.panel_x[k] + layout.panel_width - 40,
                             layout.panel_x[k] + layout.panel_width));
        EXPECT_TRUE(has_text(0, layout.panel_y - 1, layout.panel_x[k], layout.panel_x[k] + 60));
    }
}

// Small scenes are enlarged to about 200 picture rows, large ones drawn one
// to one; the panels never overlap.
TEST(Quicklook, GeometryLayoutScales) {
    struct Case {
        int pixels, lines, scale;
    };
    const Case cases[] = {{36, 40, 5}, {5, 4, 8}, {677, 1000, 1}, {300, 30, 7}, {200, 50, 4}};
    for (const Case &c : cases) {
        const vorpa_cli::GeometryLayout l = vorpa_cli::geometry_layout(c.pixels, c.lines);
        EXPECT_EQ(l.scale, c.scale) << c.pixels << " x " << c.lines;
        EXPECT_GE(l.panel_x[1], l.panel_x[0] + l.panel_width);
        EXPECT_GE(l.width, l.panel_x[1] + l.panel_width);
        EXPECT_GT(l.height, l.label_y);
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
    const vorpa_cli::GeometryLayout layout = vorpa_cli::geometry_layout(36, 40);
    EXPECT_EQ(geo.width, layout.width);
    EXPECT_EQ(geo.height, layout.height);
}
#endif

}  // namespace
