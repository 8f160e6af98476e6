// `vorpa export --layout emit`: the NetCDF-4 layout of the spaceborne
// imaging-spectrometer products, radiance in one file and the observation
// geometry in a second one beside it.
#pragma once

#include <string>

#include "export.h"
#include "observation.h"
#include "scene.h"

namespace vorpa_cli {

// The eleven observation bands' names as the spaceborne products write them
// (their readers look the bands up by these strings), in the order of
// observation_line.
extern const char *const kEmitObservationNames[kObservationBands];

// "OUT.nc" -> "OUT_obs.nc"; a name without ".nc" gets "_obs.nc" appended.
std::string emit_observation_path(const std::string &output);

// Writes lines [first_line, end_line) of `scene` into options.output (root
// radiance(downtrack, crosstrack, bands), groups sensor_band_parameters and
// location) and emit_observation_path(options.output) (obs(downtrack,
// crosstrack, bands), sensor_band_parameters/observation_bands, and the same
// location group).  Both files carry the geometry lookup table of the lines
// written (location/glt_x and glt_y on ortho_y x ortho_x) with the global
// attributes geotransform and spatial_ref of its grid.  A failure is thrown
// (a Failure) and leaves neither file.
void write_netcdf_emit(Scene &scene, const ExportOptions &options);

}  // namespace vorpa_cli
