// Fuzzes the PRISM header: the scene's image is valid, the header is the input.
#include <string>

#include "harness.h"

namespace vorpa_fuzz {

const Harness kHarness{"prism_header",
                       {kPrismHeader},
                       [] { write_prism_files(); },
                       [] { run_prism(kPrismHeader); }};

}  // namespace vorpa_fuzz
