// open_aviris, second stage: the scene geometry from a navigation track or
// from the observation files, the altitude spline, the band gains, the
// UTM-to-geographic transform and the radiance image.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_sort_double.h>
#include <gsl/gsl_spline.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glemda.h"
#include "internal/fatal.h"
#include "internal/input_file.h"
#include "internal/progress.h"
#include "internal/transform.h"
#include "read_aviris/altitude_table.h"
#include "read_aviris/aviris_open.h"
#include "read_aviris/scoped.h"
#include "scene_files.h"
#include "vorpa.h"

namespace vorpa {
namespace aviris {

namespace {

constexpr char kUnit[] = "src/libvorpa/read_aviris";

// The caller's gain file: one gain per line, line i (from 0) for band i, at
// most n lines.  Returns the number of bands it gave.
int read_gain_file(AvirisPrivateData *data, const char *path, int n) {
    FileCloser file{vorpa::open_input(path, "r")};
    if (file.fp == nullptr) VORPA_FATAL(kStatusBadFile, "unable to open %s\n", path);
    Freed<char> line{nullptr};
    std::size_t capacity = 0;
    int i = 0;
    while (i < n && getline(&line.p, &capacity, file.fp) != -1) {
        trimBlanks(line.p);
        double gain = 0.0;
        if (std::sscanf(line.p, "%lf", &gain) != 1 || !usable_gain(gain))
            VORPA_FATAL(kStatusFailure,
                        "gain of band %d is not a positive number in file %s line %d\n", i,
                        path, i + 1);
        data->gain[i] = gain;
        ++i;
    }
    data->haveGains = 1;
    return i;
}

// A count written as a number in the observation header, truncated toward
// zero and held to the range of int32 (a count that is not a number is 0).
int32_t header_count(const char *text) {
    const double value = std::atof(text);
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The observation header: "lines" and "samples", in either order; nothing
// after the second of them is read.
void read_observation_header(AvirisPrivateData *data, const std::string &path) {
    FileCloser file{vorpa::open_input(path.c_str(), "r")};
    if (file.fp == nullptr) VORPA_FATAL(kStatusBadFile, "unable to open %s\n", path.c_str());
    char key[512];
    char value[512];
    bool have_lines = false;
    bool have_samples = false;
    while (!(have_lines && have_samples)) {
        readNextLine_jpl(file.fp, key, value);
        if (key[0] == '\0') continue;
        if (std::strcmp(key, "lines") == 0) {
            data->wgsNscan = header_count(value);
            have_lines = true;
        } else if (std::strcmp(key, "samples") == 0) {
            data->wgsNpix = header_count(value);
            have_samples = true;
        }
    }
}

// The position ephemeris (six float64 per record, host order: longitude,
// latitude, elevation, then three values not used) and the altitude spline
// over the angular distance of each record from the first.
void read_ephemeris(AvirisPrivateData *data, const std::string &path) {
    vorpa::progress("Reading lon/lat/elev information from file %s\n", path.c_str());
    const int records = data->wgsNscan;
    // The cubic spline needs three points, and distMax is the second-largest.
    if (records < 3)
        VORPA_FATAL(kStatusFailure,
                    "position ephemeris %s holds %d records, at least 3 are needed\n",
                    path.c_str(), records);
    std::size_t values = 0;
    if (!checked_product(records, 6, &values) || values > static_cast<std::size_t>(INT_MAX))
        VORPA_FATAL(kStatusFailure, "unable to allocate lat/lon data for aviris\n");
    Freed<double> table{static_cast<double *>(
        VORPA_CALLOC(values, sizeof(double), "unable to allocate lat/lon data for aviris\n"))};
    Freed<double> distance{static_cast<double *>(
        VORPA_CALLOC(records, sizeof(double), "unable to allocate lat/lon data for aviris\n"))};
    Freed<double> elevation{static_cast<double *>(
        VORPA_CALLOC(records, sizeof(double), "unable to allocate lat/lon data for aviris\n"))};

    FileCloser file{vorpa::open_input(path.c_str(), "rb")};
    if (file.fp == nullptr) VORPA_FATAL(kStatusBadFile, "unable to open %s\n", path.c_str());
    const std::size_t got = std::fread(table.p, sizeof(double), values, file.fp);
    if (got < values)
        fatal_plain(stdout, kStatusFailure, "Wrong data read size: want %d got %d in file %s\n",
                    static_cast<int>(values), static_cast<int>(got), path.c_str());

    // GSL reports through a handler that aborts by default; the points are
    // checked, and any report left is turned into this library's own.
    gsl_error_handler_t *previous = gsl_set_error_handler_off();
    const AltitudeFault fault =
        build_altitude_table(data, table.p, records, distance.p, elevation.p);
    gsl_set_error_handler(previous);
    if (fault.kind == AltitudeFault::kNotANumber)
        VORPA_FATAL(kStatusFailure, "record %d of position ephemeris %s is not a number\n",
                    fault.record, path.c_str());
    if (fault.kind == AltitudeFault::kSameDistance)
        VORPA_FATAL(kStatusFailure,
                    "position ephemeris %s holds two records at the same distance\n",
                    path.c_str());
    if (fault.kind == AltitudeFault::kNoMemory)
        VORPA_FATAL(kStatusFailure, "unable to allocate lat/lon data for aviris\n");
}

// The observation image: nscan lines of 10 bands of npix float32 each, band
// after band; bands 1, 2, 3, 4 and 9 are the sensor azimuth and zenith, the
// solar azimuth and zenith, and the time of day.
void read_observation_image(AvirisPrivateData *data, const std::string &path) {
    vorpa::progress("Reading sensor and solar angles information from file %s\n", path.c_str());
    FileCloser file{vorpa::open_input(path.c_str(), "rb")};
    if (file.fp == nullptr) VORPA_FATAL(kStatusBadFile, "unable to open %s\n", path.c_str());
    const std::size_t npix = static_cast<std::size_t>(data->npix);
    std::size_t per_line = 0;
    if (!checked_product(10, data->npix, &per_line))
        VORPA_FATAL(kStatusFailure,
                    "unable to allocate sensor and solar angle data for AVIRIS\n");
    Freed<float> buffer{static_cast<float *>(
        VORPA_CALLOC(per_line, sizeof(float),
                     "unable to allocate sensor and solar angle data for AVIRIS\n"))};
    for (int i = 0; i < data->nscan; ++i) {
        const std::size_t got = std::fread(buffer.p, sizeof(float), per_line, file.fp);
        if (got < per_line)
            VORPA_FATAL(kStatusFailure,
                        "AVIRIS Wrong sensor and solar data read size: want %d got %d\n",
                        static_cast<int>(per_line), static_cast<int>(got));
        const std::size_t c0 = static_cast<std::size_t>(i) * npix;
        std::memcpy(data->sena + c0, buffer.p + 1 * npix, npix * sizeof(float));
        std::memcpy(data->senz + c0, buffer.p + 2 * npix, npix * sizeof(float));
        std::memcpy(data->sola + c0, buffer.p + 3 * npix, npix * sizeof(float));
        std::memcpy(data->solz + c0, buffer.p + 4 * npix, npix * sizeof(float));
        std::memcpy(data->utc + c0, buffer.p + 9 * npix, npix * sizeof(float));
    }
}

// Skips white space on `fp`, as a blank in a scanf format does, counting
// the line ends passed.
void skip_space(std::FILE *fp, int *line) {
    int c;
    while ((c = std::getc(fp)) == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f')
        if (c == '\n') ++*line;
    if (c != EOF) std::ungetc(c, fp);
}

// The ".gain" file: pairs of a gain and an integer (printed only), as many
// as n.  Reading stops early at the first gain that is not a number or at
// the end of the file.  Without the file, bands 0 to n - 1 take their
// default gains.  Returns the number of bands given a gain.
int read_dot_gain(AvirisPrivateData *data, const std::string &path, int n) {
    vorpa::progress("Reading gain information from file %s\n", path.c_str());
    FileCloser file{vorpa::open_input(path.c_str(), "r")};
    if (file.fp == nullptr) {
        VORPA_WARNING("unable to open %s\n  Will assume gains.\n", path.c_str());
        for (int k = 0; k < n; ++k) data->gain[k] = default_gain(k);
        data->haveGains = 1;
        return n;
    }
    data->invGain = static_cast<float *>(
        VORPA_CALLOC(n, sizeof(float), "unable to allocate gain data for AVIRIS\n"));
    // Pair by pair from the stream, as "%lf %d" reads them; the line ends
    // passed are counted so that a bad gain can be named by its line.
    int line = 1;
    int i = 0;
    // The band number is scanned into one variable for the whole file: a
    // pair whose number cannot be read prints the one the pair before left
    // (0 before any).
    int channel = 0;
    for (; i < n; ++i) {
        skip_space(file.fp, &line);
        const int gain_line = line;
        double gain = 0.0;
        if (std::fscanf(file.fp, "%lf", &gain) != 1) break;
        skip_space(file.fp, &line);
        long value = 0;
        if (std::fscanf(file.fp, "%ld", &value) == 1)
            channel = value > INT_MAX   ? INT_MAX
                      : value < INT_MIN ? INT_MIN
                                        : static_cast<int>(value);
        if (!usable_gain(gain))
            VORPA_FATAL(kStatusFailure,
                        "gain of band %d is not a positive number in file %s line %d\n", i,
                        path.c_str(), gain_line);
        data->gain[i] = gain;
        data->invGain[i] = static_cast<float>(1.0 / gain);
        vorpa::progress("gain: %lf %d\n", gain, channel);
    }
    data->haveGains = 1;
    return i;
}

// The radiance image's name: the caller's, or the scene's default.
std::string image_name(const HeaderStage &header, const char *imageName) {
    return imageName[0] != '\0' ? std::string(imageName)
                                : header.base + scene_files::kAvirisImage;
}

// The geometry of a navigation track is worked out for the whole scene at
// open, so an image that does not hold even the first line is reported
// before that work, with the report its first read would give.  An image
// that cannot be opened is reported later, where it is opened.
void check_first_line(AvirisPrivateData *data, const std::string &image) {
    FileCloser file{open_input(image.c_str(), "rb")};
    if (file.fp == nullptr ||
        image_holds_line(file.fp, 0, static_cast<int64_t>(data->npix) * data->numBands,
                         sizeof(int16_t)))
        return;
    readBinScanLine4ruzo_int2(data->Lt, 1, data->npix, data->gain, data->numBands,
                              data->numBands, data->interleave, 0, file.fp);
}

}  // namespace

AltitudeFault build_altitude_table(AvirisPrivateData *data, const double *table, int records,
                                   double *distance, double *elevation) {
    AltitudeFault fault;
    data->refLon = static_cast<float>(table[0]);
    data->refLat = static_cast<float>(table[1]);
    for (int k = 0; k < records; ++k) {
        const double lon = table[6 * k];
        const double lat = table[6 * k + 1];
        elevation[k] = table[6 * k + 2];
        if (!std::isfinite(lon) || !std::isfinite(lat) || !std::isfinite(elevation[k])) {
            fault.kind = AltitudeFault::kNotANumber;
            fault.record = k;
            return fault;
        }
        distance[k] = angular_distance(lat, lon, data->refLat, data->refLon);
    }
    gsl_sort2(distance, 1, elevation, 1, static_cast<std::size_t>(records));
    for (int k = 1; k < records; ++k)
        if (!(distance[k] > distance[k - 1])) {
            fault.kind = AltitudeFault::kSameDistance;
            return fault;
        }
    data->distMin = static_cast<float>(distance[0]);
    data->distMax = static_cast<float>(distance[records - 2]);

    // With the points checked above GSL can only fail for want of memory;
    // the caller decides whether its handler reports or aborts.
    data->altSpline = gsl_spline_alloc(gsl_interp_cspline, static_cast<std::size_t>(records));
    const int status = data->altSpline == nullptr
                           ? GSL_ENOMEM
                           : gsl_spline_init(data->altSpline, distance, elevation,
                                             static_cast<std::size_t>(records));
    data->altAccel = status == GSL_SUCCESS ? gsl_interp_accel_alloc() : nullptr;
    if (status != GSL_SUCCESS || data->altAccel == nullptr)
        fault.kind = AltitudeFault::kNoMemory;
    return fault;
}

void open_companions(AvirisPrivateData *data, const HeaderStage &header, const char *imageName,
                     const char *navFile, const char *gainFile) {
    const int n = header.working_bands;
    // Every gain source fills the table from band 0 up; the bands past the
    // furthest any of them reached take the default gain of their index.
    int covered = header.header_gains;
    const auto cover = [&covered](int bands) {
        if (bands > covered) covered = bands;
    };

    const std::string image = image_name(header, imageName);
    if (navFile[0] != '\0') {
        check_first_line(data, image);
        get_nav_data(navFile, data->nscan, data->npix, data);
    }
    if (gainFile[0] != '\0') cover(read_gain_file(data, gainFile, n));
    if (navFile[0] == '\0') {
        read_observation_header(data, header.base + scene_files::kAvirisObsHeader);
        read_ephemeris(data, header.base + scene_files::kAvirisEphemeris);
        read_observation_image(data, header.base + scene_files::kAvirisObsImage);
        data->pj = create_utm_transform(
            data->utmZone, false,
            TransformMessages{"Error - AVIRIS first PROJ projection failed to init",
                              "Error - AVIRIS visualization PROJ projection failed to init"});
    }
    if (data->haveGains == 0)
        cover(read_dot_gain(data, header.base + scene_files::kAvirisGain, n));
    if (covered < data->numBands) {
        for (int k = covered; k < data->numBands; ++k) data->gain[k] = default_gain(k);
        vorpa::progress("Using default gains for %d of %d bands\n", data->numBands - covered,
                        data->numBands);
    }

    vorpa::progress("Opening AVIRIS image file %s\n", image.c_str());
    data->imageFile = vorpa::open_input(image.c_str(), "rb");
    if (data->imageFile == nullptr)
        VORPA_FATAL(kStatusBadFile, "unable to open %s\n", image.c_str());
}

}  // namespace aviris
}  // namespace vorpa
