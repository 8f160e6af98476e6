// The geometry lookup table (GLT) of a scene: a north-up grid in a UTM zone
// and, for each of its cells, the scene pixel nearest the cell's centre.
// Independent of any file format: it takes the per-pixel longitude and
// latitude of the scene's lines and gives the grid and the two int32 tables
// the spaceborne products call glt_x and glt_y.
//
// How the table is built, in time linear in the scene's pixels:
//  1. every valid pixel is projected once into the UTM zone;
//  2. the grid covers the projected pixels: its west and north edges half a
//     cell beyond the westernmost and northernmost pixel (rounded to the
//     millimetre), so a north-up scene's pixels fall on its cell centres;
//  3. every pixel is put into the cell it falls in (a counting sort); a cell
//     holding pixels points at the one nearest its centre;
//  4. a cell holding none points at the scene pixel nearest its centre
//     within the reach, sqrt(2)/2 times the larger of the cell size and the
//     scene's own pixel spacing (the half-diagonal of a pixel's footprint),
//     found among the pixels of the cells around it; 0 where there is none.
// Equal distances go to the pixel read first in scene order (line, then
// pixel), so the table is the same on every run and machine.  Each step runs
// on many threads (runs of pixels, or bands of the grid's rows, each), and
// the table is the same bit for bit on any number of them.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorpa_cli {

// A north-up grid in UTM (WGS84): cell (row, col) covers eastings
// west + col * cell_size to west + (col + 1) * cell_size and northings
// north - (row + 1) * cell_size to north - row * cell_size.
struct GltGrid {
    int zone = 0;
    bool south = false;
    // A grid in longitude and latitude on WGS84 (EPSG:4326) instead: west,
    // north and cell_size in degrees, cells square in degrees.
    bool geographic = false;
    double west = 0;       // m, western edge of column 0
    double north = 0;      // m, northern edge of row 0
    double cell_size = 0;  // m
    int width = 0;         // columns
    int height = 0;        // rows

    // GDAL's six numbers: west, cell size, 0, north, 0, -cell size.
    std::array<double, 6> geotransform() const {
        return {west, cell_size, 0.0, north, 0.0, -cell_size};
    }
    int epsg() const { return geographic ? 4326 : (south ? 32700 : 32600) + zone; }
};

struct Glt {
    GltGrid grid;
    // grid.height x grid.width, row after row: the 1-based pixel (x) and
    // line (y) of the scene pixel each cell takes; 0 in both for none.
    std::vector<int32_t> x;
    std::vector<int32_t> y;
    double reach_m = 0;          // how far from a cell's centre a pixel may be
    double scene_spacing_m = 0;  // the scene's own pixel spacing, as measured
    std::size_t filled = 0;      // cells that point at a pixel

    std::size_t cells() const { return x.size(); }
};

struct GltOptions {
    // A geographic grid (EPSG:4326, as EMIT's products have it): cells of
    // resolution_m (or the scene's pixel size) turned into degrees of
    // latitude at the scene's mean latitude; zone and south are not read.
    bool geographic = false;
    int zone = 0;              // UTM zone 1..60; 0: the zone of the scene's mean longitude
    bool south = false;        // southern form (read only when zone is given)
    double resolution_m = 0;   // cell size; 0: scene_pixel_m, or the measured spacing
    double scene_pixel_m = 0;  // the scene's grid pixel size, where it has a grid
    // A resolution given may be no finer than this fraction of the scene's
    // measured pixel spacing (a finer grid only repeats each pixel in more
    // cells); 0: any, up to kMaxCells.
    double finest_fraction = 0;
};

// Why a table cannot be built: no valid position, a grid too large, a zone
// PROJ refuses.  The message is a sentence without the file's name.
class GltError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GltBuilder {
public:
    // The most cells a table may have (about 1 GiB of tables).
    static constexpr std::size_t kMaxCells = std::size_t{1} << 27;

    GltBuilder(int lines, int pixels);

    // The positions of line `line` (from 0), `pixels` values each, degrees;
    // any order of lines.  A value that is not finite, or outside
    // [-360, 360] / [-90, 90], marks a pixel without a position.
    void add_line(int line, const double *lon, const double *lat);

    // Builds the table from the lines given so far (a line never given has
    // no positions) on `threads` threads (0: one per usable core); the same
    // table on any number.  Throws GltError.
    Glt build(const GltOptions &options, unsigned threads) const;

private:
    int lines_, pixels_;
    std::vector<double> lon_, lat_;
};

// The UTM zone (1..60) of a longitude in degrees.
int utm_zone_of(double lon_deg);

// The WKT (GDAL's WKT1 form) and the PROJ definition of UTM `zone` on WGS84.
std::string utm_wkt(int zone, bool south);

// The WKT (GDAL's WKT1 form) of longitude and latitude on WGS84 (EPSG:4326).
std::string geographic_wkt();

}  // namespace vorpa_cli
