#include "export_lines.h"

#include <cmath>

#include "observation.h"
#include "vorpa.h"

namespace vorpa_cli {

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
