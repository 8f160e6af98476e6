// vorpa_scene_open, vorpa_scene_describe, vorpa_scene_close: a scene of either
// instrument opened once, checked, described, and released.
//
// Opening recognises the scene (a descriptor by its first line, PRISM and
// AVIRIS headers by their file names, other names by the header's
// "sensor type"), reads and checks the header and every file it needs with
// the scene's own units (scene/header_text.h, scene/companions.h) so that a
// fault is reported with a sentence naming the file and the key, fills the
// scene's own record with the values the record openers would give (no
// record opener runs, nothing process-wide is touched, nothing is printed),
// lists what it assumed as the scene's warnings, and then resolves what an
// in-order read would carry from line to line, for every line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "internal/c_locale.h"
#include "internal/fatal.h"
#include "internal/rotation.h"
#include "internal/wavelength_units.h"
#include "read_aviris/aviris_open.h"
#include "read_aviris/line_rules.h"
#include "scene/companions.h"
#include "scene/header_text.h"
#include "scene/scene_internal.h"
#include "scene_files.h"
#include "torvix.h"

namespace vorpa::scene {

// The projection object goes first, because a PROJ object refers to the context it was made in.
// Either pointer may be null when the slot was never fully set up.
Slot::~Slot() {
    if (pj != nullptr) proj_destroy(pj);
    if (ctx != nullptr) proj_context_destroy(ctx);
}

namespace {

constexpr char kUnits[] = "uW cm-2 nm-1 sr-1";
// Size in bytes of the key and value buffers of a descriptor line, the terminating zero included,
// so a name has at most 4095 characters.
constexpr int kNameSize = 4096;
// Both the band count taken when an observation header gives none and the least count accepted.
constexpr int kObservationBands = 10;

std::string file_part(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the final slash, so a file name can be appended directly; a path without a slash gives an
// empty string, and the joined name stays relative to the working directory.
std::string folder_part(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file the scene needs: there, and a regular file; its size.
int64_t require_file(const std::string &path) { return regular_size(path); }

// True for a directory as well as a file. A path that cannot be examined, for example for lack of
// permission, counts as not there.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// One read of at most 255 bytes is enough, as the caller compares only the first 18 characters. A
// failed read gives an empty line, which is then simply not a descriptor's marker.
std::string first_line_of(const std::string &path) {
    const int fd = open_regular(path);
    char buffer[256] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string line(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t end = line.find_first_of("\r\n");
    return end == std::string::npos ? line : line.substr(0, end);
}

// The scene base name: the path up to the first "_" of its file-name part
// (an "_" that begins the path not counting), and for AVIRIS the "_" and the
// character after it too; empty when there is no such "_".
std::string base_name(const std::string &path, bool aviris) {
    // Only the file-name part is searched, so an "_" in a folder name does not matter. For
    // "run_1/prm20140310t153045_x.hdr" the base is "run_1/prm20140310t153045"; with `aviris`,
    // "d/f080611t01_ab" gives "d/f080611t01_a".
    const std::size_t slash = path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    std::size_t cut = path.find('_', name);
    // The position is 0 only when the path has no folder and starts with "_"; the search then goes
    // on from the second character.
    if (cut == 0) cut = path.find('_', 1);
    if (cut == std::string::npos) return std::string();
    if (!aviris) return path.substr(0, cut);
    // When the "_" is the last character there is nothing after it to take, and the base ends with
    // the "_" itself.
    return path.substr(0, cut + 1 < path.size() ? cut + 2 : cut + 1);
}

// "1 line has", "2 lines have".
std::string counted(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A zeroed array of `count` elements, for the scene's record.
template <typename T>
T *zeroed(std::size_t count) {
    // Asking for at least one element makes a null result mean failure and nothing else. The
    // memory comes from calloc because the scene's destructor gives the records back with free,
    // and because their pointers must be null until they are filled.
    void *p = std::calloc(count == 0 ? 1 : count, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T *>(p);
}

// A product that does not fit is treated as memory running out, so that no array is allocated from
// a wrapped, too small count.
std::size_t pixel_count(long long lines, long long pixels) {
    std::size_t n = 0;
    if (!checked_product(lines, pixels, &n)) throw std::bad_alloc();
    return n;
}

// Numbers of a band list, `count` of them, in nm: the text scaled by the
// power of ten of its unit, exactly as written.
std::vector<double> band_list(const HeaderText &header, const char *key, int count, int shift) {
    const HeaderEntry &entry = header.require(key);
    const std::vector<std::string> items = header.list_items(entry, true);
    // The count must match exactly: the scene publishes these numbers as bare pointers beside its
    // band count, and a reader of the description has no other length to go by.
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
    // The result is an exponent for parse_scaled, not a factor. A missing unit and one whose
    // factor is neither 1 nor 1000 both fall back to the instrument's default, which is 3 for
    // PRISM and 0 for AVIRIS.
    const HeaderEntry *units = header.find("wavelength units");
    if (units == nullptr) return otherwise;
    const double factor = nanometres_per_unit(units->value.c_str());
    if (factor == 1.0) return 0;
    if (factor == 1000.0) return 3;
    return otherwise;
}

// The interleave code of the readers (1: bil, 0: bip).
int interleave_of(const HeaderText &header) {
    // The value is searched for the code, not compared with it, so further text around "bil" or
    // "bip" is accepted. A missing key fails in require.
    const std::string value = lower(header.require("interleave").value);
    if (value.find("bil") != std::string::npos) return 1;
    if (value.find("bip") != std::string::npos) return 0;
    fail(VORPA_ERR_UNSUPPORTED, header.path() + ": interleave \"" + value +
                                    "\" is not read (the image must be bil or bip)");
}

// The byte order the samples are in: true for big-endian.
bool big_endian_samples(const HeaderText &header, bool otherwise) {
    // The default is passed as 0 or 1, the same coding as the header's. Negative values are
    // refused inside whole_number_or, so only those above 1 are left to test.
    const long long order = header.whole_number_or("byte order", 0, otherwise ? 1 : 0);
    if (order > 1)
        fail(VORPA_ERR_FORMAT, header.path() + ": \"byte order\" must be 0 or 1: " +
                                   header.require("byte order").value);
    return order == 1;
}

bool host_big_endian() {
    // The number 1 in two bytes is stored as 1, 0 on a little-endian machine and as 0, 1 on a
    // big-endian one, so the first byte tells the two apart.
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// A header without "data type" is accepted and its samples are taken to be of `type`; one that
// gives the key must give exactly that number.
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

// Opens the image for positional reads and checks that it holds every line
// (`lines_of` names who gives that count).
void open_image(vorpa::scene::ImageFile *image, const std::string &path, int64_t offset,
                std::size_t line_bytes, int lines, const char *lines_of = "the header gives") {
    int64_t size = 0;
    // The descriptor goes into the scene's own image record at once, so the destructor of the
    // scene closes it if the size check below fails.
    image->fd = open_regular(path, &size);
    image->path = path;
    image->offset = offset;
    image->line_bytes = line_bytes;
    const int64_t needed = offset + static_cast<int64_t>(line_bytes) * lines;
    // A longer file is accepted, as only the lines the scene uses must be there. For the message,
    // partly held lines do not count: with 4000-byte lines and no offset, a file of 39999 bytes
    // holds 9 lines of 10.
    if (size < needed) {
        const int64_t held =
            size <= offset ? 0 : (size - offset) / static_cast<int64_t>(line_bytes);
        fail(VORPA_ERR_FORMAT, path + ": the image holds " + std::to_string(held) + " of the " +
                                   std::to_string(lines) + " lines " + lines_of);
    }
}

// Sizes of one line, overflow-checked.
std::size_t line_bytes_of(const std::string &path, long long pixels, long long bands,
                          int sample) {
    // The samples of one line must fit 32 bits before they are turned into bytes; the byte count
    // may then exceed 32 bits, which is why it is a size_t.
    std::size_t samples = 0, bytes = 0;
    if (!checked_product(pixels, bands, &samples) || samples > INT32_MAX ||
        !checked_product(static_cast<long long>(samples), sample, &bytes))
        fail(VORPA_ERR_FORMAT, path + ": a line of " + std::to_string(pixels) + " pixels x " +
                                   std::to_string(bands) + " bands is too large");
    return bytes;
}

// Copies the entries because the HeaderText is gone once the scene is open. Keys and values stay
// parallel, in file order, with repeated keys kept.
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
    // Held as long long so that they can be checked before narrowing; after image_layout has
    // returned, lines and pixels fit an int32_t, and the callers' casts rely on that.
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
    // The AVIRIS gain table has AV_MAXBANDS entries and is later indexed by band, so this limit
    // also keeps those accesses inside it.
    if (layout.bands > max_bands)
        fail(VORPA_ERR_UNSUPPORTED,
             header.path() + ": \"bands\" is " + std::to_string(layout.bands) + "; " +
                 instrument + " scenes are read with at most " + std::to_string(max_bands));
    if (layout.lines > INT32_MAX || layout.pixels > INT32_MAX)
        fail(VORPA_ERR_FORMAT, header.path() + ": the scene is too large");
    // Called for its check alone: a bad interleave is reported here, before any image is opened,
    // and the code itself is asked for again when the record is filled.
    interleave_of(header);
    require_data_type(header, data_type, type_rule);
    layout.big_endian = big_endian_samples(header, big_by_default);
    layout.offset = header.whole_number_or("header offset", 0, 0);
    return layout;
}

// ---------------------------------------------------------------- PRISM

// The "map info" of a PRISM header, checked and read into the record as the
// record opener reads it (fields 3, 4, 5 and 7, the hemisphere and the
// rotation).
void read_prism_map(const HeaderText &header, vorpa_scene &s, PrismPrivateData *d) {
    // Needs header keys in lower case and a zeroed record. Each field is checked before the first
    // one is stored.
    const HeaderEntry &map = header.require("map info");
    const std::vector<std::string> fields = header.list_items(map, false);
    static const char *const kNames[] = {
        "projection", "reference pixel x", "reference pixel y", "easting",
        "northing",   "pixel size x",      "pixel size y",      "zone",
        "hemisphere"};
    // list_items drops empty fields, so an empty one shortens the list and moves the later ones
    // down; the index of a field is its place among the filled ones.
    if (fields.size() < 9)
        fail(VORPA_ERR_FORMAT, header.path() + ": \"map info\" holds " +
                                   std::to_string(fields.size()) +
                                   " fields; a UTM map needs 9 and a rotation");
    // Indices count from 0: easting, northing and the pixel size in x. The pixel size in y is not
    // looked at, as the grid is built with one size for both directions.
    for (int i : {3, 4, 5}) {
        double v = 0;
        if (!parse_number(fields[static_cast<std::size_t>(i)], &v))
            fail(VORPA_ERR_FORMAT,
                 header.path() + ": \"map info\" " + kNames[i] +
                     " is not a number: " + fields[static_cast<std::size_t>(i)]);
    }
    double size = 0;
    // The result needs no test, since the loop above has already accepted this field.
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
    // The rotation is looked for in the whole value and not at a fixed field, so its place among
    // the fields after the hemisphere does not matter.
    const std::size_t rotation = map.value.find("rotation");
    if (rotation == std::string::npos)
        fail(VORPA_ERR_FORMAT, header.path() + ": \"map info\" gives no rotation");
    // The number runs from the equals sign to the next comma or brace. When neither follows,
    // find_first_of gives npos, the length becomes very large and substr stops at the end of the
    // text: "rotation=-12.5" gives "-12.5".
    const std::size_t eq = map.value.find('=', rotation);
    double angle = 0;
    if (eq == std::string::npos ||
        !parse_number(map.value.substr(eq + 1, map.value.find_first_of(",}", eq) - eq - 1),
                      &angle))
        fail(VORPA_ERR_FORMAT, header.path() + ": \"map info\" rotation is not a number");
    s.zone = static_cast<int>(zone);
    s.south = hemisphere == "south";
    parse_number(fields[3], &d->easting);
    parse_number(fields[4], &d->northing);
    d->pixSize = size;
    d->utmZone = static_cast<int32_t>(zone);
    d->rotation = angle;
}

// The flight's start from the file-name part of a PRISM header path,
// "prmYYYYMMDDtHHMMSS": a real date and time, or false.
bool prism_start(const std::string &path, int start[6]) {
    const std::string name = file_part(path);
    // A "d" stands for one digit and other characters for themselves. The 18 characters need only
    // begin the name; whatever follows them is not examined.
    static const char kPattern[] = "prmddddddddtdddddd";
    if (name.size() < sizeof kPattern - 1) return false;
    for (std::size_t i = 0; i < sizeof kPattern - 1; ++i) {
        const char c = name[i];
        if (kPattern[i] == 'd' ? (c < '0' || c > '9') : c != kPattern[i]) return false;
    }
    const auto digits = [&name](std::size_t at, std::size_t n) {
        return std::atoi(name.substr(at, n).c_str());
    };
    // The offsets follow the pattern: "prm20140310t153045" gives 2014, 3, 10, 15, 30 and 45. The
    // array is written even when the range test below returns false.
    start[0] = digits(3, 4);
    start[1] = digits(7, 2);
    start[2] = digits(9, 2);
    start[3] = digits(12, 2);
    start[4] = digits(14, 2);
    start[5] = digits(16, 2);
    static const int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return start[1] >= 1 && start[1] <= 12 && start[2] >= 1 &&
           start[2] <= kDaysInMonth[start[1] - 1] && start[3] <= 23 && start[4] <= 59 &&
           start[5] <= 59;
}

// Builds a PRISM scene from its header and the image beside it. Whatever is allocated or opened is
// stored in `s` straight away, so that a failure at a later step leaves nothing behind once the
// scene is destroyed.
void open_prism_scene(vorpa_scene &s, const std::string &hdr) {
    const HeaderText header(hdr);
    const ImageLayout layout = image_layout(header, PRISM_MAXBANDS, "PRISM", 4,
                                            "PRISM images are read as 32-bit floats", false);
    const long long pixels = layout.pixels, lines = layout.lines, bands = layout.bands;
    const bool big = layout.big_endian;
    const long long offset = layout.offset;
    int start[6];
    if (!prism_start(hdr, start))
        fail(VORPA_ERR_FORMAT, hdr +
                                   ": is a PRISM header, but its name does not give the "
                                   "flight's start (prmYYYYMMDDtHHMMSS_...)");
    // Must come before read_prism_map, which writes into the record. From here on the scene owns
    // it.
    s.prism = zeroed<PrismPrivateData>(1);
    PrismPrivateData *d = s.prism;
    read_prism_map(header, s, d);
    // Without a known unit the wavelengths are taken as micrometres and scaled by 10^3. The widths
    // in "fwhm" use the same shift, as the header has one unit for both lists.
    const int shift = unit_shift(header, 3);
    s.wave = band_list(header, "wavelength", static_cast<int>(bands), shift);
    s.fwhm = band_list(header, "fwhm", static_cast<int>(bands), shift);
    double alt = 0;
    // Looked up in lower case because HeaderText stores keys that way; the message shows the
    // spelling found in the header.
    const HeaderEntry &alt_entry = header.require("alt");
    if (!parse_number(alt_entry.value, &alt) || !(alt > 0))
        fail(
            VORPA_ERR_FORMAT,
            hdr + ": \"Alt\" (thousands of feet) is not a positive number: " + alt_entry.value);
    const HeaderEntry &end = header.require("endtime");
    long long hhmm = 0;
    // The four digits are split by 100: "1530" gives hour 15 and minute 30, while "1560" fails on
    // its minutes. The length test comes first, so "930" is refused instead of being read as 9:30.
    if (end.value.size() != 4 || !parse_whole(end.value, &hhmm) || hhmm < 0 ||
        hhmm / 100 > 23 || hhmm % 100 > 59)
        fail(VORPA_ERR_FORMAT, hdr + ": \"EndTime\" is not a time of day (HHMM): " + end.value);

    const std::string image = base_name(hdr, false) + vorpa::scene_files::kPrismImage;
    const std::size_t line_bytes = line_bytes_of(hdr, pixels, bands, 4);
    open_image(&s.image, image, offset, line_bytes, static_cast<int>(lines));

    // The record as the record opener fills it: sizes, the start from the
    // file name, the end of the header's day, the altitude in km.
    d->nscan = static_cast<int32_t>(lines);
    d->npix = static_cast<int32_t>(pixels);
    d->numBands = static_cast<int32_t>(bands);
    d->interleave = interleave_of(header);
    d->hour = start[3];
    d->min = start[4];
    d->month = start[1];
    d->day = start[2];
    d->sec = static_cast<float>(start[5]);
    // Also the source of the year: ymdhms2ydmsec turns the calendar date into year, day of year
    // and milliseconds of the day, and writes all three into the record.
    ymdhms2ydmsec(start[0], start[1], start[2], start[3], start[4], start[5], &d->year, &d->doy,
                  &d->msec);
    const double seconds = static_cast<double>(start[3]) * 3600.0 +
                           static_cast<double>(start[4]) * 60.0 + static_cast<double>(start[5]);
    d->startTime = ymds2unix(static_cast<int16_t>(start[0]), static_cast<int16_t>(start[1]),
                             static_cast<int16_t>(start[2]), seconds);
    const int end_hour = static_cast<int>(hhmm / 100),
              end_minute = static_cast<int>(hhmm % 100);
    // The header gives no date for the end, so the start's date is used. A flight from 23:50 to
    // 0010 first comes out as ending 85200 s before its start; the day of 86400 s added below
    // makes it 1200 s long. The record keeps the unshifted end, and only the description gets the
    // shifted one.
    d->endTime = ymds2unix(static_cast<int16_t>(start[0]), static_cast<int16_t>(start[1]),
                           static_cast<int16_t>(start[2]), end_hour * 3600 + end_minute * 60);
    // "Alt" is in thousands of feet; the factor is the float nearest 0.3048.
    d->alt = static_cast<float>(alt * static_cast<double>(0.3048f));

    // Bytes are swapped only when the file's order differs from this machine's, whichever of the
    // two is big-endian.
    s.swap = big != host_big_endian();
    // One entry for each band, as for AVIRIS, but with the neutral value 1 because no gains are
    // read for PRISM.
    s.gain.assign(static_cast<std::size_t>(bands), 1.0);
    s.info.instrument = VORPA_INSTRUMENT_PRISM;
    s.instrument_name = "PRISM";
    s.info.geometry_source = VORPA_GEOMETRY_COMPUTED;
    s.info.has_grid = 1;
    s.info.start_time = d->startTime;
    // An end before the start is an end on the next day (a flight over
    // midnight UTC).
    s.info.end_time = d->endTime < d->startTime ? d->endTime + 86400.0 : d->endTime;
    if (d->endTime < d->startTime)
        s.warn(hdr, "\"EndTime\" is before the flight's start: taken on the next day");
    s.info.easting = d->easting;
    s.info.northing = d->northing;
    s.info.pixel_size = d->pixSize;
    s.info.rotation_deg = d->rotation;
    RotationCosines rc;
    rc.set(d->rotation);
    s.cos_r = rc.cos();
    s.sin_r = rc.sin();
    const double size = d->pixSize;
    // In the order GDAL uses: x origin, x per column, x per row, then y origin, y per column, y
    // per row. Without rotation and with 2 m pixels the steps are 2, 0 and 0, -2, so columns run
    // east and rows run south.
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
        // Stored before l_sun runs, so the entry is the state in which this line begins. Saving it
        // afterwards would shift the states by one line, and a line read by itself could then
        // differ from the same line read in order.
        s.nutation[static_cast<std::size_t>(line)] = cache;
        int16_t year16, doy16;
        double seconds;
        unix2yds(t, &year16, &doy16, &seconds);
        // unix2yds writes 16-bit values and l_sun takes pointers to 32-bit ones, hence the copies.
        const int32_t year = year16, doy = doy16;
        // The Sun vector and distance are thrown away here; the call is made for what it leaves in
        // the cache.
        float sun[3], rs;
        l_sun(cache, &year, &doy, &seconds, sun, &rs);
    }
}

// ---------------------------------------------------------------- AVIRIS

std::string aviris_flight_name(const std::string &hdr) {
    // Returns the leading 16 characters when they match the pattern: "f080611t01p00r06rdn_c" gives
    // "f080611t01p00r06". Any other name is cut at its first "_", or kept whole when it has none.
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

// The files of one AVIRIS scene, as chosen by the caller or a descriptor. An empty name means not
// given: the image name is then derived from the header's, the geometry comes from the observation
// files, and the gains from the header or the file beside it.
struct AvirisNames {
    std::string hdr, image, nav, gain;
    // Turns the use of assumed gains from a warning into a failure.
    bool require_gains = false;
};

// The AVIRIS grid in double precision: each value as the header's text
// writes it ("Easting = 366471.76" is 366471.76, where the record holds the
// nearest float, 366471.75).  A value is taken from the first line of its tag
// whose number rounds to the record's float, so that it is the one the
// reader read; the record's value where no line does.
struct ExactGrid {
    // The order matters, because exact_aviris_grid fills this struct by position from its table of
    // tags.
    double easting, northing, pixel_size, rotation;
};

ExactGrid exact_aviris_grid(const std::string &hdr, const AvirisPrivateData &d) {
    // Each exact value starts as the record's float, so a tag that is never matched, or a header
    // that cannot be opened again, leaves a usable number.
    struct Field {
        const char *tag;
        float recorded;
        double exact;
        bool found;
    } fields[] = {{"Easting", d.easting, d.easting, false},
                  {"Northing", d.northing, d.northing, false},
                  {"pixel size", d.pixSize, d.pixSize, false},
                  {"rotation angle", d.rotation, d.rotation, false}};
    std::FILE *fp = std::fopen(hdr.c_str(), "rbe");
    if (fp != nullptr) {
        char line[1024], work[1024];
        while (std::fgets(line, sizeof line, fp) != nullptr) {
            for (Field &f : fields) {
                // The first match settles a field; later lines with the same tag are not
                // considered.
                if (f.found) continue;
                const char *value = checkTagLine_m(line, work, f.tag);
                if (value == nullptr) continue;
                char *end = nullptr;
                const double v = std::strtod(value, &end);
                // Comparing after rounding to float ties the text to the value in the record. A
                // line whose number rounds to something else is passed over, and the search goes
                // on with the next line.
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

// Builds an AVIRIS scene in one of two ways. With a navigation file the geometry comes from that
// file and the header's map tags are not required; without one, the map tags, the observation
// image with its header, and the ephemeris must all be there. Gains are settled after that in the
// same manner for both, and line times last, because they need the geometry's times.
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

    const AvirisTags tags = read_aviris_tags(header);

    const std::string base = base_name(hdr, true);
    // The date is read in pairs of digits from the file name: "f080611..." gives 8, 6 and 11. All
    // three must be read, and the range tests then refuse impossible months and days above 31.
    short yy = -1, month = 0, day = 0;
    if (base.empty() ||
        std::sscanf(file_part(base).c_str(), "f%2hd%2hd%2hd", &yy, &month, &day) != 3 ||
        yy < 0 || month < 1 || month > 12 || day < 1 || day > 31)
        fail(VORPA_ERR_FORMAT, hdr +
                                   ": is an AVIRIS header, but its name does not give the "
                                   "flight's date (fYYMMDDt..._...)");
    const std::string image =
        names.image.empty() ? base + vorpa::scene_files::kAvirisImage : names.image;
    const std::size_t line_bytes = line_bytes_of(hdr, pixels, bands, 2);
    // Done before the per-pixel arrays are allocated, so a header that claims far too many lines
    // fails with a sentence about the image and not by exhausting memory.
    open_image(&s.image, image, offset, line_bytes, static_cast<int>(lines));
    s.files = {hdr, image};

    // The scene's own record, filled as the record opener fills it.
    s.aviris = zeroed<AvirisPrivateData>(1);
    AvirisPrivateData *d = s.aviris;
    d->nscan = static_cast<int32_t>(lines);
    d->npix = static_cast<int32_t>(pixels);
    d->numBands = static_cast<int32_t>(bands);
    d->interleave = interleave_of(header);
    d->month = month;
    d->day = day;
    // Two-digit years from 92 on belong to the 1900s and lower ones to the 2000s: 98 gives 1998
    // and 08 gives 2008.
    ymdhms2ydmsec(yy >= 92 ? 1900 + yy : 2000 + yy, month, day, 0, 0, 0, &d->year, &d->doy,
                  &d->msec);
    // One value for each pixel of the scene, stored line after line, so pixel p of a line is at
    // line * npix + p.
    const std::size_t cells = pixel_count(lines, pixels);
    d->sena = zeroed<float>(cells);
    d->senz = zeroed<float>(cells);
    d->sola = zeroed<float>(cells);
    d->solz = zeroed<float>(cells);
    d->utc = zeroed<float>(cells);

    const bool nav = !names.nav.empty();
    if (nav) {
        // Allocated on this path only, and the altitude has one value per line where the positions
        // have one per pixel.
        d->lon = zeroed<double>(cells);
        d->lat = zeroed<double>(cells);
        d->alt = zeroed<float>(static_cast<std::size_t>(lines));
        read_track_geometry(names.nav, d);
        s.files.push_back(names.nav);
    } else {
        // The map of the header's tag lines: each a number, the zone a UTM
        // zone, the pixel size above zero.
        const struct {
            // The text is a reference into `tags`, which must therefore outlive this table.
            const char *key;
            bool have;
            const std::string &text;
        } needed[] = {{"Easting", tags.have_easting, tags.easting},
                      {"Northing", tags.have_northing, tags.northing},
                      {"pixel size", tags.have_pixel_size, tags.pixel_size},
                      {"UTM zone", tags.have_zone, tags.zone}};
        // A description block's last line carries its closing brace.
        const auto bare = [](const std::string &text) {
            std::string t = trim(text);
            if (!t.empty() && t.back() == '}') t = trim(t.substr(0, t.size() - 1));
            return t;
        };
        for (const auto &n : needed) {
            if (!n.have)
                fail(VORPA_ERR_FORMAT, hdr + ": \"" + n.key +
                                           "\" is missing (the map of the observation path "
                                           "needs it)");
            double v = 0;
            if (!parse_number(bare(n.text), &v))
                fail(VORPA_ERR_FORMAT,
                     hdr + ": \"" + n.key + "\" is not a finite number: " + bare(n.text));
        }
        // Unlike the four tags above, the rotation may be missing; when it is there it must be a
        // number.
        double rotation = 0;
        if (tags.have_rotation && !parse_number(bare(tags.rotation), &rotation))
            fail(VORPA_ERR_FORMAT,
                 hdr + ": \"rotation angle\" is not a finite number: " + bare(tags.rotation));
        long long zone = 0;
        // The loop above accepted any finite number, so "11.5" gets this far and is refused here
        // as not whole.
        if (!parse_whole(bare(tags.zone), &zone) || zone < 1 || zone > 60)
            fail(VORPA_ERR_FORMAT,
                 hdr + ": \"UTM zone\" is not a UTM zone (1 to 60): " + bare(tags.zone));
        if (!(tags.pixel_size_value > 0.0f))
            fail(VORPA_ERR_FORMAT,
                 hdr + ": \"pixel size\" must be above zero: " + bare(tags.pixel_size));
        // The tag reader's own values go into the record; the texts were parsed above only to make
        // sure that each is a proper number.
        d->easting = tags.easting_value;
        d->northing = tags.northing_value;
        d->pixSize = tags.pixel_size_value;
        d->rotation = tags.rotation_value;
        d->eastbound = d->rotation > 45 ? -1 : 1;
        d->utmZone = static_cast<int32_t>(zone);

        // These names come from the header's base name even when the caller names a different
        // image, so the observation files must lie beside the header.
        const std::string obs_hdr = base + vorpa::scene_files::kAvirisObsHeader;
        const std::string obs = base + vorpa::scene_files::kAvirisObsImage;
        const std::string eph = base + vorpa::scene_files::kAvirisEphemeris;
        // The observation header describes the raw geometry: its "lines" is
        // the number of ephemeris records, its "samples" is not used; the
        // observation image itself has the scene's lines and pixels.
        const HeaderText obs_header(obs_hdr);
        const long long records = obs_header.whole_number("lines", 1);
        if (records > INT32_MAX) fail(VORPA_ERR_FORMAT, obs_hdr + ": \"lines\" is too large");
        // Set before read_ephemeris is called, which is given this count of records.
        d->wgsNscan = static_cast<int32_t>(records);
        // Nothing depends on this value, so a missing or unreadable "samples" leaves the zero of
        // the fresh record instead of failing.
        long long raw_pixels = 0;
        if (const HeaderEntry *samples = obs_header.find("samples"))
            if (parse_whole(samples->value, &raw_pixels) && raw_pixels <= INT32_MAX)
                d->wgsNpix = static_cast<int32_t>(raw_pixels);
        const long long obs_bands = obs_header.whole_number_or("bands", 1, kObservationBands);
        // The angles and times are bands 1 to 4 and 9 of each line.
        if (obs_bands < kObservationBands || obs_bands > 1024)
            fail(VORPA_ERR_UNSUPPORTED,
                 obs_hdr + ": \"bands\" is " + std::to_string(obs_bands) +
                     "; AVIRIS observation images are read with at least 10 bands");
        // The angles and times are read from the file's start, as floats of
        // this machine's byte order.
        require_data_type(obs_header, 4, "observation images are read as 32-bit floats");
        if (obs_header.whole_number_or("header offset", 0, 0) != 0)
            fail(VORPA_ERR_UNSUPPORTED, obs_hdr + ": \"header offset\" is " +
                                            obs_header.require("header offset").value +
                                            "; observation images are read from their start");
        // The default is this machine's own order, so a header without the key passes. The message
        // can then ask for the key with require, as a mismatch arises only when the key is there.
        if (big_endian_samples(obs_header, host_big_endian()) != host_big_endian())
            fail(VORPA_ERR_UNSUPPORTED,
                 obs_hdr + ": \"byte order\" is " + obs_header.require("byte order").value +
                     "; observation images are read in this machine's byte order");
        read_ephemeris(eph, d->wgsNscan, d);
        // The line length mixes two headers: the pixels are the scene's and the bands are the
        // observation header's. The size check has to pass before read_observation goes through
        // the whole image.
        open_image(&s.observation, obs, 0, line_bytes_of(obs_hdr, pixels, obs_bands, 4),
                   static_cast<int>(lines), "the scene has");
        read_observation(s.observation, d);
        s.info.observation_bands = static_cast<int32_t>(obs_bands);
        s.files.push_back(obs_hdr);
        s.files.push_back(obs);
        s.files.push_back(eph);
    }

    // The gains: the caller's gain file, else the header's "data gain values",
    // else the ".gain" file beside the scene, else the defaults; bands that no
    // source covers take the default of their band.
    std::vector<double> gain(AV_MAXBANDS, 0.0);
    // Capped at the size of the gain table, so the loop below and the readers given this limit
    // stay inside it.
    const int working = std::min(tags.working, AV_MAXBANDS);
    // The number of bands, counted from the first, that have a gain from some source; bands from
    // this index on are filled with defaults at the end.
    int covered = 0;
    bool have_gains = tags.header_gains;
    if (tags.header_gains) {
        std::copy(tags.gains.begin(), tags.gains.end(), gain.begin());
        covered = static_cast<int>(tags.gains.size());
    }
    if (!names.gain.empty()) {
        // The file is read into the table after the header's gains, so it takes precedence where
        // both give a band. The larger count is kept, so gains the header gave are not replaced by
        // defaults further on.
        covered = std::max(covered, read_gain_file(names.gain, working, gain.data()));
        have_gains = true;
        s.files.push_back(names.gain);
    }
    // Reached with neither header gains nor a named file. A ".gain" file that is there is read;
    // only when nothing is there are gains assumed.
    if (!have_gains) {
        const std::string dot_gain = base + vorpa::scene_files::kAvirisGain;
        if (something_at(dot_gain)) {
            covered = std::max(covered, read_dot_gain(dot_gain, working, gain.data()));
            s.files.push_back(dot_gain);
        } else {
            if (names.require_gains)
                fail(VORPA_ERR_NOT_FOUND,
                     dot_gain +
                         ": No such file or directory (the scene's gains must come "
                         "from a gain file: no gain file is named and the header "
                         "gives no \"data gain values\")",
                     ENOENT);
            s.warn(dot_gain,
                   "is missing: gains assumed (300 for bands 1 to 110, 600 for 111 to 160, "
                   "1200 from 161 on)");
            // default_gain counts bands from 0, while the warning counts from 1: band 111 of the
            // text is k = 110 here.
            for (int k = 0; k < working; ++k)
                gain[static_cast<std::size_t>(k)] = aviris::default_gain(k);
            covered = std::max(covered, working);
        }
    }
    // With gains for 100 of 224 bands the warning names bands 101 to 224, and the loop below fills
    // k = 100 to 223. This also catches assumed gains that stop short of the image's band count.
    if (covered < d->numBands) {
        s.warn(names.gain.empty() ? base + vorpa::scene_files::kAvirisGain : names.gain,
               "gives gains for " + std::to_string(covered) + " of the " +
                   std::to_string(d->numBands) + " bands: bands " +
                   std::to_string(covered + 1) + " to " + std::to_string(d->numBands) +
                   " take assumed gains");
        if (names.require_gains)
            fail(VORPA_ERR_FORMAT,
                 (names.gain.empty() ? base + vorpa::scene_files::kAvirisGain : names.gain) +
                     ": gives gains for " + std::to_string(covered) + " of the " +
                     std::to_string(d->numBands) + " bands");
    }
    for (int k = covered; k < d->numBands; ++k)
        gain[static_cast<std::size_t>(k)] = aviris::default_gain(k);
    // Trims the table to the image's bands, so that s.gain has one entry for each band as it has
    // for PRISM.
    s.gain.assign(gain.begin(), gain.begin() + d->numBands);

    s.swap = big != host_big_endian();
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
            // With navigation the time is taken by line number, not by pixel as in the other
            // branch.
            aviris::split_hours(d->utc[line], &h, &m, &sec);
            s.line_times[static_cast<std::size_t>(line)] =
                ymds2unix(static_cast<int16_t>(d->year), static_cast<int16_t>(d->month),
                          static_cast<int16_t>(d->day), h * 3600.0 + m * 60.0 + sec);
        }
    } else {
        // Only this branch sets a zone, and with it a grid and a coordinate system. The zone is
        // taken as a northern one; no hemisphere is looked up.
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
        // The scene's own cosines come from the single-precision angle of the record, while the
        // geotransform below uses the exact one, so the two can differ in their last digits.
        RotationCosines rc;
        rc.set(static_cast<double>(d->rotation));
        s.cos_r = rc.cos();
        s.sin_r = rc.sin();
        RotationCosines exact_rc;
        exact_rc.set(exact.rotation);
        const double size = exact.pixel_size;
        // The same layout as for PRISM with the sign of the sine turned, since this angle counts
        // clockwise: putting the negated angle of rotation_deg into the PRISM terms gives these
        // same values.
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
        // In hours of the day. It serves the lines before the first usable time and is then
        // replaced by each time found.
        float last_good = 18.0f;
        // One slot each for senz, sena, solz and sola, carried from line to line. This makes the
        // loop depend on order: the lines must be visited from the first to the last.
        float remembered[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int timeless = 0;
        for (int line = 0; line < n; ++line) {
            const std::size_t c0 = static_cast<std::size_t>(line) * npix;
            float u = last_good;
            bool found = false;
            for (std::size_t p = 0; p < npix; ++p)
                if (aviris::usable_time(d->utc[c0 + p])) {
                    u = d->utc[c0 + p];
                    found = true;
                    break;
                }
            timeless += found ? 0 : 1;
            last_good = u;
            int h, m;
            float sec;
            aviris::split_hours(u, &h, &m, &sec);
            s.line_times[static_cast<std::size_t>(line)] = ymds2unix(
                static_cast<int16_t>(d->year), static_cast<int16_t>(d->month),
                static_cast<int16_t>(d->day), sec + static_cast<double>(h * 3600 + m * 60));
            // The four repairs share one flag per pixel, so a pixel with several bad angles is
            // counted once in the warning below.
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
        const std::size_t replaced = static_cast<std::size_t>(std::count_if(
            s.angle_flags.begin(), s.angle_flags.end(), [](std::uint8_t f) { return f != 0; }));
        // Replacements are reported once for the scene with their number, not once for each pixel
        // or line.
        if (replaced > 0)
            s.warn(s.observation.path,
                   counted(replaced, "pixel has", "pixels have") +
                       " an invalid angle (-9999 or less): each took the first valid angle of "
                       "its line, or the last one before");
        if (timeless > 0)
            s.warn(s.observation.path,
                   counted(static_cast<std::size_t>(timeless), "line has", "lines have") +
                       " no usable time of day: each took the time of the line before (18:00 "
                       "UT before any)");
    }
    // Both calls need at least one line, which the check of "lines" in image_layout ensures.
    s.info.start_time = s.line_times.front();
    s.info.end_time = s.line_times.back();
}

// A descriptor's name: a relative name is looked up beside the descriptor
// first (as written, then its file name alone, for files moved together with
// their descriptor), then taken as it stands.
std::string beside(const std::string &descriptor, const char *name) {
    // An empty name stays empty, so that "not given" survives the lookup, and an absolute path is
    // never searched for elsewhere.
    if (name[0] == '\0' || name[0] == '/') return name;
    // For a descriptor "/a/s.txt" naming "old/x.hdr", the order is "/a/old/x.hdr", then
    // "/a/x.hdr", then "old/x.hdr" from the working directory. The last is returned untested, so a
    // missing file is reported later under the name as written.
    const std::string near = folder_part(descriptor) + name;
    if (exists(near)) return near;
    const std::string alone = folder_part(descriptor) + file_part(name);
    if (exists(alone)) return alone;
    return name;
}

// Collects the file names from a descriptor, lets the caller's options replace them, and hands
// over to open_aviris_scene; a descriptor cannot stand for a PRISM scene.
void open_descriptor(vorpa_scene &s, const std::string &path, const vorpa_scene_options &opt) {
    // Every line after the marker line that reads "key = value" names a file
    // when its key holds hdrfile, imgfile, navfile or gainfile; a later line
    // replaces an earlier one.
    const std::string text =
        read_regular(path, 1024L * 1024, "is too large to be a descriptor (over 1 MB)");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::string hdr, img, nav, gain;
    std::vector<char> key(kNameSize), value(kNameSize);
    const std::string width = std::to_string(kNameSize - 1);
    // Becomes "%4095s = %4095s", which leaves room for the terminating zero in both buffers. Since
    // %s stops only at a blank, one must stand before the equals sign, and a file name ends at its
    // first blank.
    const std::string pair_format = "%" + width + "s = %" + width + "s";
    // Starts at 1 to pass over the marker line, which the caller has already recognised.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string line = trim(lines[i]);
        if (line.size() >= static_cast<std::size_t>(kNameSize))
            fail(VORPA_ERR_FORMAT, path + ": line " + std::to_string(i + 1) + " is too long");
        // Lines of another form, such as remarks and empty lines, are skipped without an error.
        if (std::sscanf(line.c_str(), pair_format.c_str(), key.data(), value.data()) != 2)
            continue;
        const std::string k = key.data();
        // The key only has to contain the word, so prefixes are allowed.
        if (k.find("hdrfile") != std::string::npos) hdr = value.data();
        if (k.find("navfile") != std::string::npos) nav = value.data();
        if (k.find("gainfile") != std::string::npos) gain = value.data();
        if (k.find("imgfile") != std::string::npos) img = value.data();
    }
    if (hdr.empty()) fail(VORPA_ERR_FORMAT, path + ": the descriptor names no \"hdrfile\"");
    AvirisNames names{beside(path, hdr.c_str()), beside(path, img.c_str()),
                      beside(path, nav.c_str()), beside(path, gain.c_str())};
    // A name from the options is used as it stands; it is not looked up beside the descriptor as
    // the descriptor's own names are.
    if (opt.image != nullptr && opt.image[0] != '\0') names.image = opt.image;
    if (opt.nav != nullptr && opt.nav[0] != '\0') names.nav = opt.nav;
    if (opt.gain != nullptr && opt.gain[0] != '\0') names.gain = opt.gain;
    names.require_gains = opt.require_gains != 0;
    open_aviris_scene(s, names);
    // Has to follow the call above, which assigns a new list to s.files and would drop an earlier
    // entry.
    s.files.insert(s.files.begin(), path);
}

// An empty string counts as not given, the same as a null pointer.
bool given(const char *name) { return name != nullptr && name[0] != '\0'; }

void open_any(vorpa_scene &s, const std::string &path, const vorpa_scene_options &opt) {
    // Comes first, so that a missing path or one that is not a regular file is reported as such
    // before its content or name is judged.
    require_file(path);
    // The content is tested before the name, so a descriptor may be called anything, even
    // something starting with "prm" or "f".
    if (first_line_of(path).compare(0, 18, "AVIRIS_PREPROC_HDR") == 0) {
        open_descriptor(s, path, opt);
        return;
    }
    const std::string name = file_part(path);
    bool prism = name.compare(0, 3, "prm") == 0;
    bool aviris = !prism && !name.empty() && name[0] == 'f';
    // This branch ends in a failure whatever the header says; the sensor type only selects the
    // sentence. A file that is no text header at all already fails while HeaderText reads it.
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
        // Refused instead of ignored, so that a caller does not believe that a named file was
        // used.
        if (given(opt.image) || given(opt.nav) || given(opt.gain))
            fail(VORPA_ERR_ARGUMENT,
                 path + ": image, navigation and gain files apply to AVIRIS scenes only");
        open_prism_scene(s, path);
        s.flight_name = name.substr(0, name.find('_'));
        return;
    }
    // Filled by position, so the order must follow the fields of AvirisNames. The path itself
    // serves as the header.
    AvirisNames names{path, given(opt.image) ? opt.image : "", given(opt.nav) ? opt.nav : "",
                      given(opt.gain) ? opt.gain : "", opt.require_gains != 0};
    open_aviris_scene(s, names);
}

// The CRS of UTM `zone` on WGS84 as EPSG code and WKT.
void describe_crs(vorpa_scene &s) {
    // Leaves the code and the WKT unset for a scene without a UTM zone, such as one placed by
    // navigation.
    if (s.zone < 1 || s.zone > 60) return;
    s.info.utm_zone = s.zone;
    s.info.south = s.south ? 1 : 0;
    // Zone 11 north gives 32611 and zone 33 south gives 32733.
    s.info.epsg = (s.south ? 32700 : 32600) + s.zone;
    // A context of its own with logging off keeps PROJ from printing and leaves the default
    // context alone.
    PJ_CONTEXT *ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    const std::string code = "EPSG:" + std::to_string(s.info.epsg);
    PJ *crs = proj_create(ctx, code.c_str());
    if (crs != nullptr) {
        const char *wkt = proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, nullptr);
        // The text belongs to the PROJ object, so it is copied before that is destroyed. If PROJ
        // cannot make the object, the WKT stays empty while the EPSG code is still given.
        if (wkt != nullptr) s.crs_wkt = wkt;
        proj_destroy(crs);
    }
    proj_context_destroy(ctx);
}

// Has to be the last step of opening. It points the description at strings and arrays held by the
// scene, and a warning, file or key added afterwards could move them and leave those pointers
// dangling.
void finish_info(vorpa_scene &s) {
    vorpa_scene_info &info = s.info;
    s.units = kUnits;
    describe_crs(s);
    info.instrument_name = s.instrument_name.c_str();
    info.flight_name = s.flight_name.c_str();
    info.radiance_units = s.units.c_str();
    info.crs_wkt = s.crs_wkt.c_str();
    // Exactly one of the two records exists once opening has succeeded, so no PRISM record means
    // an AVIRIS one.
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
    // Each pointer list is completed before its data() is taken further down, as growing it could
    // move its storage.
    for (const std::string &f : s.files) s.file_ptrs.push_back(f.c_str());
    for (const std::string &k : s.keys) s.key_ptrs.push_back(k.c_str());
    for (const std::string &v : s.values) s.value_ptrs.push_back(v.c_str());
    info.file_count = static_cast<int32_t>(s.files.size());
    info.files = s.file_ptrs.data();
    info.key_count = static_cast<int32_t>(s.keys.size());
    info.keys = s.key_ptrs.data();
    info.values = s.value_ptrs.data();
    info.header_path = s.header_path.c_str();
    for (const std::string &f : s.warning_files) s.warning_file_ptrs.push_back(f.c_str());
    for (const std::string &m : s.warning_messages) s.warning_message_ptrs.push_back(m.c_str());
    info.warning_count = static_cast<int32_t>(s.warning_files.size());
    info.warning_files = s.warning_file_ptrs.data();
    info.warning_messages = s.warning_message_ptrs.data();
    // With a repeated key the last value that parses wins. One that is no number is passed over,
    // because parse_number leaves its target unchanged when it fails.
    for (std::size_t i = 0; i < s.keys.size(); ++i)
        if (s.keys[i] == "data ignore value" && parse_number(s.values[i], &info.ignore_value))
            info.has_ignore_value = 1;
}

}  // namespace

// The caller may pass no error record. A message longer than the field is cut to fit and still
// ends in a zero byte.
void set_error(vorpa_scene_error *err, const vorpa::Status &status) {
    if (err == nullptr) return;
    err->status = status.code;
    err->sys_errno = status.sys_errno;
    std::snprintf(err->message, sizeof err->message, "%s", status.message.c_str());
}

}  // namespace vorpa::scene

vorpa_scene::~vorpa_scene() {
    // This destructor also runs for a scene whose opening failed half way, so each part below is
    // released only if it was obtained.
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
        // Releases what the record holds before the record itself, which came from calloc, is
        // freed.
        close_aviris(aviris);
        std::free(aviris);
    }
}

extern "C" {

vorpa_status vorpa_scene_open(const char *path, const vorpa_scene_options *options,
                              vorpa_scene **scene, vorpa_scene_error *err) {
    using namespace vorpa::scene;
    // Done before anything can fail, so after an error the caller holds null and not an old
    // pointer.
    if (scene != nullptr) *scene = nullptr;
    // The work runs inside guarded, which takes the error record and gives back the status, so
    // failures raised deep in the reading code do not pass through the C interface. A null path is
    // replaced by an empty one for the message only.
    return guarded(err, path != nullptr ? path : "", "open it", [&] {
        if (path == nullptr || path[0] == '\0')
            fail(VORPA_ERR_ARGUMENT, "vorpa_scene_open needs the path of a scene");
        if (scene == nullptr)
            fail(VORPA_ERR_ARGUMENT, std::string(path) +
                                         ": vorpa_scene_open needs somewhere "
                                         "to store the scene");
        // No options means a zeroed struct: no extra files named, and gains not required.
        const vorpa_scene_options opt = options != nullptr ? *options : vorpa_scene_options{};
        if (opt.radiance_mode != VORPA_RADIANCE_CALIBRATED &&
            opt.radiance_mode != VORPA_RADIANCE_POSITIVE)
            fail(VORPA_ERR_ARGUMENT, std::string(path) + ": unknown radiance mode " +
                                         std::to_string(opt.radiance_mode));
        if (opt.positions != VORPA_POSITIONS_CENTRES && opt.positions != VORPA_POSITIONS_GRID)
            fail(VORPA_ERR_ARGUMENT, std::string(path) + ": unknown positions mode " +
                                         std::to_string(opt.positions));
        const vorpa::CLocaleScope c_locale;
        // The Sun routines read the constants block.
        static std::once_flag constants;
        // Run once per process, even when several threads open scenes together, and before
        // open_any, whose PRISM branch calls the Sun routine for each line.
        std::call_once(constants, [] { cdata_(); });
        // Holds the scene until everything has succeeded; a failure on the way destroys it and
        // closes its files. Only the pointer is handed over at the end, so the object never moves
        // and the addresses stored by finish_info stay right.
        std::unique_ptr<vorpa_scene> s(new vorpa_scene);
        s->header_path = path;
        s->info.radiance_mode = opt.radiance_mode;
        s->info.positions = opt.positions;
        open_any(*s, path, opt);
        finish_info(*s);
        *scene = s.release();
    });
}

// The description is part of the scene: it is not to be freed, and it ends with vorpa_scene_close.
const vorpa_scene_info *vorpa_scene_describe(const vorpa_scene *scene) {
    return scene != nullptr ? &scene->info : nullptr;
}

// Closing null does nothing, as delete accepts it.
void vorpa_scene_close(vorpa_scene *scene) { delete scene; }

}  // extern "C"
