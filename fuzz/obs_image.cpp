// Fuzzes the observation image (per-pixel angles and time) of an
// observation-path scene.
#include <string>

#include "harness.h"

namespace vorpa_fuzz {

const Harness kHarness{
    "obs_image",
    {std::string(kObsBase) + "_obs_ort"},
    [] { write_aviris_obs_files(); },
    [] { run_aviris(std::string(kObsBase) + "_sc01_ort_img.hdr", "", "", ""); }};

}  // namespace vorpa_fuzz
