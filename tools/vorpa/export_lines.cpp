#include "export_lines.h"

#include <cmath>

#include "observation.h"
#include "output_file.h"
#include "vorpa.h"

namespace vorpa_cli {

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
