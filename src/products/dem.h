// A digital elevation model for the terrain of the exports: any raster GDAL
// opens (GeoTIFF, VRT, ENVI, ...) in any coordinate reference system, sampled
// at longitudes and latitudes on WGS84.
//
// At a point the model gives
//   - the ground elevation: the bilinear value of the four cells whose
//     centres surround the point (within the outer half cell of the raster
//     the nearest edge cells are used);
//   - slope and aspect of the ground in its true local frame: the gradient
//     of Horn's method (as `gdaldem slope` and `gdaldem aspect` take it) at
//     the cell holding the point, along the model's own axes, carried to a
//     metre of ground east and north at the point.  In a projected CRS the
//     projection's partial derivatives there (PROJ's proj_factors: the
//     meridian convergence that turns grid north from true north, and the
//     scale factors) do it; in a geographic one the WGS84 radii of
//     curvature at the point's latitude.  Slope in degrees from the
//     horizontal, aspect in degrees clockwise from true north, the direction
//     the ground faces (downhill), in [0, 360).  On a north-aligned conformal
//     grid of true scale this is gdaldem's.  A cell on the raster's edge, or
//     next to a nodata cell, has no slope.
//
// Thread safety: sample_line may be called from several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vorpa_cli {

// The heights a ground may have, metres: from below the Dead Sea's shore to
// above Everest.  A model's cell outside them is taken as one without a
// value (a nodata the file does not declare, such as -3.4e38), a constant
// ground outside them is refused.
constexpr double kLowestGround_m = -500.0;
constexpr double kHighestGround_m = 9000.0;

// Whether `metres` is a height a ground may have (NaN is not).
inline bool possible_ground(double metres) {
    return metres >= kLowestGround_m && metres <= kHighestGround_m;
}

// The terrain at one point.
struct TerrainPoint {
    bool has_elevation = false;  // false: outside the model or on its nodata
    bool has_slope = false;      // false as well at the edge or beside nodata
    double elevation_m = 0;
    double slope_deg = 0;   // 0: flat
    double aspect_deg = 0;  // 0 on flat ground
};

class Dem {
public:
    // Tiles of 64 x 64 cells kept by default: 64 MiB of values.
    static constexpr std::size_t kMaxTiles = 2048;

    // Opens `path` (its first band is read in tiles of 64 x 64 cells as
    // pixels reach them, at most `max_tiles` kept, the least recently used
    // let go first: memory bounded whatever the model's size or cell size);
    // throws a Failure naming the file and what is wrong (not a raster, no
    // CRS, rotated grid, ...).
    static std::unique_ptr<Dem> open(const std::string &path,
                                     std::size_t max_tiles = kMaxTiles);
    virtual ~Dem() = default;

    const std::string &path() const { return path_; }

    // The terrain at n points given by lon[i], lat[i] (degrees on WGS84);
    // a point that is not finite, or cannot be transformed into the model's
    // CRS, is outside.
    virtual void sample_line(const double *lon, const double *lat, std::size_t n,
                             TerrainPoint *out) const = 0;

protected:
    explicit Dem(std::string path) : path_(std::move(path)) {}

private:
    std::string path_;
};

}  // namespace vorpa_cli
