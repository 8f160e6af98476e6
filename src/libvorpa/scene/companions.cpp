/*
 * Opens and reads the files that stand beside a scene's image and turns them into tag values,
 * gains, altitudes and pixel angles. Files named by a path go through open_regular; text is then
 * loaded whole by read_regular and parsed in memory, while binary data is read by read_fully at
 * explicit offsets. A fault leaves as an exception naming the file, and Fd, Stream and the vectors
 * release what they hold on the way out. read_observation and read_track_geometry need nscan, npix
 * and the record's arrays set up beforehand. The one process-wide effect is turning off GSL's
 * error handler in read_ephemeris.
 */
#include "scene/companions.h"

#include <fcntl.h>
#include <gsl/gsl_errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "read_aviris/altitude_table.h"
#include "read_aviris/aviris_open.h"

namespace vorpa::scene {

namespace {

// Bands stored one after another within each line of the observation image; band b, counted from
// 0, starts at value b * npix.
constexpr int kObservationBands = 10;
constexpr int kRecordValues = 6;  // float64 values of one ephemeris record

// Why `st` is not a file of data, or null when it is a regular file.
const char *not_a_file(const struct stat &st) {
    // S_ISREG is tested first, so null means the file may be used; callers append any other result
    // to the path to form their message.
    if (S_ISREG(st.st_mode)) return nullptr;
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a file";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO (named pipe), not a file";
    if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
    return "is not a regular file";
}

[[noreturn]] void fail_open(const std::string &path, int error) {
    // ELOOP gets wording of its own; every other error number is worded by fail_errno.
    if (error == ELOOP) fail(VORPA_ERR_IO, path + ": is a loop of symbolic links", error);
    fail_errno(path, error);
}

// Reads `bytes` at `offset` of `fd` in full; false when the file ends first.
bool read_fully(int fd, int64_t offset, void *out, std::size_t bytes, const std::string &path) {
    auto *dst = static_cast<unsigned char *>(out);
    std::size_t done = 0;
    while (done < bytes) {
        // pread may return fewer bytes than asked, so each pass asks for the rest at a shifted
        // offset. It leaves the descriptor's own position alone, so calls do not depend on what
        // was read before.
        const ssize_t n = ::pread(fd, dst + done, bytes - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            // A signal interrupted the call before any data arrived; the same range is asked for
            // again.
            if (errno == EINTR) continue;
            fail_errno(path, errno);
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// An fd closed when it goes out of scope.
struct Fd {
    // A negative value means nothing to close. Keep one Fd per descriptor: a copy would close the
    // same number a second time.
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A stream closed when it goes out of scope.
struct Stream {
    std::FILE *fp;
    ~Stream() {
        if (fp != nullptr) std::fclose(fp);
    }
};

std::vector<std::string> text_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a final newline adds no empty line:
        // "a\n\nb\n" gives "a", "" and "b". A carriage return stays in the line, for the caller to
        // trim.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The leading decimal integer of `text`, as "%d" reads it.
bool leading_int(const char *text, int *out) {
    // strtol reports overflow only through errno, so errno is cleared first. Text after the digits
    // is ignored ("224 bands" gives 224), and *out is left untouched on failure.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

bool list_separator(char c) {
    // The newline has to be here because read_aviris_tags joins the lines of a block with "\n";
    // without it the last item of one line would run into the first of the next.
    return c == ',' || c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// Checks the path twice: stat before the open, so that a device or FIFO is not opened at all, and
// fstat after it, because only the descriptor tells which file was really opened. The caller owns
// the returned descriptor and must close it.
int open_regular(const std::string &path, int64_t *size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail_open(path, errno);
    if (const char *why = not_a_file(st)) fail(VORPA_ERR_IO, path + ": " + why);
    // O_NONBLOCK: should the file have been swapped for a FIFO since the
    // check, the open returns at once and the check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail_open(path, errno);
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the cause is saved before the descriptor is released.
        const int error = errno;
        ::close(fd);
        fail_errno(path, error);
    }
    if (const char *why = not_a_file(st)) {
        ::close(fd);
        fail(VORPA_ERR_IO, path + ": " + why);
    }
    // O_NONBLOCK was wanted only for the open itself; it is cleared so that callers get an
    // ordinary blocking descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
    return fd;
}

int64_t regular_size(const std::string &path) {
    int64_t size = 0;
    // The size is taken from fstat inside open_regular; the Fd closes the file on return.
    const Fd file{open_regular(path, &size)};
    return size;
}

std::string read_regular(const std::string &path, int64_t limit, const char *too_large) {
    int64_t size = 0;
    const Fd file{open_regular(path, &size)};
    // Turns a file that is already too large away before reading any of it. A file of exactly
    // `limit` bytes is accepted.
    if (size > limit) fail(VORPA_ERR_FORMAT, path + ": " + too_large);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(path, errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may grow after its size was taken, so the limit is applied again to what has
        // really arrived. This keeps the text from exceeding the limit by more than one buffer.
        if (static_cast<int64_t>(text.size()) > limit)
            fail(VORPA_ERR_FORMAT, path + ": " + too_large);
    }
    return text;
}

bool something_at(const std::string &path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link counts. Any failure gives false,
    // including a folder on the way that may not be searched.
    return ::lstat(path.c_str(), &st) == 0;
}

AvirisTags read_aviris_tags(const HeaderText &header) {
    // The tags that end the search once all are met. "data gain values" has no entry here, so it
    // is not waited for: such a block is read only if the loop reaches it before the eleventh tag
    // is marked.
    enum {
        kLines,
        kSamples,
        kBands,
        kInterleave,
        kRotation,
        kPixelSize,
        kNorthing,
        kEasting,
        kZone,
        kWavelength,
        kFwhm,
        kCount
    };
    bool seen[kCount] = {};
    int seen_count = 0;
    const auto mark = [&](int tag) {
        // A tag met again must not be counted twice, or the loop would end with another tag still
        // unread.
        if (!seen[tag]) ++seen_count;
        seen[tag] = true;
    };
    AvirisTags t;
    // Every value_of call hands this one buffer to checkTagLine_m, so a result is used or copied
    // into a string before the next call.
    char work[1024];
    // The tag's value when the line's key (the text before its first "=")
    // holds the tag.
    const auto value_of = [&work](const std::string &line, const char *tag) -> const char * {
        // The tag may stand anywhere in the key, so "wavelength units" also matches "wavelength".
        // Text after the "=" cannot match.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line.substr(0, eq).find(tag) == std::string::npos)
            return nullptr;
        return checkTagLine_m(line.c_str(), work, tag);
    };
    const std::vector<std::string> &lines = header.lines();
    // The first line is skipped; the loop ends once every wanted tag was met.
    for (std::size_t i = 1; i < lines.size() && seen_count < kCount; ++i) {
        const std::string line = trim(lines[i]);
        if (value_of(line, "lines") != nullptr) mark(kLines);
        if (value_of(line, "samples") != nullptr) mark(kSamples);
        if (const char *v = value_of(line, "bands")) {
            mark(kBands);
            // A value that does not start with an integer still marks the tag but leaves the
            // working count as it was.
            int bands = 0;
            if (leading_int(v, &bands)) t.working = bands;
        }
        if (value_of(line, "interleave") != nullptr) mark(kInterleave);
        const struct {
            const char *tag;
            int id;
            std::string *text;
            float *value;
            bool *have;
        } map_tags[] = {
            {"rotation angle", kRotation, &t.rotation, &t.rotation_value, &t.have_rotation},
            {"pixel size", kPixelSize, &t.pixel_size, &t.pixel_size_value, &t.have_pixel_size},
            {"Northing", kNorthing, &t.northing, &t.northing_value, &t.have_northing},
            {"Easting", kEasting, &t.easting, &t.easting_value, &t.have_easting},
        };
        // Both the text as written and its float value are kept. When a tag occurs again, the
        // later line replaces the earlier one.
        for (const auto &m : map_tags)
            if (const char *v = value_of(line, m.tag)) {
                mark(m.id);
                *m.text = v;
                *m.value = checkTagLine_f(line.c_str(), m.tag);
                *m.have = true;
            }
        if (const char *v = value_of(line, "UTM zone")) {
            mark(kZone);
            t.zone = v;
            t.have_zone = true;
        }
        // This key also contains "wavelength", so the line is left here, before the search for
        // band blocks.
        if (value_of(line, "wavelength units") != nullptr) continue;
        // A band block starts at a tag line whose value opens a list, and
        // runs to its closing brace.
        for (const char *tag : {"wavelength", "data gain values", "fwhm"}) {
            const char *v = value_of(line, tag);
            if (v == nullptr || v[0] != '{') continue;
            // Starts just after the opening brace. Further lines are taken by advancing the outer
            // loop's i, so they are not searched for tags themselves. Without a closing brace the
            // block runs to the end of the header.
            std::string body = line.substr(line.find('{', line.find('=')) + 1);
            while (body.find('}') == std::string::npos && i + 1 < lines.size())
                body += "\n" + lines[++i];
            std::vector<std::string> items;
            std::string current;
            // The added comma closes the last item. "{1.5, 2.5}" becomes "1.5, 2.5,", which gives
            // two items; the blank after the first comma adds none, because empty items are
            // dropped.
            for (char c : body.substr(0, body.find('}')) + ",") {
                if (list_separator(c)) {
                    if (!current.empty()) items.push_back(current);
                    current.clear();
                } else {
                    current += c;
                }
            }
            const int count = static_cast<int>(items.size());
            if (std::strcmp(tag, "wavelength") == 0) {
                mark(kWavelength);
                // "bands", "wavelength" and "data gain values" all set the working count, so
                // whichever comes last in the part of the header that is read decides it.
                t.working = count;
            } else if (std::strcmp(tag, "fwhm") == 0) {
                mark(kFwhm);
            } else {
                // Checked before any value is parsed, so the gains handed on never number more
                // than AV_MAXBANDS.
                if (count > AV_MAXBANDS)
                    fail(VORPA_ERR_UNSUPPORTED,
                         header.path() + ": \"data gain values\" lists " +
                             std::to_string(count) + " values; at most " +
                             std::to_string(AV_MAXBANDS) + " are read");
                // A second gain block replaces the first instead of adding to it.
                t.gains.clear();
                for (int b = 0; b < count; ++b) {
                    double g = 0;
                    if (!parse_number(items[static_cast<std::size_t>(b)], &g) ||
                        !aviris::usable_gain(g))
                        fail(VORPA_ERR_FORMAT, header.path() + ": \"data gain values\" value " +
                                                   std::to_string(b + 1) +
                                                   " is not a positive number: " +
                                                   items[static_cast<std::size_t>(b)]);
                    t.gains.push_back(g);
                }
                t.working = count;
                t.header_gains = true;
            }
            // One line opens at most one block, and i now stands on the block's last line, so the
            // remaining tags are not tried.
            break;
        }
    }
    return t;
}

int read_gain_file(const std::string &path, int n, double *gain) {
    const std::vector<std::string> lines =
        text_lines(read_regular(path, 64L * 1024 * 1024, "is too large to be a gain file"));
    int i = 0;
    // Line i of the file is the gain of band i. Lines beyond n are not looked at, and with fewer
    // lines the rest of gain[] keeps its contents; the caller learns this from the count returned.
    for (; i < n && i < static_cast<int>(lines.size()); ++i) {
        const std::string t = trim(lines[static_cast<std::size_t>(i)]);
        double g = 0;
        // Only the start of the line has to be a number, so a remark after it is ignored. A blank
        // line yields no number and fails, since skipping it would shift every later band.
        if (std::sscanf(t.c_str(), "%lf", &g) != 1 || !aviris::usable_gain(g))
            fail(VORPA_ERR_FORMAT,
                 path + ": line " + std::to_string(i + 1) + " is not a positive gain: " + t);
        gain[i] = g;
    }
    return i;
}

int read_dot_gain(const std::string &path, int n, double *gain) {
    const std::string text =
        read_regular(path, 64L * 1024 * 1024, "is too large to be a gain file");
    const char *p = text.c_str();
    int i = 0;
    for (; i < n; ++i) {
        int used = 0;
        double g = 0;
        // Remembers where this pair begins, before p moves on, so that the report can work out its
        // line.
        const char *at = p;
        // %n stores the characters used and does not add to sscanf's result, hence the comparison
        // with 1. The end of the text or anything that is not a number ends the list without a
        // fault.
        if (std::sscanf(p, " %lf%n", &g, &used) != 1) break;
        p += used;
        long band = 0;
        // The band number is stepped over, not used to place the gain: a file starting with "0.5
        // 3" puts 0.5 into gain[0].
        if (std::sscanf(p, " %ld%n", &band, &used) == 1) p += used;
        if (!aviris::usable_gain(g)) {
            int line = 1;
            // `at` still stands before the white space that sscanf skipped, so newlines are
            // counted up to it and then through that space. In "1.0 1\n-2 2" the second pair
            // begins at the newline: the first loop leaves line at 1 and the second makes it 2.
            for (const char *c = text.c_str(); c < at; ++c) line += *c == '\n';
            while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')
                line += *at++ == '\n';
            fail(VORPA_ERR_FORMAT, path + ": line " + std::to_string(line) +
                                       " does not begin with a positive gain (band " +
                                       std::to_string(i + 1) + ")");
        }
        gain[i] = g;
    }
    return i;
}

void read_ephemeris(const std::string &path, int records, AvirisPrivateData *d) {
    // This also keeps zero and negative counts away from the conversions to size_t below, where
    // they would become empty or enormous tables.
    if (records < 3)
        fail(VORPA_ERR_FORMAT, path + ": the observation header's \"lines\" gives " +
                                   std::to_string(records) +
                                   " ephemeris records; the altitude table needs at least 3");
    int64_t size = 0;
    const Fd file{open_regular(path, &size)};
    // A record is 6 * 8 = 48 bytes. With 100 records wanted, 4800 bytes are needed; a file of 4000
    // is reported as holding 83. A longer file is accepted and its tail is not read.
    const int64_t record_bytes = kRecordValues * static_cast<int64_t>(sizeof(double));
    if (size < record_bytes * records)
        fail(VORPA_ERR_FORMAT, path + ": holds " + std::to_string(size / record_bytes) +
                                   " of the " + std::to_string(records) +
                                   " records the observation header's \"lines\" gives");
    std::vector<double> table(static_cast<std::size_t>(records) * kRecordValues);
    // The size was checked above, but the file can shrink before it is read, so a short read is
    // still reported.
    if (!read_fully(file.fd, 0, table.data(), table.size() * sizeof(double), path))
        fail(VORPA_ERR_IO, path + ": ends before its last record (it was cut short)");
    // Room for build_altitude_table to work in, one value per record; it is given up on return.
    std::vector<double> distance(static_cast<std::size_t>(records));
    std::vector<double> elevation(static_cast<std::size_t>(records));
    // GSL reports through a handler that aborts by default; the points are
    // checked, so only a want of memory is left, which the library reports
    // itself.  The handler is turned off once, for the process: setting it
    // around each call would race with other threads opening scenes.
    static std::once_flag handler_off;
    std::call_once(handler_off, [] { gsl_set_error_handler_off(); });
    const aviris::AltitudeFault fault = aviris::build_altitude_table(
        d, table.data(), records, distance.data(), elevation.data());
    if (fault.kind == aviris::AltitudeFault::kNotANumber)
        fail(VORPA_ERR_FORMAT,
             path + ": record " + std::to_string(fault.record + 1) + " is not a number");
    if (fault.kind == aviris::AltitudeFault::kSameDistance)
        fail(VORPA_ERR_FORMAT, path + ": two records lie at the same distance from the first");
    // Thrown as bad_alloc, not as a fault of the file, since the ephemeris itself is not to blame.
    if (fault.kind == aviris::AltitudeFault::kNoMemory) throw std::bad_alloc();
}

void read_observation(const ImageFile &observation, AvirisPrivateData *d) {
    const std::size_t npix = static_cast<std::size_t>(d->npix);
    // One buffer of npix * 10 floats serves every line, so only a single line of the image is in
    // memory besides the record's own arrays.
    std::vector<float> line(npix * kObservationBands);
    for (int i = 0; i < d->nscan; ++i) {
        // Widened to 64 bits before multiplying, so that the offset of a late line in a large
        // image does not overflow an int.
        const int64_t at =
            observation.offset + static_cast<int64_t>(observation.line_bytes) * i;
        if (!read_fully(observation.fd, at, line.data(), line.size() * sizeof(float),
                        observation.path))
            fail(VORPA_ERR_IO, observation.path + ": line " + std::to_string(i) +
                                   " is no longer in the file (it was cut short)");
        // Index of the line's first pixel in the record's nscan x npix arrays.
        const std::size_t c0 = static_cast<std::size_t>(i) * npix;
        // The multiplier is the band number counted from 0; with npix = 100, band 9 starts at
        // value 900. Band 0 and bands 5 to 8 are read with the line but not kept.
        std::memcpy(d->sena + c0, line.data() + 1 * npix, npix * sizeof(float));
        std::memcpy(d->senz + c0, line.data() + 2 * npix, npix * sizeof(float));
        std::memcpy(d->sola + c0, line.data() + 3 * npix, npix * sizeof(float));
        std::memcpy(d->solz + c0, line.data() + 4 * npix, npix * sizeof(float));
        std::memcpy(d->utc + c0, line.data() + 9 * npix, npix * sizeof(float));
    }
}

void read_track_geometry(const std::string &path, AvirisPrivateData *d) {
    const int lines = d->nscan;
    // Refused before the track is opened.
    if (lines < 2)
        fail(VORPA_ERR_FORMAT, path + ": a navigation track needs a scene of at least 2 lines");
    const int fd = open_regular(path);
    Stream track{::fdopen(fd, "r")};
    // When fdopen fails it does not take over the descriptor, so it is closed by hand here. Once
    // it succeeds, the Stream's fclose closes both, and fd must not be closed separately.
    if (track.fp == nullptr) {
        const int error = errno;
        ::close(fd);
        fail_errno(path, error);
    }
    const std::size_t n = static_cast<std::size_t>(lines);
    // Per-line values that pass from read_track to track_geometry; they are not kept in the
    // record.
    std::vector<double> index(n), lat(n), lon(n);
    const aviris::TrackFault fault = aviris::read_track(track.fp, lines, d->utc, d->alt,
                                                        lat.data(), lon.data(), index.data());
    // The track's faults are dealt with before track_geometry runs, so the geometry is not worked
    // out from a partly filled track.
    if (fault.kind == aviris::TrackFault::kBadLine)
        fail(VORPA_ERR_FORMAT, path + ": line " + std::to_string(fault.line) +
                                   " does not hold time, altitude, latitude and longitude");
    if (fault.kind == aviris::TrackFault::kShort)
        fail(VORPA_ERR_FORMAT, path + ": holds " + std::to_string(fault.line) + " of the " +
                                   std::to_string(lines) + " lines the scene has");
    if (std::ferror(track.fp)) fail_errno(path, errno);
    // Scratch space of one vector per pixel. It and the cache live only for this call, so scenes
    // opened on other threads do not share them.
    std::vector<NavVector> look(static_cast<std::size_t>(d->npix));
    NutationCache cache;
    aviris::track_geometry(d, lines, d->npix, index.data(), lat.data(), lon.data(), look.data(),
                           &cache);
}

}  // namespace vorpa::scene
