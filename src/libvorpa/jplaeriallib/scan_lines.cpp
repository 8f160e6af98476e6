// Scan-line readers: one raw line of a radiance image in, calibrated
// radiances out.
//
// A line holds nbFile x npix samples (int16 or float32), band rows one after
// the other (interleave 1, BIL: band b of pixel p at b * npix + p) or the
// bands of each pixel together (interleave 0, BIP: at p * nbFile + b).  Lines
// count from 1; line n starts at byte (n - 1) x nbFile x npix x sample size,
// computed in 64 bits.  Each reader seeks the line, reads it whole in one
// read, swaps the bytes of every sample when its flag asks for it, and
// converts the first nbOut bands of every pixel: a positive sample v becomes
// v / gain[b] (divided in double, rounded to float32), any other sample the
// fill value -32767.  The result goes band-major (band b of pixel p at
// b * npix + p) or pixel-major (at p * nbOut + b).
//
// Notes:
//  1. An int16 sample is positive when it is > 0.  A float32 sample is
//     positive unless it is <= 0, so a NaN sample yields NaN.
//  2. A line that the file does not hold in full ends the process with the
//     short-read report; so do a line number below 1 and a line whose offset
//     does not fit 64 bits (the file cannot hold it: "got 0").
//  3. A line size npix x nbFile that is negative or beyond the int32 range, a
//     band count nbOut above nbFile, and an interleave code other than 0 and
//     1 are reported and end the process before anything is read, so that no
//     sample outside the line is ever touched.
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>

#include "glemda.h"
#include "internal/fatal.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/jplaeriallib";
constexpr float kFillRadiance = -32767.0f;
static_assert(sizeof(off_t) >= 8, "line offsets need a 64-bit off_t");

enum class Layout { kBandMajor, kPixelMajor };

// Which values of the swap flag make a reader swap.
enum class SwapRule { kExactlyOne, kNonZero };

// The quotient is formed for every sample and then chosen, so that the loops
// carry no data-dependent branch; a quotient that is not used cannot trap.
inline float radiance(int16_t v, double gain) {
    const float q = static_cast<float>(static_cast<double>(v) / gain);
    return v > 0 ? q : kFillRadiance;
}

inline float radiance(float v, double gain) {
    const float q = static_cast<float>(static_cast<double>(v) / gain);
    return v <= 0.0f ? kFillRadiance : q;
}

// Converts the first nbOut bands of every pixel of `samples` into `out`.
template <typename Sample>
void convert_line(const Sample *samples, float *out, std::size_t npix, const double *gain,
                  std::size_t nbOut, std::size_t nbFile, int32_t interleave, Layout layout) {
    if (interleave == 1) {
        for (std::size_t b = 0; b < nbOut; ++b) {
            const Sample *row = samples + b * npix;
            const double g = gain[b];
            if (layout == Layout::kBandMajor) {
                float *dst = out + b * npix;
                for (std::size_t p = 0; p < npix; ++p) dst[p] = radiance(row[p], g);
            } else {
                for (std::size_t p = 0; p < npix; ++p) out[p * nbOut + b] = radiance(row[p], g);
            }
        }
    } else {
        for (std::size_t p = 0; p < npix; ++p) {
            const Sample *pixel = samples + p * nbFile;
            if (layout == Layout::kPixelMajor) {
                float *dst = out + p * nbOut;
                for (std::size_t b = 0; b < nbOut; ++b) dst[b] = radiance(pixel[b], gain[b]);
            } else {
                for (std::size_t b = 0; b < nbOut; ++b)
                    out[b * npix + p] = radiance(pixel[b], gain[b]);
            }
        }
    }
}

template <typename Sample>
int32_t read_scan_line(float *out, int32_t line, int32_t npix, const double *gain,
                       int32_t nbOut, int32_t nbFile, int32_t interleave, int32_t swap,
                       FILE *stream, SwapRule rule, Layout layout) {
    std::size_t samples_per_line = 0;
    if (!vorpa::checked_product(npix, nbFile, &samples_per_line) ||
        samples_per_line > static_cast<std::size_t>(INT32_MAX))
        VORPA_FATAL(vorpa::kStatusFailure, "Invalid scan line size: %d pixels x %d bands\n",
                    npix, nbFile);
    if (nbOut > nbFile)
        VORPA_FATAL(vorpa::kStatusFailure, "Cannot convert %d bands of a line of %d bands\n",
                    nbOut, nbFile);
    if (interleave != 0 && interleave != 1)
        VORPA_FATAL(vorpa::kStatusFailure, "Unknown interleave code %d\n", interleave);
    const int32_t count = static_cast<int32_t>(samples_per_line);

    auto *buffer = static_cast<Sample *>(VORPA_CALLOC(
        samples_per_line, sizeof(Sample), "Out of Memory allocating buffer array.\n"));

    // Offset of the line in 64 bits; a line the file cannot hold reads nothing.
    std::size_t got = 0;
    int64_t offset = 0;
    const bool placed = line >= 1 &&
                        !__builtin_mul_overflow(
                            static_cast<int64_t>(line) - 1,
                            static_cast<int64_t>(samples_per_line * sizeof(Sample)), &offset) &&
                        fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
    if (placed) got = std::fread(buffer, sizeof(Sample), samples_per_line, stream);
    if (got < samples_per_line) {
        std::free(buffer);
        VORPA_FATAL(vorpa::kStatusFailure, "Wrong Lt data read size: want %d got %d\n", count,
                    static_cast<int>(got));
    }

    const bool swapping = rule == SwapRule::kExactlyOne ? swap == 1 : swap != 0;
    if (swapping) swapc_bytes(reinterpret_cast<char *>(buffer), sizeof(Sample), count);

    convert_line(buffer, out, static_cast<std::size_t>(npix), gain,
                 nbOut > 0 ? static_cast<std::size_t>(nbOut) : 0,
                 static_cast<std::size_t>(nbFile), interleave, layout);
    std::free(buffer);
    return count;
}

}  // namespace

extern "C" {

// int16 samples, swapped when the flag is 1; band-major output.
int32_t readBinScanLine4ruzo_int2(float *out, int32_t line, int32_t npix, const double *gain,
                                  int32_t nbOut, int32_t nbFile, int32_t interleave,
                                  int32_t swap, FILE *stream) try {
    const vorpa::Boundary boundary;
    return read_scan_line<int16_t>(out, line, npix, gain, nbOut, nbFile, interleave, swap,
                                   stream, SwapRule::kExactlyOne, Layout::kBandMajor);
} catch (...) {
    vorpa::end_at_boundary();
}

// float32 samples, swapped when the flag is not 0; band-major output.
int32_t readBinScanLine4Mevt_float(float *out, int32_t line, int32_t npix, const double *gain,
                                   int32_t nbOut, int32_t nbFile, int32_t interleave,
                                   int32_t swap, FILE *stream) try {
    const vorpa::Boundary boundary;
    return read_scan_line<float>(out, line, npix, gain, nbOut, nbFile, interleave, swap, stream,
                                 SwapRule::kNonZero, Layout::kBandMajor);
} catch (...) {
    vorpa::end_at_boundary();
}

// int16 samples, swapped when the flag is 1; pixel-major output.
int32_t readBinScanLine_sub_int2(float *out, int32_t line, int32_t npix, const double *gain,
                                 int32_t nbOut, int32_t nbFile, int32_t interleave,
                                 int32_t swap, FILE *stream) try {
    const vorpa::Boundary boundary;
    return read_scan_line<int16_t>(out, line, npix, gain, nbOut, nbFile, interleave, swap,
                                   stream, SwapRule::kExactlyOne, Layout::kPixelMajor);
} catch (...) {
    vorpa::end_at_boundary();
}

// int16 samples, every band of the file converted; swapped when the flag is
// 1; pixel-major output.
int32_t readBinScanLine_int2(float *out, int32_t line, int32_t npix, const double *gain,
                             int32_t nbands, int32_t interleave, int32_t swap, FILE *stream) try {
    const vorpa::Boundary boundary;
    return read_scan_line<int16_t>(out, line, npix, gain, nbands, nbands, interleave, swap,
                                   stream, SwapRule::kExactlyOne, Layout::kPixelMajor);
} catch (...) {
    vorpa::end_at_boundary();
}

// float32 samples, swapped when the flag is not 0; pixel-major output.
int32_t readBinScanLine_float(float *out, int32_t line, int32_t npix, const double *gain,
                              int32_t nbOut, int32_t nbFile, int32_t interleave, int32_t swap,
                              FILE *stream) try {
    const vorpa::Boundary boundary;
    return read_scan_line<float>(out, line, npix, gain, nbOut, nbFile, interleave, swap, stream,
                                 SwapRule::kNonZero, Layout::kPixelMajor);
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
