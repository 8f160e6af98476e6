// Fuzzes the AVIRIS header of a scene read through a navigation track: track,
// gain list and image are valid, the header is the input.  (The header's
// dimensions decide how much of the geometry is computed at open.)
#include <string>

#include "harness.h"

namespace vorpa_fuzz {

const Harness kHarness{"aviris_nav_header",
                       {std::string(kNavBase) + "_sc01_ort_img.hdr"},
                       [] { write_aviris_nav_files(); },
                       [] {
                           const std::string base = kNavBase;
                           run_aviris(base + "_sc01_ort_img.hdr", base + "_sc01_ort_img",
                                      base + "_nav.txt", base + "_gains.txt");
                       }};

}  // namespace vorpa_fuzz
