// An ENVI-style text header as keys and values: every "key = value" line,
// with a value in braces running on over lines up to its closing brace.  The
// scene interface reads it to describe the scene (every key and value) and to
// check, with a sentence naming the file and the key, what the record
// openers would refuse with a bare report or misread.
#pragma once

#include <string>
#include <vector>

namespace vorpa::scene {

struct HeaderEntry {
    std::string key;    // lower case, blanks around it removed
    std::string value;  // blanks around it removed; a list without its braces
    bool list = false;  // the value was written in braces
};

class HeaderText {
public:
    // Reads `path`; a file that cannot be read, is empty, holds binary data or
    // no "key = value" line at all fails with the file's name.
    explicit HeaderText(const std::string &path);

    const std::string &path() const { return path_; }
    const std::vector<HeaderEntry> &entries() const { return entries_; }
    const std::string &first_line() const { return first_line_; }
    // Every line of the file as written (a "\r" before its line end removed).
    const std::vector<std::string> &lines() const { return lines_; }

    // The last entry whose key is `key` (lower case), or null.
    const HeaderEntry *find(const char *key) const;

    // The value of `key`, which must be there ("<file>: "<key>" is missing").
    const HeaderEntry &require(const char *key) const;

    // A whole number of `key` of at least `least`.
    long long whole_number(const char *key, long long least) const;
    long long whole_number_or(const char *key, long long least, long long otherwise) const;

    // The items of a list value, split at commas (and at blanks too when
    // `numbers`); empty items are dropped.
    std::vector<std::string> list_items(const HeaderEntry &entry, bool numbers) const;

private:
    std::string path_;
    std::string first_line_;
    std::vector<HeaderEntry> entries_;
    std::vector<std::string> lines_;
};

// True when `text` (blanks around it allowed) is a whole decimal number,
// stored in *value.
bool parse_whole(const std::string &text, long long *value);

// True when `text` is a finite decimal number, stored in *value; parsed in
// the C locale whatever the caller's.
bool parse_number(const std::string &text, double *value);

// A decimal number of the text scaled by 10^shift exactly as written: "0.35"
// with shift 3 is 350.0, not the product 0.35 x 1000.  False when `text` is
// not a finite number.
bool parse_scaled(const std::string &text, int shift, double *value);

std::string lower(std::string text);
std::string trim(const std::string &text);

}  // namespace vorpa::scene
