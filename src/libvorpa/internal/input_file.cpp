#include "internal/input_file.h"

#include <sys/stat.h>

#include <cstdio>

namespace vorpa {

namespace {

bool readable_kind(const struct stat &info) {
    return !S_ISDIR(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode);
}

}  // namespace

std::FILE *open_input(const char *path, const char *mode) {
    // Looked at before opening, so that a device is never opened at all, and
    // again after, in case the name was replaced in between.
    struct stat info;
    if (stat(path, &info) == 0 && !readable_kind(info)) return nullptr;
    // Close-on-exec ("e"): a program the caller starts (a process that forks
    // and runs another) inherits no scene file of its.
    char own_mode[8];
    std::snprintf(own_mode, sizeof own_mode, "%.6se", mode);
    std::FILE *fp = std::fopen(path, own_mode);
    if (fp == nullptr) return nullptr;
    if (fstat(fileno(fp), &info) != 0 || !readable_kind(info)) {
        std::fclose(fp);
        return nullptr;
    }
    return fp;
}

int64_t input_size(std::FILE *stream) {
    struct stat info;
    if (stream == nullptr || fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

}  // namespace vorpa

namespace vorpa {

bool image_holds_line(std::FILE *image, int32_t line, int64_t samples_per_line,
                      int64_t sample_size) {
    const int64_t size = input_size(image);
    if (size < 0 || line < 0 || samples_per_line < 0 || sample_size < 0) return true;
    int64_t line_bytes = 0;
    int64_t end = 0;
    if (__builtin_mul_overflow(samples_per_line, sample_size, &line_bytes) ||
        __builtin_mul_overflow(static_cast<int64_t>(line) + 1, line_bytes, &end))
        return false;
    return end <= size;
}

}  // namespace vorpa
