// Opening the files a scene is read from.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vorpa {

// fopen of an input file that refuses what is not a file of data: a
// directory, or a character or block device (/dev/zero never ends, and a
// directory reads nothing).  Returns nullptr when the path cannot be opened
// or names such a thing, so that the caller gives that file's open report.
// Pipes stay allowed: they end when their writer does.
std::FILE *open_input(const char *path, const char *mode);

// The size in bytes of the regular file behind `stream`, or -1 when it has
// none (a pipe, or fstat fails).
int64_t input_size(std::FILE *stream);

}  // namespace vorpa

namespace vorpa {

// False when `image` is a regular file too short to hold all of scan line
// `line` (from 0) of `samples_per_line` samples of `sample_size` bytes each;
// true when it holds it, or when its size cannot be known.
bool image_holds_line(std::FILE *image, int32_t line, int64_t samples_per_line,
                      int64_t sample_size);

}  // namespace vorpa
