// The geometry lookup table against the read that gives it its positions:
// an AVIRIS observation-path scene of 2,000 lines x 677 pixels x 224 bands
// (1.35 million pixels), read once through the library on one thread, and
// its lookup table built from the positions of that read (the lines handed
// to the builder, every pixel projected, put into its cell, the holes
// filled), on the threads of --threads.  The goal: building takes at most
// the time of the read.
//
// VORPA_GLT_BENCH_HEADER names another AVIRIS header (opened on its
// observation path) to time instead of the generated scene.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "glt.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace {

namespace fs = std::filesystem;

struct Scene {
    std::string dir;  // the generated scene's folder; empty for a given one
    std::string header;
    Scene() {
        const char *given = std::getenv("VORPA_GLT_BENCH_HEADER");
        if (given != nullptr && *given != '\0') {
            header = given;
            return;
        }
        dir = vorpa_bench::make_temp_dir("vorpa-glt-bench");
        if (dir.empty()) std::abort();
        vorpa_samples::AvirisScene scene;
        scene.lines = 2000;
        scene.samples = 677;
        scene.bands = 224;
        header = vorpa_samples::write_aviris_scene(dir, scene).header;
        sync();
    }
    ~Scene() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};

Scene &scene() {
    static Scene s;
    return s;
}

// The positions of every line, as the read gives them.
struct Positions {
    int lines = 0, pixels = 0;
    std::vector<double> lon, lat;
};

Positions read_scene(const std::string &header) {
    AvirisPrivateData *data = nullptr;
    open_aviris(header.c_str(), "", "", "", &data);
    Positions p;
    p.lines = data->nscan;
    p.pixels = data->npix;
    for (int line = 0; line < data->nscan; ++line) read_aviris(data, line);
    // The record holds every line's positions.
    const std::size_t n = static_cast<std::size_t>(p.lines) * p.pixels;
    p.lon.assign(data->lon, data->lon + n);
    p.lat.assign(data->lat, data->lat + n);
    close_aviris(data);
    std::free(data);
    return p;
}

void BM_ReadScene(benchmark::State &state) {
    const std::string header = scene().header;
    for (auto _ : state)
        vorpa_bench::quietly([&] { benchmark::DoNotOptimize(read_scene(header).lon.data()); });
}
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The table built from the lines of one read, handed to the builder once,
// on `threads` threads.
void BM_BuildGlt(benchmark::State &state, unsigned threads) {
    Positions p;
    vorpa_bench::quietly([&] { p = read_scene(scene().header); });
    vorpa_cli::GltBuilder builder(p.lines, p.pixels);
    for (int line = 0; line < p.lines; ++line) {
        const std::size_t first = static_cast<std::size_t>(line) * p.pixels;
        builder.add_line(line, p.lon.data() + first, p.lat.data() + first);
    }
    vorpa_cli::GltOptions options;
    options.zone = 11;
    std::size_t filled = 0, cells = 0;
    for (auto _ : state) {
        const vorpa_cli::Glt glt = builder.build(options, threads);
        filled = glt.filled;
        cells = glt.cells();
    }
    state.counters["pixels"] = static_cast<double>(p.lines) * p.pixels;
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["filled"] = static_cast<double>(filled);
}

std::string build_name(unsigned threads) {
    return "BM_BuildGlt/glt_threads:" + std::to_string(threads);
}

}  // namespace

// --threads=LIST (or --threads LIST): the thread counts to build the table
// on, comma-separated (0: one per usable core); 1 when not given.
int main(int argc, char **argv) {
    std::vector<unsigned> threads;
    std::vector<char *> rest;
    for (int k = 0; k < argc; ++k) {
        std::string arg = argv[k];
        std::string list;
        if (arg.rfind("--threads=", 0) == 0) {
            list = arg.substr(10);
        } else if (arg == "--threads" && k + 1 < argc) {
            list = argv[++k];
        } else {
            rest.push_back(argv[k]);
            continue;
        }
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            char *end = nullptr;
            const std::string item = list.substr(at, comma - at);
            const unsigned long t = std::strtoul(item.c_str(), &end, 10);
            if (item.empty() || *end != '\0' || t > 1024) {
                std::fprintf(stderr, "glt_bench: --threads takes thread counts: %s\n",
                             list.c_str());
                return 2;
            }
            threads.push_back(static_cast<unsigned>(t));
            at = comma + 1;
        }
    }
    if (threads.empty()) threads.push_back(1);
    for (unsigned t : threads)
        benchmark::RegisterBenchmark(build_name(t).c_str(), BM_BuildGlt, t)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5)
            ->UseRealTime();
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    return vorpa_bench::run_benchmarks(
        count, rest.data(), [&threads](const vorpa_bench::TimeOf &time_of) {
            const double read = time_of("BM_ReadScene/iterations:3/real_time");
            for (unsigned t : threads) {
                const double build = time_of(build_name(t) + "/iterations:5/real_time");
                if (read > 0 && build > 0)
                    std::printf(
                        "lookup table on %u thread(s): %.2fx the time of one single-thread "
                        "read (goal <= 1)\n",
                        t, build / read);
            }
        });
}
