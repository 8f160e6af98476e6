// Scan-line readers against their floor: one seek and one read of the same
// line into a buffer that already exists.  An AVIRIS-sized line (677 pixels x
// 224 bands of int16, about 300 KB) and a PRISM-sized one (608 pixels x 285
// bands of float32), each read in both interleaves.
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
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

template <bool kFloat>
void reader(benchmark::State &state, bool floor) {
    const int npix = kFloat ? 608 : 677;
    const int nb = kFloat ? 285 : 224;
    const int interleave = static_cast<int>(state.range(0));
    const int size = kFloat ? 4 : 2;
    Image image = make_image(npix, nb, size);
    if (image.fp == nullptr) {
        state.SkipWithError("cannot write the image");
        return;
    }
    const std::vector<double> gain(static_cast<std::size_t>(nb), 2.5);
    std::vector<float> out(static_cast<std::size_t>(npix) * nb);
    std::vector<unsigned char> raw(static_cast<std::size_t>(npix) * nb * size);
    int line = 1;
    for (auto _ : state) {
        if (floor) {
            fseeko(image.fp, static_cast<off_t>(line - 1) * static_cast<off_t>(raw.size()),
                   SEEK_SET);
            benchmark::DoNotOptimize(std::fread(raw.data(), 1, raw.size(), image.fp));
            benchmark::DoNotOptimize(raw.data());
        } else if (kFloat) {
            readBinScanLine_float(out.data(), line, npix, gain.data(), nb, nb, interleave, 0,
                                  image.fp);
        } else {
            readBinScanLine4ruzo_int2(out.data(), line, npix, gain.data(), nb, nb, interleave,
                                      1, image.fp);
        }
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

BENCHMARK(BM_Int16Reader)->Arg(0)->Arg(1);
BENCHMARK(BM_Int16Floor)->Arg(0)->Arg(1);
BENCHMARK(BM_Float32Reader)->Arg(0)->Arg(1);
BENCHMARK(BM_Float32Floor)->Arg(0)->Arg(1);

}  // namespace

// The usual table, then each reader's time over its floor.
int main(int argc, char **argv) {
    return vorpa_bench::run_benchmarks(argc, argv, [](const vorpa_bench::TimeOf &time_of) {
        for (const char *kind : {"Int16", "Float32"}) {
            for (const char *arg : {"0", "1"}) {
                const std::string suffix = std::string("/") + arg;
                const double r = time_of(std::string("BM_") + kind + "Reader" + suffix);
                const double f = time_of(std::string("BM_") + kind + "Floor" + suffix);
                if (r <= 0 || f <= 0) continue;
                std::printf("%s reader, interleave %s: %.2f x the floor\n", kind, arg, r / f);
            }
        }
    });
}
