// The solar ephemeris with its nutation cache passed in: the same routines
// as sun2000_, gha2000_ and l_sun_, transcribed once, for callers that keep
// the cache themselves (the scene interface keeps one per read, resolved at
// open to what an in-order read of the scene would leave).  The exported
// routines run these on a copy of the process-wide nutcm_.
#pragma once

#include <cstdint>

#include "vorpa.h"

namespace vorpa {

// The nutation in longitude and true obliquity of one day stamp, and whether
// any nutation was computed into it yet (the first call always computes).
struct NutationCache {
    vorpa_nutcm nut = {0.0, 0.0, -9999};
    bool computed = false;
};

void gha2000(NutationCache &cache, const int32_t *year, const double *day, double *gha);
void sun2000(NutationCache &cache, const int32_t *year, const int32_t *doy, const double *sec,
             float sun[3], float *rs);
void l_sun(NutationCache &cache, const int32_t *year, const int32_t *doy, const double *sec,
           float sunr[3], float *rs);

}  // namespace vorpa
