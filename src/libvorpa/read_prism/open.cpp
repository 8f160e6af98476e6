// Opening a PRISM scene: the flight date and start time from the header's
// file name, the header's thirteen required items, the per-line arrays, the
// radiance image and the UTM-to-geographic transform.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal/c_locale.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "internal/open_scope.h"
#include "internal/progress.h"
#include "internal/transform.h"
#include "internal/wavelength_units.h"
#include "read_prism/prism_internal.h"
#include "scene_files.h"
#include "vorpa.h"

extern "C" {
#include "glemda.h"
#include "torvix.h"
}

namespace {

constexpr char kUnit[] = "src/libvorpa/read_prism";

// A header line is read into a buffer of this size: up to 4289 characters,
// line end included, come whole; the rest of a longer line is read as the
// next line.
constexpr int kLineBuffer = 4290;

// Feet to km: the header's "Alt" is in thousands of feet.  The factor is the
// float nearest 0.3048, used widened (0.30480000376701355).
constexpr double kThousandFeetToKm = static_cast<double>(0.3048f);

// Micrometres (the header's unit unless it names another) to nanometres.
constexpr double kMicrometresToNm = 1000.0;

// The thirteen items a header must give before it is considered read.
enum Item : unsigned {
    kLines = 1u << 0,
    kSamples = 1u << 1,
    kAltitude = 1u << 2,
    kEndTime = 1u << 3,
    kBands = 1u << 4,
    kInterleave = 1u << 5,
    kWavelengths = 1u << 6,
    kBandWidths = 1u << 7,
    kRotation = 1u << 8,
    kUtmZone = 1u << 9,
    kEasting = 1u << 10,
    kNorthing = 1u << 11,
    kPixelSize = 1u << 12,
};
constexpr unsigned kAllItems = (1u << 13) - 1;

// Scope keepers: a malloc'd text, a work file, and a scene that is not open
// yet (closed again, with all it holds, unless released).
struct FreeText {
    void operator()(char *text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;
struct CloseFile {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;
struct CloseScene {
    void operator()(PrismPrivateData *data) const { close_prism(data); }
};
using SceneKeeper = std::unique_ptr<PrismPrivateData, CloseScene>;

// The scene start as read from the header's file name.
struct SceneStart {
    int year, month, day, hour, minute, second;
};

// Reads `count` decimal digits at `text` into *value; false when one of them
// is not a digit.
bool read_digits(const char *text, int count, int *value) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// The start of the scene from the file-name part of the header path, which
// begins "prmYYYYMMDDtHHMMSS".  Reading the file-name part, not the whole
// path, lets a header in another directory open.  False when the name does not
// follow the pattern or names no real date and time.
bool parse_scene_start(const char *path, SceneStart *start) {
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (std::strncmp(name, "prm", 3) != 0) return false;
    SceneStart s{};
    if (!read_digits(name + 3, 4, &s.year) || !read_digits(name + 7, 2, &s.month) ||
        !read_digits(name + 9, 2, &s.day) || name[11] != 't' ||
        !read_digits(name + 12, 2, &s.hour) || !read_digits(name + 14, 2, &s.minute) ||
        !read_digits(name + 16, 2, &s.second))
        return false;
    static const int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > kDaysInMonth[s.month - 1] ||
        s.hour > 23 || s.minute > 59 || s.second > 59)
        return false;
    *start = s;
    return true;
}

// The band values of one list as written (rounded to single precision) and
// the factor that took them to nanometres in the table.
struct BandList {
    float written[PRISM_MAXBANDS] = {};
    int count = 0;
    double factor = kMicrometresToNm;
};

// Reads the list of band values on `line` into `table` (nanometres, the
// written values times `factor`), printing "i=%d <label>=%f" for each stored
// value.  The first value is the first run of characters free of those of
// `prefix` ("wavelength = {" or "fwhm = {"), each further one runs to the
// next comma; consecutive commas are one separator.  At most PRISM_MAXBANDS
// values are stored.  Works on a copy, so the line stays whole for the
// remaining tag tests.
void read_band_list(const char *line, const char *prefix, const char *label, double factor,
                    BandList *list, double *table) {
    char copy[kLineBuffer];
    std::snprintf(copy, sizeof copy, "%s", line);
    char *save = nullptr;
    char *value = strtok_r(copy, prefix, &save);
    list->count = 0;
    list->factor = factor;
    for (int i = 0; value != nullptr && i < PRISM_MAXBANDS; ++i) {
        trimBlanks(value);
        // Rounded to single precision before the unit conversion.
        list->written[i] = static_cast<float>(std::atof(value));
        list->count = i + 1;
        table[i] = static_cast<double>(list->written[i]) * factor;
        vorpa::progress("i=%d %s=%f\n", i, label, table[i]);
        value = strtok_r(nullptr, ",", &save);
    }
}

// A list read before a "wavelength units" line that names another unit is
// taken to nanometres again from its written values.
void apply_units(const BandList &list, double factor, double *table) {
    if (list.factor == factor) return;
    for (int i = 0; i < list.count; ++i)
        table[i] = static_cast<double>(list.written[i]) * factor;
}

// True when a map-information hemisphere field reads "South", in any case,
// blanks around it ignored.
bool names_south(const char *field) {
    char word[16];
    std::size_t n = 0;
    for (const char *c = field; *c != '\0'; ++c) {
        if (std::isspace(static_cast<unsigned char>(*c))) continue;
        if (n + 1 >= sizeof word) return false;
        word[n++] = *c;
    }
    word[n] = '\0';
    return strcasecmp(word, "South") == 0;
}

// UTM zone of map-information field 7: leading blanks, then decimal digits up
// to the first other character.  Saturates instead of overflowing; PROJ then
// refuses the zone.
int32_t parse_zone(const char *field) {
    const char *c = field;
    while (*c != '\0' && std::isspace(static_cast<unsigned char>(*c))) ++c;
    int32_t zone = 0;
    for (; std::isdigit(static_cast<unsigned char>(*c)); ++c) {
        if (zone < 100000) zone = zone * 10 + (*c - '0');
    }
    return zone;
}

// Reads a "map info" line into the record: fields 3, 4, 5 and 7 (easting,
// northing, pixel size, UTM zone), field 8 (hemisphere) into *south, and the
// rotation.  Returns the items the line gave.
unsigned read_map_info(const char *line, PrismPrivateData *data, bool *south) {
    const Text text{strdup(line)};
    char *const copy = text.get();
    if (copy == nullptr) VORPA_FATAL(vorpa::kStatusBadFile, "Memory allocation failure.\n");
    unsigned seen = 0;
    char *save = nullptr;
    int index = 0;
    for (char *field = strtok_r(copy, ",", &save); field != nullptr;
         field = strtok_r(nullptr, ",", &save), ++index) {
        vorpa::progress(">>%d) %s\n", index, field);
        switch (index) {
            case 3:
                data->easting = std::atof(field);
                seen |= kEasting;
                break;
            case 4:
                data->northing = std::atof(field);
                seen |= kNorthing;
                break;
            case 5:
                data->pixSize = std::atof(field);
                seen |= kPixelSize;
                break;
            case 7:
                data->utmZone = parse_zone(field);
                seen |= kUtmZone;
                break;
            case 8:
                *south = names_south(field);
                break;
            default:
                break;
        }
    }

    const char *rotation = checknspTagLine(line, "rotation");
    if (rotation == nullptr)
        vorpa::fatal_plain(stdout, vorpa::kStatusBadFile,
                           "Rotation angle expected in line: %s\n", line);
    data->rotation = std::atof(rotation);
    vorpa::progress("Rotation/easting/northing/pixsize/utmzone=%f/%lf/%lf/%lf/%d\n",
                    data->rotation, data->easting, data->northing, data->pixSize,
                    data->utmZone);
    return seen | kRotation;
}

// Allocates the three band tables of `count` doubles each.
void allocate_band_tables(PrismPrivateData *data, std::size_t count) {
    static const char kMessage[] = "unable to allocate scale/offset data for prism\n";
    data->wave = static_cast<double *>(VORPA_CALLOC(count, sizeof(double), kMessage));
    data->fwhm = static_cast<double *>(VORPA_CALLOC(count, sizeof(double), kMessage));
    data->gain = static_cast<double *>(VORPA_CALLOC(count, sizeof(double), kMessage));
}

// The header loop: reads lines until all thirteen items have been seen.
void read_header(FILE *fp, const SceneStart &start, PrismPrivateData *data, bool *south) {
    char line[kLineBuffer];
    unsigned seen = 0;
    // The lists are in micrometres unless a "wavelength units" line names
    // nanometres (or micrometres); the last such line read counts.
    double factor = kMicrometresToNm;
    BandList waves, widths;
    while (seen != kAllItems) {
        if (std::fgets(line, sizeof line, fp) == nullptr)
            VORPA_FATAL(vorpa::kStatusFailure,
                        "unable to read all of the required metadata from prism file\n");
        trimBlanks(line);

        int32_t value = checkTagLine_i(line, "lines");
        if (value > 0) {
            data->nscan = value;
            vorpa::progress("lines=%d\n", data->nscan);
            seen |= kLines;
        }
        value = checkTagLine_i(line, "samples");
        if (value > 0) {
            data->npix = value;
            vorpa::progress("samples=%d\n", data->npix);
            seen |= kSamples;
        }
        if (const char *text = checkTagLine(line, "Alt")) {
            data->alt = static_cast<float>(std::atof(text) * kThousandFeetToKm);
            vorpa::progress("Altitude=%lf\n", data->alt);
            seen |= kAltitude;
        }
        if (const char *text = checkTagLine(line, "EndTime")) {
            // "HHMM"; a part that does not parse keeps the start's value.
            int hour = start.hour, minute = start.minute;
            std::sscanf(text, "%2d%2d", &hour, &minute);
            vorpa::progress("End hour=%d minute=%d\n", hour, minute);
            data->endTime =
                ymds2unix(static_cast<int16_t>(start.year), static_cast<int16_t>(start.month),
                          static_cast<int16_t>(start.day), hour * 3600 + minute * 60);
            vorpa::progress("End Time=%s\n", unix2isodate(data->endTime, 'G'));
            seen |= kEndTime;
        }
        value = checkTagLine_i(line, "bands");
        if (value > 0) {
            if (value > PRISM_MAXBANDS)
                VORPA_FATAL(vorpa::kStatusFailure,
                            "number of bands (%d) from prism file > maxBands (%d)\n", value,
                            PRISM_MAXBANDS);
            data->numBands = value;
            vorpa::progress("numBands=%d\n", data->numBands);
            seen |= kBands;
        }
        if (const char *text = checkTagLine(line, "interleave")) {
            if (std::strstr(text, "bip") != nullptr) {
                data->interleave = 0;
            } else if (std::strstr(text, "bil") != nullptr) {
                data->interleave = 1;
            } else {
                vorpa::fatal_plain(stderr, vorpa::kStatusFailure,
                                   "Interleave = %s is not supported\n", text);
            }
            vorpa::progress("Interleave=%d\n", data->interleave);
            seen |= kInterleave;
        }
        if (const char *text = checkTagLine(line, "wavelength units")) {
            const double stated = vorpa::nanometres_per_unit(text);
            if (stated != 0.0) factor = stated;
        }
        if (checkTagLine(line, "wavelength =") != nullptr) {
            read_band_list(line, "wavelength = {", "wave", factor, &waves, data->wave);
            seen |= kWavelengths;
        }
        if (checkTagLine(line, "fwhm") != nullptr) {
            read_band_list(line, "fwhm = {", "fwhm", factor, &widths, data->fwhm);
            seen |= kBandWidths;
        }
        if (std::strstr(line, "map info") != nullptr) seen |= read_map_info(line, data, south);
    }
    apply_units(waves, factor, data->wave);
    apply_units(widths, factor, data->fwhm);

    // A map value that is not a number would give every pixel of the scene
    // infinite or NaN coordinates.
    if (!std::isfinite(data->easting) || !std::isfinite(data->northing) ||
        !std::isfinite(data->pixSize) || !std::isfinite(data->rotation))
        VORPA_FATAL(vorpa::kStatusFailure,
                    "unable to read all of the required metadata from prism file\n");
}

// Allocates the per-line arrays of the scene.  The radiance line must also
// fit the 32-bit sample count of the scan-line reader.
void allocate_line_arrays(PrismPrivateData *data) {
    using vorpa::prism::kAngleDataMessage;
    std::size_t samples = 0;
    if (!vorpa::checked_product(data->npix, data->numBands, &samples) || samples > INT32_MAX)
        VORPA_FATAL(vorpa::kStatusFailure, "%s", kAngleDataMessage);
    const auto npix = static_cast<std::size_t>(data->npix);
    data->sena = static_cast<float *>(VORPA_CALLOC(npix, sizeof(float), kAngleDataMessage));
    data->senz = static_cast<float *>(VORPA_CALLOC(npix, sizeof(float), kAngleDataMessage));
    data->sola = static_cast<float *>(VORPA_CALLOC(npix, sizeof(float), kAngleDataMessage));
    data->solz = static_cast<float *>(VORPA_CALLOC(npix, sizeof(float), kAngleDataMessage));
    data->lon = static_cast<double *>(VORPA_CALLOC(npix, sizeof(double), kAngleDataMessage));
    data->lat = static_cast<double *>(VORPA_CALLOC(npix, sizeof(double), kAngleDataMessage));
    data->Lt = static_cast<float *>(VORPA_CALLOC(samples, sizeof(float), kAngleDataMessage));
}

}  // namespace

extern "C" {

// Opens the PRISM scene of header `hdrPath`; stores the record through `out`
// (when not null) as soon as it exists and returns it fully opened.
// Notes:
//  1. The steps: base name (getinbasename), constants block, record and band
//     tables, date and start time from the file name, header items
//     (read_header), per-line arrays, gains 1.0, image <base>_rdn_ort,
//     transform ("+south" for a South scene), the module's work arrays.
//  2. The date and start time come from the file-name part of the path
//     ("prm" + 8 digits + "t" + 6 digits, a real date and time); anything
//     else is not a PRISM scene (status -1).
//  3. Each of the thirteen header items counts once; the header must hold
//     them all.  A lines, samples or bands value below 1 leaves the field
//     unchanged.
//  4. Sizes are overflow-checked, the radiance line also against the 32-bit
//     sample count of the scan-line reader.
//  5. Opening replaces the work arrays of any earlier PRISM scene: the scene
//     read last should be the one opened last.
PrismPrivateData *open_prism(const char *hdrPath, PrismPrivateData **out) try {
    const vorpa::Boundary boundary;
    vorpa::CLocaleScope c_locale;

    const Text base{getinbasename(hdrPath)};
    if (base.get() == nullptr || base.get()[0] == '\0')
        VORPA_FATAL(vorpa::kStatusBadFile, "Not a avalid prism file %s\n", hdrPath);

    cdata_();

    // Until the scene is open, the keeper closes it again on any failure.
    SceneKeeper data{static_cast<PrismPrivateData *>(VORPA_CALLOC(
        1, sizeof(PrismPrivateData), "unable to allocate private data for Prism\n"))};
    if (out != nullptr) *out = data.get();
    allocate_band_tables(data.get(), PRISM_MAXBANDS);

    SceneStart start{};
    if (!parse_scene_start(hdrPath, &start))
        VORPA_FATAL(vorpa::kStatusBadFile, "Not a avalid prism file %s\n", hdrPath);
    data->hour = start.hour;
    data->min = start.minute;
    data->month = start.month;
    data->day = start.day;
    data->sec = static_cast<float>(start.second);
    ymdhms2ydmsec(start.year, start.month, start.day, start.hour, start.minute, start.second,
                  &data->year, &data->doy, &data->msec);
    const double seconds = static_cast<double>(start.hour) * 3600.0 +
                           static_cast<double>(start.minute) * 60.0 +
                           static_cast<double>(start.second);
    data->startTime =
        ymds2unix(static_cast<int16_t>(start.year), static_cast<int16_t>(start.month),
                  static_cast<int16_t>(start.day), seconds);
    vorpa::progress("Date of prism flight: %s\n", unix2isodate(data->startTime, 'G'));

    bool south = false;
    {
        const File header{vorpa::open_input(hdrPath, "r")};
        if (header.get() == nullptr)
            VORPA_FATAL(vorpa::kStatusBadFile, "unable to open %s\n", hdrPath);
        read_header(header.get(), start, data.get(), &south);
    }

    allocate_line_arrays(data.get());
    for (int32_t b = 0; b < data->numBands; ++b) data->gain[b] = 1.0;

    const std::string image = std::string(base.get()) + vorpa::scene_files::kPrismImage;
    vorpa::progress("Opening prism image file %s\n", image.c_str());
    data->imageFile = vorpa::open_input(image.c_str(), "rb");
    if (data->imageFile == nullptr)
        VORPA_FATAL(vorpa::kStatusBadFile, "unable to open %s\n", image.c_str());

    data->pj = vorpa::create_utm_transform(
        data->utmZone, south,
        {"Error - PRISM first PROJ projection failed to init",
         "Error - PRISM visualization PROJ projection failed to init"});

    if (!vorpa::in_scene_open())
        vorpa::prism::replace_work_arrays(data.get(), static_cast<std::size_t>(data->npix));
    std::fflush(stdout);
    return data.release();
} catch (...) {
    // The keeper has closed the scene; the caller is not left holding it.
    if (out != nullptr) *out = nullptr;
    vorpa::end_at_boundary();
}

// A new record, all zero or null except wave, fwhm and gain: `count` doubles
// each, not filled.  Nothing is opened.  A negative count gets the band-table
// allocation report (status 1), as a count no memory can hold would.
PrismPrivateData *createPrivateData_pr(int32_t count) try {
    const vorpa::Boundary boundary;
    SceneKeeper data{static_cast<PrismPrivateData *>(VORPA_CALLOC(
        1, sizeof(PrismPrivateData), "unable to allocate private data for prism\n"))};
    if (count < 0)
        VORPA_FATAL(vorpa::kStatusFailure, "unable to allocate scale/offset data for prism\n");
    allocate_band_tables(data.get(), static_cast<std::size_t>(count));
    return data.release();
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
