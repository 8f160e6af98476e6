// Fuzzes the position ephemeris of an observation-path scene.
#include <string>

#include "harness.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

const Harness kHarness{
    "ephemeris",
    {std::string(kObsBase) + files::kAvirisEphemeris},
    [] { write_aviris_obs_files(); },
    [] { run_aviris(std::string(kObsBase) + files::kAvirisHeader, "", "", ""); }};

}  // namespace vorpa_fuzz
