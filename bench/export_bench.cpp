// vorpa export against its floor, the reading of the same scene through the
// library alone: an AVIRIS observation-path scene of 2,000 lines x 677
// pixels x 224 bands (about 600 MB of int16 radiance, 1.2 GB of float
// radiance in the NetCDF file), exported with --deflate 0 and with the
// default level 1.  Each export reports `vs_read`, its time over the read's.
// Goal: at most 1.3 for --deflate 0.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "export.h"
#include "scene.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace {

namespace fs = std::filesystem;

// The generated scene, written once for the whole program.
struct Generated {
    std::string dir;
    std::string header;
    double read_seconds = 0;  // mean time of one full read through the library
    Generated() {
        std::string pattern =
            (fs::temp_directory_path() / "vorpa-export-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        vorpa_samples::AvirisScene scene;
        scene.lines = 2000;
        scene.samples = 677;
        scene.bands = 224;
        header = vorpa_samples::write_aviris_scene(dir, scene).header;
        sync();
    }
    ~Generated() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Generated &generated() {
    static Generated g;
    return g;
}

// The library's progress lines go to a file, not into the benchmark table.
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        std::FILE *sink = std::fopen("/dev/null", "w");
        dup2(fileno(sink), 1);
        std::fclose(sink);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void read_all(const std::string &header) {
    AvirisPrivateData *data = nullptr;
    open_aviris(header.c_str(), "", "", "", &data);
    float sum = 0;
    for (int line = 0; line < data->nscan; ++line) {
        read_aviris(data, line);
        sum += data->Lt[line % data->npix] + static_cast<float>(data->lon[line]);
    }
    benchmark::DoNotOptimize(sum);
    close_aviris(data);
    std::free(data);
}

void BM_ReadThroughLibrary(benchmark::State &state) {
    Generated &g = generated();
    QuietStdout quiet;
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        read_all(g.header);
        total +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g.read_seconds = total / static_cast<double>(state.iterations());
    state.counters["lines/s"] =
        benchmark::Counter(2000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Export(benchmark::State &state) {
    Generated &g = generated();
    QuietStdout quiet;
    if (g.read_seconds == 0) {  // run alone: time one read for the ratio
        auto start = std::chrono::steady_clock::now();
        read_all(g.header);
        g.read_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    vorpa_cli::ExportOptions options;
    options.output = g.dir + "/export.nc";
    options.deflate = static_cast<int>(state.range(0));
    options.quiet = true;
    options.force = true;
    double total = 0;
    for (auto _ : state) {
        // A fresh output each time, and no dirty pages left by the last one:
        // replacing it would add the freeing of its 1.2 GB, and its pending
        // write-back would throttle this export's writes.
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(options.output, ignored);
        sync();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_aviris_scene(g.header, {});
        vorpa_cli::export_scene(*scene, options);
        scene.reset();
        total +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["lines/s"] =
        benchmark::Counter(2000.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["vs_read"] =
        total / static_cast<double>(state.iterations()) / g.read_seconds;
    std::error_code ignored;
    fs::remove(options.output, ignored);
}

BENCHMARK(BM_ReadThroughLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Export)
    ->ArgName("deflate")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
