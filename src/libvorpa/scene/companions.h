// The files of a scene as the scene interface reads them: every input
// opened only when it is a regular file (without blocking on a FIFO), the
// AVIRIS header's tag lines, the gain sources, the position ephemeris, the
// observation image and the navigation track.  Everything they read goes
// into the scene's own record; a fault is a SceneFailure naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/header_text.h"
#include "scene/scene_internal.h"

namespace vorpa::scene {

// Opens `path` for reading when it is a regular file (links followed):
// never blocks, and refuses a folder, device, FIFO or socket with a
// sentence naming it.  *size (when not null) gets the file's size.
int open_regular(const std::string &path, int64_t *size = nullptr);

// The size of the regular file `path` (see open_regular), not kept open.
int64_t regular_size(const std::string &path);

// The whole of a regular file, at most `limit` bytes (a larger one fails
// with `too_large`).
std::string read_regular(const std::string &path, int64_t limit, const char *too_large);

// True when something (a file, a link, dangling or not) stands at `path`.
bool something_at(const std::string &path);

// The AVIRIS header read line by line as the record opener's tag loop reads
// it: the tags wherever a line's key holds them (a description block's
// "rotation angle = 27" lines included), the loop ending once all eleven
// wanted tags were met, and the band blocks with the working band count.
struct AvirisTags {
    std::string rotation, pixel_size, northing, easting, zone;  // values as written
    float rotation_value = 0.0f, pixel_size_value = 0.0f;
    float northing_value = 0.0f, easting_value = 0.0f;
    bool have_rotation = false, have_pixel_size = false, have_northing = false;
    bool have_easting = false, have_zone = false;
    int working = 0;            // bands the gain sources cover
    bool header_gains = false;  // a "data gain values" block was read
    std::vector<double> gains;  // its values
};
AvirisTags read_aviris_tags(const HeaderText &header);

// The caller's gain file: one positive gain a line, at most n lines, into
// gain[]; returns the number read.
int read_gain_file(const std::string &path, int n, double *gain);

// The ".gain" file: pairs of a gain and a band number, at most n, into
// gain[]; returns the number read.
int read_dot_gain(const std::string &path, int n, double *gain);

// The position ephemeris of `records` records (six float64 each, this
// machine's order) and the altitude table built from it, into `d`.
void read_ephemeris(const std::string &path, int records, AvirisPrivateData *d);

// The angles and times of every line of the observation image, read from
// its open file, into `d` (sena, senz, sola, solz, utc: nscan x npix).
void read_observation(const ImageFile &observation, AvirisPrivateData *d);

// The whole geometry of the scene from the navigation track `path`, into
// `d` (lon, lat, the four angles, utc and alt per line), with the Sun's
// nutation cache of the scene's own.
void read_track_geometry(const std::string &path, AvirisPrivateData *d);

}  // namespace vorpa::scene
