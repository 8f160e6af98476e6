// Pieces of the scene writer shared by the instruments.
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene_writer.h"

namespace vorpa_samples {

namespace {

[[noreturn]] void fail(const std::string &path, const char *what) {
    std::fprintf(stderr, "scene writer: cannot %s %s: %s\n", what, path.c_str(),
                 std::strerror(errno));
    std::exit(1);
}

}  // namespace

std::string join_path(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string format(const char *fmt, ...) {
    // Scene files write numbers with a decimal point, whatever the locale of
    // the writing process.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = uselocale(c_locale);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, args);
    va_end(args);
    uselocale(previous);
    return text;
}

void write_text_lines(const std::string &path, const std::vector<std::string> &lines,
                      LineEnd line_end) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) fail(path, "create");
    const char *end = line_end == LineEnd::CrLf ? "\r\n" : "\n";
    for (const std::string &line : lines) {
        std::fputs(line.c_str(), fp);
        std::fputs(end, fp);
    }
    if (std::fclose(fp) != 0) fail(path, "write");
}

void write_binary(const std::string &path, const void *data, std::size_t size) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) fail(path, "create");
    if (size > 0 && std::fwrite(data, 1, size, fp) != size) fail(path, "write");
    if (std::fclose(fp) != 0) fail(path, "write");
}

void make_directories(const std::string &dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fail(prefix, "create");
    }
}

}  // namespace vorpa_samples
