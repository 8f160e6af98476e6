// Fuzzes the position ephemeris of an observation-path scene.
#include <string>

#include "harness.h"

namespace vorpa_fuzz {

const Harness kHarness{
    "ephemeris",
    {std::string(kObsBase) + "_lonlat_eph"},
    [] { write_aviris_obs_files(); },
    [] { run_aviris(std::string(kObsBase) + "_sc01_ort_img.hdr", "", "", ""); }};

}  // namespace vorpa_fuzz
