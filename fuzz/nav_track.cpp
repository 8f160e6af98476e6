// Fuzzes the navigation track of a navigation-path scene.
#include <string>

#include "harness.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

// The track's path is spelled twice, in the list of fuzzed files and in the run; both must stay
// equal, or the input lands in a file the run never opens.
const Harness kHarness{"nav_track",
                       {std::string(kNavBase) + "_nav.txt"},
                       [] { write_aviris_nav_files(); },
                       [] {
                           const std::string base = kNavBase;
                           run_aviris(base + files::kAvirisHeader, base + files::kAvirisImage,
                                      base + "_nav.txt", base + "_gains.txt");
                       }};

}  // namespace vorpa_fuzz
