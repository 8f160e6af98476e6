// vorpa export HEADER -o OUT [--format netcdf|envi] [--layout cf|emit]
// [--elevation METRES] [--dem FILE] [--lines A:B] [--deflate 0..9] [--quiet] [--force]:
// the scene, or a range of its lines, as a NetCDF-4 file or as ENVI files.
#include "export.h"

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "subcommand_args.h"

namespace vorpa_cli {

namespace {

const char kExportHelp[] =
    "usage: vorpa export HEADER -o OUT [--format netcdf|envi] [--layout cf|emit]\n"
    "                    [--elevation METRES] [--dem FILE] [--lines A:B]\n"
    "                    [--deflate 0..9]\n"
    "                    [--threads N] [--quiet] [--force] [--image FILE] [--nav FILE]\n"
    "                    [--gain FILE]\n"
    "\n"
    "Writes the scene as a NetCDF-4 file (CF conventions): per line time and\n"
    "altitude; per pixel lon, lat, sensor and solar zenith and azimuth; Lt\n"
    "(bands x lines x pixels); per band wavelength and fwhm.  With --format envi,\n"
    "the three ENVI files atmospheric correction reads: OUT_rdn (radiance),\n"
    "OUT_loc (longitude, latitude, elevation) and OUT_obs (eleven observation\n"
    "bands) and OUT_quality (the quality byte of every pixel), each with its\n"
    ".hdr; when OUT is a folder, the files are named after the scene's flight\n"
    "(prm20160118t163646_rdn, ...).  Radiance is written as calibrated, zero\n"
    "and negative samples included; -9999 only where the scene has no value.\n"
    "Files are written under temporary names beside OUT and renamed when\n"
    "complete.\n"
    "\n"
    "  -o, --output OUT  the NetCDF file to write, or the prefix of the ENVI files\n"
    "  --format F     netcdf (default) or envi\n"
    "  --layout L     NetCDF layout: cf (default) or emit (radiance(downtrack,\n"
    "                 crosstrack, bands) with groups sensor_band_parameters and\n"
    "                 location; the observation bands in OUT_obs.nc)\n"
    "  --elevation M  ground elevation in metres for the location and observation\n"
    "                 bands (default 0, or on an AVIRIS observation file the ground\n"
    "                 its path lengths give; ENVI and EMIT layouts); with --dem,\n"
    "                 the ground where the model has none (quality bit 32)\n"
    "  --dem FILE     terrain model (any raster GDAL reads, in any CRS): ground\n"
    "                 elevation (bilinear), slope and aspect (Horn, in the true\n"
    "                 east/north frame) of every pixel; one covering no pixel is\n"
    "                 refused\n"
    "  --lines A:B    lines A to B-1 only (from 0; A: or :B leave an end open)\n"
    "  --deflate N    deflate level of Lt and the per-pixel fields, 0 (none) to 9;\n"
    "                 default 1, with the shuffle filter\n"
    "  --threads N    threads reading the scene and compressing the chunks\n"
    "                 (default: one per usable core); the files are the same\n"
    "                 whatever the number\n"
    "  --quiet        no progress on standard error\n"
    "  --force        replace an existing OUT\n";

// True only for an existing folder. stat follows symbolic links, so a link to a folder counts as
// one; an empty path, a missing one or one that cannot be examined gives false.
bool is_directory(const std::string &path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Runs in stages, cheapest checks first: parse the options, refuse combinations that do not fit,
// test the output paths, open the terrain model, open the scene, then export. Misuse is thrown as
// UsageError and a folder or flight problem as CommandError, both left to the caller; the function
// itself returns only 0.
int run_export(int argc, char **argv) {
    SceneArguments args;
    ExportOptions options;
    // Set by any --layout, because options.layout alone cannot tell an explicit "--layout cf" from
    // the default.
    bool layout_given = false;
    const bool run = read_output_arguments(
        argc, argv, {kExportHelp}, &args, &options.output, "OUT.nc",
        [&](OptionReader &reader, const std::string &name) {
            if (name == "--lines") {
                const std::string text = reader.value(name);
                // An open end leaves end_line negative. The upper bound cannot be tested here, as
                // the scene's line count is known only once it is open.
                if (!parse_line_range(text, &options.first_line, &options.end_line))
                    throw UsageError("--lines needs A:B with 0 <= A < B, not '" + text + "'");
            } else if (name == "--deflate") {
                // Kept as a long until the range test has passed, so the cast to int below cannot
                // change the value.
                const long level = parse_integer(name, reader.value(name));
                if (level < 0 || level > 9)
                    throw UsageError("--deflate needs a level from 0 to 9, not " +
                                     std::to_string(level));
                options.deflate = static_cast<int>(level);
            } else if (name == "--threads") {
                options.threads = parse_thread_count(name, reader.value(name));
            } else if (name == "--format") {
                const std::string text = reader.value(name);
                if (text == "netcdf")
                    options.format = ExportFormat::NetCdf;
                else if (text == "envi")
                    options.format = ExportFormat::Envi;
                else
                    throw UsageError("--format needs netcdf or envi, not '" + text + "'");
            } else if (name == "--layout") {
                const std::string text = reader.value(name);
                if (text == "cf")
                    options.layout = NetCdfLayout::Cf;
                else if (text == "emit")
                    options.layout = NetCdfLayout::Emit;
                else
                    throw UsageError("--layout needs cf or emit, not '" + text + "'");
                layout_given = true;
            } else if (name == "--elevation") {
                const std::string text = reader.value(name);
                double metres;
                // A value that parses as infinity or NaN is refused here, with the same message as
                // text that is no number.
                if (!parse_double(text, &metres) || !std::isfinite(metres))
                    throw UsageError("--elevation needs a height in metres, not '" + text +
                                     "'");
                if (!possible_ground(metres))
                    throw UsageError(
                        "--elevation needs a height from -500 to 9000 metres, not '" + text +
                        "'");
                options.elevation_m = metres;
                // Tells an explicit "--elevation 0" from the default of 0, so that even a zero is
                // refused with the CF layout below.
                options.elevation_given = true;
            } else if (name == "--dem") {
                options.dem_path = reader.value(name);
                // An empty dem_path means "no terrain model" further down, so an empty name would
                // otherwise drop the option without a word.
                if (options.dem_path.empty()) throw UsageError("--dem needs a file name");
            } else if (name == "--quiet") {
                reader.flag();
                options.quiet = true;
            } else if (name == "--force") {
                reader.flag();
                options.force = true;
            } else {
                // Not an option of this callback: false hands the name back to
                // read_output_arguments, while true below marks it as taken.
                return false;
            }
            return true;
        });
    // Nothing is to be exported: the command ends with success before any path is tested or file
    // opened.
    if (!run) return 0;
    // Combinations are judged after the whole command line is read, since --layout may come before
    // or after the --format it depends on.
    if (layout_given && options.format == ExportFormat::Envi)
        throw UsageError("--layout applies to --format netcdf only");
    // Both format and layout are tested because the layout stays Cf under --format envi: "--format
    // envi --dem F" passes on its format, "--layout emit --dem F" on its layout, and "--dem F"
    // alone is refused.
    if ((options.elevation_given || !options.dem_path.empty()) &&
        options.format == ExportFormat::NetCdf && options.layout == NetCdfLayout::Cf)
        throw UsageError("--elevation and --dem apply to --format envi and --layout emit");
    // ENVI files into a folder are named after the scene's flight, known
    // once the scene is open.
    const bool into_folder =
        options.format == ExportFormat::Envi && is_directory(options.output);
    // "-o DIR/" names a folder: one that is not there is said as such.
    if (!options.output.empty() && options.output.back() == '/' &&
        !is_directory(options.output))
        throw CommandError(options.output + ": no such folder");
    // An existing output is refused before the scene is opened.
    if (!into_folder)
        for (const std::string &path : vorpa_products::export_paths(options))
            refuse_existing("export", path, options.force);
    // The model is opened after the output tests but before the scene, so a model that cannot be
    // opened is reported without opening the scene first.
    if (!options.dem_path.empty())
        check("export", vorpa_products::open_dem(options.dem_path, &options.dem));

    std::unique_ptr<Scene> scene = open_scene(args);
    if (into_folder) {
        const std::string flight = scene->flight_name();
        // Without a flight name there is nothing to build the file names from, so the user is
        // asked for a prefix instead.
        if (flight.empty())
            throw CommandError(args.header +
                               ": the file name names no flight line; give -o a prefix");
        // Trailing slashes go before the name is joined: "out//" becomes "out", then "out/" plus
        // the flight. The size test stops at one character, so "/" is not emptied.
        std::string folder = options.output;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // From here options.output is a file prefix, just as if the user had typed it, and
        // export_paths can derive the real names from it.
        options.output = folder + "/" + flight;
        // The refusal that was put off above for a folder, made now that the names are known and
        // still before anything is written.
        for (const std::string &path : vorpa_products::export_paths(options))
            refuse_existing("export", path, options.force);
    }
    // With a scene of 500 lines, 0:500 passes and 0:501 is refused by the first test. An open end
    // (-1) passes that test, so "500:" is caught by the second; the message then leaves the end
    // blank.
    if (options.end_line > scene->lines() || options.first_line >= scene->lines())
        throw UsageError(
            "--lines " + std::to_string(options.first_line) + ":" +
            (options.end_line < 0 ? std::string() : std::to_string(options.end_line)) +
            " is outside the scene's lines 0:" + std::to_string(scene->lines()));
    export_scene(*scene, options);
    return 0;
}

}  // namespace vorpa_cli
