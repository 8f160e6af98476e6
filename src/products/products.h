// The products of a scene, for the `vorpa` command and for Python alike:
// the exports (NetCDF CF and EMIT layouts, the ENVI set), the GeoTIFF maps,
// the quicklook pictures, the geometry lookup table, the terrain model and
// the observation geometry of every pixel.
//
// Every function returns a Status (status.h) and never ends the process or
// prints; what a job has to say while it runs goes to the ProgressCallback
// of its options (job_progress.h), on the calling thread.  The functions
// take a Scene (scene.h), opened with open_scene; a scene may be read by one
// job at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dem.h"
#include "export.h"
#include "glt.h"
#include "job_progress.h"
#include "observation.h"
#include "ortho.h"
#include "quicklook.h"
#include "scene.h"
#include "status.h"

namespace vorpa_products {

using vorpa_cli::Dem;
using vorpa_cli::ExportFormat;
using vorpa_cli::ExportOptions;
using vorpa_cli::ExportTerrain;
using vorpa_cli::Glt;
using vorpa_cli::NetCdfLayout;
using vorpa_cli::OrthoContent;
using vorpa_cli::OrthoOptions;
using vorpa_cli::QuicklookOptions;
using vorpa_cli::Scene;
using vorpa_cli::SceneFiles;

// The processors this process may run on (its CPU affinity), at least 1.
unsigned usable_cores();

// The threads a job runs on when `requested` are asked for (0: usable_cores()).
unsigned job_threads(unsigned requested);

// Opens the scene `path` names (a PRISM header, an AVIRIS header or an AVIRIS
// preprocessed-scene descriptor) with `files` as its companion files.
// VORPA_ERR_ARGUMENT for companion files the scene does not take.
Status open_scene(const std::string &path, const SceneFiles &files,
                  std::unique_ptr<Scene> *scene);

// Opens a terrain model: any raster GDAL reads, in any coordinate system.
Status open_dem(const std::string &path, std::shared_ptr<const Dem> *dem);

// Every file an export with `options` writes (options.output being the
// file, or the ENVI files' prefix).
std::vector<std::string> export_paths(const ExportOptions &options);

// Writes the export `options` ask for: lines options.first_line to
// options.end_line of `scene` as a NetCDF-4 file (CF or EMIT layout) or as
// the ENVI set, under temporary names renamed when complete; no file is left
// under an output name after a failure.  An ENVI export into a folder is
// named after the scene's flight line; options.dem_path is opened when
// options.dem is not given.  The files are the same on any number of
// threads.
Status export_scene(Scene &scene, const ExportOptions &options);

// Writes the GeoTIFF map `options` ask for (ortho.h).
Status write_ortho(Scene &scene, const OrthoOptions &options);

// Writes the true-colour picture and, with options.geometry, the picture of
// the solar and sensor zenith (quicklook.h); a Note per picture written.
Status write_quicklook(Scene &scene, const QuicklookOptions &options);

struct LookupTableOptions {
    double resolution_m = 0;  // cell size; 0: the scene's own pixel size
    // A grid in longitude and latitude (EPSG:4326), as the EMIT layout's,
    // instead of the scene's UTM zone.
    bool geographic = false;
    unsigned threads = 0;  // threads reading the scene; 0: one per usable core
    ProgressCallback progress;
};

// The geometry lookup table of the whole scene (glt.h): the north-up UTM grid
// and the scene pixel each of its cells takes, as `vorpa ortho --glt` writes
// it.
Status build_lookup_table(Scene &scene, const LookupTableOptions &options, Glt *glt);

// The location and observation bands of lines first to first + count - 1,
// as the ENVI and EMIT exports write them: location[(i * 3 + k) * pixels + p]
// holds longitude, latitude and ground elevation (k = 0, 1, 2) of pixel p of
// the i-th line; observation[(i * 11 + k) * pixels + p] the eleven
// observation bands (observation.h: path length, sensor and sun azimuth and
// zenith, phase, slope, aspect, cos i, UTC time, Earth-Sun distance).
struct GeometryBands {
    int first = 0;
    int count = 0;
    std::size_t pixels = 0;
    std::vector<double> location;
    std::vector<float> observation;
};
struct GeometryOptions {
    int first_line = 0;
    int end_line = -1;  // one past the last line; -1: the scene's end
    ExportTerrain terrain;
    unsigned threads = 0;
    ProgressCallback progress;
};
Status geometry_bands(Scene &scene, const GeometryOptions &options, GeometryBands *out);

}  // namespace vorpa_products
