// Fuzzes the AVIRIS header of an observation-path scene: observation header
// and image, ephemeris, ".gain" and image are valid, the header is the input.
#include <string>

#include "harness.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

const Harness kHarness{
    "aviris_header",
    {std::string(kObsBase) + files::kAvirisHeader},
    [] { write_aviris_obs_files(); },
    [] { run_aviris(std::string(kObsBase) + files::kAvirisHeader, "", "", ""); }};

}  // namespace vorpa_fuzz
