// Fuzzes the two gain files with the same bytes: first as the ".gain" file of
// an observation-path scene, then as the gain file a caller names for a
// navigation-path scene.  The ".gain" reader stops quietly at the first value
// that is not a number, so most inputs reach the second reader too.
#include <string>

#include "harness.h"

namespace files = vorpa::scene_files;

namespace vorpa_fuzz {

const Harness kHarness{
    "gain",
    {std::string(kObsBase) + files::kAvirisGain, std::string(kNavBase) + "_gains.txt"},
    [] {
        write_aviris_obs_files();
        write_aviris_nav_files();
    },
    [] {
        run_aviris(std::string(kObsBase) + files::kAvirisHeader, "", "", "");
        const std::string base = kNavBase;
        run_aviris(base + files::kAvirisHeader, base + files::kAvirisImage, base + "_nav.txt",
                   base + "_gains.txt");
    }};

}  // namespace vorpa_fuzz
