// `vorpa export --format envi`: the three ENVI files per flight line that
// atmospheric-correction and preprocessing tools read, and a fourth with
// the quality byte of every pixel, which they do not open.
#pragma once

#include <string>
#include <vector>

#include "export.h"
#include "scene.h"

namespace vorpa_cli {

// PREFIX_rdn, PREFIX_loc, PREFIX_obs, PREFIX_quality and their ".hdr"
// headers, in this order.
std::vector<std::string> envi_paths(const std::string &prefix);

// Writes lines [first_line, end_line) of `scene` as the ENVI radiance,
// location and observation sets under options.output as PREFIX.  A failure
// is thrown (a Failure) and leaves none of the eight files behind.
void write_envi(Scene &scene, const ExportOptions &options);

// Whether the data files are reserved at their final size and written
// through a mapping (true, the default, where the file system allows it), or
// written line by line with pwrite, as on a file system that does not
// reserve space; the tests take the second path on purpose.
void set_envi_space_reserved(bool reserved);

// The shortest text that reads back as exactly `value` (a float when the
// value is one, a double otherwise).
std::string exact_number(double value);

}  // namespace vorpa_cli
