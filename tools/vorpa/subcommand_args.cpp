/*
 * Turns option text into numbers and line ranges and tests whether a path is taken. The parsers
 * report bad text by returning false and store results only once the whole text is accepted, so
 * the caller's variables keep their values on failure.
 */
#include "subcommand_args.h"

#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "values.h"

namespace vorpa_cli {

bool parse_int(const std::string &text, int low, int high, int *value) {
    // Ten digits hold INT_MAX and cannot overflow v; leading zeros count too.
    if (text.empty() || text.size() > 10) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

bool parse_double(const std::string &text, double *value) {
    if (text.empty()) return false;
    CNumericScope c_numbers;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    bool ok = errno == 0 && end == text.c_str() + text.size();
    if (!ok) return false;
    *value = v;
    return true;
}

bool parse_line_range(const std::string &text, int *first, int *end) {
    std::string::size_type colon = text.find(':');
    if (colon == std::string::npos) {
        int line;
        // The bound keeps line + 1 within int.
        if (!parse_int(text, 0, INT_MAX - 1, &line)) return false;
        *first = line;
        *end = line + 1;
        return true;
    }
    std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    // An end of -1 means open: "10:" gives 10 and -1, ":20" gives 0 and 20.
    int fa = 0, eb = -1;
    if (!a.empty() && !parse_int(a, 0, INT_MAX, &fa)) return false;
    if (!b.empty() && !parse_int(b, 0, INT_MAX, &eb)) return false;
    if (eb >= 0 && eb <= fa) return false;
    *first = fa;
    *end = eb;
    return true;
}

bool path_exists(const std::string &path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace vorpa_cli
