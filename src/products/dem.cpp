#include "dem.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "gdal_calls.h"

namespace vorpa_cli {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Metres of a degree along the WGS84 equator, for a model in degrees.
constexpr double kMetresPerDegree = 6378137.0 * kPi / 180.0;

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
        ds_ = ds;
        closer.ds = nullptr;
    }
    ~GdalDem() override {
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
                sample(x[i], y[i], &out[i]);
        }
    }

private:
    [[noreturn]] void fail(const std::string &what) const {
        raise_failure("export", CommandError(path() + ": " + what));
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

    // x, y in the model's CRS.
    void sample(double x, double y, TerrainPoint *t) const {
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
        double ewres = gt_[1], nsres = gt_[5];
        if (geographic_) {
            const double cell_lat = gt_[3] + (row + 0.5) * gt_[5];
            ewres *= kMetresPerDegree * std::cos(cell_lat * kPi / 180.0);
            nsres *= kMetresPerDegree;
        }
        // Change of elevation along the raster's x (columns) and y (rows).
        const double dzdx =
            ((w[0][2] + 2.0 * w[1][2] + w[2][2]) - (w[0][0] + 2.0 * w[1][0] + w[2][0])) /
            (8.0 * ewres);
        const double dzdy =
            ((w[2][0] + 2.0 * w[2][1] + w[2][2]) - (w[0][0] + 2.0 * w[0][1] + w[0][2])) /
            (8.0 * nsres);
        t->has_slope = true;
        t->slope_deg = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy)) * 180.0 / kPi;
        if (dzdx == 0.0 && dzdy == 0.0) {
            t->aspect_deg = 0.0;
            return;
        }
        // The ground faces downhill: east and north components of -grad z.
        double aspect = std::atan2(-dzdx, -dzdy) * 180.0 / kPi;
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
    mutable std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Dem> Dem::open(const std::string &path, std::size_t max_tiles) {
    return std::make_unique<GdalDem>(path, max_tiles);
}

}  // namespace vorpa_cli
