// The products API as Python and the command call it: failures come back as
// a Status (the process lives on and no output is left), progress arrives as
// events on the calling thread, and the lookup table and the geometry bands
// it hands out are the ones the exports write.
#include "products.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "export_lines.h"
#include "fake_scene.h"
#include "output_tests.h"
#include "scratch_dir.h"

namespace {

using ::testing::MatchesRegex;
using vorpa_products::ProgressEvent;
using vorpa_products::Status;
using vorpa_test::FakeScene;
using vorpa_test::ScratchDir;

// A scene with no valid position: nothing to put on a map.
class NowhereScene : public FakeScene {
public:
    using FakeScene::FakeScene;
    // Hides only the longitude and leaves the latitude as FakeScene gives it: one missing
    // coordinate is enough to make a position invalid.
    double lon(int) const override { return std::nan(""); }
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector rather than an error, so callers compare the size before they look at the content.
std::vector<char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each case runs one call in a scratch directory of its own, then checks the status, the whole
// message and the exact list of files left behind.
TEST(Products, FailuresComeBackAsAStatusAndLeaveNoOutput) {
    struct Case {
        const char *name;
        std::function<Status(const ScratchDir &dir)> run;
        // MatchesRegex must match from the first character to the last, so messages that hold a
        // scratch path start that part with .* and escape their literal dots.
        const char *message;  // regular expression of the whole message
        // The names expected in the directory after the failure; an empty list means that not even
        // a partial file may remain.
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"existing output",
         [](const ScratchDir &dir) {
             // The unnamed stream is destroyed at the end of this statement, which flushes and
             // closes the file before the export looks for it.
             std::ofstream(dir.file("kept.nc")) << "kept";
             FakeScene scene(6, 5, 3);
             vorpa_products::ExportOptions o;
             o.output = dir.file("kept.nc");
             return vorpa_products::export_scene(scene, o);
         },
         ".*/kept\\.nc exists; give --force to overwrite it",
         {"kept.nc"}},
        {"lines outside the scene",
         [](const ScratchDir &dir) {
             FakeScene scene(6, 5, 3);
             vorpa_products::ExportOptions o;
             o.output = dir.file("part.nc");
             o.first_line = 4;
             o.end_line = 9;
             return vorpa_products::export_scene(scene, o);
         },
         "lines 4:9 are not within the scene's 6 lines",
         {}},
        {"ground above the aircraft (found on a worker)",
         [](const ScratchDir &dir) {
             FakeScene scene(6, 5, 3);
             vorpa_products::ExportOptions o;
             o.output = dir.file("high");
             o.format = vorpa_products::ExportFormat::Envi;
             // 6000 m lies within the accepted -500 to 9000 m, so the value passes the range check
             // and fails only against the aircraft's 5000 m.
             o.elevation_m = 6000;
             o.elevation_given = true;
             o.threads = 3;
             return vorpa_products::export_scene(scene, o);
         },
         "the ground elevation 6000\\.0 m at line 0 pixel 0 is at or above the aircraft's "
         "altitude of 5000\\.0 m",
         {}},
        {"a ground no ground has",
         [](const ScratchDir &dir) {
             FakeScene scene(6, 5, 3);
             vorpa_products::ExportOptions o;
             o.output = dir.file("deep");
             o.format = vorpa_products::ExportFormat::Envi;
             // This is above the aircraft too, but the expected message is the one about the
             // range, so that check has to come first.
             o.elevation_m = 1e6;
             o.elevation_given = true;
             return vorpa_products::export_scene(scene, o);
         },
         "the ground elevation 1000000 m is not within -500 to 9000 m",
         {}},
        {"no position for a map",
         [](const ScratchDir &dir) {
             NowhereScene scene(4, 5, 3);
             vorpa_products::OrthoOptions o;
             o.output = dir.file("none.tif");
             return vorpa_products::write_ortho(scene, o);
         },
         "cannot put .*/none\\.tif on a map: no pixel of the scene has a valid position",
         {}},
        {"no position for a lookup table",
         [](const ScratchDir &) {
             NowhereScene scene(4, 5, 3);
             vorpa_products::Glt glt;
             return vorpa_products::build_lookup_table(scene, {}, &glt);
         },
         "cannot build the lookup table: no pixel of the scene has a valid position",
         {}},
        {"scene files that are not there",
         [](const ScratchDir &dir) {
             std::unique_ptr<vorpa_products::Scene> scene;
             return vorpa_products::open_scene(dir.file("missing.hdr"), {}, &scene);
         },
         ".*missing\\.hdr.*",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that files of one case cannot show up in the entries of the
        // next.
        ScratchDir dir;
        const Status status = c.run(dir);
        EXPECT_FALSE(status.ok());
        EXPECT_NE(status.code, VORPA_OK);
        EXPECT_THAT(status.message, MatchesRegex(c.message));
        EXPECT_EQ(dir.entries(), c.entries);
    }
}

TEST(Products, MissingSceneFilesAreTheScenesFault) {
    ScratchDir dir;
    std::unique_ptr<vorpa_products::Scene> scene;
    const Status missing = vorpa_products::open_scene(dir.file("missing.hdr"), {}, &scene);
    EXPECT_EQ(missing.code, VORPA_ERR_NOT_FOUND);
    EXPECT_TRUE(missing.scene_files);
    // A failed open must leave the caller's pointer null, with no half-opened scene in it.
    EXPECT_EQ(scene, nullptr);
}

// With blocks of one line, the nine lines are split over many blocks, and the same sequence of
// events is required with one thread and with four.
TEST(Products, ProgressArrivesInOrderOnTheCallingThread) {
    const std::size_t bytes = vorpa_cli::block_bytes();
    vorpa_cli::set_block_bytes(1);  // one line a block: many blocks on the workers
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        ScratchDir dir;
        FakeScene scene(9, 5, 3);
        std::vector<ProgressEvent> events;
        std::vector<std::thread::id> callers;
        vorpa_products::ExportOptions o;
        o.output = dir.file("scene.nc");
        o.threads = threads;
        o.progress = [&](const ProgressEvent &e) {
            // The two vectors are filled without a lock, which relies on the callback running on
            // the calling thread; the recorded thread ids check exactly that at the end.
            events.push_back(e);
            callers.push_back(std::this_thread::get_id());
        };
        ASSERT_TRUE(vorpa_products::export_scene(scene, o).ok());
        // Start, at least one Lines event and Finish. This is an ASSERT because front() and back()
        // must not be called on an empty vector.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, ProgressEvent::Kind::Start);
        EXPECT_EQ(events.front().total, 9);
        long done = 0;
        // Walks only the events between the first and the last. The done value is a running total
        // that must grow with each event, but by no fixed step: 2, 5, 9 would pass, 2, 2, 9 would
        // not.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, ProgressEvent::Kind::Lines);
            EXPECT_GT(events[i].done, done);
            done = events[i].done;
        }
        EXPECT_EQ(done, 9);
        EXPECT_EQ(events.back().kind, ProgressEvent::Kind::Finish);
        EXPECT_EQ(events.back().text, "wrote lines 0:9 of 9 to " + o.output);
        for (const std::thread::id &id : callers) EXPECT_EQ(id, std::this_thread::get_id());
    }
    vorpa_cli::set_block_bytes(bytes);
}

// The table of the EMIT export's location group, as the file holds it.
std::vector<std::int32_t> emit_table(const std::string &path, const char *name) {
    // The checks in this helper are EXPECTs because GoogleTest's ASSERT macros work only in
    // functions that return void.
    vorpa_test::NcHandle nc = vorpa_test::open_nc(path);
    int group = -1, var = -1, ndims = 0, dims[2];
    EXPECT_EQ(nc_inq_ncid(*nc, "location", &group), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(group, name, &var), NC_NOERR);
    EXPECT_EQ(nc_inq_var(group, var, nullptr, nullptr, &ndims, dims, nullptr), NC_NOERR);
    // Multiplies the lengths of the dimensions into one flat size, so an 8 by 6 variable gives 48
    // values, in netCDF's order with the last dimension varying fastest.
    std::size_t n = 1;
    for (int d = 0; d < ndims; ++d) {
        std::size_t len = 0;
        nc_inq_dimlen(group, dims[d], &len);
        n *= len;
    }
    std::vector<std::int32_t> values(n);
    EXPECT_EQ(nc_get_var_int(group, var, values.data()), NC_NOERR);
    return values;
}

TEST(Products, LookupTableIsTheOneTheEmitExportWrites) {
    ScratchDir dir;
    FakeScene scene(8, 6, 3);
    vorpa_products::ExportOptions o;
    o.output = dir.file("emit.nc");
    o.layout = vorpa_products::NetCdfLayout::Emit;
    ASSERT_TRUE(vorpa_products::export_scene(scene, o).ok());
    vorpa_products::Glt glt;
    vorpa_products::LookupTableOptions table;
    table.threads = 3;
    table.geographic = true;  // the EMIT layout's grid, in degrees
    ASSERT_TRUE(vorpa_products::build_lookup_table(scene, table, &glt).ok());
    // Without this, two tables with no filled cell at all would compare equal and the test would
    // prove nothing.
    EXPECT_GT(glt.filled, 0u);
    EXPECT_EQ(glt.x, emit_table(o.output, "glt_x"));
    EXPECT_EQ(glt.y, emit_table(o.output, "glt_y"));
}

TEST(Products, GeometryBandsAreTheEnviLocationAndObservationFiles) {
    ScratchDir dir;
    FakeScene scene(7, 5, 3);
    vorpa_products::ExportOptions o;
    o.output = dir.file("fake");
    o.format = vorpa_products::ExportFormat::Envi;
    // The same ground elevation goes to both the export and geometry_bands, so a mismatch cannot
    // come from different input.
    o.elevation_m = 120.5;
    o.elevation_given = true;
    ASSERT_TRUE(vorpa_products::export_scene(scene, o).ok());
    vorpa_products::GeometryOptions g;
    g.terrain.elevation_m = 120.5;
    g.terrain.elevation_given = true;
    g.threads = 2;
    vorpa_products::GeometryBands bands;
    ASSERT_TRUE(vorpa_products::geometry_bands(scene, g, &bands).ok());
    EXPECT_EQ(bands.count, 7);
    const std::vector<char> loc = file_bytes(dir.file("fake_loc"));
    const std::vector<char> obs = file_bytes(dir.file("fake_obs"));
    // The sizes are asserted first because memcmp reads that many bytes from both buffers.
    // Comparing bytes also lets equal NaN patterns match and tells 0.0 from -0.0.
    ASSERT_EQ(loc.size(), bands.location.size() * sizeof(double));
    ASSERT_EQ(obs.size(), bands.observation.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(loc.data(), bands.location.data(), loc.size()), 0);
    EXPECT_EQ(std::memcmp(obs.data(), bands.observation.data(), obs.size()), 0);
}

TEST(Products, UsableCoresAreTheThreadsOfAJobLeftToChoose) {
    EXPECT_GE(vorpa_products::usable_cores(), 1u);
    // Zero asks for the default, one thread for each usable core; an explicit count is expected
    // back unchanged, whatever the machine has.
    EXPECT_EQ(vorpa_products::job_threads(0), vorpa_products::usable_cores());
    EXPECT_EQ(vorpa_products::job_threads(3), 3u);
}

}  // namespace
