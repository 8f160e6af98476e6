// vorpa export against its floor, the reading of the same scene through the
// library alone: an AVIRIS observation-path scene of 2,000 lines x 677
// pixels x 224 bands (about 600 MB of int16 radiance, 1.2 GB of float
// radiance in the NetCDF file), exported with --deflate 0 and with the
// default level 1, the chunks compressed on one thread per core.  The summary
// gives each export's time over the read's; the goals are at most 1.5 for
// --deflate 0 and at most 3.0 for the default.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "export.h"
#include "products.h"
#include "scene.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 2000;

// The generated scene, written once for the whole program.
struct Generated {
    std::string dir;
    std::string header;
    Generated() {
        dir = vorpa_bench::make_temp_dir("vorpa-export-bench");
        if (dir.empty()) std::abort();
        vorpa_samples::AvirisScene scene;
        scene.lines = kLines;
        scene.samples = 677;
        scene.bands = 224;
        header = vorpa_samples::write_aviris_scene(dir, scene).header;
        sync();  // no write-back of the scene pending during the runs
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
    for (auto _ : state) vorpa_bench::quietly([&] { read_all(g.header); });
    state.counters["lines/s"] =
        benchmark::Counter(double{kLines} * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Export(benchmark::State &state) {
    Generated &g = generated();
    vorpa_cli::ExportOptions options;
    options.output = g.dir + "/export.nc";
    options.deflate = static_cast<int>(state.range(0));
    options.quiet = true;
    for (auto _ : state) {
        // A fresh output each time, and no dirty pages left by the last one:
        // replacing it would add the freeing of its 1.2 GB, and its pending
        // write-back would throttle this export's writes.
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(options.output, ignored);
        sync();
        state.ResumeTiming();
        vorpa_bench::quietly([&] {
            std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_scene(g.header, {});
            const vorpa_products::Status status = vorpa_products::export_scene(*scene, options);
            if (!status.ok()) state.SkipWithError(status.message.c_str());
        });
    }
    state.counters["lines/s"] =
        benchmark::Counter(double{kLines} * state.iterations(), benchmark::Counter::kIsRate);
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

// The usual table, then each export's time over the read's.
int main(int argc, char **argv) {
    return vorpa_bench::run_benchmarks(argc, argv, [](const vorpa_bench::TimeOf &time_of) {
        const double read = time_of("BM_ReadThroughLibrary/iterations:5/real_time");
        if (read <= 0) return;
        for (const char *level : {"0", "1"}) {
            const double export_time =
                time_of(std::string("BM_Export/deflate:") + level + "/iterations:5/real_time");
            if (export_time > 0)
                std::printf("export --deflate %s: %.2f x the read through the library alone\n",
                            level, export_time / read);
        }
    });
}
