// The unit a header's "wavelength units" line names for its band centres and
// widths, as a factor to nanometres.  AVIRIS and PRISM headers share it.
#pragma once

namespace vorpa {

// The factor from the unit `word` names to nanometres (1 for nanometres,
// 1000 for micrometres, any case), or 0 for a word that names neither.
double nanometres_per_unit(const char *word);

}  // namespace vorpa
