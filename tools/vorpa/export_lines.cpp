#include "export_lines.h"

#include <netcdf.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "observation.h"
#include "output_file.h"
#include "vorpa.h"

#ifndef VORPA_VERSION_STRING
#define VORPA_VERSION_STRING "unknown"
#endif

namespace vorpa_cli {

namespace {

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

std::string now_iso8601() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

void check_netcdf(int status, const std::string &output, const char *what) {
    if (status == NC_NOERR) return;
    const char *reason = write_reason();
    command_failure("export", "cannot write %s (%s): %s%s%s%s", output.c_str(), what,
                    nc_strerror(status), reason != nullptr ? " (" : "",
                    reason != nullptr ? reason : "", reason != nullptr ? ")" : "");
}

void write_global_attributes(int ncid, const std::string &output, const Scene &scene,
                             const std::string &title, int first_line, int scene_lines) {
    const auto text = [&](const char *name, const std::string &value) {
        check_netcdf(nc_put_att_text(ncid, NC_GLOBAL, name, value.size(), value.c_str()),
                     output, name);
    };
    const auto integer = [&](const char *name, int value) {
        check_netcdf(nc_put_att_int(ncid, NC_GLOBAL, name, NC_INT, 1, &value), output, name);
    };
    std::string sources;
    for (const std::string &f : scene.source_files())
        sources += (sources.empty() ? "" : ", ") + f;
    text("Conventions", "CF-1.8");
    text("title", title);
    text("instrument", scene.instrument_name());
    text("source_files", sources);
    integer("first_line", first_line);
    integer("scene_lines", scene_lines);
    text("software_name", "vorpa");
    text("software_version", VORPA_VERSION_STRING);
    text("date_created", now_iso8601());
}

LineRange lines_to_export(const Scene &scene, const ExportOptions &options) {
    const int lines = scene.lines();
    const LineRange range{options.first_line, options.end_line < 0 ? lines : options.end_line};
    if (range.first < 0 || range.end > lines || range.first >= range.end)
        command_failure("export", "lines %d:%d are not within the scene's %d lines",
                        range.first, range.end, lines);
    if (scene.pixels() <= 0 || scene.bands() <= 0)
        command_failure("export", "the scene has %d pixels and %d bands per line",
                        scene.pixels(), scene.bands());
    return range;
}

TimeCoverage read_export_lines(Scene &scene, const LineRange &range, double elevation_m,
                               Progress &progress,
                               const std::function<void(const ExportedLine &)> &write) {
    const std::size_t np = static_cast<std::size_t>(scene.pixels());
    const std::size_t nb = static_cast<std::size_t>(scene.bands());
    std::vector<float> radiance(nb * np);
    std::vector<double> location(kLocationBands * np);
    std::vector<float> observation(kObservationBands * np);
    TimeCoverage coverage;
    ExportedLine out;
    out.radiance = radiance.data();
    out.location = location.data();
    out.observation = observation.data();
    for (int line = range.first; line < range.end; ++line) {
        scene.read(line);
        out.line = line;
        out.index = static_cast<std::size_t>(line - range.first);
        out.time = scene.time();
        out.altitude_km = scene.altitude_km();
        if (line == range.first) coverage.start = out.time;
        coverage.end = out.time;
        scene.radiance_line(radiance.data());
        // The library's radiance fill (a non-positive raw sample) becomes
        // the export's fill.
        for (float &v : radiance)
            if (!(v > VORPA_FILL_RADIANCE) || std::isnan(v)) v = kExportFill;
        location_line(scene, elevation_m, location.data());
        observation_line(scene, elevation_m, earth_sun_distance_au(out.time),
                         utc_hours(out.time), observation.data());
        write(out);
        progress.update(static_cast<long>(out.index + 1));
    }
    return coverage;
}

}  // namespace vorpa_cli
