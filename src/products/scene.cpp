// The command's one Scene: the library's scene handle (vorpa_scene_*), which
// recognises the instrument, resolves descriptors and companion files, and
// gives every line in one layout and one set of units; and what every Scene
// shares: its block of lines, and its two sides (a block read and a
// line-at-a-time read) in terms of each other.
#include "scene.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "status.h"
#include "vorpa.h"

namespace vorpa_cli {

// The arrays only ever grow, so a vector's size() may exceed what the block holds: after 64 lines,
// a resize to 10 leaves 54 lines of old values behind. Loops must be bounded by count, pixels and
// bands. Growth may also move the arrays, which invalidates the pointers of any SceneLine taken
// earlier.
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
    // Only the layouts switched on are sized here, so both flags must be set before the call;
    // turning one on afterwards leaves its array too short.
    if (pixel_major) fit(radiance, n * bands);
    if (band_major) fit(radiance_band_major, n * bands);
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

// The index counts from the start of the block, not of the scene, and is not checked; it must lie
// in 0 to count - 1.
SceneLine SceneLines::line(int i) const {
    const std::size_t k = at(i, 0);
    SceneLine l;
    l.line = first + i;
    l.pixels = pixels;
    l.bands = bands;
    l.time = line_time[static_cast<std::size_t>(i)];
    l.altitude_m = altitude_m[static_cast<std::size_t>(i)];
    l.radiance = pixel_major ? radiance.data() + k * bands : nullptr;
    l.radiance_band_major = band_major ? radiance_band_major.data() + k * bands : nullptr;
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
    // read() leaves its line in the scene's own state and the accessors take it from there, so the
    // lock is held for the whole block; otherwise two threads would mix their lines. A subclass
    // that relies on this version must override read() and the accessors: the default read() calls
    // read_lines() again and would lock the same mutex twice.
    std::lock_guard<std::mutex> lock(line_reads_);
    const int np = pixels();
    const int nb = bands();
    out->first = first;
    out->resize(count, static_cast<std::size_t>(np), static_cast<std::size_t>(nb));
    for (int i = 0; i < count; ++i) {
        // This must come before the accessors below, which describe whichever line was read last.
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
            if (out->pixel_major) {
                float *spectrum = out->radiance.data() + k * static_cast<std::size_t>(nb);
                for (int b = 0; b < nb; ++b) spectrum[b] = radiance(b, p);
            }
            if (out->band_major) {
                // Points at band 0 of pixel p in line i; the following bands of that pixel lie np
                // floats apart. With np = 4, nb = 3, i = 1 and p = 2 the start is 4 * 3 + 2 = 14,
                // and the bands go to 14, 18 and 22.
                float *rows = out->radiance_band_major.data() +
                              out->at(i, 0) * static_cast<std::size_t>(nb) +
                              static_cast<std::size_t>(p);
                for (int b = 0; b < nb; ++b)
                    rows[static_cast<std::size_t>(b) * static_cast<std::size_t>(np)] =
                        radiance(b, p);
            }
        }
    }
}

// Fallback that reads whole lines, with every band and the geometry, into a temporary block and
// copies out the part asked for. Band numbers and the pixel range are not checked, so they must
// lie within the scene.
void Scene::read_radiance(int first, int count, const std::int32_t *bands, int band_count,
                          int first_pixel, int pixel_count, float *out) {
    SceneLines lines;
    lines.pixel_major = false;
    lines.band_major = true;
    read_lines(first, count, &lines);
    const std::size_t np = static_cast<std::size_t>(pixels());
    // The parameter named bands hides the method, hence the explicit this.
    const std::size_t nb = static_cast<std::size_t>(this->bands());
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < band_count; ++j) {
            const float *row =
                lines.radiance_band_major.data() +
                (static_cast<std::size_t>(i) * nb + static_cast<std::size_t>(bands[j])) * np +
                static_cast<std::size_t>(first_pixel);
            // The target is packed to the subset's own sizes and follows the order of the request,
            // j rather than bands[j]: with 2 bands and 20 pixels, i = 1 and j = 1 land at (1 * 2 +
            // 1) * 20 = 60.
            std::copy(
                row, row + pixel_count,
                out + (static_cast<std::size_t>(i) * static_cast<std::size_t>(band_count) +
                       static_cast<std::size_t>(j)) *
                          static_cast<std::size_t>(pixel_count));
        }
}

// Goes with the default observation_bands() of 0; a scene that reports more has to override both.
void Scene::read_observation(int, int, float *) {
    throw vorpa_products::Failure("the scene has no observation image", VORPA_ERR_ARGUMENT);
}

// Reads a block of one line, which is why the accessors below use index 0. Until the first read
// the arrays are empty and the accessors must not be called. No lock is taken, so one scene's
// read() and accessors belong to one thread at a time.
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
// Goes through time() and not current_, so a scene that overrides time() gets matching pixel times
// without more work.
double Scene::pixel_time(int) const { return time(); }
std::uint8_t Scene::quality(int) const { return 0; }

namespace {

// A failed scene routine: the handle's sentence names the file and what is
// wrong with it.  A file that cannot be opened or is not a valid scene is
// the scene files' fault (the command ends with status 255 for it, as the
// library's own fatal reports end the process).
vorpa_products::Failure scene_failure(const std::string &what, const vorpa_scene_error &err) {
    const auto code = static_cast<vorpa_status>(err.status);
    // Any other status, such as a bad argument, leaves the flag false and is not blamed on the
    // files.
    const bool files = code == VORPA_ERR_NOT_FOUND || code == VORPA_ERR_IO ||
                       code == VORPA_ERR_FORMAT || code == VORPA_ERR_UNSUPPORTED;
    return vorpa_products::Failure(
        what.empty() ? std::string(err.message) : what + ": " + err.message, code, files);
}

// Implements the block reads on the library handle and inherits read() and most accessors, which
// work on current_. It owns the handle; info_ is the handle's description, fetched once at open
// and used by every getter.
class HandleScene : public Scene {
public:
    HandleScene(const std::string &path, const SceneFiles &files) {
        vorpa_scene_options options;
        // Zeroes the options that are not set below.
        std::memset(&options, 0, sizeof options);
        options.image = files.image.c_str();
        options.nav = files.nav.c_str();
        options.gain = files.gain.c_str();
        options.radiance_mode = VORPA_RADIANCE_CALIBRATED;
        options.positions = files.grid_points ? VORPA_POSITIONS_GRID : VORPA_POSITIONS_CENTRES;
        vorpa_scene_error err;
        const vorpa_status status = vorpa_scene_open(path.c_str(), &options, &scene_, &err);
        // A companion option the scene does not take is the user's request.
        if (status == VORPA_ERR_ARGUMENT)
            throw vorpa_products::Failure(err.message, VORPA_ERR_ARGUMENT);
        if (status != VORPA_OK) throw scene_failure("", err);
        info_ = vorpa_scene_describe(scene_);
        // The instrument is known only once the scene is open, so this check cannot come earlier.
        if (info_->instrument != VORPA_INSTRUMENT_AVIRIS &&
            (!files.image.empty() || !files.nav.empty() || !files.gain.empty())) {
            // The destructor does not run when a constructor throws, so the handle has to be
            // closed here.
            vorpa_scene_close(scene_);
            throw vorpa_products::Failure(
                "--image, --nav and --gain apply to AVIRIS scenes only", VORPA_ERR_ARGUMENT);
        }
    }
    ~HandleScene() override { vorpa_scene_close(scene_); }
    std::string header_value(const std::string &key) const override {
        // The match is exact, case included, and the first of several equal keys wins. A key
        // without a value gives the same result as a missing key.
        for (int32_t i = 0; i < info_->key_count; ++i)
            if (key == info_->keys[i]) return text(info_->values[i]);
        return "";
    }
    // A copy would close the same handle a second time.
    HandleScene(const HandleScene &) = delete;
    HandleScene &operator=(const HandleScene &) = delete;

    Instrument instrument() const override {
        // Everything other than AVIRIS is reported as Prism, so a further instrument would need
        // its own case here.
        return info_->instrument == VORPA_INSTRUMENT_AVIRIS ? Instrument::Aviris
                                                            : Instrument::Prism;
    }
    const char *instrument_name() const override { return info_->instrument_name; }
    std::string flight_name() const override { return text(info_->flight_name); }
    std::vector<std::string> source_files() const override {
        std::vector<std::string> files;
        for (int32_t i = 0; i < info_->file_count; ++i) files.push_back(text(info_->files[i]));
        return files;
    }
    int lines() const override { return info_->lines; }
    int pixels() const override { return info_->pixels; }
    int bands() const override { return info_->bands; }
    double wavelength_nm(int band) const override { return info_->wavelength_nm[band]; }
    double fwhm_nm(int band) const override { return info_->fwhm_nm[band]; }
    const char *radiance_units() const override { return info_->radiance_units; }
    bool map_grid(MapGrid *grid) const override {
        // Without a grid the caller's struct is left untouched, so the return value must be tested
        // before using it.
        if (info_->has_grid == 0) return false;
        grid->zone = info_->utm_zone;
        grid->south = info_->south != 0;
        grid->easting = info_->easting;
        grid->northing = info_->northing;
        grid->pixel_size = info_->pixel_size;
        grid->rotation_deg = info_->rotation_deg;
        return true;
    }
    bool geotransform(double g[6]) const override {
        if (info_->has_grid == 0) return false;
        for (int i = 0; i < 6; ++i) g[i] = info_->geotransform[i];
        return true;
    }
    int epsg() const override { return info_->epsg; }
    std::string crs_wkt() const override { return text(info_->crs_wkt); }
    int observation_bands() const override { return info_->observation_bands; }
    std::vector<std::pair<std::string, std::string>> warnings() const override {
        std::vector<std::pair<std::string, std::string>> list;
        for (int32_t i = 0; i < info_->warning_count; ++i)
            list.emplace_back(text(info_->warning_files[i]), text(info_->warning_messages[i]));
        return list;
    }

    void read_lines(int first, int count, SceneLines *out) override {
        const std::size_t np = static_cast<std::size_t>(info_->pixels);
        const std::size_t nb = static_cast<std::size_t>(info_->bands);
        out->first = first;
        // The resize has to precede the data() calls below, since it may reallocate the arrays.
        out->resize(count, np, nb);
        vorpa_scene_buffers buffers;
        // Null pointers mark what is not wanted, so a radiance layout that was not asked for stays
        // null.
        std::memset(&buffers, 0, sizeof buffers);
        if (out->pixel_major) buffers.radiance = out->radiance.data();
        if (out->band_major) buffers.radiance_band_major = out->radiance_band_major.data();
        buffers.lon = out->lon.data();
        buffers.lat = out->lat.data();
        buffers.sensor_zenith = out->sensor_zenith.data();
        buffers.sensor_azimuth = out->sensor_azimuth.data();
        buffers.solar_zenith = out->solar_zenith.data();
        buffers.solar_azimuth = out->solar_azimuth.data();
        buffers.altitude = out->altitude_m.data();
        buffers.time = out->time.data();
        buffers.line_time = out->line_time.data();
        buffers.quality = out->quality.data();
        vorpa_scene_error err;
        if (vorpa_scene_read(scene_, first, count, &buffers, &err) != VORPA_OK)
            throw scene_failure(lines_text(first, count), err);
    }

    // Has the library write straight into the caller's array, which must hold count * band_count *
    // pixel_count floats; no full lines and no geometry pass through a temporary block.
    void read_radiance(int first, int count, const std::int32_t *bands, int band_count,
                       int first_pixel, int pixel_count, float *out) override {
        vorpa_scene_subset subset;
        subset.bands = bands;
        subset.band_count = band_count;
        subset.first_pixel = first_pixel;
        subset.pixel_count = pixel_count;
        vorpa_scene_buffers buffers;
        std::memset(&buffers, 0, sizeof buffers);
        buffers.radiance_band_major = out;
        vorpa_scene_error err;
        if (vorpa_scene_read_subset(scene_, first, count, &subset, &buffers, &err) != VORPA_OK)
            throw scene_failure(lines_text(first, count), err);
    }

    void read_observation(int first, int count, float *out) override {
        vorpa_scene_error err;
        if (vorpa_scene_read_observation(scene_, first, count, out, &err) != VORPA_OK)
            throw scene_failure(lines_text(first, count), err);
    }

    // Replaces the line-wide default, because this class's read_lines() fills a time for each
    // pixel; likewise for quality() below.
    double pixel_time(int pixel) const override {
        return current_.time[static_cast<std::size_t>(pixel)];
    }
    std::uint8_t quality(int pixel) const override {
        return current_.quality[static_cast<std::size_t>(pixel)];
    }

private:
    // Building a std::string from a null pointer is undefined, so null text becomes an empty
    // string.
    static std::string text(const char *s) { return s != nullptr ? s : ""; }
    std::string lines_text(int first, int count) const {
        const std::string header = text(info_->header_path);
        if (count == 1) return "cannot read line " + std::to_string(first) + " of " + header;
        return "cannot read lines " + std::to_string(first) + " to " +
               std::to_string(first + count - 1) + " of " + header;
    }

    vorpa_scene *scene_ = nullptr;
    const vorpa_scene_info *info_ = nullptr;
};

}  // namespace

// The scene handle names the flight line itself; this is for the scenes
// held in memory (the tests' stand-ins).
std::string Scene::flight_name() const {
    const std::vector<std::string> files = source_files();
    if (files.empty()) return std::string();
    // prmYYYYMMDDtHHMMSS and fYYMMDDtNNpNNrNN, as the flight lines are named:
    // '#' stands for a digit.
    const std::size_t slash = files.front().rfind('/');
    const std::string name =
        slash == std::string::npos ? files.front() : files.front().substr(slash + 1);
    // Only the start of the name has to match, and what follows is dropped:
    // "prm20160118t163646_x.hdr" gives "prm20160118t163646".
    for (const char *pattern : {"prm########t######", "f######t##p##r##"}) {
        const std::string p = pattern;
        // The length test comes first so that the loop never indexes past the end of a short name.
        bool match = name.size() >= p.size();
        for (std::size_t i = 0; match && i < p.size(); ++i)
            match = p[i] == '#' ? name[i] >= '0' && name[i] <= '9' : name[i] == p[i];
        if (match) return name.substr(0, p.size());
    }
    return std::string();
}

// The list counts as a whole or not at all: one unreadable item or a wrong number of items makes
// every band good. "{1, 0, 1.0}" gives 1, 0, 1 for a scene of three bands.
std::vector<unsigned char> good_bands(const Scene &scene) {
    const auto bands = static_cast<std::size_t>(scene.bands());
    const std::vector<unsigned char> all_good(bands, 1);
    const std::string list = scene.header_value("bbl");
    std::vector<unsigned char> good;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string item;
        for (std::size_t i = at; i < end; ++i)
            if (std::strchr(" \t\r\n{}", list[i]) == nullptr) item += list[i];
        at = end + 1;
        // Allows a comma before the closing brace, as in "{1,0,}". An empty item in the middle, as
        // in "1,,0", is not skipped and voids the list.
        if (item.empty() && end == list.size()) break;
        // 0 or 1, written as an integer or with a fraction of zeros ("1.0").
        const bool flag =
            !item.empty() && (item[0] == '0' || item[0] == '1') &&
            (item.size() == 1 ||
             (item[1] == '.' && item.find_first_not_of('0', 2) == std::string::npos));
        // "1." and "0.00" pass, while "0.5", "10" and "-1" do not.
        if (!flag) return all_good;
        good.push_back(item[0] == '1' ? 1 : 0);
    }
    return good.size() == bands ? good : all_good;
}

// A failed open leaves as an exception from the constructor, so the pointer returned is never
// null.
std::unique_ptr<Scene> open_scene(const std::string &path, const SceneFiles &files) {
    return std::make_unique<HandleScene>(path, files);
}

}  // namespace vorpa_cli
