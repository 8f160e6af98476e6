// The conversion the scan-line readers apply to a raw line, for a line that
// is already in memory: the scene interface reads its lines with positional
// reads and converts them with exactly the readers' arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorpa {

// Converts the first nbOut bands of a raw line of npix x nbFile samples
// (interleave 1: BIL, 0: BIP), byte-swapped when `swap`, into pixel-major
// radiance out[p * nbOut + b]: v / gain[b] rounded to float32 for a positive
// sample, VORPA_FILL_RADIANCE for any other, bit for bit as the scan-line
// readers give it; with `keep_all`, v / gain[b] for every sample, computed the
// same way.  Allocates nothing except, once per thread and gain table,
// the int16 gain plan.
void convert_line_pixel_major(const std::int16_t *raw, float *out, std::size_t npix,
                              const double *gain, std::size_t nbOut, std::size_t nbFile,
                              int interleave, bool swap, bool keep_all);
void convert_line_pixel_major(const float *raw, float *out, std::size_t npix,
                              const double *gain, std::size_t nbOut, std::size_t nbFile,
                              int interleave, bool swap, bool keep_all);

// The same values band-major, out[b * npix + p]: a BIL line is converted
// band row by band row as it stands (nothing transposed), a BIP line in
// tiles transposed in the first-level cache.  Every value has the bits the
// pixel-major conversion gives it.  Allocates nothing except the int16 gain
// plan, as above.
void convert_line_band_major(const std::int16_t *raw, float *out, std::size_t npix,
                             const double *gain, std::size_t nbOut, std::size_t nbFile,
                             int interleave, bool swap, bool keep_all);
void convert_line_band_major(const float *raw, float *out, std::size_t npix, const double *gain,
                             std::size_t nbOut, std::size_t nbFile, int interleave, bool swap,
                             bool keep_all);

}  // namespace vorpa
