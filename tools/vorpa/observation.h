// The observation geometry of a scan line in the eleven bands that
// atmospheric-correction and BRDF tools read beside the radiance, and the
// location bands (longitude, latitude, ground elevation) beside them.
#pragma once

#include <cstddef>

#include "scene.h"

namespace vorpa_cli {

// Fill value of every exported radiance, location and observation value
// that the scene does not give.
constexpr float kExportFill = -9999.0f;

constexpr int kObservationBands = 11;
constexpr int kLocationBands = 3;

struct BandName {
    const char *name;         // the band name downstream tools look for
    const char *description;  // what it is and how it is computed
};

extern const BandName kObservationBandNames[kObservationBands];
extern const BandName kLocationBandNames[kLocationBands];

// Earth-Sun distance in astronomical units at a Unix time, from the
// library's solar ephemeris.
float earth_sun_distance_au(double unix_seconds);

// UTC time of day of a Unix time, decimal hours.
double utc_hours(double unix_seconds);

// An azimuth in 0 to 360: a negative one plus 360 (in single precision).
inline float azimuth_0_360(float azimuth) {
    return azimuth < 0.0f ? azimuth + 360.0f : azimuth;
}

// The eleven observation bands of a scan line, band after band
// (out[band * pixels + pixel]), for a flat ground at `elevation_m` metres;
// kExportFill where an angle it needs is invalid.  `distance_au` and
// `hours` are the line's earth_sun_distance_au and utc_hours.
void observation_line(const SceneLine &line, double elevation_m, float distance_au,
                      double hours, float *out);

// The three location bands of a scan line, band after band:
// longitude, latitude, `elevation_m`; kExportFill where the scene gives no
// position.
void location_line(const SceneLine &line, double elevation_m, double *out);

}  // namespace vorpa_cli
