// Fatal reports: how the library gives up on a scene or a call.
//
// Every report is one line.  The library's own form is
//   "-E- <unit> line <n>: <message>"
// on standard error, where <unit> names the reporting source unit and <n> is
// the source line of the report.  A few messages keep a plain form without the
// prefix, on standard error or standard output.
//
// Raising a report does not end the process on the spot: it throws a Failure
// (status, stream and the formatted line).  The exception unwinds the library's
// own frames, so that scope keepers release what the call had taken (files,
// memory, transforms), up to the boundary of the exported routine that was
// called.  There, end_at_boundary() prints the line on its stream, flushes both
// standard streams and ends the process with the status, exactly as a report
// always did; inside a call of the returning vorpa_ family the Failure goes on
// to that family, which hands status and line to its caller instead.  An
// internal helper called on its own, outside any exported routine (as some
// tests call them), prints its report and ends the process where it raises.
//
// A Failure is only ever thrown from the library's own C++ code, never from a
// function that a C library calls back (PROJ, GSL and stdio take no callback of
// the library), so it never unwinds through the frames of a C library.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vorpa {

// Exit status of a named file that cannot be opened or is not a valid scene;
// the shell sees it as 255.
constexpr int kStatusBadFile = -1;
// Exit status of every other fatal condition.
constexpr int kStatusFailure = 1;

// A fatal report on its way to the boundary of the exported routine.
class Failure {
public:
    Failure(int status, std::FILE *stream, std::string line)
        : status_(status), stream_(stream), line_(std::move(line)) {}

    int status() const { return status_; }             // exit status of the report
    std::FILE *stream() const { return stream_; }      // stdout or stderr
    const std::string &line() const { return line_; }  // as printed, line end included

    // Prints the line on its stream with both standard streams flushed, so
    // that progress lines printed before the failure are never lost.
    void print() const;

private:
    int status_;
    std::FILE *stream_;
    std::string line_;
};

// Throws the Failure of "-E- <unit> line <line>: " and the formatted message,
// on standard error, with `status`.
[[noreturn]] void fatal(const char *unit, int line, int status, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Prints a report in the same form as fatal() on standard error, but
// returns: for the one report after which the work goes on.
void warning(const char *unit, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Throws the Failure of the formatted message as it stands, on `stream`
// (stdout or stderr), with `status`.
[[noreturn]] void fatal_plain(std::FILE *stream, int status, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Called from the catch (...) handler at the boundary of an exported routine.
// A Failure (or a std::bad_alloc, reported as an allocation failure with
// status 1) is printed and ends the process with its status, unless a call of
// the returning family is in progress: then it is thrown on.  Any other
// exception is thrown on unchanged.
[[noreturn]] void end_at_boundary();

// Marks a call of an exported routine in progress: the first statement of
// the try block of every exported routine that can raise a report.  A report
// raised outside any such call (an internal helper called on its own) is
// printed and ends the process where it is raised.
class Boundary {
public:
    Boundary();
    ~Boundary();
    Boundary(const Boundary &) = delete;
    Boundary &operator=(const Boundary &) = delete;
};

// While one of these exists, boundaries of the exported routines pass
// failures on instead of ending the process.  Held by the returning family.
class ReturningScope {
public:
    ReturningScope();
    ~ReturningScope();
    ReturningScope(const ReturningScope &) = delete;
    ReturningScope &operator=(const ReturningScope &) = delete;
};

// The Failure a std::bad_alloc stands for: the library's allocation report.
Failure allocation_failure();

// calloc of count x size bytes that raises a report with `message` (a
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
