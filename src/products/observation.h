// The observation geometry of a scan line in the eleven bands that
// atmospheric-correction and BRDF tools read beside the radiance, and the
// location bands (longitude, latitude, ground elevation) beside them.
//
// Where the scene's own observation image holds a band (the AVIRIS
// observation files: path length, to-sensor and to-sun azimuth and zenith,
// phase, slope, aspect, cos i, UTC time, and in the eleven-band form the
// Earth-Sun distance), the band is passed through as the file holds it; the
// others are computed over the terrain the export was given: a terrain model
// (--dem), a constant ground elevation (--elevation), or, on a scene whose
// file gives the path length, the ground the instrument's own processing
// used (aircraft altitude - path length x cos(to-sensor zenith)).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dem.h"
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

// Where the ground of the location and observation bands comes from.
struct ExportTerrain {
    double elevation_m = 0;        // the constant ground elevation (--elevation)
    bool elevation_given = false;  // --elevation was given
    const Dem *dem = nullptr;      // the terrain model (--dem), or none
};

// Earth-Sun distance in astronomical units at a Unix time, from the
// library's solar ephemeris.
float earth_sun_distance_au(double unix_seconds);

// UTC time of day of a Unix time, decimal hours.
double utc_hours(double unix_seconds);

// An azimuth clockwise from north in [0, 360): an azimuth already there is
// kept bit for bit, a negative one gets 360 added (and one that then rounds
// to 360 becomes 0), one of 360 or more loses 360.
inline float azimuth_0_360(float azimuth) {
    if (azimuth < 0.0f) {
        const float a = azimuth + 360.0f;
        return a >= 360.0f ? 0.0f : a;
    }
    return azimuth >= 360.0f ? azimuth - 360.0f : azimuth;
}

// The observation bands the export takes from the scene's own observation
// image: the first observation_bands() of the eleven when the scene has the
// ten- or eleven-band file, else none.
int passed_observation_bands(const Scene &scene);

// The header texts of one export: each observation band and where it comes
// from, and where the ground elevation comes from.
std::vector<std::string> observation_band_descriptions(const Scene &scene,
                                                       const ExportTerrain &terrain);
std::string elevation_description(const Scene &scene, const ExportTerrain &terrain);

// The pixels whose terrain bands hold the fill, by which of them do.
struct TerrainFills {
    long no_ground = 0;  // no elevation: elevation, path length, slope, aspect and cos i
    long no_slope = 0;   // an elevation but no slope: slope, aspect and cos i
    TerrainFills &operator+=(const TerrainFills &other) {
        no_ground += other.no_ground;
        no_slope += other.no_slope;
        return *this;
    }
};

// Computes the location and observation bands of a scene's lines.  One per
// reading thread (it keeps its work buffers and its count).
class LineGeometry {
public:
    LineGeometry(const Scene &scene, const ExportTerrain &terrain);

    // The three location bands (lon, lat, elevation; out[band * pixels +
    // pixel]) and the eleven observation bands (likewise) of `line`;
    // kExportFill where a value cannot be had.  `source_bands` holds the
    // line's bands of the scene's observation image as the file holds them
    // (Scene::read_observation), or is null for a scene without one.
    // Throws a Failure when a ground elevation is at or above the
    // aircraft.
    void compute(const SceneLine &line, const float *source_bands, double *location,
                 float *observation);

    // Pixels so far whose terrain bands hold the fill: outside the terrain
    // model, on its nodata, or without the path length the ground comes
    // from (no ground); at the model's edge or beside its nodata (no slope).
    const TerrainFills &terrain_fills() const { return terrain_fills_; }

private:
    ExportTerrain terrain_;
    int passed_ = 0;
    bool from_path_ = false;  // the ground from the observation file's path lengths
    std::vector<TerrainPoint> ground_;
    TerrainFills terrain_fills_;
};

}  // namespace vorpa_cli
