/*
 * torvix.h — time conversions (UTC calendar, Unix time).
 *
 * Unix time: seconds since 1970-01-01 00:00:00 UTC, float64.  Calendar fields
 * are those of the UTC date (month 1..12, day from 1); day of year counts from
 * 1 for 1 January; seconds of the day count from 0 h and may carry a fraction.
 * No leap seconds.
 */
#ifndef TORVIX_H
#define TORVIX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Unix time of year-month-day plus `secs` seconds of the day. */
double ymds2unix(int16_t year, int16_t month, int16_t day, double secs);

/* Year, day of year and seconds of the day of a Unix time. */
void unix2yds(double usec, int16_t *year, int16_t *doy, double *secs);

/* Year, month, day and seconds of the day of a Unix time. */
void unix2ymds(double usec, int16_t *year, int16_t *month, int16_t *day, double *secs);

/* Day of year and milliseconds of the day of a calendar date and time; the
 * year is passed through. */
void ymdhms2ydmsec(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                   int32_t second, int32_t *yearOut, int32_t *doy, int32_t *msec);

/* The instant as "YYYY-MM-DDTHH:MM:SS.sssZ".  The code letter selects the
 * calendar; "G" (Gregorian, UTC) is the only one.  The text lives in storage
 * that the next call reuses. */
const char *unix2isodate(double usec, char code);

#ifdef __cplusplus
}
#endif

#endif /* TORVIX_H */
