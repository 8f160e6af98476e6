#include "internal/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace vorpa {

namespace {

void (*g_log)(void *ctx, const char *line) = nullptr;
void *g_log_ctx = nullptr;

// Hands a formatted line to the caller's function, its line end removed.
void to_log(char *line, std::size_t length) {
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    g_log(g_log_ctx, line);
}

}  // namespace

void progress(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (g_log == nullptr) {
        std::vprintf(fmt, args);
        va_end(args);
        return;
    }
    // Most lines fit the stack buffer; a longer one (a long file name) gets
    // its own text.
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        to_log(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), fmt, args);
        to_log(&text[0], static_cast<std::size_t>(n));
    }
    va_end(args);
}

void set_progress_log(void (*fn)(void *ctx, const char *line), void *ctx) {
    g_log = fn;
    g_log_ctx = fn != nullptr ? ctx : nullptr;
}

}  // namespace vorpa
