// vorpa_scene_open, vorpa_scene_describe, vorpa_scene_close: a scene of either
// instrument opened once, checked, described, and released.
//
// Opening recognises the scene (a descriptor by its first line, PRISM and
// AVIRIS headers by their file names, other names by the header's
// "sensor type"), checks the header and the files it needs so that a fault
// is reported with a sentence naming the file and the key, opens the
// record with the record openers (quietly, and without their
// process-wide side effects), and then resolves what an in-order read would
// carry from line to line, for every line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "internal/c_locale.h"
#include "internal/fatal.h"
#include "internal/open_scope.h"
#include "internal/rotation.h"
#include "internal/wavelength_units.h"
#include "read_aviris/line_rules.h"
#include "scene/header_text.h"
#include "scene/scene_internal.h"
#include "scene_files.h"
#include "torvix.h"

namespace vorpa::scene {

void fail(vorpa_status status, std::string message, int sys_errno) {
    throw SceneFailure{status, sys_errno, std::move(message)};
}

void fail_errno(const std::string &path, int error) {
    const vorpa_status status = error == ENOENT || error == ENOTDIR ? VORPA_ERR_NOT_FOUND
                                : error == ENOMEM                   ? VORPA_ERR_NO_MEMORY
                                                                    : VORPA_ERR_IO;
    fail(status, path + ": " + std::strerror(error), error);
}

Slot::~Slot() {
    if (pj != nullptr) proj_destroy(pj);
    if (ctx != nullptr) proj_context_destroy(ctx);
}

namespace {

constexpr char kUnits[] = "uW cm-2 nm-1 sr-1";
constexpr int kNameSize = 4096;
constexpr int kObservationBands = 10;

std::string file_part(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_part(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file the scene needs: there, and a regular file (or a pipe) of its size.
int64_t require_file(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail_errno(path, errno);
    if (S_ISDIR(st.st_mode)) fail(VORPA_ERR_IO, path + ": is a folder, not a file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        fail(VORPA_ERR_IO, path + ": is a device, not a file");
    return static_cast<int64_t>(st.st_size);
}

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string first_line_of(const std::string &path) {
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) fail_errno(path, errno);
    char buffer[256] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, fp);
    std::fclose(fp);
    std::string line(buffer, n);
    const std::size_t end = line.find_first_of("\r\n");
    return end == std::string::npos ? line : line.substr(0, end);
}

// The failure of a record opener as the scene interface reports it: the
// report's message without its unit and line, after the name of the file.
[[noreturn]] void fail_from_report(const Failure &failure, const std::string &file) {
    std::string text = failure.line();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.compare(0, 4, "-E- ") == 0) {
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos) text = text.substr(colon + 2);
    }
    const char kOpen[] = "unable to open ";
    if (text.compare(0, sizeof kOpen - 1, kOpen) == 0) {
        const std::string named = text.substr(sizeof kOpen - 1);
        struct stat st;
        if (::stat(named.c_str(), &st) != 0) fail_errno(named, errno);
        fail(VORPA_ERR_IO, named + ": cannot be opened");
    }
    fail(VORPA_ERR_FORMAT, file + ": " + text);
}

// Runs a record opener quietly and without process-wide side effects;
// its report, if any, becomes the scene interface's failure.
template <typename Body>
void run_opener(const std::string &file, Body &&body) {
    std::vector<std::string> lines;
    try {
        const ReturningScope returning;
        const SceneOpenScope scope(&lines);
        body();
    } catch (const Failure &failure) {
        fail_from_report(failure, file);
    }
}

// Numbers of a band list, `count` of them, in nm: the text scaled by the
// power of ten of its unit, exactly as written.
std::vector<double> band_list(const HeaderText &header, const char *key, int count, int shift) {
    const HeaderEntry &entry = header.require(key);
    const std::vector<std::string> items = header.list_items(entry, true);
    if (static_cast<int>(items.size()) != count)
        fail(VORPA_ERR_FORMAT, header.path() + ": \"" + key + "\" lists " +
                                   std::to_string(items.size()) + " values for " +
                                   std::to_string(count) + " bands");
    std::vector<double> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!parse_scaled(items[static_cast<std::size_t>(i)], shift, &values[i]))
            fail(VORPA_ERR_FORMAT,
                 header.path() + ": \"" + key + "\" value " + std::to_string(i + 1) +
                     " is not a number: " + items[static_cast<std::size_t>(i)]);
    return values;
}

// The power of ten from the header's wavelength unit to nm, or `otherwise`.
int unit_shift(const HeaderText &header, int otherwise) {
    const HeaderEntry *units = header.find("wavelength units");
    if (units == nullptr) return otherwise;
    const double factor = nanometres_per_unit(units->value.c_str());
    if (factor == 1.0) return 0;
    if (factor == 1000.0) return 3;
    return otherwise;
}

// The interleave code of the readers (1: bil, 0: bip).
int interleave_of(const HeaderText &header) {
    const std::string value = lower(header.require("interleave").value);
    if (value.find("bil") != std::string::npos) return 1;
    if (value.find("bip") != std::string::npos) return 0;
    fail(VORPA_ERR_UNSUPPORTED, header.path() + ": interleave \"" + value +
                                    "\" is not read (the image must be bil or bip)");
}

// The byte order the samples are in: true for big-endian.
bool big_endian_samples(const HeaderText &header, bool otherwise) {
    const long long order = header.whole_number_or("byte order", 0, otherwise ? 1 : 0);
    if (order > 1)
        fail(VORPA_ERR_FORMAT, header.path() + ": \"byte order\" must be 0 or 1: " +
                                   header.require("byte order").value);
    return order == 1;
}

bool host_big_endian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

void require_data_type(const HeaderText &header, int type, const char *what) {
    const HeaderEntry *entry = header.find("data type");
    if (entry == nullptr) return;
    long long v = 0;
    if (!parse_whole(entry->value, &v))
        fail(VORPA_ERR_FORMAT,
             header.path() + ": \"data type\" is not a whole number: " + entry->value);
    if (v != type)
        fail(VORPA_ERR_UNSUPPORTED, header.path() + ": \"data type\" is " + entry->value +
                                        "; " + what + " (data type " + std::to_string(type) +
                                        ")");
}

// Opens the image for positional reads and checks that it holds every line.
void open_image(vorpa::scene::ImageFile *image, const std::string &path, int64_t offset,
                std::size_t line_bytes, int lines) {
    const int64_t size = require_file(path);
    image->path = path;
    image->offset = offset;
    image->line_bytes = line_bytes;
    const int64_t needed = offset + static_cast<int64_t>(line_bytes) * lines;
    if (size < needed) {
        const int64_t held =
            size <= offset ? 0 : (size - offset) / static_cast<int64_t>(line_bytes);
        fail(VORPA_ERR_FORMAT, path + ": the image holds " + std::to_string(held) + " of the " +
                                   std::to_string(lines) + " lines the header gives");
    }
    image->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (image->fd < 0) fail_errno(path, errno);
}

// Sizes of one line, overflow-checked.
std::size_t line_bytes_of(const std::string &path, long long pixels, long long bands,
                          int sample) {
    std::size_t samples = 0, bytes = 0;
    if (!checked_product(pixels, bands, &samples) || samples > INT32_MAX ||
        !checked_product(static_cast<long long>(samples), sample, &bytes))
        fail(VORPA_ERR_FORMAT, path + ": a line of " + std::to_string(pixels) + " pixels x " +
                                   std::to_string(bands) + " bands is too large");
    return bytes;
}

void keep_header(vorpa_scene &s, const HeaderText &header) {
    for (const HeaderEntry &entry : header.entries()) {
        s.keys.push_back(entry.key);
        s.values.push_back(entry.value);
    }
}

// The image a radiance header describes: its sizes (whole numbers of at
// least 1, at most `max_bands` bands), interleave, sample type, byte order
// (big-endian when the header gives none and `big_by_default`) and header
// offset, each checked with the sentence naming the key.
struct ImageLayout {
    long long pixels, lines, bands;
    bool big_endian;
    long long offset;
};

ImageLayout image_layout(const HeaderText &header, int max_bands, const char *instrument,
                         int data_type, const char *type_rule, bool big_by_default) {
    ImageLayout layout;
    layout.pixels = header.whole_number("samples", 1);
    layout.lines = header.whole_number("lines", 1);
    layout.bands = header.whole_number("bands", 1);
    if (layout.bands > max_bands)
        fail(VORPA_ERR_UNSUPPORTED,
             header.path() + ": \"bands\" is " + std::to_string(layout.bands) + "; " +
                 instrument + " scenes are read with at most " + std::to_string(max_bands));
    if (layout.lines > INT32_MAX || layout.pixels > INT32_MAX)
        fail(VORPA_ERR_FORMAT, header.path() + ": the scene is too large");
    interleave_of(header);
    require_data_type(header, data_type, type_rule);
    layout.big_endian = big_endian_samples(header, big_by_default);
    layout.offset = header.whole_number_or("header offset", 0, 0);
    return layout;
}

// ---------------------------------------------------------------- PRISM

// The "map info" of a PRISM header, checked as the reader uses it.
void check_prism_map(const HeaderText &header, vorpa_scene &s) {
    const HeaderEntry &map = header.require("map info");
    const std::vector<std::string> fields = header.list_items(map, false);
    static const char *const kNames[] = {
        "projection", "reference pixel x", "reference pixel y", "easting",
        "northing",   "pixel size x",      "pixel size y",      "zone",
        "hemisphere"};
    if (fields.size() < 9)
        fail(VORPA_ERR_FORMAT, header.path() + ": \"map info\" holds " +
                                   std::to_string(fields.size()) +
                                   " fields; a UTM map needs 9 and a rotation");
    for (int i : {3, 4, 5}) {
        double v = 0;
        if (!parse_number(fields[static_cast<std::size_t>(i)], &v))
            fail(VORPA_ERR_FORMAT,
                 header.path() + ": \"map info\" " + kNames[i] +
                     " is not a number: " + fields[static_cast<std::size_t>(i)]);
    }
    double size = 0;
    parse_number(fields[5], &size);
    if (!(size > 0))
        fail(VORPA_ERR_FORMAT,
             header.path() + ": \"map info\" pixel size must be positive: " + fields[5]);
    long long zone = 0;
    if (!parse_whole(fields[7], &zone) || zone < 1 || zone > 60)
        fail(VORPA_ERR_FORMAT,
             header.path() + ": \"map info\" zone is not a UTM zone (1 to 60): " + fields[7]);
    const std::string hemisphere = lower(fields[8]);
    if (hemisphere != "north" && hemisphere != "south")
        fail(VORPA_ERR_FORMAT,
             header.path() + ": \"map info\" hemisphere must be North or South: " + fields[8]);
    const std::size_t rotation = map.value.find("rotation");
    if (rotation == std::string::npos)
        fail(VORPA_ERR_FORMAT, header.path() + ": \"map info\" gives no rotation");
    const std::size_t eq = map.value.find('=', rotation);
    double angle = 0;
    if (eq == std::string::npos ||
        !parse_number(map.value.substr(eq + 1, map.value.find_first_of(",}", eq) - eq - 1),
                      &angle))
        fail(VORPA_ERR_FORMAT, header.path() + ": \"map info\" rotation is not a number");
    s.zone = static_cast<int>(zone);
    s.south = hemisphere == "south";
}

void open_prism_scene(vorpa_scene &s, const std::string &hdr) {
    const HeaderText header(hdr);
    const ImageLayout layout = image_layout(header, PRISM_MAXBANDS, "PRISM", 4,
                                            "PRISM images are read as 32-bit floats", false);
    const long long pixels = layout.pixels, lines = layout.lines, bands = layout.bands;
    const bool big = layout.big_endian;
    const long long offset = layout.offset;
    check_prism_map(header, s);
    const int shift = unit_shift(header, 3);
    s.wave = band_list(header, "wavelength", static_cast<int>(bands), shift);
    s.fwhm = band_list(header, "fwhm", static_cast<int>(bands), shift);
    double alt = 0;
    const HeaderEntry &alt_entry = header.require("alt");
    if (!parse_number(alt_entry.value, &alt) || !(alt > 0))
        fail(
            VORPA_ERR_FORMAT,
            hdr + ": \"Alt\" (thousands of feet) is not a positive number: " + alt_entry.value);
    const HeaderEntry &end = header.require("endtime");
    long long hhmm = 0;
    if (end.value.size() != 4 || !parse_whole(end.value, &hhmm) || hhmm < 0 ||
        hhmm / 100 > 23 || hhmm % 100 > 59)
        fail(VORPA_ERR_FORMAT, hdr + ": \"EndTime\" is not a time of day (HHMM): " + end.value);

    char *base = getinbasename(hdr.c_str());
    const std::string image =
        std::string(base != nullptr ? base : "") + vorpa::scene_files::kPrismImage;
    std::free(base);
    const std::size_t line_bytes = line_bytes_of(hdr, pixels, bands, 4);
    open_image(&s.image, image, offset, line_bytes, static_cast<int>(lines));

    run_opener(hdr, [&] { open_prism(hdr.c_str(), &s.prism); });
    if (s.prism == nullptr) fail(VORPA_ERR_FORMAT, hdr + ": cannot be opened");
    PrismPrivateData *d = s.prism;
    if (d->nscan != lines || d->npix != pixels || d->numBands != bands)
        fail(VORPA_ERR_FORMAT, hdr + ": the header gives its sizes twice, differently");

    s.swap = big != host_big_endian();
    s.gain.assign(static_cast<std::size_t>(bands), 1.0);
    s.info.instrument = VORPA_INSTRUMENT_PRISM;
    s.instrument_name = "PRISM";
    s.info.geometry_source = VORPA_GEOMETRY_COMPUTED;
    s.info.has_grid = 1;
    s.info.start_time = d->startTime;
    // An end before the start is an end on the next day (a flight over
    // midnight UTC).
    s.info.end_time = d->endTime < d->startTime ? d->endTime + 86400.0 : d->endTime;
    s.info.easting = d->easting;
    s.info.northing = d->northing;
    s.info.pixel_size = d->pixSize;
    s.info.rotation_deg = d->rotation;
    RotationCosines rc;
    rc.set(d->rotation);
    s.cos_r = rc.cos();
    s.sin_r = rc.sin();
    const double size = d->pixSize;
    s.info.geotransform[0] = d->easting;
    s.info.geotransform[1] = s.cos_r * size;
    s.info.geotransform[2] = s.sin_r * size;
    s.info.geotransform[3] = d->northing;
    s.info.geotransform[4] = s.sin_r * size;
    s.info.geotransform[5] = -s.cos_r * size;
    s.files = {hdr, image};
    keep_header(s, header);

    // Every line's time, and the nutation cache as reading the lines before
    // it in order leaves it.
    const int n = d->nscan;
    s.nutation.resize(static_cast<std::size_t>(n));
    s.line_times.resize(static_cast<std::size_t>(n));
    NutationCache cache;
    for (int line = 0; line < n; ++line) {
        const double t =
            n > 1 ? ((s.info.end_time - s.info.start_time) * line) / (n - 1) + s.info.start_time
                  : s.info.start_time;
        s.line_times[static_cast<std::size_t>(line)] = t;
        s.nutation[static_cast<std::size_t>(line)] = cache;
        int16_t year16, doy16;
        double seconds;
        unix2yds(t, &year16, &doy16, &seconds);
        const int32_t year = year16, doy = doy16;
        float sun[3], rs;
        l_sun(cache, &year, &doy, &seconds, sun, &rs);
    }
}

// ---------------------------------------------------------------- AVIRIS

// A caller's gain file: one positive number a line.
void check_gain_file(const std::string &path) {
    require_file(path);
    std::FILE *fp = std::fopen(path.c_str(), "r");
    if (fp == nullptr) fail_errno(path, errno);
    char line[4096];
    int number = 0;
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        ++number;
        const std::string t = trim(line);
        if (t.empty()) continue;
        double v = 0;
        if (!parse_number(t, &v) || !(v > 0)) {
            std::fclose(fp);
            fail(VORPA_ERR_FORMAT,
                 path + ": line " + std::to_string(number) + " is not a positive gain: " + t);
        }
    }
    std::fclose(fp);
}

std::string aviris_flight_name(const std::string &hdr) {
    const std::string name = file_part(hdr);
    // fYYMMDDtNNpNNrNN
    static const char kPattern[] = "fddddddtddpddrdd";
    bool match = name.size() >= 16;
    for (int i = 0; match && i < 16; ++i) {
        const char c = name[static_cast<std::size_t>(i)];
        match = kPattern[i] == 'd' ? (c >= '0' && c <= '9') : c == kPattern[i];
    }
    if (match) return name.substr(0, 16);
    return name.substr(0, name.find('_'));
}

struct AvirisNames {
    std::string hdr, image, nav, gain;
};

// The AVIRIS grid in double precision: each value as the header's text
// writes it ("Easting = 366471.76" is 366471.76, where the record holds the
// nearest float, 366471.75).  A value is taken from the first line of its tag
// whose number rounds to the record's float, so that it is the one the
// reader read; the record's value where no line does.
struct ExactGrid {
    double easting, northing, pixel_size, rotation;
};

ExactGrid exact_aviris_grid(const std::string &hdr, const AvirisPrivateData &d) {
    struct Field {
        const char *tag;
        float recorded;
        double exact;
        bool found;
    } fields[] = {{"Easting", d.easting, d.easting, false},
                  {"Northing", d.northing, d.northing, false},
                  {"pixel size", d.pixSize, d.pixSize, false},
                  {"rotation angle", d.rotation, d.rotation, false}};
    std::FILE *fp = std::fopen(hdr.c_str(), "rb");
    if (fp != nullptr) {
        char line[1024], work[1024];
        while (std::fgets(line, sizeof line, fp) != nullptr) {
            for (Field &f : fields) {
                if (f.found) continue;
                const char *value = checkTagLine_m(line, work, f.tag);
                if (value == nullptr) continue;
                char *end = nullptr;
                const double v = std::strtod(value, &end);
                if (end == value || !std::isfinite(v) || static_cast<float>(v) != f.recorded)
                    continue;
                f.exact = v;
                f.found = true;
            }
        }
        std::fclose(fp);
    }
    return {fields[0].exact, fields[1].exact, fields[2].exact, fields[3].exact};
}

void open_aviris_scene(vorpa_scene &s, const AvirisNames &names) {
    const std::string &hdr = names.hdr;
    const HeaderText header(hdr);
    const ImageLayout layout = image_layout(header, AV_MAXBANDS, "AVIRIS", 2,
                                            "AVIRIS images are read as 16-bit integers", true);
    const long long pixels = layout.pixels, lines = layout.lines, bands = layout.bands;
    const bool big = layout.big_endian;
    const long long offset = layout.offset;
    const int shift = unit_shift(header, 0);
    s.wave = band_list(header, "wavelength", static_cast<int>(bands), shift);
    s.fwhm = band_list(header, "fwhm", static_cast<int>(bands), shift);

    char *base_text = getinbasename_av(hdr.c_str());
    const std::string base = base_text != nullptr ? base_text : "";
    std::free(base_text);
    const std::string image =
        names.image.empty() ? base + vorpa::scene_files::kAvirisImage : names.image;
    const std::size_t line_bytes = line_bytes_of(hdr, pixels, bands, 2);
    open_image(&s.image, image, offset, line_bytes, static_cast<int>(lines));
    s.files = {hdr, image};

    const bool nav = !names.nav.empty();
    if (nav) {
        require_file(names.nav);
        s.files.push_back(names.nav);
    } else {
        const std::string obs_hdr = base + vorpa::scene_files::kAvirisObsHeader;
        const std::string obs = base + vorpa::scene_files::kAvirisObsImage;
        const std::string eph = base + vorpa::scene_files::kAvirisEphemeris;
        require_file(obs_hdr);
        require_file(eph);
        const HeaderText obs_header(obs_hdr);
        const long long obs_lines = obs_header.whole_number("lines", 1);
        const long long obs_pixels = obs_header.whole_number("samples", 1);
        if (obs_pixels != pixels)
            fail(VORPA_ERR_FORMAT, obs_hdr + ": \"samples\" is " + std::to_string(obs_pixels) +
                                       " but the scene has " + std::to_string(pixels) +
                                       " pixels a line");
        if (obs_lines < lines)
            fail(VORPA_ERR_FORMAT, obs_hdr + ": \"lines\" is " + std::to_string(obs_lines) +
                                       " but the scene has " + std::to_string(lines) +
                                       " lines");
        const int obs_bands = static_cast<int>(obs_header.whole_number_or("bands", 1, 10));
        // The angles and times are read from a line of 10 bands.
        if (obs_bands != kObservationBands)
            fail(VORPA_ERR_UNSUPPORTED,
                 obs_hdr + ": \"bands\" is " + std::to_string(obs_bands) +
                     "; AVIRIS observation images are read with 10 bands");
        // The angles and times are read from the file's start, as floats of
        // this machine's byte order.
        require_data_type(obs_header, 4, "observation images are read as 32-bit floats");
        if (obs_header.whole_number_or("header offset", 0, 0) != 0)
            fail(VORPA_ERR_UNSUPPORTED, obs_hdr + ": \"header offset\" is " +
                                            obs_header.require("header offset").value +
                                            "; observation images are read from their start");
        if (big_endian_samples(obs_header, host_big_endian()) != host_big_endian())
            fail(VORPA_ERR_UNSUPPORTED,
                 obs_hdr + ": \"byte order\" is " + obs_header.require("byte order").value +
                     "; observation images are read in this machine's byte order");
        open_image(&s.observation, obs, 0, line_bytes_of(obs_hdr, pixels, obs_bands, 4),
                   static_cast<int>(lines));
        s.info.observation_bands = obs_bands;
        s.files.push_back(obs_hdr);
        s.files.push_back(obs);
        s.files.push_back(eph);
    }
    if (!names.gain.empty()) {
        check_gain_file(names.gain);
        s.files.push_back(names.gain);
    } else if (exists(base + vorpa::scene_files::kAvirisGain)) {
        s.files.push_back(base + vorpa::scene_files::kAvirisGain);
    }

    run_opener(hdr, [&] {
        open_aviris(hdr.c_str(), names.image.c_str(), names.nav.c_str(), names.gain.c_str(),
                    &s.aviris);
    });
    if (s.aviris == nullptr) fail(VORPA_ERR_FORMAT, hdr + ": cannot be opened");
    AvirisPrivateData *d = s.aviris;
    if (d->nscan != lines || d->npix != pixels || d->numBands != bands)
        fail(VORPA_ERR_FORMAT, hdr + ": the header gives its sizes twice, differently");

    s.swap = big != host_big_endian();
    s.gain.assign(d->gain, d->gain + d->numBands);
    s.info.instrument = VORPA_INSTRUMENT_AVIRIS;
    s.instrument_name = "AVIRIS";
    s.info.geometry_source = nav ? VORPA_GEOMETRY_NAVIGATION : VORPA_GEOMETRY_OBSERVATION;
    s.flight_name = aviris_flight_name(hdr);
    keep_header(s, header);

    const int n = d->nscan;
    const std::size_t npix = static_cast<std::size_t>(d->npix);
    s.line_times.resize(static_cast<std::size_t>(n));
    if (nav) {
        for (int line = 0; line < n; ++line) {
            int h, m;
            float sec;
            aviris::split_hours(d->utc[line], &h, &m, &sec);
            s.line_times[static_cast<std::size_t>(line)] =
                ymds2unix(static_cast<int16_t>(d->year), static_cast<int16_t>(d->month),
                          static_cast<int16_t>(d->day), h * 3600.0 + m * 60.0 + sec);
        }
    } else {
        s.zone = d->utmZone;
        s.south = false;
        s.info.has_grid = 1;
        // The record holds the grid in single precision; the description
        // and the geotransform take the header's own digits.
        const ExactGrid exact = exact_aviris_grid(hdr, *d);
        s.info.easting = exact.easting;
        s.info.northing = exact.northing;
        s.info.pixel_size = exact.pixel_size;
        // The reader turns the grid clockwise by "rotation angle": counter-
        // clockwise by its negative, as a map info gives it.
        s.info.rotation_deg = -exact.rotation;
        RotationCosines rc;
        rc.set(static_cast<double>(d->rotation));
        s.cos_r = rc.cos();
        s.sin_r = rc.sin();
        RotationCosines exact_rc;
        exact_rc.set(exact.rotation);
        const double size = exact.pixel_size;
        s.info.geotransform[0] = exact.easting;
        s.info.geotransform[1] = exact_rc.cos() * size;
        s.info.geotransform[2] = -exact_rc.sin() * size;
        s.info.geotransform[3] = exact.northing;
        s.info.geotransform[4] = -exact_rc.sin() * size;
        s.info.geotransform[5] = -exact_rc.cos() * size;

        // The time and the remembered angles as an in-order read of the
        // scene leaves them at each line; the angles are repaired in the
        // record once, as that read would.
        s.angle_flags.assign(static_cast<std::size_t>(n) * npix, 0);
        float last_good = 18.0f;
        float remembered[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int line = 0; line < n; ++line) {
            const std::size_t c0 = static_cast<std::size_t>(line) * npix;
            float u = last_good;
            for (std::size_t p = 0; p < npix; ++p)
                if (aviris::usable_time(d->utc[c0 + p])) {
                    u = d->utc[c0 + p];
                    break;
                }
            last_good = u;
            int h, m;
            float sec;
            aviris::split_hours(u, &h, &m, &sec);
            s.line_times[static_cast<std::size_t>(line)] = ymds2unix(
                static_cast<int16_t>(d->year), static_cast<int16_t>(d->month),
                static_cast<int16_t>(d->day), sec + static_cast<double>(h * 3600 + m * 60));
            std::uint8_t *flags = s.angle_flags.data() + c0;
            const int np = d->npix;
            aviris::repair_angles(d->senz + c0, np, &remembered[0], flags,
                                  VORPA_QUALITY_ANGLE_REPLACED);
            aviris::repair_angles(d->sena + c0, np, &remembered[1], flags,
                                  VORPA_QUALITY_ANGLE_REPLACED);
            aviris::repair_angles(d->solz + c0, np, &remembered[2], flags,
                                  VORPA_QUALITY_ANGLE_REPLACED);
            aviris::repair_angles(d->sola + c0, np, &remembered[3], flags,
                                  VORPA_QUALITY_ANGLE_REPLACED);
        }
    }
    s.info.start_time = s.line_times.front();
    s.info.end_time = s.line_times.back();
}

// A descriptor's name: a relative name is looked up beside the descriptor
// first (as written, then its file name alone, for files moved together with
// their descriptor), then taken as it stands.
std::string beside(const std::string &descriptor, const char *name) {
    if (name[0] == '\0' || name[0] == '/') return name;
    const std::string near = folder_part(descriptor) + name;
    if (exists(near)) return near;
    const std::string alone = folder_part(descriptor) + file_part(name);
    if (exists(alone)) return alone;
    return name;
}

void open_descriptor(vorpa_scene &s, const std::string &path, const vorpa_scene_options &opt) {
    std::vector<char> hdr(kNameSize), img(kNameSize), nav(kNameSize), gain(kNameSize);
    int32_t is_descriptor = 0;
    vorpa_error legacy;
    if (vorpa_check_descriptor(path.c_str(), hdr.data(), img.data(), nav.data(), gain.data(),
                               kNameSize, &is_descriptor, &legacy) != 0)
        fail_from_report(Failure(legacy.status, stderr, legacy.message), path);
    if (is_descriptor != 1 || hdr[0] == '\0')
        fail(VORPA_ERR_FORMAT, path + ": the descriptor names no \"hdrfile\"");
    AvirisNames names{beside(path, hdr.data()), beside(path, img.data()),
                      beside(path, nav.data()), beside(path, gain.data())};
    if (opt.image != nullptr && opt.image[0] != '\0') names.image = opt.image;
    if (opt.nav != nullptr && opt.nav[0] != '\0') names.nav = opt.nav;
    if (opt.gain != nullptr && opt.gain[0] != '\0') names.gain = opt.gain;
    open_aviris_scene(s, names);
    s.files.insert(s.files.begin(), path);
}

bool given(const char *name) { return name != nullptr && name[0] != '\0'; }

void open_any(vorpa_scene &s, const std::string &path, const vorpa_scene_options &opt) {
    require_file(path);
    if (first_line_of(path).compare(0, 18, "AVIRIS_PREPROC_HDR") == 0) {
        open_descriptor(s, path, opt);
        return;
    }
    const std::string name = file_part(path);
    bool prism = name.compare(0, 3, "prm") == 0;
    bool aviris = !prism && !name.empty() && name[0] == 'f';
    if (!prism && !aviris) {
        // Not one of the instruments' file names: the header says which.
        const HeaderText header(path);
        const HeaderEntry *sensor = header.find("sensor type");
        const std::string kind = sensor != nullptr ? lower(sensor->value) : std::string();
        const char *pattern = nullptr;
        if (kind.find("prism") != std::string::npos)
            pattern =
                "a PRISM header, but its name does not give the flight's start "
                "(prmYYYYMMDDtHHMMSS_...)";
        else if (kind.find("aviris") != std::string::npos)
            pattern =
                "an AVIRIS header, but its name does not give the flight's date "
                "(fYYMMDDt..._...)";
        else
            pattern =
                "not a scene this library reads (a PRISM header prm..., an AVIRIS header "
                "f..., or a preprocessed-scene descriptor)";
        fail(VORPA_ERR_FORMAT, path + ": is " + pattern);
    }
    if (prism) {
        if (given(opt.image) || given(opt.nav) || given(opt.gain))
            fail(VORPA_ERR_ARGUMENT,
                 path + ": image, navigation and gain files apply to AVIRIS scenes only");
        open_prism_scene(s, path);
        s.flight_name = name.substr(0, name.find('_'));
        return;
    }
    AvirisNames names{path, given(opt.image) ? opt.image : "", given(opt.nav) ? opt.nav : "",
                      given(opt.gain) ? opt.gain : ""};
    open_aviris_scene(s, names);
}

// The CRS of UTM `zone` on WGS84 as EPSG code and WKT.
void describe_crs(vorpa_scene &s) {
    if (s.zone < 1 || s.zone > 60) return;
    s.info.utm_zone = s.zone;
    s.info.south = s.south ? 1 : 0;
    s.info.epsg = (s.south ? 32700 : 32600) + s.zone;
    PJ_CONTEXT *ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    const std::string code = "EPSG:" + std::to_string(s.info.epsg);
    PJ *crs = proj_create(ctx, code.c_str());
    if (crs != nullptr) {
        const char *wkt = proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, nullptr);
        if (wkt != nullptr) s.crs_wkt = wkt;
        proj_destroy(crs);
    }
    proj_context_destroy(ctx);
}

void finish_info(vorpa_scene &s) {
    vorpa_scene_info &info = s.info;
    s.units = kUnits;
    describe_crs(s);
    info.instrument_name = s.instrument_name.c_str();
    info.flight_name = s.flight_name.c_str();
    info.radiance_units = s.units.c_str();
    info.crs_wkt = s.crs_wkt.c_str();
    if (s.prism != nullptr) {
        info.lines = s.prism->nscan;
        info.pixels = s.prism->npix;
        info.bands = s.prism->numBands;
    } else {
        info.lines = s.aviris->nscan;
        info.pixels = s.aviris->npix;
        info.bands = s.aviris->numBands;
    }
    info.wavelength_nm = s.wave.data();
    info.fwhm_nm = s.fwhm.data();
    for (const std::string &f : s.files) s.file_ptrs.push_back(f.c_str());
    for (const std::string &k : s.keys) s.key_ptrs.push_back(k.c_str());
    for (const std::string &v : s.values) s.value_ptrs.push_back(v.c_str());
    info.file_count = static_cast<int32_t>(s.files.size());
    info.files = s.file_ptrs.data();
    info.key_count = static_cast<int32_t>(s.keys.size());
    info.keys = s.key_ptrs.data();
    info.values = s.value_ptrs.data();
    info.header_path = s.header_path.c_str();
    for (std::size_t i = 0; i < s.keys.size(); ++i)
        if (s.keys[i] == "data ignore value" && parse_number(s.values[i], &info.ignore_value))
            info.has_ignore_value = 1;
}

}  // namespace

void set_error(vorpa_scene_error *err, vorpa_status status, int sys_errno,
               const std::string &message) {
    if (err == nullptr) return;
    err->status = status;
    err->sys_errno = sys_errno;
    std::snprintf(err->message, sizeof err->message, "%s", message.c_str());
}

}  // namespace vorpa::scene

vorpa_scene::~vorpa_scene() {
    for (auto &slot : slots) slot.reset();
    if (image.fd >= 0) ::close(image.fd);
    if (observation.fd >= 0) ::close(observation.fd);
    if (prism != nullptr) {
        // Not close_prism: the reader's work arrays are not this scene's.
        freePrivateData_pr(prism);
        if (prism->imageFile != nullptr) std::fclose(prism->imageFile);
        std::free(prism);
    }
    if (aviris != nullptr) {
        close_aviris(aviris);
        std::free(aviris);
    }
}

extern "C" {

vorpa_status vorpa_scene_open(const char *path, const vorpa_scene_options *options,
                              vorpa_scene **scene, vorpa_scene_error *err) {
    using namespace vorpa::scene;
    if (scene != nullptr) *scene = nullptr;
    return guarded(err, path != nullptr ? path : "", "open it", [&] {
        if (path == nullptr || path[0] == '\0')
            fail(VORPA_ERR_ARGUMENT, "vorpa_scene_open needs the path of a scene");
        if (scene == nullptr)
            fail(VORPA_ERR_ARGUMENT, std::string(path) +
                                         ": vorpa_scene_open needs somewhere "
                                         "to store the scene");
        const vorpa_scene_options opt = options != nullptr ? *options : vorpa_scene_options{};
        if (opt.radiance_mode != VORPA_RADIANCE_CALIBRATED &&
            opt.radiance_mode != VORPA_RADIANCE_POSITIVE)
            fail(VORPA_ERR_ARGUMENT, std::string(path) + ": unknown radiance mode " +
                                         std::to_string(opt.radiance_mode));
        if (opt.positions != VORPA_POSITIONS_CENTRES && opt.positions != VORPA_POSITIONS_GRID)
            fail(VORPA_ERR_ARGUMENT, std::string(path) + ": unknown positions mode " +
                                         std::to_string(opt.positions));
        const vorpa::CLocaleScope c_locale;
        // The record units called on the way (base names, descriptors)
        // print nothing either.
        std::vector<std::string> progress;
        const vorpa::SceneOpenScope quiet(&progress);
        std::unique_ptr<vorpa_scene> s(new vorpa_scene);
        s->header_path = path;
        s->info.radiance_mode = opt.radiance_mode;
        s->info.positions = opt.positions;
        open_any(*s, path, opt);
        finish_info(*s);
        *scene = s.release();
    });
}

const vorpa_scene_info *vorpa_scene_describe(const vorpa_scene *scene) {
    return scene != nullptr ? &scene->info : nullptr;
}

void vorpa_scene_close(vorpa_scene *scene) { delete scene; }

}  // extern "C"
