// `vorpa quicklook`: a true-colour PNG picture of a scene, and on request a
// second picture of its solar and sensor zenith.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job_progress.h"
#include "scene.h"

namespace vorpa_cli {

struct QuicklookOptions {
    std::string output;                         // the PNG picture to write
    double rgb_nm[3] = {640.0, 550.0, 460.0};   // wanted red, green, blue wavelengths, nm
    bool geometry = false;                      // also write geometry_picture_path(output)
    unsigned threads = 0;                       // threads reading the scene; 0: usable cores
    vorpa_products::ProgressCallback progress;  // a Note per picture written
};

// The band whose centre wavelength lies nearest `nm`; the first of equally
// near bands.
int nearest_band(const Scene &scene, double nm);

// The p-th percentile (0 to 100) of `values`, interpolated linearly between
// the two nearest order statistics; reorders `values`.  NaN when empty.
double percentile(std::vector<float> &values, double p);

// "OUT.png" -> "OUT_geometry.png"; a name without ".png" gets
// "_geometry.png" appended.
std::string geometry_picture_path(const std::string &output);

// The perceptual colour map of the geometry picture (viridis: dark violet
// through blue and green to yellow, evenly bright steps) at t in [0, 1].
void viridis(double t, std::uint8_t rgb[3]);

// Where the geometry picture puts its parts, for a scene of `pixels` x
// `lines`: two panels side by side (solar zenith left, sensor zenith right),
// each scene pixel a square of `scale` picture pixels, a title above each
// and a colour bar below each with its range and unit.
struct GeometryLayout {
    int scale = 1;
    int panel_x[2] = {0, 0};  // left edge of the solar and sensor panels
    int panel_y = 0;          // top edge of both panels
    int panel_width = 0;      // pixels x scale
    int panel_height = 0;     // lines x scale
    int bar_y = 0;            // top edge of the colour bars, as wide as a panel
    int bar_height = 0;
    int label_y = 0;  // baseline of the range labels under the bars
    int width = 0;
    int height = 0;
};
GeometryLayout geometry_layout(int pixels, int lines);

// The values of one panel of the geometry picture: one per scene pixel,
// line after line; invalid angles are drawn black.
struct GeometryPanel {
    std::string title;  // e.g. "solar zenith"
    std::string unit;   // e.g. "deg"
    double low = 0;     // value at the dark end of the colour bar
    double high = 0;    // value at the bright end
    const std::vector<float> *values = nullptr;
};

// Draws the two panels with cairo; returns the picture as 8-bit RGB, row
// after row.  Throws a Failure when cairo fails.
std::vector<std::uint8_t> draw_geometry_picture(const GeometryPanel panels[2], int pixels,
                                                int lines, const GeometryLayout &layout);

// Reads every line of `scene` and writes the picture(s), with a Note per
// picture written.  A failure is thrown (a Failure) and leaves no file under
// the picture's name.
void write_quicklook_pictures(Scene &scene, const QuicklookOptions &options);

}  // namespace vorpa_cli
