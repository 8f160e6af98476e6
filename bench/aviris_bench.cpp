// read_aviris on the observation path (677 pixels, 224 bands) beside its
// floors: the same line's image read alone (readBinScanLine4ruzo_int2) and
// the line's grid conversion alone (one transform of 677 points).  And
// get_nav_data on a track of 1,000 lines of 677 pixels, per pixel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "glemda.h"
#include "nav_record.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace {

constexpr int kPixels = 677;
constexpr int kBands = 224;
constexpr int kLines = 16;
constexpr int kTrackLines = 1000;

using vorpa_bench::make_temp_dir;
using vorpa_bench::per_pixel;
using vorpa_bench::quietly;

// One observation-path scene and one track shared by every benchmark.
struct BenchScene {
    std::string dir;
    AvirisPrivateData *data = nullptr;
    std::string track;

    BenchScene() {
        dir = make_temp_dir("vorpa-aviris-bench");
        if (dir.empty()) return;
        vorpa_samples::AvirisScene scene;
        scene.lines = kLines;
        scene.samples = kPixels;
        scene.bands = kBands;
        const std::string header = vorpa_samples::write_aviris_scene(dir, scene).header;
        quietly([&] { open_aviris(header.c_str(), "", "", "", &data); });
        vorpa_samples::AvirisTrack t;
        t.lines = kTrackLines;
        track = dir + "/track.txt";
        vorpa_samples::write_aviris_track(track, t);
    }
    ~BenchScene() {
        if (data != nullptr) {
            close_aviris(data);
            std::free(data);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

BenchScene &scene() {
    static BenchScene s;
    return s;
}

void BM_ReadAviris(benchmark::State &state) {
    AvirisPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    int line = 0;
    for (auto _ : state) {
        read_aviris(data, line);
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_pixel(state, kPixels);
}
BENCHMARK(BM_ReadAviris);

// Floor 1: the image read of a line, as read_aviris makes it.
void BM_ImageReadFloor(benchmark::State &state) {
    AvirisPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    const int swap = endianess() == 1 ? 1 : 0;
    int line = 0;
    for (auto _ : state) {
        readBinScanLine4ruzo_int2(data->Lt, line + 1, kPixels, data->gain, kBands, kBands,
                                  data->interleave, swap, data->imageFile);
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_pixel(state, kPixels);
}
BENCHMARK(BM_ImageReadFloor);

// Floor 2: the line's grid through the scene's transform, one call.
void BM_LineTransformFloor(benchmark::State &state) {
    AvirisPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    std::vector<double> x(kPixels), y(kPixels);
    const double r = deg2rad(data->rotation);
    int line = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPixels; ++p) {
            x[p] = data->easting + std::cos(r) * p * data->pixSize -
                   std::sin(r) * line * data->pixSize;
            y[p] = data->northing - p * std::sin(r) * data->pixSize -
                   std::cos(r) * line * data->pixSize;
        }
        aviris4ruzo_proj4_convert(data, kPixels, x.data(), y.data());
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_pixel(state, kPixels);
}
BENCHMARK(BM_LineTransformFloor);

// The whole navigation geometry of a 1,000 x 677 scene.
void BM_GetNavData(benchmark::State &state) {
    if (scene().dir.empty()) return state.SkipWithError("no scratch folder");
    const std::size_t n = static_cast<std::size_t>(kTrackLines) * kPixels;
    vorpa_samples::NavRecord record(kTrackLines, kPixels);
    for (auto _ : state) {
        get_nav_data(scene().track.c_str(), kTrackLines, kPixels, &record.data);
        benchmark::ClobberMemory();
    }
    per_pixel(state, static_cast<double>(n));
}
BENCHMARK(BM_GetNavData)->Unit(benchmark::kMillisecond);

}  // namespace

// The usual table, then read_aviris's time over the sum of its floors.
int main(int argc, char **argv) {
    return vorpa_bench::run_benchmarks(argc, argv, [](const vorpa_bench::TimeOf &time_of) {
        const double read = time_of("BM_ReadAviris"), image = time_of("BM_ImageReadFloor"),
                     transform = time_of("BM_LineTransformFloor");
        if (read <= 0 || image <= 0 || transform <= 0) return;
        std::printf("read_aviris per line: %.0f ns; %.2f x (image read + line transform)\n",
                    read, read / (image + transform));
    });
}
