// Scene writer: writes airborne scenes (headers and images) the way the
// instruments' processing chains lay them out, from a few parameters.  The
// tests build their fixtures with it, and vorpa-samplegen writes the bundled
// sample scenes with it, so a fixture and a bundled scene differ only in their
// parameters.
//
// Each instrument has a parameter struct, a function giving its header as a
// list of lines (for tests that alter a line before writing), and writers of
// the header, the image and the whole scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene_files.h"

namespace vorpa_samples {

// ---------------------------------------------------------------------------
// Common pieces
// ---------------------------------------------------------------------------

enum class LineEnd { Lf, CrLf };

// dir + "/" + name (just name when dir is empty).
std::string join_path(const std::string &dir, const std::string &name);

// Writes `lines`, each followed by the line end; ends the process with a
// message on standard error when the file cannot be written.
void write_text_lines(const std::string &path, const std::vector<std::string> &lines,
                      LineEnd line_end);

// Writes `size` bytes; ends the process likewise on failure.
void write_binary(const std::string &path, const void *data, std::size_t size);

// Creates a directory and its parents (like mkdir -p); ends the process on
// failure.
void make_directories(const std::string &dir);

// printf-style formatting into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The kinds of ground a landscape scene shows.
enum class Surface { Vegetation, Soil, Water, Road };

// The ground at (u, v), the position across the swath and along the flight
// line, each from 0 to 1: fields of vegetation and bare soil, a river and a
// lake, and a road crossing them.
Surface landscape_surface(double u, double v);

// At-sensor radiance (uW cm-2 nm-1 sr-1) at `wavelength_um` over the ground
// at (u, v): the surface's reflectance under a sun-like illumination, plus a
// bluish path radiance, with the oxygen absorption near 760 nm and the water
// vapour bands near 940, 1140, 1380 and 1880 nm.
double landscape_radiance(double wavelength_um, double u, double v);

// ---------------------------------------------------------------------------
// PRISM
// ---------------------------------------------------------------------------

// A PRISM radiance scene: header prmYYYYMMDDtHHMMSS<header_suffix> and image
// prmYYYYMMDDtHHMMSS_rdn_ort of float32 samples in the host's byte order.
struct PrismScene {
    // File name up to the first "_": "prm", flight date, "t", start time.
    std::string name = "prm20160118t163646";
    std::string header_suffix = vorpa::scene_files::kPrismHeader;
    int lines = 40;
    int samples = 36;
    int bands = 30;
    std::string interleave = "bil";  // "bil" or "bip" (the image follows it)
    std::string end_time = "1637";   // header "EndTime", HHMM of the last line
    double alt_kft = 28.0;           // header "Alt", thousands of feet
    // Map information: UTM zone, hemisphere word, easting and northing of the
    // first pixel of the first line (m), pixel size (m), grid rotation (deg).
    int utm_zone = 10;
    std::string hemisphere = "North";
    double easting = 724522.127;
    double northing = 4163527.565;
    double pixel_size = 5.0;
    double rotation = 75.0;
    // Band centres and widths in micrometres; when empty, a PRISM-like
    // spectral sampling from 350 to 1050 nm is used.
    std::vector<double> wavelengths_um;
    std::vector<double> fwhm_um;
    LineEnd line_end = LineEnd::CrLf;
    // Radiances of a landscape (landscape_radiance) instead of a smooth
    // gradient, so that a true-colour picture shows the ground.
    bool landscape = false;
};

struct PrismFiles {
    std::string header;
    std::string image;
};

// Band centres and widths the header carries, micrometres.
std::vector<double> prism_wavelengths_um(const PrismScene &scene);
std::vector<double> prism_fwhm_um(const PrismScene &scene);

// One value of a band list as the header writes it ("%.10f").
std::string prism_list_value(double micrometres);

// The header's lines, without line ends.
std::vector<std::string> prism_header_lines(const PrismScene &scene);

// The raw sample of band `band` at pixel `pixel` of line `line` (from 0), in
// uW cm-2 nm-1 sr-1.  A few samples of every scene are 0 or negative, as
// detector dropouts are.
float prism_radiance(const PrismScene &scene, int line, int pixel, int band);

// Writes the header (the lines given, or the scene's own) into `dir`; returns
// its path.
std::string write_prism_header(const std::string &dir, const PrismScene &scene);
std::string write_prism_header(const std::string &dir, const PrismScene &scene,
                               const std::vector<std::string> &lines);

// Writes the image into `dir`; returns its path.
std::string write_prism_image(const std::string &dir, const PrismScene &scene);

// Writes header and image into `dir`.
PrismFiles write_prism_scene(const std::string &dir, const PrismScene &scene);

// ---------------------------------------------------------------------------
// AVIRIS
// ---------------------------------------------------------------------------

// A fill written into one band of the observation image (an invalid angle
// or a time that cannot be used, as the processing chain marks them).
struct AvirisObsFill {
    int line;
    int pixel;
    int band;  // 1 sensor azimuth, 2 sensor zenith, 3 solar azimuth, 4 solar zenith, 9 time
    float value;
};

// An AVIRIS orthocorrected radiance scene: header <name>_sc01_ort_img.hdr,
// big-endian int16 image <name>_sc01_ort_img, observation header and image
// <name>_obs.hdr / <name>_obs_ort (10 float32 bands per line, host order),
// position ephemeris <name>_lonlat_eph (6 float64 per record, host order,
// elevation in metres) and gain table <name>.gain.
struct AvirisScene {
    // Scene base name: the file name up to the first "_" and one character.
    std::string name = "f180522t01p00r07rdn_e";
    std::string header_suffix = vorpa::scene_files::kAvirisHeader;
    int lines = 12;
    int samples = 21;
    int bands = 16;
    std::string interleave = "bip";  // "bip" or "bil" (the image follows it)
    // Map tags of the description block: upper-left corner (m), pixel size
    // (m), grid rotation (deg), UTM zone (northern form).
    int utm_zone = 11;
    double easting = 366471.76;
    double northing = 3947878.14;
    double pixel_size = 16.4;
    double rotation = 27.0;
    // Band centres and widths in nm; when empty, 400.5 to 2496.24 nm evenly.
    std::vector<double> wavelengths_nm;
    std::vector<double> fwhm_nm;
    // Gains of the ".gain" file, per band; when empty, aviris_gain().
    std::vector<double> gains;
    // A "data gain values" block in the header, when not empty.
    std::vector<double> header_gains;
    // Time of day of line 0 (decimal hours UTC) and its step per line
    // (1/64 h = 56.25 s, exact in binary).
    double start_hour = 18.5;
    double hours_per_line = 0.015625;
    // Ephemeris: records along the centre column, from grid line
    // ephemeris_first_line on, one per line; elevation of line 0 (m) and
    // its change per line.  A count of 0 gives lines + 3 records from -1.
    int ephemeris_first_line = -1;
    int ephemeris_records = 0;
    double altitude_m = 18949.0;
    double climb_m_per_line = 2.5;
    std::vector<AvirisObsFill> obs_fills;
    LineEnd line_end = LineEnd::CrLf;
    // Samples of a landscape (landscape_radiance times the band's gain)
    // instead of a repeating pattern.
    bool landscape = false;
};

// A navigation track: one text line per scan line, "hours altitude_km lat
// lon", the aircraft moving along a straight line.
struct AvirisTrack {
    int lines = 12;
    double start_hour = 19.75;
    double hours_per_line = 0.0125;
    double altitude_km = 19.5;
    double lat0 = 34.2;
    double lon0 = -118.4;
    double dlat = 0.0;      // deg per line
    double dlon = 0.00018;  // deg per line (eastbound)
};

struct AvirisFiles {
    std::string header;
    std::string image;
    std::string obs_header;
    std::string obs_image;
    std::string ephemeris;
    std::string gain;
};

std::vector<double> aviris_wavelengths_nm(const AvirisScene &scene);
std::vector<double> aviris_fwhm_nm(const AvirisScene &scene);
// The ".gain" value of band `band` when the scene gives none.
double aviris_gain(const AvirisScene &scene, int band);
// The raw sample of band `band` at pixel `pixel` of line `line` (from 0); a
// few samples of every scene are 0 or negative.
int16_t aviris_dn(const AvirisScene &scene, int line, int pixel, int band);
// The value of observation band `band` (0 to 9) at a pixel, fills applied.
float aviris_obs_value(const AvirisScene &scene, int line, int pixel, int band);
// Position of the ephemeris record k: longitude, latitude (deg), elevation (m).
void aviris_ephemeris_record(const AvirisScene &scene, int k, double *lon, double *lat,
                             double *elevation_m);
int aviris_ephemeris_count(const AvirisScene &scene);
std::string aviris_base_path(const std::string &dir, const AvirisScene &scene);

std::vector<std::string> aviris_header_lines(const AvirisScene &scene);
std::string write_aviris_header(const std::string &dir, const AvirisScene &scene);
std::string write_aviris_header(const std::string &dir, const AvirisScene &scene,
                                const std::vector<std::string> &lines);
std::string write_aviris_image(const std::string &dir, const AvirisScene &scene);
std::string write_aviris_obs_header(const std::string &dir, const AvirisScene &scene);
std::string write_aviris_obs_image(const std::string &dir, const AvirisScene &scene);
std::string write_aviris_ephemeris(const std::string &dir, const AvirisScene &scene);
std::string write_aviris_gain(const std::string &dir, const AvirisScene &scene);
// A gain file as a caller names it: one gain per line, band 0 first.
void write_aviris_gain_list(const std::string &path, const AvirisScene &scene);
// Everything of the observation path: header, image, obs header and image,
// ephemeris and ".gain".
AvirisFiles write_aviris_scene(const std::string &dir, const AvirisScene &scene);

// The track's value of scan line i: time (h), altitude (km), lat, lon (deg).
void aviris_track_point(const AvirisTrack &track, int i, double *hours, double *alt_km,
                        double *lat, double *lon);
std::vector<std::string> aviris_track_lines(const AvirisTrack &track);
void write_aviris_track(const std::string &path, const AvirisTrack &track);

// A preprocessed-scene descriptor naming the four files (empty: no line).
void write_aviris_descriptor(const std::string &path, const std::string &header,
                             const std::string &image, const std::string &nav,
                             const std::string &gain);

// ---------------------------------------------------------------------------
// Bundled samples
// ---------------------------------------------------------------------------

// Writes every bundled sample scene under `dir` (one folder per instrument)
// and returns the paths written, relative to `dir`, in order.
std::vector<std::string> write_bundled_samples(const std::string &dir);

}  // namespace vorpa_samples
