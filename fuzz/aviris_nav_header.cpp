// Fuzzes the AVIRIS header of a scene read through a navigation track: track,
// gain list and image are valid, the header is the input.  (The header's
// dimensions decide how much of the geometry is computed at open.)
#include <string>

#include "harness.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

const Harness kHarness{"aviris_nav_header",
                       {std::string(kNavBase) + files::kAvirisHeader},
                       [] { write_aviris_nav_files(); },
                       [] {
                           const std::string base = kNavBase;
                           run_aviris(base + files::kAvirisHeader, base + files::kAvirisImage,
                                      base + "_nav.txt", base + "_gains.txt");
                       }};

}  // namespace vorpa_fuzz
