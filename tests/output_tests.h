// What the tests of the file-writing subcommands (export, quicklook) share:
// death tests that write into the parent's scratch folder, a cap on the size
// of the files written, running the command with one of its streams
// captured, and a keeper of an open netCDF file.
#pragma once

#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "scratch_dir.h"

namespace vorpa_test {

// An open netCDF file, closed with nc_close.
struct NcCloser {
    void operator()(int *id) const {
        nc_close(*id);
        delete id;
    }
};
using NcHandle = std::unique_ptr<int, NcCloser>;

// `path` opened for reading; an empty handle (and a failed check) when it
// cannot be opened.
inline NcHandle open_nc(const std::string &path) {
    int id = -1;
    const int status = nc_open(path.c_str(), NC_NOWRITE, &id);
    EXPECT_EQ(status, NC_NOERR) << nc_strerror(status) << " " << path;
    return status == NC_NOERR ? NcHandle(new int(id)) : NcHandle();
}

// The death tests fork at the death statement instead of running the test
// again in a new process, so that the child writes into the parent's scratch
// folder (removed by the parent) rather than into one of its own that would
// outlive it: a failing write ends the child with _exit.
class ForkedDeathTests {
public:
    ForkedDeathTests() : previous_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "fast");
    }
    ~ForkedDeathTests() { GTEST_FLAG_SET(death_test_style, previous_); }
    ForkedDeathTests(const ForkedDeathTests &) = delete;
    ForkedDeathTests &operator=(const ForkedDeathTests &) = delete;

private:
    std::string previous_;
};

// Caps every file the process writes at `bytes`, as a full disk would stop
// them: for a death test's child, whose writes then fail.
inline void cap_file_size(rlim_t bytes) {
    struct rlimit limit {
        bytes, bytes
    };
    setrlimit(RLIMIT_FSIZE, &limit);
}

#ifdef VORPA_CLI
struct CommandResult {
    int status;        // exit status, or -1 when the command did not exit normally
    std::string text;  // what it wrote on the captured stream
};

// Runs `vorpa ARGS` with standard output (stream 1) or standard error
// (stream 2) captured through a file in `dir` (not a terminal) and the other
// stream thrown away.
inline CommandResult run_vorpa(const std::string &args, const ScratchDir &dir, int stream) {
    const std::string captured = dir.file("captured.txt");
    const std::string redirect =
        stream == 1 ? " >" + captured + " 2>/dev/null" : " >/dev/null 2>" + captured;
    const int raw = std::system((std::string(VORPA_CLI) + " " + args + redirect).c_str());
    std::string text;
    {
        std::ifstream in(captured, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(captured, ignored);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}
#endif

}  // namespace vorpa_test
