// Cost of the per-pixel and per-line geometry: pixel geolocation, local
// zenith and azimuth, the Sun vector, and the UTM conversion of a line.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/earth.h"
#include "scene_files.h"
#include "vorpa.h"

namespace {

constexpr int kPixels = 1000;  // a scan line

// Look directions of a 1000-pixel line spread over +-0.5 rad.
std::vector<NavVector> line_looks() {
    std::vector<NavVector> looks(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        const double theta = -0.5 + i * (1.0 / (kPixels - 1));
        looks[i] = {0.0f, static_cast<float>(std::sin(theta)),
                    static_cast<float>(std::cos(theta))};
    }
    return looks;
}

void BM_nav_get_geonav(benchmark::State &state) {
    NavVector pos, vel;
    nav_get_pos(&pos, 34.0f, -118.0f, 8.0f);
    nav_get_vel(&vel, 34.0f, 0.3f, -118.0f, -0.2f);
    const AttitudeAngles att = {1.5f, -0.5f, 2.0f};
    float cells[3][3];
    float *smat[3] = {cells[0], cells[1], cells[2]};
    EllipsoidCoef coef;
    nav_gd_orient(&pos, &vel, &att, smat, &coef);
    const float d = vorpa::kSunDistanceKm;
    const NavVector sun = {0.4f * d, -0.6f * d, 0.69282f * d};
    const std::vector<NavVector> looks = line_looks();
    int i = 0;
    for (auto _ : state) {
        float lon, lat, solz, sola, senz, sena;
        nav_get_geonav(&sun, &pos, &looks[i], &coef, smat, &lon, &lat, &solz, &sola, &senz,
                       &sena);
        benchmark::DoNotOptimize(lon);
        benchmark::DoNotOptimize(sena);
        i = (i + 1) % kPixels;
    }
}
BENCHMARK(BM_nav_get_geonav);

void BM_get_zenaz(benchmark::State &state) {
    NavVector sensor;
    nav_get_pos(&sensor, 34.0f, -118.0f, 8.0f);
    std::vector<float> lons(kPixels), lats(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        lons[i] = -118.05f + 1e-4f * i;
        lats[i] = 34.0f + 2e-5f * i;
    }
    int i = 0;
    for (auto _ : state) {
        float zenith, azimuth;
        get_zenaz(&sensor, &zenith, &azimuth, lons[i], lats[i]);
        benchmark::DoNotOptimize(zenith);
        benchmark::DoNotOptimize(azimuth);
        i = (i + 1) % kPixels;
    }
}
BENCHMARK(BM_get_zenaz);

// Successive lines of one flight: the nutation of the day is cached.
void BM_l_sun(benchmark::State &state) {
    cdata_();
    const int32_t year = 2016, doy = 172;
    double sec = 64800.0;
    for (auto _ : state) {
        float sun[3], rs;
        l_sun_(&year, &doy, &sec, sun, &rs);
        benchmark::DoNotOptimize(sun[0]);
        sec = sec < 70000.0 ? sec + 0.01 : 64800.0;
    }
}
BENCHMARK(BM_l_sun);

// Every call on a new day stamp: the nutation is computed each time.
void BM_l_sun_new_stamp(benchmark::State &state) {
    cdata_();
    const int32_t year = 2016;
    int32_t doy = 1;
    const double sec = 64800.0;
    for (auto _ : state) {
        float sun[3], rs;
        l_sun_(&year, &doy, &sec, sun, &rs);
        benchmark::DoNotOptimize(sun[0]);
        doy = doy % 365 + 1;
    }
}
BENCHMARK(BM_l_sun_new_stamp);

// One scan line of 1000 UTM points through the exported converter, which
// converts the whole line in one PROJ call.  Items are points.
void BM_line_conversion_1000_points(benchmark::State &state) {
    char source[128];
    vorpa::scene_files::utm_definition(11, false, source, sizeof source);
    PJ *first = proj_create_crs_to_crs(nullptr, source,
                                       vorpa::scene_files::kGeographicDefinition, nullptr);
    PJ *pj = proj_normalize_for_visualization(nullptr, first);
    proj_destroy(first);
    if (pj == nullptr) {
        state.SkipWithError("no PROJ transform");
        return;
    }
    PrismPrivateData scene{};
    scene.pj = pj;
    std::vector<double> easting(kPixels), northing(kPixels), x(kPixels), y(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        easting[i] = 384409.0 + 4.4 * i;
        northing[i] = 3762950.0 - 1.7 * i;
    }
    for (auto _ : state) {
        // Fresh eastings and northings each time: a 16 KB copy, about 1 us.
        x = easting;
        y = northing;
        prism_proj4_convert(&scene, kPixels, x.data(), y.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    proj_destroy(pj);
}
BENCHMARK(BM_line_conversion_1000_points);

}  // namespace

BENCHMARK_MAIN();
