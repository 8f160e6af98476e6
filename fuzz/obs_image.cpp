// Fuzzes the observation image (per-pixel angles and time) of an
// observation-path scene.
#include <string>

#include "harness.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

const Harness kHarness{
    "obs_image",
    {std::string(kObsBase) + files::kAvirisObsImage},
    [] { write_aviris_obs_files(); },
    [] { run_aviris(std::string(kObsBase) + files::kAvirisHeader, "", "", ""); }};

}  // namespace vorpa_fuzz
