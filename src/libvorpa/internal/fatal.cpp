#include "internal/fatal.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "internal/open_scope.h"
#include "internal/progress.h"

namespace vorpa {

namespace {

constexpr char kUnit[] = "src/libvorpa/internal";

// Calls of the returning family (or of the scene interface) in progress on
// this thread.  The record routines are single-threaded; the scene
// interface opens scenes on any thread, so each thread counts its own.
thread_local int g_returning = 0;
// Calls of exported routines in progress on this thread (nested when one
// calls another).
thread_local int g_boundaries = 0;

// The report of a C++ allocation (std::bad_alloc) inside the library; it
// names this line.
constexpr int kOutOfMemoryLine = __LINE__;
constexpr char kOutOfMemoryFormat[] = "-E- %s line %d: out of memory\n";

// Appends the printf expansion of fmt and args to *text.
void append_formatted(std::string *text, const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        text->append(small, static_cast<std::size_t>(n));
        return;
    }
    const std::size_t start = text->size();
    text->resize(start + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&(*text)[start], static_cast<std::size_t>(n) + 1, fmt, args);
    text->resize(start + static_cast<std::size_t>(n));
}

// Throws the failure to the boundary of the exported routine in progress, or
// ends the process with it when no exported routine is in progress.
[[noreturn]] void raise(Failure failure) {
    if (g_boundaries == 0 && g_returning == 0) {
        failure.print();
        std::exit(failure.status());
    }
    throw std::move(failure);
}

}  // namespace

void Failure::print() const {
    std::fflush(stdout);
    std::fputs(line_.c_str(), stream_);
    std::fflush(stream_);
    std::fflush(stderr);
}

void fatal(const char *unit, int line, int status, const char *fmt, ...) {
    std::string text = "-E- ";
    text += unit;
    text += " line ";
    text += std::to_string(line);
    text += ": ";
    va_list args;
    va_start(args, fmt);
    append_formatted(&text, fmt, args);
    va_end(args);
    raise(Failure(status, stderr, std::move(text)));
}

void warning(const char *unit, int line, const char *fmt, ...) {
    if (std::vector<std::string> *lines = scene_open_lines()) {
        va_list args;
        va_start(args, fmt);
        keep_line(lines, fmt, args);
        va_end(args);
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "-E- %s line %d: ", unit, line);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fflush(stderr);
}

void fatal_plain(std::FILE *stream, int status, const char *fmt, ...) {
    std::string text;
    va_list args;
    va_start(args, fmt);
    append_formatted(&text, fmt, args);
    va_end(args);
    raise(Failure(status, stream, std::move(text)));
}

Failure allocation_failure() {
    char text[128];
    std::snprintf(text, sizeof text, kOutOfMemoryFormat, kUnit, kOutOfMemoryLine);
    return Failure(kStatusFailure, stderr, text);
}

void end_at_boundary() {
    try {
        throw;
    } catch (const Failure &failure) {
        if (g_returning > 0) throw;
        failure.print();
        std::exit(failure.status());
    } catch (const std::bad_alloc &) {
        if (g_returning > 0) throw;
        // Printed without building a text: there may be no memory for one.
        std::fflush(stdout);
        std::fprintf(stderr, kOutOfMemoryFormat, kUnit, kOutOfMemoryLine);
        std::fflush(stderr);
        std::exit(kStatusFailure);
    }
}

Boundary::Boundary() { ++g_boundaries; }

Boundary::~Boundary() { --g_boundaries; }

ReturningScope::ReturningScope() { ++g_returning; }

ReturningScope::~ReturningScope() { --g_returning; }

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
