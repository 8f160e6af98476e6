// The five scan-line readers, on small images written by the tests.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "internal/line_gains.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

using vorpa_test::FilePtr;
using vorpa_test::ScratchDir;

constexpr int kBip = 0;
constexpr int kBil = 1;
constexpr float kFill = -32767.0f;

enum class Reader { kRuzoInt2, kMevtFloat, kSubInt2, kInt2, kFloat };

struct ReaderInfo {
    Reader reader;
    const char *name;
    bool float_samples;
    bool band_major;
    bool swaps_on_any_flag;  // float readers swap on any non-zero flag, int16 only on 1
};

const ReaderInfo kReaders[] = {
    {Reader::kRuzoInt2, "readBinScanLine4ruzo_int2", false, true, false},
    {Reader::kMevtFloat, "readBinScanLine4Mevt_float", true, true, true},
    {Reader::kSubInt2, "readBinScanLine_sub_int2", false, false, false},
    {Reader::kInt2, "readBinScanLine_int2", false, false, false},
    {Reader::kFloat, "readBinScanLine_float", true, false, true},
};

bool reader_swaps(const ReaderInfo &r, int flag) {
    return r.swaps_on_any_flag ? flag != 0 : flag == 1;
}

// Calls a reader; readBinScanLine_int2 has one band count, so it converts
// every band of the file.
int32_t call_reader(Reader reader, float *out, int32_t line, int32_t npix, const double *gain,
                    int32_t nbOut, int32_t nbFile, int32_t interleave, int32_t swap,
                    std::FILE *fp) {
    switch (reader) {
        case Reader::kRuzoInt2:
            return readBinScanLine4ruzo_int2(out, line, npix, gain, nbOut, nbFile, interleave,
                                             swap, fp);
        case Reader::kMevtFloat:
            return readBinScanLine4Mevt_float(out, line, npix, gain, nbOut, nbFile, interleave,
                                              swap, fp);
        case Reader::kSubInt2:
            return readBinScanLine_sub_int2(out, line, npix, gain, nbOut, nbFile, interleave,
                                            swap, fp);
        case Reader::kInt2:
            return readBinScanLine_int2(out, line, npix, gain, nbFile, interleave, swap, fp);
        case Reader::kFloat:
            return readBinScanLine_float(out, line, npix, gain, nbOut, nbFile, interleave, swap,
                                         fp);
    }
    return -1;
}

// Raw sample of band b of pixel p on line n (from 1): -20 to 179, zero and
// negative values included; float images hold a quarter of it.
double raw_value(bool float_samples, int line, int p, int b) {
    const int v = (line * 97 + p * 31 + b * 13) % 200 - 20;
    return float_samples ? v * 0.25 : v;
}

// The bytes of a whole image: `nlines` lines of nbFile x npix samples in the
// given interleave, each sample's bytes reversed when `swapped`.
std::string image_bytes(bool float_samples, int npix, int nbFile, int nlines, int interleave,
                        bool swapped) {
    std::string bytes;
    for (int n = 1; n <= nlines; ++n) {
        for (int i = 0; i < npix * nbFile; ++i) {
            const int p = interleave == kBip ? i / nbFile : i % npix;
            const int b = interleave == kBip ? i % nbFile : i / npix;
            const double v = raw_value(float_samples, n, p, b);
            char sample[4];
            std::size_t size;
            if (float_samples) {
                const float f = static_cast<float>(v);
                std::memcpy(sample, &f, size = sizeof f);
            } else {
                const int16_t s = static_cast<int16_t>(v);
                std::memcpy(sample, &s, size = sizeof s);
            }
            std::string one(sample, size);
            if (swapped) one = std::string(one.rbegin(), one.rend());
            bytes += one;
        }
    }
    return bytes;
}

// What a reader must give for line n: v / gain[b] rounded to float32 for a
// positive sample, the fill value otherwise, in the reader's layout.
std::vector<float> expected_line(const ReaderInfo &r, int line, int npix, const double *gain,
                                 int nbOut) {
    std::vector<float> out(static_cast<std::size_t>(npix * nbOut));
    for (int p = 0; p < npix; ++p) {
        for (int b = 0; b < nbOut; ++b) {
            const double v = raw_value(r.float_samples, line, p, b);
            const float want = v > 0 ? static_cast<float>(v / gain[b]) : kFill;
            out[static_cast<std::size_t>(r.band_major ? b * npix + p : p * nbOut + b)] = want;
        }
    }
    return out;
}

constexpr int kNpix = 4;
constexpr int kBands = 5;
constexpr int kLines = 3;
const double kGains[kBands] = {2.0, 0.3, 1.0, 7.5, 0.01};

class ScanLines : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }

    // Writes the standard test image and opens it for reading.
    FilePtr image(bool float_samples, int interleave, bool swapped) {
        const std::string name = std::string(float_samples ? "f32" : "i16") +
                                 (interleave == kBip ? "_bip" : "_bil") +
                                 (swapped ? "_swapped" : "") + ".img";
        return vorpa_test::open_for_reading(dir_.write(
            name, image_bytes(float_samples, kNpix, kBands, kLines, interleave, swapped)));
    }

    ScratchDir dir_;
};

TEST_F(ScanLines, EveryReaderLayoutAndBandCount) {
    for (const ReaderInfo &r : kReaders) {
        for (int interleave : {kBip, kBil}) {
            FilePtr fp = image(r.float_samples, interleave, false);
            ASSERT_NE(fp, nullptr);
            // nbOut 3 of 5 takes the first three bands of every pixel: the first
            // three of every five samples in BIP, the first three rows in BIL.
            for (int nbOut : {kBands, 3, 1}) {
                if (r.reader == Reader::kInt2 && nbOut != kBands) continue;
                for (int line : {2, 1, 3}) {  // lines in any order
                    SCOPED_TRACE(std::string(r.name) + (interleave == kBip ? " bip" : " bil") +
                                 " nbOut " + std::to_string(nbOut) + " line " +
                                 std::to_string(line));
                    std::vector<float> out(kNpix * kBands, 12345.0f);
                    EXPECT_EQ(call_reader(r.reader, out.data(), line, kNpix, kGains, nbOut,
                                          kBands, interleave, 0, fp.get()),
                              kNpix * kBands);
                    const std::vector<float> want =
                        expected_line(r, line, kNpix, kGains, nbOut);
                    for (std::size_t i = 0; i < want.size(); ++i)
                        EXPECT_EQ(out[i], want[i]) << "index " << i;
                    for (std::size_t i = want.size(); i < out.size(); ++i)
                        EXPECT_EQ(out[i], 12345.0f) << "written past nbOut x npix at " << i;
                }
            }
        }
    }
}

TEST_F(ScanLines, SwapFlagPerReader) {
    // The int16 readers swap only for the flag 1, the float32 readers for any
    // flag but 0: the flag 2 makes the float32 readers swap and the int16 not.
    for (const ReaderInfo &r : kReaders) {
        for (int flag : {0, 1, 2, -1}) {
            SCOPED_TRACE(std::string(r.name) + " flag " + std::to_string(flag));
            FilePtr fp = image(r.float_samples, kBil, reader_swaps(r, flag));
            ASSERT_NE(fp, nullptr);
            std::vector<float> out(kNpix * kBands);
            call_reader(r.reader, out.data(), 2, kNpix, kGains, kBands, kBands, kBil, flag,
                        fp.get());
            const std::vector<float> want = expected_line(r, 2, kNpix, kGains, kBands);
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(out[i], want[i]) << "index " << i;
        }
    }
}

TEST_F(ScanLines, BandMajorAndPixelMajorHoldTheSameValues) {
    struct Pair {
        Reader band_major, pixel_major;
        bool float_samples;
    };
    const Pair pairs[] = {
        {Reader::kRuzoInt2, Reader::kSubInt2, false},
        {Reader::kRuzoInt2, Reader::kInt2, false},
        {Reader::kMevtFloat, Reader::kFloat, true},
    };
    for (const Pair &pair : pairs) {
        for (int interleave : {kBip, kBil}) {
            SCOPED_TRACE(std::string(pair.float_samples ? "float32" : "int16") +
                         (interleave == kBip ? " bip" : " bil"));
            FilePtr fp = image(pair.float_samples, interleave, false);
            ASSERT_NE(fp, nullptr);
            std::vector<float> bm(kNpix * kBands), pm(kNpix * kBands);
            call_reader(pair.band_major, bm.data(), 3, kNpix, kGains, kBands, kBands,
                        interleave, 0, fp.get());
            call_reader(pair.pixel_major, pm.data(), 3, kNpix, kGains, kBands, kBands,
                        interleave, 0, fp.get());
            for (int p = 0; p < kNpix; ++p)
                for (int b = 0; b < kBands; ++b)
                    EXPECT_EQ(bm[b * kNpix + p], pm[p * kBands + b])
                        << "pixel " << p << " band " << b;
        }
    }
}

TEST_F(ScanLines, RadianceOfOneSample) {
    // One pixel, one band: the raw sample divided by the gain in double,
    // rounded to float32; a sample that is not positive gives the fill value.
    struct Case {
        int16_t sample;
        double gain;
        float want;
        const char *source;
    };
    const Case cases[] = {
        {1, 2.0, 0.5f, "exact"},
        {32767, 2.0, 16383.5f, "exact"},
        {0, 2.0, kFill, "fill"},
        {-1, 2.0, kFill, "fill"},
        {-32768, 2.0, kFill, "fill"},
        {7, 0.3, 23.333333969116211f,
         "7/0.3 in double, rounded; float division gives 23.333332"},
        {9, 0.3, 30.0f, "9/0.3 in double, rounded; float division gives 29.999998"},
        {1000, 3.0, 333.33334350585938f, "1000/3 rounded to float32"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.sample) + " / " + std::to_string(c.gain) + ": " +
                     c.source);
        const std::string path =
            dir_.write("one.img", std::string(reinterpret_cast<const char *>(&c.sample), 2));
        FilePtr fp = vorpa_test::open_for_reading(path);
        ASSERT_NE(fp, nullptr);
        float out = 0.0f;
        readBinScanLine4ruzo_int2(&out, 1, 1, &c.gain, 1, 1, kBil, 0, fp.get());
        EXPECT_EQ(out, c.want);
        float out_float = 0.0f;
        const float as_float = c.sample;
        const std::string fpath =
            dir_.write("one_f.img", std::string(reinterpret_cast<const char *>(&as_float), 4));
        FilePtr ffp = vorpa_test::open_for_reading(fpath);
        ASSERT_NE(ffp, nullptr);
        readBinScanLine_float(&out_float, 1, 1, &c.gain, 1, 1, kBip, 0, ffp.get());
        EXPECT_EQ(out_float, c.want);
    }
}

TEST_F(ScanLines, FloatSamplesThatAreNotPositive) {
    // A float32 sample is positive unless it is <= 0: NaN passes as NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float samples[] = {std::numeric_limits<float>::quiet_NaN(),  -0.0f,  0.0f, -inf, inf,
                             std::numeric_limits<float>::denorm_min(), -1e-30f};
    const std::string path = dir_.write(
        "special.img", std::string(reinterpret_cast<const char *>(samples), sizeof samples));
    FilePtr fp = vorpa_test::open_for_reading(path);
    ASSERT_NE(fp, nullptr);
    const int n = sizeof samples / sizeof samples[0];
    const std::vector<double> gain(n, 0.5);
    std::vector<float> out(n);
    readBinScanLine4Mevt_float(out.data(), 1, 1, gain.data(), n, n, kBip, 0, fp.get());
    EXPECT_TRUE(std::isnan(out[0])) << out[0];
    EXPECT_EQ(out[1], kFill);
    EXPECT_EQ(out[2], kFill);
    EXPECT_EQ(out[3], kFill);
    EXPECT_EQ(out[4], inf);
    EXPECT_EQ(out[5], static_cast<float>(static_cast<double>(samples[5]) / 0.5));
    EXPECT_GT(out[5], 0.0f);
    EXPECT_EQ(out[6], kFill);
}

TEST_F(ScanLines, LineThreeStartsAfterTwoWholeLines) {
    // 677 pixels x 224 bands of int16: line 3 starts at 2 x 224 x 677 x 2 =
    // 606592 bytes and the read ends one line later, at 909888.  Line 1
    // starts at byte 0.
    constexpr int npix = 677, nb = 224;
    const std::string bytes = image_bytes(false, npix, nb, 3, kBil, false);
    ASSERT_EQ(bytes.size(), 909888u);
    FilePtr fp = vorpa_test::open_for_reading(dir_.write("wide.img", bytes));
    ASSERT_NE(fp, nullptr);
    const std::vector<double> gain(nb, 1.0);
    const ReaderInfo &r = kReaders[0];
    std::vector<float> out(npix * nb);
    for (int line : {3, 1}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(readBinScanLine4ruzo_int2(out.data(), line, npix, gain.data(), nb, nb, kBil,
                                            0, fp.get()),
                  npix * nb);
        EXPECT_EQ(ftello(fp.get()), line * 303296);
        const std::vector<float> want = expected_line(r, line, npix, gain.data(), nb);
        int mismatches = 0;
        for (std::size_t i = 0; i < want.size(); ++i) mismatches += out[i] != want[i];
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(ScanLines, OffsetsBeyondTwoGigabytes) {
    // 1024 pixels x 256 bands of int16 make 512 KiB lines: line 4099 starts at
    // 4098 x 524288 = 2148532224 bytes, past what 32-bit offsets reach.  The
    // file is sparse: only that line is written.
    constexpr int npix = 1024, nb = 256, line = 4099;
    const off_t start = static_cast<off_t>(line - 1) * npix * nb * 2;
    ASSERT_GT(start, static_cast<off_t>(INT32_MAX));
    const std::string one_line = image_bytes(false, npix, nb, 1, kBip, false);
    const std::string path = dir_.file("big.img");
    {
        FilePtr out(std::fopen(path.c_str(), "wb"));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fseeko(out.get(), start, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(one_line.data(), 1, one_line.size(), out.get()), one_line.size());
    }
    FilePtr fp = vorpa_test::open_for_reading(path);
    ASSERT_NE(fp, nullptr);
    const std::vector<double> gain(nb, 4.0);
    std::vector<float> out(npix * nb);
    readBinScanLine_sub_int2(out.data(), line, npix, gain.data(), nb, nb, kBip, 0, fp.get());
    const std::vector<float> want = expected_line(kReaders[2], 1, npix, gain.data(), nb);
    int mismatches = 0;
    for (std::size_t i = 0; i < want.size(); ++i) mismatches += out[i] != want[i];
    EXPECT_EQ(mismatches, 0);
    // The line before it is a hole of zeros: every value is the fill value.
    readBinScanLine_sub_int2(out.data(), line - 1, npix, gain.data(), nb, nb, kBip, 0,
                             fp.get());
    EXPECT_EQ(out.front(), kFill);
    EXPECT_EQ(out.back(), kFill);
}

uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Gains of every kind the readers tell apart: exactly 1.0 (the identity),
// gains whose reciprocal gives the same float32 for every positive int16
// (300, 0.3) and one whose reciprocal does not (1337.59..., at the sample 2503).
constexpr double kAwkwardGain = 1337.5927196969351;
const double kGainKinds[] = {1.0, 300.0, kAwkwardGain, 0.3, 2.5};

TEST_F(ScanLines, LinesOfManyTilesFromTwoImagesInTurn) {
    // Lines wider and deeper than the readers' tiles, with remainders on both
    // sides, read in turns with the small standard image: each call reads its
    // own image whatever line of whatever size came before.
    // Every kind of gain in turn, and every gain 1.0 (the PRISM case).
    constexpr int npix = 70, nbFile = 40;
    for (bool unit_gains : {false, true}) {
        std::vector<double> gain(nbFile, 1.0);
        if (!unit_gains)
            for (int b = 0; b < nbFile; ++b) gain[b] = kGainKinds[b % 5];
        for (const ReaderInfo &r : kReaders) {
            for (int interleave : {kBip, kBil}) {
                for (bool swapped : {false, true}) {
                    const std::string path = dir_.write(
                        "big.img",
                        image_bytes(r.float_samples, npix, nbFile, 3, interleave, swapped));
                    FilePtr big = vorpa_test::open_for_reading(path);
                    FilePtr small = image(r.float_samples, interleave, false);
                    ASSERT_NE(big, nullptr);
                    ASSERT_NE(small, nullptr);
                    for (int nbOut : {nbFile, 37}) {
                        if (r.reader == Reader::kInt2 && nbOut != nbFile) continue;
                        for (int line : {2, 1}) {
                            SCOPED_TRACE(
                                std::string(r.name) + (interleave == kBip ? " bip" : " bil") +
                                (swapped ? " swapped" : "") + " nbOut " +
                                std::to_string(nbOut) + " line " + std::to_string(line));
                            std::vector<float> out(npix * nbFile);
                            call_reader(r.reader, out.data(), line, npix, gain.data(), nbOut,
                                        nbFile, interleave, swapped ? 1 : 0, big.get());
                            const std::vector<float> want =
                                expected_line(r, line, npix, gain.data(), nbOut);
                            for (std::size_t i = 0; i < want.size(); ++i)
                                ASSERT_EQ(bits_of(out[i]), bits_of(want[i])) << "index " << i;

                            std::vector<float> few(kNpix * kBands);
                            call_reader(r.reader, few.data(), 3, kNpix, kGains, kBands, kBands,
                                        interleave, 0, small.get());
                            const std::vector<float> want_few =
                                expected_line(r, 3, kNpix, kGains, kBands);
                            for (std::size_t i = 0; i < want_few.size(); ++i)
                                ASSERT_EQ(few[i], want_few[i]) << "small image, index " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(ScanLineGainsTest, ReciprocalCheckedOverEveryPositiveSample) {
    struct Case {
        double gain;
        bool matches;
    };
    const Case cases[] = {{1.0, true},    {2.0, true}, {300.0, true},        {600.0, true},
                          {1200.0, true}, {0.3, true}, {kAwkwardGain, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(vorpa::reciprocal_matches_division(c.gain), c.matches)
            << std::setprecision(17) << c.gain;
    }
    // Why the awkward gain must keep the division: the multiplication rounds
    // the sample 2503 to another float32.
    const double v = 2503;
    EXPECT_NE(bits_of(static_cast<float>(v / kAwkwardGain)),
              bits_of(static_cast<float>(v * (1.0 / kAwkwardGain))));
}

TEST_F(ScanLines, EveryPositiveInt16WithEachKindOfGain) {
    // One line holding every positive int16 value in every band: each reader
    // must give exactly the division in double rounded to float32, whichever
    // form it applies the gain in.
    constexpr int npix = 32767, nb = 5;
    for (int interleave : {kBil, kBip}) {
        std::string bytes;
        for (int i = 0; i < npix * nb; ++i) {
            const int16_t v =
                static_cast<int16_t>(1 + (interleave == kBil ? i % npix : i / nb));
            bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
        }
        FilePtr fp = vorpa_test::open_for_reading(dir_.write("every.img", bytes));
        ASSERT_NE(fp, nullptr);
        for (Reader reader : {Reader::kRuzoInt2, Reader::kSubInt2}) {
            const bool band_major = reader == Reader::kRuzoInt2;
            std::vector<float> out(npix * nb);
            call_reader(reader, out.data(), 1, npix, kGainKinds, nb, nb, interleave, 0,
                        fp.get());
            for (int p = 0; p < npix; ++p) {
                for (int b = 0; b < nb; ++b) {
                    const float want = static_cast<float>((p + 1.0) / kGainKinds[b]);
                    const float got = out[band_major ? b * npix + p : p * nb + b];
                    ASSERT_EQ(bits_of(got), bits_of(want))
                        << "sample " << p + 1 << " gain " << std::setprecision(17)
                        << kGainKinds[b] << (band_major ? " band-major" : " pixel-major")
                        << (interleave == kBil ? " bil" : " bip");
                }
            }
        }
    }
}

// Reads `line` of `path` (int16 or float32, 4 pixels x 5 bands) and returns.
void read_line(const std::string &path, Reader reader, int32_t line, int32_t npix,
               int32_t nbOut, int32_t nbFile, int32_t interleave) {
    FilePtr fp = vorpa_test::open_for_reading(path);
    std::vector<float> out(64);
    const std::vector<double> gain(8, 1.0);
    call_reader(reader, out.data(), line, npix, gain.data(), nbOut, nbFile, interleave, 0,
                fp.get());
}

class ScanLinesDeathTest : public ScanLines {};

TEST_F(ScanLinesDeathTest, ShortReadEndsTheProcess) {
    const std::string i16 =
        dir_.write("i16.img", image_bytes(false, kNpix, kBands, kLines, kBil, false));
    const std::string f32 =
        dir_.write("f32.img", image_bytes(true, kNpix, kBands, kLines, kBip, false));
    // The last line cut after 7 of its 20 samples (plus one stray byte).
    std::string cut = image_bytes(false, kNpix, kBands, kLines, kBil, false);
    cut.resize(2 * kNpix * kBands * 2 + 7 * 2 + 1);
    const std::string short_file = dir_.write("cut.img", cut);
    const std::string kUnit = "^" + vorpa_test::report_prefix("jplaeriallib");
    const auto report = [&](int want, int got) {
        return kUnit + "Wrong Lt data read size: want " + std::to_string(want) + " got " +
               std::to_string(got) + "\n$";
    };
    for (const ReaderInfo &r : kReaders) {
        SCOPED_TRACE(r.name);
        const std::string &path = r.float_samples ? f32 : i16;
        EXPECT_EXIT(read_line(path, r.reader, kLines + 1, kNpix, kBands, kBands, kBil),
                    ::testing::ExitedWithCode(1), report(20, 0));
    }
    EXPECT_EXIT(read_line(i16, Reader::kRuzoInt2, 100000, kNpix, kBands, kBands, kBil),
                ::testing::ExitedWithCode(1), report(20, 0));
    EXPECT_EXIT(read_line(short_file, Reader::kSubInt2, kLines, kNpix, kBands, kBands, kBil),
                ::testing::ExitedWithCode(1), report(20, 7));
    // Lines count from 1: line 0 and below are not in the file.
    EXPECT_EXIT(read_line(i16, Reader::kRuzoInt2, 0, kNpix, kBands, kBands, kBil),
                ::testing::ExitedWithCode(1), report(20, 0));
    EXPECT_EXIT(read_line(f32, Reader::kFloat, -5, kNpix, kBands, kBands, kBip),
                ::testing::ExitedWithCode(1), report(20, 0));
}

TEST_F(ScanLinesDeathTest, ArgumentsOutsideTheLineAreRefused) {
    const std::string i16 =
        dir_.write("i16.img", image_bytes(false, kNpix, kBands, kLines, kBil, false));
    const std::string kUnit = "^" + vorpa_test::report_prefix("jplaeriallib");
    EXPECT_EXIT(read_line(i16, Reader::kRuzoInt2, 1, -4, kBands, kBands, kBil),
                ::testing::ExitedWithCode(1),
                kUnit + "Invalid scan line size: -4 pixels x 5 bands\n$");
    EXPECT_EXIT(read_line(i16, Reader::kFloat, 1, 65536, kBands, 65536, kBil),
                ::testing::ExitedWithCode(1),
                kUnit + "Invalid scan line size: 65536 pixels x 65536 bands\n$");
    EXPECT_EXIT(read_line(i16, Reader::kSubInt2, 1, kNpix, 6, kBands, kBip),
                ::testing::ExitedWithCode(1),
                kUnit + "Cannot convert 6 bands of a line of 5 bands\n$");
    EXPECT_EXIT(read_line(i16, Reader::kMevtFloat, 1, kNpix, kBands, kBands, 2),
                ::testing::ExitedWithCode(1), kUnit + "Unknown interleave code 2\n$");
}

}  // namespace
