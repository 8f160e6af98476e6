// Pieces shared by the PRISM opener and line reader; not exported.
#pragma once

#include <cstddef>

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

// The report of a per-line array or work array that cannot be allocated.
extern const char kAngleDataMessage[];

}  // namespace vorpa::prism
