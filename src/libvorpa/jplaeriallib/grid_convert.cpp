// Exported grid converter of AVIRIS scenes: UTM eastings and northings of an
// open scene to longitudes and latitudes, in place.
#include "internal/fatal.h"
#include "internal/transform.h"
#include "vorpa.h"

namespace {
constexpr char kUnit[] = "src/libvorpa/jplaeriallib";
}  // namespace

extern "C" {

// Converts n points through the scene's transform: x[i], y[i] are easting
// and northing (m) on entry, longitude and latitude (deg) on return.  n <= 0
// does nothing.  A record without a transform (a scene opened with a
// navigation file) or missing arrays end the process with a report.
void aviris4ruzo_proj4_convert(AvirisPrivateData *data, int32_t n, double *x, double *y) try {
    const vorpa::Boundary boundary;
    if (n <= 0) return;
    if (data == nullptr || data->pj == nullptr)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "aviris4ruzo_proj4_convert: the scene has no UTM transform\n");
    if (x == nullptr || y == nullptr)
        VORPA_FATAL(vorpa::kStatusFailure,
                    "aviris4ruzo_proj4_convert: no coordinate arrays for %d points\n", n);
    vorpa::transform_points(data->pj, static_cast<std::size_t>(n), x, y);
} catch (...) {
    vorpa::end_at_boundary();
}

}  // extern "C"
