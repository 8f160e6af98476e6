// Numbers in scene files are written with a decimal point whatever locale the
// calling process runs under.  Every exported routine that parses or prints
// numbers holds a CLocaleScope for its duration: the calling thread switches
// to the "C" locale and back, so sscanf, atof, strtod and printf inside the
// library read and write files as they are written, and the caller's own
// locale is left as it was.
#pragma once

#include <locale.h>

namespace vorpa {

class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t previous_;
};

}  // namespace vorpa
