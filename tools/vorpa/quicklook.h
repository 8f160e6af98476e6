// `vorpa quicklook`: a true-colour PNG picture of a scene, and on request a
// second picture of its solar and sensor zenith.
#pragma once

#include <string>
#include <vector>

#include "scene.h"

namespace vorpa_cli {

struct QuicklookOptions {
    std::string output;                        // the PNG picture to write
    double rgb_nm[3] = {640.0, 550.0, 460.0};  // wanted red, green, blue wavelengths, nm
    bool geometry = false;                     // also write geometry_picture_path(output)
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

// Reads every line of `scene` and writes the picture(s); one line per
// picture written goes to standard output.  Failures end the process with a
// one-line report and leave no file under the picture's name.
void write_quicklook(Scene &scene, const QuicklookOptions &options);

}  // namespace vorpa_cli
