// checkAvProcessFile: recognising a preprocessed-scene descriptor and copying
// the names it gives, never past the caller's buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

using vorpa_test::ScratchDir;

constexpr int kGuard = 16;       // bytes checked after each buffer
constexpr char kPattern = 0x5a;  // what the guard and unused bytes hold

// The four caller buffers of len characters, each followed by a guard.
struct Buffers {
    explicit Buffers(int len) : len(len) {
        for (auto &b : all)
            b.assign(static_cast<std::size_t>(len > 0 ? len : 0) + kGuard, kPattern);
    }
    int32_t check(const std::string &path) {
        return checkAvProcessFile(path.c_str(), all[0].data(), all[1].data(), all[2].data(),
                                  all[3].data(), len);
    }
    std::string text(int i) const { return std::string(all[i].data()); }
    bool guards_intact() const {
        for (const auto &b : all)
            for (std::size_t i = static_cast<std::size_t>(len > 0 ? len : 0); i < b.size(); ++i)
                if (b[i] != kPattern) return false;
        return true;
    }
    int len;
    std::vector<char> all[4];  // header, image, navigation, gain
};

struct Case {
    const char *what;
    const char *content;
    int32_t result;
    const char *hdr, *img, *nav, *gain;  // expected texts; hdr "keep" = caller's own
};

const Case kCases[] = {
    {"four names",
     "AVIRIS_PREPROC_HDR\nhdrfile = a/f1_x.hdr\nimgfile = a/f1_img\n"
     "navfile = a/nav.txt\ngainfile = a/gains.txt\n",
     1, "a/f1_x.hdr", "a/f1_img", "a/nav.txt", "a/gains.txt"},
    {"marker only", "AVIRIS_PREPROC_HDR\n", 1, "keep", "", "", ""},
    {"an ordinary header", "ENVI\nhdrfile = x\nimgfile = y\n", 0, "keep", "", "", ""},
    {"empty file", "", 0, "keep", "", "", ""},
    {"blank first line", "\nimgfile = y\n", 0, "keep", "", "", ""},
    {"marker inside the first word", "xAVIRIS_PREPROC_HDR_v2 other words\r\nimgfile = i\r\n", 1,
     "keep", "i", "", ""},
    {"marker not in the first word", "HEADER AVIRIS_PREPROC_HDR\nimgfile = i\n", 0, "keep", "",
     "", ""},
    {"key containing a name", "AVIRIS_PREPROC_HDR\nmyimgfile = m.img\n", 1, "keep", "m.img", "",
     ""},
    {"key and no value", "AVIRIS_PREPROC_HDR\nimgfile\nimgfile =\nnavfile = \n", 1, "keep", "",
     "", ""},
    {"no blank before =", "AVIRIS_PREPROC_HDR\nimgfile= a.img\ngainfile=g\n", 1, "keep", "", "",
     ""},
    {"later line wins, any order",
     "AVIRIS_PREPROC_HDR\nimgfile = first\nother = thing\nnavfile = n\nimgfile = second\n", 1,
     "keep", "second", "n", ""},
    {"key with two names", "AVIRIS_PREPROC_HDR\nhdrfile_gainfile = both\n", 1, "both", "", "",
     "both"},
    {"value ends at a blank", "AVIRIS_PREPROC_HDR\n  imgfile   =   a b.img  \n", 1, "keep", "a",
     "", ""},
};

TEST(Descriptor, RecognisesAndCopiesNames) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.write("scene.txt", c.content);
        Buffers b(64);
        std::strcpy(b.all[0].data(), "keep");
        for (int i = 1; i < 4; ++i) std::strcpy(b.all[i].data(), "stale");
        EXPECT_EQ(b.check(path), c.result);
        EXPECT_EQ(b.text(0), c.hdr);
        EXPECT_EQ(b.text(1), c.img);
        EXPECT_EQ(b.text(2), c.nav);
        EXPECT_EQ(b.text(3), c.gain);
        EXPECT_TRUE(b.guards_intact());
    }
}

// A copied name fills the rest of its buffer with terminators, up to len.
TEST(Descriptor, CopyFillsTheBufferWithTerminators) {
    ScratchDir dir;
    const std::string path = dir.write("scene.txt", "AVIRIS_PREPROC_HDR\nimgfile = abc\n");
    Buffers b(32);
    EXPECT_EQ(b.check(path), 1);
    for (int i = 3; i < 32; ++i) EXPECT_EQ(b.all[1][i], '\0') << i;
    EXPECT_EQ(b.all[0][0], kPattern);  // the header buffer was left alone
    EXPECT_TRUE(b.guards_intact());
}

// Lines are read in pieces of len - 1 characters, the rest of a longer line
// as a line of its own; nothing is ever written past len, and below 2 nothing is read.
TEST(Descriptor, ShortBuffersAreNeverOverrun) {
    ScratchDir dir;
    const std::string path =
        dir.write("scene.txt", "AVIRIS_PREPROC_HDR\nimgfile = abcdefghijklmnop\nnavfile = n\n");
    struct LenCase {
        int len;
        int32_t result;
        const char *img, *nav;
    };
    // len 19: "imgfile = abcdefgh" is the first 18-character piece of its line.
    for (const LenCase &c :
         {LenCase{19, 1, "abcdefgh", "n"}, LenCase{40, 1, "abcdefghijklmnop", "n"}}) {
        Buffers b(c.len);
        EXPECT_EQ(b.check(path), c.result) << c.len;
        EXPECT_EQ(b.text(1), c.img) << c.len;
        EXPECT_EQ(b.text(2), c.nav) << c.len;
        EXPECT_TRUE(b.guards_intact()) << c.len;
    }
    // The marker line itself split: its first piece is no marker.
    Buffers split(12);
    EXPECT_EQ(split.check(path), 0);
    EXPECT_TRUE(split.guards_intact());
    Buffers one(1);
    EXPECT_EQ(one.check(path), 0);
    EXPECT_EQ(one.all[1][0], '\0');
    EXPECT_TRUE(one.guards_intact());
    Buffers none(0);
    EXPECT_EQ(none.check(path), 0);
    EXPECT_TRUE(none.guards_intact());
}

TEST(DescriptorDeathTest, MissingFileEndsWithItsName) {
    ScratchDir dir;
    Buffers b(64);
    EXPECT_EXIT(b.check(dir.file("none.txt")), ::testing::ExitedWithCode(255),
                vorpa_test::report("read_aviris", "unable to open .*none\\.txt\n"));
}

}  // namespace
