// Header lines and tags: the line readers that split one header line into two
// words, the tag functions that find a tag in a line and hand back its value,
// and the scene base names cut from a header path.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "glemda.h"
#include "internal/c_locale.h"
#include "internal/fatal.h"
#include "internal/progress.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/jplaeriallib";

// A line reader takes at most 499 characters per call (a read of 500
// including the terminator) into a buffer of 512.
constexpr int kLineRead = 500;
constexpr std::size_t kLineBuffer = 512;
// Tag functions work on the first 1023 characters of a line.
constexpr std::size_t kTagCopy = 1024;

// Reads the next line of `fp` (at most 499 characters), trimmed; ends the
// process with status 1 at end of input or on a read error.
void read_trimmed_line(FILE *fp, char *line) {
    if (std::fgets(line, kLineRead, fp) == nullptr)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "unable to read all of the required metadata from aviris/prism file\n");
    trimBlanks(line);
}

// Copies the first 1023 characters of `line` (all of it when shorter) into
// `copy`, which holds kTagCopy characters, and terminates it.  The two may
// be the same buffer (a caller may hand checkTagLine_m its line as the work
// buffer).
void make_work_copy(const char *line, char *copy) {
    std::size_t n = 0;
    while (n < kTagCopy - 1 && line[n] != '\0') ++n;
    std::memmove(copy, line, n);
    copy[n] = '\0';
}

// The trimmed value of `tag` in the work copy `copy`: the second piece of the
// copy split at "=" (a run of "=" being one separator, none at either end
// making an empty piece), or nullptr when the tag does not occur in the copy
// or the copy has no second piece.  The value lies inside `copy`.
char *tag_value(char *copy, const char *tag) {
    if (std::strstr(copy, tag) == nullptr) return nullptr;
    char *position = nullptr;
    if (strtok_r(copy, "=", &position) == nullptr) return nullptr;
    char *value = strtok_r(nullptr, "=", &position);
    if (value == nullptr) return nullptr;
    trimBlanks(value);
    return value;
}

// The leading decimal floating-point number of `text` after any white space
// ([sign] digits [. digits] [exponent]), or 0 when there is none.  Hexadecimal
// forms, "inf" and "nan" are not decimal numbers: "0x10" reads as 0.  The
// caller holds a CLocaleScope, so the decimal separator is ".".
double leading_decimal(char *text) {
    char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char *q = p;
    if (*q == '+' || *q == '-') ++q;
    const char *digits = q;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    bool any = q != digits;
    if (*q == '.') {
        ++q;
        const char *fraction = q;
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
        any = any || q != fraction;
    }
    if (!any) return 0.0;
    if (*q == 'e' || *q == 'E') {
        char *r = q + 1;
        if (*r == '+' || *r == '-') ++r;
        if (std::isdigit(static_cast<unsigned char>(*r))) {
            while (std::isdigit(static_cast<unsigned char>(*r))) ++r;
            q = r;
        }
    }
    // Parse exactly the number found: end the text there for the conversion.
    const char saved = *q;
    *q = '\0';
    const double value = std::strtod(p, nullptr);
    *q = saved;
    return value;
}

// The leading decimal integer of `text` with optional sign after any white
// space, or 0 when there is none.  A value beyond the int32 range is held at
// the nearest end of the range.
int32_t leading_integer(const char *text) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char *q = p;
    if (*q == '+' || *q == '-') ++q;
    if (!std::isdigit(static_cast<unsigned char>(*q))) return 0;
    const long long value = std::strtoll(p, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A new text holding the first `length` characters of `path`.
char *new_prefix(const char *path, std::size_t length) {
    auto *text = static_cast<char *>(
        VORPA_CALLOC(length + 1, 1, "Out of Memory allocating the base name.\n"));
    std::memcpy(text, path, length);
    text[length] = '\0';
    return text;
}

// The position in `path` of the first "_" of its file-name part (the text
// after the last "/", or all of it), an "_" at the very first position of the
// path not counting; nullptr when there is none.
const char *base_name_cut(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '_' && p != path) return p;
    return nullptr;
}

}  // namespace

extern "C" {

// Reads the next line of a per-band list and splits it into two words at
// white space: the first word goes to `first`, the second to `second`; both
// are empty when the line holds fewer than two words.  Both buffers hold at
// least 500 characters.  Ends the process with status 1 at end of input.
void readWavInfo_jpl(FILE *fp, char *second, char *first) try {
    const vorpa::Boundary boundary;
    vorpa::CLocaleScope c_locale;
    char line[kLineBuffer];
    read_trimmed_line(fp, line);
    if (std::sscanf(line, "%499s %499s", first, second) < 2) {
        first[0] = '\0';
        second[0] = '\0';
    }
} catch (...) {
    vorpa::end_at_boundary();
}

// Reads the next header line and splits it as "key = value" (white space
// around "=" optional, but a key that runs into its "=" takes it along): the
// key goes to `key`, the value word to `value`; both are empty when fewer than
// two words are read.  Both buffers hold at least 500 characters.  Ends the
// process with status 1 at end of input.
void readNextLine_jpl(FILE *fp, char *key, char *value) try {
    const vorpa::Boundary boundary;
    vorpa::CLocaleScope c_locale;
    char line[kLineBuffer];
    read_trimmed_line(fp, line);
    if (std::sscanf(line, "%499s = %499s", key, value) < 2) {
        key[0] = '\0';
        value[0] = '\0';
    }
} catch (...) {
    vorpa::end_at_boundary();
}

// The trimmed value of `tag` in `line`, or NULL.  The text lies in storage of
// this function, valid until its next call.
char *checkTagLine(const char *line, const char *tag) {
    static char copy[kTagCopy];
    make_work_copy(line, copy);
    return tag_value(copy, tag);
}

// The value of `tag` in `line` as float32 (its leading decimal number, 0 when
// there is none), or -999.0 when the tag has no value.
float checkTagLine_f(const char *line, const char *tag) {
    vorpa::CLocaleScope c_locale;
    char copy[kTagCopy];
    make_work_copy(line, copy);
    char *value = tag_value(copy, tag);
    if (value == nullptr) return -999.0f;
    return static_cast<float>(leading_decimal(value));
}

// The value of `tag` in `line` as int32 (its leading decimal integer, 0 when
// there is none), or -999 when the tag has no value.
int32_t checkTagLine_i(const char *line, const char *tag) {
    vorpa::CLocaleScope c_locale;
    char copy[kTagCopy];
    make_work_copy(line, copy);
    const char *value = tag_value(copy, tag);
    if (value == nullptr) return -999;
    return leading_integer(value);
}

// checkTagLine working in the caller's buffer `work` of at least 1024
// characters; the value is returned in place inside it, or NULL.
char *checkTagLine_m(const char *line, char *work, const char *tag) {
    make_work_copy(line, work);
    return tag_value(work, tag);
}

// The untrimmed piece that follows the first piece holding `tag` (pieces
// split at "="), or NULL when the tag does not occur, no piece follows, or no
// single piece holds it.  The text lies in storage of this function, valid
// until its next call.
char *checknspTagLine(const char *line, const char *tag) {
    static char copy[kTagCopy];
    make_work_copy(line, copy);
    if (std::strstr(copy, tag) == nullptr) return nullptr;
    char *position = nullptr;
    for (char *piece = strtok_r(copy, "=", &position); piece != nullptr;
         piece = strtok_r(nullptr, "=", &position)) {
        if (std::strstr(piece, tag) != nullptr) return strtok_r(nullptr, "=", &position);
    }
    return nullptr;
}

// AVIRIS scene base name: the path up to and including the character after
// the first "_" of its file-name part, as a new text the caller frees; NULL
// when the file name has no such "_".
char *getinbasename_av(const char *path) try {
    const vorpa::Boundary boundary;
    const char *cut = base_name_cut(path);
    if (cut == nullptr) return nullptr;
    const std::size_t length = static_cast<std::size_t>(cut - path) + (cut[1] != '\0' ? 2 : 1);
    return new_prefix(path, length);
} catch (...) {
    vorpa::end_at_boundary();
}

// PRISM scene base name: the path up to, not including, the first "_" of its
// file-name part, as a new text the caller frees; NULL when there is none.
// Prints the result (an empty text for none).
char *getinbasename(const char *path) try {
    const vorpa::Boundary boundary;
    const char *cut = base_name_cut(path);
    char *base =
        cut != nullptr ? new_prefix(path, static_cast<std::size_t>(cut - path)) : nullptr;
    vorpa::progress("2)getinbasename=%s\n", base != nullptr ? base : "");
    return base;
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
