/*
 * Reads a header file whole, cuts it into lines and turns each line with an equals sign into a
 * lower-case key and a trimmed value, joining the lines of a braced value. Lookups all go through
 * one search that prefers the last entry of a key, and the getters above it fail with a sentence
 * naming the file and the key. The number parsers instead return false and leave the result
 * untouched, so that the caller words the error.
 */
#include "scene/header_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene/companions.h"
#include "scene/scene_internal.h"

namespace vorpa::scene {

namespace {

// A header larger than this is not a header.
constexpr long kMaxHeaderBytes = 64L * 1024 * 1024;

std::string read_whole(const std::string &path) {
    return read_regular(path, kMaxHeaderBytes, "is too large to be a header (over 64 MB)");
}

}  // namespace

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// through.
std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trim(const std::string &text) {
    std::size_t a = 0, b = text.size();
    while (a < b && std::strchr(" \t\r\n\v\f", text[a]) != nullptr) ++a;
    while (b > a && std::strchr(" \t\r\n\v\f", text[b - 1]) != nullptr) --b;
    return text.substr(a, b - a);
}

bool parse_whole(const std::string &text, long long *value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    std::size_t i = 0;
    if (t[0] == '+' || t[0] == '-') i = 1;
    if (i == t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        // Tested before the digit is added: v is at most 2^53 here, so v * 10 + 9 stays near
        // 9.0e16 and cannot overflow a long long.
        if (v > (1LL << 53)) return false;  // far beyond any count
        v = v * 10 + (t[i] - '0');
    }
    *value = t[0] == '-' ? -v : v;
    return true;
}

// Checks the form of a decimal number by hand (strtod would follow the
// caller's locale and take "inf", "nan" and hexadecimal forms).
static bool decimal_form(const std::string &t, std::size_t *mantissa_end) {
    // Digits may stand on either side of the point: "5." and ".5" pass, while "." and "1e" do not.
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
    }
    if (!digits) return false;
    *mantissa_end = i;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        bool exp_digits = false;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, exp_digits = true;
        if (!exp_digits) return false;
    }
    return i == t.size();
}

// Works on the text, so that only one rounding takes place: "1.5e2" with shift 3 splits into "1.5"
// and exponent 2 and is read as "1.5e5", which is 150000.
bool parse_scaled(const std::string &text, int shift, double *value) {
    const std::string t = trim(text);
    std::size_t mantissa_end = 0;
    if (!decimal_form(t, &mantissa_end)) return false;
    long exponent = 0;
    if (mantissa_end < t.size()) {
        errno = 0;
        exponent = std::strtol(t.c_str() + mantissa_end + 1, nullptr, 10);
        if (errno == ERANGE) return false;
    }
    // The mantissa has only digits and a point: the C locale's strtod (the
    // scene routines run under a C locale scope) reads it exactly.
    char form[64];
    std::snprintf(form, sizeof form, "e%ld", exponent + shift);
    const std::string scaled = t.substr(0, mantissa_end) + form;
    const double v = std::strtod(scaled.c_str(), nullptr);
    // A number too large for a double, such as "1e999", comes back infinite and is refused here;
    // one too small passes as zero or nearly zero.
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool parse_number(const std::string &text, double *value) {
    return parse_scaled(text, 0, value);
}

HeaderText::HeaderText(const std::string &path) : path_(path) {
    const std::string text = read_whole(path);
    if (trim(text).empty()) fail(VORPA_ERR_FORMAT, path + ": is empty");
    for (unsigned char c : text)
        if (c == 0 ||
            (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v'))
            fail(VORPA_ERR_FORMAT, path + ": is not a text header (it holds binary data)");

    std::vector<std::string> &lines = lines_;
    std::size_t start = 0;
    // The bound includes text.size(), so a file that ends in a line feed gets one more, empty,
    // line: "a=1\n" gives "a=1" and "".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    first_line_ = trim(lines.empty() ? std::string() : lines[0]);

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        HeaderEntry entry;
        entry.key = lower(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        if (entry.key.empty()) continue;
        if (!value.empty() && value[0] == '{') {
            entry.list = true;
            std::string body = value.substr(1);
            std::size_t close = body.find('}');
            while (close == std::string::npos && i + 1 < lines.size()) {
                body += '\n';
                // Moving i forward uses up the continuation lines, so an equals sign inside braces
                // does not start an entry of its own.
                body += lines[++i];
                close = body.find('}');
            }
            if (close == std::string::npos)
                fail(VORPA_ERR_FORMAT,
                     path + ": the list of \"" + entry.key + "\" has no closing brace");
            // Whatever follows the closing brace on its line is dropped.
            value = trim(body.substr(0, close));
        }
        entry.value = value;
        entries_.push_back(std::move(entry));
    }
    if (entries_.empty()) fail(VORPA_ERR_FORMAT, path + ": holds no \"key = value\" line");
}

// The search runs backwards so that a repeated key gives its last value. The pointer leads into
// entries_ and lives as long as this object.
const HeaderEntry *HeaderText::find(const char *key) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

const HeaderEntry &HeaderText::require(const char *key) const {
    const HeaderEntry *entry = find(key);
    if (entry == nullptr) fail(VORPA_ERR_FORMAT, path_ + ": \"" + key + "\" is missing");
    return *entry;
}

long long HeaderText::whole_number(const char *key, long long least) const {
    const HeaderEntry &entry = require(key);
    long long v = 0;
    if (!parse_whole(entry.value, &v))
        fail(VORPA_ERR_FORMAT,
             path_ + ": \"" + key + "\" is not a whole number: " + entry.value);
    if (v < least)
        fail(VORPA_ERR_FORMAT, path_ + ": \"" + key + "\" must be at least " +
                                   std::to_string(least) + ": " + entry.value);
    return v;
}

long long HeaderText::whole_number_or(const char *key, long long least,
                                      long long otherwise) const {
    // Only a missing key gives the default, which is not checked against `least`; a key that is
    // there with a bad value still fails.
    if (find(key) == nullptr) return otherwise;
    return whole_number(key, least);
}

std::vector<std::string> HeaderText::list_items(const HeaderEntry &entry, bool numbers) const {
    std::vector<std::string> items;
    std::string current;
    // The added comma flushes the last item. With `numbers`, "400 410, 420" gives three items, the
    // empty one between the comma and the blank being dropped; without it, blanks inside an item
    // stay.
    for (char c : entry.value + ",") {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (c == ',' || (numbers && blank)) {
            const std::string t = trim(current);
            if (!t.empty()) items.push_back(t);
            current.clear();
        } else {
            current += c;
        }
    }
    return items;
}

}  // namespace vorpa::scene
