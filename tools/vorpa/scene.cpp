// What every Scene shares: its block of lines, and its two sides (a block
// read and a line-at-a-time read) in terms of each other; and recognising
// the instrument of a scene file and opening it.
#include "scene.h"

#include <string>
#include <vector>

#include "commands.h"
#include "vorpa.h"

namespace vorpa_cli {

void SceneLines::resize(int lines, std::size_t pixels_per_line, std::size_t bands_per_pixel) {
    count = lines;
    pixels = pixels_per_line;
    bands = bands_per_pixel;
    const std::size_t n = static_cast<std::size_t>(lines) * pixels;
    // Growing only: a block buffer is refilled for every block, so it is not
    // cleared again when it is reused.
    const auto fit = [](auto &v, std::size_t size) {
        if (v.size() < size) v.resize(size);
    };
    fit(radiance, n * bands);
    fit(lon, n);
    fit(lat, n);
    fit(sensor_zenith, n);
    fit(sensor_azimuth, n);
    fit(solar_zenith, n);
    fit(solar_azimuth, n);
    fit(time, n);
    fit(quality, n);
    fit(altitude_m, static_cast<std::size_t>(lines));
    fit(line_time, static_cast<std::size_t>(lines));
}

SceneLine SceneLines::line(int i) const {
    const std::size_t k = at(i, 0);
    SceneLine l;
    l.line = first + i;
    l.pixels = pixels;
    l.bands = bands;
    l.time = line_time[static_cast<std::size_t>(i)];
    l.altitude_m = altitude_m[static_cast<std::size_t>(i)];
    l.radiance = radiance.data() + k * bands;
    l.lon = lon.data() + k;
    l.lat = lat.data() + k;
    l.pixel_time = time.data() + k;
    l.sensor_zenith = sensor_zenith.data() + k;
    l.sensor_azimuth = sensor_azimuth.data() + k;
    l.solar_zenith = solar_zenith.data() + k;
    l.solar_azimuth = solar_azimuth.data() + k;
    l.quality = quality.data() + k;
    return l;
}

// The line-at-a-time side and the block side of a Scene, each in terms of
// the other: a scene overrides one of them.

void Scene::read_lines(int first, int count, SceneLines *out) {
    std::lock_guard<std::mutex> lock(line_reads_);
    const int np = pixels();
    const int nb = bands();
    out->first = first;
    out->resize(count, static_cast<std::size_t>(np), static_cast<std::size_t>(nb));
    for (int i = 0; i < count; ++i) {
        read(first + i);
        out->altitude_m[static_cast<std::size_t>(i)] = altitude_m();
        out->line_time[static_cast<std::size_t>(i)] = time();
        for (int p = 0; p < np; ++p) {
            const std::size_t k = out->at(i, p);
            out->lon[k] = lon(p);
            out->lat[k] = lat(p);
            out->sensor_zenith[k] = sensor_zenith(p);
            out->sensor_azimuth[k] = sensor_azimuth(p);
            out->solar_zenith[k] = solar_zenith(p);
            out->solar_azimuth[k] = solar_azimuth(p);
            out->time[k] = pixel_time(p);
            out->quality[k] = quality(p);
            float *spectrum = out->radiance.data() + k * static_cast<std::size_t>(nb);
            for (int b = 0; b < nb; ++b) spectrum[b] = radiance(b, p);
        }
    }
}

// The answer for scenes without an observation image; a scene that has one overrides this.
void Scene::read_observation(int, int, float *) {
    raise_failure(command_name(), CommandError("the scene has no observation image"));
}

// Reads a block of one line into current_, from which the accessors below answer, so read has to
// come before them and each call replaces the line. As current_ is shared by all users of the
// scene, threads should call read_lines with blocks of their own instead.
void Scene::read(int line) { read_lines(line, 1, &current_); }
double Scene::time() const { return current_.line_time[0]; }
double Scene::altitude_m() const { return current_.altitude_m[0]; }
double Scene::lon(int pixel) const { return current_.lon[static_cast<std::size_t>(pixel)]; }
double Scene::lat(int pixel) const { return current_.lat[static_cast<std::size_t>(pixel)]; }
float Scene::sensor_zenith(int pixel) const {
    return current_.sensor_zenith[static_cast<std::size_t>(pixel)];
}
float Scene::sensor_azimuth(int pixel) const {
    return current_.sensor_azimuth[static_cast<std::size_t>(pixel)];
}
float Scene::solar_zenith(int pixel) const {
    return current_.solar_zenith[static_cast<std::size_t>(pixel)];
}
float Scene::solar_azimuth(int pixel) const {
    return current_.solar_azimuth[static_cast<std::size_t>(pixel)];
}
float Scene::radiance(int band, int pixel) const {
    return current_.radiance_at(0, pixel, band);
}
// Defaults for scenes without values per pixel: each pixel takes the time of its line and a
// quality of 0. HandleScene overrides both.
double Scene::pixel_time(int) const { return time(); }
std::uint8_t Scene::quality(int) const { return 0; }

namespace {

std::string file_name_part(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Longest file name a descriptor line may give, terminator included.
constexpr int kNameSize = 4096;

bool has_files(const SceneFiles &files) {
    return !files.image.empty() || !files.nav.empty() || !files.gain.empty();
}

}  // namespace

std::string Scene::flight_name() const {
    const std::vector<std::string> files = source_files();
    if (files.empty()) return std::string();
    // prmYYYYMMDDtHHMMSS and fYYMMDDtNNpNNrNN, as the flight lines are named:
    // '#' stands for a digit.
    const std::string name = file_name_part(files.front());
    for (const char *pattern : {"prm########t######", "f######t##p##r##"}) {
        const std::string p = pattern;
        bool match = name.size() >= p.size();
        for (std::size_t i = 0; match && i < p.size(); ++i)
            match = p[i] == '#' ? name[i] >= '0' && name[i] <= '9' : name[i] == p[i];
        if (match) return name.substr(0, p.size());
    }
    return std::string();
}

std::unique_ptr<Scene> open_scene(const std::string &path, const SceneFiles &files) {
    const std::string name = file_name_part(path);
    // A PRISM header is named after its flight line: prmYYYYMMDDtHHMMSS_...
    if (name.compare(0, 3, "prm") == 0) {
        if (has_files(files))
            throw UsageError("--image, --nav and --gain apply to AVIRIS scenes only");
        return open_prism_scene(path);
    }
    // An AVIRIS preprocessed-scene descriptor carries its marker on its first
    // line and names the header and the other files; a name given on the
    // command line wins over the descriptor's.  The names are used as they
    // stand, relative to the working directory.
    {
        std::vector<char> hdr(kNameSize, '\0'), img(kNameSize, '\0'), nav(kNameSize, '\0'),
            gain(kNameSize, '\0');
        int32_t is_descriptor = 0;
        vorpa_error err;
        if (vorpa_check_descriptor(path.c_str(), hdr.data(), img.data(), nav.data(),
                                   gain.data(), kNameSize, &is_descriptor, &err) != 0)
            raise_failure(command_name(), open_failure(path, err));
        if (is_descriptor == 1) {
            if (hdr[0] == '\0') throw CommandError(path + ": the descriptor names no hdrfile");
            SceneFiles named{img.data(), nav.data(), gain.data()};
            if (!files.image.empty()) named.image = files.image;
            if (!files.nav.empty()) named.nav = files.nav;
            if (!files.gain.empty()) named.gain = files.gain;
            return open_aviris_scene(hdr.data(), named);
        }
    }
    // An AVIRIS header is named after its flight line: fYYMMDDt..._...
    if (!name.empty() && name[0] == 'f') return open_aviris_scene(path, files);
    throw CommandError(path +
                       ": not a scene header (a PRISM header is named prm..., an AVIRIS "
                       "header f...)");
}

}  // namespace vorpa_cli
