// Scan-line readers against their floors (line_floors.h): an AVIRIS-sized
// BIL line (677 pixels x 224 bands of byte-swapped int16, about 300 KB, with
// AVIRIS's default gains) and a PRISM-sized one (608 pixels x 285 bands of
// float32, gains 1.0), as the library reads them.
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "line_floors.h"
#include "vorpa.h"

namespace {

constexpr int kLines = 8;

struct Image {
    std::string path;
    std::FILE *fp = nullptr;
};

// A temporary image of kLines lines of npix x nb samples of `size` bytes.
Image make_image(int npix, int nb, int size) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vorpa-bench-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    Image image;
    if (fd < 0) return image;
    image.path = name.data();
    std::vector<unsigned char> line(static_cast<std::size_t>(npix) * nb * size);
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<unsigned char>(i * 7 + 3);
    for (int n = 0; n < kLines; ++n)
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    close(fd);
    image.fp = std::fopen(name.data(), "rb");
    return image;
}

void release(Image &image) {
    if (image.fp != nullptr) std::fclose(image.fp);
    if (!image.path.empty()) unlink(image.path.c_str());
}

// The gains of the library's own cases: AVIRIS's default int16 gains
// (300, 600, 1200 by band), PRISM's 1.0.
std::vector<double> gains(bool float_samples, int nb) {
    std::vector<double> gain(static_cast<std::size_t>(nb), 1.0);
    if (!float_samples)
        for (int b = 0; b < nb; ++b) gain[b] = b < 110 ? 300.0 : b < 160 ? 600.0 : 1200.0;
    return gain;
}

// One BIL line read by the library's reader or by the floor; the two must
// give the same numbers, which is checked once before timing.
template <bool kFloat>
void reader(benchmark::State &state, bool floor) {
    const int npix = kFloat ? 608 : 677;
    const int nb = kFloat ? 285 : 224;
    const int size = kFloat ? 4 : 2;
    constexpr int kBil = 1;
    const int swap = kFloat ? 0 : 1;
    Image image = make_image(npix, nb, size);
    if (image.fp == nullptr) {
        state.SkipWithError("cannot write the image");
        return;
    }
    const std::vector<double> gain = gains(kFloat, nb);
    std::vector<float> out(static_cast<std::size_t>(npix) * nb);
    std::vector<float> check(out.size());
    std::vector<unsigned char> raw(static_cast<std::size_t>(npix) * nb * size);
    auto read = [&](int line, float *dst, bool by_floor) {
        if (!by_floor) {
            if (kFloat)
                readBinScanLine_float(dst, line, npix, gain.data(), nb, nb, kBil, swap,
                                      image.fp);
            else
                readBinScanLine4ruzo_int2(dst, line, npix, gain.data(), nb, nb, kBil, swap,
                                          image.fp);
            return;
        }
        vorpa_bench::floor_fread(image.fp, line, raw);
        if (kFloat)
            vorpa_bench::floor_float_bil_unit_gain(reinterpret_cast<const float *>(raw.data()),
                                                   dst, npix, nb);
        else
            vorpa_bench::floor_int16_bil(reinterpret_cast<const int16_t *>(raw.data()), dst,
                                         npix, nb, gain.data(), swap == 1);
    };
    read(3, out.data(), false);
    read(3, check.data(), true);
    if (std::memcmp(out.data(), check.data(), out.size() * sizeof(float)) != 0) {
        release(image);
        state.SkipWithError("the floor does not give the reader's numbers");
        return;
    }
    int line = 1;
    for (auto _ : state) {
        read(line, out.data(), floor);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        line = line % kLines + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(raw.size()));
    release(image);
}

void BM_Int16Reader(benchmark::State &state) { reader<false>(state, false); }
void BM_Int16Floor(benchmark::State &state) { reader<false>(state, true); }
void BM_Float32Reader(benchmark::State &state) { reader<true>(state, false); }
void BM_Float32Floor(benchmark::State &state) { reader<true>(state, true); }

BENCHMARK(BM_Int16Reader);
BENCHMARK(BM_Int16Floor);
BENCHMARK(BM_Float32Reader);
BENCHMARK(BM_Float32Floor);

}  // namespace

// The usual table, then each reader's time over its floor's.
int main(int argc, char **argv) {
    return vorpa_bench::run_benchmarks(argc, argv, [](const vorpa_bench::TimeOf &time_of) {
        for (const char *kind : {"Int16", "Float32"}) {
            const double r = time_of(std::string("BM_") + kind + "Reader");
            const double f = time_of(std::string("BM_") + kind + "Floor");
            if (r <= 0 || f <= 0) continue;
            std::printf("%s BIL reader: %.2f x its floor\n", kind, r / f);
        }
    });
}
