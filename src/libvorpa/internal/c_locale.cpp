#include "internal/c_locale.h"

namespace vorpa {

namespace {
locale_t c_locale() {
    // Created once; lives for the process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}
}  // namespace

CLocaleScope::CLocaleScope() : previous_(uselocale(c_locale())) {}

CLocaleScope::~CLocaleScope() { uselocale(previous_); }

}  // namespace vorpa
