#include "internal/fatal.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>

namespace vorpa {

void fatal(const char *unit, int line, int status, const char *fmt, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "-E- %s line %d: ", unit, line);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fflush(stderr);
    std::exit(status);
}

void warning(const char *unit, int line, const char *fmt, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "-E- %s line %d: ", unit, line);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fflush(stderr);
}

void fatal_plain(std::FILE *stream, int status, const char *fmt, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stream, fmt, args);
    va_end(args);
    std::fflush(stream);
    std::fflush(stderr);
    std::exit(status);
}

void *checked_calloc(std::size_t count, std::size_t size, const char *unit, int line,
                     const char *message) {
    // calloc itself refuses a product that overflows.
    void *p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p == nullptr) fatal(unit, line, kStatusFailure, "%s", message);
    return p;
}

bool checked_product(long long count_a, long long count_b, std::size_t *product) {
    if (count_a < 0 || count_b < 0) return false;
    unsigned long long result;
    if (__builtin_mul_overflow(static_cast<unsigned long long>(count_a),
                               static_cast<unsigned long long>(count_b), &result))
        return false;
    if (result > static_cast<unsigned long long>(SIZE_MAX)) return false;
    *product = static_cast<std::size_t>(result);
    return true;
}

}  // namespace vorpa
