/*
 * Runs the reading loop that the export's file writers share, and supplies the checks and texts
 * they have in common. A writer first settles its range with lines_to_export, then passes it to
 * read_export_lines, which fills one set of buffers per scan line and calls the writer back with
 * pointers to them. The NetCDF helpers send each library status through check_netcdf, which
 * returns on success and otherwise ends the command.
 */
#include "export_lines.h"

#include <netcdf.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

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
    // Only codes that explain a failed write are passed on. For any other value of errno the
    // result is null, and check_netcdf adds nothing to the library's message.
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

// UTC, as the closing Z says, in 20 characters: a clock at 0 gives 1970-01-01T00:00:00Z.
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
    // Fetched right after the status test, before other calls can change errno. A full disk then
    // reads "NetCDF: HDF error (No space left on device)".
    const char *reason = write_reason();
    command_failure("export", "cannot write %s (%s): %s%s%s%s", output.c_str(), what,
                    nc_strerror(status), reason != nullptr ? " (" : "",
                    reason != nullptr ? reason : "", reason != nullptr ? ")" : "");
}

void write_global_attributes(int ncid, const std::string &output, const Scene &scene,
                             const std::string &title, int first_line, int scene_lines) {
    // The attribute's name doubles as the "what" of the error message, so a failure says which
    // attribute could not be written. The length leaves out the terminating null.
    const auto text = [&](const char *name, const std::string &value) {
        check_netcdf(nc_put_att_text(ncid, NC_GLOBAL, name, value.size(), value.c_str()),
                     output, name);
    };
    const auto integer = [&](const char *name, int value) {
        check_netcdf(nc_put_att_int(ncid, NC_GLOBAL, name, NC_INT, 1, &value), output, name);
    };
    // Read once, so that history and date_created carry the same time.
    const std::string created = now_iso8601();
    std::string sources;
    for (const std::string &f : scene.source_files())
        sources += (sources.empty() ? "" : ", ") + f;
    text("Conventions", "CF-1.8");
    text("title", title);
    text("instrument", scene.instrument_name());
    text("source_files", sources);
    // Together with scene_lines this tells a reader of a partial export where its lines lie in the
    // whole scene.
    integer("first_line", first_line);
    integer("scene_lines", scene_lines);
    // Both instruments are flown and their Level-1 radiance made by NASA's
    // Jet Propulsion Laboratory; this file is a conversion of that product.
    text("institution", "NASA Jet Propulsion Laboratory (instrument and Level-1 radiance)");
    text("source",
         std::string(scene.instrument_name()) +
             " airborne imaging spectrometer, Level-1 calibrated radiance: " + sources);
    // The history names only the first source file. The test for an empty list is needed because
    // front() on an empty vector is undefined.
    text("history", created + " vorpa " + VORPA_VERSION_STRING + ": export of " +
                        (scene.source_files().empty() ? std::string("the scene")
                                                      : scene.source_files().front()));
    text("comment", "azimuths are measured clockwise from north, 0 to 360 degrees; radiance: " +
                        std::string(kRadianceFillRule));
    text("software_name", "vorpa");
    text("software_version", VORPA_VERSION_STRING);
    text("date_created", created);
}

LineRange lines_to_export(const Scene &scene, const ExportOptions &options) {
    const int lines = scene.lines();
    // A negative end means the scene's last line: 100 and -1 on a scene of 600 lines give 100:600.
    const LineRange range{options.first_line, options.end_line < 0 ? lines : options.end_line};
    // An empty range is refused as well, so the reading loop runs at least once and the start time
    // is always set.
    if (range.first < 0 || range.end > lines || range.first >= range.end)
        command_failure("export", "lines %d:%d are not within the scene's %d lines",
                        range.first, range.end, lines);
    if (scene.pixels() <= 0 || scene.bands() <= 0)
        command_failure("export", "the scene has %d pixels and %d bands per line",
                        scene.pixels(), scene.bands());
    return range;
}

const char kRadianceFillRule[] =
    "every sample is the calibrated radiance, zero and negative values included; -9999 "
    "only where the scene has no value for the sample";

std::string terrain_fill_report(long terrain_fills) {
    // Begins with a space when there is something to say, so callers can append the result to a
    // sentence unconditionally.
    if (terrain_fills <= 0) return std::string();
    return " (" + std::to_string(terrain_fills) + (terrain_fills == 1 ? " pixel" : " pixels") +
           " without terrain: -9999 in their elevation, path length, slope, aspect and cos i)";
}

TimeCoverage read_export_lines(Scene &scene, const LineRange &range,
                               const ExportTerrain &terrain, Progress &progress,
                               const std::function<void(const ExportedLine &)> &write) {
    // Widened before any multiplication, so bands times pixels is not computed in int.
    const std::size_t np = static_cast<std::size_t>(scene.pixels());
    const std::size_t nb = static_cast<std::size_t>(scene.bands());
    std::vector<float> radiance(nb * np);
    std::vector<double> location(kLocationBands * np);
    std::vector<float> observation(kObservationBands * np);
    std::vector<unsigned char> quality(np);
    LineGeometry geometry(scene, terrain);
    TimeCoverage coverage;
    ExportedLine out;
    // The pointers are set once and stay valid for the whole loop, because the vectors are never
    // resized. A writer must use or copy the data before it returns.
    out.radiance = radiance.data();
    out.location = location.data();
    out.observation = observation.data();
    out.quality = quality.data();
    for (int line = range.first; line < range.end; ++line) {
        // Must come first in each turn: the time, altitude, radiance and quality taken below are
        // those of the line just read.
        scene.read(line);
        out.line = line;
        out.index = static_cast<std::size_t>(line - range.first);
        out.time = scene.time();
        out.altitude_km = scene.altitude_km();
        // The start is kept from the first line, while the end is overwritten on every line; a
        // range of one line has both equal.
        if (line == range.first) coverage.start = out.time;
        coverage.end = out.time;
        scene.radiance_line(radiance.data());
        // Replaces the library's fills in place before the writer sees the line, so every output
        // format gets the same fill value.
        for (float &v : radiance) v = exported_radiance(v);
        geometry.compute(scene, line, out.time, location.data(), observation.data());
        for (std::size_t p = 0; p < np; ++p)
            quality[p] = static_cast<unsigned char>(scene.quality(static_cast<int>(p)));
        write(out);
        progress.update(static_cast<long>(out.index + 1));
    }
    // Taken after the loop, when geometry has seen every line of the range.
    coverage.terrain_fills = geometry.terrain_fills();
    return coverage;
}

}  // namespace vorpa_cli
