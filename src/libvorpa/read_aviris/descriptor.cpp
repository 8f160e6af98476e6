// checkAvProcessFile: recognises a preprocessed-scene descriptor and copies
// the header, image, navigation and gain names it gives into the caller's
// buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glemda.h"
#include "internal/c_locale.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "read_aviris/scoped.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/read_aviris";
constexpr char kMarker[] = "AVIRIS_PREPROC_HDR";

using vorpa::aviris::FileCloser;
using vorpa::aviris::Freed;

}  // namespace

extern "C" {

// Returns 1 when `path` is a descriptor, 0 when it is not.
// Notes:
//  1. The first word of the first line carries the marker AVIRIS_PREPROC_HDR;
//     every further line "key = value" whose key contains hdrfile, imgfile,
//     navfile or gainfile fills that buffer with the value (one word).  A
//     later line replaces an earlier one; other lines are ignored.
//  2. The image, navigation and gain buffers are emptied first; the header
//     buffer keeps what the caller put in it unless a line names a header.
//  3. Every buffer holds `len` characters; nothing is written past them.
//     Lines are read in pieces of at most len - 1 characters.  With len
//     below 2 no line can be read and the result is 0.
//  4. Names are copied as written: a relative name is later opened relative
//     to the caller's working directory, not to the descriptor's.
int32_t checkAvProcessFile(const char *path, char *hdrFile, char *imgFile, char *navFile,
                           char *gainFile, int32_t len) try {
    const vorpa::Boundary boundary;
    const vorpa::CLocaleScope c_locale;
    const FileCloser file{vorpa::open_input(path, "r")};
    std::FILE *const fp = file.fp;
    if (fp == nullptr) VORPA_FATAL(vorpa::kStatusBadFile, "unable to open %s\n", path);
    if (len >= 1) {
        imgFile[0] = '\0';
        navFile[0] = '\0';
        gainFile[0] = '\0';
    }
    if (len < 2) return 0;

    const char *const message = "unable to allocate descriptor work buffers\n";
    const std::size_t size = static_cast<std::size_t>(len);
    Freed<char> line{static_cast<char *>(VORPA_CALLOC(size, 1, message))};
    Freed<char> key{static_cast<char *>(VORPA_CALLOC(size, 1, message))};
    Freed<char> value{static_cast<char *>(VORPA_CALLOC(size, 1, message))};

    // A word of a line of at most len - 1 characters fits a buffer of len.
    const std::string width = std::to_string(len - 1);
    const std::string word_format = "%" + width + "s";
    const std::string pair_format = word_format + " = " + word_format;

    if (std::fgets(line.p, len, fp) == nullptr ||
        std::sscanf(line.p, word_format.c_str(), key.p) != 1 ||
        std::strstr(key.p, kMarker) == nullptr)
        return 0;
    while (std::fgets(line.p, len, fp) != nullptr) {
        trimBlanks(line.p);
        if (std::sscanf(line.p, pair_format.c_str(), key.p, value.p) != 2) continue;
        if (std::strstr(key.p, "hdrfile") != nullptr) std::strncpy(hdrFile, value.p, size);
        if (std::strstr(key.p, "navfile") != nullptr) std::strncpy(navFile, value.p, size);
        if (std::strstr(key.p, "gainfile") != nullptr) std::strncpy(gainFile, value.p, size);
        if (std::strstr(key.p, "imgfile") != nullptr) std::strncpy(imgFile, value.p, size);
    }
    return 1;
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
