// Progress lines: what opening and reading a scene tell about their work.
// By default they go to standard output; vorpa_set_log hands them to a
// function of the caller instead.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace vorpa {

// Prints one progress line; `fmt` ends with its line end.  Handed to the
// caller's log function, the line comes without its line end.
void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Where progress lines go: `fn` with `ctx`, or standard output when fn is
// null.
// Appends the printf expansion of fmt and args to *lines, its line end
// removed.
void keep_line(std::vector<std::string> *lines, const char *fmt, va_list args);

void set_progress_log(void (*fn)(void *ctx, const char *line), void *ctx);

}  // namespace vorpa
