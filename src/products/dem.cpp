#include "dem.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gdal_calls.h"
#include "status.h"

namespace vorpa_cli {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The WGS84 ellipsoid: semi-major axis, m, and first eccentricity squared.
constexpr double kSemiMajor = 6378137.0;
constexpr double kEccentricitySq = 0.00669437999014132;

// Metres of ground per radian of longitude (the prime vertical radius times
// cos lat) and per radian of latitude (the meridian radius) at latitude
// `lat` (radians), in units of the semi-major axis.
void ground_per_radian(double lat, double *east, double *north) {
    const double s = std::sin(lat);
    const double w = std::sqrt(1.0 - kEccentricitySq * s * s);
    *east = std::cos(lat) / w;
    *north = (1.0 - kEccentricitySq) / (w * w * w);
}

// The model's projection alone (its CRS's PROJ string without "+type=crs"),
// for proj_factors: handed a CRS object, PROJ builds its operation again at
// every call.  Null when the CRS has no such string (a geographic one, or
// one PROJ cannot write so).
PJ *bare_projection(PJ_CONTEXT *ctx, PJ *crs) {
    const char *def = proj_as_proj_string(ctx, crs, PJ_PROJ_5, nullptr);
    if (def == nullptr) return nullptr;
    std::string text = def;
    const std::string tag = " +type=crs";
    const std::size_t at = text.find(tag);
    if (at != std::string::npos) text.erase(at, tag.size());
    return proj_create(ctx, text.c_str());
}

// Metres of one unit of the CRS's first axis (1 for metres, 0.3048006 for
// US survey feet); 1 when PROJ does not say.
double axis_unit_metres(PJ_CONTEXT *ctx, PJ *crs) {
    PJ *cs = proj_crs_get_coordinate_system(ctx, crs);
    double factor = 0.0;
    if (cs == nullptr || !proj_cs_get_axis_info(ctx, cs, 0, nullptr, nullptr, nullptr, &factor,
                                                nullptr, nullptr, nullptr))
        factor = 0.0;
    proj_destroy(cs);
    return factor > 0.0 && std::isfinite(factor) ? factor : 1.0;
}

// GDAL's own messages go to the failure text, not to standard error.
class QuietGdal {
public:
    QuietGdal() {
        static std::once_flag registered;
        std::call_once(registered, [] { gdal("export").GDALAllRegister(); });
        gdal("export").CPLPushErrorHandler(gdal("export").CPLQuietErrorHandler);
        gdal("export").CPLErrorReset();
    }
    ~QuietGdal() { gdal("export").CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal &) = delete;
    QuietGdal &operator=(const QuietGdal &) = delete;
    static std::string last() {
        const char *m = gdal("export").CPLGetLastErrorMsg();
        return m != nullptr && *m != '\0' ? std::string(": ") + m : std::string();
    }
};

class GdalDem : public Dem {
public:
    GdalDem(const std::string &path, std::size_t max_tiles)
        : Dem(path), max_tiles_(std::max<std::size_t>(max_tiles, 1)) {
        QuietGdal quiet;
        GDALDatasetH ds = gdal("export").GDALOpen(path.c_str(), GA_ReadOnly);
        if (ds == nullptr) fail("not a raster GDAL can read" + QuietGdal::last());
        // Kept open for the tiles read as pixels reach them (closed here
        // when the model is refused).
        struct Closer {
            GDALDatasetH ds;
            ~Closer() {
                if (ds != nullptr) gdal("export").GDALClose(ds);
            }
        } closer{ds};
        nx_ = gdal("export").GDALGetRasterXSize(ds);
        ny_ = gdal("export").GDALGetRasterYSize(ds);
        if (gdal("export").GDALGetRasterCount(ds) < 1 || nx_ < 1 || ny_ < 1)
            fail("the raster has no values");
        if (gdal("export").GDALGetGeoTransform(ds, gt_) != CE_None)
            fail("the raster has no geotransform");
        if (gt_[2] != 0.0 || gt_[4] != 0.0) fail("the raster's grid is rotated");
        if (gt_[1] == 0.0 || gt_[5] == 0.0 || !std::isfinite(gt_[1]) || !std::isfinite(gt_[5]))
            fail("the raster's cell size is zero");
        const char *wkt = gdal("export").GDALGetProjectionRef(ds);
        if (wkt == nullptr || *wkt == '\0')
            fail("the raster names no coordinate reference system");
        OGRSpatialReferenceH srs = gdal("export").OSRNewSpatialReference(wkt);
        geographic_ = srs != nullptr && gdal("export").OSRIsGeographic(srs) != 0;
        if (srs != nullptr) gdal("export").OSRDestroySpatialReference(srs);

        band_ = gdal("export").GDALGetRasterBand(ds, 1);
        int has_nodata = 0;
        nodata_ = gdal("export").GDALGetRasterNoDataValue(band_, &has_nodata);
        has_nodata_ = has_nodata != 0;
        // The first tile read now, so that a model whose values cannot be
        // read is refused before anything is written.
        tile(0, 0);

        ctx_ = proj_context_create();
        PJ *raw = proj_create_crs_to_crs(ctx_, "EPSG:4326", wkt, nullptr);
        if (raw != nullptr) {
            pj_ = proj_normalize_for_visualization(ctx_, raw);
            proj_destroy(raw);
        }
        if (pj_ == nullptr) {
            proj_context_destroy(ctx_);
            ctx_ = nullptr;
            fail(
                "its coordinate reference system cannot be reached from WGS84 longitude "
                "and latitude");
        }
        if (!geographic_) {
            PJ *crs = proj_create(ctx_, wkt);
            if (crs != nullptr) {
                projection_ = bare_projection(ctx_, crs);
                unit_m_ = axis_unit_metres(ctx_, crs);
                proj_destroy(crs);
            }
        }
        ds_ = ds;
        closer.ds = nullptr;
    }
    ~GdalDem() override {
        proj_destroy(projection_);
        proj_destroy(pj_);
        proj_context_destroy(ctx_);
        if (ds_ != nullptr) gdal("export").GDALClose(ds_);
    }
    GdalDem(const GdalDem &) = delete;
    GdalDem &operator=(const GdalDem &) = delete;

    void sample_line(const double *lon, const double *lat, std::size_t n,
                     TerrainPoint *out) const override {
        std::vector<double> x(lon, lon + n), y(lat, lat + n);
        // The PROJ object, the GDAL dataset and the tiles serve one thread
        // at a time.
        std::lock_guard<std::mutex> hold(mutex_);
        proj_errno_reset(pj_);
        proj_trans_generic(pj_, PJ_FWD, x.data(), sizeof(double), n, y.data(), sizeof(double),
                           n, nullptr, 0, 0, nullptr, 0, 0);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = TerrainPoint();
            if (std::isfinite(lon[i]) && std::isfinite(lat[i]) && std::isfinite(x[i]) &&
                std::isfinite(y[i]))
                sample(x[i], y[i], lon[i], lat[i], &out[i]);
        }
    }

private:
    [[noreturn]] void fail(const std::string &what) const {
        throw vorpa_products::Failure(path() + ": " + what, VORPA_ERR_FORMAT);
    }

    bool valid(double v) const { return possible_ground(v) && !(has_nodata_ && v == nodata_); }
    // The model is read in tiles of kTile x kTile cells as pixels reach
    // them (a scene touches a small part of a large model), and at most
    // max_tiles_ of them are kept, the least recently used let go first: the
    // tiles of the lines being sampled, whatever the model's size or cell
    // size.  A model of 1 cm cells puts each pixel in a tile of its own.
    static constexpr int kTile = 64;
    struct Tile {
        std::vector<double> values;
        std::list<long>::iterator used;  // its place in used_, latest first
    };
    const Tile &tile(int tx, int ty) const {
        const long key = static_cast<long>(ty) * ((nx_ + kTile - 1) / kTile) + tx;
        auto found = tiles_.find(key);
        if (found != tiles_.end()) {
            used_.splice(used_.begin(), used_, found->second.used);
            return found->second;
        }
        const int c0 = tx * kTile, r0 = ty * kTile;
        const int w = std::min(kTile, nx_ - c0), h = std::min(kTile, ny_ - r0);
        Tile t;
        if (tiles_.size() >= max_tiles_) {
            // The oldest tile's values are taken over for the new one.
            auto oldest = tiles_.find(used_.back());
            t.values = std::move(oldest->second.values);
            tiles_.erase(oldest);
            used_.pop_back();
        }
        t.values.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        QuietGdal quiet;
        if (gdal("export").GDALRasterIO(band_, GF_Read, c0, r0, w, h, t.values.data(), w, h,
                                        GDT_Float64, 0, 0) != CE_None)
            fail("cannot read its values" + QuietGdal::last());
        used_.push_front(key);
        t.used = used_.begin();
        return tiles_.emplace(key, std::move(t)).first->second;
    }
    double at(int col, int row) const {
        const Tile &t = tile(col / kTile, row / kTile);
        const int w = std::min(kTile, nx_ - col / kTile * kTile);
        return t.values[static_cast<std::size_t>(row % kTile) * static_cast<std::size_t>(w) +
                        static_cast<std::size_t>(col % kTile)];
    }

    // The change of the model's x and y (its CRS's units) over a metre of
    // ground east and north at lon, lat (degrees): j[0] = dx/dE, j[1] = dx/dN,
    // j[2] = dy/dE, j[3] = dy/dN.  From the projection's partial derivatives
    // (proj_factors: the meridian convergence and the scale factors in one),
    // in degrees for a geographic model, else by differences of the
    // transform over a tenth of an arc second.  False where the ground has
    // no east (at a pole) or the model's CRS gives no number.
    bool ground_to_model(double lon, double lat, double x, double y, double j[4]) const {
        const double phi = lat * kPi / 180.0;
        double east, north;  // per radian, in semi-major axes
        ground_per_radian(phi, &east, &north);
        if (!(east > 1e-9)) return false;
        if (geographic_) {
            j[0] = 180.0 / kPi / (kSemiMajor * east);
            j[1] = 0.0;
            j[2] = 0.0;
            j[3] = 180.0 / kPi / (kSemiMajor * north);
            return true;
        }
        if (projection_ != nullptr) {
            const PJ_COORD lp = proj_coord(lon * kPi / 180.0, phi, 0.0, 0.0);
            proj_errno_reset(projection_);
            const PJ_FACTORS f = proj_factors(projection_, lp);
            if (proj_errno(projection_) == 0) {
                // The derivatives are in semi-major axes per radian.
                j[0] = f.dx_dlam / east / unit_m_;
                j[1] = f.dx_dphi / north / unit_m_;
                j[2] = f.dy_dlam / east / unit_m_;
                j[3] = f.dy_dphi / north / unit_m_;
                if (std::isfinite(j[0] + j[1] + j[2] + j[3])) return true;
            }
        }
        const double step = 1.0 / 36000.0;  // degrees
        double px[2] = {lon + step, lon}, py[2] = {lat, lat + step};
        proj_trans_generic(pj_, PJ_FWD, px, sizeof(double), 2, py, sizeof(double), 2, nullptr,
                           0, 0, nullptr, 0, 0);
        const double metres = step * kPi / 180.0 * kSemiMajor;
        j[0] = (px[0] - x) / (metres * east);
        j[2] = (py[0] - y) / (metres * east);
        j[1] = (px[1] - x) / (metres * north);
        j[3] = (py[1] - y) / (metres * north);
        return std::isfinite(j[0] + j[1] + j[2] + j[3]);
    }

    // x, y in the model's CRS; lon, lat the point's, degrees.
    void sample(double x, double y, double lon, double lat, TerrainPoint *t) const {
        // Position in cells from the raster's corner.
        const double u = (x - gt_[0]) / gt_[1];
        const double v = (y - gt_[3]) / gt_[5];
        if (!(u >= 0.0 && u <= nx_ && v >= 0.0 && v <= ny_)) return;

        // Bilinear between the centres of the cells around the point.
        const auto corner = [](double w, int size, int *i0, double *frac) {
            double c = std::min(std::max(w - 0.5, 0.0), static_cast<double>(size - 1));
            int i = std::min(static_cast<int>(std::floor(c)), std::max(size - 2, 0));
            *i0 = i;
            *frac = size > 1 ? c - i : 0.0;
        };
        int c0, r0;
        double fx, fy;
        corner(u, nx_, &c0, &fx);
        corner(v, ny_, &r0, &fy);
        const int c1 = std::min(c0 + 1, nx_ - 1), r1 = std::min(r0 + 1, ny_ - 1);
        const double z00 = at(c0, r0), z10 = at(c1, r0), z01 = at(c0, r1), z11 = at(c1, r1);
        if (!valid(z00) || !valid(z10) || !valid(z01) || !valid(z11)) return;
        t->elevation_m =
            (z00 * (1.0 - fx) + z10 * fx) * (1.0 - fy) + (z01 * (1.0 - fx) + z11 * fx) * fy;
        t->has_elevation = true;

        // Horn's method on the 3 x 3 window around the cell holding the point.
        const int col = std::min(static_cast<int>(u), nx_ - 1);
        const int row = std::min(static_cast<int>(v), ny_ - 1);
        if (col < 1 || row < 1 || col + 1 >= nx_ || row + 1 >= ny_) return;
        double w[3][3];
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                w[j][i] = at(col - 1 + i, row - 1 + j);
                if (!valid(w[j][i])) return;
            }
        // Change of elevation along the model's x and y (per unit of its CRS).
        const double dzdx =
            ((w[0][2] + 2.0 * w[1][2] + w[2][2]) - (w[0][0] + 2.0 * w[1][0] + w[2][0])) /
            (8.0 * gt_[1]);
        const double dzdy =
            ((w[2][0] + 2.0 * w[2][1] + w[2][2]) - (w[0][0] + 2.0 * w[0][1] + w[0][2])) /
            (8.0 * gt_[5]);
        // The same gradient over the ground in true east and north: the
        // model's axes turned by the meridian convergence and stretched by
        // the projection's scale factors at the point.
        double j[4];
        if (!ground_to_model(lon, lat, x, y, j)) return;
        const double dzde = dzdx * j[0] + dzdy * j[2];
        const double dzdn = dzdx * j[1] + dzdy * j[3];
        t->has_slope = true;
        t->slope_deg = std::atan(std::sqrt(dzde * dzde + dzdn * dzdn)) * 180.0 / kPi;
        if (dzde == 0.0 && dzdn == 0.0) {
            t->aspect_deg = 0.0;
            return;
        }
        // The ground faces downhill: east and north components of -grad z.
        double aspect = std::atan2(-dzde, -dzdn) * 180.0 / kPi;
        if (aspect < 0.0) aspect += 360.0;
        if (aspect >= 360.0) aspect = 0.0;
        t->aspect_deg = aspect;
    }

    std::size_t max_tiles_;
    int nx_ = 0, ny_ = 0;
    double gt_[6] = {};
    bool geographic_ = false;
    bool has_nodata_ = false;
    double nodata_ = 0;
    GDALDatasetH ds_ = nullptr;
    GDALRasterBandH band_ = nullptr;
    mutable std::unordered_map<long, Tile> tiles_;
    mutable std::list<long> used_;
    PJ_CONTEXT *ctx_ = nullptr;
    PJ *pj_ = nullptr;
    PJ *projection_ = nullptr;  // the bare projection of a projected model
    double unit_m_ = 1.0;       // metres of a unit of the model's CRS
    mutable std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Dem> Dem::open(const std::string &path, std::size_t max_tiles) {
    return std::make_unique<GdalDem>(path, max_tiles);
}

}  // namespace vorpa_cli
