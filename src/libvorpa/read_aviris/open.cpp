// open_aviris, first stage: the scene base name, the flight date, the text
// header with its band blocks, and the per-pixel arrays of the whole scene.
// The second stage (companion files, gains, transform, image) is in
// companions.cpp.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "glemda.h"
#include "internal/c_locale.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "internal/progress.h"
#include "internal/wavelength_units.h"
#include "read_aviris/aviris_open.h"
#include "read_aviris/scoped.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/read_aviris";

// A header line is read into a 500-byte buffer: at most 499 characters.
constexpr int kLineSize = 500;

// The header stream, read in pieces of at most 499 characters (a longer
// line comes in several pieces), with the number of the line last read
// (from 1), so that a bad gain in a "data gain values" block can be named.
struct HeaderStream {
    std::FILE *fp;
    const char *path;
    int line;
    bool line_ended;  // the last piece ended its line
};

// Reads the next piece of the header into `piece` (kLineSize bytes); false at
// the end of the file or on a read error.
bool read_piece(HeaderStream &header, char *piece) {
    if (std::fgets(piece, kLineSize, header.fp) == nullptr) return false;
    if (header.line_ended) ++header.line;
    header.line_ended = std::strchr(piece, '\n') != nullptr || std::feof(header.fp) != 0;
    return true;
}

// The leading decimal integer of `text` (optional white space and sign), as
// "%d" reads it; false when there is none or it does not fit 32 bits.
bool parse_int(const char *text, int32_t *out) {
    if (text == nullptr) return false;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// The trimmed value of `tag` on a trimmed header line, or nullptr: the tag
// must stand in the line's key (the text before its first "=") and a value
// must follow the "=".  Free text, such as the lines of a description block,
// that merely names a tag is not a tag line.
// The value lies in `work`, which holds 1024 characters.
const char *tag_value(const char *line, char *work, const char *tag) {
    const char *equals = std::strchr(line, '=');
    if (equals == nullptr) return nullptr;
    const std::string key(line, static_cast<std::size_t>(equals - line));
    if (key.find(tag) == std::string::npos) return nullptr;
    return checkTagLine_m(line, work, tag);
}

enum class Block { Wavelength, Gain, Fwhm };

// White space, commas and braces separate the values of a band list.
bool list_separator(char c) {
    return c == ',' || c == '{' || c == '}' || std::isspace(static_cast<unsigned char>(c));
}

// Number of words of `text` before its first "}" that begin like a number:
// more than one means the values of a block are written as a list.
int count_numbers(const char *text) {
    int count = 0;
    for (const char *c = text; *c != '\0' && *c != '}';) {
        if (list_separator(*c)) {
            ++c;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(*c)) || *c == '+' || *c == '-' || *c == '.')
            ++count;
        while (*c != '\0' && !list_separator(*c)) ++c;
    }
    return count;
}

// The values of one band block as they are stored.  `working` is the band
// count printed by the band-limit report.  Gains are checked as they are
// stored.
template <typename T>
class BlockValues {
public:
    BlockValues(HeaderStream &header, T *values, Block block, int working)
        : header_(header), values_(values), block_(block), working_(working) {}

    int count() const { return count_; }

    void store(const char *text) {
        if (count_ >= AV_MAXBANDS) {
            if (block_ == Block::Gain)
                VORPA_FATAL(vorpa::kStatusFailure,
                            "number of bands (%d) from AVIRIS file > AV_MAXBANDS (%d)\n",
                            working_, AV_MAXBANDS);
            VORPA_FATAL(vorpa::kStatusFailure,
                        "number of bands (%d) from AVIRIS file > maxBands (%d)\n", working_,
                        AV_MAXBANDS);
        }
        const double value = std::atof(text);
        if (block_ == Block::Gain && !vorpa::aviris::usable_gain(value))
            VORPA_FATAL(vorpa::kStatusFailure,
                        "gain of band %d is not a positive number in file %s line %d\n", count_,
                        header_.path, header_.line);
        values_[count_] = static_cast<T>(value);
        ++count_;
    }

    // List form: stores every complete value of `pending` up to a "}" and
    // keeps the unfinished rest (a value that may go on in the next piece).
    // True once the "}" was met.
    bool store_list(std::string &pending) {
        std::size_t at = 0;
        for (;;) {
            while (at < pending.size() && list_separator(pending[at]) && pending[at] != '}')
                ++at;
            if (at < pending.size() && pending[at] == '}') return true;
            std::size_t end = at;
            while (end < pending.size() && !list_separator(pending[end])) ++end;
            if (end == pending.size()) {
                pending.erase(0, at);
                return false;
            }
            store(pending.substr(at, end - at).c_str());
            at = end;
        }
    }

private:
    HeaderStream &header_;
    T *values_;
    Block block_;
    int working_;
    int count_ = 0;
};

// Reads a band block into `values` and returns the number of values.
// `rest` is what the block's tag line holds after its "{", untrimmed.
//
// Two forms are read.  One value a line, "400.5 ," up to the line whose
// separator is "}" (whose value belongs to the block): each line is split
// into two words as readWavInfo_jpl splits it.  A list, "{400.5, 410.5}",
// on one line or wrapped over several: as soon as the tag line holds text
// after its "{", or a line of the block holds more than one value, the block is
// read from there on as values separated by commas or white space up to
// "}", across the pieces of long lines.  The end of the file inside a block
// gives readWavInfo_jpl's own report.
template <typename T>
int read_band_block(HeaderStream &header, const char *rest, T *values, Block block,
                    int working) {
    BlockValues<T> block_values(header, values, block, working);
    std::string pending;
    bool list = false;
    for (const char *c = rest; *c != '\0'; ++c)
        if (!std::isspace(static_cast<unsigned char>(*c))) list = true;
    if (list) {
        pending = rest;
        if (block_values.store_list(pending)) return block_values.count();
    }
    char piece[kLineSize + 12];
    for (;;) {
        if (!read_piece(header, piece)) {
            char second[kLineSize + 12];
            char first[kLineSize + 12];
            // Reports the end of the file and ends the process.
            readWavInfo_jpl(header.fp, second, first);
            return block_values.count();
        }
        if (!list && count_numbers(piece) > 1) list = true;
        if (list) {
            pending += piece;
            if (block_values.store_list(pending)) return block_values.count();
            continue;
        }
        char second[kLineSize + 12];
        char first[kLineSize + 12];
        trimBlanks(piece);
        if (std::sscanf(piece, "%499s %499s", first, second) < 2) {
            first[0] = '\0';
            second[0] = '\0';
        }
        block_values.store(first);
        if (std::strcmp(second, "}") == 0) return block_values.count();
    }
}

// The eleven tags the header loop looks for, in the order it tests them.
enum Tag {
    kLines,
    kSamples,
    kBands,
    kInterleave,
    kRotation,
    kPixelSize,
    kNorthing,
    kEasting,
    kUtmZone,
    kWavelength,
    kFwhm,
    kTagCount
};

// Allocates count_a x count_b elements of `size` bytes, or ends the process
// with the per-pixel allocation report.
void *pixel_array(long long count_a, long long count_b, std::size_t size) {
    // No allocation can exceed PTRDIFF_MAX bytes; larger sizes are refused
    // before they reach the allocator.
    std::size_t count = 0;
    std::size_t bytes = 0;
    if (!vorpa::checked_product(count_a, count_b, &count) ||
        !vorpa::checked_product(static_cast<long long>(count), static_cast<long long>(size),
                                &bytes) ||
        bytes > static_cast<std::size_t>(PTRDIFF_MAX))
        VORPA_FATAL(vorpa::kStatusFailure,
                    "unable to allocate sensor and solar angle data for AVIRIS\n");
    return VORPA_CALLOC(count, size,
                        "unable to allocate sensor and solar angle data for AVIRIS\n");
}

// A record that is not open yet: closed with everything it holds, and freed,
// unless released.
struct CloseRecord {
    void operator()(AvirisPrivateData *data) const {
        close_aviris(data);
        std::free(data);
    }
};
using RecordKeeper = std::unique_ptr<AvirisPrivateData, CloseRecord>;

// The record, every field zero but `eastbound`: a header without "rotation
// angle" has rotation 0.
AvirisPrivateData *allocate_record() {
    auto *data = static_cast<AvirisPrivateData *>(VORPA_CALLOC(
        1, sizeof(AvirisPrivateData), "unable to allocate private data for aviris\n"));
    data->eastbound = 1;
    return data;
}

// The three band tables of AV_MAXBANDS entries.
void allocate_band_tables(AvirisPrivateData *data) {
    const char *const message = "unable to allocate scale/offset data for aviris\n";
    data->wave = static_cast<float *>(VORPA_CALLOC(AV_MAXBANDS, sizeof(float), message));
    data->fwhm = static_cast<float *>(VORPA_CALLOC(AV_MAXBANDS, sizeof(float), message));
    data->gain = static_cast<double *>(VORPA_CALLOC(AV_MAXBANDS, sizeof(double), message));
}

// The scene base name cut from the header path, or the not-a-scene report.
std::string scene_base_name(const char *hdrPath) {
    char *base_name = getinbasename_av(hdrPath);
    if (base_name == nullptr || base_name[0] == '\0') {
        std::free(base_name);
        VORPA_FATAL(vorpa::kStatusBadFile, "Not a avalid AVIRIS file %s\n", hdrPath);
    }
    std::string base = base_name;
    std::free(base_name);
    return base;
}

// The flight date from the file-name part of the base name, whatever
// directory it is in: f, then two digits each of year, month and day.
void read_flight_date(AvirisPrivateData *data, const std::string &base, const char *hdrPath) {
    const std::string::size_type slash = base.rfind('/');
    const std::string file_part = slash == std::string::npos ? base : base.substr(slash + 1);
    short yy = -1, month = 0, day = 0;
    if (std::sscanf(file_part.c_str(), "f%2hd%2hd%2hd", &yy, &month, &day) != 3 || yy < 0 ||
        month < 1 || month > 12 || day < 1 || day > 31)
        VORPA_FATAL(vorpa::kStatusBadFile, "Not a avalid AVIRIS file %s\n", hdrPath);
    const int year = yy >= 92 ? 1900 + yy : 2000 + yy;
    data->month = month;
    data->day = day;
    data->hour = 0;
    data->min = 0;
    data->sec = 0.0f;
    ymdhms2ydmsec(year, data->month, data->day, 0, 0, 0, &data->year, &data->doy, &data->msec);
    vorpa::progress("Date of AVIRIS flight: Y-%d M-%d D-%d\n", data->year, data->month,
                    data->day);
}

// What the tag loop found.  seen: the tag's line was met (it ends the loop
// early); valid: its value was set.  A value that cannot be parsed leaves a
// tag seen, and leaves its field and validity as an earlier line of the tag
// set them.
struct HeaderTags {
    bool seen[kTagCount] = {};
    bool valid[kTagCount] = {};
    int seen_count = 0;
    int working = 0;           // the working band count
    double nm_per_unit = 0.0;  // of a "wavelength units" line, 0 for none
    void mark(Tag tag) {
        if (!seen[tag]) ++seen_count;
        seen[tag] = true;
    }
};

// A band block whose tag line is `line` (raw: the piece as read), into
// `values`; returns its number of values.
template <typename T>
int read_block_at(HeaderStream &header, const char *raw, T *values, Block block, int working) {
    const char *brace = std::strchr(std::strchr(raw, '='), '{');
    std::string rest = brace != nullptr ? brace + 1 : "";
    // A tag line that ended is followed by a new line of the block.
    if (header.line_ended) rest += '\n';
    return read_band_block(header, rest.c_str(), values, block, working);
}

// Acts on every tag of one trimmed header line, in the loop's order.
// `raw` is the line as read, for the band blocks.
void read_tag_line(HeaderStream &header, const char *line, const char *raw,
                   AvirisPrivateData *data, vorpa::aviris::HeaderStage &stage,
                   HeaderTags &tags) {
    char work[1024];
    if (const char *value = tag_value(line, work, "lines")) {
        tags.mark(kLines);
        if (parse_int(value, &data->nscan)) tags.valid[kLines] = data->nscan > 0;
    }
    if (const char *value = tag_value(line, work, "samples")) {
        tags.mark(kSamples);
        if (parse_int(value, &data->npix)) tags.valid[kSamples] = data->npix > 0;
    }
    if (const char *value = tag_value(line, work, "bands")) {
        tags.mark(kBands);
        int32_t bands = 0;
        if (parse_int(value, &bands)) {
            if (bands > AV_MAXBANDS)
                VORPA_FATAL(vorpa::kStatusFailure,
                            "number of bands (%d) from AVIRIS file > maxBands (%d)\n", bands,
                            AV_MAXBANDS);
            data->numBands = bands;
            tags.working = bands;
            tags.valid[kBands] = bands > 0;
        }
    }
    if (const char *value = tag_value(line, work, "interleave")) {
        tags.mark(kInterleave);
        if (std::strstr(value, "bip") != nullptr) {
            data->interleave = 0;
        } else if (std::strstr(value, "bil") != nullptr) {
            data->interleave = 1;
        } else {
            vorpa::fatal_plain(stderr, vorpa::kStatusFailure,
                               "Interleave = %s is not supported\n", value);
        }
        tags.valid[kInterleave] = true;
    }
    if (tag_value(line, work, "rotation angle") != nullptr) {
        tags.mark(kRotation);
        data->rotation = checkTagLine_f(line, "rotation angle");
        data->eastbound = data->rotation > 45 ? -1 : 1;
    }
    if (tag_value(line, work, "pixel size") != nullptr) {
        tags.mark(kPixelSize);
        data->pixSize = checkTagLine_f(line, "pixel size");
    }
    if (tag_value(line, work, "Northing") != nullptr) {
        tags.mark(kNorthing);
        data->northing = checkTagLine_f(line, "Northing");
    }
    if (tag_value(line, work, "Easting") != nullptr) {
        tags.mark(kEasting);
        data->easting = checkTagLine_f(line, "Easting");
    }
    if (const char *value = tag_value(line, work, "UTM zone")) {
        tags.mark(kUtmZone);
        if (parse_int(value, &data->utmZone)) tags.valid[kUtmZone] = true;
    }
    // The unit line names a unit, it holds no values.
    if (const char *value = tag_value(line, work, "wavelength units")) {
        tags.nm_per_unit = vorpa::nanometres_per_unit(value);
        return;
    }
    // A band block starts at a tag line whose value opens a list.
    const auto opens_block = [line, &work](const char *tag) {
        const char *value = tag_value(line, work, tag);
        return value != nullptr && value[0] == '{';
    };
    if (opens_block("wavelength")) {
        tags.mark(kWavelength);
        tags.working = read_block_at(header, raw, data->wave, Block::Wavelength, tags.working);
    }
    if (opens_block("data gain values")) {
        tags.working = read_block_at(header, raw, data->gain, Block::Gain, tags.working);
        stage.header_gains = tags.working;
        data->haveGains = 1;
    }
    if (opens_block("fwhm")) {
        tags.mark(kFwhm);
        read_block_at(header, raw, data->fwhm, Block::Fwhm, tags.working);
    }
}

// The text header: its first line is skipped unexamined, then lines are read
// until every wanted tag has been seen or the file ends.  Ends the process
// when what the scene needs is missing.
void read_header(AvirisPrivateData *data, const char *hdrPath, const char *navFile,
                 vorpa::aviris::HeaderStage &stage) {
    const vorpa::aviris::FileCloser file{vorpa::open_input(hdrPath, "r")};
    if (file.fp == nullptr) VORPA_FATAL(vorpa::kStatusBadFile, "unable to open %s\n", hdrPath);
    HeaderStream header{file.fp, hdrPath, 0, true};

    char raw[kLineSize + 12];
    char line[kLineSize + 12];
    bool at_end = !read_piece(header, raw);
    HeaderTags tags;
    while (!at_end && tags.seen_count < kTagCount) {
        if (!read_piece(header, raw)) break;
        std::memcpy(line, raw, std::strlen(raw) + 1);
        trimBlanks(line);
        read_tag_line(header, line, raw, data, stage, tags);
    }

    // Band centres and widths in the unit a "wavelength units" line names,
    // rounded to single precision as read, then taken to nanometres; without
    // such a line they stay as written.
    if (tags.nm_per_unit != 0.0 && tags.nm_per_unit != 1.0)
        for (int b = 0; b < AV_MAXBANDS; ++b) {
            data->wave[b] =
                static_cast<float>(static_cast<double>(data->wave[b]) * tags.nm_per_unit);
            data->fwhm[b] =
                static_cast<float>(static_cast<double>(data->fwhm[b]) * tags.nm_per_unit);
        }

    // Without these the scene cannot be read.  The map tags are needed only
    // when the grid comes from the header, not from a navigation track; there
    // the map values must be numbers, or every coordinate of the scene would
    // be infinite or NaN.
    bool complete = tags.valid[kLines] && tags.valid[kSamples] && tags.valid[kBands] &&
                    tags.seen[kWavelength] && tags.seen[kFwhm] && tags.valid[kInterleave];
    if (navFile[0] == '\0')
        complete = complete && tags.valid[kUtmZone] && tags.seen[kEasting] &&
                   tags.seen[kNorthing] && tags.seen[kPixelSize] &&
                   std::isfinite(data->easting) && std::isfinite(data->northing) &&
                   std::isfinite(data->pixSize) && std::isfinite(data->rotation);
    if (!complete)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "unable to read all of the required metadata from AVIRIS file\n");
    stage.working_bands = tags.working;
}

// The per-pixel arrays of the whole scene and the radiance line.
void allocate_pixel_arrays(AvirisPrivateData *data) {
    // The scan-line reader counts a line's samples in 32 bits.
    std::size_t line_samples = 0;
    if (!vorpa::checked_product(data->numBands, data->npix, &line_samples) ||
        line_samples > static_cast<std::size_t>(INT32_MAX))
        VORPA_FATAL(vorpa::kStatusFailure,
                    "unable to allocate sensor and solar angle data for AVIRIS\n");

    data->sena = static_cast<float *>(pixel_array(data->nscan, data->npix, sizeof(float)));
    data->senz = static_cast<float *>(pixel_array(data->nscan, data->npix, sizeof(float)));
    data->sola = static_cast<float *>(pixel_array(data->nscan, data->npix, sizeof(float)));
    data->solz = static_cast<float *>(pixel_array(data->nscan, data->npix, sizeof(float)));
    data->utc = static_cast<float *>(pixel_array(data->nscan, data->npix, sizeof(float)));
    data->Lt = static_cast<float *>(pixel_array(data->numBands, data->npix, sizeof(float)));
    data->lon = static_cast<double *>(pixel_array(data->nscan, data->npix, sizeof(double)));
    data->lat = static_cast<double *>(pixel_array(data->nscan, data->npix, sizeof(double)));
    data->alt = static_cast<float *>(pixel_array(data->nscan, 1, sizeof(float)));
}

}  // namespace

namespace vorpa {
namespace aviris {

double default_gain(int band) {
    if (band < 110) return 300.0;
    if (band < 160) return 600.0;
    return 1200.0;
}

}  // namespace aviris
}  // namespace vorpa

extern "C" {

// Opens an AVIRIS scene: the header `hdrPath`, then its companion files.
// `imageName`, `navFile` and `gainFile` are never null; an empty text means
// that the file is not given.  The record is stored through `out` as soon as
// it exists.  Returns the opened record, or ends the process.
AvirisPrivateData *open_aviris(const char *hdrPath, const char *imageName, const char *navFile,
                               const char *gainFile, AvirisPrivateData **out) try {
    const vorpa::Boundary boundary;
    const vorpa::CLocaleScope c_locale;
    cdata_();

    // Until the scene is open, the keeper closes it again on any failure.
    RecordKeeper data{allocate_record()};
    *out = data.get();
    allocate_band_tables(data.get());
    vorpa::aviris::HeaderStage stage;
    stage.hdr_path = hdrPath;
    stage.base = scene_base_name(hdrPath);
    read_flight_date(data.get(), stage.base, hdrPath);
    read_header(data.get(), hdrPath, navFile, stage);
    allocate_pixel_arrays(data.get());
    vorpa::aviris::open_companions(data.get(), stage, imageName, navFile, gainFile);
    return data.release();
} catch (...) {
    // The keeper has closed the record; the caller is not left holding it.
    if (out != nullptr) *out = nullptr;
    vorpa::end_at_boundary();
}

}  // extern "C"
