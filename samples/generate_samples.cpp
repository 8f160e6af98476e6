// vorpa-samplegen DIR: writes the bundled sample scenes into DIR, one folder
// per instrument.  The scenes committed under samples/ are its output.
#include <cstdio>
#include <cstring>

#include "scene_writer.h"

int main(int argc, char **argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: vorpa-samplegen DIR\n"
                     "Writes the bundled sample scenes into DIR (e.g. samples/).\n");
        return argc == 2 ? 0 : 2;
    }
    for (const std::string &path : vorpa_samples::write_bundled_samples(argv[1]))
        std::printf("wrote %s\n", vorpa_samples::join_path(argv[1], path).c_str());
    return 0;
}
