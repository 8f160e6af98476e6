// vorpa export HEADER -o OUT.nc [--lines A:B] [--deflate 0..9] [--quiet]
// [--force]: the scene, or a range of its lines, as a NetCDF-4 file.
#include "export.h"

#include <memory>
#include <string>

#include "commands.h"
#include "output_file.h"
#include "subcommand_args.h"

namespace vorpa_cli {

namespace {

const char kExportHelp[] =
    "usage: vorpa export HEADER -o OUT.nc [--lines A:B] [--deflate 0..9] [--threads N]\n"
    "                    [--quiet] [--force] [--image FILE] [--nav FILE] [--gain FILE]\n"
    "\n"
    "Writes the scene as a NetCDF-4 file (CF conventions): per line time and\n"
    "altitude; per pixel lon, lat, sensor and solar zenith and azimuth; Lt\n"
    "(lines x bands x pixels); per band wavelength and fwhm.  The file is\n"
    "written under a temporary name beside OUT and renamed when complete.\n"
    "\n"
    "  -o, --output OUT  the NetCDF file to write\n"
    "  --lines A:B    lines A to B-1 only (from 0; A: or :B leave an end open)\n"
    "  --deflate N    deflate level of Lt and the per-pixel fields, 0 (none) to 9;\n"
    "                 default 1, with the shuffle filter\n"
    "  --threads N    threads compressing the file's chunks (default: one per core)\n"
    "  --quiet        no progress on standard error\n"
    "  --force        replace an existing OUT\n";

}  // namespace

int run_export(int argc, char **argv) {
    SceneArguments args;
    ExportOptions options;
    const bool run = read_output_arguments(
        argc, argv, {kExportHelp}, &args, &options.output, "OUT.nc",
        [&](OptionReader &reader, const std::string &name) {
            if (name == "--lines") {
                const std::string text = reader.value(name);
                if (!parse_line_range(text, &options.first_line, &options.end_line))
                    throw UsageError("--lines needs A:B with 0 <= A < B, not '" + text + "'");
            } else if (name == "--deflate") {
                const long level = parse_integer(name, reader.value(name));
                if (level < 0 || level > 9)
                    throw UsageError("--deflate needs a level from 0 to 9, not " +
                                     std::to_string(level));
                options.deflate = static_cast<int>(level);
            } else if (name == "--threads") {
                const long threads = parse_integer(name, reader.value(name));
                if (threads < 1 || threads > 1024)
                    throw UsageError("--threads needs a count from 1 to 1024, not " +
                                     std::to_string(threads));
                options.threads = static_cast<unsigned>(threads);
            } else if (name == "--quiet") {
                reader.flag();
                options.quiet = true;
            } else if (name == "--force") {
                reader.flag();
                options.force = true;
            } else {
                return false;
            }
            return true;
        });
    if (!run) return 0;
    // An existing output is refused before the scene is opened.
    if (!options.force && path_exists(options.output))
        throw CommandError(options.output + " exists; give --force to overwrite it");

    std::unique_ptr<Scene> scene = open_scene(args.header, args.files);
    if (options.end_line > scene->lines() || options.first_line >= scene->lines())
        throw UsageError(
            "--lines " + std::to_string(options.first_line) + ":" +
            (options.end_line < 0 ? std::string() : std::to_string(options.end_line)) +
            " is outside the scene's lines 0:" + std::to_string(scene->lines()));
    export_scene(*scene, options);
    return 0;
}

}  // namespace vorpa_cli
