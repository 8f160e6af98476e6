// What the file writers of `vorpa export` share: the reading loop (every
// line of a range read through the library once, in order, with the
// radiance, the location and the observation geometry in the layout the
// field's files hold, and progress on standard error), and the report and
// global attributes of their NetCDF files.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "export.h"
#include "observation.h"
#include "progress.h"
#include "scene.h"
#include "vorpa.h"

namespace vorpa_cli {

// One scan line as the writers take it.  The arrays belong to the loop and
// are overwritten by the next line.
struct ExportedLine {
    int line = 0;                      // line of the scene, from 0
    std::size_t index = 0;             // line in the output, from 0
    double time = 0;                   // Unix time, s
    double altitude_km = 0;            // aircraft altitude
    const float *radiance = nullptr;   // bands x pixels; kExportFill where the scene has a fill
    const double *location = nullptr;  // 3 x pixels: lon, lat, elevation
    const float *observation = nullptr;      // 11 x pixels, as LineGeometry gives them
    const unsigned char *quality = nullptr;  // pixels: the scene's VORPA_QUALITY_ bits
};

// The radiance an export writes for a sample the scene gives: the
// calibrated value as it is, zero and negative ones included; kExportFill
// only where the scene has no value (the library's fills, or not a number).
inline float exported_radiance(float v) {
    return std::isnan(v) || v == VORPA_FILL_RADIANCE ||
                   v == static_cast<float>(VORPA_SCENE_FILL)
               ? kExportFill
               : v;
}

// The sentence every layout states its radiance rule with.
extern const char kRadianceFillRule[];

struct LineRange {
    int first = 0;  // first line, from 0
    int end = 0;    // one past the last
};

// The lines options.first_line to options.end_line of `scene` (-1: to its
// end); ends the process with a report when they are not within the scene
// or the scene has no pixels or bands.
LineRange lines_to_export(const Scene &scene, const ExportOptions &options);

// The times of the first and last lines read, and the pixels whose terrain
// bands hold the fill (LineGeometry::terrain_fills).
struct TimeCoverage {
    double start = 0;
    double end = 0;
    long terrain_fills = 0;
};

// The report of the pixels without terrain, " (N pixels ...)", or "" for none.
std::string terrain_fill_report(long terrain_fills);

// Reads lines [range.first, range.end) of `scene` and hands each to `write`;
// counts them on `progress`.  Allocates its buffers once.
TimeCoverage read_export_lines(Scene &scene, const LineRange &range,
                               const ExportTerrain &terrain, Progress &progress,
                               const std::function<void(const ExportedLine &)> &write);

// Returns when `status` is NC_NOERR; otherwise ends the command with
// "cannot write <output> (<what>): <netCDF message>", followed by the
// system's reason in parentheses when errno names a failed write.
void check_netcdf(int status, const std::string &output, const char *what);

// The global attributes every NetCDF file of the command carries, into the
// file `ncid` (in define mode) written as `output`: Conventions, title,
// instrument, source_files, first_line, scene_lines, software_name,
// software_version and date_created.
void write_global_attributes(int ncid, const std::string &output, const Scene &scene,
                             const std::string &title, int first_line, int scene_lines);

}  // namespace vorpa_cli
