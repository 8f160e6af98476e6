// One open scene of either instrument, seen through the public C interface:
// what the `vorpa` subcommands need, line by line, without caring which
// instrument wrote it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vorpa_cli {

enum class Instrument { Aviris, Prism };

// Files named on the command line beside the header (AVIRIS only; empty
// means "not given", as open_aviris takes it).
struct SceneFiles {
    std::string image;
    std::string nav;
    std::string gain;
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

class Scene {
public:
    virtual ~Scene() = default;

    virtual Instrument instrument() const = 0;
    virtual const char *instrument_name() const = 0;  // "AVIRIS" or "PRISM"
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

    // Reads line `line` (from 0); the accessors below then describe it.
    virtual void read(int line) = 0;
    virtual double time() const = 0;          // Unix time of the line, s
    virtual double altitude_km() const = 0;   // aircraft altitude of the line, km
    virtual double lon(int pixel) const = 0;  // deg east
    virtual double lat(int pixel) const = 0;  // deg north
    virtual float sensor_zenith(int pixel) const = 0;
    virtual float sensor_azimuth(int pixel) const = 0;
    virtual float solar_zenith(int pixel) const = 0;
    virtual float solar_azimuth(int pixel) const = 0;
    virtual float radiance(int band, int pixel) const = 0;

    // Reads line `line` as read() does, with its radiance put straight into
    // `out` (band-major, as radiance_line gives it), which must stay valid
    // while the accessors describe the line.  A scene whose record takes the
    // radiance where its caller wants it saves the copy.
    virtual void read_with_radiance(int line, float *out) {
        read(line);
        radiance_line(out);
    }

    // The scene's flight name ("prm20160118t163646", "f180522t01p00r07"):
    // the start of the header's file name up to the first '_' (and, for
    // AVIRIS, up to the run letters "rdn"), or "" when it names none.
    virtual std::string flight_name() const;
    // The quality byte of a pixel of the current line (VORPA_QUALITY_ bits);
    // 0 where the scene gives none.
    virtual unsigned quality(int pixel) const {
        (void)pixel;
        return 0;
    }
    // Bands of the scene's own observation image (the AVIRIS observation
    // files), 0 without one, and the current line's bands as the file holds
    // them: out[band * pixels() + pixel].
    virtual int observation_bands() const { return 0; }
    virtual void source_observation(float *out) const { (void)out; }

    // The whole radiance of the current line, band-major:
    // out[band * pixels() + pixel].  A scene whose record already holds the
    // line in this order may copy it at once.
    virtual void radiance_line(float *out) const {
        const int np = pixels();
        const int nb = bands();
        for (int b = 0; b < nb; ++b)
            for (int p = 0; p < np; ++p) out[static_cast<long>(b) * np + p] = radiance(b, p);
    }
};

// Opens the scene that `path` names: a PRISM header (file name prm...), an
// AVIRIS header (file name f...) or an AVIRIS preprocessed-scene descriptor.
// The library ends the process on any fault of the files.
std::unique_ptr<Scene> open_scene(const std::string &path, const SceneFiles &files);

// The two instruments' scenes; open_scene picks one of them.
std::unique_ptr<Scene> open_prism_scene(const std::string &header);
std::unique_ptr<Scene> open_aviris_scene(const std::string &header, const SceneFiles &files);

}  // namespace vorpa_cli
