// Values as the products write them: times as ISO 8601 text, the angles
// that hold a value, and numbers with a decimal point whatever the caller's
// locale.
#pragma once

#include <string>

namespace vorpa_cli {

// "YYYY-MM-DDTHH:MM:SS.sssZ" of a Unix time.
std::string iso8601(double unix_seconds);

// True for an angle that is neither the fill value (-9999 or below) nor NaN.
bool valid_angle(float angle);

// Numbers written into files use a decimal point whatever the caller's
// locale: the calling thread uses the "C" numeric locale while one is held.
class CNumericScope {
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope &) = delete;
    CNumericScope &operator=(const CNumericScope &) = delete;

private:
    void *c_locale_;
    void *previous_;
};

}  // namespace vorpa_cli
