// The small PRISM scene the tests of opening, reading and refusing PRISM
// scenes start from: enough lines, pixels and bands to tell layouts apart,
// with a grid that is not turned so positions are easy to reason about.
#pragma once

#include "scene_writer.h"

namespace vorpa_test {

// 7 lines x 9 pixels x 5 bands, north-up, in UTM zone 11.
inline vorpa_samples::PrismScene small_prism_scene() {
    vorpa_samples::PrismScene scene;
    scene.lines = 7;
    scene.samples = 9;
    scene.bands = 5;
    scene.end_time = "1715";
    scene.rotation = 0.0;
    scene.easting = 500000.0;
    scene.northing = 4100000.0;
    scene.utm_zone = 11;
    return scene;
}

}  // namespace vorpa_test
