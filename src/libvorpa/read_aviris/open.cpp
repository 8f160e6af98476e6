// open_aviris, first stage: the scene base name, the flight date, the text
// header with its band blocks, and the per-pixel arrays of the whole scene.
// The second stage (companion files, gains, transform, image) is in
// companions.cpp.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glemda.h"
#include "internal/c_locale.h"
#include "internal/fatal.h"
#include "internal/progress.h"
#include "read_aviris/aviris_open.h"
#include "torvix.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/read_aviris";

// A header line is read into a 500-byte buffer: at most 499 characters.
constexpr int kLineSize = 500;

// The header stream with the number of the line last read from it (from 1),
// so that a bad gain in a "data gain values" block can be named.
struct HeaderStream {
    std::FILE *fp;
    const char *path;
    int line;
};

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

enum class Block { Wavelength, Gain, Fwhm };

// Reads a band block, the lines after its tag line, one value and one
// separator per line, up to and including the line whose separator is "}".
// Returns the number of values.  `working` is the band count printed by the
// band-limit report.  Gains are checked as they are stored.
template <typename T>
int read_band_block(HeaderStream &header, T *values, Block block, int working) {
    char second[kLineSize + 12];
    char first[kLineSize + 12];
    int count = 0;
    for (;;) {
        readWavInfo_jpl(header.fp, second, first);
        ++header.line;
        if (count >= AV_MAXBANDS) {
            if (block == Block::Gain)
                VORPA_FATAL(vorpa::kStatusFailure,
                            "number of bands (%d) from AVIRIS file > AV_MAXBANDS (%d)\n",
                            working, AV_MAXBANDS);
            VORPA_FATAL(vorpa::kStatusFailure,
                        "number of bands (%d) from AVIRIS file > maxBands (%d)\n", working,
                        AV_MAXBANDS);
        }
        const double value = std::atof(first);
        if (block == Block::Gain && !vorpa::aviris::usable_gain(value))
            VORPA_FATAL(vorpa::kStatusFailure,
                        "gain of band %d is not a positive number in file %s line %d\n", count,
                        header.path, header.line);
        values[count] = static_cast<T>(value);
        ++count;
        if (std::strcmp(second, "}") == 0) return count;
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

    auto *data = static_cast<AvirisPrivateData *>(std::calloc(1, sizeof(AvirisPrivateData)));
    if (data == nullptr)
        VORPA_FATAL(vorpa::kStatusFailure, "unable to allocate private data for aviris\n");
    *out = data;
    data->wave = static_cast<float *>(std::calloc(AV_MAXBANDS, sizeof(float)));
    data->fwhm = static_cast<float *>(std::calloc(AV_MAXBANDS, sizeof(float)));
    data->gain = static_cast<double *>(std::calloc(AV_MAXBANDS, sizeof(double)));
    if (data->wave == nullptr || data->fwhm == nullptr || data->gain == nullptr)
        VORPA_FATAL(vorpa::kStatusFailure, "unable to allocate scale/offset data for aviris\n");
    data->eastbound = 1;  // a header without "rotation angle" has rotation 0

    char *base_name = getinbasename_av(hdrPath);
    if (base_name == nullptr || base_name[0] == '\0') {
        std::free(base_name);
        VORPA_FATAL(vorpa::kStatusBadFile, "Not a avalid AVIRIS file %s\n", hdrPath);
    }
    vorpa::aviris::HeaderStage stage;
    stage.hdr_path = hdrPath;
    stage.base = base_name;
    std::free(base_name);

    // The flight date is in the file-name part, whatever directory it is in:
    // f, then two digits each of year, month and day.
    const std::string::size_type slash = stage.base.rfind('/');
    const std::string file_part =
        slash == std::string::npos ? stage.base : stage.base.substr(slash + 1);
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

    HeaderStream header{std::fopen(hdrPath, "r"), hdrPath, 0};
    if (header.fp == nullptr)
        VORPA_FATAL(vorpa::kStatusBadFile, "unable to open %s\n", hdrPath);

    // The first line ("ENVI") is skipped unexamined.
    char line[kLineSize + 12];
    bool at_end = std::fgets(line, kLineSize, header.fp) == nullptr;
    if (!at_end) header.line = 1;

    // seen: the tag's line was met (it ends the loop early); valid: its value
    // was set.  A value that cannot be parsed leaves a tag seen, and leaves
    // its field and validity as an earlier line of the tag set them.
    bool seen[kTagCount] = {};
    bool valid[kTagCount] = {};
    int working = 0;
    int seen_count = 0;
    const auto mark = [&](Tag tag) {
        if (!seen[tag]) ++seen_count;
        seen[tag] = true;
    };
    while (!at_end && seen_count < kTagCount) {
        if (std::fgets(line, kLineSize, header.fp) == nullptr) break;
        ++header.line;
        trimBlanks(line);

        if (std::strstr(line, "lines") != nullptr) {
            mark(kLines);
            if (parse_int(checkTagLine(line, "lines"), &data->nscan))
                valid[kLines] = data->nscan > 0;
        }
        if (std::strstr(line, "samples") != nullptr) {
            mark(kSamples);
            if (parse_int(checkTagLine(line, "samples"), &data->npix))
                valid[kSamples] = data->npix > 0;
        }
        if (std::strstr(line, "bands") != nullptr) {
            mark(kBands);
            int32_t bands = 0;
            if (parse_int(checkTagLine(line, "bands"), &bands)) {
                if (bands > AV_MAXBANDS)
                    VORPA_FATAL(vorpa::kStatusFailure,
                                "number of bands (%d) from AVIRIS file > maxBands (%d)\n",
                                bands, AV_MAXBANDS);
                data->numBands = bands;
                working = bands;
                valid[kBands] = bands > 0;
            }
        }
        if (std::strstr(line, "interleave") != nullptr) {
            mark(kInterleave);
            const char *value = checkTagLine(line, "interleave");
            if (value != nullptr && std::strstr(value, "bip") != nullptr) {
                data->interleave = 0;
            } else if (value != nullptr && std::strstr(value, "bil") != nullptr) {
                data->interleave = 1;
            } else {
                std::fclose(header.fp);
                vorpa::fatal_plain(stderr, vorpa::kStatusFailure,
                                   "Interleave = %s is not supported\n",
                                   value != nullptr ? value : "");
            }
            valid[kInterleave] = true;
        }
        if (std::strstr(line, "rotation angle") != nullptr) {
            mark(kRotation);
            data->rotation = checkTagLine_f(line, "rotation angle");
            data->eastbound = data->rotation > 45 ? -1 : 1;
        }
        if (std::strstr(line, "pixel size") != nullptr) {
            mark(kPixelSize);
            data->pixSize = checkTagLine_f(line, "pixel size");
        }
        if (std::strstr(line, "Northing") != nullptr) {
            mark(kNorthing);
            data->northing = checkTagLine_f(line, "Northing");
        }
        if (std::strstr(line, "Easting") != nullptr) {
            mark(kEasting);
            data->easting = checkTagLine_f(line, "Easting");
        }
        if (std::strstr(line, "UTM zone") != nullptr) {
            mark(kUtmZone);
            if (parse_int(checkTagLine(line, "UTM zone"), &data->utmZone))
                valid[kUtmZone] = true;
        }
        if (std::strstr(line, "wavelength") != nullptr) {
            mark(kWavelength);
            working = read_band_block(header, data->wave, Block::Wavelength, working);
        }
        if (std::strstr(line, "data gain values") != nullptr) {
            working = read_band_block(header, data->gain, Block::Gain, working);
            stage.header_gains = working;
            data->haveGains = 1;
        }
        if (std::strstr(line, "fwhm") != nullptr) {
            mark(kFwhm);
            read_band_block(header, data->fwhm, Block::Fwhm, working);
        }
    }
    std::fclose(header.fp);

    // Without these the scene cannot be read.  The map tags are needed only
    // when the grid comes from the header, not from a navigation track.
    bool complete = valid[kLines] && valid[kSamples] && valid[kBands] && seen[kWavelength] &&
                    seen[kFwhm] && valid[kInterleave];
    if (navFile[0] == '\0')
        complete = complete && valid[kUtmZone] && seen[kEasting] && seen[kNorthing] &&
                   seen[kPixelSize];
    if (!complete)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "unable to read all of the required metadata from AVIRIS file\n");
    stage.working_bands = working;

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

    vorpa::aviris::open_companions(data, stage, imageName, navFile, gainFile);
    return data;
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
