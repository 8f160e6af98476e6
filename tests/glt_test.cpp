// The geometry lookup table: the identity for a north-up scene, and for a
// turned PRISM scene and AVIRIS scenes (a navigation track and the
// observation path) a table whose every cell is checked against all of the
// scene's pixels, projected here on their own.
#include "glt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <proj.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "prism_scenes.h"
#include "scene.h"
#include "scratch_dir.h"

namespace {

using vorpa_cli::Glt;
using vorpa_cli::GltBuilder;
using vorpa_cli::GltError;
using vorpa_cli::GltOptions;

struct Positions {
    int lines = 0, pixels = 0;
    std::vector<double> lon, lat;  // line after line
};

Positions read_positions(vorpa_cli::Scene &scene) {
    Positions p;
    p.lines = scene.lines();
    p.pixels = scene.pixels();
    for (int l = 0; l < p.lines; ++l) {
        scene.read(l);
        for (int i = 0; i < p.pixels; ++i) {
            p.lon.push_back(scene.lon(i));
            p.lat.push_back(scene.lat(i));
        }
    }
    return p;
}

Glt build(const Positions &p, const GltOptions &options, bool reversed = false,
          unsigned threads = 1) {
    GltBuilder builder(p.lines, p.pixels);
    for (int k = 0; k < p.lines; ++k) {
        const int l = reversed ? p.lines - 1 - k : k;
        const std::size_t first = static_cast<std::size_t>(l) * p.pixels;
        builder.add_line(l, p.lon.data() + first, p.lat.data() + first);
    }
    return builder.build(options, threads);
}

// Every position in UTM, through a transform of the test's own.
struct Projected {
    std::vector<double> x, y;
    std::vector<bool> ok;
};

Projected project(const Positions &p, int zone, bool south) {
    PJ_CONTEXT *ctx = proj_context_create();
    const std::string utm = "+proj=utm +zone=" + std::to_string(zone) +
                            (south ? " +south" : "") + " +datum=WGS84 +units=m";
    PJ *pj = proj_create_crs_to_crs(ctx, "+proj=longlat +datum=WGS84", utm.c_str(), nullptr);
    Projected out;
    for (std::size_t i = 0; i < p.lon.size(); ++i) {
        const bool ok = std::isfinite(p.lon[i]) && std::fabs(p.lon[i]) <= 360 &&
                        std::isfinite(p.lat[i]) && std::fabs(p.lat[i]) <= 90;
        PJ_COORD c = proj_coord(ok ? p.lon[i] : 0, ok ? p.lat[i] : 0, 0, 0);
        c = proj_trans(pj, PJ_FWD, c);
        out.x.push_back(c.xy.x);
        out.y.push_back(c.xy.y);
        out.ok.push_back(ok && std::isfinite(c.xy.x));
    }
    proj_destroy(pj);
    proj_context_destroy(ctx);
    return out;
}

// Checks every cell of `glt` against every pixel: a cell that holds pixels
// points at the one of them nearest its centre; a cell that holds none
// points at the pixel nearest its centre when that one is within reach, and
// at nothing otherwise.  Points on a cell's edge (within a micrometre) may
// count for either side.
void check_cells(const Positions &p, const Glt &glt) {
    const vorpa_cli::GltGrid &g = glt.grid;
    const Projected pr = project(p, g.zone, g.south);
    const double s = g.cell_size;
    constexpr double kEdge = 1e-6;
    std::size_t inside_cells = 0, nearest_cells = 0, empty_cells = 0;
    for (int row = 0; row < g.height; ++row) {
        for (int col = 0; col < g.width; ++col) {
            const std::size_t cell = static_cast<std::size_t>(row) * g.width + col;
            const double x0 = g.west + col * s, x1 = x0 + s;
            const double y1 = g.north - row * s, y0 = y1 - s;
            const double cx = x0 + s / 2, cy = y0 + s / 2;
            const auto inside = [&](std::size_t i, double margin) {
                return pr.x[i] >= x0 - margin && pr.x[i] < x1 + margin &&
                       pr.y[i] > y0 - margin && pr.y[i] <= y1 + margin;
            };
            const auto dist = [&](std::size_t i) {
                return std::hypot(pr.x[i] - cx, pr.y[i] - cy);
            };
            bool any_inside = false;
            double nearest_inside = HUGE_VAL, nearest = HUGE_VAL;
            for (std::size_t i = 0; i < pr.x.size(); ++i) {
                if (!pr.ok[i]) continue;
                nearest = std::min(nearest, dist(i));
                if (inside(i, -kEdge)) {
                    any_inside = true;
                    nearest_inside = std::min(nearest_inside, dist(i));
                }
            }
            const int32_t gx = glt.x[cell], gy = glt.y[cell];
            ASSERT_EQ(gx == 0, gy == 0) << "cell " << row << "," << col;
            if (gx == 0) {
                EXPECT_FALSE(any_inside) << "cell " << row << "," << col << " left empty";
                EXPECT_GT(nearest, glt.reach_m - kEdge) << "cell " << row << "," << col;
                ++empty_cells;
                continue;
            }
            ASSERT_GE(gx, 1);
            ASSERT_LE(gx, p.pixels);
            ASSERT_GE(gy, 1);
            ASSERT_LE(gy, p.lines);
            const std::size_t i = static_cast<std::size_t>(gy - 1) * p.pixels + (gx - 1);
            ASSERT_TRUE(pr.ok[i]);
            if (any_inside) {
                EXPECT_TRUE(inside(i, kEdge)) << "cell " << row << "," << col;
                EXPECT_NEAR(dist(i), nearest_inside, kEdge) << "cell " << row << "," << col;
                ++inside_cells;
            } else {
                EXPECT_NEAR(dist(i), nearest, kEdge) << "cell " << row << "," << col;
                EXPECT_LE(dist(i), glt.reach_m + kEdge);
                ++nearest_cells;
            }
        }
    }
    // A turned or curved scene has cells of each kind.
    EXPECT_GT(inside_cells, 0u);
    EXPECT_GT(nearest_cells, 0u);
    EXPECT_GT(empty_cells, 0u);
    EXPECT_EQ(glt.filled, inside_cells + nearest_cells);
}

class GltTest : public ::testing::Test {
protected:
    // The bundled descriptor names its files relative to the repository.
    void SetUp() override {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        cwd_ = here;
        ASSERT_EQ(chdir(VORPA_SOURCE_DIR), 0);
    }
    void TearDown() override { (void)chdir(cwd_.c_str()); }
    std::string cwd_;
};

// The table of a north-up scene whose grid has the cell size: the identity
// on the scene's own grid, its corner the header's (the library's positions
// are the centres of the cells the header's map information lays out).
void expect_identity(vorpa_cli::Scene &scene, int lines, int samples, double easting,
                     double northing, double pixel, int zone) {
    vorpa_cli::MapGrid map;
    ASSERT_TRUE(scene.map_grid(&map));
    const Positions p = read_positions(scene);
    GltOptions options;
    options.zone = map.zone;
    options.scene_pixel_m = map.pixel_size;
    const Glt glt = build(p, options);
    ASSERT_EQ(glt.grid.width, samples);
    ASSERT_EQ(glt.grid.height, lines);
    EXPECT_EQ(glt.grid.zone, zone);
    EXPECT_EQ(glt.grid.epsg(), 32600 + zone);
    const std::array<double, 6> gt = glt.grid.geotransform();
    EXPECT_NEAR(gt[0], easting, 5e-4);  // to the millimetre
    EXPECT_DOUBLE_EQ(gt[1], pixel);
    EXPECT_EQ(gt[2], 0.0);
    EXPECT_NEAR(gt[3], northing, 5e-4);
    EXPECT_EQ(gt[4], 0.0);
    EXPECT_DOUBLE_EQ(gt[5], -pixel);
    for (int row = 0; row < lines; ++row)
        for (int col = 0; col < samples; ++col) {
            const std::size_t cell = static_cast<std::size_t>(row) * samples + col;
            EXPECT_EQ(glt.x[cell], col + 1);
            EXPECT_EQ(glt.y[cell], row + 1);
        }
    EXPECT_EQ(glt.filled, glt.cells());
    // The zone of the positions themselves is the header's.
    EXPECT_EQ(build(p, GltOptions{}).x, glt.x);
}

TEST_F(GltTest, NorthUpPrismSceneGivesTheIdentityOnItsOwnGrid) {
    vorpa_test::ScratchDir dir;
    vorpa_samples::PrismScene made = vorpa_test::small_prism_scene();  // 7 x 9, 5 m, north-up
    const vorpa_samples::PrismFiles files =
        vorpa_samples::write_prism_scene(dir.file(""), made);
    std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_scene(files.header, {});
    expect_identity(*scene, made.lines, made.samples, made.easting, made.northing,
                    made.pixel_size, 11);
}

TEST_F(GltTest, NorthUpAvirisSceneGivesTheIdentityOnItsOwnGrid) {
    vorpa_test::ScratchDir dir;
    vorpa_samples::AvirisScene made;  // 12 x 21, 16.4 m
    made.rotation = 0.0;
    const vorpa_samples::AvirisFiles files =
        vorpa_samples::write_aviris_scene(dir.file(""), made);
    std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_scene(files.header, {});
    // The positions stand on the header's corner as its text gives it (the
    // record holds it in single precision).
    expect_identity(*scene, made.lines, made.samples, made.easting, made.northing,
                    made.pixel_size, made.utm_zone);
}

struct SceneCase {
    const char *name;
    const char *path;
    double resolution;  // 0: the scene's own
};

class GltSceneTest : public GltTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(GltSceneTest, EveryCellPointsAtThePixelInsideItOrTheNearestWithinReach) {
    std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_scene(GetParam().path, {});
    const Positions p = read_positions(*scene);
    GltOptions options;
    vorpa_cli::MapGrid map;
    if (scene->map_grid(&map)) {
        options.zone = map.zone;
        options.south = map.south;
        options.scene_pixel_m = map.pixel_size;
    }
    options.resolution_m = GetParam().resolution;
    const Glt glt = build(p, options);
    if (GetParam().resolution > 0) {
        EXPECT_EQ(glt.grid.cell_size, GetParam().resolution);
    } else if (map.pixel_size > 0) {
        EXPECT_NEAR(glt.grid.cell_size, map.pixel_size, 1e-6);  // to the micrometre
    }
    check_cells(p, glt);
    // The same table whatever the order of the lines and the threads.
    const Glt again = build(p, options, true, 4);
    EXPECT_EQ(again.x, glt.x);
    EXPECT_EQ(again.y, glt.y);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, GltSceneTest,
    ::testing::Values(
        SceneCase{"prism_turned", "samples/prism/prm20160118t163646_rdn_ort.hdr", 0},
        SceneCase{"prism_coarser", "samples/prism/prm20160118t163646_rdn_ort.hdr", 12.5},
        SceneCase{"aviris_track", "samples/aviris/f100517t01p00r11rdn_b_preproc.txt", 0},
        SceneCase{"aviris_obs", "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr", 0},
        SceneCase{"aviris_obs_finer", "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr",
                  7.0}),
    [](const ::testing::TestParamInfo<SceneCase> &info) { return info.param.name; });

// A made scene on a grid turned by 30 degrees, its lines 10 m apart, with
// a hole (pixels without a position) and line 10 a copy of line 9: every
// pixel of line 9 ties with the one below it, inside its cell and for the
// empty cells around.  Its pixels are 10 m apart, or, `uneven`, 10 m from
// every third pixel to the next and 20 m from the others (the spacing
// across the lines then 20 m, while every third pixel alone gives 10).
Positions made_scene(int lines, int pixels, bool uneven) {
    Positions p;
    p.lines = lines;
    p.pixels = pixels;
    const double turn = 30.0 * M_PI / 180.0, lat0 = 34.0, lon0 = -117.0;
    for (int l = 0; l < p.lines; ++l) {
        const int from = l == 10 ? 9 : l;
        for (int i = 0; i < p.pixels; ++i) {
            const double across = uneven ? 50.0 * (i / 3) + (i % 3 == 0   ? 0.0
                                                             : i % 3 == 1 ? 10.0
                                                                          : 30.0)
                                         : 10.0 * i;
            const double along = -10.0 * from;
            const double east = across * std::cos(turn) - along * std::sin(turn);
            const double north = across * std::sin(turn) + along * std::cos(turn);
            const bool hole = l >= 20 && l < 28 && i >= 30 && i < 46;
            p.lon.push_back(hole ? std::nan("")
                                 : lon0 + east / (111320.0 * std::cos(lat0 * M_PI / 180.0)));
            p.lat.push_back(hole ? -9999.0 : lat0 + north / 110540.0);
        }
    }
    return p;
}

TEST(Glt, TheSameTableOnAnyNumberOfThreads) {
    const Positions even = made_scene(50, 80, false);
    // 14,400 pixels: the builder's sample of the distances takes every
    // third pixel, and all of those are 10 m from the next.
    const Positions uneven = made_scene(120, 120, true);
    struct Case {
        const char *what;
        const Positions &p;
        int zone;
        double resolution;
        double spacing;  // m, as made (to about 0.3 %: its degrees are approximate)
    };
    const Case cases[] = {
        {"the zone of the positions, the scene's spacing", even, 0, 0.0, 10.0},
        {"zone 11, finer cells than the pixels", even, 11, 4.0, 10.0},
        {"pixels unevenly apart", uneven, 11, 0.0, 20.0},
    };
    for (const Case &c : cases) {
        const Positions &p = c.p;
        GltOptions options;
        options.zone = c.zone;
        options.resolution_m = c.resolution;
        const Glt one = build(p, options, false, 1);
        EXPECT_NEAR(one.scene_spacing_m, c.spacing, 0.05 * c.spacing / 10) << c.what;
        // The table itself: ties go to line 9, never to its copy; the hole
        // leaves cells that point at nothing, and cells of no pixel near a
        // pixel point at the nearest.
        std::size_t copy = 0, original = 0, empty = 0, filled = 0;
        for (std::size_t cell = 0; cell < one.cells(); ++cell) {
            copy += one.y[cell] == 11;
            original += one.y[cell] == 10;
            empty += one.x[cell] == 0;
            filled += one.x[cell] != 0;
        }
        EXPECT_EQ(copy, 0u) << c.what;
        EXPECT_GT(original, 0u) << c.what;
        EXPECT_GT(empty, 0u) << c.what;
        EXPECT_EQ(one.filled, filled) << c.what;
        // More cells are filled than there are pixels on the finer grid.
        if (c.resolution > 0) {
            EXPECT_GT(filled, p.lon.size()) << c.what;
        }
        for (unsigned threads : {2u, 3u, 8u}) {
            const Glt many = build(p, options, threads % 2 == 1, threads);
            const vorpa_cli::GltGrid &a = one.grid, &b = many.grid;
            EXPECT_EQ(b.zone, a.zone) << c.what << ", " << threads;
            EXPECT_EQ(b.south, a.south) << c.what << ", " << threads;
            EXPECT_EQ(b.west, a.west) << c.what << ", " << threads;
            EXPECT_EQ(b.north, a.north) << c.what << ", " << threads;
            EXPECT_EQ(b.cell_size, a.cell_size) << c.what << ", " << threads;
            EXPECT_EQ(b.width, a.width) << c.what << ", " << threads;
            EXPECT_EQ(b.height, a.height) << c.what << ", " << threads;
            EXPECT_EQ(many.reach_m, one.reach_m) << c.what << ", " << threads;
            EXPECT_EQ(many.scene_spacing_m, one.scene_spacing_m) << c.what << ", " << threads;
            EXPECT_EQ(many.filled, one.filled) << c.what << ", " << threads;
            EXPECT_EQ(many.x, one.x) << c.what << ", " << threads;
            EXPECT_EQ(many.y, one.y) << c.what << ", " << threads;
        }
    }
}

TEST(Glt, RefusesWhatItCannotBuild) {
    const double nan = std::nan("");
    const std::vector<double> none = {nan, -9999.0};
    GltBuilder empty(1, 2);
    empty.add_line(0, none.data(), none.data());
    struct Case {
        const char *what;
        GltBuilder *builder;
        GltOptions options;
        const char *message;
    };
    GltBuilder lone(1, 1);
    const double lon = -120.0, lat = 37.0;
    lone.add_line(0, &lon, &lat);
    GltBuilder wide(1, 2);
    const double lons[2] = {-120.0, -119.0}, lats[2] = {37.0, 37.0};
    wide.add_line(0, lons, lats);
    GltOptions zone61;
    zone61.zone = 61;
    GltOptions fine;
    fine.resolution_m = 0.01;
    const Case cases[] = {
        {"no position", &empty, {}, "no pixel of the scene has a valid position"},
        {"one pixel",
         &lone,
         {},
         "the scene's pixel spacing cannot be measured; give a resolution"},
        {"zone", &wide, zone61, "UTM zone 61 is not within 1 to 60"},
        {"too many cells", &wide, fine, nullptr},
    };
    for (const Case &c : cases) {
        try {
            c.builder->build(c.options, 1);
            ADD_FAILURE() << c.what << ": built";
        } catch (const GltError &e) {
            if (c.message != nullptr) {
                EXPECT_STREQ(e.what(), c.message) << c.what;
                continue;
            }
            // About 89 km east to west at 37 N, in centimetre cells.
            long w = 0, h = 0;
            ASSERT_EQ(std::sscanf(e.what(), "a grid of %ld x %ld cells", &w, &h), 2)
                << e.what();
            EXPECT_GT(w, 8800000);
            EXPECT_LT(w, 9000000);
            EXPECT_THAT(
                e.what(),
                ::testing::EndsWith(" cells of 0.01 m is too large (at most 134217728 cells)"));
        }
    }
    // One pixel with a resolution: one cell pointing at it.
    GltOptions ten;
    ten.resolution_m = 10;
    const Glt one = lone.build(ten, 1);
    EXPECT_EQ(one.grid.width, 1);
    EXPECT_EQ(one.grid.height, 1);
    EXPECT_EQ(one.x, std::vector<int32_t>{1});
    EXPECT_EQ(one.y, std::vector<int32_t>{1});
}

// Scenes across the antimeridian and across a zone boundary are put in the
// zone of their own mean longitude taken across 180 degrees, on a grid as
// small as the scene; a scene beyond 84 degrees is refused.
TEST(Glt, ZonesAcrossTheAntimeridianAndAZoneBoundary) {
    // 4 lines x 5 pixels, about 11 m apart.
    const auto scene = [](double lon0, double lat0) {
        GltBuilder b(4, 5);
        for (int line = 0; line < 4; ++line) {
            double lon[5], lat[5];
            for (int p = 0; p < 5; ++p) {
                lon[p] = std::remainder(lon0 + 1e-4 * p, 360.0);
                lat[p] = lat0 + 1e-4 * line;
            }
            b.add_line(line, lon, lat);
        }
        return b;
    };
    struct Case {
        const char *what;
        double lon0, lat0;
        std::vector<int> zones;  // the zones the mean longitude may fall in
    };
    const Case cases[] = {
        {"across 180", 179.9998, -16.5, {60, 1}},
        {"across the boundary of zones 10 and 11",
         -120.0002,
         37.6,
         {vorpa_cli::utm_zone_of(-120.0002 + 2e-4)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Glt glt = scene(c.lon0, c.lat0).build(GltOptions{}, 1);
        EXPECT_THAT(c.zones, ::testing::Contains(glt.grid.zone));
        EXPECT_EQ(glt.grid.south, c.lat0 < 0);
        // About 45 m by 35 m at about 11 m: a handful of cells each way.
        EXPECT_LE(glt.grid.width, 8);
        EXPECT_LE(glt.grid.height, 8);
        EXPECT_EQ(glt.filled, glt.cells() - std::count(glt.x.begin(), glt.x.end(), 0));
        EXPECT_GT(glt.filled, glt.cells() / 2);
    }
    for (double lat0 : {84.0002, -84.0006}) {
        try {
            scene(10.0, lat0).build(GltOptions{}, 1);
            ADD_FAILURE() << lat0 << ": built";
        } catch (const GltError &e) {
            EXPECT_THAT(e.what(), ::testing::MatchesRegex(
                                      "the scene reaches latitude -?84\\.000[0-9]+, beyond the "
                                      "84 degrees north and south a UTM map covers"));
        }
    }
}

TEST(Glt, UtmZonesAndWkt) {
    EXPECT_EQ(vorpa_cli::utm_zone_of(-180.0), 1);
    EXPECT_EQ(vorpa_cli::utm_zone_of(-120.46), 10);
    EXPECT_EQ(vorpa_cli::utm_zone_of(-117.0), 11);
    EXPECT_EQ(vorpa_cli::utm_zone_of(179.99), 60);
    EXPECT_EQ(vorpa_cli::utm_zone_of(180.0), 1);
    const std::string wkt = vorpa_cli::utm_wkt(11, false);
    EXPECT_EQ(wkt.rfind("PROJCS[\"WGS 84 / UTM zone 11N\"", 0), 0u) << wkt;
    EXPECT_NE(wkt.find("AUTHORITY[\"EPSG\",\"32611\"]]"), std::string::npos) << wkt;
    EXPECT_NE(vorpa_cli::utm_wkt(33, true).find("UTM zone 33S"), std::string::npos);
}

}  // namespace
