// Fuzzes the AVIRIS header of an observation-path scene: observation header
// and image, ephemeris, ".gain" and image are valid, the header is the input.
#include <string>

#include "harness.h"

namespace vorpa_fuzz {

const Harness kHarness{
    "aviris_header",
    {std::string(kObsBase) + "_sc01_ort_img.hdr"},
    [] { write_aviris_obs_files(); },
    [] { run_aviris(std::string(kObsBase) + "_sc01_ort_img.hdr", "", "", ""); }};

}  // namespace vorpa_fuzz
