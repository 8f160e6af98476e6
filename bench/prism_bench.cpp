// read_prism on a scene of 1,000 pixels and 285 bands, beside its floors: the
// same line's image read alone (readBinScanLine_float) and the line's grid
// conversion alone (one transform of 1,000 points).  Also the angles alone
// (two get_zenaz per pixel), the remaining per-pixel work of a read.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "internal/earth.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace {

constexpr int kPixels = 1000;
constexpr int kBands = 285;
constexpr int kLines = 16;

// One scene shared by every benchmark, written into a temporary folder and
// opened with the library's progress lines out of the way.
struct BenchScene {
    std::string dir;
    PrismPrivateData *data = nullptr;

    BenchScene() {
        dir = vorpa_bench::make_temp_dir("vorpa-prism-bench");
        if (dir.empty()) return;
        vorpa_samples::PrismScene scene;
        scene.lines = kLines;
        scene.samples = kPixels;
        scene.bands = kBands;
        const std::string header = vorpa_samples::write_prism_scene(dir, scene).header;
        vorpa_bench::quietly([&] { open_prism(header.c_str(), &data); });
    }
    ~BenchScene() {
        if (data != nullptr) close_prism(data);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

BenchScene &scene() {
    static BenchScene s;
    return s;
}

void per_line_counters(benchmark::State &state) { vorpa_bench::per_pixel(state, kPixels); }

void BM_ReadPrism(benchmark::State &state) {
    PrismPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    int line = 0;
    for (auto _ : state) {
        read_prism(data, line);
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_line_counters(state);
}

void BM_ImageReadAlone(benchmark::State &state) {
    PrismPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    int line = 0;
    for (auto _ : state) {
        readBinScanLine_float(data->Lt, line + 1, data->npix, data->gain, data->numBands,
                              data->numBands, data->interleave, 0, data->imageFile);
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_line_counters(state);
}

void BM_TransformAlone(benchmark::State &state) {
    PrismPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    std::vector<double> x(kPixels), y(kPixels);
    int line = 0;
    const double rho = deg2rad(data->rotation);
    for (auto _ : state) {
        // The line's grid, then its conversion: what read_prism does first.
        for (int p = 0; p < kPixels; ++p) {
            x[p] = (std::cos(rho) * p * data->pixSize + data->easting) +
                   (std::sin(rho) * line) * data->pixSize;
            y[p] = (p * std::sin(rho) * data->pixSize + data->northing) -
                   (std::cos(rho) * line) * data->pixSize;
        }
        prism_proj4_convert(data, kPixels, x.data(), y.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_line_counters(state);
}

void BM_AnglesAlone(benchmark::State &state) {
    PrismPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    read_prism(data, 0);
    // The sensor above the centre pixel and the Sun at the scene start.
    double pos[3];
    getPosVec(pos, static_cast<float>(data->lat[kPixels / 2]),
              static_cast<float>(data->lon[kPixels / 2]), data->alt);
    const NavVector sensor = {static_cast<float>(pos[0]), static_cast<float>(pos[1]),
                              static_cast<float>(pos[2])};
    const int32_t year = data->year, doy = data->doy;
    const double seconds = data->msec / 1000.0;
    float unit[3], au;
    l_sun_(&year, &doy, &seconds, unit, &au);
    const float d = vorpa::kSunDistanceKm;
    const NavVector sun = {unit[0] * d, unit[1] * d, unit[2] * d};
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) {
            const auto lon = static_cast<float>(data->lon[i]);
            const auto lat = static_cast<float>(data->lat[i]);
            get_zenaz(&sensor, &data->senz[i], &data->sena[i], lon, lat);
            get_zenaz(&sun, &data->solz[i], &data->sola[i], lon, lat);
        }
        benchmark::ClobberMemory();
    }
    per_line_counters(state);
}

BENCHMARK(BM_ReadPrism)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageReadAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnglesAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

// The usual table, then read_prism's time over the sum of its floors.
int main(int argc, char **argv) {
    return vorpa_bench::run_benchmarks(argc, argv, [](const vorpa_bench::TimeOf &time_of) {
        const double read = time_of("BM_ReadPrism"), image = time_of("BM_ImageReadAlone"),
                     transform = time_of("BM_TransformAlone"),
                     angles = time_of("BM_AnglesAlone");
        if (read <= 0 || image <= 0 || transform <= 0) return;
        std::printf("read_prism per line: %.1f us, per pixel: %.3f us\n", read, read / kPixels);
        std::printf(
            "read_prism: %.2f x (image read + transform), %.2f x (image read + "
            "transform + angles)\n",
            read / (image + transform), read / (image + transform + angles));
    });
}
