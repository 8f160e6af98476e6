// The whole-scene jobs (the three export layouts and the quicklook) read the
// scene in line blocks on several threads: their files are the same bytes
// whatever the number of threads, and a line that cannot be read stops every
// thread and leaves no file.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <locale.h>
#include <netcdf.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "export.h"
#include "export_emit.h"
#include "export_envi.h"
#include "export_lines.h"
#include "fake_scene.h"
#include "hdf5_chunk_file.h"
#include "output_tests.h"
#include "quicklook.h"
#include "scratch_dir.h"

namespace {

using vorpa_cli::ExportOptions;
using vorpa_test::FakeScene;
using vorpa_test::ScratchDir;

// Blocks of a few lines, so that a small scene makes many of them; the
// default again at the end of the test.
class SmallBlocks {
public:
    explicit SmallBlocks(std::size_t bytes) : previous_(vorpa_cli::block_bytes()) {
        vorpa_cli::set_block_bytes(bytes);
    }
    ~SmallBlocks() { vorpa_cli::set_block_bytes(previous_); }
    SmallBlocks(const SmallBlocks &) = delete;
    SmallBlocks &operator=(const SmallBlocks &) = delete;

private:
    std::size_t previous_;
};

// The bytes of a file.
std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The time of writing (date_created) fixed, for the length of a test: the
// one thing two runs would otherwise differ in.
class FixedWritingTime {
public:
    FixedWritingTime() { setenv("SOURCE_DATE_EPOCH", "1564680000", 1); }
    ~FixedWritingTime() { unsetenv("SOURCE_DATE_EPOCH"); }
    FixedWritingTime(const FixedWritingTime &) = delete;
    FixedWritingTime &operator=(const FixedWritingTime &) = delete;
};

// One whole-scene job: what it writes for the output name `out`, and how
// it runs on a scene.
struct Job {
    const char *name;
    std::function<std::vector<std::string>(const std::string &out)> files;
    std::function<void(vorpa_cli::Scene &, const std::string &out, unsigned threads)> run;
};

ExportOptions options(const std::string &out, unsigned threads) {
    ExportOptions o;
    o.output = out;
    o.quiet = true;
    o.threads = threads;
    return o;
}

const std::vector<Job> &jobs() {
    static const std::vector<Job> all = {
        {"netcdf", [](const std::string &out) { return std::vector<std::string>{out}; },
         [](vorpa_cli::Scene &scene, const std::string &out, unsigned threads) {
             vorpa_cli::export_scene(scene, options(out, threads));
         }},
        {"netcdf --deflate 0",
         [](const std::string &out) { return std::vector<std::string>{out}; },
         [](vorpa_cli::Scene &scene, const std::string &out, unsigned threads) {
             ExportOptions o = options(out, threads);
             o.deflate = 0;
             vorpa_cli::export_scene(scene, o);
         }},
        {"envi", [](const std::string &out) { return vorpa_cli::envi_paths(out); },
         [](vorpa_cli::Scene &scene, const std::string &out, unsigned threads) {
             ExportOptions o = options(out, threads);
             o.format = vorpa_cli::ExportFormat::Envi;
             o.elevation_m = 120.5;
             vorpa_cli::export_envi(scene, o);
         }},
        // As on a file system that reserves no space: every line written at
        // its place by the thread that read it.
        {"envi, line by line",
         [](const std::string &out) { return vorpa_cli::envi_paths(out); },
         [](vorpa_cli::Scene &scene, const std::string &out, unsigned threads) {
             struct LineByLine {
                 LineByLine() { vorpa_cli::set_envi_space_reserved(false); }
                 ~LineByLine() { vorpa_cli::set_envi_space_reserved(true); }
             } line_by_line;
             ExportOptions o = options(out, threads);
             o.format = vorpa_cli::ExportFormat::Envi;
             o.elevation_m = 120.5;
             vorpa_cli::export_envi(scene, o);
         }},
        {"emit",
         [](const std::string &out) {
             return std::vector<std::string>{out, vorpa_cli::emit_observation_path(out)};
         },
         [](vorpa_cli::Scene &scene, const std::string &out, unsigned threads) {
             ExportOptions o = options(out, threads);
             o.layout = vorpa_cli::NetCdfLayout::Emit;
             vorpa_cli::export_emit(scene, o);
         }},
        {"emit --deflate 0",
         [](const std::string &out) {
             return std::vector<std::string>{out, vorpa_cli::emit_observation_path(out)};
         },
         [](vorpa_cli::Scene &scene, const std::string &out, unsigned threads) {
             ExportOptions o = options(out, threads);
             o.layout = vorpa_cli::NetCdfLayout::Emit;
             o.deflate = 0;
             vorpa_cli::export_emit(scene, o);
         }},
        {"quicklook",
         [](const std::string &out) {
             return std::vector<std::string>{out, vorpa_cli::geometry_picture_path(out)};
         },
         [](vorpa_cli::Scene &scene, const std::string &out, unsigned threads) {
             vorpa_cli::QuicklookOptions o;
             o.output = out;
             o.geometry = true;
             o.threads = threads;
             std::FILE *devnull = std::fopen("/dev/null", "w");
             vorpa_cli::set_out(devnull);
             vorpa_cli::write_quicklook(scene, o);
             vorpa_cli::set_out(nullptr);
             std::fclose(devnull);
         }},
    };
    return all;
}

// Scenes in blocks of 4 lines (the CF layout reads blocks of its 64-line
// field chunks, in reads of 4 lines), more blocks than any thread count
// here, on 1, 2 and 7 threads: one of small lines, and one whose lines are
// large enough for the fastest compressor (chunks of 64 KiB and more).
TEST(ParallelJobs, EveryJobWritesTheSameBytesOnAnyNumberOfThreads) {
    const struct { int lines, pixels, bands; } scenes[] = {{300, 6, 30}, {96, 100, 170}};
    const FixedWritingTime fixed;
    for (const auto &size : scenes) {
        const SmallBlocks blocks(4 * static_cast<std::size_t>(size.pixels) * size.bands *
                                 sizeof(float));
        ASSERT_EQ(vorpa_cli::block_lines(FakeScene(size.lines, size.pixels, size.bands)), 4);
        for (const Job &job : jobs()) {
            SCOPED_TRACE(std::string(job.name) + ", " + std::to_string(size.pixels) +
                         " pixels");
            ScratchDir dir;
            std::vector<std::string> single;
            for (unsigned threads : {1u, 2u, 7u}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const std::string out = dir.file("t" + std::to_string(threads) + ".out");
                FakeScene scene(size.lines, size.pixels, size.bands);
                job.run(scene, out, threads);
                EXPECT_EQ(scene.reads(), size.lines) << "every line read once";
                std::vector<std::string> written;
                for (const std::string &f : job.files(out)) written.push_back(file_bytes(f));
                for (const std::string &bytes : written) EXPECT_GT(bytes.size(), 0u);
                if (threads == 1) {
                    single = written;
                    continue;
                }
                ASSERT_EQ(written.size(), single.size());
                for (std::size_t f = 0; f < written.size(); ++f) {
                    const auto diff = std::mismatch(written[f].begin(), written[f].end(),
                                                    single[f].begin(), single[f].end());
                    EXPECT_TRUE(written[f] == single[f])
                        << job.files(out)[f] << " differs from the single-thread file at byte "
                        << (diff.first - written[f].begin()) << " of " << written[f].size();
                }
            }
        }
    }
}

// A scene whose line `bad` cannot be read: the read raises the command's
// failure, as the handle's scene does for a line it cannot read.
class BadLineScene : public FakeScene {
public:
    BadLineScene(int lines, int pixels, int bands, int bad)
        : FakeScene(lines, pixels, bands), bad_(bad) {}
    void read(int line) override {
        ++attempts_;
        if (line == bad_)
            vorpa_cli::raise_failure("export",
                                     vorpa_cli::CommandError("line " + std::to_string(line) +
                                                             " of the scene cannot be read"));
        FakeScene::read(line);
    }
    int attempts() const { return attempts_; }

private:
    int bad_;
    std::atomic<int> attempts_{0};
};

// The failure reaches the job's caller once every thread has stopped: the
// reads end a few blocks after the bad line (not at the end of the scene),
// and no file is left, neither under its name nor a temporary one.
TEST(ParallelJobs, ABadLineStopsEveryThreadAndLeavesNoFile) {
    constexpr int lines = 2000, pixels = 3, bands = 2, bad = 70;
    const SmallBlocks blocks(8 * pixels * bands * sizeof(float));
    for (const Job &job : jobs()) {
        SCOPED_TRACE(job.name);
        ScratchDir dir;
        BadLineScene scene(lines, pixels, bands, bad);
        std::string message;
        {
            const vorpa_cli::FailureHandler handler("export");
            try {
                job.run(scene, dir.file("cut.out"), 7);
            } catch (const vorpa_cli::CommandError &failure) {
                message = failure.what();
            }
        }
        EXPECT_EQ(message, "line 70 of the scene cannot be read");
        EXPECT_GT(scene.attempts(), bad);
        EXPECT_LT(scene.attempts(), lines / 2) << "the threads went on reading";
        EXPECT_TRUE(dir.entries().empty()) << dir.entries().front();
    }
}

// A disk that fills up midway (here a limit on the size of the files this
// process writes, which fallocate and write meet as a full disk would): the
// job reports the file and the system's reason, every thread stops, and no
// file is left.
TEST(ParallelJobs, AFullDiskStopsEveryThreadAndLeavesNoFile) {
    constexpr int lines = 600, pixels = 64, bands = 32;  // 4.9 MB of radiance
    const SmallBlocks blocks(8 * pixels * bands * sizeof(float));
    for (const Job &job : jobs()) {
        if (std::string(job.name) == "quicklook") continue;  // a small picture
        SCOPED_TRACE(job.name);
        ScratchDir dir;
        FakeScene scene(lines, pixels, bands);
        std::string message;
        {
            const vorpa_cli::FailureHandler handler("export");
            // Past the limit a write fails with EFBIG (and would raise
            // SIGXFSZ, ignored here).
            void (*previous_signal)(int) = std::signal(SIGXFSZ, SIG_IGN);
            rlimit previous{};
            getrlimit(RLIMIT_FSIZE, &previous);
            rlimit limit = previous;
            limit.rlim_cur = 256 << 10;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            try {
                job.run(scene, dir.file("full.out"), 7);
            } catch (const vorpa_cli::CommandError &failure) {
                message = failure.what();
            }
            setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, previous_signal);
        }
        EXPECT_NE(message.find(dir.file("full.out")), std::string::npos) << message;
        // The system's reason, in the tests' locale or in C's (the threads
        // of a job format their messages under either).
        locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        const std::string local_reason = std::strerror(EFBIG);
        const std::string c_reason = strerror_l(EFBIG, c_locale);
        freelocale(c_locale);
        EXPECT_TRUE(message.find(local_reason) != std::string::npos ||
                    message.find(c_reason) != std::string::npos)
            << message;
        EXPECT_TRUE(dir.entries().empty()) << dir.entries().front();
    }
}

// The chunk file makes the file HDF5 makes writing each chunk itself, byte
// for byte, and netCDF reads it back.
TEST(ParallelJobs, ChunkFileWritesTheFileHdf5Writes) {
    constexpr std::size_t rows = 150, row_bytes = std::size_t{1} << 20;  // 150 chunks of 1 MiB
    ScratchDir dir;
    const std::string ours = dir.file("ours.nc"), direct = dir.file("direct.nc");
    for (const std::string &path : {ours, direct}) {
        int nc = -1, dim[2], var = -1;
        ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
        ASSERT_EQ(nc_def_dim(nc, "row", rows, &dim[0]), NC_NOERR);
        ASSERT_EQ(nc_def_dim(nc, "byte", row_bytes, &dim[1]), NC_NOERR);
        ASSERT_EQ(nc_def_var(nc, "v", NC_UBYTE, 2, dim, &var), NC_NOERR);
        const std::size_t chunk[2] = {1, row_bytes};
        ASSERT_EQ(nc_def_var_chunking(nc, var, NC_CHUNKED, chunk), NC_NOERR);
        ASSERT_EQ(nc_close(nc), NC_NOERR);
    }
    // Row r: bytes that tell rows and places apart.
    std::vector<std::vector<unsigned char>> data(rows, std::vector<unsigned char>(row_bytes));
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t i = 0; i < row_bytes; ++i)
            data[r][i] = static_cast<unsigned char>((r * 131 + i * 7 + (i >> 12)) & 0xff);

    {
        vorpa_cli::Hdf5ChunkFile file;
        ASSERT_TRUE(file.open(ours));
        const int v = file.dataset("v");
        ASSERT_GE(v, 0);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint64_t offset[2] = {r, 0};
            ASSERT_TRUE(file.write_chunk(v, offset, data[r].data(), row_bytes));
        }
        ASSERT_TRUE(file.close());
    }
    {
        const hid_t f = H5Fopen(direct.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        const hid_t d = H5Dopen2(f, "v", H5P_DEFAULT);
        ASSERT_GE(d, 0);
        for (std::size_t r = 0; r < rows; ++r) {
            const hsize_t offset[2] = {r, 0};
            ASSERT_GE(H5Dwrite_chunk(d, H5P_DEFAULT, 0, offset, row_bytes, data[r].data()), 0);
        }
        H5Dclose(d);
        ASSERT_GE(H5Fclose(f), 0);
    }
    const std::string a = file_bytes(ours), b = file_bytes(direct);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the files differ";
    int nc = -1;
    ASSERT_EQ(nc_open(ours.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    std::vector<unsigned char> row(row_bytes);
    for (std::size_t r : {std::size_t{0}, std::size_t{77}, rows - 1}) {
        const std::size_t start[2] = {r, 0}, count[2] = {1, row_bytes};
        ASSERT_EQ(nc_get_vara_uchar(nc, 0, start, count, row.data()), NC_NOERR);
        EXPECT_TRUE(row == data[r]) << "row " << r;
    }
    nc_close(nc);
}

// run_blocks itself: every block prepared once, consumed in order with the
// slot it was prepared in, whatever the threads; a failure of the consumer
// stops the workers.
TEST(ParallelJobs, BlocksAreConsumedInOrder) {
    for (unsigned threads : {1u, 3u, 16u}) {
        constexpr std::size_t blocks = 200, window = 5;
        std::vector<int> prepared(blocks, 0);
        std::vector<std::size_t> slot_block(window, 0);
        std::vector<std::size_t> order;
        vorpa_cli::run_blocks(
            blocks, threads, window,
            [&](std::size_t slot, std::size_t block, unsigned worker) {
                EXPECT_LT(worker, threads);
                ++prepared[block];
                slot_block[slot] = block;
            },
            [&](std::size_t slot, std::size_t block) {
                EXPECT_EQ(slot, block % window);
                EXPECT_EQ(slot_block[slot], block);
                order.push_back(block);
            });
        std::vector<std::size_t> want(blocks);
        for (std::size_t b = 0; b < blocks; ++b) want[b] = b;
        EXPECT_EQ(order, want) << threads;
        EXPECT_EQ(prepared, std::vector<int>(blocks, 1)) << threads;

        std::atomic<std::size_t> after{0};
        EXPECT_THROW(vorpa_cli::run_blocks(
                         blocks, threads, window,
                         [&](std::size_t, std::size_t block, unsigned) {
                             if (block > 10) ++after;
                         },
                         [&](std::size_t, std::size_t block) {
                             if (block == 3) throw std::runtime_error("stop");
                         }),
                     std::runtime_error);
        // The consumer stopped at block 3, so no worker got beyond block 3 + window.
        EXPECT_EQ(after.load(), 0u) << "blocks prepared beyond the window";
    }
}

// With a finishing step: every block is finished once, after it is consumed
// and before its slot holds another block, and all are finished when
// run_blocks returns; a failure of one stops the others.
TEST(ParallelJobs, BlocksAreFinishedBeforeTheirSlotIsReused) {
    for (unsigned threads : {1u, 3u, 16u}) {
        constexpr std::size_t blocks = 300, window = 6;
        std::mutex mutex;
        std::vector<int> state(blocks, 0);  // 1 prepared, 2 consumed, 3 finished
        std::vector<std::size_t> slot_block(window, SIZE_MAX);
        bool in_order = true;
        vorpa_cli::run_blocks(
            blocks, threads, window,
            [&](std::size_t slot, std::size_t block, unsigned) {
                std::lock_guard<std::mutex> lock(mutex);
                // The block before in this slot is finished.
                if (slot_block[slot] != SIZE_MAX && state[slot_block[slot]] != 3)
                    in_order = false;
                slot_block[slot] = block;
                state[block] = 1;
            },
            [&](std::size_t slot, std::size_t block) {
                std::lock_guard<std::mutex> lock(mutex);
                if (state[block] != 1 || slot_block[slot] != block) in_order = false;
                state[block] = 2;
            },
            [&](std::size_t slot, std::size_t block, unsigned worker) {
                std::lock_guard<std::mutex> lock(mutex);
                if (state[block] != 2 || slot_block[slot] != block || worker >= threads)
                    in_order = false;
                state[block] = 3;
            });
        EXPECT_TRUE(in_order) << threads;
        EXPECT_EQ(state, std::vector<int>(blocks, 3)) << threads;

        std::atomic<std::size_t> after{0};
        EXPECT_THROW(vorpa_cli::run_blocks(
                         blocks, threads, window,
                         [&](std::size_t, std::size_t block, unsigned) {
                             if (block > 10 + window) ++after;
                         },
                         [](std::size_t, std::size_t) {},
                         [](std::size_t, std::size_t block, unsigned) {
                             if (block == 10) throw std::runtime_error("stop");
                         }),
                     std::runtime_error);
        EXPECT_EQ(after.load(), 0u) << "blocks prepared after a failed finish";
    }
}

}  // namespace
