// What the file writers of `vorpa export` share: the reading loop (every
// line of a range read through the library once, in order, with the
// radiance, the location and the observation geometry in the layout the
// field's files hold, and progress on standard error), and the report and
// global attributes of their NetCDF files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "export.h"
#include "progress.h"
#include "scene.h"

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
    const float *observation = nullptr;  // 11 x pixels, as observation_line gives them
};

struct LineRange {
    int first = 0;  // first line, from 0
    int end = 0;    // one past the last
};

// The lines options.first_line to options.end_line of `scene` (-1: to its
// end); ends the process with a report when they are not within the scene
// or the scene has no pixels or bands.
LineRange lines_to_export(const Scene &scene, const ExportOptions &options);

// The times of the first and last lines read.
struct TimeCoverage {
    double start = 0;
    double end = 0;
};

// Reads lines [range.first, range.end) of `scene` and hands each to `write`;
// counts them on `progress`.  Allocates its buffers once.
TimeCoverage read_export_lines(Scene &scene, const LineRange &range, double elevation_m,
                               Progress &progress,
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
