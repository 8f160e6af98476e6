// read_aviris on the observation path (677 pixels, 224 bands) beside its
// floor (line_floors.h): the same line's image read and converted and its
// grid converted, written without the library.  And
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
#include "line_floors.h"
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

// The floor of a read on the observation path (line_floors.h): the line's
// image read and converted, and its grid converted, for the same line.
void BM_ReadAvirisFloor(benchmark::State &state) {
    AvirisPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    const bool swap = endianess() == 1;
    std::vector<unsigned char> raw(static_cast<std::size_t>(kPixels) * kBands * 2);
    std::vector<float> out(static_cast<std::size_t>(kPixels) * kBands);
    std::vector<double> x(kPixels), y(kPixels);
    int line = 0;
    for (auto _ : state) {
        vorpa_bench::floor_aviris_grid(data->pj, line, kPixels, data->easting, data->northing,
                                       data->rotation, data->pixSize, x.data(), y.data());
        vorpa_bench::floor_fread(data->imageFile, line + 1, raw);
        vorpa_bench::floor_int16_bil(reinterpret_cast<const int16_t *>(raw.data()), out.data(),
                                     kPixels, kBands, data->gain, swap);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_pixel(state, kPixels);
}
BENCHMARK(BM_ReadAvirisFloor);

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

// The usual table, then read_aviris's time over its floor's.
int main(int argc, char **argv) {
    return vorpa_bench::run_benchmarks(argc, argv, [](const vorpa_bench::TimeOf &time_of) {
        const double read = time_of("BM_ReadAviris"), floor = time_of("BM_ReadAvirisFloor");
        if (read <= 0 || floor <= 0) return;
        std::printf("read_aviris per line: %.0f ns; %.2f x its floor\n", read, read / floor);
    });
}
