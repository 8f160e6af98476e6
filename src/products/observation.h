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
// used (aircraft altitude - path length x cos(to-sensor zenith)).  Given a
// terrain model or an elevation, the bands that depend on the ground (path
// length, slope, aspect, cos i) are computed over it even where the file
// holds them, so that ground + path length x cos(to-sensor zenith) is the
// aircraft's altitude.
//
// Every pixel is whole in each file: a pixel without a position is the fill
// in every location and observation band; elsewhere each band holds a value
// (a value the file marks as missing is computed instead, from the scene's
// own angles and times, which say in the quality byte when they were
// replaced), or, where even that cannot be had, the pixel is the fill in
// every observation band.  Where the terrain model has no ground (off it,
// on its nodata, or at its edge for the slope), the ground falls back to the
// constant elevation (--elevation, default 0) and flat, and the pixel's
// quality byte gets kQualityTerrainFallback.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The quality bit of an exported pixel whose ground is not the terrain
// model's (the constant elevation, flat) or, on the instrument's own ground,
// whose path length is missing (the same fallback).  Beside the scene's
// VORPA_QUALITY_ bits, which never use it.
constexpr std::uint8_t kQualityTerrainFallback = 0x20;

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

// The pixels whose ground fell back (kQualityTerrainFallback), by why.
struct TerrainFills {
    long no_ground = 0;  // no elevation: the constant elevation, flat
    long no_slope = 0;   // an elevation but no slope: flat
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
    // `quality` (the line's quality bytes, may be null) gets
    // kQualityTerrainFallback where the ground fell back.  Throws a Failure
    // when a ground elevation is at or above the aircraft.
    void compute(const SceneLine &line, const float *source_bands, double *location,
                 float *observation, std::uint8_t *quality);

    // Pixels so far with a position whose ground fell back: outside the
    // terrain model, on its nodata, or without the path length the ground
    // comes from (no ground); at the model's edge or beside its nodata (no
    // slope).
    const TerrainFills &terrain_fills() const { return terrain_fills_; }
    // Pixels so far with a position whose ground elevation is the terrain
    // model's.
    long terrain_covered() const { return terrain_covered_; }

private:
    ExportTerrain terrain_;
    int passed_ = 0;
    bool from_path_ = false;  // the ground from the observation file's path lengths
    std::vector<TerrainPoint> ground_;
    static constexpr std::uint8_t kNoGround = 1, kNoSlope = 2;
    std::vector<std::uint8_t> fallback_;  // 0, or why the pixel's ground fell back
    TerrainFills terrain_fills_;
    long terrain_covered_ = 0;
};

}  // namespace vorpa_cli
