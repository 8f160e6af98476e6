/*
 * Lower-cases the word and compares it whole with two lists of spellings, so "NM" gives 1 while
 * "nm" with a trailing blank gives 0.
 */
#include "internal/wavelength_units.h"

#include <cctype>
#include <string>

namespace vorpa {

double nanometres_per_unit(const char *word) {
    std::string unit;
    // tolower is undefined for negative values, which non-ASCII bytes can be as plain char.
    for (const char *c = word; *c != '\0'; ++c)
        unit += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (const char *nm : {"nanometers", "nanometer", "nanometres", "nanometre", "nm"})
        if (unit == nm) return 1.0;
    for (const char *um : {"micrometers", "micrometer", "micrometres", "micrometre", "microns",
                           "micron", "um", "\xc2\xb5m", "\xce\xbcm"})
        if (unit == um) return 1000.0;
    return 0.0;
}

}  // namespace vorpa
