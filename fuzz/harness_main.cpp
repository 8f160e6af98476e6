// The frame of every fuzz harness: scratch folder, companions, PROJ warm-up,
// AFL's deferred fork server, and the one input written where the harness
// names it.  See harness.h.
#include <proj.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "harness.h"
#include "scene_writer.h"
#include "vorpa.h"

// Under AddressSanitizer a huge allocation costs time in proportion to its
// size (its shadow is poisoned), where the system's allocator hands out
// untouched pages at once: a header that claims a scene of many gigabytes
// would pass for a hang.  Allocations above 256 MB (a scene of 32 million
// pixels in double precision, far beyond any flight line) fail as on a small
// machine, and the library reports the failure itself.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

std::string g_scratch;  // removed at exit by the replay build

#ifndef __AFL_HAVE_MANUAL_CONTROL
void remove_scratch() {
    std::error_code error;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, error);
}
#endif

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz_%s: %s: %s\n", vorpa_fuzz::kHarness.kind, what.c_str(),
                 std::strerror(errno));
    std::exit(2);
}

std::string read_all(const std::string &path) {
    std::string bytes;
    if (path.empty()) {
        bytes.assign(std::istreambuf_iterator<char>(std::cin.rdbuf()), {});
        return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return bytes;
}

void write_all(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path);
}

// The scratch folder: $VORPA_FUZZ_DIR when set (created if needed and kept;
// a fuzzing campaign gives each harness its own), else a new temporary
// folder that the replay build removes at exit.  The fork server's children
// must not remove the folder they share, so the AFL build never does.
void enter_scratch() {
    const char *fixed = std::getenv("VORPA_FUZZ_DIR");
    if (fixed != nullptr && fixed[0] != '\0') {
        std::error_code error;
        std::filesystem::create_directories(fixed, error);
        if (error) fail(std::string("cannot create ") + fixed);
        g_scratch = fixed;
    } else {
        std::string pattern =
            (std::filesystem::temp_directory_path() /
             (std::string("vorpa-fuzz-") + vorpa_fuzz::kHarness.kind + "-XXXXXX"))
                .string();
        if (mkdtemp(pattern.data()) == nullptr) fail("cannot create " + pattern);
        g_scratch = pattern;
#ifndef __AFL_HAVE_MANUAL_CONTROL
        std::atexit(remove_scratch);
#endif
    }
    if (chdir(g_scratch.c_str()) != 0) fail("cannot enter " + g_scratch);
}

// Opens PROJ's database and builds one UTM transform, so that the scenes'
// own transforms (built in every run) find PROJ ready.
void warm_up_proj() {
    cdata_();
    char source[128];
    vorpa::scene_files::utm_definition(11, false, source, sizeof source);
    PJ *first = proj_create_crs_to_crs(nullptr, source,
                                       vorpa::scene_files::kGeographicDefinition, nullptr);
    if (first == nullptr) return;
    PJ *normalized = proj_normalize_for_visualization(nullptr, first);
    proj_destroy(first);
    proj_destroy(normalized);
}

#ifdef __AFL_HAVE_MANUAL_CONTROL
// Ends a fuzzing run at once with the status exit() was given: streams are
// flushed, but the exit-time destructors of PROJ and its database, which cost
// more than the run itself under AddressSanitizer, are skipped.  The replay
// build exits normally, so those destructors still run under the sanitizers
// for every kept input.
void leave_now(int status, void *) {
    std::fflush(nullptr);
    _exit(status);
}
#endif

int usage(int status) {
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: fuzz_%s [FILE]\n"
                 "       fuzz_%s --write-seeds DIR\n"
                 "Writes FILE (standard input when absent) as the scene's",
                 vorpa_fuzz::kHarness.kind, vorpa_fuzz::kHarness.kind);
    for (const std::string &name : vorpa_fuzz::kHarness.fuzzed_files)
        std::fprintf(status == 0 ? stdout : stderr, " %s", name.c_str());
    std::fprintf(status == 0 ? stdout : stderr,
                 " among valid companions, then opens, reads and closes the scene.\n"
                 "--write-seeds writes the valid file(s) of that kind into DIR.\n");
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    std::string input;
    std::string seed_dir;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(0);
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0)
        seed_dir = std::filesystem::absolute(argv[2]).string();
    else if (argc == 2)
        input = std::filesystem::absolute(argv[1]).string();
    else if (argc != 1)
        return usage(2);

    enter_scratch();
    vorpa_fuzz::kHarness.prepare();
    if (!seed_dir.empty()) {
        std::filesystem::create_directories(seed_dir);
        int n = 0;
        for (const std::string &name : vorpa_fuzz::kHarness.fuzzed_files)
            write_all(seed_dir + "/valid-" + std::to_string(n++), read_all(name));
        return 0;
    }
    warm_up_proj();

#ifdef __AFL_HAVE_MANUAL_CONTROL
    __AFL_INIT();
    // Registered last, so it runs before every other exit handler.
    on_exit(leave_now, nullptr);
#endif

    const std::string bytes = read_all(input);
    for (const std::string &name : vorpa_fuzz::kHarness.fuzzed_files) write_all(name, bytes);
    vorpa_fuzz::kHarness.run();
    return 0;
}
