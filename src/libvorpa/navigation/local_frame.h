// The local axes and ground point of a surface position, shared by the
// zenith-and-azimuth views of several targets from that position (the
// sensor and the Sun of a PRISM pixel).
#pragma once

#include "vorpa.h"

namespace vorpa {

struct LocalFrame {
    double axes[9];    // rows east, north, up (unit vectors held in single precision)
    double ground[3];  // the surface point, Earth-fixed, km
};

// The frame at longitude `lon` and geodetic latitude `lat` (deg), height 0.
LocalFrame local_frame(float lon, float lat);

// Zenith and azimuth (deg, single precision) of `target` (Earth-fixed, km)
// seen in `frame`; the same numbers as get_zenaz at the frame's position.
void view_from(const LocalFrame &frame, const NavVector &target, float *zenith, float *azimuth);

}  // namespace vorpa
