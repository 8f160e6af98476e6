/*
 * Formats progress lines and sends each to the list of the scope open on the thread, else to the
 * installed log function, else to standard output. Scopes nest by saving the previous list
 * pointer, so they must end in reverse order on the thread that made them. The list is per thread,
 * while the log function and its context serve the whole process.
 */
#include "internal/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/open_scope.h"

namespace vorpa {

namespace {

thread_local std::vector<std::string> *t_open_lines = nullptr;

void (*g_log)(void *ctx, const char *line) = nullptr;
void *g_log_ctx = nullptr;

// Hands a formatted line to the caller's function, its line end removed.
void to_log(char *line, std::size_t length) {
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    g_log(g_log_ctx, line);
}

}  // namespace

void keep_line(std::vector<std::string> *lines, const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measuring consumes a va_list, so it runs on a copy and leaves args for the real formatting.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    // One extra byte takes the terminator: "abc\n" gives n = 4 and a buffer of 5, then is cut to 4
    // and finally to "abc".
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), fmt, args);
    text.resize(static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines->push_back(std::move(text));
}

SceneOpenScope::SceneOpenScope(std::vector<std::string> *lines) : previous_(t_open_lines) {
    t_open_lines = lines;
}

SceneOpenScope::~SceneOpenScope() { t_open_lines = previous_; }

std::vector<std::string> *scene_open_lines() { return t_open_lines; }

void progress(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (t_open_lines != nullptr) {
        keep_line(t_open_lines, fmt, args);
        va_end(args);
        return;
    }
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
    // A length of 1023 still fits with its terminator; 1024 was truncated and is formatted again
    // from args.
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
