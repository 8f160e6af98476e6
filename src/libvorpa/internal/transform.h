// The UTM-to-geographic transform of a scene, shared by both instruments.
#pragma once

#include <proj.h>

#include <cstddef>

#include "scene_files.h"

namespace vorpa {

// Messages printed (as a line on standard output, status 1) when the
// transform or its normalised form cannot be created.
struct TransformMessages {
    // e.g. "Error - PRISM first PROJ projection failed to init"
    const char *first;
    // e.g. "Error - PRISM visualization PROJ projection failed to init"
    const char *visualization;
};

// The UTM source definition of `zone` (scene_files.h).
using scene_files::utm_definition;

// Creates the transform from UTM `zone` on WGS84 (metres) to longitude and
// latitude in degrees, longitude first.  `south` selects the southern form of
// the zone (northings counted from the southern false northing).
PJ *create_utm_transform(int zone, bool south, const TransformMessages &messages);

// Converts n points in place: x[i], y[i] are easting and northing (m) on
// entry, longitude and latitude (deg) on return.  Each point's result is the
// one proj_trans gives for (x, y, 0, +inf).  Allocates nothing.
void transform_points(PJ *pj, std::size_t n, double *x, double *y);

}  // namespace vorpa
