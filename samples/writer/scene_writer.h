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
#include <string>
#include <vector>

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

// ---------------------------------------------------------------------------
// PRISM
// ---------------------------------------------------------------------------

// A PRISM radiance scene: header prmYYYYMMDDtHHMMSS<header_suffix> and image
// prmYYYYMMDDtHHMMSS_rdn_ort of float32 samples in the host's byte order.
struct PrismScene {
    // File name up to the first "_": "prm", flight date, "t", start time.
    std::string name = "prm20160118t163646";
    std::string header_suffix = "_rdn_ort.hdr";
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
// Bundled samples
// ---------------------------------------------------------------------------

// Writes every bundled sample scene under `dir` (one folder per instrument)
// and returns the paths written, relative to `dir`, in order.
std::vector<std::string> write_bundled_samples(const std::string &dir);

}  // namespace vorpa_samples
