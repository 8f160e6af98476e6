// vorpa_scene_read and vorpa_scene_read_observation: any lines of an open
// scene into the caller's buffers, on any thread.
//
// Each line is computed as the line readers compute it, with the
// same units in the same order, from the scene's record (filled at open
// with the values the record openers give) and the
// state resolved at open for that line: the PRISM nutation cache entering
// the line, the AVIRIS time and angles as in-order reading leaves them.  What
// differs is where things are kept (a work slot per reading thread instead
// of process-wide arrays), how the image is read (positional reads, no
// shared file offset), and the conventions of the interface: radiance
// pixel-major or band-major as the caller asks, azimuths in [0, 360), altitude in metres, fills
// of -9999 with a quality bit saying why.
#include <gsl/gsl_spline.h>
#include <proj.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "internal/earth.h"
#include "internal/scan_convert.h"
#include "internal/transform.h"
#include "navigation/local_frame.h"
#include "read_aviris/line_rules.h"
#include "read_prism/prism_internal.h"
#include "scene/scene_internal.h"
#include "scene_files.h"
#include "torvix.h"

namespace vorpa::scene {

namespace {

constexpr float kFill = static_cast<float>(VORPA_SCENE_FILL);

// The transform of the slot: the openers' definitions, in the slot's own
// PROJ context so that threads share no PROJ state.
void make_transform(const vorpa_scene &s, Slot &slot) {
    if (slot.pj != nullptr) return;
    if (slot.ctx == nullptr) slot.ctx = proj_context_create();
    if (slot.ctx == nullptr) fail(VORPA_ERR_NO_MEMORY, s.header_path + ": no PROJ context");
    proj_log_level(slot.ctx, PJ_LOG_NONE);
    char source[1024];
    scene_files::utm_definition(s.zone, s.south, source, sizeof source);
    PJ *first =
        proj_create_crs_to_crs(slot.ctx, source, scene_files::kGeographicDefinition, nullptr);
    if (first == nullptr)
        fail(VORPA_ERR_FORMAT, s.header_path + ": UTM zone " + std::to_string(s.zone) +
                                   " gives no transform to longitude and latitude");
    slot.pj = proj_normalize_for_visualization(slot.ctx, first);
    proj_destroy(first);
    if (slot.pj == nullptr)
        fail(VORPA_ERR_FORMAT, s.header_path + ": UTM zone " + std::to_string(s.zone) +
                                   " gives no transform to longitude and latitude");
}

void ready(const vorpa_scene &s, Slot &slot) {
    const std::size_t npix = static_cast<std::size_t>(s.info.pixels);
    if (slot.x.size() != npix) {
        slot.x.assign(npix, 0.0);
        slot.y.assign(npix, 0.0);
        slot.senz.assign(npix, 0.0f);
        slot.sena.assign(npix, 0.0f);
        slot.solz.assign(npix, 0.0f);
        slot.sola.assign(npix, 0.0f);
        slot.placed.assign(npix, 0);
        slot.hits.assign(npix, 0);
    }
    if (s.info.has_grid != 0) make_transform(s, slot);
}

// A slot taken for one read and given back after it.
class SlotClaim {
public:
    explicit SlotClaim(vorpa_scene &s) : s_(s) {
        for (int i = 0; i < kSlots; ++i) {
            if (s.busy[i].load(std::memory_order_relaxed)) continue;
            if (s.busy[i].exchange(true, std::memory_order_acquire)) continue;
            index_ = i;
            if (!s.slots[i]) s.slots[i].reset(new Slot);
            slot_ = s.slots[i].get();
            return;
        }
        // More readers at once than slots: one of its own for this read.
        own_.reset(new Slot);
        slot_ = own_.get();
    }
    ~SlotClaim() {
        if (index_ >= 0) s_.busy[index_].store(false, std::memory_order_release);
    }
    Slot &operator*() { return *slot_; }

private:
    vorpa_scene &s_;
    int index_ = -1;
    Slot *slot_ = nullptr;
    std::unique_ptr<Slot> own_;
};

// A finite azimuth brought into [0, 360).  Within (-360, 720) one turn added
// or taken gives the value exactly; beyond, the remainder of whole turns.
inline float clockwise_360(float azimuth) {
    if (azimuth < -360.0f || azimuth >= 720.0f) azimuth = std::fmod(azimuth, 360.0f);
    if (azimuth < 0.0f) azimuth += 360.0f;
    if (azimuth >= 360.0f) azimuth -= 360.0f;
    return azimuth;
}

// Reads `bytes` at byte `at` of line `line` of an image in full.
void read_span(const ImageFile &image, int line, std::size_t at, std::size_t bytes,
               unsigned char *out) {
    const int64_t base =
        image.offset + static_cast<int64_t>(image.line_bytes) * line + static_cast<int64_t>(at);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(image.fd, out + done, bytes - done,
                                  static_cast<off_t>(base + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(image.path, errno);
        }
        if (n == 0)
            fail(VORPA_ERR_IO,
                 image.path + ": line " + std::to_string(line) +
                     " is no longer in the file (it was cut short after opening)");
        done += static_cast<std::size_t>(n);
    }
}

// Reads line `line` of an image in full.
void read_at(const ImageFile &image, int line, void *out) {
    read_span(image, line, 0, image.line_bytes, static_cast<unsigned char *>(out));
}

template <typename Sample>
inline Sample raw_sample(const unsigned char *raw, std::size_t index, bool swap) {
    Sample v;
    std::memcpy(&v, raw + index * sizeof(Sample), sizeof v);
    if (swap) {
        unsigned char b[sizeof(Sample)];
        std::memcpy(b, &v, sizeof v);
        for (std::size_t i = 0; i < sizeof(Sample) / 2; ++i)
            std::swap(b[i], b[sizeof(Sample) - 1 - i]);
        std::memcpy(&v, b, sizeof v);
    }
    return v;
}

// True when one of the n values has the bits `fill`: no early exit, so
// that the loop vectorises.
inline bool holds(const float *values, std::size_t n, uint32_t fill) {
    uint32_t hits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        hits |= static_cast<uint32_t>(bits == fill);
    }
    return hits != 0;
}

// One line's radiance into `pixel_major` (pixels x bands) and/or
// `band_major` (bands x pixels), whichever is given: each converted from the
// raw line straight into its layout (a BIL line band-major without a
// transposition), with the same arithmetic, so both hold the same bits.
template <typename Sample>
void radiance_line(const vorpa_scene &s, Slot &slot, int line, float *pixel_major,
                   float *band_major, std::uint8_t *quality) {
    const std::size_t npix = static_cast<std::size_t>(s.info.pixels);
    const std::size_t nb = static_cast<std::size_t>(s.info.bands);
    if (slot.raw.size() < s.image.line_bytes) slot.raw.resize(s.image.line_bytes);
    read_at(s.image, line, slot.raw.data());
    const unsigned char *raw = slot.raw.data();
    const auto *samples = reinterpret_cast<const Sample *>(raw);
    const int interleave = s.aviris != nullptr ? s.aviris->interleave : s.prism->interleave;
    const bool calibrated_mode = s.info.radiance_mode == VORPA_RADIANCE_CALIBRATED;
    // Calibrated: every sample's value, computed as the readers compute a
    // positive one; else the readers' positive test and fill.
    if (pixel_major != nullptr)
        convert_line_pixel_major(samples, pixel_major, npix, s.gain.data(), nb, nb, interleave,
                                 s.swap, calibrated_mode);
    if (band_major != nullptr)
        convert_line_band_major(samples, band_major, npix, s.gain.data(), nb, nb, interleave,
                                s.swap, calibrated_mode);
    const float fill = calibrated_mode ? kFill : VORPA_FILL_RADIANCE;
    if (calibrated_mode && s.info.has_ignore_value != 0) {
        // The samples in the file's order: BIL band rows, or BIP pixels.
        const double ignore = s.info.ignore_value;
        const bool bil = interleave == 1;
        const std::size_t rows = bil ? nb : npix, cols = bil ? npix : nb;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                if (static_cast<double>(raw_sample<Sample>(raw, r * cols + c, s.swap)) !=
                    ignore)
                    continue;
                const std::size_t p = bil ? c : r, b = bil ? r : c;
                if (pixel_major != nullptr) pixel_major[p * nb + b] = kFill;
                if (band_major != nullptr) band_major[b * npix + p] = kFill;
            }
    }
    if (quality != nullptr) {
        uint32_t fill_bits;
        std::memcpy(&fill_bits, &fill, sizeof fill_bits);
        if (pixel_major != nullptr) {
            for (std::size_t p = 0; p < npix; ++p)
                if (holds(pixel_major + p * nb, nb, fill_bits))
                    quality[p] |= VORPA_QUALITY_RADIANCE_FILL;
        } else {
            // Band row by band row, every pixel's hits gathered in the slot.
            std::uint8_t *hits = slot.hits.data();
            std::memset(hits, 0, npix);
            for (std::size_t b = 0; b < nb; ++b) {
                const float *row = band_major + b * npix;
                for (std::size_t p = 0; p < npix; ++p) {
                    uint32_t bits;
                    std::memcpy(&bits, &row[p], sizeof bits);
                    hits[p] |= static_cast<std::uint8_t>(bits == fill_bits);
                }
            }
            for (std::size_t p = 0; p < npix; ++p)
                if (hits[p] != 0) quality[p] |= VORPA_QUALITY_RADIANCE_FILL;
        }
    }
}

// Room in the slot for a line's radiance (bands x pixels) that only its
// quality's RADIANCE_FILL bit needs: the bit is the same whether or not the
// caller asks for the radiance too.
float *fill_scratch(const vorpa_scene &s, Slot &slot) {
    const std::size_t n =
        static_cast<std::size_t>(s.info.pixels) * static_cast<std::size_t>(s.info.bands);
    if (slot.line_radiance.size() < n) slot.line_radiance.assign(n, 0.0f);
    return slot.line_radiance.data();
}

struct LineOut {
    float *radiance, *radiance_band_major;
    double *lon, *lat;
    float *senz, *sena, *solz, *sola;
    double *altitude;
    double *time;
    double *line_time;
    std::uint8_t *quality;
};

LineOut line_out(const vorpa_scene_buffers &b, std::size_t k, std::size_t npix,
                 std::size_t nb) {
    const std::size_t o = k * npix;
    return {b.radiance != nullptr ? b.radiance + o * nb : nullptr,
            b.radiance_band_major != nullptr ? b.radiance_band_major + o * nb : nullptr,
            b.lon != nullptr ? b.lon + o : nullptr,
            b.lat != nullptr ? b.lat + o : nullptr,
            b.sensor_zenith != nullptr ? b.sensor_zenith + o : nullptr,
            b.sensor_azimuth != nullptr ? b.sensor_azimuth + o : nullptr,
            b.solar_zenith != nullptr ? b.solar_zenith + o : nullptr,
            b.solar_azimuth != nullptr ? b.solar_azimuth + o : nullptr,
            b.altitude != nullptr ? b.altitude + k : nullptr,
            b.time != nullptr ? b.time + o : nullptr,
            b.line_time != nullptr ? b.line_time + k : nullptr,
            b.quality != nullptr ? b.quality + o : nullptr};
}

// One line's geometry as the caller gets it: lon and lat (in the slot),
// the four angles, and whether each pixel has a position (slot.placed);
// a pixel without one gets the fill in all six, and NO_POSITION.
struct LineGeometry {
    const float *senz, *sena, *solz, *sola;
};

// Angles the scene holds for every pixel (`stored`: AVIRIS, from its
// observation image or navigation track) that are not finite numbers are
// the fill, with ANGLE_REPLACED, whichever angle buffers are given.
void put_geometry(const Slot &slot, const LineGeometry &g, std::size_t npix, const LineOut &out,
                  bool stored = false) {
    const auto angle = [](bool placed, float v, bool azimuth) {
        if (!placed || !std::isfinite(v)) return kFill;
        return azimuth ? clockwise_360(v) : v;
    };
    for (std::size_t p = 0; p < npix; ++p) {
        const bool placed = slot.placed[p] != 0;
        if (out.quality && !placed) out.quality[p] |= VORPA_QUALITY_NO_POSITION;
        if (out.quality && stored && placed &&
            !(std::isfinite(g.senz[p]) && std::isfinite(g.sena[p]) &&
              std::isfinite(g.solz[p]) && std::isfinite(g.sola[p])))
            out.quality[p] |= VORPA_QUALITY_ANGLE_REPLACED;
        if (out.lon) out.lon[p] = placed ? slot.x[p] : VORPA_SCENE_FILL;
        if (out.lat) out.lat[p] = placed ? slot.y[p] : VORPA_SCENE_FILL;
        if (out.senz) out.senz[p] = angle(placed, g.senz[p], false);
        if (out.sena) out.sena[p] = angle(placed, g.sena[p], true);
        if (out.solz) out.solz[p] = angle(placed, g.solz[p], false);
        if (out.sola) out.sola[p] = angle(placed, g.sola[p], true);
    }
}

// The centres of the cells of line `line`'s pixels, m: (p + 0.5, l + 0.5)
// through the scene's geotransform.
void centre_line(const double g[6], int line, std::size_t npix, double *x, double *y) {
    const double l = static_cast<double>(line) + 0.5;
    for (std::size_t p = 0; p < npix; ++p) {
        const double pc = static_cast<double>(p) + 0.5;
        x[p] = g[0] + pc * g[1] + l * g[2];
        y[p] = g[3] + pc * g[4] + l * g[5];
    }
}

bool at_centres(const vorpa_scene &s) { return s.info.positions == VORPA_POSITIONS_CENTRES; }

// ---------------------------------------------------------------- PRISM

void prism_line(const vorpa_scene &s, Slot &slot, int line, const LineOut &out) {
    const PrismPrivateData *d = s.prism;
    const std::size_t npix = static_cast<std::size_t>(d->npix);
    const double scan_time = s.line_times[static_cast<std::size_t>(line)];
    if (out.quality) std::memset(out.quality, 0, npix);
    if (out.line_time) *out.line_time = scan_time;
    if (out.time)
        for (std::size_t p = 0; p < npix; ++p) out.time[p] = scan_time;
    if (out.altitude) *out.altitude = static_cast<double>(d->alt) * 1000.0;

    const bool angles = out.senz || out.sena || out.solz || out.sola;
    if (out.lon || out.lat || angles || out.quality) {
        double *const wlon = slot.x.data();
        double *const wlat = slot.y.data();
        if (at_centres(s))
            centre_line(s.info.geotransform, line, npix, wlon, wlat);
        else
            prism::grid_line(s.cos_r, s.sin_r, d->easting, d->northing, d->pixSize, line, npix,
                             wlon, wlat);
        transform_points(slot.pj, npix, wlon, wlat);
        for (std::size_t p = 0; p < npix; ++p) {
            // As read_prism: a coordinate PROJ gives no number for is the fill.
            if (!std::isfinite(wlat[p])) wlat[p] = VORPA_FILL_PRISM_GRID;
            if (!std::isfinite(wlon[p])) wlon[p] = VORPA_FILL_PRISM_GRID;
            slot.placed[p] = wlon[p] > VORPA_FILL_PRISM_GRID && wlat[p] > VORPA_FILL_PRISM_GRID;
        }
        if (angles) {
            const std::size_t c = npix / 2;
            if (slot.placed[c] == 0)
                fail(VORPA_ERR_FORMAT, s.header_path + ": line " + std::to_string(line) +
                                           " has no position at its centre pixel, from which "
                                           "the aircraft sees it");
            double pos[3];
            getPosVec(pos, static_cast<float>(wlat[c]), static_cast<float>(wlon[c]), d->alt);
            const NavVector sensor = {static_cast<float>(pos[0]), static_cast<float>(pos[1]),
                                      static_cast<float>(pos[2])};
            int16_t year16, doy16;
            double seconds;
            unix2yds(scan_time, &year16, &doy16, &seconds);
            const int32_t year = year16, doy = doy16;
            float sun_unit[3];
            float sun_au;
            NutationCache cache = s.nutation[static_cast<std::size_t>(line)];
            l_sun(cache, &year, &doy, &seconds, sun_unit, &sun_au);
            const NavVector sun = {sun_unit[0] * kSunDistanceKm, sun_unit[1] * kSunDistanceKm,
                                   sun_unit[2] * kSunDistanceKm};
            for (std::size_t i = 0; i < npix; ++i) {
                if (slot.placed[i] == 0) continue;  // its angles are fills
                const LocalFrame frame =
                    local_frame(static_cast<float>(wlon[i]), static_cast<float>(wlat[i]));
                view_from(frame, sensor, &slot.senz[i], &slot.sena[i]);
                view_from(frame, sun, &slot.solz[i], &slot.sola[i]);
            }
        }
        put_geometry(slot,
                     {slot.senz.data(), slot.sena.data(), slot.solz.data(), slot.sola.data()},
                     npix, out);
    }
    if (out.radiance || out.radiance_band_major)
        radiance_line<float>(s, slot, line, out.radiance, out.radiance_band_major, out.quality);
    else if (out.quality)
        radiance_line<float>(s, slot, line, nullptr, fill_scratch(s, slot), out.quality);
}

// ---------------------------------------------------------------- AVIRIS

// The aircraft altitude of an observation-path line, m, as read_aviris
// looks it up at the centre pixel (lon, lat); *clamped when the distance was
// held to the table.
double observation_altitude(const AvirisPrivateData *d, double lon, double lat, bool *clamped) {
    float dist = static_cast<float>(angular_distance(lat, lon, d->refLat, d->refLon));
    *clamped = false;
    if (dist > d->distMax) {
        dist = d->distMax;
        *clamped = true;
    } else if (dist < d->distMin) {
        dist = d->distMin;
        *clamped = true;
    }
    if (std::isnan(dist)) return static_cast<double>(NAN);
    const gsl_spline *spline = d->altSpline;
    double x = dist;
    if (x < spline->x[0]) x = spline->x[0];
    if (x > spline->x[spline->size - 1]) x = spline->x[spline->size - 1];
    // The lookup state only speeds the search; a fresh one gives the same value.
    gsl_interp_accel accel = {0, 0, 0};
    return static_cast<double>(static_cast<float>(gsl_spline_eval(spline, x, &accel)));
}

void aviris_line(const vorpa_scene &s, Slot &slot, int line, const LineOut &out) {
    const AvirisPrivateData *d = s.aviris;
    const std::size_t npix = static_cast<std::size_t>(d->npix);
    const std::size_t c0 = static_cast<std::size_t>(line) * npix;
    const double scan_time = s.line_times[static_cast<std::size_t>(line)];
    if (out.quality) std::memset(out.quality, 0, npix);
    if (out.line_time) *out.line_time = scan_time;
    const LineGeometry angles = {d->senz + c0, d->sena + c0, d->solz + c0, d->sola + c0};

    if (d->haveNav != 0) {
        if (out.time)
            for (std::size_t p = 0; p < npix; ++p) out.time[p] = scan_time;
        if (out.altitude) *out.altitude = static_cast<double>(d->alt[line]) * 1000.0;
        for (std::size_t p = 0; p < npix; ++p) {
            slot.x[p] = d->lon[c0 + p];
            slot.y[p] = d->lat[c0 + p];
            slot.placed[p] = std::isfinite(slot.x[p]) && std::isfinite(slot.y[p]);
        }
        put_geometry(slot, angles, npix, out, true);
    } else {
        if (out.time || out.quality) {
            for (std::size_t p = 0; p < npix; ++p) {
                const float u = d->utc[c0 + p];
                const bool own = aviris::usable_time(u);
                if (!own && out.quality) out.quality[p] |= VORPA_QUALITY_TIME_REPLACED;
                if (!out.time) continue;
                if (!own) {
                    out.time[p] = scan_time;
                    continue;
                }
                int h, m;
                float sec;
                aviris::split_hours(u, &h, &m, &sec);
                out.time[p] = ymds2unix(
                    static_cast<int16_t>(d->year), static_cast<int16_t>(d->month),
                    static_cast<int16_t>(d->day), sec + static_cast<double>(h * 3600 + m * 60));
            }
        }
        if (out.quality)
            for (std::size_t p = 0; p < npix; ++p) out.quality[p] |= s.angle_flags[c0 + p];

        const bool geometry = out.lon || out.lat || out.altitude || out.quality || out.senz ||
                              out.sena || out.solz || out.sola;
        if (geometry) {
            double *const lon = slot.x.data();
            double *const lat = slot.y.data();
            const std::size_t c = npix / 2;
            // The altitude is looked up at the centre pixel's grid point, as
            // read_aviris looks it up, whichever positions the caller takes.
            double grid_c[2] = {0.0, 0.0};
            if (at_centres(s)) {
                if (out.altitude || out.quality) {
                    aviris::grid_line(s.cos_r, s.sin_r, d->easting, d->northing, d->pixSize,
                                      line, static_cast<int>(c) + 1, lon, lat);
                    grid_c[0] = lon[c];
                    grid_c[1] = lat[c];
                    transform_points(slot.pj, 1, &grid_c[0], &grid_c[1]);
                }
                centre_line(s.info.geotransform, line, npix, lon, lat);
                for (std::size_t p = 0; p < npix; ++p) slot.placed[p] = 1;
            } else {
                aviris::grid_line(s.cos_r, s.sin_r, d->easting, d->northing, d->pixSize, line,
                                  d->npix, lon, lat);
                // A grid coordinate that is not a number stands as the grid
                // fill (and is converted anyway, as read_aviris converts it).
                for (std::size_t p = 0; p < npix; ++p)
                    slot.placed[p] =
                        lon[p] != VORPA_FILL_AVIRIS_GRID && lat[p] != VORPA_FILL_AVIRIS_GRID;
            }
            transform_points(slot.pj, npix, lon, lat);
            for (std::size_t p = 0; p < npix; ++p)
                slot.placed[p] =
                    slot.placed[p] && std::isfinite(lon[p]) && std::isfinite(lat[p]);
            if (!at_centres(s)) {
                grid_c[0] = lon[c];
                grid_c[1] = lat[c];
            }
            // The altitude's clamp is a bit of the quality whether or not
            // the altitude itself is asked for.
            if (out.altitude || out.quality) {
                bool clamped = false;
                const double altitude = observation_altitude(d, grid_c[0], grid_c[1], &clamped);
                if (out.altitude) *out.altitude = altitude;
                if (clamped && out.quality)
                    for (std::size_t p = 0; p < npix; ++p)
                        out.quality[p] |= VORPA_QUALITY_ALTITUDE_CLAMPED;
            }
            put_geometry(slot, angles, npix, out, true);
        }
    }
    if (out.radiance || out.radiance_band_major)
        radiance_line<int16_t>(s, slot, line, out.radiance, out.radiance_band_major,
                               out.quality);
    else if (out.quality)
        radiance_line<int16_t>(s, slot, line, nullptr, fill_scratch(s, slot), out.quality);
}

// ---------------------------------------------------------------- subsets

// The bands and pixel window of a subset read, checked against the scene.
struct Window {
    const int32_t *bands;  // band_count indices; null: every band in order
    std::size_t band_count;
    std::size_t first_pixel, pixels;
    bool all_bands, all_pixels;
};

Window window_of(const vorpa_scene &s, const vorpa_scene_subset *subset) {
    const int32_t nb = s.info.bands, npix = s.info.pixels;
    vorpa_scene_subset w{};
    if (subset != nullptr) w = *subset;
    if (w.band_count < 0)
        fail(VORPA_ERR_ARGUMENT, s.header_path + ": a band count of " +
                                     std::to_string(w.band_count) + " asked for");
    if (w.bands == nullptr && w.band_count != 0)
        fail(VORPA_ERR_ARGUMENT, s.header_path + ": " + std::to_string(w.band_count) +
                                     " bands asked for without their list (NULL)");
    bool in_order = w.bands == nullptr || w.band_count == nb;
    for (int32_t j = 0; j < w.band_count; ++j) {
        const int32_t b = w.bands[j];
        if (b < 0 || b >= nb)
            fail(VORPA_ERR_ARGUMENT, s.header_path + ": band " + std::to_string(b) +
                                         " is not in the scene (bands 0 to " +
                                         std::to_string(nb - 1) + ")");
        in_order = in_order && b == j;
    }
    const int64_t last = static_cast<int64_t>(w.first_pixel) +
                         (w.pixel_count == 0 ? npix - w.first_pixel : w.pixel_count);
    if (w.first_pixel < 0 || w.first_pixel >= npix || w.pixel_count < 0 || last > npix)
        fail(VORPA_ERR_ARGUMENT, s.header_path + ": pixels " + std::to_string(w.first_pixel) +
                                     " to " + std::to_string(last - 1) +
                                     " are not all in the line (pixels 0 to " +
                                     std::to_string(npix - 1) + ")");
    Window out;
    out.bands = w.bands;
    out.band_count = static_cast<std::size_t>(w.bands == nullptr ? nb : w.band_count);
    out.first_pixel = static_cast<std::size_t>(w.first_pixel);
    out.pixels = static_cast<std::size_t>(last - w.first_pixel);
    out.all_bands = in_order;
    out.all_pixels = out.pixels == static_cast<std::size_t>(npix);
    return out;
}

inline std::size_t band_at(const Window &w, std::size_t j) {
    return w.bands != nullptr ? static_cast<std::size_t>(w.bands[j]) : j;
}

// The chosen bands of the window of one line into `pixel_major` (pixels x
// bands) and/or `band_major` (bands x pixels).  Only their samples are read:
// a BIL line's bands are separate runs of the file (one read per run of
// consecutive bands, from the window's start in the first to its end in the
// last), a BIP window one run whose chosen bands are picked out.  The picked samples form a
// smaller line of the same interleave, converted as a whole line is, with the chosen bands'
// gains: the conversion of a sample depends only on the sample and its band's gain, so every
// value has the bits of the whole read.
template <typename Sample>
void radiance_window(const vorpa_scene &s, Slot &slot, int line, const Window &w,
                     float *pixel_major, float *band_major) {
    const std::size_t npix = static_cast<std::size_t>(s.info.pixels);
    const std::size_t nb = static_cast<std::size_t>(s.info.bands);
    const std::size_t np = w.pixels, ns = w.band_count;
    const std::size_t size = sizeof(Sample);
    const int interleave = s.aviris != nullptr ? s.aviris->interleave : s.prism->interleave;
    const bool bil = interleave == 1;
    if (slot.picked.size() < ns * np * size) slot.picked.resize(ns * np * size);
    unsigned char *picked = slot.picked.data();
    if (bil) {
        for (std::size_t j = 0; j < ns;) {
            std::size_t k = j + 1;
            while (k < ns && band_at(w, k) == band_at(w, k - 1) + 1) ++k;
            const std::size_t at = (band_at(w, j) * npix + w.first_pixel) * size;
            if (w.all_pixels || k == j + 1) {
                read_span(s.image, line, at, (k - j) * np * size, picked + j * np * size);
            } else {
                // Consecutive bands of a window: one read from the window's
                // start in the first band to its end in the last, the
                // windows picked out of it (a read costs more than the
                // samples between the windows).
                const std::size_t span = ((k - j - 1) * npix + np) * size;
                if (slot.raw.size() < span) slot.raw.resize(span);
                read_span(s.image, line, at, span, slot.raw.data());
                for (std::size_t q = j; q < k; ++q)
                    std::memcpy(picked + q * np * size, slot.raw.data() + (q - j) * npix * size,
                                np * size);
            }
            j = k;
        }
    } else {
        const std::size_t run = np * nb * size;
        if (slot.raw.size() < run) slot.raw.resize(run);
        unsigned char *raw = w.all_bands ? picked : slot.raw.data();
        read_span(s.image, line, w.first_pixel * nb * size, run, raw);
        if (!w.all_bands)
            for (std::size_t p = 0; p < np; ++p)
                for (std::size_t j = 0; j < ns; ++j)
                    std::memcpy(picked + (p * ns + j) * size,
                                raw + (p * nb + band_at(w, j)) * size, size);
    }
    const auto *samples = reinterpret_cast<const Sample *>(picked);
    const double *gain = slot.picked_gain.data();
    const bool calibrated_mode = s.info.radiance_mode == VORPA_RADIANCE_CALIBRATED;
    if (pixel_major != nullptr)
        convert_line_pixel_major(samples, pixel_major, np, gain, ns, ns, interleave, s.swap,
                                 calibrated_mode);
    if (band_major != nullptr)
        convert_line_band_major(samples, band_major, np, gain, ns, ns, interleave, s.swap,
                                calibrated_mode);
    if (calibrated_mode && s.info.has_ignore_value != 0) {
        const double ignore = s.info.ignore_value;
        const std::size_t rows = bil ? ns : np, cols = bil ? np : ns;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                if (static_cast<double>(raw_sample<Sample>(picked, r * cols + c, s.swap)) !=
                    ignore)
                    continue;
                const std::size_t p = bil ? c : r, j = bil ? r : c;
                if (pixel_major != nullptr) pixel_major[p * ns + j] = kFill;
                if (band_major != nullptr) band_major[j * np + p] = kFill;
            }
    }
}

// One line of a subset read.  The geometry is that of the whole line
// (computed once, whatever the bands), into the caller's buffers or, for a
// window of pixels, into the slot and copied from there; the radiance is
// the window's chosen bands only.
void subset_line(const vorpa_scene &s, Slot &slot, int line, const Window &w,
                 const LineOut &out) {
    const std::size_t npix = static_cast<std::size_t>(s.info.pixels);
    const bool radiance = out.radiance != nullptr || out.radiance_band_major != nullptr;
    LineOut whole = out;
    whole.radiance = nullptr;
    whole.radiance_band_major = nullptr;
    if (!w.all_pixels) {
        double *d = slot.line_doubles.data();
        float *f = slot.line_floats.data();
        whole.lon = out.lon ? d : nullptr;
        whole.lat = out.lat ? d + npix : nullptr;
        whole.time = out.time ? d + 2 * npix : nullptr;
        whole.senz = out.senz ? f : nullptr;
        whole.sena = out.sena ? f + npix : nullptr;
        whole.solz = out.solz ? f + 2 * npix : nullptr;
        whole.sola = out.sola ? f + 3 * npix : nullptr;
        whole.quality = out.quality ? slot.line_quality.data() : nullptr;
    }
    // The radiance-fill bit of every band: the whole line, for the quality.
    if (radiance && out.quality) whole.radiance_band_major = slot.line_radiance.data();
    const bool geometry = whole.lon || whole.lat || whole.time || whole.senz || whole.sena ||
                          whole.solz || whole.sola || whole.quality || whole.altitude ||
                          whole.line_time;
    if (geometry) {
        if (s.prism != nullptr)
            prism_line(s, slot, line, whole);
        else
            aviris_line(s, slot, line, whole);
    }
    if (!w.all_pixels) {
        const std::size_t p0 = w.first_pixel, n = w.pixels;
        const auto copy = [&](auto *to, const auto *from) {
            if (to != nullptr) std::memcpy(to, from + p0, n * sizeof *to);
        };
        copy(out.lon, whole.lon);
        copy(out.lat, whole.lat);
        copy(out.time, whole.time);
        copy(out.senz, whole.senz);
        copy(out.sena, whole.sena);
        copy(out.solz, whole.solz);
        copy(out.sola, whole.sola);
        copy(out.quality, whole.quality);
    }
    if (radiance) {
        if (s.prism != nullptr)
            radiance_window<float>(s, slot, line, w, out.radiance, out.radiance_band_major);
        else
            radiance_window<int16_t>(s, slot, line, w, out.radiance, out.radiance_band_major);
    }
}

// The slot's room for subset reads of window `w`.
void ready_subset(const vorpa_scene &s, Slot &slot, const Window &w,
                  const vorpa_scene_buffers &b) {
    const std::size_t npix = static_cast<std::size_t>(s.info.pixels);
    const std::size_t nb = static_cast<std::size_t>(s.info.bands);
    slot.picked_gain.resize(w.band_count);
    for (std::size_t j = 0; j < w.band_count; ++j) slot.picked_gain[j] = s.gain[band_at(w, j)];
    if (slot.line_doubles.size() < 3 * npix) {
        slot.line_doubles.assign(3 * npix, 0.0);
        slot.line_floats.assign(4 * npix, 0.0f);
        slot.line_quality.assign(npix, 0);
    }
    const bool radiance = b.radiance != nullptr || b.radiance_band_major != nullptr;
    if (radiance && b.quality != nullptr && slot.line_radiance.size() < npix * nb)
        slot.line_radiance.assign(npix * nb, 0.0f);
}

void check_range(const vorpa_scene *scene, int32_t first, int32_t count) {
    if (scene == nullptr) fail(VORPA_ERR_ARGUMENT, "no scene (NULL) to read");
    const int lines = scene->info.lines;
    if (count < 0 || first < 0 || first >= lines || count > lines - first) {
        if (count == 0 && first >= 0 && first <= lines) return;
        fail(VORPA_ERR_ARGUMENT,
             scene->header_path + ": lines " + std::to_string(first) + " to " +
                 std::to_string(static_cast<long long>(first) + count - 1) +
                 " are not all in the scene (lines 0 to " + std::to_string(lines - 1) + ")");
    }
}

}  // namespace

}  // namespace vorpa::scene

extern "C" {

vorpa_status vorpa_scene_read(vorpa_scene *scene, int32_t first_line, int32_t count,
                              const vorpa_scene_buffers *buffers, vorpa_scene_error *err) {
    return vorpa_scene_read_subset(scene, first_line, count, nullptr, buffers, err);
}

vorpa_status vorpa_scene_read_subset(vorpa_scene *scene, int32_t first_line, int32_t count,
                                     const vorpa_scene_subset *subset,
                                     const vorpa_scene_buffers *buffers,
                                     vorpa_scene_error *err) {
    using namespace vorpa::scene;
    return guarded(
        err, scene != nullptr ? scene->header_path : std::string("scene"), "read it", [&] {
            check_range(scene, first_line, count);
            if (buffers == nullptr)
                fail(VORPA_ERR_ARGUMENT, scene->header_path + ": no buffers to read into");
            const Window w = window_of(*scene, subset);
            if (count == 0) return;
            SlotClaim claim(*scene);
            Slot &slot = *claim;
            ready(*scene, slot);
            const bool whole = w.all_bands && w.all_pixels;
            if (!whole) ready_subset(*scene, slot, w, *buffers);
            for (int32_t k = 0; k < count; ++k) {
                const LineOut out =
                    line_out(*buffers, static_cast<std::size_t>(k), w.pixels, w.band_count);
                if (!whole)
                    subset_line(*scene, slot, first_line + k, w, out);
                else if (scene->prism != nullptr)
                    prism_line(*scene, slot, first_line + k, out);
                else
                    aviris_line(*scene, slot, first_line + k, out);
            }
        });
}

vorpa_status vorpa_scene_read_observation(vorpa_scene *scene, int32_t first_line, int32_t count,
                                          float *out, vorpa_scene_error *err) {
    using namespace vorpa::scene;
    return guarded(
        err, scene != nullptr ? scene->header_path : std::string("scene"), "read it", [&] {
            check_range(scene, first_line, count);
            if (scene->observation.fd < 0)
                fail(VORPA_ERR_ARGUMENT,
                     scene->header_path + ": the scene has no observation image");
            if (out == nullptr)
                fail(VORPA_ERR_ARGUMENT, scene->header_path + ": no buffer to read into");
            const ImageFile &obs = scene->observation;
            const std::size_t values = obs.line_bytes / sizeof(float);
            for (int32_t k = 0; k < count; ++k) {
                float *line = out + static_cast<std::size_t>(k) * values;
                read_at(obs, first_line + k, line);
            }
        });
}

const char *vorpa_version(void) { return VORPA_VERSION_TEXT; }

}  // extern "C"
