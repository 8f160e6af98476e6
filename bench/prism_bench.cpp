// read_prism on a scene of 1,000 pixels and 285 bands, beside its floor
// (line_floors.h): the same line's image read and converted, its grid
// converted and the sensor and solar angles of every pixel, written without
// the library's single-precision steps (the sensor position and the Sun, one
// per line, come from the library).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "internal/earth.h"
#include "line_floors.h"
#include "scene_writer.h"
#include "torvix.h"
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

// The floor of a read (line_floors.h): the line's image read and converted,
// its grid converted, the sensor above the centre pixel and the Sun of the
// line's time, and both targets' zenith and azimuth at every pixel in
// double precision.
void BM_ReadPrismFloor(benchmark::State &state) {
    PrismPrivateData *data = scene().data;
    if (data == nullptr) return state.SkipWithError("cannot open the scene");
    std::vector<unsigned char> raw(static_cast<std::size_t>(kPixels) * kBands * 4);
    std::vector<float> out(static_cast<std::size_t>(kPixels) * kBands);
    std::vector<double> x(kPixels), y(kPixels);
    std::vector<float> senz(kPixels), sena(kPixels), solz(kPixels), sola(kPixels);
    int line = 0;
    for (auto _ : state) {
        vorpa_bench::floor_prism_grid(data->pj, line, kPixels, data->easting, data->northing,
                                      data->rotation, data->pixSize, x.data(), y.data());
        double sensor[3];
        getPosVec(sensor, static_cast<float>(y[kPixels / 2]),
                  static_cast<float>(x[kPixels / 2]), data->alt);
        const double t = data->startTime + line;
        int16_t year16, doy16;
        double seconds;
        unix2yds(t, &year16, &doy16, &seconds);
        const int32_t year = year16, doy = doy16;
        float unit[3], au;
        l_sun_(&year, &doy, &seconds, unit, &au);
        const double d = vorpa::kSunDistanceKm;
        const double sun[3] = {unit[0] * d, unit[1] * d, unit[2] * d};
        for (int p = 0; p < kPixels; ++p)
            vorpa_bench::floor_two_views(sensor, sun, x[p], y[p], &senz[p], &sena[p], &solz[p],
                                         &sola[p]);
        vorpa_bench::floor_fread(data->imageFile, line + 1, raw);
        vorpa_bench::floor_float_bil_unit_gain(reinterpret_cast<const float *>(raw.data()),
                                               out.data(), kPixels, kBands);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(senz.data());
        benchmark::DoNotOptimize(sola.data());
        benchmark::ClobberMemory();
        line = (line + 1) % kLines;
    }
    per_line_counters(state);
}

BENCHMARK(BM_ReadPrism)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPrismFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

// The usual table, then read_prism's time over its floor's.
int main(int argc, char **argv) {
    return vorpa_bench::run_benchmarks(argc, argv, [](const vorpa_bench::TimeOf &time_of) {
        const double read = time_of("BM_ReadPrism"), floor = time_of("BM_ReadPrismFloor");
        if (read <= 0 || floor <= 0) return;
        std::printf("read_prism per line: %.1f us, per pixel: %.3f us; %.2f x its floor\n",
                    read, read / kPixels, read / floor);
    });
}
