// The units an AVIRIS scene is opened with, shared by open_aviris and the
// scene interface: each works on what its caller hands it (a record, work
// arrays, an open stream) and says what went wrong with a fault code instead
// of a report, so that each caller reports it in its own way.
#pragma once

#include <cstdio>

#include "ephemeris/sun_cache.h"
#include "vorpa.h"

namespace vorpa::aviris {

// What building the altitude table found wrong; `record` names the record
// of kNotANumber (from 0).
struct AltitudeFault {
    enum Kind { kNone, kNotANumber, kSameDistance, kNoMemory } kind = kNone;
    int record = 0;
};

// The altitude table of `records` (at least 3) ephemeris records of six
// float64 each, `table`: refLon and refLat of the first record, distMin,
// distMax, altSpline and altAccel of `data`.  `distance` and `elevation`
// are work arrays of `records` values each.
AltitudeFault build_altitude_table(AvirisPrivateData *data, const double *table, int records,
                                   double *distance, double *elevation);

// What reading a navigation track found wrong: a line (from 1) that does not
// hold its four values, or a track that ends after `line` lines.
struct TrackFault {
    enum Kind { kNone, kBadLine, kShort } kind = kNone;
    int line = 0;
};

// Reads the first `lines` data lines of a navigation track: time of day into
// utc[i], altitude into alt[i], latitude and longitude into lat[i] and
// lon[i], and i into index[i].
// Makes the longitudes of a track continuous: each within 180 degrees of
// the one before, by whole turns.  A track across the antimeridian written
// as flown (+179.999 then -179.999) is then fitted as the straight line it
// is (-179.999 becomes 180.001); a track that does not cross keeps every
// value exactly.
void unwrap_longitudes(double *lon, int count);

TrackFault read_track(std::FILE *fp, int lines, float *utc, float *alt, double *lat,
                      double *lon, double *index);

// The whole geometry of a scene of `lines` x `samples` from its track
// (read_track's arrays; utc and alt already in the record): lon, lat and the
// four angles of every pixel, and the time fields of the last line, into
// `data`, which gets haveNav = 1.  `look` is a work array of `samples`
// vectors.  The Sun's nutation cache is `cache`, or the process-wide one
// when null.
void track_geometry(AvirisPrivateData *data, int lines, int samples, const double *index,
                    const double *lat, const double *lon, NavVector *look,
                    NutationCache *cache);

}  // namespace vorpa::aviris
