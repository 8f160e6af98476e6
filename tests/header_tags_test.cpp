// Header lines, tags and scene base names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "scratch_dir.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

using vorpa_test::FilePtr;
using vorpa_test::ScratchDir;

using vorpa_test::Text;

// Marks a row whose call must return a null pointer. The tests compare a row's field with it as a
// pointer, so an expected empty string stays distinct from no match: "lines = " expects "", while
// "lines" alone expects kNone.
constexpr const char *kNone = nullptr;

// ---------------------------------------------------------------------------
// Tag functions
// ---------------------------------------------------------------------------

struct TagCase {
    const char *line;
    const char *tag;
    const char *text;  // checkTagLine and checkTagLine_m; kNone for no match
    // A line without a value gives -999, but a value that does not begin with a number gives 0, so
    // "lines" gives -999 and "lines = " gives 0. The float form follows the same rule.
    int32_t as_int;    // checkTagLine_i
    float as_float;    // checkTagLine_f
};

// The value is the second piece between runs of "=", with the blanks at its ends removed: "lines
// == 7 =" splits into "lines ", " 7 " and gives "7". The integer form stops at the first character
// that is not a digit, so "-12.5e1 m" gives -12, while the float form reads the exponent too and
// gives -125.
const TagCase kTagCases[] = {
    {"lines = 512", "lines", "512", 512, 512.0f},
    // The tag matches anywhere in the line, the value part included.
    {"wavelength units = Nanometers", "wavelength", "Nanometers", 0, 0.0f},
    {"description = {lines}", "lines", "{lines}", 0, 0.0f},
    {"a = b = c", "a", "b", 0, 0.0f},
    // A run of "=" is one separator and a leading one makes no empty piece:
    // "x" is the first piece, so there is no value.
    {"== x", "x", kNone, -999, -999.0f},
    {"lines", "lines", kNone, -999, -999.0f},
    {"lines = ", "lines", "", 0, 0.0f},
    {"Lines = 512", "lines", kNone, -999, -999.0f},  // case-sensitive
    {"lines == 7 =", "lines", "7", 7, 7.0f},
    // Real headers: padding before "=", a decimal value, a key inside the
    // description block.
    {"lines   = 1130", "lines", "1130", 1130, 1130.0f},
    {"rotation angle =       27.0000", "rotation angle", "27.0000", 27, 27.0f},
    {"UTM zone =           17", "UTM zone", "17", 17, 17.0f},
    {"upper left corner (1,1) (Northing) =        4406866.6}", "Northing", "4406866.6}",
     4406866, 4406866.5f},  // 4406866.6 rounded to float32 is 4406866.5
    // Leading numbers: the rest of the value is ignored.
    {"pixel size = -12.5e1 m", "pixel size", "-12.5e1 m", -12, -125.0f},
    {"gain = +42abc", "gain", "+42abc", 42, 42.0f},
    {"gain = .5", "gain", ".5", 0, 0.5f},
    {"gain = 0.1", "gain", "0.1", 0, 0.1f},  // rounded to float32
    // Only decimal numbers: no hexadecimal, inf or nan forms.
    {"gain = 0x10", "gain", "0x10", 0, 0.0f},
    {"gain = nan", "gain", "nan", 0, 0.0f},
    {"gain = 1e", "gain", "1e", 1, 1.0f},
    // An integer beyond the int32 range is held at the end of the range.
    {"count = 99999999999", "count", "99999999999", INT32_MAX, 99999997952.0f},
    {"count = -99999999999", "count", "-99999999999", INT32_MIN, -99999997952.0f},
};

// Runs all four functions over each row, so the text, work-buffer, integer and float forms are
// held to one reading of the same line.
TEST(TagFunctions, ValueAsTextAndNumber) {
    for (const auto &c : kTagCases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\" tag \"" + c.tag + "\"");
        // The text is copied before the first call because c.line is just a pointer; comparing it
        // with itself afterwards would hide a change made in place.
        const std::string line_before = c.line;
        const char *text = checkTagLine(c.line, c.tag);
        if (c.text == kNone) {
            // The message is streamed only when the check fails, and then text is not null, so
            // printing it is valid.
            EXPECT_EQ(text, nullptr) << text;
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
        // Holds the 1023 characters that count and the terminating null.
        char work[1024];
        const char *in_work = checkTagLine_m(c.line, work, c.tag);
        if (c.text == kNone) {
            EXPECT_EQ(in_work, nullptr) << in_work;
        } else {
            ASSERT_NE(in_work, nullptr);
            EXPECT_STREQ(in_work, c.text);
            // The result must point into the caller's buffer, not to storage of the function's
            // own, so it lasts as long as work does and is not to be freed.
            EXPECT_TRUE(in_work >= work && in_work < work + sizeof work);
        }
        EXPECT_EQ(checkTagLine_i(c.line, c.tag), c.as_int);
        EXPECT_EQ(checkTagLine_f(c.line, c.tag), c.as_float);
        EXPECT_EQ(std::string(c.line), line_before);  // the caller's line is never changed
    }
}

TEST(TagFunctions, OnlyTheFirst1023CharactersCount) {
    // The tag "lines" at offset 1018 ends at character 1023 and is found; at
    // offset 1019 its last letter lies past the copy and it is not.
    struct Case {
        std::size_t offset;
        bool found;
    };
    for (const Case c : {Case{1018, true}, Case{1019, false}, Case{1500, false}}) {
        SCOPED_TRACE(c.offset);
        const std::string prefix = "k = v";
        const std::string line = prefix + std::string(c.offset - prefix.size(), 'v') + "lines";
        // Confirms that the line was built as meant: 5 characters of prefix and 1013 of filling
        // put the tag at offset 1018.
        ASSERT_EQ(line.find("lines"), c.offset);
        const char *text = checkTagLine(line.c_str(), "lines");
        EXPECT_EQ(text != nullptr, c.found);
        if (text != nullptr) {
            // The value starts at offset 4, after "k = ", and runs to the end of the copy: 1023 -
            // 4 = 1019 characters, the tag's own letters included.
            EXPECT_EQ(std::strlen(text), 1019u);  // "v..." cut at 1023
        }
        // Here 0 means that the tag was found but its value starts with "v", not a number; -999
        // means that the tag was not found.
        EXPECT_EQ(checkTagLine_i(line.c_str(), "lines"), c.found ? 0 : -999);
        char work[1024];
        EXPECT_EQ(checkTagLine_m(line.c_str(), work, "lines") != nullptr, c.found);
    }
}

TEST(TagFunctions, WorkBufferMayHoldTheLineItself) {
    // Source and destination are the same array here, so the function has to cope with a line that
    // already stands in its work buffer.
    char work[1024] = "map info = {UTM, 1, 1}";
    EXPECT_STREQ(checkTagLine_m(work, work, "map info"), "{UTM, 1, 1}");
}

TEST(TagFunctions, CallerTokenisingIsNotDisturbed) {
    char caller[] = "one,two,three";
    // strtok keeps its place in hidden state between calls. If a tag function called strtok
    // itself, the later calls with a null pointer would go on in that function's line instead of
    // returning "two" and "three".
    char *word = std::strtok(caller, ",");
    ASSERT_STREQ(word, "one");
    EXPECT_STREQ(checkTagLine("lines = 512", "lines"), "512");
    EXPECT_STREQ(checknspTagLine("rotation = 75", "rotation"), " 75");
    EXPECT_EQ(checkTagLine_i("bands = 224", "bands"), 224);
    EXPECT_STREQ(std::strtok(nullptr, ","), "two");
    EXPECT_STREQ(std::strtok(nullptr, ","), "three");
}

TEST(TagFunctions, PieceAfterTheTagUntrimmed) {
    struct Case {
        const char *line, *tag, *piece;
    };
    // The line is split at "=", and the piece after the first one holding the tag is returned with
    // its blanks. In the first row "rotation" ends the piece "Meters, rotation", so the result is
    // "75.0}". A tag in the last piece gives null, unlike checkTagLine, which returns that piece
    // for "description = {lines}".
    const Case cases[] = {
        {"map info = {UTM, 1.000, ..., units=Meters, rotation=75.0}", "rotation", "75.0}"},
        {"map info = { UTM , 1 , 1 , 663139.010 , 4406866.600 , 16.400 , 16.400 , 17 , North "
         ", WGS-84 , units=Meters , rotation=-27.0000 }",
         "rotation", "-27.0000 }"},
        {"rotation = 75", "rotation", " 75"},
        {"map info = {UTM, units=Meters}", "units", "Meters}"},
        {"map info = {UTM}", "rotation", kNone},  // tag absent
        {"x = rotation", "rotation", kNone},      // nothing follows its piece
        {"a=b", "a=b", kNone},                    // no single piece holds the tag
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\" tag \"" + c.tag + "\"");
        const char *piece = checknspTagLine(c.line, c.tag);
        if (c.piece == kNone) {
            EXPECT_EQ(piece, nullptr) << piece;
        } else {
            ASSERT_NE(piece, nullptr);
            EXPECT_STREQ(piece, c.piece);
        }
    }
}

// ---------------------------------------------------------------------------
// Line readers
// ---------------------------------------------------------------------------

struct LineCase {
    const char *line;            // as written, line end included
    // Both are empty unless the whole pattern of word, "=" and word is met. "samples=677" is a
    // single word to the reader, so it gives no key either.
    const char *key, *value;     // readNextLine_jpl
    // The first two words separated by blanks, whatever they are; a line with fewer than two gives
    // two empty strings.
    const char *first, *second;  // readWavInfo_jpl
};

const LineCase kLineCases[] = {
    {"samples = 677\r\n", "samples", "677", "samples", "="},
    {"samples =677\r\n", "samples", "677", "samples", "=677"},
    {"samples=677\r\n", "", "", "", ""},
    {"samples= 677\r\n", "", "", "samples=", "677"},
    {"400.52 ,\r\n", "", "", "400.52", ","},
    {"2496.24 }\r\n", "", "", "2496.24", "}"},
    {"2496.24}\r\n", "", "", "", ""},
    {"\r\n", "", "", "", ""},
    {"lines   = 1130\r\n", "lines", "1130", "lines", "="},  // padding before "="
    {"  bands = 10  \r\n", "bands", "10", "bands", "="},    // blanks at both ends
    {" 365.9298 , 375.5940 ,\n", "", "", "365.9298", ","},  // LF only
    {"data type = 4\r\n", "", "", "data", "type"},          // "%s = %s" stops at "type"
    {"a = b c\r\n", "a", "b", "a", "="},
};

// Puts all the rows into one file, in table order, and each test reads it through a single stream.
// A call that takes more or less than its own line therefore shifts the rows after it and makes
// them fail too.
class LineReaders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        std::string text;
        for (const auto &c : kLineCases) text += c.line;
        path_ = dir_.write("lines.hdr", text);
    }
    FilePtr open() const { return vorpa_test::open_for_reading(path_); }

    ScratchDir dir_;
    std::string path_;
};

TEST_F(LineReaders, KeyAndValue) {
    FilePtr fp = open();
    ASSERT_NE(fp, nullptr);
    for (const auto &c : kLineCases) {
        SCOPED_TRACE(c.line);
        // The old contents show that a line which does not match clears both buffers; otherwise a
        // caller would take the previous line's key and value for this one's.
        char key[500] = "stale", value[500] = "stale";
        readNextLine_jpl(fp.get(), key, value);
        EXPECT_STREQ(key, c.key);
        EXPECT_STREQ(value, c.value);
    }
}

TEST_F(LineReaders, TwoWords) {
    FilePtr fp = open();
    ASSERT_NE(fp, nullptr);
    for (const auto &c : kLineCases) {
        SCOPED_TRACE(c.line);
        char first[500] = "stale", second[500] = "stale";
        // The buffer for the second word comes before the one for the first. Both are char
        // pointers, so the compiler does not notice a swap.
        readWavInfo_jpl(fp.get(), second, first);
        EXPECT_STREQ(first, c.first);
        EXPECT_STREQ(second, c.second);
    }
}

TEST(LongLines, A600CharacterLineTakesTwoCalls) {
    // The first call takes exactly 499 characters, the next call the rest.
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string part1 = "alpha = " + std::string(491, 'v');  // 499 characters
    const std::string part2 = "beta = " + std::string(94, 'w');    // 101 characters
    ASSERT_EQ((part1 + part2).size(), 600u);
    const std::string path = dir.write("long.hdr", part1 + part2 + "\r\nlast = 1\r\n");
    FilePtr fp = vorpa_test::open_for_reading(path);
    ASSERT_NE(fp, nullptr);
    // Room for 499 characters and the terminating null, which is why the long line is split after
    // its 499th character.
    char key[500], value[500];
    readNextLine_jpl(fp.get(), key, value);
    EXPECT_STREQ(key, "alpha");
    EXPECT_EQ(std::string(value), std::string(491, 'v'));
    readNextLine_jpl(fp.get(), key, value);
    EXPECT_STREQ(key, "beta");
    EXPECT_EQ(std::string(value), std::string(94, 'w'));
    // Finding "last" here shows that the second call also took the line end; a leftover "\r\n"
    // would have been read as a line of its own, with an empty key.
    readNextLine_jpl(fp.get(), key, value);
    EXPECT_STREQ(key, "last");
    EXPECT_STREQ(value, "1");
}

// Reads two lines from `path` with readNextLine_jpl or readWavInfo_jpl.
void read_two_lines(const std::string &path, bool key_value) {
    FilePtr fp = vorpa_test::open_for_reading(path);
    char first[500];
    char second[500];
    // The file given by the death test has one line, so the first call succeeds and the second
    // meets the end of the file. Should both return, the function returns as well and EXPECT_EXIT
    // fails.
    for (int i = 0; i < 2; ++i) {
        if (key_value)
            readNextLine_jpl(fp.get(), first, second);
        else
            readWavInfo_jpl(fp.get(), second, first);
    }
}

TEST(LineReadersDeathTest, EndOfFileEndsTheProcess) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("short.hdr", "samples = 677\r\n");
    // Anchored at both ends, so the process may write nothing else to standard error.
    const std::string kReport =
        "^" + vorpa_test::report("jplaeriallib",
                                 "unable to read all of the required metadata from "
                                 "aviris/prism file\n$");
    // The statement runs in a child process, which leaves this one alive to check the other
    // reader. A crash by signal does not count as exit code 1.
    EXPECT_EXIT(read_two_lines(path, true), ::testing::ExitedWithCode(1), kReport);
    EXPECT_EXIT(read_two_lines(path, false), ::testing::ExitedWithCode(1), kReport);
}

// ---------------------------------------------------------------------------
// Scene base names
// ---------------------------------------------------------------------------

TEST(BaseNames, CutAtTheFirstUnderscoreOfTheFileName) {
    struct Case {
        const char *path, *aviris, *prism;
    };
    // The AVIRIS name keeps the underscore and the one character after it, if there is one; the
    // PRISM name stops before the underscore. An underscore in a directory name does not count, as
    // "a_b/c.hdr" shows. The position passed over is that of the whole path, so "_abc" gives no
    // name but "/x/_abc" does.
    const Case cases[] = {
        {"data/f180601t01p00r07rdn_e_sc01_ort_img.hdr", "data/f180601t01p00r07rdn_e",
         "data/f180601t01p00r07rdn"},
        {"prm20160118t163646_rdn_ort.hdr", "prm20160118t163646_r", "prm20160118t163646"},
        {"/x/_abc", "/x/_a", "/x/"},
        {"a_b/c.hdr", kNone, kNone},
        {"_abc", kNone, kNone},
        {"abc_", "abc_", "abc"},
        {"", kNone, kNone},
        {"dir_1/", kNone, kNone},
        // An "_" in the first position of the path is passed over, not the next.
        {"_a_b.hdr", "_a_b", "_a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("path \"") + c.path + "\"");
        Text aviris(getinbasename_av(c.path));
        ::testing::internal::CaptureStdout();
        Text prism(getinbasename(c.path));
        // Ends the capture before any check runs. It began after the AVIRIS call, so it holds the
        // output of getinbasename alone.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (c.aviris == kNone) {
            EXPECT_EQ(aviris, nullptr);
        } else {
            ASSERT_NE(aviris, nullptr);
            EXPECT_STREQ(aviris.get(), c.aviris);
        }
        if (c.prism == kNone) {
            EXPECT_EQ(prism, nullptr);
        } else {
            ASSERT_NE(prism, nullptr);
            EXPECT_STREQ(prism.get(), c.prism);
        }
        // The line is printed even when no name is found, with nothing after the "=". The null is
        // replaced by "" because a std::string cannot be joined with a null pointer.
        EXPECT_EQ(printed, std::string("2)getinbasename=") + (c.prism ? c.prism : "") + "\n");
    }
}

}  // namespace
