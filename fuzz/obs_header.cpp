// Fuzzes the observation header of an observation-path scene.
#include <string>

#include "harness.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

const Harness kHarness{
    "obs_header",
    {std::string(kObsBase) + files::kAvirisObsHeader},
    [] { write_aviris_obs_files(); },
    [] { run_aviris(std::string(kObsBase) + files::kAvirisHeader, "", "", ""); }};

}  // namespace vorpa_fuzz
