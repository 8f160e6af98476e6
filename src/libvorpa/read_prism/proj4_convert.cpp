// Exported grid converters of PRISM scenes: UTM eastings and northings of an
// open scene to longitudes and latitudes, in place.  The two routines behave
// identically.
#include "internal/fatal.h"
#include "internal/transform.h"
#include "vorpa.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/read_prism";

void convert(const char *routine, PrismPrivateData *data, int32_t n, double *x, double *y) {
    if (n <= 0) return;
    if (data == nullptr || data->pj == nullptr)
        VORPA_FATAL(vorpa::kStatusFailure, "%s: the scene has no UTM transform\n", routine);
    if (x == nullptr || y == nullptr)
        VORPA_FATAL(vorpa::kStatusFailure, "%s: no coordinate arrays for %d points\n", routine,
                    n);
    vorpa::transform_points(data->pj, static_cast<std::size_t>(n), x, y);
}

}  // namespace

extern "C" {

// Converts n points through the scene's transform: x[i], y[i] are easting
// and northing (m) on entry, longitude and latitude (deg) on return.  n <= 0
// does nothing.  A record without a transform or missing arrays end the
// process with a report.
void prism_proj4_convert(PrismPrivateData *data, int32_t n, double *x, double *y) try {
    const vorpa::Boundary boundary;
    convert("prism_proj4_convert", data, n, x, y);
} catch (...) {
    vorpa::end_at_boundary();
}

// The same conversion under the name other readers call.
void prism4ruzo_proj4_convert(PrismPrivateData *data, int32_t n, double *x, double *y) try {
    const vorpa::Boundary boundary;
    convert("prism4ruzo_proj4_convert", data, n, x, y);
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
