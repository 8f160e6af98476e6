#include "glt.h"

#include <proj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "export_lines.h"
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

bool valid_position(double lon, double lat) {
    return std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= 360.0 &&
           std::fabs(lat) <= 90.0;
}

double round_mm(double metres) { return std::round(metres * 1000.0) / 1000.0; }

constexpr double kPi = 3.14159265358979323846;

// A geographic grid's edge to a ten-millionth of a degree (about 1 cm).
double round_deg(double degrees) { return std::round(degrees * 1e7) / 1e7; }

// Metres of one degree of latitude on WGS84 at `lat` degrees.
double metres_per_degree_of_latitude(double lat) {
    constexpr double a = 6378137.0, e2 = 0.00669437999014132;
    const double s = std::sin(lat * kPi / 180.0);
    return kPi / 180.0 * a * (1.0 - e2) / std::pow(1.0 - e2 * s * s, 1.5);
}

// The latitudes UTM maps cover, degrees north and south.
constexpr double kUtmLatitude = 84.0;

// The largest cell of a map: UTM coordinates span some 10,000 km.
constexpr double kMaxCellSize = 1e7;

// The shortest decimal of a number that reads back as it, whatever the
// caller's locale: in plain digits where they take at most 24 characters
// (0.0001, 134217728), else with an exponent (1e+308, 1e-300).
std::string number_text(double value) {
    char text[32];
    auto end = std::to_chars(text, text + 24, value, std::chars_format::fixed);
    if (end.ec != std::errc()) end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// Threads that run the steps of a build one after another, each step a
// number of parts: started once for the build, the calling thread among
// them.  Fewer threads run when the system gives no more.
class Workers {
public:
    explicit Workers(unsigned threads) {
        for (unsigned w = 1; w < threads; ++w) {
            try {
                helpers_.emplace_back([this, w] { serve(w); });
            } catch (const std::system_error &) {
                break;
            }
        }
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : helpers_) t.join();
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // Runs work(part, worker) for every part in [0, parts), each thread
    // taking the next part not yet taken; `worker` (0 to size() - 1) names
    // the thread.  Once every part has run, the failure (an exception) of
    // the first part that failed is rethrown.
    void run(std::size_t parts,
             const std::function<void(std::size_t part, unsigned worker)> &work) {
        failures_.assign(parts, nullptr);
        if (helpers_.empty() || parts < 2) {
            for (std::size_t part = 0; part < parts; ++part) take(part, 0, work);
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                work_ = &work;
                parts_ = parts;
                next_ = 0;
                busy_ = helpers_.size();
                ++step_;
            }
            wake_.notify_all();
            serve_step(0, work, parts);
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return busy_ == 0; });
        }
        for (const std::exception_ptr &failure : failures_)
            if (failure) std::rethrow_exception(failure);
    }

private:
    using Work = std::function<void(std::size_t, unsigned)>;

    void take(std::size_t part, unsigned worker, const Work &work) {
        try {
            work(part, worker);
        } catch (...) {
            failures_[part] = std::current_exception();
        }
    }
    void serve_step(unsigned worker, const Work &work, std::size_t parts) {
        for (std::size_t part; (part = next_.fetch_add(1)) < parts;) take(part, worker, work);
    }
    void serve(unsigned worker) {
        std::size_t seen = 0;
        for (;;) {
            const Work *work;
            std::size_t parts;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || step_ != seen; });
                if (stop_) return;
                seen = step_;
                work = work_;
                parts = parts_;
            }
            serve_step(worker, *work, parts);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool stop_ = false;
    std::size_t step_ = 0;  // counts the steps run on the helpers
    const Work *work_ = nullptr;
    std::size_t parts_ = 0;
    std::size_t busy_ = 0;  // helpers not yet through the current step
    std::atomic<std::size_t> next_{0};
    std::vector<std::exception_ptr> failures_;
};

}  // namespace

int utm_zone_of(double lon_deg) {
    double lon = std::fmod(lon_deg + 180.0, 360.0);
    if (lon < 0) lon += 360.0;
    const int zone = static_cast<int>(std::floor(lon / 6.0)) + 1;
    return zone > 60 ? 60 : zone;
}

std::string geographic_wkt() {
    Context ctx = make_context();
    Pj crs(proj_create(ctx.get(), "EPSG:4326"));
    const char *wkt = crs ? proj_as_wkt(ctx.get(), crs.get(), PJ_WKT1_GDAL, nullptr) : nullptr;
    if (wkt == nullptr) throw GltError("PROJ knows no coordinate system EPSG:4326");
    return wkt;
}

std::string utm_wkt(int zone, bool south) {
    Context ctx = make_context();
    const std::string code = "EPSG:" + std::to_string((south ? 32700 : 32600) + zone);
    Pj crs(proj_create(ctx.get(), code.c_str()));
    const char *wkt = crs ? proj_as_wkt(ctx.get(), crs.get(), PJ_WKT1_GDAL, nullptr) : nullptr;
    if (wkt == nullptr) throw GltError("PROJ knows no coordinate system " + code);
    return wkt;
}

GltBuilder::GltBuilder(int lines, int pixels)
    : lines_(lines < 0 ? 0 : lines), pixels_(pixels < 0 ? 0 : pixels) {
    const std::size_t n = static_cast<std::size_t>(lines_) * static_cast<std::size_t>(pixels_);
    lon_.assign(n, std::numeric_limits<double>::quiet_NaN());
    lat_.assign(n, std::numeric_limits<double>::quiet_NaN());
}

void GltBuilder::add_line(int line, const double *lon, const double *lat) {
    if (line < 0 || line >= lines_) return;
    const std::size_t first =
        static_cast<std::size_t>(line) * static_cast<std::size_t>(pixels_);
    std::copy(lon, lon + pixels_, lon_.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(lat, lat + pixels_, lat_.begin() + static_cast<std::ptrdiff_t>(first));
}

namespace {

constexpr double kNone = HUGE_VAL;

// The bounds of projected positions.
struct Bounds {
    double xmin = kNone, xmax = -kNone, ymin = kNone, ymax = -kNone;
    void add(double px, double py) {
        xmin = std::min(xmin, px);
        xmax = std::max(xmax, px);
        ymin = std::min(ymin, py);
        ymax = std::max(ymax, py);
    }
    void add(const Bounds &b) {
        xmin = std::min(xmin, b.xmin);
        xmax = std::max(xmax, b.xmax);
        ymin = std::min(ymin, b.ymin);
        ymax = std::max(ymax, b.ymax);
    }
};

// The tables of a lookup table, each zeroed on a thread of its own while
// the build goes on (a std::vector fills itself on one thread, and one
// thread zeroes about 2 GB/s of memory new to the process); on the calling
// thread for a build on fewer than three threads.  join(), or the
// destructor, waits for them.
class ZeroedTables {
public:
    ZeroedTables(Glt *glt, std::size_t cells, unsigned threads) {
        std::vector<int32_t> *tables[2] = {&glt->x, &glt->y};
        for (int k = 0; k < 2; ++k) {
            std::vector<int32_t> *table = tables[k];
            const auto zero = [table, cells] { table->assign(cells, 0); };
            if (threads < 3) {
                zero();
                continue;
            }
            try {
                zeroing_[k] = std::thread(zero);
            } catch (const std::system_error &) {
                zero();
            }
        }
    }
    ~ZeroedTables() { join(); }
    ZeroedTables(const ZeroedTables &) = delete;
    ZeroedTables &operator=(const ZeroedTables &) = delete;

    void join() {
        for (std::thread &t : zeroing_)
            if (t.joinable()) t.join();
    }

private:
    std::thread zeroing_[2];
};

// One build of a lookup table, step by step: the valid positions, the zone,
// the positions projected, the scene's pixel spacing, the grid, the pixels
// sorted by cell, the cells.  Each step runs on the build's threads, the
// pixels in runs of consecutive pixels, and gives the same result on any
// number of threads.
class TableBuild {
public:
    TableBuild(const std::vector<double> &lon, const std::vector<double> &lat,
               std::size_t pixels, unsigned threads)
        : lon_(lon),
          lat_(lat),
          np_(pixels),
          n_(lon.size()),
          // The pixels in runs of consecutive pixels (at least 256 each), a
          // few per thread so that a thread slowed by others sharing the
          // machine holds back no one; no more threads than runs.
          most_runs_(std::max<std::size_t>(n_ / 256, 1)),
          workers_(
              static_cast<unsigned>(std::min<std::size_t>(job_threads(threads), most_runs_))),
          threads_(workers_.size()),
          runs_(threads_ == 1 ? 1 : std::min<std::size_t>(most_runs_, 4 * threads_)),
          run_size_(runs_ == 0 ? 0 : (n_ + runs_ - 1) / runs_) {}

    Glt build(const GltOptions &options) {
        Glt glt;
        geographic_ = options.geographic;
        const std::size_t valid = take_valid_positions();
        choose_zone(options, valid, &glt.grid);
        const Bounds all = project(glt.grid);
        // On a geographic grid a degree of longitude is cos(lat) of one of
        // latitude: distances are measured in degrees of latitude.
        if (geographic_) lon_scale_ = std::cos((all.ymin + all.ymax) / 2.0 * kPi / 180.0);
        glt.scene_spacing_m = scene_spacing();
        lay_out_grid(options, all, &glt);
        sort_by_cell(&glt);
        fill_cells(&glt);
        return glt;
    }

private:
    std::size_t run_begin(std::size_t r) const { return std::min(n_, r * run_size_); }

    // x_ and y_: the valid positions, kNone for the others.  Every array is
    // filled on the threads that use it first.  Returns how many are valid.
    std::size_t take_valid_positions() {
        x_.reset(new double[n_]);
        y_.reset(new double[n_]);
        std::vector<std::size_t> valid_in(runs_, 0);
        workers_.run(runs_, [&](std::size_t r, unsigned) {
            std::size_t valid = 0;
            for (std::size_t i = run_begin(r); i < run_begin(r + 1); ++i) {
                if (valid_position(lon_[i], lat_[i])) {
                    x_[i] = lon_[i];
                    y_[i] = lat_[i];
                    ++valid;
                } else {
                    x_[i] = kNone;
                    y_[i] = kNone;
                }
            }
            valid_in[r] = valid;
        });
        std::size_t valid = 0;
        for (std::size_t v : valid_in) valid += v;
        if (valid == 0) throw GltError("no pixel of the scene has a valid position");
        // UTM maps reach 84 degrees north and south; a scene beyond is refused.
        double farthest = 0.0;
        for (std::size_t i = 0; i < n_; ++i)
            if (x_[i] != kNone && std::fabs(y_[i]) > std::fabs(farthest)) farthest = y_[i];
        if (!geographic_ && std::fabs(farthest) > kUtmLatitude)
            throw GltError("the scene reaches latitude " + number_text(farthest) +
                           ", beyond the 84 degrees north and south a UTM map covers");
        // Pixels and cells are counted in 32 bits.
        if (n_ >= (std::size_t{1} << 32))
            throw GltError("a scene of " + std::to_string(n_) +
                           " pixels is too large for a lookup table");
        return valid;
    }

    // The zone the options give, or the zone of the mean longitude.
    void choose_zone(const GltOptions &options, std::size_t valid, GltGrid *grid) const {
        if (options.zone != 0) {
            if (options.zone < 1 || options.zone > 60)
                throw GltError("UTM zone " + std::to_string(options.zone) +
                               " is not within 1 to 60");
            grid->zone = options.zone;
            grid->south = options.south;
            return;
        }
        // Each longitude taken within 180 degrees of the first (so that a
        // scene across the antimeridian, 179.99 and -179.99, has its mean
        // there and not at 0), summed in scene order (a sum in another order
        // could round to another zone at its edge).
        double first = kNone;
        double lon_sum = 0.0, lat_sum = 0.0;
        for (std::size_t i = 0; i < n_; ++i) {
            if (x_[i] == kNone) continue;
            if (first == kNone) first = x_[i];
            double from_first = x_[i] - first;
            from_first -= 360.0 * std::round(from_first / 360.0);
            lon_sum += from_first;
            lat_sum += y_[i];
        }
        grid->zone = utm_zone_of(first + lon_sum / static_cast<double>(valid));
        grid->south = lat_sum < 0.0;
    }

    // Every pixel projected once, a run of pixels per PROJ call, through a
    // context and transform of each thread's own (PROJ objects are not
    // shared between threads); HUGE_VAL stays HUGE_VAL.  ok_ marks the
    // pixels with a projected position.  Returns the bounds of those, each
    // run's then all runs' (a minimum or maximum is the same in any order).
    Bounds project(const GltGrid &grid) {
        char definition[256];
        vorpa::scene_files::utm_definition(grid.zone, grid.south, definition,
                                           sizeof definition);
        struct Transform {
            Context ctx;
            Pj pj;
        };
        // A geographic grid takes the positions as they stand.
        std::vector<Transform> transforms(geographic_ ? 0 : threads_);
        // Set up one after another, here: PROJ looks the operation up in its
        // database, and contexts doing that at once have been seen to settle
        // on different operations (a table that depends on the threads).
        for (Transform &t : transforms) {
            t.ctx = make_context();
            Pj raw(proj_create_crs_to_crs(
                t.ctx.get(), vorpa::scene_files::kGeographicDefinition, definition, nullptr));
            t.pj.reset(raw ? proj_normalize_for_visualization(t.ctx.get(), raw.get())
                           : nullptr);
            if (!t.pj)
                throw GltError("cannot set up the transform to UTM zone " +
                               std::to_string(grid.zone));
        }
        ok_.reset(new unsigned char[n_]);
        std::vector<Bounds> bounds_of(runs_);
        workers_.run(runs_, [&](std::size_t r, unsigned worker) {
            const std::size_t first = run_begin(r), count = run_begin(r + 1) - first;
            if (count > 0 && !geographic_)
                proj_trans_generic(transforms[worker].pj.get(), PJ_FWD, x_.get() + first,
                                   sizeof(double), count, y_.get() + first, sizeof(double),
                                   count, nullptr, 0, 0, nullptr, 0, 0);
            Bounds b;  // (kept here: runs side by side share cache lines)
            for (std::size_t i = first; i < first + count; ++i) {
                ok_[i] = std::isfinite(x_[i]) && std::isfinite(y_[i]) && x_[i] != kNone;
                if (ok_[i]) b.add(x_[i], y_[i]);
            }
            bounds_of[r] = b;
        });
        Bounds all;
        for (const Bounds &b : bounds_of) all.add(b);
        if (!(all.xmin <= all.xmax))
            throw GltError("no position of the scene converts into UTM");
        return all;
    }

    // Pixel i's distance to its neighbour across (k = 0) or along (k = 1)
    // the lines; false where either has no position.
    bool distance(int k, std::size_t i, double &d) const {
        const std::size_t j = k == 0 ? i + 1 : i + np_;
        if (!ok_[i] || (k == 0 ? (i % np_) + 1 >= np_ : j >= n_) || !ok_[j]) return false;
        d = std::hypot((x_[j] - x_[i]) * lon_scale_, y_[j] - y_[i]);
        return true;
    }

    // The scene's own pixel spacing: the median distance between
    // neighbours across and along the lines (the value std::nth_element puts
    // at half their number, from 0, in whatever order they come); the larger
    // of the two.  A sample of the distances gives two bounds each median
    // lies between but for a very uneven scene; one pass over the pixels
    // counts the distances below the lower bound and keeps those between
    // the bounds, and only those are ordered (all of them, in a second
    // pass, when the median is not between the bounds).
    double scene_spacing() {
        double lo[2], hi[2];
        const std::size_t step = std::max<std::size_t>(1, n_ / 4096);
        for (int k = 0; k < 2; ++k) {
            std::vector<double> sample;
            double d;
            for (std::size_t i = 0; i < n_; i += step)
                if (distance(k, i, d)) sample.push_back(d);
            std::sort(sample.begin(), sample.end());
            // Three standard deviations of the median's rank in the sample.
            const std::size_t m = sample.size(), at = m / 2, margin = 96;
            lo[k] = at >= margin ? sample[at - margin] : -HUGE_VAL;
            hi[k] = at + margin < m ? sample[at + margin] : HUGE_VAL;
        }
        struct Tally {
            std::size_t total = 0, below = 0;
            std::vector<double> between;
        };
        std::vector<std::array<Tally, 2>> tallies(runs_);
        const auto tally = [&](const bool wanted[2]) {
            workers_.run(runs_, [&](std::size_t r, unsigned) {
                std::array<Tally, 2> t;  // (kept here: runs side by side share cache lines)
                double d;
                for (std::size_t i = run_begin(r); i < run_begin(r + 1); ++i) {
                    for (int k = 0; k < 2; ++k) {
                        if (!wanted[k] || !distance(k, i, d)) continue;
                        ++t[k].total;
                        if (d < lo[k])
                            ++t[k].below;
                        else if (d <= hi[k])
                            t[k].between.push_back(d);
                    }
                }
                for (int k = 0; k < 2; ++k)
                    if (wanted[k]) tallies[r][k] = std::move(t[k]);
            });
        };
        const bool both[2] = {true, true};
        tally(both);
        double medians[2] = {0.0, 0.0};
        for (int k = 0; k < 2; ++k) {
            for (int pass = 0; pass < 2; ++pass) {
                std::size_t total = 0, below = 0;
                std::vector<double> values;
                for (const std::array<Tally, 2> &t : tallies) {
                    total += t[k].total;
                    below += t[k].below;
                    values.insert(values.end(), t[k].between.begin(), t[k].between.end());
                }
                if (total == 0) break;
                const std::size_t half = total / 2;
                if (half >= below && half - below < values.size()) {
                    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(half - below);
                    std::nth_element(values.begin(), mid, values.end());
                    medians[k] = *mid;
                    break;
                }
                // Every distance between the bounds.
                lo[k] = -HUGE_VAL;
                hi[k] = HUGE_VAL;
                const bool one[2] = {k == 0, k == 1};
                tally(one);
            }
        }
        return std::max(medians[0], medians[1]);
    }

    // The grid over `all`: its cell size (the options', the scene's pixel
    // size, or its measured spacing), reach, corner and size.
    void lay_out_grid(const GltOptions &options, const Bounds &all, Glt *glt) {
        GltGrid &grid = glt->grid;
        // Metres of the grid's unit: 1, or a degree of latitude at the
        // scene's mean latitude.  The spacing was measured in that unit.
        const double unit_m =
            geographic_ ? metres_per_degree_of_latitude((all.ymin + all.ymax) / 2.0) : 1.0;
        const double spacing = glt->scene_spacing_m;
        glt->scene_spacing_m = spacing * unit_m;
        double size = options.resolution_m;
        // A grid's pixel size taken to the micrometre: the AVIRIS record
        // holds it in single precision (16.4 as 16.399999618...).
        if (!(size > 0)) size = std::round(options.scene_pixel_m * 1e6) / 1e6;
        if (!(size > 0)) size = std::round(glt->scene_spacing_m * 100.0) / 100.0;
        if (!(size > 0) || !std::isfinite(size))
            throw GltError("the scene's pixel spacing cannot be measured; give a resolution");
        const double finest = options.finest_fraction * glt->scene_spacing_m;
        if (options.resolution_m > 0 && size < finest)
            throw GltError("cells of " + number_text(size) + " m are finer than 1/" +
                           number_text(std::round(1.0 / options.finest_fraction)) +
                           " of the scene's pixel spacing (" +
                           number_text(std::round(glt->scene_spacing_m * 100.0) / 100.0) +
                           " m): give a resolution of at least " +
                           number_text(std::ceil(finest * 1000.0) / 1000.0) + " m");
        // No cell is larger than a zone's whole range of coordinates.
        if (size > kMaxCellSize)
            throw GltError("cells of " + number_text(size) +
                           " m are larger than any map (at most " +
                           std::to_string(static_cast<long>(kMaxCellSize)) + " m)");
        // From here on in the grid's units (a pixel across a geographic grid
        // being spacing / cos(lat) degrees of longitude wide).
        size /= unit_m;
        grid.geographic = geographic_;
        grid.cell_size = size;
        glt->reach_m = std::sqrt(0.5) * std::max(size, spacing / lon_scale_);

        const auto edge = geographic_ ? round_deg : round_mm;
        grid.west = edge(all.xmin - size / 2);
        grid.north = edge(all.ymax + size / 2);
        const double w = std::floor((all.xmax - grid.west) / size) + 1.0;
        const double h = std::floor((grid.north - all.ymin) / size) + 1.0;
        if (!(w * h <= static_cast<double>(GltBuilder::kMaxCells)))
            throw GltError("a grid of " + number_text(w) + " x " + number_text(h) +
                           " cells of " + number_text(size) + (geographic_ ? " deg" : " m") +
                           " is too large (at most " + std::to_string(GltBuilder::kMaxCells) +
                           " cells)");
        grid.width = static_cast<int>(w);
        grid.height = static_cast<int>(h);
        w_ = w;
        h_ = h;
    }

    // Counting sort of the pixels by cell, in scene order within a cell,
    // into start_ (each cell's first entry in order_, and one past the last
    // cell's) and order_; the tables zeroed meanwhile.
    //
    // The grid's rows fall in bands of consecutive rows: each run of pixels
    // counts its pixels of every band; the runs then put their pixels, in
    // scene order, into the part of one list each band's pixels take; each
    // band then sorts its own pixels by cell.  The cells of a band follow
    // each other, and the bands each other, so the cells' lists come out as
    // one sort of all the pixels would give them.
    void sort_by_cell(Glt *glt) {
        const GltGrid &grid = glt->grid;
        const std::size_t width = static_cast<std::size_t>(grid.width);
        const std::size_t cells = width * static_cast<std::size_t>(grid.height);
        const double size = grid.cell_size;

        ZeroedTables zeroed(glt, cells, threads_);

        const double w = w_, h = h_;
        const auto col_of = [&](double e) {
            const double c = std::floor((e - grid.west) / size);
            return c < 0 ? 0 : c >= w ? grid.width - 1 : static_cast<int>(c);
        };
        const auto row_of = [&](double nn) {
            const double r = std::floor((grid.north - nn) / size);
            return r < 0 ? 0 : r >= h ? grid.height - 1 : static_cast<int>(r);
        };
        bands_ = threads_ == 1 ? 1
                               : std::min<std::size_t>(static_cast<std::size_t>(grid.height),
                                                       4 * threads_);
        height_ = static_cast<std::size_t>(grid.height);
        const std::size_t bands = bands_;
        // The band of each row.
        std::vector<uint32_t> band_of_row(height_);
        for (std::size_t b = 0; b < bands; ++b)
            for (std::size_t r = band_row(b); r < band_row(b + 1); ++r)
                band_of_row[r] = static_cast<uint32_t>(b);
        std::unique_ptr<uint32_t[]> cell_of(new uint32_t[n_]);
        // counts[r * bands + b]: the pixels of run r in band b, then where in
        // the list the first of them goes.
        std::vector<std::size_t> counts(runs_ * bands, 0);
        workers_.run(runs_, [&](std::size_t r, unsigned) {
            // (Counted here: runs side by side share cache lines.)
            std::vector<std::size_t> count(bands, 0);
            for (std::size_t i = run_begin(r); i < run_begin(r + 1); ++i) {
                if (!ok_[i]) continue;
                const int row = row_of(y_[i]);
                cell_of[i] = static_cast<uint32_t>(static_cast<std::size_t>(row) * width +
                                                   static_cast<std::size_t>(col_of(x_[i])));
                ++count[band_of_row[static_cast<std::size_t>(row)]];
            }
            std::copy(count.begin(), count.end(),
                      counts.begin() + static_cast<std::ptrdiff_t>(r * bands));
        });
        std::vector<std::size_t> band_start(bands + 1, 0);
        {
            std::size_t at = 0;
            for (std::size_t b = 0; b < bands; ++b) {
                band_start[b] = at;
                for (std::size_t r = 0; r < runs_; ++r) {
                    const std::size_t c = counts[r * bands + b];
                    counts[r * bands + b] = at;
                    at += c;
                }
            }
            band_start[bands] = at;
        }
        const std::size_t sorted = band_start[bands];
        std::unique_ptr<uint32_t[]> by_band(new uint32_t[sorted]);
        workers_.run(runs_, [&](std::size_t r, unsigned) {
            std::vector<std::size_t> next(
                counts.begin() + static_cast<std::ptrdiff_t>(r * bands),
                counts.begin() + static_cast<std::ptrdiff_t>((r + 1) * bands));
            for (std::size_t i = run_begin(r); i < run_begin(r + 1); ++i)
                if (ok_[i])
                    by_band[next[band_of_row[cell_of[i] / width]]++] = static_cast<uint32_t>(i);
        });
        start_.reset(new uint32_t[cells + 1]);
        order_.reset(new uint32_t[sorted]);
        start_[cells] = static_cast<uint32_t>(sorted);
        workers_.run(bands, [&](std::size_t b, unsigned) {
            const std::size_t first_cell = band_row(b) * width,
                              end_cell = band_row(b + 1) * width;
            std::fill(start_.get() + first_cell, start_.get() + end_cell, 0u);
            for (std::size_t k = band_start[b]; k < band_start[b + 1]; ++k)
                ++start_[cell_of[by_band[k]]];
            uint32_t at = static_cast<uint32_t>(band_start[b]);
            for (std::size_t c = first_cell; c < end_cell; ++c) {
                const uint32_t here = start_[c];
                start_[c] = at;
                at += here;
            }
            std::vector<uint32_t> next(start_.get() + first_cell, start_.get() + end_cell);
            for (std::size_t k = band_start[b]; k < band_start[b + 1]; ++k) {
                const uint32_t i = by_band[k];
                order_[next[cell_of[i] - first_cell]++] = i;
            }
        });
        by_band.reset();
        cell_of.reset();
        zeroed.join();
    }

    // The first row of band b of the grid's rows.
    std::size_t band_row(std::size_t b) const { return b * height_ / bands_; }

    // The cells, a band of rows at a time: each takes the pixel inside it
    // nearest its centre, or else the nearest within reach around it.
    void fill_cells(Glt *glt) {
        const GltGrid &grid = glt->grid;
        const std::size_t width = static_cast<std::size_t>(grid.width);
        const double size = grid.cell_size;
        const double reach2 = glt->reach_m * glt->reach_m;
        const int rings = static_cast<int>(std::ceil(glt->reach_m / size));
        std::vector<std::size_t> filled_in(bands_, 0);
        workers_.run(bands_, [&](std::size_t b, unsigned) {
            std::size_t filled = 0;
            const auto take = [&](std::size_t cell, uint32_t i) {
                glt->x[cell] = static_cast<int32_t>(i % np_) + 1;
                glt->y[cell] = static_cast<int32_t>(i / np_) + 1;
                ++filled;
            };
            for (int row = static_cast<int>(band_row(b));
                 row < static_cast<int>(band_row(b + 1)); ++row) {
                const double cy = grid.north - (row + 0.5) * size;
                for (int col = 0; col < grid.width; ++col) {
                    const double cx = grid.west + (col + 0.5) * size;
                    const std::size_t cell = static_cast<std::size_t>(row) * width + col;
                    double best = HUGE_VAL;
                    uint32_t best_i = 0;
                    if (start_[cell] < start_[cell + 1]) {
                        // The pixel inside the cell nearest its centre; the
                        // first in scene order of equals (the cell lists them
                        // in order).
                        for (uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) {
                            const uint32_t i = order_[k];
                            const double d =
                                (x_[i] - cx) * (x_[i] - cx) + (y_[i] - cy) * (y_[i] - cy);
                            if (d < best) {
                                best = d;
                                best_i = i;
                            }
                        }
                        take(cell, best_i);
                        continue;
                    }
                    // An empty cell: the nearest pixel within reach in the
                    // cells around it.
                    for (int r = std::max(0, row - rings);
                         r <= std::min(grid.height - 1, row + rings); ++r) {
                        for (int c = std::max(0, col - rings);
                             c <= std::min(grid.width - 1, col + rings); ++c) {
                            const std::size_t around = static_cast<std::size_t>(r) * width + c;
                            for (uint32_t k = start_[around]; k < start_[around + 1]; ++k) {
                                const uint32_t i = order_[k];
                                const double d =
                                    (x_[i] - cx) * (x_[i] - cx) + (y_[i] - cy) * (y_[i] - cy);
                                if (d <= reach2 && (d < best || (d == best && i < best_i))) {
                                    best = d;
                                    best_i = i;
                                }
                            }
                        }
                    }
                    if (best <= reach2) take(cell, best_i);
                }
            }
            filled_in[b] = filled;
        });
        for (std::size_t f : filled_in) glt->filled += f;
    }

    const std::vector<double> &lon_, &lat_;
    const std::size_t np_, n_;
    const std::size_t most_runs_;
    Workers workers_;
    const unsigned threads_;
    const std::size_t runs_, run_size_;
    std::unique_ptr<double[]> x_, y_;      // positions: degrees, then the grid's units
    std::unique_ptr<unsigned char[]> ok_;  // the pixel has a position on the grid
    bool geographic_ = false;              // the grid in longitude and latitude
    double lon_scale_ = 1.0;               // cos(lat) on a geographic grid, else 1
    double w_ = 0, h_ = 0;                 // the grid's size in cells
    std::size_t bands_ = 1, height_ = 0;   // bands of the grid's rows
    std::unique_ptr<uint32_t[]> start_, order_;
};

}  // namespace

Glt GltBuilder::build(const GltOptions &options, unsigned threads) const {
    return TableBuild(lon_, lat_, static_cast<std::size_t>(pixels_), threads).build(options);
}

}  // namespace vorpa_cli
