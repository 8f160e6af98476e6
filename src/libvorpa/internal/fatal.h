// Fatal reports: the one way the library ends the process.
//
// Every report is one line.  The library's own form is
//   "-E- <unit> line <n>: <message>"
// on standard error, where <unit> names the reporting source unit and <n> is
// the source line of the report.  A few messages keep a plain form without the
// prefix, on standard error or standard output.  Both standard streams are
// flushed before the process ends, so progress lines printed before a failure
// are never lost.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vorpa {

// Exit status of a named file that cannot be opened or is not a valid scene;
// the shell sees it as 255.
constexpr int kStatusBadFile = -1;
// Exit status of every other fatal condition.
constexpr int kStatusFailure = 1;

// Prints "-E- <unit> line <line>: " and the formatted message on standard
// error, then ends the process with `status`.
[[noreturn]] void fatal(const char *unit, int line, int status, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Prints a report in the same form as fatal() on standard error, but
// returns: for the one report after which the work goes on.
void warning(const char *unit, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Prints the formatted message as it stands on `stream` (stdout or stderr),
// then ends the process with `status`.
[[noreturn]] void fatal_plain(std::FILE *stream, int status, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// calloc of count x size bytes that ends the process with `message` (a
// complete report text, line end included) when the product overflows or the
// memory cannot be had.  A count of zero still yields a valid pointer.
void *checked_calloc(std::size_t count, std::size_t size, const char *unit, int line,
                     const char *message);

// count_a x count_b, or false when a factor is negative or the product does
// not fit a size_t.
bool checked_product(long long count_a, long long count_b, std::size_t *product);

}  // namespace vorpa

// Every source file defines kUnit (its unit path) before using these.
#define VORPA_FATAL(status, ...) ::vorpa::fatal(kUnit, __LINE__, (status), __VA_ARGS__)
#define VORPA_WARNING(...) ::vorpa::warning(kUnit, __LINE__, __VA_ARGS__)
#define VORPA_CALLOC(count, size, message) \
    ::vorpa::checked_calloc((count), (size), kUnit, __LINE__, (message))
