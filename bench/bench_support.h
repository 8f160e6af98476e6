// What the benchmark programs share: a scratch folder, calls with the
// library's progress lines kept out of the table, a per-pixel counter, and a
// main() that prints the usual table followed by the program's own summary
// of its times (its ratios to the floors it measures).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorpa_bench {

// A new folder "<temp>/<stem>-XXXXXX"; empty when it cannot be made.
inline std::string make_temp_dir(const char *stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// Runs `call` with the library's progress lines (standard output) sent to
// /dev/null.
template <typename F>
void quietly(F call) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    call();
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null >= 0) close(null);
}

// A "per_pixel" counter: the time of one iteration divided among its pixels.
inline void per_pixel(benchmark::State &state, double pixels_per_iteration) {
    state.counters["per_pixel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * pixels_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The real time per iteration of a benchmark by its name, 0 when it did not
// run.
using TimeOf = std::function<double(const std::string &name)>;
using Summary = std::function<void(const TimeOf &time_of)>;

// The console table, then `summary`.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(Summary summary) : summary_(std::move(summary)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        summary_([this](const std::string &name) {
            const auto it = times_.find(name);
            return it == times_.end() ? 0.0 : it->second;
        });
    }

private:
    Summary summary_;
    std::map<std::string, double> times_;
};

// The body of a benchmark program's main().
inline int run_benchmarks(int argc, char **argv, Summary summary) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorpa_bench
