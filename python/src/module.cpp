// vorpa._vorpa: the C++ part of the Python package.  It opens, reads and
// closes scenes through the library's returning vorpa_ family and copies each
// line out of the record into new numpy arrays; the Python part (vorpa/
// __init__.py) gives them their final form.
//
// The library is single-threaded: every call into it holds one lock, with the
// interpreter's lock (GIL) released meanwhile so that other Python threads run
// while a line is read.  The library's progress lines are collected during
// the call and handed to Python's `logging` (logger "vorpa", level INFO)
// afterwards, with the GIL held again.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scene_files.h"
#include "vorpa.h"

namespace py = pybind11;

namespace {

// The one lock around every call into the library.
std::mutex g_library;
// Where the progress lines of the call in progress go (under g_library).
std::vector<std::string> *g_progress = nullptr;
// vorpa.VorpaError, set by the Python part at import; kept for the life of
// the process (a py::object here would be released after the interpreter).
PyObject *g_error_class = nullptr;

extern "C" void collect_progress(void *, const char *line) {
    if (g_progress != nullptr) g_progress->emplace_back(line);
}

// Runs `call` (a call into the library returning 0 or a status) under the
// library lock with the GIL released, then logs its progress lines and
// raises VorpaError for a failure.
template <typename Call>
void call_library(Call &&call) {
    std::vector<std::string> progress;
    vorpa_error err;
    int status;
    {
        py::gil_scoped_release no_gil;
        std::lock_guard<std::mutex> lock(g_library);
        g_progress = &progress;
        status = call(&err);
        g_progress = nullptr;
    }
    if (!progress.empty()) {
        py::object logger = py::module_::import("logging").attr("getLogger")("vorpa");
        if (logger.attr("isEnabledFor")(20).cast<bool>())
            for (const std::string &line : progress) logger.attr("info")(line);
    }
    if (status != 0) {
        PyObject *cls = g_error_class != nullptr ? g_error_class : PyExc_RuntimeError;
        PyErr_SetObject(cls, py::make_tuple(status, err.message).ptr());
        throw py::error_already_set();
    }
}

// Unix time of time of day `u` (decimal hours UTC) on a date, computed as a
// scan-line read does: hours, minutes and seconds split in single precision.
double unix_time_of_day(int year, int month, int day, float u, bool navigation) {
    const int h = static_cast<int>(u);
    const float f = (u - h) * 60.0f;
    const int m = static_cast<int>(f);
    const float s = (f - m) * 60.0f;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    const double midnight = static_cast<double>(timegm(&tm));
    return navigation ? midnight + (h * 3600.0 + m * 60.0 + s)
                      : midnight + (s + static_cast<double>(h * 3600 + m * 60));
}

// A time of day of the observation image that a read takes as the line's
// time: whole hours from 0, below 48 h.
bool usable_hour(float u) { return std::trunc(u) >= 0.0f && u < 48.0f; }

template <typename T>
py::array_t<T> copy_of(const T *values, std::size_t n) {
    py::array_t<T> out(static_cast<py::ssize_t>(n));
    std::memcpy(out.mutable_data(), values, n * sizeof(T));
    return out;
}

class Scene {
public:
    static Scene *open_prism_scene(const std::string &header) {
        std::unique_ptr<Scene> scene(new Scene);
        scene->is_prism_ = true;
        scene->header_ = header;
        call_library([&](vorpa_error *err) {
            return vorpa_open_prism(header.c_str(), &scene->prism_, err);
        });
        return scene.release();
    }

    static Scene *open_aviris_scene(const std::string &header, const std::string &image,
                                    const std::string &nav, const std::string &gain) {
        std::unique_ptr<Scene> scene(new Scene);
        scene->header_ = header;
        scene->image_ = image;
        scene->nav_ = nav;
        scene->gain_ = gain;
        call_library([&](vorpa_error *err) {
            return vorpa_open_aviris(header.c_str(), image.c_str(), nav.c_str(), gain.c_str(),
                                     &scene->aviris_, err);
        });
        return scene.release();
    }

    ~Scene() { close(); }

    void close() {
        if (closed()) return;
        py::gil_scoped_release no_gil;
        std::lock_guard<std::mutex> lock(g_library);
        vorpa_close_prism(prism_);
        vorpa_close_aviris(aviris_);
        prism_ = nullptr;
        aviris_ = nullptr;
    }
    bool closed() const { return prism_ == nullptr && aviris_ == nullptr; }

    std::string instrument() const { return is_prism_ ? "PRISM" : "AVIRIS"; }
    int lines() const {
        open_or_raise();
        return prism_ != nullptr ? prism_->nscan : aviris_->nscan;
    }
    int pixels() const {
        open_or_raise();
        return prism_ != nullptr ? prism_->npix : aviris_->npix;
    }
    int bands() const {
        open_or_raise();
        return prism_ != nullptr ? prism_->numBands : aviris_->numBands;
    }

    // Band centres and widths, nm, as float64 (AVIRIS holds them as float32).
    py::array_t<double> wavelength() const { return band_table(true); }
    py::array_t<double> fwhm() const { return band_table(false); }

    // Unix times (s) of the first and last line: those of the PRISM record;
    // for AVIRIS the times a read gives the first and the last line that have
    // a time of their own (NaN when none has).
    double start_unix() const { return scene_time(true); }
    double end_unix() const { return scene_time(false); }

    // The files the scene was read from, header first.
    std::vector<std::string> files() const {
        open_or_raise();
        if (prism_ != nullptr) {
            const std::size_t slash = header_.rfind('/');
            const std::size_t cut =
                header_.find('_', slash == std::string::npos ? 0 : slash + 1);
            return {header_, header_.substr(0, cut) + vorpa::scene_files::kPrismImage};
        }
        char *cut = getinbasename_av(header_.c_str());
        const std::string base = cut != nullptr ? cut : "";
        std::free(cut);
        std::vector<std::string> files = {
            header_, image_.empty() ? base + vorpa::scene_files::kAvirisImage : image_};
        if (nav_.empty()) {
            files.push_back(base + vorpa::scene_files::kAvirisObsHeader);
            files.push_back(base + vorpa::scene_files::kAvirisEphemeris);
            files.push_back(base + vorpa::scene_files::kAvirisObsImage);
        } else {
            files.push_back(nav_);
        }
        if (!gain_.empty())
            files.push_back(gain_);
        else if (aviris_->invGain != nullptr)
            files.push_back(base + vorpa::scene_files::kAvirisGain);
        return files;
    }

    // Reads line `line` and returns (unix time s, altitude km, lon, lat,
    // sensor zenith, sensor azimuth, solar zenith, solar azimuth, radiance):
    // new arrays, one value per pixel, radiance (pixels, bands) float32.
    py::tuple read(int line) {
        open_or_raise();
        const std::size_t np = static_cast<std::size_t>(pixels());
        const std::size_t nb = static_cast<std::size_t>(bands());
        py::array_t<double> lon(static_cast<py::ssize_t>(np));
        py::array_t<double> lat(static_cast<py::ssize_t>(np));
        py::array_t<float> angles[4] = {py::array_t<float>(static_cast<py::ssize_t>(np)),
                                        py::array_t<float>(static_cast<py::ssize_t>(np)),
                                        py::array_t<float>(static_cast<py::ssize_t>(np)),
                                        py::array_t<float>(static_cast<py::ssize_t>(np))};
        const auto f = static_cast<py::ssize_t>(sizeof(float));
        const auto snp = static_cast<py::ssize_t>(np);
        const auto snb = static_cast<py::ssize_t>(nb);
        // PRISM holds a line pixel-major, AVIRIS band-major: the copy keeps the
        // record's order, and the strides make both (pixels, bands).
        py::array_t<float> radiance = prism_ != nullptr
                                          ? py::array_t<float>({snp, snb}, {snb * f, f})
                                          : py::array_t<float>({snp, snb}, {f, snp * f});
        double *lon_out = lon.mutable_data();
        double *lat_out = lat.mutable_data();
        float *angle_out[4];
        for (int k = 0; k < 4; ++k) angle_out[k] = angles[k].mutable_data();
        float *radiance_out = radiance.mutable_data();
        double time = 0.0;
        double altitude = 0.0;
        bool was_closed = false;

        call_library([&](vorpa_error *err) {
            // Another thread may have closed the scene meanwhile.
            was_closed = closed();
            if (was_closed) return 0;
            if (prism_ != nullptr) {
                const int status = vorpa_read_prism(prism_, line, err);
                if (status != 0) return status;
                copy_line(prism_, 0, np, lon_out, lat_out, angle_out);
                std::memcpy(radiance_out, prism_->Lt, np * nb * sizeof(float));
                time = prism_->scanTime;
                altitude = prism_->alt;
                return 0;
            }
            const int status = vorpa_read_aviris(aviris_, line, err);
            if (status != 0) return status;
            copy_line(aviris_, static_cast<std::size_t>(line) * np, np, lon_out, lat_out,
                      angle_out);
            std::memcpy(radiance_out, aviris_->Lt, np * nb * sizeof(float));
            time = aviris_->scanTime;
            // A navigation track gives km, the position ephemeris metres.
            const double alt = aviris_->alt[line];
            altitude = aviris_->haveNav != 0 ? alt : alt / 1000.0;
            return 0;
        });
        if (was_closed) throw py::value_error("the scene is closed");
        return py::make_tuple(time, altitude, lon, lat, angles[0], angles[1], angles[2],
                              angles[3], radiance);
    }

private:
    Scene() = default;

    void open_or_raise() const {
        if (closed()) throw py::value_error("the scene is closed");
    }

    template <typename Record>
    static void copy_line(const Record *data, std::size_t first, std::size_t np, double *lon,
                          double *lat, float *const angles[4]) {
        std::memcpy(lon, data->lon + first, np * sizeof(double));
        std::memcpy(lat, data->lat + first, np * sizeof(double));
        const float *from[4] = {data->senz, data->sena, data->solz, data->sola};
        for (int k = 0; k < 4; ++k) std::memcpy(angles[k], from[k] + first, np * sizeof(float));
    }

    py::array_t<double> band_table(bool centres) const {
        open_or_raise();
        const std::size_t nb = static_cast<std::size_t>(bands());
        py::array_t<double> out(static_cast<py::ssize_t>(nb));
        double *o = out.mutable_data();
        for (std::size_t b = 0; b < nb; ++b) {
            if (prism_ != nullptr)
                o[b] = centres ? prism_->wave[b] : prism_->fwhm[b];
            else
                o[b] = centres ? aviris_->wave[b] : aviris_->fwhm[b];
        }
        return out;
    }

    double scene_time(bool first) const {
        open_or_raise();
        if (prism_ != nullptr) return first ? prism_->startTime : prism_->endTime;
        const AvirisPrivateData *d = aviris_;
        const bool nav = d->haveNav != 0;
        for (int k = 0; k < d->nscan; ++k) {
            const int line = first ? k : d->nscan - 1 - k;
            if (nav) return unix_time_of_day(d->year, d->month, d->day, d->utc[line], true);
            const float *u = d->utc + static_cast<std::size_t>(line) * d->npix;
            for (int p = 0; p < d->npix; ++p)
                if (usable_hour(u[p]))
                    return unix_time_of_day(d->year, d->month, d->day, u[p], false);
        }
        return NAN;
    }

    PrismPrivateData *prism_ = nullptr;
    AvirisPrivateData *aviris_ = nullptr;
    bool is_prism_ = false;
    std::string header_, image_, nav_, gain_;
};

// (is_descriptor, header, image, nav, gain) of a file.
py::tuple check_descriptor(const std::string &path) {
    constexpr int kSize = 4096;
    std::vector<char> hdr(kSize, '\0'), img(kSize, '\0'), nav(kSize, '\0'), gain(kSize, '\0');
    int32_t found = 0;
    call_library([&](vorpa_error *err) {
        return vorpa_check_descriptor(path.c_str(), hdr.data(), img.data(), nav.data(),
                                      gain.data(), kSize, &found, err);
    });
    return py::make_tuple(found == 1, std::string(hdr.data()), std::string(img.data()),
                          std::string(nav.data()), std::string(gain.data()));
}

}  // namespace

PYBIND11_MODULE(_vorpa, m) {
    m.doc() = "libvorpa's scene routines, with errors raised as exceptions";
    vorpa_set_log(collect_progress, nullptr);

    m.def(
        "_set_error_class", [](py::object cls) { g_error_class = cls.release().ptr(); },
        "Sets the exception class raised for the library's reports (status, message).");
    m.def("check_descriptor", &check_descriptor, py::arg("path"),
          "(is_descriptor, header, image, nav, gain) of a file.");
    m.def("open_prism", &Scene::open_prism_scene, py::arg("header"),
          py::return_value_policy::take_ownership, "Opens a PRISM header.");
    m.def("open_aviris", &Scene::open_aviris_scene, py::arg("header"), py::arg("image") = "",
          py::arg("nav") = "", py::arg("gain") = "", py::return_value_policy::take_ownership,
          "Opens an AVIRIS header with its companion files (\"\": the files beside it).");

    py::class_<Scene>(m, "Scene")
        .def_property_readonly("instrument", &Scene::instrument)
        .def_property_readonly("lines", &Scene::lines)
        .def_property_readonly("pixels", &Scene::pixels)
        .def_property_readonly("bands", &Scene::bands)
        .def_property_readonly("wavelength", &Scene::wavelength)
        .def_property_readonly("fwhm", &Scene::fwhm)
        .def_property_readonly("start_unix", &Scene::start_unix)
        .def_property_readonly("end_unix", &Scene::end_unix)
        .def_property_readonly("files", &Scene::files)
        .def_property_readonly("closed", &Scene::closed)
        .def("read", &Scene::read, py::arg("line"))
        .def("close", &Scene::close);
}
