// The scene handle of the scene interface (vorpa_scene_* in vorpa.h): what an
// open scene holds, and the failures its routines report.
//
// A scene keeps a record of the kind the record openers (open_prism,
// open_aviris) fill, filled by the scene interface's own open with the
// same values, plus what the scene interface adds: the warnings of the open, the
// description, the state that in-order reading carries from line to line
// resolved for every line at open, and a pool of per-thread work slots (a
// PROJ context and transform, line buffers), so that reads of any lines on
// any threads need no lock and give the same bits.
#pragma once

#include <proj.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ephemeris/sun_cache.h"
#include "internal/fatal.h"
#include "internal/status.h"
#include "vorpa.h"

namespace vorpa::scene {

// A failure of a scene routine on its way to the routine's boundary: the
// library's StatusError (vorpa_status.h).
using SceneFailure = vorpa::StatusError;

[[noreturn]] inline void fail(vorpa_status status, std::string message, int sys_errno = 0) {
    vorpa::raise_status(status, std::move(message), sys_errno);
}

// "<path>: <strerror(errno)>" with the status that errno stands for.
[[noreturn]] inline void fail_errno(const std::string &path, int error) {
    vorpa::raise_errno(path, error);
}

// Fills err (when not null) with the status, errno and sentence.
void set_error(vorpa_scene_error *err, const vorpa::Status &status);

// The boundary of every scene routine: runs `body` and hands the Status it
// ended with to err (VORPA_OK and an empty err when it returns).
template <typename Body>
vorpa_status guarded(vorpa_scene_error *err, const std::string &subject, const char *doing,
                     Body &&body) {
    const vorpa::Status status = vorpa::at_boundary(subject, doing, body);
    set_error(err, status);
    return status.code;
}

// What one reading thread uses.  Created on first use, kept until close.
struct Slot {
    PJ_CONTEXT *ctx = nullptr;
    PJ *pj = nullptr;
    std::vector<unsigned char> raw;             // one image line as the file holds it
    std::vector<double> x, y;                   // grid, then lon/lat, of one line
    std::vector<float> senz, sena, solz, sola;  // PRISM: the line's computed angles
    std::vector<std::uint8_t> placed;           // 1: the pixel has a position
    std::vector<std::uint8_t> hits;             // 1: a band of the pixel holds the fill
    // Subset reads: the chosen bands' raw samples and gains, and the
    // whole-line values a window of pixels is copied from.
    std::vector<unsigned char> picked;
    std::vector<double> picked_gain;
    std::vector<double> line_doubles;        // lon, lat, time: 3 x pixels
    std::vector<float> line_floats;          // the four angles: 4 x pixels
    std::vector<std::uint8_t> line_quality;  // pixels
    std::vector<float> line_radiance;        // bands x pixels, for the quality
    ~Slot();
};

constexpr int kSlots = 64;

// An image file read with positional reads.
struct ImageFile {
    std::string path;
    int fd = -1;
    int64_t offset = 0;          // header offset, bytes
    std::size_t line_bytes = 0;  // one line as the file holds it
};

}  // namespace vorpa::scene

struct vorpa_scene {
    vorpa_scene_info info{};

    // Storage behind the description's pointers.
    std::string instrument_name, flight_name, header_path, units, crs_wkt;
    std::vector<double> wave, fwhm;
    std::vector<std::string> files, keys, values;
    std::vector<const char *> file_ptrs, key_ptrs, value_ptrs;
    std::vector<std::string> warning_files, warning_messages;
    std::vector<const char *> warning_file_ptrs, warning_message_ptrs;

    // Records what the open assumed, with the file it concerns.
    void warn(const std::string &file, const std::string &message) {
        warning_files.push_back(file);
        warning_messages.push_back(message);
    }

    // The record: one of the two.
    PrismPrivateData *prism = nullptr;
    AvirisPrivateData *aviris = nullptr;

    // Radiance.
    vorpa::scene::ImageFile image;
    bool swap = false;  // samples in the other byte order than this machine's
    std::vector<double> gain;

    // The observation image (AVIRIS observation path).
    vorpa::scene::ImageFile observation;

    // The map grid: cosine and sine of the rotation the readers use.
    double cos_r = 1.0, sin_r = 0.0;
    int zone = 0;
    bool south = false;

    // State carried from line to line, as an in-order read leaves it.
    std::vector<vorpa::NutationCache> nutation;  // PRISM: entering each line
    std::vector<std::uint8_t> angle_flags;       // per pixel, angles replaced
    std::vector<double> line_times;              // every line's Unix time

    // Work slots, taken by a read for its duration.
    std::atomic<bool> busy[vorpa::scene::kSlots] = {};
    std::unique_ptr<vorpa::scene::Slot> slots[vorpa::scene::kSlots];

    ~vorpa_scene();
};
