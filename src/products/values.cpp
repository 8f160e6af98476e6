#include "values.h"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "vorpa.h"

namespace vorpa_cli {

std::string iso8601(double unix_seconds) {
    // Not a number, infinite, or millions of years away: not a date (and
    // beyond what a time_t conversion may be given).
    if (!(std::fabs(unix_seconds) <= 1e14)) return "(no time)";
    // Milliseconds first, so that 59.9996 s is written as the next second.
    const double ms_total = std::round(unix_seconds * 1000.0);
    const double whole = std::floor(ms_total / 1000.0);
    const auto ms = static_cast<int>(ms_total - whole * 1000.0);
    const auto seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (gmtime_r(&seconds, &tm) == nullptr) return "(no time)";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

bool valid_angle(float angle) { return angle > VORPA_FILL_ANGLE; }

CNumericScope::CNumericScope()
    : c_locale_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))), previous_(nullptr) {
    if (c_locale_ != nullptr) previous_ = uselocale(static_cast<locale_t>(c_locale_));
}

CNumericScope::~CNumericScope() {
    if (c_locale_ == nullptr) return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(c_locale_));
}

}  // namespace vorpa_cli
