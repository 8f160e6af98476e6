// `vorpa ortho`: a scene put on a north-up UTM map through its geometry
// lookup table, as a Cloud-Optimized GeoTIFF (bands stored apart, tiled,
// deflated, with overviews).
#pragma once

#include <string>
#include <vector>

#include "job_progress.h"
#include "scene.h"

namespace vorpa_cli {

// What the GeoTIFF holds.
enum class OrthoContent {
    Radiance,  // float32, the chosen bands (all by default)
    Geometry,  // float32, the eleven observation bands (named as the EMIT layout
               // names them) and "Elevation (m)"
    Rgb,       // 8-bit true colour, each channel stretched from its 2nd to 98th percentile
    Glt,       // int32, the lookup table itself: glt_x and glt_y (1-based, 0 for none)
};

struct OrthoOptions {
    std::string output;  // the GeoTIFF to write
    OrthoContent content = OrthoContent::Radiance;
    std::vector<int> bands;                    // radiance bands from 0; empty: all
    double rgb_nm[3] = {640.0, 550.0, 460.0};  // the true-colour bands' wavelengths
    double resolution_m = 0;                   // cell size; 0: the scene's own
    bool geographic = false;       // the map in longitude and latitude (EPSG:4326), not UTM
    double elevation_m = 0;        // ground elevation of the geometry bands
    bool elevation_given = false;  // --elevation was given
    std::string dem_path;          // --dem: the terrain model of the geometry
    int tile = 512;                // tile size of the GeoTIFF, multiple of 16
    unsigned threads = 0;          // threads reading the scene and compressing; 0: one per core
    bool force = false;
    bool quiet = false;                         // the command shows no progress
    vorpa_products::ProgressCallback progress;  // the job's progress; none: silence
};

// Reads the lines of `scene` in blocks on the threads for their positions,
// for the lookup table; then fills the map's tiles in the order of the file,
// a group of bands of one tile at a time on the threads, from the scene
// lines each tile takes (read for the group's bands alone), compressing each
// plane as it is filled, so that memory holds a few groups of planes and
// lines per thread, never the scene or the map (a map of the geometry keeps
// the geometry bands of every line from the first pass).  Writes
// the GeoTIFF under a temporary name, renamed when complete; the same bytes
// on any number of threads.  Each map cell
// takes the values of the scene pixel its table entry names (nearest
// neighbour: the scene's own values); cells without one hold the no-data
// value (-9999, 0 for the true-colour and table files).  A failure is thrown
// (a Failure) and leaves no file under the output name.
void write_ortho_map(Scene &scene, const OrthoOptions &options);

}  // namespace vorpa_cli
