// vorpa._vorpa's products: the exports, the GeoTIFF maps, the geometry
// lookup table and the observation geometry of a scene, in this process,
// through the products library the `vorpa` command runs (src/products), so
// that a file written from Python is the command's file for the same
// options.
//
// Every function opens the scene it is given by path (with its companion
// files) as the command does, releases the interpreter's lock while the
// products work, and returns the products' status as a tuple (code,
// message, scene_files), None after success: the Python part
// (vorpa/_products.py) makes the exception.  Progress events reach the
// Python function `progress` (kind, done, total, text) on the calling
// thread, the lock taken again for each.
//
// One products job runs at a time in the process: the netCDF library they
// write through is not safe to call from several threads at once.
#include "products.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace vp = vorpa_products;

namespace {

std::mutex g_jobs;  // held by the products job that runs

// The scene's path and companion files as the Python part hands them.
struct SceneArgs {
    std::string path, image, nav, gain;
};

py::object status_tuple(const vp::Status &status) {
    if (status.ok()) return py::none();
    return py::make_tuple(static_cast<int>(status.code), py::bytes(status.message),
                          status.scene_files);
}

// Forwards the products' progress events to a Python callable (None:
// silence).  An exception the callable raises is kept and raised once the
// job has ended; the job itself goes on.
class ProgressForwarder {
public:
    explicit ProgressForwarder(py::object callable) : callable_(std::move(callable)) {}

    vp::ProgressCallback callback() {
        if (callable_.is_none()) return nullptr;
        return [this](const vp::ProgressEvent &event) {
            py::gil_scoped_acquire gil;
            if (error_) return;
            static const char *const kinds[] = {"start", "lines", "finish", "note"};
            try {
                callable_(kinds[static_cast<int>(event.kind)], event.done, event.total,
                          event.text);
            } catch (py::error_already_set &error) {
                error_ = std::make_unique<py::error_already_set>(std::move(error));
            }
        };
    }

    // Raises the callable's exception, if it raised one (the lock held).
    void raise_if_failed() {
        if (error_) {
            py::error_already_set error = std::move(*error_);
            error_.reset();
            throw error;
        }
    }

private:
    py::object callable_;
    std::unique_ptr<py::error_already_set> error_;
};

// Keeps the process's handlers of the signals the products' output files
// take over (to remove their temporary files before the process ends) and
// puts them back: in the interpreter, Ctrl-C stays Python's
// KeyboardInterrupt, and a terminal's hang-up or a SIGTERM what the program
// made of them.
class SignalHandlersKept {
public:
    SignalHandlersKept() {
        for (std::size_t k = 0; k < kSignals.size(); ++k)
            kept_[k] = sigaction(kSignals[k], nullptr, &actions_[k]) == 0;
    }
    ~SignalHandlersKept() {
        for (std::size_t k = 0; k < kSignals.size(); ++k)
            if (kept_[k]) sigaction(kSignals[k], &actions_[k], nullptr);
    }
    SignalHandlersKept(const SignalHandlersKept &) = delete;
    SignalHandlersKept &operator=(const SignalHandlersKept &) = delete;

private:
    static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
    std::array<struct sigaction, 4> actions_{};
    std::array<bool, 4> kept_{};
};

// Opens the scene and runs `job` on it without the interpreter's lock; the
// first status that is not VORPA_OK ends it.
template <class Job>
vp::Status with_scene(const SceneArgs &args, Job &&job) {
    py::gil_scoped_release no_gil;
    const std::lock_guard<std::mutex> one_job(g_jobs);
    const SignalHandlersKept handlers;
    // The command's files are its own (temporary names), so HDF5's file lock
    // guards nothing: off, as the command has it, unless the caller set it.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 0);
    vp::SceneFiles files;
    files.image = args.image;
    files.nav = args.nav;
    files.gain = args.gain;
    std::unique_ptr<vp::Scene> scene;
    vp::Status status = vp::open_scene(args.path, files, &scene);
    if (!status.ok()) return status;
    return job(*scene);
}

SceneArgs scene_args(const py::bytes &path, const py::bytes &image, const py::bytes &nav,
                     const py::bytes &gain) {
    return SceneArgs{std::string(path), std::string(image), std::string(nav),
                     std::string(gain)};
}

// The radiance bands of an ortho map: `bands` (from 0) as given, or for
// each wavelength the nearest band, or for each (low, high) every band
// within it, as `vorpa ortho --bands` and `--wavelengths` choose them.
vp::Status choose_bands(const vp::Scene &scene, const std::vector<int> &bands,
                        const std::vector<double> &nearest,
                        const std::vector<std::pair<double, double>> &ranges,
                        std::vector<int> *out) {
    for (const int b : bands) {
        if (b < 0 || b >= scene.bands())
            return vp::Status{VORPA_ERR_ARGUMENT, 0,
                              "band " + std::to_string(b) +
                                  " is not a band of the scene's 0 to " +
                                  std::to_string(scene.bands() - 1)};
        out->push_back(b);
    }
    for (const double nm : nearest) out->push_back(vorpa_cli::nearest_band(scene, nm));
    for (const auto &range : ranges) {
        const std::size_t before = out->size();
        for (int b = 0; b < scene.bands(); ++b)
            if (scene.wavelength_nm(b) >= range.first && scene.wavelength_nm(b) <= range.second)
                out->push_back(b);
        if (out->size() == before)
            return vp::Status{VORPA_ERR_ARGUMENT, 0,
                              "no band of the scene lies within " +
                                  std::to_string(range.first) + ":" +
                                  std::to_string(range.second) + " nm"};
    }
    return vp::Status{};
}

py::object run_export(const py::bytes &path, const py::bytes &image, const py::bytes &nav,
                      const py::bytes &gain, const py::bytes &output, const std::string &format,
                      const std::string &layout, const py::bytes &dem, py::object elevation,
                      int first_line, int end_line, int deflate, unsigned threads, bool force,
                      py::object progress) {
    vp::ExportOptions options;
    options.output = std::string(output);
    options.format = format == "envi" ? vp::ExportFormat::Envi : vp::ExportFormat::NetCdf;
    options.layout = layout == "emit" ? vp::NetCdfLayout::Emit : vp::NetCdfLayout::Cf;
    options.dem_path = std::string(dem);
    if (!elevation.is_none()) {
        options.elevation_m = elevation.cast<double>();
        options.elevation_given = true;
    }
    options.first_line = first_line;
    options.end_line = end_line;
    options.deflate = deflate;
    options.threads = threads;
    options.force = force;
    options.quiet = true;
    ProgressForwarder forward(std::move(progress));
    options.progress = forward.callback();
    const vp::Status status =
        with_scene(scene_args(path, image, nav, gain),
                   [&](vp::Scene &scene) { return vp::export_scene(scene, options); });
    forward.raise_if_failed();
    return status_tuple(status);
}

py::object run_ortho(const py::bytes &path, const py::bytes &image, const py::bytes &nav,
                     const py::bytes &gain, const py::bytes &output, const std::string &content,
                     const std::vector<int> &bands, const std::vector<double> &nearest,
                     const std::vector<std::pair<double, double>> &ranges, double resolution,
                     bool geographic, const py::bytes &dem, py::object elevation,
                     unsigned threads, bool force, py::object progress) {
    vp::OrthoOptions options;
    options.output = std::string(output);
    options.content = content == "geometry" ? vp::OrthoContent::Geometry
                      : content == "rgb"    ? vp::OrthoContent::Rgb
                      : content == "glt"    ? vp::OrthoContent::Glt
                                            : vp::OrthoContent::Radiance;
    options.resolution_m = resolution;
    options.geographic = geographic;
    options.dem_path = std::string(dem);
    if (!elevation.is_none()) {
        options.elevation_m = elevation.cast<double>();
        options.elevation_given = true;
    }
    options.threads = threads;
    options.force = force;
    options.quiet = true;
    ProgressForwarder forward(std::move(progress));
    options.progress = forward.callback();
    const vp::Status status =
        with_scene(scene_args(path, image, nav, gain), [&](vp::Scene &scene) {
            const vp::Status chosen =
                choose_bands(scene, bands, nearest, ranges, &options.bands);
            if (!chosen.ok()) return chosen;
            return vp::write_ortho(scene, options);
        });
    forward.raise_if_failed();
    return status_tuple(status);
}

// Copies `values` into a new array of `shape`.
template <class T>
py::array_t<T> to_array(const std::vector<T> &values, const std::vector<py::ssize_t> &shape) {
    py::array_t<T> out(shape);
    if (!values.empty())
        std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    return out;
}

py::object run_lookup_table(const py::bytes &path, const py::bytes &image, const py::bytes &nav,
                            const py::bytes &gain, double resolution, bool geographic,
                            unsigned threads, py::object progress) {
    vp::LookupTableOptions options;
    options.resolution_m = resolution;
    options.geographic = geographic;
    options.threads = threads;
    ProgressForwarder forward(std::move(progress));
    options.progress = forward.callback();
    vp::Glt glt;
    const vp::Status status = with_scene(
        scene_args(path, image, nav, gain),
        [&](vp::Scene &scene) { return vp::build_lookup_table(scene, options, &glt); });
    forward.raise_if_failed();
    if (!status.ok()) return status_tuple(status);
    const vorpa_cli::GltGrid &grid = glt.grid;
    const std::vector<py::ssize_t> shape = {grid.height, grid.width};
    py::dict out;
    out["glt_x"] = to_array(glt.x, shape);
    out["glt_y"] = to_array(glt.y, shape);
    const std::array<double, 6> gt = grid.geotransform();
    out["geotransform"] = py::make_tuple(gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]);
    out["zone"] = grid.zone;
    out["south"] = grid.south;
    out["epsg"] = grid.epsg();
    out["crs_wkt"] = grid.geographic ? vorpa_cli::geographic_wkt()
                                     : vorpa_cli::utm_wkt(grid.zone, grid.south);
    out["filled"] = glt.filled;
    return std::move(out);
}

py::object run_geometry(const py::bytes &path, const py::bytes &image, const py::bytes &nav,
                        const py::bytes &gain, int first_line, int end_line,
                        const py::bytes &dem, py::object elevation, unsigned threads,
                        py::object progress) {
    vp::GeometryOptions options;
    options.first_line = first_line;
    options.end_line = end_line;
    if (!elevation.is_none()) {
        options.terrain.elevation_m = elevation.cast<double>();
        options.terrain.elevation_given = true;
    }
    options.threads = threads;
    ProgressForwarder forward(std::move(progress));
    options.progress = forward.callback();
    const std::string dem_path(dem);
    vp::GeometryBands bands;
    const vp::Status status =
        with_scene(scene_args(path, image, nav, gain), [&](vp::Scene &scene) {
            std::shared_ptr<const vp::Dem> model;
            if (!dem_path.empty()) {
                const vp::Status opened = vp::open_dem(dem_path, &model);
                if (!opened.ok()) return opened;
                options.terrain.dem = model.get();
            }
            return vp::geometry_bands(scene, options, &bands);
        });
    forward.raise_if_failed();
    if (!status.ok()) return status_tuple(status);
    const auto count = static_cast<py::ssize_t>(bands.count);
    const auto pixels = static_cast<py::ssize_t>(bands.pixels);
    py::dict out;
    out["first"] = bands.first;
    out["location"] = to_array(bands.location, {count, vorpa_cli::kLocationBands, pixels});
    out["observation"] =
        to_array(bands.observation, {count, vorpa_cli::kObservationBands, pixels});
    return std::move(out);
}

}  // namespace

void bind_products(py::module_ &m) {
    m.def("usable_cores", &vp::usable_cores,
          "The processors this process may run on (its CPU affinity), at least 1: the "
          "products' own count, which their threads default to.");
    m.def("products_export", &run_export, py::arg("path"), py::arg("image"), py::arg("nav"),
          py::arg("gain"), py::arg("output"), py::arg("format"), py::arg("layout"),
          py::arg("dem"), py::arg("elevation"), py::arg("first_line"), py::arg("end_line"),
          py::arg("deflate"), py::arg("threads"), py::arg("force"), py::arg("progress"),
          "Writes an export as `vorpa export` does; None, or the failure's "
          "(status, message, scene_files).");
    m.def("products_ortho", &run_ortho, py::arg("path"), py::arg("image"), py::arg("nav"),
          py::arg("gain"), py::arg("output"), py::arg("content"), py::arg("bands"),
          py::arg("nearest"), py::arg("ranges"), py::arg("resolution"), py::arg("geographic"),
          py::arg("dem"), py::arg("elevation"), py::arg("threads"), py::arg("force"),
          py::arg("progress"),
          "Writes a GeoTIFF map as `vorpa ortho` does; None, or the failure's "
          "(status, message, scene_files).");
    m.def("products_lookup_table", &run_lookup_table, py::arg("path"), py::arg("image"),
          py::arg("nav"), py::arg("gain"), py::arg("resolution"), py::arg("geographic"),
          py::arg("threads"), py::arg("progress"),
          "The scene's geometry lookup table as a dict (glt_x, glt_y, geotransform, zone, "
          "south, epsg, crs_wkt, filled), or the failure's tuple.");
    m.def("products_geometry", &run_geometry, py::arg("path"), py::arg("image"), py::arg("nav"),
          py::arg("gain"), py::arg("first_line"), py::arg("end_line"), py::arg("dem"),
          py::arg("elevation"), py::arg("threads"), py::arg("progress"),
          "The location (lines x 3 x pixels) and observation (lines x 11 x pixels) bands "
          "as the exports compute them, as a dict (first, location, observation), or the "
          "failure's tuple.");
    std::vector<std::string> names;
    for (const vorpa_cli::BandName &band : vorpa_cli::kObservationBandNames)
        names.emplace_back(band.name);
    m.attr("observation_band_names") = names;
    std::vector<std::string> descriptions;
    for (const vorpa_cli::BandName &band : vorpa_cli::kObservationBandNames)
        descriptions.emplace_back(band.description);
    m.attr("observation_band_descriptions") = descriptions;
}
