#include <netcdf.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "export.h"
#include "output_file.h"
#include "progress.h"
#include "vorpa.h"

#ifndef VORPA_VERSION_STRING
#define VORPA_VERSION_STRING "unknown"
#endif

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "export";

// Lines of the per-pixel fields held in one chunk: small enough to keep the
// chunk cache small, large enough that a chunk is worth compressing.
constexpr std::size_t kPixelChunkLines = 64;

// The system's reason behind a failed write, when the netCDF library's own
// ("NetCDF: HDF error") does not say it.
const char *write_reason() {
    switch (errno) {
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
        case EIO:
        case EROFS:
        case EACCES:
        case EPERM:
            return std::strerror(errno);
        default:
            return nullptr;
    }
}

void check(int status, const std::string &output, const char *what) {
    if (status == NC_NOERR) return;
    const char *reason = write_reason();
    command_failure(kCommand, "cannot write %s (%s): %s%s%s%s", output.c_str(), what,
                    nc_strerror(status), reason != nullptr ? " (" : "",
                    reason != nullptr ? reason : "", reason != nullptr ? ")" : "");
}

std::string now_iso8601() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

class NcFile {
public:
    explicit NcFile(const std::string &output) : output_(output) {}
    ~NcFile() {
        if (id_ >= 0) nc_close(id_);
    }
    NcFile(const NcFile &) = delete;
    NcFile &operator=(const NcFile &) = delete;

    void create(const std::string &path) {
        // The file is made afresh rather than over the empty placeholder:
        // ext4 writes back at once, on close, a file that was truncated and
        // written again, which would add a second of waiting to a large
        // export.  NC_NOCLOBBER keeps any other file that took the name.
        unlink(path.c_str());
        check(nc_create(path.c_str(), NC_NETCDF4 | NC_NOCLOBBER, &id_), output_, "create");
        int previous;
        check(nc_set_fill(id_, NC_NOFILL, &previous), output_, "create");
    }
    void close() {
        int id = id_;
        id_ = -1;
        check(nc_close(id), output_, "close");
    }
    int id() const { return id_; }

    int dim(const char *name, std::size_t length) {
        int d;
        check(nc_def_dim(id_, name, length, &d), output_, name);
        return d;
    }
    int var(const char *name, nc_type type, std::initializer_list<int> dims) {
        std::vector<int> d(dims);
        int v;
        check(nc_def_var(id_, name, type, static_cast<int>(d.size()), d.data(), &v), output_,
              name);
        return v;
    }
    void text(int var, const char *name, const std::string &value) {
        check(nc_put_att_text(id_, var, name, value.size(), value.c_str()), output_, name);
    }
    // The CF description of a variable: long_name, standard_name (where
    // `standard_name` is not null) and units, in this order.
    void describe(int var, const char *long_name, const char *standard_name,
                  const std::string &units) {
        text(var, "long_name", long_name);
        if (standard_name != nullptr) text(var, "standard_name", standard_name);
        text(var, "units", units);
    }
    void floats(int var, const char *name, std::initializer_list<float> values) {
        std::vector<float> v(values);
        check(nc_put_att_float(id_, var, name, NC_FLOAT, v.size(), v.data()), output_, name);
    }
    void integer(int var, const char *name, int value) {
        check(nc_put_att_int(id_, var, name, NC_INT, 1, &value), output_, name);
    }
    // The fill value as an attribute only: every value is written, so the
    // file is not filled beforehand (nc_set_fill NC_NOFILL in create()).
    void fill(int var, float value) {
        check(nc_put_att_float(id_, var, "_FillValue", NC_FLOAT, 1, &value), output_,
              "_FillValue");
    }
    void layout(int var, std::initializer_list<std::size_t> chunk, int deflate) {
        std::vector<std::size_t> c(chunk);
        check(nc_def_var_chunking(id_, var, NC_CHUNKED, c.data()), output_, "chunking");
        // Shuffling bytes only helps a compressor; without deflate it would
        // cost time for nothing.
        if (deflate > 0) check(nc_def_var_deflate(id_, var, 1, 1, deflate), output_, "deflate");
    }

private:
    std::string output_;
    int id_ = -1;
};

struct PixelField {
    const char *name;
    const char *long_name;
    const char *standard_name;
    const char *units;
    float valid_min;
    float valid_max;
};

// Azimuths come as [-180, 180] from the navigation model and as [0, 360) from
// the local-zenith routine; the valid range takes both.
const PixelField kPixelFields[] = {
    {"lon", "longitude", "longitude", "degrees_east", -180.0f, 180.0f},
    {"lat", "latitude", "latitude", "degrees_north", -90.0f, 90.0f},
    {"sensor_zenith", "sensor zenith angle", "sensor_zenith_angle", "degree", 0.0f, 180.0f},
    {"sensor_azimuth", "sensor azimuth angle, clockwise from north", "sensor_azimuth_angle",
     "degree", -180.0f, 360.0f},
    {"solar_zenith", "solar zenith angle", "solar_zenith_angle", "degree", 0.0f, 180.0f},
    {"solar_azimuth", "solar azimuth angle, clockwise from north", "solar_azimuth_angle",
     "degree", -180.0f, 360.0f},
};
constexpr int kFieldCount = sizeof kPixelFields / sizeof kPixelFields[0];

// The lines of the scene on their way into the file.  One writer thread
// makes every netCDF call of the line loop, so the library (which is not
// thread-safe) is only ever called from the caller's thread.
struct LineSlot {
    std::size_t index = 0;  // line in the file
    double time = 0;
    double altitude = 0;
    std::vector<float> field;     // the per-pixel fields, one after another
    std::vector<float> radiance;  // bands x pixels
    bool busy = false;            // handed to the writer, not yet written
};

class LineWriter;

// When the process ends in the middle of an export (the library ends it on
// a fault of the scene files), the HDF5 library closes the open file in its
// own exit handler.  This handler runs before that one and first waits for
// the writer thread's current netCDF call to end, then keeps it from making
// another.
std::mutex g_nc_calls;
std::atomic<bool> g_exit_guard_installed{false};

extern "C" void hold_nc_calls_at_exit() { g_nc_calls.lock(); }

class LineWriter {
public:
    LineWriter(int nc, int v_time, int v_alt, const int *v_field, int v_lt, std::size_t np,
               std::size_t nb)
        : nc_(nc), v_time_(v_time), v_alt_(v_alt), v_lt_(v_lt), np_(np), nb_(nb) {
        for (int f = 0; f < kFieldCount; ++f) v_field_[f] = v_field[f];
        for (LineSlot &slot : slots_) {
            slot.field.resize(np * kFieldCount);
            slot.radiance.resize(nb * np);
        }
        // Registered after the file was created, so after HDF5's own.
        if (!g_exit_guard_installed.exchange(true)) std::atexit(hold_nc_calls_at_exit);
        thread_ = std::thread([this] { run(); });
    }
    ~LineWriter() { finish(); }
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    // The next slot to fill, once the writer is done with it.
    LineSlot &free_slot() {
        LineSlot &slot = slots_[next_];
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !slot.busy; });
        return slot;
    }

    void submit(LineSlot &slot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.busy = true;
            queue_[queued_++ % 2] = &slot;
        }
        next_ ^= 1;
        changed_.notify_all();
    }

    // Waits until every line handed over is written and ends the thread.
    void finish() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    bool failed() const { return failed_.load(); }
    int status() const { return status_; }
    int error_number() const { return errno_; }  // errno of the failed call
    const char *what() const { return what_; }

private:
    void run() {
        for (;;) {
            LineSlot *slot;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return taken_ < queued_ || closing_; });
                if (taken_ == queued_) return;
                slot = queue_[taken_ % 2];
            }
            if (!failed_.load()) write(*slot);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++taken_;
                slot->busy = false;
            }
            changed_.notify_all();
        }
    }

    void write(const LineSlot &slot) {
        std::lock_guard<std::mutex> calls(g_nc_calls);
        errno = 0;
        const std::size_t i = slot.index;
        int status = nc_put_var1_double(nc_, v_time_, &i, &slot.time);
        const char *what = "time";
        if (status == NC_NOERR) {
            status = nc_put_var1_double(nc_, v_alt_, &i, &slot.altitude);
            what = "altitude";
        }
        const std::size_t start2[2] = {i, 0};
        const std::size_t count2[2] = {1, np_};
        for (int f = 0; f < kFieldCount && status == NC_NOERR; ++f) {
            status = nc_put_vara_float(nc_, v_field_[f], start2, count2,
                                       slot.field.data() + static_cast<std::size_t>(f) * np_);
            what = kPixelFields[f].name;
        }
        if (status == NC_NOERR) {
            const std::size_t start3[3] = {i, 0, 0};
            const std::size_t count3[3] = {1, nb_, np_};
            status = nc_put_vara_float(nc_, v_lt_, start3, count3, slot.radiance.data());
            what = "Lt";
        }
        if (status != NC_NOERR) {
            status_ = status;
            errno_ = errno;
            what_ = what;
            failed_.store(true);
        }
    }

    int nc_, v_time_, v_alt_, v_field_[kFieldCount], v_lt_;
    std::size_t np_, nb_;
    LineSlot slots_[2];
    int next_ = 0;  // slot the caller fills next
    LineSlot *queue_[2] = {nullptr, nullptr};
    std::size_t queued_ = 0;  // slots handed over
    std::size_t taken_ = 0;   // slots written
    bool closing_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> failed_{false};
    int status_ = NC_NOERR;
    int errno_ = 0;
    const char *what_ = "";
    std::thread thread_;
};

std::string join(const std::vector<std::string> &parts, const char *separator) {
    std::string out;
    for (const std::string &p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

}  // namespace

void export_scene(Scene &scene, const ExportOptions &options) {
    const int lines = scene.lines();
    const int pixels = scene.pixels();
    const int bands = scene.bands();
    const int first = options.first_line;
    const int end = options.end_line < 0 ? lines : options.end_line;
    if (first < 0 || end > lines || first >= end)
        command_failure(kCommand, "lines %d:%d are not within the scene's %d lines", first, end,
                        lines);
    if (pixels <= 0 || bands <= 0)
        command_failure(kCommand, "the scene has %d pixels and %d bands per line", pixels,
                        bands);
    if (options.deflate < 0 || options.deflate > 9)
        command_failure(kCommand, "deflate level %d is not within 0 to 9", options.deflate);
    const std::size_t count = static_cast<std::size_t>(end - first);
    const std::size_t np = static_cast<std::size_t>(pixels);
    const std::size_t nb = static_cast<std::size_t>(bands);

    OutputFile out(kCommand, options.output, options.force);
    const std::string &name = options.output;
    NcFile nc(name);
    nc.create(out.temp_path());

    const int d_lines = nc.dim("number_of_lines", count);
    const int d_pixels = nc.dim("pixels_per_line", np);
    // The band dimension shares its name with the wavelength variable, which
    // makes that its coordinate variable: readers select bands by wavelength.
    const int d_bands = nc.dim("wavelength", nb);

    const int v_time = nc.var("time", NC_DOUBLE, {d_lines});
    nc.describe(v_time, "time of the scan line", "time",
                "seconds since 1970-01-01 00:00:00 UTC");
    nc.text(v_time, "calendar", "standard");

    const int v_alt = nc.var("altitude", NC_DOUBLE, {d_lines});
    nc.describe(v_alt, "aircraft altitude", nullptr, "km");
    nc.text(v_alt, "coordinates", "time");

    const float grid_fill = scene.instrument() == Instrument::Aviris
                                ? static_cast<float>(VORPA_FILL_AVIRIS_GRID)
                                : static_cast<float>(VORPA_FILL_PRISM_GRID);
    const std::size_t chunk_lines = count < kPixelChunkLines ? count : kPixelChunkLines;
    int v_field[kFieldCount];
    for (int f = 0; f < kFieldCount; ++f) {
        const PixelField &field = kPixelFields[f];
        v_field[f] = nc.var(field.name, NC_FLOAT, {d_lines, d_pixels});
        nc.layout(v_field[f], {chunk_lines, np}, options.deflate);
        nc.fill(v_field[f], f < 2 ? grid_fill : VORPA_FILL_ANGLE);
        nc.describe(v_field[f], field.long_name, field.standard_name, field.units);
        nc.floats(v_field[f], "valid_range", {field.valid_min, field.valid_max});
        // time, an auxiliary coordinate of the lines, labels every per-line field.
        nc.text(v_field[f], "coordinates", f >= 2 ? "time lon lat" : "time");
    }

    const int v_lt = nc.var("Lt", NC_FLOAT, {d_lines, d_bands, d_pixels});
    nc.layout(v_lt, {1, nb, np}, options.deflate);
    nc.fill(v_lt, VORPA_FILL_RADIANCE);
    nc.describe(v_lt, "at-sensor radiance", nullptr, scene.radiance_units());
    nc.text(v_lt, "coordinates", "time lon lat");

    const int v_wave = nc.var("wavelength", NC_DOUBLE, {d_bands});
    nc.describe(v_wave, "band centre wavelength", "radiation_wavelength", "nm");
    const int v_fwhm = nc.var("fwhm", NC_DOUBLE, {d_bands});
    nc.describe(v_fwhm, "full width at half maximum of the band", nullptr, "nm");

    const std::string instrument = scene.instrument_name();
    nc.text(NC_GLOBAL, "Conventions", "CF-1.8");
    nc.text(NC_GLOBAL, "title", instrument + " Level-1 scene");
    nc.text(NC_GLOBAL, "instrument", instrument);
    nc.text(NC_GLOBAL, "source_files", join(scene.source_files(), ", "));
    nc.integer(NC_GLOBAL, "first_line", first);
    nc.integer(NC_GLOBAL, "scene_lines", lines);
    nc.text(NC_GLOBAL, "software_name", "vorpa");
    nc.text(NC_GLOBAL, "software_version", VORPA_VERSION_STRING);
    nc.text(NC_GLOBAL, "date_created", now_iso8601());
    check(nc_enddef(nc.id()), name, "define");

    {
        std::vector<double> wave(nb), fwhm(nb);
        for (int b = 0; b < bands; ++b) {
            wave[static_cast<std::size_t>(b)] = scene.wavelength_nm(b);
            fwhm[static_cast<std::size_t>(b)] = scene.fwhm_nm(b);
        }
        check(nc_put_var_double(nc.id(), v_wave, wave.data()), name, "wavelength");
        check(nc_put_var_double(nc.id(), v_fwhm, fwhm.data()), name, "fwhm");
    }

    // The library reads a line on this thread while a writer thread puts
    // the line before into the file: reading and writing overlap, and
    // memory stays at two lines.  The loop allocates nothing.
    LineWriter writer(nc.id(), v_time, v_alt, v_field, v_lt, np, nb);
    double start_time = 0, end_time = 0;
    Progress progress(kCommand, static_cast<long>(count), options.quiet);
    for (std::size_t i = 0; i < count; ++i) {
        const int line = first + static_cast<int>(i);
        LineSlot &slot = writer.free_slot();
        if (writer.failed()) break;
        scene.read(line);
        slot.index = i;
        slot.time = scene.time();
        slot.altitude = scene.altitude_km();
        if (i == 0) start_time = slot.time;
        end_time = slot.time;
        float *lon = slot.field.data();
        float *lat = lon + np;
        float *senz = lat + np;
        float *sena = senz + np;
        float *solz = sena + np;
        float *sola = solz + np;
        for (int p = 0; p < pixels; ++p) {
            const std::size_t k = static_cast<std::size_t>(p);
            lon[k] = static_cast<float>(scene.lon(p));
            lat[k] = static_cast<float>(scene.lat(p));
            senz[k] = scene.sensor_zenith(p);
            sena[k] = scene.sensor_azimuth(p);
            solz[k] = scene.solar_zenith(p);
            sola[k] = scene.solar_azimuth(p);
        }
        scene.radiance_line(slot.radiance.data());
        writer.submit(slot);
        progress.update(static_cast<long>(i + 1));
    }
    writer.finish();
    if (writer.failed()) {
        errno = writer.error_number();  // the writer thread's own errno
        check(writer.status(), name, writer.what());
    }

    check(nc_redef(nc.id()), name, "define");
    nc.text(NC_GLOBAL, "time_coverage_start", iso8601(start_time));
    nc.text(NC_GLOBAL, "time_coverage_end", iso8601(end_time));
    check(nc_enddef(nc.id()), name, "define");
    nc.close();
    out.commit();

    char summary[512];
    std::snprintf(summary, sizeof summary, "vorpa export: wrote lines %d:%d of %d to %s", first,
                  end, lines, name.c_str());
    progress.finish(summary);
}

}  // namespace vorpa_cli
