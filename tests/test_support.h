// What many test programs share: keepers that release a C handle (an open
// stream, a malloc'd text, a scene record, a PROJ transform) when they go
// out of scope, so that a failing check leaks nothing and leaves no file
// open; the library's fatal report as a death-test pattern; and numbers read
// as headers write them.
#pragma once

#include <proj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "vorpa.h"

namespace vorpa_test {

// ---------------------------------------------------------------------------
// Keepers
// ---------------------------------------------------------------------------

// An open stream, closed with fclose.
struct FileCloser {
    void operator()(std::FILE *fp) const {
        if (fp != nullptr) std::fclose(fp);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A text the library allocated with malloc (base names, tag values).
struct TextFreer {
    void operator()(char *text) const { std::free(text); }
};
using Text = std::unique_ptr<char, TextFreer>;

// An open AVIRIS scene: close_aviris, then free, because close_aviris leaves
// the record itself to its caller.
struct AvirisCloser {
    void operator()(AvirisPrivateData *data) const {
        if (data == nullptr) return;
        close_aviris(data);
        std::free(data);
    }
};
using AvirisKeeper = std::unique_ptr<AvirisPrivateData, AvirisCloser>;

// An open PRISM scene: close_prism releases the record too.
struct PrismCloser {
    void operator()(PrismPrivateData *data) const { close_prism(data); }
};
using PrismKeeper = std::unique_ptr<PrismPrivateData, PrismCloser>;

// A PROJ object.
struct PjDestroyer {
    void operator()(PJ *pj) const { proj_destroy(pj); }
};
using PjKeeper = std::unique_ptr<PJ, PjDestroyer>;

// ---------------------------------------------------------------------------
// The fatal report
// ---------------------------------------------------------------------------

// The beginning of the library's one-line fatal report from the source unit
// `unit` ("jplaeriallib", "read_aviris" or "read_prism") as a regular
// expression: "-E- src/libvorpa/<unit> line <n>: " with any line number, so
// that no test depends on where in the source the report stands.
inline std::string report_prefix(const std::string &unit) {
    return "-E- src/libvorpa/" + unit + " line [0-9]+: ";
}

// The whole report: the prefix followed by `message` (a regular expression).
inline std::string report(const std::string &unit, const std::string &message) {
    return report_prefix(unit) + message;
}

// `text` with the characters a regular expression gives a meaning escaped.
inline std::string literal(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// A number as a header writes it, read in the C locale (the suites run under
// a decimal-comma locale).
inline double c_number(const std::string &text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    return value;
}

}  // namespace vorpa_test
