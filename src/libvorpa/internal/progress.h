// Progress lines: what opening and reading a scene tell about their work.
// By default they go to standard output; vorpa_set_log hands them to a
// function of the caller instead.
#pragma once

namespace vorpa {

// Prints one progress line; `fmt` ends with its line end.  Handed to the
// caller's log function, the line comes without its line end.
void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Where progress lines go: `fn` with `ctx`, or standard output when fn is
// null.
void set_progress_log(void (*fn)(void *ctx, const char *line), void *ctx);

}  // namespace vorpa
