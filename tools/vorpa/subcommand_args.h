// Argument helpers of the subcommands that write files (export, quicklook).
#pragma once

#include <string>

#include "scene.h"

namespace vorpa_cli {

// The scene named on the command line: a header and the optional AVIRIS
// files beside it.
struct CommonArgs {
    std::string header;
    SceneFiles files;
    // Takes "--image", "--nav" or "--gain" with its value; false when the
    // option was given before.
    bool take_file(const std::string &option, const std::string &value);
};

// Prints "vorpa <command>: <message>" and the usage on standard error;
// returns 2, the exit status of a usage error.
int usage_error(const char *command, const char *usage, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// A whole decimal number within [low, high].
bool parse_int(const std::string &text, int low, int high, int *value);

// A decimal number (C locale, whatever the caller's locale) without trailing
// text.
bool parse_double(const std::string &text, double *value);

// "A:B", lines A to B-1 counted from 0; A may be left out (0), B may be left
// out (-1: to the scene's end).  "A" alone is the one line A.
bool parse_line_range(const std::string &text, int *first, int *end);

bool path_exists(const std::string &path);

// Numbers written into files use a decimal point whatever the caller's
// locale: the calling thread uses the "C" numeric locale while one is held.
class CNumericScope {
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope &) = delete;
    CNumericScope &operator=(const CNumericScope &) = delete;

private:
    void *c_locale_;
    void *previous_;
};

}  // namespace vorpa_cli
