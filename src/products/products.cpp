#include "products.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "export_emit.h"
#include "export_envi.h"
#include "export_lines.h"
#include "output_file.h"

namespace vorpa_products {

namespace {

// The boundary of the products: a failure thrown anywhere below (on the
// calling thread or, rethrown there, on a worker) becomes the Status.
template <class Job>
Status guarded(Job &&job) {
    try {
        job();
        return Status{};
    } catch (const Failure &failure) {
        return failure.status();
    } catch (const std::bad_alloc &) {
        return Status{VORPA_ERR_NO_MEMORY, 0, "out of memory"};
    } catch (const std::exception &error) {
        return Status{VORPA_ERR_IO, 0, error.what()};
    }
}

bool is_directory(const std::string &path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lookup table's grid options for `scene`: its own zone and pixel size
// where it has a map grid.
vorpa_cli::GltOptions lookup_options(const Scene &scene, double resolution_m,
                                     bool geographic = false) {
    vorpa_cli::GltOptions options;
    options.geographic = geographic;
    vorpa_cli::MapGrid map;
    if (scene.map_grid(&map)) {
        options.zone = map.zone;
        options.south = map.south;
        options.scene_pixel_m = map.pixel_size;
    }
    options.resolution_m = resolution_m;
    return options;
}

}  // namespace

unsigned usable_cores() { return vorpa_cli::usable_cores(); }

unsigned job_threads(unsigned requested) { return vorpa_cli::job_threads(requested); }

Status open_scene(const std::string &path, const SceneFiles &files,
                  std::unique_ptr<Scene> *scene) {
    return guarded([&] { *scene = vorpa_cli::open_scene(path, files); });
}

Status open_dem(const std::string &path, std::shared_ptr<const Dem> *dem) {
    return guarded([&] { *dem = Dem::open(path); });
}

std::vector<std::string> export_paths(const ExportOptions &options) {
    if (options.format == ExportFormat::Envi) return vorpa_cli::envi_paths(options.output);
    if (options.layout == NetCdfLayout::Emit)
        return {options.output, vorpa_cli::emit_observation_path(options.output)};
    return {options.output};
}

Status export_scene(Scene &scene, const ExportOptions &options) {
    return guarded([&] {
        ExportOptions o = options;
        // ENVI files into a folder are named after the scene's flight.
        if (o.format == ExportFormat::Envi && is_directory(o.output)) {
            const std::string flight = scene.flight_name();
            if (flight.empty())
                throw Failure(o.output +
                                  " is a folder and the scene's file name names no "
                                  "flight line; give a prefix",
                              VORPA_ERR_ARGUMENT);
            std::string folder = o.output;
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            o.output = folder + "/" + flight;
        }
        for (const std::string &path : export_paths(o))
            vorpa_cli::refuse_existing("export", path, o.force);
        if (!o.dem && !o.dem_path.empty()) o.dem = Dem::open(o.dem_path);
        if (o.format == ExportFormat::Envi)
            vorpa_cli::write_envi(scene, o);
        else if (o.layout == NetCdfLayout::Emit)
            vorpa_cli::write_netcdf_emit(scene, o);
        else
            vorpa_cli::write_netcdf_cf(scene, o);
    });
}

Status write_ortho(Scene &scene, const OrthoOptions &options) {
    return guarded([&] { vorpa_cli::write_ortho_map(scene, options); });
}

Status write_quicklook(Scene &scene, const QuicklookOptions &options) {
    return guarded([&] { vorpa_cli::write_quicklook_pictures(scene, options); });
}

Status build_lookup_table(Scene &scene, const LookupTableOptions &options, Glt *glt) {
    return guarded([&] {
        const vorpa_cli::LineRange range = vorpa_cli::lines_to_export(scene, ExportOptions());
        vorpa_cli::GltBuilder positions(scene.lines(), scene.pixels());
        vorpa_cli::JobProgress progress(options.progress, scene.lines());
        long done = 0;
        vorpa_cli::read_position_lines(scene, range, options.threads, {},
                                       [&](const vorpa_cli::PositionLine &line) {
                                           positions.add_line(line.line, line.lon, line.lat);
                                           progress.update(++done);
                                       });
        try {
            *glt =
                positions.build(lookup_options(scene, options.resolution_m, options.geographic),
                                options.threads);
        } catch (const vorpa_cli::GltError &e) {
            throw Failure(std::string("cannot build the lookup table: ") + e.what(),
                          VORPA_ERR_ARGUMENT);
        }
        progress.finish("built the lookup table");
    });
}

Status geometry_bands(Scene &scene, const GeometryOptions &options, GeometryBands *out) {
    return guarded([&] {
        ExportOptions lines;
        lines.first_line = options.first_line;
        lines.end_line = options.end_line;
        const vorpa_cli::LineRange range = vorpa_cli::lines_to_export(scene, lines);
        const std::size_t np = static_cast<std::size_t>(scene.pixels());
        const std::size_t count = static_cast<std::size_t>(range.end - range.first);
        out->first = range.first;
        out->count = static_cast<int>(count);
        out->pixels = np;
        out->location.assign(count * vorpa_cli::kLocationBands * np, 0.0);
        out->observation.assign(count * vorpa_cli::kObservationBands * np, 0.0f);
        vorpa_cli::JobProgress progress(options.progress, static_cast<long>(count));
        vorpa_cli::read_export_lines(
            scene, range, options.terrain, options.threads, progress,
            [&](const vorpa_cli::ExportedLine &line) {
                std::copy(line.location, line.location + vorpa_cli::kLocationBands * np,
                          out->location.data() + line.index * vorpa_cli::kLocationBands * np);
                std::copy(
                    line.observation, line.observation + vorpa_cli::kObservationBands * np,
                    out->observation.data() + line.index * vorpa_cli::kObservationBands * np);
            });
        progress.finish("computed the geometry of lines " + std::to_string(range.first) + ":" +
                        std::to_string(range.end));
    });
}

}  // namespace vorpa_products
