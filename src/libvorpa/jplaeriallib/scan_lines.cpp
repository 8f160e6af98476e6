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
// fill value VORPA_FILL_RADIANCE (-32767).  The result goes band-major (band b
// of pixel p at b * npix + p) or pixel-major (at p * nbOut + b).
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
//  4. Performance: the line is read into one buffer per thread, grown to the
//     largest line read and kept between calls, so that reading line after
//     line allocates nothing; every call still seeks and reads its own line,
//     so lines can be read in any order and from several images.  The byte
//     swap is fused into the conversion, which runs without data-dependent
//     branches so that the compiler vectorises it.  A gain of exactly 1.0 is
//     applied as the identity it is, and an int16 gain whose reciprocal is
//     proven to give the same float32 for every positive sample (see
//     internal/line_gains.h) as a multiplication; both are bit-identical to
//     the division.  Lines that change order (BIL to pixel-major, BIP to
//     band-major) are converted and transposed in small tiles that stay in
//     the first-level cache.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/fatal.h"
#include "internal/line_gains.h"
#include "internal/scan_convert.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/jplaeriallib";
constexpr char kNoBuffer[] = "Out of Memory allocating buffer array.\n";
constexpr float kFillRadiance = VORPA_FILL_RADIANCE;
static_assert(sizeof(off_t) >= 8, "line offsets need a 64-bit off_t");

using vorpa::GainStep;

enum class Layout { kBandMajor, kPixelMajor };

// The conversion's mode, a template argument of every line routine: bit
// kSwapped swaps the bytes of every sample, bit kKeepAll keeps the
// calibrated value of every sample (no fill for a non-positive one; the
// scene interface's calibrated radiance).  The exported readers use 0 and
// kSwapped.
constexpr unsigned kSwapped = 1u;
constexpr unsigned kKeepAll = 2u;

// Which values of the swap flag make a reader swap.
enum class SwapRule { kExactlyOne, kNonZero };

// The raw line of the last call on this thread, grown to the largest line.
class LineBuffer {
public:
    ~LineBuffer() { std::free(data_); }

    void *get(std::size_t bytes) {
        if (bytes > capacity_ || data_ == nullptr) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            data_ = VORPA_CALLOC(bytes, 1, kNoBuffer);
            capacity_ = bytes;
        }
        return data_;
    }

private:
    void *data_ = nullptr;
    std::size_t capacity_ = 0;
};

thread_local LineBuffer t_line;

// ---------------------------------------------------------------- one sample

template <bool Swap>
inline int16_t load(const int16_t *p) {
    uint16_t u;
    std::memcpy(&u, p, sizeof u);
    if (Swap) u = static_cast<uint16_t>((u << 8) | (u >> 8));
    int16_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

template <bool Swap>
inline float load(const float *p) {
    uint32_t u;
    std::memcpy(&u, p, sizeof u);
    if (Swap) u = __builtin_bswap32(u);
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// An int16 sample is positive when > 0; a float32 one unless <= 0 (NaN is).
inline bool positive(int16_t v) { return v > 0; }
inline bool positive(float v) { return !(v <= 0.0f); }

// v / gain in double precision rounded to float32, in the form of `Step`.
template <GainStep Step>
inline float scaled(int16_t v, double factor) {
    const double d = v;
    if (Step == GainStep::kIdentity) return static_cast<float>(v);
    if (Step == GainStep::kMultiply) return static_cast<float>(d * factor);
    return static_cast<float>(d / factor);
}

// For float32 samples the identity is written v + 0: it leaves every number
// as it is and quietens a signalling NaN exactly as the division by 1.0 does.
template <GainStep Step>
inline float scaled(float v, double factor) {
    if (Step == GainStep::kIdentity) return v + 0.0f;
    return static_cast<float>(static_cast<double>(v) / factor);
}

// keep ? value : fill, as bit masks: the compiler keeps a plain ?: after a
// floating-point division as a branch, which stops vectorisation.
inline float keep_or_fill(bool keep, float value) {
    uint32_t v, f;
    std::memcpy(&v, &value, sizeof v);
    std::memcpy(&f, &kFillRadiance, sizeof f);
    const uint32_t mask = 0u - static_cast<uint32_t>(keep);
    const uint32_t r = (v & mask) | (f & ~mask);
    float out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

template <unsigned Swap, GainStep Step, typename Sample>
inline float radiance(const Sample *p, double factor) {
    const Sample v = load<(Swap & kSwapped) != 0>(p);
    return keep_or_fill((Swap & kKeepAll) != 0 || positive(v), scaled<Step>(v, factor));
}

// ---------------------------------------------------------------- runs of samples

// n consecutive samples of one band into n consecutive values.  Blocks of
// eight with a fixed inner count are what GCC's cheapest vectoriser cost model
// (-O2) takes.
template <unsigned Swap, GainStep Step, typename Sample>
void convert_run(const Sample *__restrict src, float *__restrict dst, std::size_t n,
                 double factor) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k)
            dst[i + k] = radiance<Swap, Step>(src + i + k, factor);
    for (; i < n; ++i) dst[i] = radiance<Swap, Step>(src + i, factor);
}

template <unsigned Swap, typename Sample>
void convert_run(const Sample *src, float *dst, std::size_t n, GainStep step, double factor) {
    switch (step) {
        case GainStep::kIdentity:
            convert_run<Swap, GainStep::kIdentity>(src, dst, n, factor);
            break;
        case GainStep::kMultiply:
            convert_run<Swap, GainStep::kMultiply>(src, dst, n, factor);
            break;
        case GainStep::kDivide:
            convert_run<Swap, GainStep::kDivide>(src, dst, n, factor);
            break;
    }
}

// The bands of one pixel (consecutive samples, one gain each).
template <unsigned Swap, GainStep Step, typename Sample>
void convert_pixel(const Sample *__restrict src, float *__restrict dst, std::size_t n,
                   const double *__restrict gain) {
    for (std::size_t b = 0; b < n; ++b) dst[b] = radiance<Swap, Step>(src + b, gain[b]);
}

// ---------------------------------------------------------------- the gains of a line

// How the gains of the bands converted apply: int16 lines use the proven
// plan; float32 lines the identity where a gain is 1.0, else the division.
struct LineGains {
    const double *gain;
    const GainStep *step;  // int16 only, else null
    const double *factor;  // int16 only, else null
    bool all_identity;

    GainStep step_of(std::size_t b) const {
        if (step != nullptr) return step[b];
        return gain[b] == 1.0 ? GainStep::kIdentity : GainStep::kDivide;
    }
    double factor_of(std::size_t b) const { return factor != nullptr ? factor[b] : gain[b]; }
};

LineGains line_gains(int16_t, const double *gain, std::size_t nbOut) {
    const vorpa::GainPlan plan = vorpa::int16_gain_plan(gain, nbOut);
    bool identity = true;
    for (std::size_t b = 0; b < nbOut; ++b)
        identity = identity && plan.step[b] == GainStep::kIdentity;
    return {gain, plan.step, plan.factor, identity};
}

LineGains line_gains(float, const double *gain, std::size_t nbOut) {
    bool identity = true;
    for (std::size_t b = 0; b < nbOut; ++b) identity = identity && gain[b] == 1.0;
    return {gain, nullptr, nullptr, identity};
}

// ---------------------------------------------------------------- tiles

constexpr std::size_t kTile = 32;  // a 32 x 32 tile of float32 is 4 KB

// out[c * out_stride + r] = src[r * src_stride + c] for r < rows, c < cols.
void transpose_block(const float *src, std::size_t src_stride, std::size_t rows,
                     std::size_t cols, float *__restrict out, std::size_t out_stride) {
    std::size_t r = 0;
#if defined(__SSE2__)
    for (; r + 4 <= rows; r += 4) {
        const float *s0 = src + r * src_stride;
        std::size_t c = 0;
        for (; c + 4 <= cols; c += 4) {
            __m128 a0 = _mm_loadu_ps(s0 + c);
            __m128 a1 = _mm_loadu_ps(s0 + src_stride + c);
            __m128 a2 = _mm_loadu_ps(s0 + 2 * src_stride + c);
            __m128 a3 = _mm_loadu_ps(s0 + 3 * src_stride + c);
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            _mm_storeu_ps(out + c * out_stride + r, a0);
            _mm_storeu_ps(out + (c + 1) * out_stride + r, a1);
            _mm_storeu_ps(out + (c + 2) * out_stride + r, a2);
            _mm_storeu_ps(out + (c + 3) * out_stride + r, a3);
        }
        for (; c < cols; ++c)
            for (std::size_t k = 0; k < 4; ++k)
                out[c * out_stride + r + k] = s0[k * src_stride + c];
    }
#endif
    for (; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            out[c * out_stride + r] = src[r * src_stride + c];
}

// out[c * out_stride + r] = tile[r][c] for r < rows, c < cols.
void transpose_tile(const float (*tile)[kTile], std::size_t rows, std::size_t cols,
                    float *__restrict out, std::size_t out_stride) {
    transpose_block(&tile[0][0], kTile, rows, cols, out, out_stride);
}

// The converted band-major line of the last pixel-major BIL conversion on
// this thread, grown to the largest line.
thread_local LineBuffer t_rows;

// ---------------------------------------------------------------- whole lines

// BIL line to band-major: each band row as it stands.
template <unsigned Swap, typename Sample>
void bil_to_band_major(const Sample *samples, float *out, std::size_t npix, std::size_t nbOut,
                       const LineGains &gains) {
    for (std::size_t b = 0; b < nbOut; ++b)
        convert_run<Swap>(samples + b * npix, out + b * npix, npix, gains.step_of(b),
                          gains.factor_of(b));
}

// BIL line to pixel-major: every band row converted whole (a long run per
// band, which vectorises well), then the band-major line transposed in tiles
// that stay in the first-level cache.
template <unsigned Swap, typename Sample>
void bil_to_pixel_major(const Sample *samples, float *out, std::size_t npix, std::size_t nbOut,
                        const LineGains &gains) {
    auto *rows = static_cast<float *>(t_rows.get(npix * nbOut * sizeof(float)));
    bil_to_band_major<Swap>(samples, rows, npix, nbOut, gains);
    // A strip of pixels at a time, all its bands: the output is written in
    // one contiguous stretch per strip.
    for (std::size_t p0 = 0; p0 < npix; p0 += kTile) {
        const std::size_t np = std::min(kTile, npix - p0);
        for (std::size_t b0 = 0; b0 < nbOut; b0 += kTile) {
            const std::size_t nb = std::min(kTile, nbOut - b0);
            transpose_block(rows + b0 * npix + p0, npix, nb, np, out + p0 * nbOut + b0, nbOut);
        }
    }
}

// BIL float32 line whose gains are all 1.0 to pixel-major (a PRISM line):
// blocks of four bands by four pixels loaded from four band rows, the fill
// applied and the block transposed in registers, stored as four pixels'
// bands; strips of 16 bands keep the rows read at once few.  The edges that
// do not fill a block take the general step.
template <unsigned Swap>
void bil_identity_to_pixel_major(const float *samples, float *out, std::size_t npix,
                                 std::size_t nbOut) {
    std::size_t b4 = 0, p4 = 0;
#if defined(__SSE2__)
    if ((Swap & kSwapped) == 0) {
        b4 = nbOut & ~std::size_t{3};
        p4 = npix & ~std::size_t{3};
        const __m128 zero = _mm_setzero_ps();
        const __m128 fill = _mm_set1_ps(kFillRadiance);
        for (std::size_t b0 = 0; b0 < b4; b0 += 16) {
            const std::size_t b1 = std::min(b4, b0 + 16);
            for (std::size_t p = 0; p < p4; p += 4) {
                for (std::size_t b = b0; b < b1; b += 4) {
                    __m128 r[4];
                    for (std::size_t k = 0; k < 4; ++k) {
                        const __m128 v = _mm_loadu_ps(samples + (b + k) * npix + p);
                        // false for NaN, and everywhere when every sample is kept
                        const __m128 filled =
                            (Swap & kKeepAll) != 0 ? _mm_setzero_ps() : _mm_cmple_ps(v, zero);
                        r[k] = _mm_or_ps(_mm_andnot_ps(filled, _mm_add_ps(v, zero)),
                                         _mm_and_ps(filled, fill));
                    }
                    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
                    for (std::size_t k = 0; k < 4; ++k)
                        _mm_storeu_ps(out + (p + k) * nbOut + b, r[k]);
                }
            }
        }
    }
#endif
    // The bands left over, for every pixel; the pixels left over, for the
    // bands done above.
    for (std::size_t p = 0; p < npix; ++p)
        for (std::size_t b = (p < p4 ? b4 : 0); b < nbOut; ++b)
            out[p * nbOut + b] =
                radiance<Swap, GainStep::kIdentity>(samples + b * npix + p, 1.0);
}

// BIP pixel to its nbOut values, one gain per band.
template <unsigned Swap, typename Sample>
void convert_bip_pixel(const Sample *src, float *dst, std::size_t nbOut,
                       const LineGains &gains) {
    if (gains.all_identity)
        convert_pixel<Swap, GainStep::kIdentity>(src, dst, nbOut, gains.gain);
    else
        convert_pixel<Swap, GainStep::kDivide>(src, dst, nbOut, gains.gain);
}

// BIP line to pixel-major: each pixel as it stands.
template <unsigned Swap, typename Sample>
void bip_to_pixel_major(const Sample *samples, float *out, std::size_t npix, std::size_t nbOut,
                        std::size_t nbFile, const LineGains &gains) {
    for (std::size_t p = 0; p < npix; ++p)
        convert_bip_pixel<Swap>(samples + p * nbFile, out + p * nbOut, nbOut, gains);
}

// BIP line to band-major: tiles of pixels converted, then transposed.
template <unsigned Swap, typename Sample>
void bip_to_band_major(const Sample *samples, float *out, std::size_t npix, std::size_t nbOut,
                       std::size_t nbFile, const LineGains &gains) {
    alignas(16) float tile[kTile][kTile];
    for (std::size_t b0 = 0; b0 < nbOut; b0 += kTile) {
        const std::size_t nb = std::min(kTile, nbOut - b0);
        LineGains part = gains;
        part.gain = gains.gain + b0;
        for (std::size_t p0 = 0; p0 < npix; p0 += kTile) {
            const std::size_t np = std::min(kTile, npix - p0);
            for (std::size_t p = 0; p < np; ++p)
                convert_bip_pixel<Swap>(samples + (p0 + p) * nbFile + b0, tile[p], nb, part);
            transpose_tile(tile, np, nb, out + b0 * npix + p0, npix);
        }
    }
}

// A float32 line whose gains are all 1.0.
inline bool unit_float_gains(const float *, const LineGains &gains) {
    return gains.all_identity;
}
inline bool unit_float_gains(const int16_t *, const LineGains &) { return false; }

template <unsigned Swap, typename Sample>
void convert_line(const Sample *samples, float *out, std::size_t npix, std::size_t nbOut,
                  std::size_t nbFile, int32_t interleave, Layout layout,
                  const LineGains &gains) {
    if (interleave == 1) {
        if (layout == Layout::kBandMajor)
            bil_to_band_major<Swap>(samples, out, npix, nbOut, gains);
        else if ((Swap & kSwapped) == 0 && unit_float_gains(samples, gains))
            bil_identity_to_pixel_major<Swap>(reinterpret_cast<const float *>(samples), out,
                                              npix, nbOut);
        else
            bil_to_pixel_major<Swap>(samples, out, npix, nbOut, gains);
    } else {
        if (layout == Layout::kPixelMajor)
            bip_to_pixel_major<Swap>(samples, out, npix, nbOut, nbFile, gains);
        else
            bip_to_band_major<Swap>(samples, out, npix, nbOut, nbFile, gains);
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

    auto *buffer = static_cast<Sample *>(t_line.get(samples_per_line * sizeof(Sample)));

    // Offset of the line in 64 bits; a line the file cannot hold reads nothing.
    std::size_t got = 0;
    int64_t offset = 0;
    const bool placed = line >= 1 &&
                        !__builtin_mul_overflow(
                            static_cast<int64_t>(line) - 1,
                            static_cast<int64_t>(samples_per_line * sizeof(Sample)), &offset) &&
                        fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
    if (placed) got = std::fread(buffer, sizeof(Sample), samples_per_line, stream);
    if (got < samples_per_line)
        VORPA_FATAL(vorpa::kStatusFailure, "Wrong Lt data read size: want %d got %d\n", count,
                    static_cast<int>(got));

    const std::size_t bands = nbOut > 0 ? static_cast<std::size_t>(nbOut) : 0;
    const std::size_t pixels = static_cast<std::size_t>(npix);
    if (bands == 0 || pixels == 0) return count;
    const LineGains gains = line_gains(Sample{}, gain, bands);
    const bool swapping = rule == SwapRule::kExactlyOne ? swap == 1 : swap != 0;
    if (swapping)
        convert_line<kSwapped>(buffer, out, pixels, bands, static_cast<std::size_t>(nbFile),
                               interleave, layout, gains);
    else
        convert_line<0u>(buffer, out, pixels, bands, static_cast<std::size_t>(nbFile),
                         interleave, layout, gains);
    return count;
}

// A line already in memory, in either layout (the scene interface's reads).
template <typename Sample>
void convert_in_memory(const Sample *raw, float *out, std::size_t npix, const double *gain,
                       std::size_t nbOut, std::size_t nbFile, int interleave, bool swap,
                       bool keep_all, Layout layout) {
    if (nbOut == 0 || npix == 0) return;
    const LineGains gains = line_gains(Sample{}, gain, nbOut);
    const auto convert = [&](auto mode) {
        convert_line<decltype(mode)::value>(raw, out, npix, nbOut, nbFile, interleave, layout,
                                            gains);
    };
    if (swap && keep_all)
        convert(std::integral_constant<unsigned, kSwapped | kKeepAll>{});
    else if (swap)
        convert(std::integral_constant<unsigned, kSwapped>{});
    else if (keep_all)
        convert(std::integral_constant<unsigned, kKeepAll>{});
    else
        convert(std::integral_constant<unsigned, 0u>{});
}

}  // namespace

namespace vorpa {

void convert_line_pixel_major(const std::int16_t *raw, float *out, std::size_t npix,
                              const double *gain, std::size_t nbOut, std::size_t nbFile,
                              int interleave, bool swap, bool keep_all) {
    convert_in_memory(raw, out, npix, gain, nbOut, nbFile, interleave, swap, keep_all,
                      Layout::kPixelMajor);
}

void convert_line_pixel_major(const float *raw, float *out, std::size_t npix,
                              const double *gain, std::size_t nbOut, std::size_t nbFile,
                              int interleave, bool swap, bool keep_all) {
    convert_in_memory(raw, out, npix, gain, nbOut, nbFile, interleave, swap, keep_all,
                      Layout::kPixelMajor);
}

void convert_line_band_major(const std::int16_t *raw, float *out, std::size_t npix,
                             const double *gain, std::size_t nbOut, std::size_t nbFile,
                             int interleave, bool swap, bool keep_all) {
    convert_in_memory(raw, out, npix, gain, nbOut, nbFile, interleave, swap, keep_all,
                      Layout::kBandMajor);
}

void convert_line_band_major(const float *raw, float *out, std::size_t npix, const double *gain,
                             std::size_t nbOut, std::size_t nbFile, int interleave, bool swap,
                             bool keep_all) {
    convert_in_memory(raw, out, npix, gain, nbOut, nbFile, interleave, swap, keep_all,
                      Layout::kBandMajor);
}

}  // namespace vorpa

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
                             int32_t nbands, int32_t interleave, int32_t swap,
                             FILE *stream) try {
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
