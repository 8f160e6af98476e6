// The time and text stand-ins: exactly what the library relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "glemda.h"
#include "torvix.h"

namespace {

// ymds2unix: Unix times of calendar instants.  Expected values are
// days-since-1970 x 86400 + seconds, worked by hand (exact in float64).
struct CalendarCase {
    int16_t year, month, day;
    double secs;
    double unix_time;
};

const CalendarCase kCalendarCases[] = {
    {1970, 1, 1, 0.0, 0.0},
    {2000, 1, 1, 0.0, 946684800.0},
    {2000, 1, 1, 43200.5, 946728000.5},
    {2000, 3, 1, 0.0, 951868800.0},  // 2000 is a leap year: 29 Feb counted
    {2016, 12, 31, 43200.0, 1483185600.0},
    {2100, 3, 1, 0.0, 4107542400.0},  // 2100 is not a leap year
    {1969, 12, 31, 86399.0, -1.0},
};

TEST(Torvix, UnixTimeOfCalendarInstant) {
    for (const auto &c : kCalendarCases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(ymds2unix(c.year, c.month, c.day, c.secs), c.unix_time);
    }
}

TEST(Torvix, CalendarFieldsOfUnixTime) {
    for (const auto &c : kCalendarCases) {
        SCOPED_TRACE(c.unix_time);
        int16_t year = 0, month = 0, day = 0;
        double secs = -1.0;
        unix2ymds(c.unix_time, &year, &month, &day, &secs);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
        EXPECT_EQ(secs, c.secs);
    }
}

TEST(Torvix, DayOfYearOfUnixTime) {
    struct Case {
        double unix_time;
        int16_t year, doy;
        double secs;
    };
    const Case cases[] = {
        {1483185600.0, 2016, 366, 43200.0},  // 2016-12-31 12:00 UTC, leap year
        {946684800.0, 2000, 1, 0.0},
        {951782400.0 + 3600.25, 2000, 60, 3600.25},  // 2000-02-29 01:00:00.25
        {1551398400.0, 2019, 60, 0.0},               // 2019-03-01, no 29 Feb
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unix_time);
        int16_t year = 0, doy = 0;
        double secs = -1.0;
        unix2yds(c.unix_time, &year, &doy, &secs);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(doy, c.doy);
        EXPECT_EQ(secs, c.secs);
    }
}

TEST(Torvix, DayOfYearAndMillisecondsOfDate) {
    struct Case {
        int32_t year, month, day, hour, minute, second;
        int32_t doy, msec;
    };
    const Case cases[] = {
        {2019, 7, 2, 18, 30, 15, 183, 66615000},
        {2019, 7, 2, 0, 0, 0, 183, 0},
        {2016, 12, 31, 23, 59, 59, 366, 86399000},
        {2016, 1, 18, 16, 36, 46, 18, 59806000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        int32_t year = 0, doy = 0, msec = -1;
        ymdhms2ydmsec(c.year, c.month, c.day, c.hour, c.minute, c.second, &year, &doy, &msec);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(doy, c.doy);
        EXPECT_EQ(msec, c.msec);
    }
}

TEST(Torvix, IsoDateText) {
    struct Case {
        double unix_time;
        const char *text;
    };
    const Case cases[] = {
        {946684800.5, "2000-01-01T00:00:00.500Z"},
        {1453135006.0, "2016-01-18T16:36:46.000Z"},
        // 59.9996 s rounds to the next minute, never to "60.000".
        {946684859.9996, "2000-01-01T00:01:00.000Z"},
        {946771199.9999, "2000-01-02T00:00:00.000Z"},
    };
    for (const auto &c : cases) EXPECT_STREQ(unix2isodate(c.unix_time, 'G'), c.text);
}

TEST(Torvix, TimesThatAreNotDates) {
    // Not a number, infinite or millions of years away: no date, and no
    // undefined conversion of the day count.
    for (const double t : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
        SCOPED_TRACE(t);
        int16_t year = 1, doy = 1;
        double secs = 0.0;
        unix2yds(t, &year, &doy, &secs);
        EXPECT_TRUE(std::isnan(secs)) << secs;
        EXPECT_STREQ(unix2isodate(t, 'G'), "invalid time");
    }
    // Clock fields far out of range do not overflow: the milliseconds keep
    // the low 32 bits of the exact count.
    int32_t year = 0, doy = 0, msec = 0;
    ymdhms2ydmsec(2019, 7, 2, 1000000, 59, 59, &year, &doy, &msec);
    EXPECT_EQ(msec, static_cast<int32_t>(((1000000LL * 60 + 59) * 60 + 59) * 1000));
}

TEST(Glemda, EndianessAnswersForBigEndianSamples) {
    // AVIRIS samples are stored big-endian: they need swapping exactly on a
    // little-endian host.
    const int16_t stored = 0x0102;
    unsigned char first_byte;
    std::memcpy(&first_byte, &stored, 1);
    EXPECT_EQ(endianess(), first_byte == 0x02 ? 1 : 0);
}

TEST(Glemda, SwapReversesBytesOfEveryElement) {
    struct Case {
        int size, count;
        const char *before, *after;
    };
    const Case cases[] = {
        {2, 2, "\x01\x02\x03\x04", "\x02\x01\x04\x03"},
        {4, 1, "\x01\x02\x03\x04", "\x04\x03\x02\x01"},
        {4, 2, "\x01\x02\x03\x04\x05\x06\x07\x08", "\x04\x03\x02\x01\x08\x07\x06\x05"},
        {2, 1, "\x01\x02\x03\x04", "\x02\x01\x03\x04"},  // only `count` elements
        // Longer runs: whole eight-byte words first, then the rest.
        {2, 5, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a",
         "\x02\x01\x04\x03\x06\x05\x08\x07\x0a\x09"},
        {4, 3, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c",
         "\x04\x03\x02\x01\x08\x07\x06\x05\x0c\x0b\x0a\x09"},
        {8, 1, "\x01\x02\x03\x04\x05\x06\x07\x08", "\x08\x07\x06\x05\x04\x03\x02\x01"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " count " + std::to_string(c.count));
        std::string bytes(c.before);
        swapc_bytes(&bytes[0], c.size, c.count);
        EXPECT_EQ(bytes, std::string(c.after));
    }
}

TEST(Glemda, TrimBlanksInPlace) {
    struct Case {
        const char *before, *after;
    };
    const Case cases[] = {
        {"  samples = 677\n", "samples = 677"},
        {"lines   = 1130\r\n", "lines   = 1130"},  // CR LF header line
        {"\t 400.52 ,\r\n", "400.52 ,"},
        {"   \r\n", ""},
        {"", ""},
        {"x", "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        char text[64];
        std::strcpy(text, c.before);
        trimBlanks(text);
        EXPECT_STREQ(text, c.after);  // starts at the address passed
    }
}

}  // namespace
