// One open scene of either instrument, seen through the library's scene
// handle: what the `vorpa` subcommands need, without caring which instrument
// wrote it or which path its geometry came from.
//
// A scene is read in two ways:
//  - read_lines(): a block of consecutive lines into a SceneLines, in the
//    handle's layout and units; thread-safe, so a whole-scene job reads its
//    blocks on many threads at once;
//  - read(line) and the per-line accessors below it, for the subcommands
//    that look at a few lines (info, dump), one line at a time.
// The scene of the handle does the first and derives the second from it; a
// scene held in memory (the tests' stand-ins) may do the second only, and
// the first then reads its lines one after another under a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorpa_cli {

enum class Instrument { Aviris, Prism };

// Files named on the command line beside the header (AVIRIS only; empty
// means "not given").
struct SceneFiles {
    std::string image;
    std::string nav;
    std::string gain;
    // Positions at the map grid points the line readers give instead of the
    // pixel centres (vorpa dump --grid-points).
    bool grid_points = false;
};

// The UTM grid of a map-projected scene (WGS84), as the scene's lines and
// pixels lie on it: pixel p of line l stands at
//   easting  + p * pixel_size * cos(r) + l * pixel_size * sin(r),
//   northing + p * pixel_size * sin(r) - l * pixel_size * cos(r),
// with r = rotation_deg, counter-clockwise (the sense of an ENVI "map info").
struct MapGrid {
    int zone = 0;
    bool south = false;
    double easting = 0;
    double northing = 0;
    double pixel_size = 0;
    double rotation_deg = 0;
};

// The fill of the scene's values where it has none (a position that could
// not be converted, an invalid angle, a radiance sample the header marks as
// ignored): the handle's VORPA_SCENE_FILL.
constexpr double kSceneFill = -9999.0;

// One line of a SceneLines, as the writers take it: pointers into the
// block's arrays, valid while the block holds the line.
struct SceneLine {
    int line = 0;  // scene line, from 0
    std::size_t pixels = 0;
    std::size_t bands = 0;
    double time = 0;                  // UTC of the line, Unix s
    double altitude_m = 0;            // aircraft altitude
    const float *radiance = nullptr;  // pixels x bands; null when not read
    // bands x pixels (band after band, as a BIL image holds the line); null
    // when not read
    const float *radiance_band_major = nullptr;
    const double *lon = nullptr;
    const double *lat = nullptr;
    const double *pixel_time = nullptr;
    const float *sensor_zenith = nullptr;
    const float *sensor_azimuth = nullptr;
    const float *solar_zenith = nullptr;
    const float *solar_azimuth = nullptr;
    const std::uint8_t *quality = nullptr;
};

// Consecutive lines of a scene, in the handle's layout and units: radiance
// calibrated, in uW cm-2 nm-1 sr-1, pixel-major within a line (line, pixel,
// band) and/or band-major (line, band, pixel), whichever the job asks for;
// lon and lat in degrees; angles in degrees, azimuths clockwise from north
// in [0, 360); altitude in metres; times as Unix seconds; the quality byte
// of every pixel (VORPA_QUALITY_ bits).
struct SceneLines {
    // The radiance layouts read_lines fills, set by the job before it reads:
    // a job that writes the radiance band after band asks for band_major
    // alone, and the scene converts the image's BIL lines without
    // transposing them (nor transposing them back).
    bool pixel_major = true;
    bool band_major = false;

    int first = 0;                           // first scene line held
    int count = 0;                           // lines held
    std::size_t pixels = 0;                  // per line
    std::size_t bands = 0;                   // per pixel
    std::vector<float> radiance;             // count x pixels x bands, when pixel_major
    std::vector<float> radiance_band_major;  // count x bands x pixels, when band_major
    std::vector<double> lon, lat;            // count x pixels
    std::vector<float> sensor_zenith, sensor_azimuth, solar_zenith, solar_azimuth;
    std::vector<double> altitude_m;     // count
    std::vector<double> line_time;      // count
    std::vector<double> time;           // count x pixels
    std::vector<std::uint8_t> quality;  // count x pixels

    // Sizes the arrays for `count` lines (keeping what they hold when they
    // are large enough already).
    void resize(int count, std::size_t pixels, std::size_t bands);
    // Index of pixel `pixel` of the i-th line held in the per-pixel arrays.
    std::size_t at(int i, int pixel) const {
        return static_cast<std::size_t>(i) * pixels + static_cast<std::size_t>(pixel);
    }
    // The i-th line held.
    SceneLine line(int i) const;
    // Radiance of band `band` of that pixel (pixel_major).
    float radiance_at(int i, int pixel, int band) const {
        return radiance[at(i, pixel) * bands + static_cast<std::size_t>(band)];
    }
};

class Scene {
public:
    virtual ~Scene() = default;

    virtual Instrument instrument() const = 0;
    virtual const char *instrument_name() const = 0;  // "AVIRIS" or "PRISM"
    // The flight line's name: "prm20160118t163646", "f180522t01p00r07".
    // By default the start of the header's file name when it has that form,
    // else "".
    virtual std::string flight_name() const;
    virtual std::vector<std::string> source_files() const = 0;
    virtual int lines() const = 0;
    virtual int pixels() const = 0;
    virtual int bands() const = 0;
    virtual double wavelength_nm(int band) const = 0;
    virtual double fwhm_nm(int band) const = 0;
    virtual const char *radiance_units() const = 0;
    // The scene's map grid; false for a scene without one (an AVIRIS scene
    // whose geometry comes from a navigation track).
    virtual bool map_grid(MapGrid *) const { return false; }
    // The grid as an affine transform in GDAL's order (the corner of pixel
    // (0, 0) at pixel and line coordinates (0, 0)); false without a grid.
    virtual bool geotransform(double[6]) const { return false; }
    // The EPSG code of the scene's UTM zone (326zz or 327zz) and its WKT;
    // 0 and "" for a scene that names no zone.
    virtual int epsg() const { return 0; }
    virtual std::string crs_wkt() const { return ""; }
    // The number of bands of the scene's observation image (AVIRIS on its
    // observation path), 0 without one.
    virtual int observation_bands() const { return 0; }
    // What the scene assumed or replaced at open: (file, sentence) pairs.
    virtual std::vector<std::pair<std::string, std::string>> warnings() const { return {}; }
    // The value of `key` (lower case) in the scene's header as its text
    // gives it (a {...} list as one text); "" where the header has none.
    virtual std::string header_value(const std::string &) const { return ""; }

    // Reads lines first to first + count - 1 into `out` (sized here), the
    // radiance in the layouts out->pixel_major and out->band_major ask for.
    // May be called from several threads at once, each with its own `out`.
    // A failure is thrown (a Failure, status.h).
    virtual void read_lines(int first, int count, SceneLines *out);
    // Reads the radiance alone of lines first to first + count - 1: the
    // `band_count` bands `bands` (from 0, repeats allowed) of pixels
    // first_pixel to first_pixel + pixel_count - 1, band-major:
    // out[((line - first) * band_count + j) * pixel_count + p], each value
    // with the bits read_lines gives it.  Thread-safe like read_lines.
    virtual void read_radiance(int first, int count, const std::int32_t *bands, int band_count,
                               int first_pixel, int pixel_count, float *out);

    // Reads the observation image's bands of lines first to first + count - 1
    // as the file holds them: out[(line - first) * bands * pixels + band *
    // pixels + pixel], float32.  Thread-safe like read_lines.  Only for a
    // scene with observation_bands() > 0.
    virtual void read_observation(int first, int count, float *out);

    // Reads line `line` (from 0); the accessors below then describe it.
    virtual void read(int line);
    virtual double time() const;        // Unix time of the line, s
    virtual double altitude_m() const;  // aircraft altitude of the line, m
    double altitude_km() const { return altitude_m() / 1000.0; }
    virtual double lon(int pixel) const;  // deg east
    virtual double lat(int pixel) const;  // deg north
    virtual float sensor_zenith(int pixel) const;
    virtual float sensor_azimuth(int pixel) const;  // clockwise from north, [0, 360)
    virtual float solar_zenith(int pixel) const;
    virtual float solar_azimuth(int pixel) const;  // clockwise from north, [0, 360)
    virtual float radiance(int band, int pixel) const;
    // UTC of the pixel, Unix s (the line's time where the scene has no
    // time per pixel).
    virtual double pixel_time(int pixel) const;
    // VORPA_QUALITY_ bits of the pixel.
    virtual std::uint8_t quality(int pixel) const;

protected:
    // The line read() read last, for the accessors.
    SceneLines current_;

private:
    // Serialises the line-at-a-time reads behind read_lines() for a scene
    // that only reads one line at a time.
    std::mutex line_reads_;
};

// 1 for every usable band of `scene`, 0 for a band it marks bad: the
// header's "bbl" list when it holds one 0 or 1 for each band, else 1 for
// every band.
std::vector<unsigned char> good_bands(const Scene &scene);

// Opens the scene that `path` names through the library's scene handle: a
// PRISM header, an AVIRIS header or an AVIRIS preprocessed-scene
// descriptor (the library tells which), with `files` as the handle's
// companion options.  A failure is thrown (a Failure).
std::unique_ptr<Scene> open_scene(const std::string &path, const SceneFiles &files);

}  // namespace vorpa_cli
