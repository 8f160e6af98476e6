// What the two stages of open_aviris hand each other.  Internal to the
// read_aviris unit.
#pragma once

#include <cmath>
#include <string>

#include "vorpa.h"

namespace vorpa {
namespace aviris {

// Default divisor of band `band` (from 0) when no gain source covers it:
// 300 for bands 0-109, 600 for 110-159, 1200 from 160 on.
double default_gain(int band);

// True when `gain` can divide a raw sample: a finite number above zero.
inline bool usable_gain(double gain) { return std::isfinite(gain) && gain > 0.0; }

// The header stage's results that the companion stage needs.
struct HeaderStage {
    std::string hdr_path;   // the header, as the caller named it
    std::string base;       // scene base name, directory included
    int working_bands = 0;  // bands the gain sources cover (the last band-count source)
    int header_gains = 0;   // values of the header's "data gain values" block, 0 without one
};

// Second stage of open_aviris: geometry (navigation track or observation
// files), gains, transform and image.  Ends the process on any fault.
void open_companions(AvirisPrivateData *data, const HeaderStage &header, const char *imageName,
                     const char *navFile, const char *gainFile);

}  // namespace aviris
}  // namespace vorpa
