// vorpa._vorpa: the C++ part of the Python package, a thin layer over the
// library's scene handle (vorpa_scene_*).  The Python part (vorpa/
// __init__.py, vorpa/xarray_backend.py) gives the values their final form.
//
// Threads: a handle may be read from any number of threads at once; every
// read releases the interpreter's lock (GIL) while the library works, so
// reads of several threads (or of Dask's workers) run side by side.  Closing
// waits for the reads in progress and then refuses new ones.  No lock is
// held during a read (a count of readers instead), and after fork() the
// child forgets the reads of the parent's other threads, so a scene opened
// before a fork reads and closes in the child too.
//
// Errors: a failed call raises the exception that vorpa's Python part makes
// of (status, errno, message) (see _set_error_factory); the message is the
// library's own sentence, naming the file and what is wrong.
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "export_lines.h"
#include "map_tiles.h"
#include "vorpa.h"

namespace py = pybind11;

// The products' functions (products.cpp).
void bind_products(py::module_ &m);

namespace {

// vorpa's Python factory of exceptions, set at import; kept for the life of
// the process (a py::object here would be released after the interpreter).
PyObject *g_error_factory = nullptr;

// Lines whose radiance the library was asked for, over the process: lets the
// tests tell that opening a dataset read no radiance.
std::atomic<long long> g_radiance_lines{0};
// Radiance values (line x band x pixel) the band-major reads asked for: lets
// the tests tell that a selection reads only its bands and pixels.
std::atomic<long long> g_radiance_values{0};

[[noreturn]] void raise_error(int status, int sys_errno, const std::string &message) {
    if (g_error_factory == nullptr) throw std::runtime_error(message);
    py::object error = py::reinterpret_borrow<py::object>(g_error_factory)(status, sys_errno,
                                                                           py::bytes(message));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_error(const vorpa_scene_error &err) {
    raise_error(err.status, err.sys_errno, err.message);
}

// The per-pixel and per-line quantities a read can fill, by the names the
// Python part uses.
enum Field {
    kRadiance,
    kLon,
    kLat,
    kSensorZenith,
    kSensorAzimuth,
    kSolarZenith,
    kSolarAzimuth,
    kAltitude,
    kPixelTime,
    kLineTime,
    kQuality,
    kRadianceBandMajor,
    kFieldCount
};

struct FieldInfo {
    const char *name;
    char kind;  // 'f' float32, 'd' float64, 'B' uint8
    int per;    // 0: per line, 1: per pixel, 2: per pixel and band
};

constexpr FieldInfo kFields[kFieldCount] = {{"radiance", 'f', 2},
                                            {"lon", 'd', 1},
                                            {"lat", 'd', 1},
                                            {"sensor_zenith", 'f', 1},
                                            {"sensor_azimuth", 'f', 1},
                                            {"solar_zenith", 'f', 1},
                                            {"solar_azimuth", 'f', 1},
                                            {"altitude", 'd', 0},
                                            {"time", 'd', 1},
                                            {"line_time", 'd', 0},
                                            {"quality", 'B', 1},
                                            {"radiance_band_major", 'f', 2}};

int field_of(const std::string &name) {
    for (int k = 0; k < kFieldCount; ++k)
        if (name == kFields[k].name) return k;
    throw py::key_error("no field named \"" + name +
                        "\" (fields: radiance, lon, lat, "
                        "sensor_zenith, sensor_azimuth, solar_zenith, solar_azimuth, "
                        "altitude, time, line_time, quality, radiance_band_major)");
}

void set_buffer(vorpa_scene_buffers &b, int field, void *data) {
    switch (field) {
        case kRadiance:
            b.radiance = static_cast<float *>(data);
            break;
        case kLon:
            b.lon = static_cast<double *>(data);
            break;
        case kLat:
            b.lat = static_cast<double *>(data);
            break;
        case kSensorZenith:
            b.sensor_zenith = static_cast<float *>(data);
            break;
        case kSensorAzimuth:
            b.sensor_azimuth = static_cast<float *>(data);
            break;
        case kSolarZenith:
            b.solar_zenith = static_cast<float *>(data);
            break;
        case kSolarAzimuth:
            b.solar_azimuth = static_cast<float *>(data);
            break;
        case kAltitude:
            b.altitude = static_cast<double *>(data);
            break;
        case kPixelTime:
            b.time = static_cast<double *>(data);
            break;
        case kLineTime:
            b.line_time = static_cast<double *>(data);
            break;
        case kQuality:
            b.quality = static_cast<uint8_t *>(data);
            break;
        case kRadianceBandMajor:
            b.radiance_band_major = static_cast<float *>(data);
            break;
        default:
            break;
    }
}

py::dtype dtype_of(char kind) {
    switch (kind) {
        case 'f':
            return py::dtype::of<float>();
        case 'd':
            return py::dtype::of<double>();
        default:
            return py::dtype::of<uint8_t>();
    }
}

// Names and header text as bytes: the Python part decodes them as file
// names are (os.fsdecode), so that a name that is not UTF-8 survives.
py::list strings(const char *const *list, int32_t n) {
    py::list out;
    for (int32_t k = 0; k < n; ++k) out.append(py::bytes(list[k] != nullptr ? list[k] : ""));
    return out;
}

class Handle {
public:
    Handle(const std::string &path, const std::string &image, const std::string &nav,
           const std::string &gain, bool positive, bool grid_points, bool require_gains) {
        vorpa_scene_options options{};
        options.positions = grid_points ? VORPA_POSITIONS_GRID : VORPA_POSITIONS_CENTRES;
        options.require_gains = require_gains ? 1 : 0;
        options.image = image.c_str();
        options.nav = nav.c_str();
        options.gain = gain.c_str();
        options.radiance_mode = positive ? VORPA_RADIANCE_POSITIVE : VORPA_RADIANCE_CALIBRATED;
        vorpa_scene_error err{};
        vorpa_status status;
        vorpa_scene *opened = nullptr;
        {
            py::gil_scoped_release no_gil;
            status = vorpa_scene_open(path.c_str(), &options, &opened, &err);
        }
        if (status != VORPA_OK) raise_error(err);
        scene_ = opened;
        info_ = vorpa_scene_describe(opened);
        std::lock_guard<std::mutex> lock(g_handles_lock);
        g_handles.insert(this);
    }

    ~Handle() {
        close();
        std::lock_guard<std::mutex> lock(g_handles_lock);
        g_handles.erase(this);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    void close() {
        if (closing_.exchange(true)) return;
        py::gil_scoped_release no_gil;
        while (readers_.load() != 0) std::this_thread::yield();
        info_ = nullptr;
        vorpa_scene_close(scene_.exchange(nullptr));
    }
    bool closed() const { return closing_.load() || scene_.load() == nullptr; }

    // After fork(), in the child: the parent's other threads, and their
    // reads, do not exist here.
    void forget_readers() { readers_.store(0); }

    // Everything vorpa_scene_info holds, as a dict of Python values.
    py::dict info() const {
        const vorpa_scene_info *i = open_info();
        py::dict d;
        d["instrument"] = std::string(i->instrument_name);
        d["flight_name"] = std::string(i->flight_name);
        d["header_path"] = py::bytes(i->header_path);
        d["lines"] = i->lines;
        d["pixels"] = i->pixels;
        d["bands"] = i->bands;
        d["wavelength"] = copy_of(i->wavelength_nm, i->bands);
        d["fwhm"] = copy_of(i->fwhm_nm, i->bands);
        d["radiance_units"] = std::string(i->radiance_units);
        d["radiance_mode"] =
            i->radiance_mode == VORPA_RADIANCE_POSITIVE ? "positive" : "calibrated";
        d["positions"] = i->positions == VORPA_POSITIONS_GRID ? "grid" : "centres";
        d["ignore_value"] = i->has_ignore_value != 0 ? py::object(py::float_(i->ignore_value))
                                                     : py::object(py::none());
        d["start_time"] = i->start_time;
        d["end_time"] = i->end_time;
        const char *geometry = i->geometry_source == VORPA_GEOMETRY_OBSERVATION  ? "observation"
                               : i->geometry_source == VORPA_GEOMETRY_NAVIGATION ? "navigation"
                                                                                 : "computed";
        d["geometry_source"] = geometry;
        d["observation_bands"] = i->observation_bands;
        d["utm_zone"] = i->utm_zone;
        d["south"] = i->south != 0;
        d["epsg"] = i->epsg;
        d["crs_wkt"] = std::string(i->crs_wkt != nullptr ? i->crs_wkt : "");
        d["has_grid"] = i->has_grid != 0;
        d["geotransform"] = std::vector<double>(i->geotransform, i->geotransform + 6);
        d["easting"] = i->easting;
        d["northing"] = i->northing;
        d["pixel_size"] = i->pixel_size;
        d["rotation_deg"] = i->rotation_deg;
        d["files"] = strings(i->files, i->file_count);
        d["warning_files"] = strings(i->warning_files, i->warning_count);
        d["warning_messages"] = strings(i->warning_messages, i->warning_count);
        d["keys"] = strings(i->keys, i->key_count);
        d["values"] = strings(i->values, i->key_count);
        return d;
    }

    // Reads lines first..first+count-1 into the caller's arrays: `out` maps
    // field names to writeable C-contiguous arrays of the field's dtype and
    // size (count x pixels x bands, count x pixels or count).
    void read_into(long long first, long long count, const py::dict &out) {
        const vorpa_scene_info *i = open_info();
        check_range(first, count, i->lines);
        vorpa_scene_buffers buffers{};
        bool radiance = false;
        std::vector<py::array> keep;
        for (auto item : out) {
            const int field = field_of(py::cast<std::string>(item.first));
            if (!py::isinstance<py::array>(item.second))
                throw py::type_error(std::string(kFields[field].name) + ": not a numpy array");
            py::array array = py::reinterpret_borrow<py::array>(item.second);
            const FieldInfo &f = kFields[field];
            const py::ssize_t per = f.per == 0 ? 1
                                    : f.per == 1
                                        ? i->pixels
                                        : static_cast<py::ssize_t>(i->pixels) * i->bands;
            if (!array.dtype().is(dtype_of(f.kind)) ||
                (array.flags() & py::array::c_style) == 0 || !array.writeable() ||
                array.size() != per * count)
                throw py::value_error(std::string(f.name) +
                                      ": wants a writeable C-contiguous " +
                                      std::string(py::str(dtype_of(f.kind))) + " array of " +
                                      std::to_string(per * count) + " values");
            set_buffer(buffers, field, array.mutable_data());
            radiance = radiance || field == kRadiance || field == kRadianceBandMajor;
            keep.push_back(array);
        }
        read_buffers(first, count, buffers, radiance);
    }

    // Reads the radiance of lines first..first+count-1 into `out`, a
    // writeable C-contiguous float32 array of count x bands x pixels (the
    // datasets' axis order), every sample equal to one of `fills` becoming
    // NaN.  `bands` (empty: every band) and the window of `pixel_count`
    // pixels from `first_pixel` (0: through the last pixel) choose what is
    // read: the array then holds count x len(bands) x pixel_count values,
    // and only those samples are read from the image.  All with the GIL
    // released, straight into the caller's array.
    void read_radiance_band_major(long long first, long long count, const py::array &out,
                                  const std::vector<double> &fills,
                                  const std::vector<int32_t> &bands, long long first_pixel,
                                  long long pixel_count) {
        const vorpa_scene_info *i = open_info();
        check_range(first, count, i->lines);
        if (first_pixel < 0 || first_pixel >= i->pixels || pixel_count < 0 ||
            pixel_count > i->pixels - first_pixel)
            throw py::index_error("pixels from " + std::to_string(first_pixel) + " (" +
                                  std::to_string(pixel_count) +
                                  ") are outside the line (0 to " +
                                  std::to_string(i->pixels - 1) + ")");
        for (const int32_t b : bands)
            if (b < 0 || b >= i->bands)
                throw py::index_error("band " + std::to_string(b) +
                                      " is outside the scene (0 to " +
                                      std::to_string(i->bands - 1) + ")");
        const std::size_t np =
            static_cast<std::size_t>(pixel_count != 0 ? pixel_count : i->pixels - first_pixel);
        const std::size_t nb =
            bands.empty() ? static_cast<std::size_t>(i->bands) : bands.size();
        if (!out.dtype().is(py::dtype::of<float>()) ||
            (out.flags() & py::array::c_style) == 0 || !out.writeable() ||
            static_cast<std::size_t>(out.size()) != count * np * nb)
            throw py::value_error("radiance: wants a writeable C-contiguous float32 array of " +
                                  std::to_string(count * np * nb) + " values");
        if (fills.size() > 2) throw py::value_error("radiance: at most two fill values");
        float *dst = static_cast<float *>(py::array(out).mutable_data());
        const float fill0 = fills.empty() ? NAN : static_cast<float>(fills[0]);
        const float fill1 = fills.size() < 2 ? fill0 : static_cast<float>(fills[1]);
        const std::size_t line_values = np * nb;
        vorpa_scene_error err{};
        vorpa_status status = VORPA_OK;
        if (count > 0 && line_values > 0) {
            // Straight into the caller's array, band-major as the image's BIL
            // lines stand; then the fills made NaN in place.
            py::gil_scoped_release no_gil;
            Reading reading(*this);
            vorpa_scene_buffers b{};
            b.radiance_band_major = dst;
            vorpa_scene_subset subset{};
            subset.bands = bands.empty() ? nullptr : bands.data();
            subset.band_count = static_cast<int32_t>(bands.size());
            subset.first_pixel = static_cast<int32_t>(first_pixel);
            subset.pixel_count = static_cast<int32_t>(np);
            status =
                reading.scene == nullptr
                    ? VORPA_ERR_ARGUMENT
                    : vorpa_scene_read_subset(reading.scene, static_cast<int32_t>(first),
                                              static_cast<int32_t>(count), &subset, &b, &err);
            if (status == VORPA_OK)
                fills_to_nan(dst, static_cast<std::size_t>(count) * line_values, fill0, fill1);
        }
        if (status != VORPA_OK) raise_closed_or(err);
        g_radiance_lines += count;
        g_radiance_values += count * static_cast<long long>(line_values);
    }

    // The radiance of `bands` (empty: every band) placed on the grid of a
    // lookup table (glt_x, glt_y: height x width int32, the 1-based pixel
    // and line of each cell, 0 for none) into `out` (bands x height x width
    // float32), nearest neighbour: each cell the value read_radiance_band_major
    // gives its pixel (fills NaN), NaN where the table has none.  Each tile
    // of the grid reads its own lines, on `threads` threads (0: one per
    // usable core), with the GIL released.
    void place_radiance(const py::array &glt_x, const py::array &glt_y, const py::array &out,
                        const std::vector<double> &fills, const std::vector<int32_t> &bands,
                        unsigned threads) {
        const vorpa_scene_info *i = open_info();
        if (fills.size() > 2) throw py::value_error("radiance: at most two fill values");
        const auto table = [](const py::array &a, const char *name) {
            if (!a.dtype().is(py::dtype::of<int32_t>()) || a.ndim() != 2 ||
                (a.flags() & py::array::c_style) == 0)
                throw py::value_error(std::string(name) +
                                      ": wants a C-contiguous 2-D int32 array");
        };
        table(glt_x, "glt_x");
        table(glt_y, "glt_y");
        const py::ssize_t height = glt_x.shape(0), width = glt_x.shape(1);
        if (glt_y.shape(0) != height || glt_y.shape(1) != width)
            throw py::value_error("glt_x and glt_y differ in shape");
        std::vector<int32_t> chosen = bands;
        if (chosen.empty())
            for (int32_t b = 0; b < i->bands; ++b) chosen.push_back(b);
        for (const int32_t b : chosen)
            if (b < 0 || b >= i->bands)
                throw py::index_error("band " + std::to_string(b) +
                                      " is outside the scene (0 to " +
                                      std::to_string(i->bands - 1) + ")");
        const int32_t *x = static_cast<const int32_t *>(glt_x.data());
        const int32_t *y = static_cast<const int32_t *>(glt_y.data());
        const std::size_t cells =
            static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
        for (std::size_t c = 0; c < cells; ++c)
            if (x[c] < 0 || x[c] > i->pixels || y[c] < 0 || y[c] > i->lines ||
                (x[c] == 0) != (y[c] == 0))
                throw py::value_error("the lookup table names a pixel outside the scene");
        if (!out.dtype().is(py::dtype::of<float>()) ||
            (out.flags() & py::array::c_style) == 0 || !out.writeable() ||
            static_cast<std::size_t>(out.size()) != cells * chosen.size())
            throw py::value_error("out: wants a writeable C-contiguous float32 array of " +
                                  std::to_string(cells * chosen.size()) + " values");
        float *dst = static_cast<float *>(py::array(out).mutable_data());
        const float fill0 = fills.empty() ? NAN : static_cast<float>(fills[0]);
        const float fill1 = fills.size() < 2 ? fill0 : static_cast<float>(fills[1]);
        vorpa_scene_error err{};
        bool failed = false;
        {
            py::gil_scoped_release no_gil;
            Reading reading(*this);
            if (reading.scene == nullptr) {
                failed = true;
            } else {
                std::mutex lock;
                try {
                    vorpa_cli::place_radiance(
                        x, y, static_cast<int>(width), static_cast<int>(height), i->pixels,
                        chosen,
                        [&](int first, int count, const int32_t *b, int nb, int first_pixel,
                            int pixel_count, float *values) {
                            vorpa_scene_buffers buffers{};
                            buffers.radiance_band_major = values;
                            vorpa_scene_subset subset{};
                            subset.bands = b;
                            subset.band_count = nb;
                            subset.first_pixel = first_pixel;
                            subset.pixel_count = pixel_count;
                            vorpa_scene_error e{};
                            if (vorpa_scene_read_subset(reading.scene, first, count, &subset,
                                                        &buffers, &e) != VORPA_OK) {
                                std::lock_guard<std::mutex> hold(lock);
                                err = e;
                                throw std::runtime_error("read");
                            }
                            fills_to_nan(values,
                                         static_cast<std::size_t>(count) *
                                             static_cast<std::size_t>(nb) *
                                             static_cast<std::size_t>(pixel_count),
                                         fill0, fill1);
                        },
                        NAN, dst, vorpa_cli::job_threads(threads));
                } catch (const std::runtime_error &) {
                    failed = true;
                }
            }
        }
        if (failed) raise_closed_or(err);
    }

    // Reads lines first..first+count-1 and returns new arrays of the named
    // fields: (count, pixels, bands), (count, pixels) or (count,).
    py::dict read(long long first, long long count, const std::vector<std::string> &fields) {
        const vorpa_scene_info *i = open_info();
        check_range(first, count, i->lines);
        py::dict out;
        for (const std::string &name : fields) {
            const FieldInfo &f = kFields[field_of(name)];
            std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count)};
            if (f.per >= 1) shape.push_back(i->pixels);
            if (f.per == 2) shape.push_back(i->bands);
            out[py::str(name)] = py::array(dtype_of(f.kind), shape);
        }
        read_into(first, count, out);
        return out;
    }

    // The observation image's bands of lines first..first+count-1 as the file
    // holds them: (count, observation_bands, pixels) float32.
    py::array_t<float> read_observation(long long first, long long count) {
        const vorpa_scene_info *i = open_info();
        check_range(first, count, i->lines);
        py::array_t<float> out({static_cast<py::ssize_t>(count),
                                static_cast<py::ssize_t>(i->observation_bands),
                                static_cast<py::ssize_t>(i->pixels)});
        float *data = out.mutable_data();
        vorpa_scene_error err{};
        vorpa_status status;
        {
            py::gil_scoped_release no_gil;
            Reading reading(*this);
            status = reading.scene == nullptr ? VORPA_ERR_ARGUMENT
                                              : vorpa_scene_read_observation(
                                                    reading.scene, static_cast<int32_t>(first),
                                                    static_cast<int32_t>(count), data, &err);
        }
        if (status != VORPA_OK) raise_closed_or(err);
        return out;
    }

private:
    // The n values equal to fill0 or fill1 made NaN (nothing when fill0 is
    // NaN), as bits without a branch, so that the loop vectorises.
    static void fills_to_nan(float *values, std::size_t n, float fill0, float fill1) {
        if (std::isnan(fill0)) return;
        uint32_t f0, f1, nan;
        const float quiet = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(&f0, &fill0, 4);
        std::memcpy(&f1, &fill1, 4);
        std::memcpy(&nan, &quiet, 4);
        uint32_t *bits = reinterpret_cast<uint32_t *>(values);
        for (std::size_t k = 0; k < n; ++k) {
            const uint32_t v = bits[k];
            const uint32_t m = 0u - static_cast<uint32_t>((v == f0) | (v == f1));
            bits[k] = (v & ~m) | (nan & m);
        }
    }

    template <typename T>
    static py::array_t<T> copy_of(const T *values, int32_t n) {
        py::array_t<T> out(n);
        if (n > 0)
            std::memcpy(out.mutable_data(), values, static_cast<std::size_t>(n) * sizeof(T));
        return out;
    }

    const vorpa_scene_info *open_info() const {
        const vorpa_scene_info *info = info_.load();
        if (closed() || info == nullptr) throw py::value_error("the scene is closed");
        return info;
    }

    static void check_range(long long first, long long count, int32_t lines) {
        if (count < 0 || first < 0 || first > lines || count > lines - first)
            throw py::index_error(
                "lines " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
                " are outside the scene (0 to " + std::to_string(lines - 1) + ")");
    }

    void read_buffers(long long first, long long count, const vorpa_scene_buffers &buffers,
                      bool radiance) {
        if (count == 0) return;
        vorpa_scene_error err{};
        vorpa_status status;
        {
            py::gil_scoped_release no_gil;
            Reading reading(*this);
            status = reading.scene == nullptr
                         ? VORPA_ERR_ARGUMENT
                         : vorpa_scene_read(reading.scene, static_cast<int32_t>(first),
                                            static_cast<int32_t>(count), &buffers, &err);
        }
        if (status != VORPA_OK) raise_closed_or(err);
        if (radiance) g_radiance_lines += count;
    }

    void raise_closed_or(const vorpa_scene_error &err) const {
        // Another thread closed the scene meanwhile.
        if (closed()) throw py::value_error("the scene is closed");
        raise_error(err);
    }

    // One read in progress: counted, so that close() waits for it; `scene`
    // is NULL when the scene is closed or closing.
    struct Reading {
        explicit Reading(Handle &h) : handle(h) {
            handle.readers_.fetch_add(1);
            scene = handle.closing_.load() ? nullptr : handle.scene_.load();
        }
        ~Reading() { handle.readers_.fetch_sub(1); }
        Reading(const Reading &) = delete;
        Reading &operator=(const Reading &) = delete;
        Handle &handle;
        vorpa_scene *scene;
    };

    std::atomic<vorpa_scene *> scene_{nullptr};
    std::atomic<const vorpa_scene_info *> info_{nullptr};
    std::atomic<int> readers_{0};
    std::atomic<bool> closing_{false};

public:
    // Every open handle, for the fork handlers.
    static std::mutex g_handles_lock;
    static std::set<Handle *> g_handles;
};

std::mutex Handle::g_handles_lock;
std::set<Handle *> Handle::g_handles;

// fork(): the list of handles is held across the fork, so that the child
// finds it whole, and every handle of the child forgets the parent's reads.
void before_fork() { Handle::g_handles_lock.lock(); }
void after_fork_in_parent() { Handle::g_handles_lock.unlock(); }
void after_fork_in_child() {
    for (Handle *h : Handle::g_handles) h->forget_readers();
    Handle::g_handles_lock.unlock();
}

}  // namespace

PYBIND11_MODULE(_vorpa, m) {
    m.doc() = "libvorpa's scene handle, with errors raised as exceptions";
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    bind_products(m);

    m.def(
        "_set_error_factory",
        [](py::object factory) { g_error_factory = factory.release().ptr(); },
        "Sets the callable (status, errno, message) -> exception used for the library's "
        "errors.");
    m.def(
        "version", [] { return std::string(vorpa_version()); }, "The library's version.");
    m.def(
        "radiance_lines_read", [] { return g_radiance_lines.load(); },
        "Lines whose radiance the library has read in this process, over all scenes.");
    m.def(
        "radiance_values_read", [] { return g_radiance_values.load(); },
        "Radiance values (line x band x pixel) the band-major reads have read in this "
        "process, over all scenes.");
    m.def("fields", [] {
        std::vector<std::string> names;
        for (const FieldInfo &f : kFields) names.emplace_back(f.name);
        return names;
    });

    py::class_<Handle>(m, "Handle")
        .def(py::init<const std::string &, const std::string &, const std::string &,
                      const std::string &, bool, bool, bool>(),
             py::arg("path"), py::arg("image") = "", py::arg("nav") = "", py::arg("gain") = "",
             py::arg("positive") = false, py::arg("grid_points") = false,
             py::arg("require_gains") = false,
             "Opens a scene (vorpa_scene_open); \"\" companions: the files beside the header.")
        .def_property_readonly("info", &Handle::info)
        .def_property_readonly("closed", &Handle::closed)
        .def("read", &Handle::read, py::arg("first"), py::arg("count"), py::arg("fields"))
        .def("read_into", &Handle::read_into, py::arg("first"), py::arg("count"),
             py::arg("out"))
        .def("read_radiance_band_major", &Handle::read_radiance_band_major, py::arg("first"),
             py::arg("count"), py::arg("out"), py::arg("fills"),
             py::arg("bands") = std::vector<int32_t>{}, py::arg("first_pixel") = 0,
             py::arg("pixel_count") = 0)
        .def("read_observation", &Handle::read_observation, py::arg("first"), py::arg("count"))
        .def("place_radiance", &Handle::place_radiance, py::arg("glt_x"), py::arg("glt_y"),
             py::arg("out"), py::arg("fills"), py::arg("bands") = std::vector<int32_t>{},
             py::arg("threads") = 0)
        .def("close", &Handle::close);
}
