/*
 * Turns the longitude and latitude of a scene's pixels into a UTM grid whose cells each name the
 * scene pixel that fills them. Positions are gathered line by line in a GltBuilder, and build()
 * then picks a zone, projects the positions, settles the cell size and extent, sorts the pixels by
 * cell and chooses one for each cell it can fill. The gathered arrays stay as they were, so one
 * builder can serve several builds with different options. Failures are thrown as GltError.
 */
#include "glt.h"

#include <proj.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "scene_files.h"

namespace vorpa_cli {

namespace {

struct ContextCloser {
    void operator()(PJ_CONTEXT *c) const { proj_context_destroy(c); }
};
struct PjCloser {
    void operator()(PJ *p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextCloser>;
using Pj = std::unique_ptr<PJ, PjCloser>;

// A PROJ context of its own, so that builders on several threads share
// nothing, and with PROJ's log silenced (a refused zone is reported by the
// builder's own message).
Context make_context() {
    Context ctx(proj_context_create());
    if (!ctx) throw GltError("cannot set up a PROJ context");
    proj_log_level(ctx.get(), PJ_LOG_NONE);
    return ctx;
}

// Longitudes pass in either convention, -180 to 180 or 0 to 360. NaN fails, which drops the lines
// that were never added.
bool valid_position(double lon, double lat) {
    return std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= 360.0 &&
           std::fabs(lat) <= 90.0;
}

// The median of `values` (reordered); 0 for none.
double median(std::vector<double> &values) {
    if (values.empty()) return 0.0;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    // A partial ordering is enough to place the middle element. For an even count this is the
    // upper of the two middle values: 1, 2, 3, 4 gives 3.
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

double round_mm(double metres) { return std::round(metres * 1000.0) / 1000.0; }

}  // namespace

int utm_zone_of(double lon_deg) {
    // Any longitude is first wrapped into 0 to 360 east of the antimeridian: 190 becomes 10 and
    // lands in zone 2, while -190 becomes -10, then 350, and lands in zone 59.
    double lon = std::fmod(lon_deg + 180.0, 360.0);
    if (lon < 0) lon += 360.0;
    const int zone = static_cast<int>(std::floor(lon / 6.0)) + 1;
    // A tiny negative remainder plus 360 can round to exactly 360, which would give zone 61.
    return zone > 60 ? 60 : zone;
}

std::string utm_wkt(int zone, bool south) {
    Context ctx = make_context();
    // Zone 11 gives EPSG:32611 in the north and EPSG:32711 in the south.
    const std::string code = "EPSG:" + std::to_string((south ? 32700 : 32600) + zone);
    Pj crs(proj_create(ctx.get(), code.c_str()));
    const char *wkt = crs ? proj_as_wkt(ctx.get(), crs.get(), PJ_WKT1_GDAL, nullptr) : nullptr;
    if (wkt == nullptr) throw GltError("PROJ knows no coordinate system " + code);
    // The text belongs to the PROJ object, so it is copied into the returned string before crs and
    // ctx are destroyed.
    return wkt;
}

GltBuilder::GltBuilder(int lines, int pixels)
    : lines_(lines < 0 ? 0 : lines), pixels_(pixels < 0 ? 0 : pixels) {
    const std::size_t n = static_cast<std::size_t>(lines_) * static_cast<std::size_t>(pixels_);
    // NaN marks a pixel without a position until add_line() supplies one.
    lon_.assign(n, std::numeric_limits<double>::quiet_NaN());
    lat_.assign(n, std::numeric_limits<double>::quiet_NaN());
}

// Both arrays must hold a full line of pixels. A line number outside the scene is ignored, and a
// line given twice keeps the later values.
void GltBuilder::add_line(int line, const double *lon, const double *lat) {
    if (line < 0 || line >= lines_) return;
    const std::size_t first =
        static_cast<std::size_t>(line) * static_cast<std::size_t>(pixels_);
    std::copy(lon, lon + pixels_, lon_.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(lat, lat + pixels_, lat_.begin() + static_cast<std::ptrdiff_t>(first));
}

Glt GltBuilder::build(const GltOptions &options) const {
    const std::size_t np = static_cast<std::size_t>(pixels_);
    const std::size_t n = lon_.size();
    constexpr double kNone = HUGE_VAL;

    // The valid positions, and the zone of their mean longitude.
    std::vector<double> x(n), y(n);
    double lon_sum = 0.0, lat_sum = 0.0;
    std::size_t valid = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (valid_position(lon_[i], lat_[i])) {
            x[i] = lon_[i];
            y[i] = lat_[i];
            lon_sum += lon_[i];
            lat_sum += lat_[i];
            ++valid;
        } else {
            x[i] = kNone;
            y[i] = kNone;
        }
    }
    // Past this check there is at least one pixel, so the divisions by np further down are
    // defined.
    if (valid == 0) throw GltError("no pixel of the scene has a valid position");
    // Pixels and cells are counted in 32 bits.
    if (n >= (std::size_t{1} << 32))
        throw GltError("a scene of " + std::to_string(n) +
                       " pixels is too large for a lookup table");
    Glt glt;
    GltGrid &grid = glt.grid;
    // Zone 0 asks for an automatic choice, and options.south is then not consulted: the sign of
    // the mean latitude decides.
    if (options.zone != 0) {
        if (options.zone < 1 || options.zone > 60)
            throw GltError("UTM zone " + std::to_string(options.zone) +
                           " is not within 1 to 60");
        grid.zone = options.zone;
        grid.south = options.south;
    } else {
        grid.zone = utm_zone_of(lon_sum / static_cast<double>(valid));
        grid.south = lat_sum < 0.0;
    }

    // Every pixel projected once, in one call; HUGE_VAL stays HUGE_VAL.
    Context ctx = make_context();
    char definition[256];
    vorpa::scene_files::utm_definition(grid.zone, grid.south, definition, sizeof definition);
    Pj raw(proj_create_crs_to_crs(ctx.get(), vorpa::scene_files::kGeographicDefinition,
                                  definition, nullptr));
    // Normalizing fixes the axis order to longitude, latitude in and easting, northing out, as the
    // x and y arrays expect.
    Pj pj(raw ? proj_normalize_for_visualization(ctx.get(), raw.get()) : nullptr);
    if (!pj)
        throw GltError("cannot set up the transform to UTM zone " + std::to_string(grid.zone));
    // The arrays are converted in place: from here on x and y hold eastings and northings in
    // metres.
    if (n > 0)
        proj_trans_generic(pj.get(), PJ_FWD, x.data(), sizeof(double), n, y.data(),
                           sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
    std::vector<unsigned char> ok(n);
    double xmin = kNone, xmax = -kNone, ymin = kNone, ymax = -kNone;
    for (std::size_t i = 0; i < n; ++i) {
        ok[i] = std::isfinite(x[i]) && std::isfinite(y[i]) && x[i] != kNone;
        if (!ok[i]) continue;
        xmin = std::min(xmin, x[i]);
        xmax = std::max(xmax, x[i]);
        ymin = std::min(ymin, y[i]);
        ymax = std::max(ymax, y[i]);
    }
    // With no usable pixel xmin is still +infinity and xmax -infinity, so the comparison fails.
    if (!(xmin <= xmax)) throw GltError("no position of the scene converts into UTM");

    // The scene's own pixel spacing: the median distance between
    // neighbours across and along the lines; the larger of the two.
    {
        std::vector<double> across, along;
        across.reserve(n);
        along.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (!ok[i]) continue;
            // The last pixel of a line has no neighbour across: with 4 pixels per line, pixel 3
            // must not be paired with pixel 4, which starts the next line.
            if ((i % np) + 1 < np && ok[i + 1])
                across.push_back(std::hypot(x[i + 1] - x[i], y[i + 1] - y[i]));
            if (i + np < n && ok[i + np])
                along.push_back(std::hypot(x[i + np] - x[i], y[i + np] - y[i]));
        }
        glt.scene_spacing_m = std::max(median(across), median(along));
    }
    // The requested resolution comes first, then the scene's stated pixel size, then the measured
    // spacing rounded to the centimetre. The negated tests let NaN fall through to the next choice
    // as well.
    double size = options.resolution_m;
    // A grid's pixel size taken to the micrometre: the AVIRIS record holds
    // it in single precision (16.4 as 16.399999618...).
    if (!(size > 0)) size = std::round(options.scene_pixel_m * 1e6) / 1e6;
    if (!(size > 0)) size = std::round(glt.scene_spacing_m * 100.0) / 100.0;
    if (!(size > 0) || !std::isfinite(size))
        throw GltError("the scene's pixel spacing cannot be measured; give a resolution");
    grid.cell_size = size;
    // Half the diagonal of a square as wide as the cell or the pixel spacing, whichever is larger,
    // so gaps between sparse pixels are bridged on a fine grid.
    glt.reach_m = std::sqrt(0.5) * std::max(size, glt.scene_spacing_m);

    // Half a cell of margin puts the westernmost and northernmost pixels at cell centres, to
    // within the rounding. With eastings 100 to 130 and 10 m cells, west is 95 and the width
    // floor(35 / 10) + 1 = 4.
    grid.west = round_mm(xmin - size / 2);
    grid.north = round_mm(ymax + size / 2);
    const double w = std::floor((xmax - grid.west) / size) + 1.0;
    const double h = std::floor((grid.north - ymin) / size) + 1.0;
    // Tested in floating point, before the sizes are narrowed to int.
    if (!(w * h <= static_cast<double>(kMaxCells))) {
        // Whole numbers and a shortest decimal, whatever the caller's locale.
        char metres[32];
        const auto end =
            std::to_chars(metres, metres + sizeof metres - 1, size, std::chars_format::fixed);
        *end.ptr = '\0';
        char text[200];
        std::snprintf(text, sizeof text,
                      "a grid of %.0f x %.0f cells of %s m is too large (at most %zu cells)", w,
                      h, metres, kMaxCells);
        throw GltError(text);
    }
    grid.width = static_cast<int>(w);
    grid.height = static_cast<int>(h);
    const std::size_t width = static_cast<std::size_t>(grid.width);
    const std::size_t cells = width * static_cast<std::size_t>(grid.height);

    // Counting sort of the pixels by cell, in scene order within a cell.
    const auto col_of = [&](double e) {
        const double c = std::floor((e - grid.west) / size);
        return c < 0 ? 0 : c >= w ? grid.width - 1 : static_cast<int>(c);
    };
    const auto row_of = [&](double nn) {
        const double r = std::floor((grid.north - nn) / size);
        return r < 0 ? 0 : r >= h ? grid.height - 1 : static_cast<int>(r);
    };
    std::vector<uint32_t> cell_of(n, 0);
    std::vector<uint32_t> start(cells + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!ok[i]) continue;
        cell_of[i] = static_cast<uint32_t>(static_cast<std::size_t>(row_of(y[i])) * width +
                                           static_cast<std::size_t>(col_of(x[i])));
        // Counts go one place up so that the running sum turns them into start offsets: cells
        // holding 2, 0 and 3 pixels give 0, 2, 2, 5. Cell c then owns order[start[c]] up to, not
        // including, order[start[c + 1]], and equal offsets mean an empty cell.
        ++start[cell_of[i] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<uint32_t> order(start[cells]);
    {
        // The write positions advance in a copy, because start is still needed to look cells up.
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            if (ok[i]) order[next[cell_of[i]]++] = static_cast<uint32_t>(i);
    }

    glt.x.assign(cells, 0);
    glt.y.assign(cells, 0);
    const auto take = [&](std::size_t cell, uint32_t i) {
        glt.x[cell] = static_cast<int32_t>(i % np) + 1;
        glt.y[cell] = static_cast<int32_t>(i / np) + 1;
        ++glt.filled;
    };
    const double reach2 = glt.reach_m * glt.reach_m;
    // Cells to search on each side of an empty one: a 21.2 m reach over 10 m cells needs 3.
    const int rings = static_cast<int>(std::ceil(glt.reach_m / size));
    for (int row = 0; row < grid.height; ++row) {
        const double cy = grid.north - (row + 0.5) * size;
        for (int col = 0; col < grid.width; ++col) {
            const double cx = grid.west + (col + 0.5) * size;
            const std::size_t cell = static_cast<std::size_t>(row) * width + col;
            double best = HUGE_VAL;
            uint32_t best_i = 0;
            if (start[cell] < start[cell + 1]) {
                // The pixel inside the cell nearest its centre; the first
                // in scene order of equals (the cell lists them in order).
                for (uint32_t k = start[cell]; k < start[cell + 1]; ++k) {
                    const uint32_t i = order[k];
                    const double d = (x[i] - cx) * (x[i] - cx) + (y[i] - cy) * (y[i] - cy);
                    if (d < best) {
                        best = d;
                        best_i = i;
                    }
                }
                take(cell, best_i);
                continue;
            }
            // An empty cell: the nearest pixel within reach in the cells
            // around it.
            for (int r = std::max(0, row - rings); r <= std::min(grid.height - 1, row + rings);
                 ++r) {
                for (int c = std::max(0, col - rings);
                     c <= std::min(grid.width - 1, col + rings); ++c) {
                    const std::size_t around = static_cast<std::size_t>(r) * width + c;
                    for (uint32_t k = start[around]; k < start[around + 1]; ++k) {
                        const uint32_t i = order[k];
                        const double d = (x[i] - cx) * (x[i] - cx) + (y[i] - cy) * (y[i] - cy);
                        // Cells are visited in grid order, not scene order, so equal distances are
                        // settled explicitly in favour of the lower scene index.
                        if (d <= reach2 && (d < best || (d == best && i < best_i))) {
                            best = d;
                            best_i = i;
                        }
                    }
                }
            }
            // When nothing was in reach, best is still HUGE_VAL and the cell keeps its 0.
            if (best <= reach2) take(cell, best_i);
        }
    }
    return glt;
}

}  // namespace vorpa_cli
