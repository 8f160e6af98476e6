#include "torvix.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of days_from_civil.
void civil_from_days(long long z, int *y, unsigned *m, unsigned *d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (*m <= 2));
}

// Unix times this far from the epoch (about 3 million years) are not dates;
// the bound keeps every day count well inside the integer types below.
constexpr double kMaxAbsTime = 1e14;

// Splits a Unix time into whole days since the epoch and seconds of the day.
// A time that is not a number or lies beyond kMaxAbsTime gives day 0 and
// seconds that are not a number.
void split_days(double usec, long long *days, double *secs) {
    if (!(std::fabs(usec) <= kMaxAbsTime)) {
        *days = 0;
        *secs = std::nan("");
        return;
    }
    const double d = std::floor(usec / kSecondsPerDay);
    *days = static_cast<long long>(d);
    *secs = usec - d * kSecondsPerDay;
}

}  // namespace

extern "C" {

double ymds2unix(int16_t year, int16_t month, int16_t day, double secs) {
    const long long days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days) * kSecondsPerDay + secs;
}

void unix2ymds(double usec, int16_t *year, int16_t *month, int16_t *day, double *secs) {
    long long days;
    split_days(usec, &days, secs);
    int y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    *year = static_cast<int16_t>(y);
    *month = static_cast<int16_t>(m);
    *day = static_cast<int16_t>(d);
}

void unix2yds(double usec, int16_t *year, int16_t *doy, double *secs) {
    long long days;
    split_days(usec, &days, secs);
    int y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    *year = static_cast<int16_t>(y);
    *doy = static_cast<int16_t>(days - days_from_civil(y, 1, 1) + 1);
}

void ymdhms2ydmsec(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                   int32_t second, int32_t *yearOut, int32_t *doy, int32_t *msec) {
    *yearOut = year;
    *doy = static_cast<int32_t>(
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        days_from_civil(year, 1, 1) + 1);
    // In 64 bits, so that fields far out of range cannot overflow; the result
    // keeps the low 32 bits.
    const long long ms = ((static_cast<long long>(hour) * 60 + minute) * 60 + second) * 1000LL;
    *msec = static_cast<int32_t>(ms);
}

const char *unix2isodate(double usec, char code) {
    // One text per thread, so that scenes opened on several threads at once
    // each get their own.
    static thread_local char text[64];
    (void)code;  // Only the Gregorian UTC calendar is known.
    long long days;
    double secs;
    split_days(usec, &days, &secs);
    if (std::isnan(secs)) {
        std::snprintf(text, sizeof text, "invalid time");
        return text;
    }
    // Round to milliseconds first so that 59.9996 s does not print as 60.000.
    long long ms = std::llround(secs * 1000.0);
    if (ms >= 86400000LL) {
        ms -= 86400000LL;
        ++days;
    }
    int y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    const long long s = ms / 1000;
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", y, m, d,
                  s / 3600, (s / 60) % 60, s % 60, ms % 1000);
    return text;
}

}  // extern "C"
