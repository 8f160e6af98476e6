// `vorpa export`: a scene, or a range of its lines, as a self-describing
// NetCDF-4 file following the CF conventions.
#pragma once

#include <memory>
#include <string>

#include "dem.h"
#include "job_progress.h"
#include "observation.h"
#include "scene.h"

namespace vorpa_cli {

enum class ExportFormat { NetCdf, Envi };
enum class NetCdfLayout { Cf, Emit };

struct ExportOptions {
    std::string output;  // the NetCDF file to write, or the ENVI files' prefix
    ExportFormat format = ExportFormat::NetCdf;
    NetCdfLayout layout = NetCdfLayout::Cf;
    double elevation_m = 0;          // ground elevation of the location and observation bands
    bool elevation_given = false;    // --elevation was given
    std::string dem_path;            // --dem
    std::shared_ptr<const Dem> dem;  // the terrain model (--dem), or none
    int first_line = 0;              // first line to write, from 0
    int end_line = -1;               // one past the last line to write; -1: the scene's end
    int deflate = 1;                 // deflate level of Lt and the per-pixel fields, 0 to 9
    bool quiet = false;              // the command shows no progress
    bool force = false;              // replace an existing output
    unsigned threads = 0;            // threads reading and compressing; 0: one per usable core
    vorpa_products::ProgressCallback progress;  // the job's progress; none: silence
};

// The terrain the options give.
inline ExportTerrain export_terrain(const ExportOptions &options) {
    ExportTerrain t;
    t.elevation_m = options.elevation_m;
    t.elevation_given = options.elevation_given;
    t.dem = options.dem.get();
    return t;
}

// Writes lines [first_line, end_line) of `scene` into options.output, the
// lines read in blocks on options.threads threads and written in order, in
// the CF layout.  A failure is thrown (a Failure) and leaves no file under
// the output name.
void write_netcdf_cf(Scene &scene, const ExportOptions &options);

}  // namespace vorpa_cli
