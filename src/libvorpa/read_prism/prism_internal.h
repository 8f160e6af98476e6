// Pieces shared by the PRISM opener and line reader; not exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorpa.h"

namespace vorpa::prism {

// Longitude and latitude work arrays of the PRISM line reader (npix doubles
// each): eastings and northings of the line's grid go in, longitudes and
// latitudes come out of the transform.  They belong to one scene at a time,
// the most recently opened one; `owner` records which.
struct WorkArrays {
    const PrismPrivateData *owner = nullptr;
    std::size_t npix = 0;
    double *lon = nullptr;
    double *lat = nullptr;
};

WorkArrays &work_arrays();

// Replaces the work arrays with fresh ones of `npix` doubles each for the
// scene `owner`.  Ends the process with the angle-data allocation report when
// the memory cannot be had.
void replace_work_arrays(const PrismPrivateData *owner, std::size_t npix);

// Releases the work arrays; nothing belongs to any scene afterwards.
void release_work_arrays();

// The UTM grid of line `line`, m: pixel p advances along (cos rho, sin rho)
// in (east, north) from the header's first pixel, lines along
// (sin rho, -cos rho).  The line reader and the scene interface both lay
// the line out with this, in this order of operations.
inline void grid_line(double cos_rho, double sin_rho, double easting, double northing,
                      double size, int32_t line, std::size_t npix, double *x, double *y) {
    for (std::size_t p = 0; p < npix; ++p) {
        const double pd = static_cast<double>(p);
        x[p] = (cos_rho * pd * size + easting) + (sin_rho * line) * size;
        y[p] = (pd * sin_rho * size + northing) - (cos_rho * line) * size;
    }
}

// The report of a per-line array or work array that cannot be allocated.
extern const char kAngleDataMessage[];

}  // namespace vorpa::prism
