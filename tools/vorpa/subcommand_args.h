// Argument helpers of the subcommands that write files (export, quicklook).
#pragma once

#include <string>

namespace vorpa_cli {

// A whole decimal number within [low, high].
bool parse_int(const std::string &text, int low, int high, int *value);

// A decimal number (C locale, whatever the caller's locale) without trailing
// text.
bool parse_double(const std::string &text, double *value);

// "A:B", lines A to B-1 counted from 0; A may be left out (0), B may be left
// out (-1: to the scene's end).  "A" alone is the one line A.
bool parse_line_range(const std::string &text, int *first, int *end);

bool path_exists(const std::string &path);

}  // namespace vorpa_cli
