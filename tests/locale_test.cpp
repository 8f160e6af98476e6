// Numbers in headers are read as the files write them, whatever locale the
// caller has set.  The test main runs every test under de_DE.UTF-8, whose
// decimal separator is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scratch_dir.h"
#include "vorpa.h"

namespace {

// True when the caller's locale reads and writes a decimal comma.
bool decimal_comma_in_force() {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return std::strcmp(text, "1,5") == 0 && std::strtod("2,25", nullptr) == 2.25 &&
           std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

TEST(CallerLocale, HeaderDecimalsReadWithADecimalPoint) {
    ASSERT_TRUE(decimal_comma_in_force()) << "the test main sets de_DE.UTF-8";

    struct Case {
        const char *line, *tag;
        float want;
    };
    const Case cases[] = {
        {"pixel size =       16.4000", "pixel size", 16.4f},
        {"rotation angle =       27.0000", "rotation angle", 27.0f},
        {"data gain values = 0.0125", "data gain values", 0.0125f},
        {"upper left corner (1,1) (Easting) =        663139.01", "Easting", 663139.01f},
        {"wavelength = 365.9298e0", "wavelength", 365.9298f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(checkTagLine_f(c.line, c.tag), c.want);
    }
    // A comma is no decimal separator in a header, whatever the locale.
    EXPECT_EQ(checkTagLine_f("pixel size = 16,4", "pixel size"), 16.0f);
    EXPECT_TRUE(decimal_comma_in_force()) << "the caller's locale must be left as it was";
}

TEST(CallerLocale, WavelengthListWordsAndTheirValues) {
    vorpa_test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write(
        "list.hdr", "wavelength = {\r\n 365.9298 ,\r\n 375.5940 ,\r\n 2497.0360 }\r\n");
    vorpa_test::FilePtr fp = vorpa_test::open_for_reading(path);
    ASSERT_NE(fp, nullptr);
    char key[500], value[500];
    readNextLine_jpl(fp.get(), key, value);
    EXPECT_STREQ(key, "wavelength");
    EXPECT_STREQ(value, "{");
    const char *want_words[] = {"365.9298", "375.5940", "2497.0360"};
    const char *want_separators[] = {",", ",", "}"};
    const float want_values[] = {365.9298f, 375.594f, 2497.036f};
    for (int i = 0; i < 3; ++i) {
        char first[500], second[500];
        readWavInfo_jpl(fp.get(), second, first);
        EXPECT_STREQ(first, want_words[i]);
        EXPECT_STREQ(second, want_separators[i]);
        // The word as a value line, the way a per-band list is converted.
        const std::string as_line = std::string("band = ") + first;
        EXPECT_EQ(checkTagLine_f(as_line.c_str(), "band"), want_values[i]);
    }
    EXPECT_TRUE(decimal_comma_in_force()) << "the caller's locale must be left as it was";
}

}  // namespace
