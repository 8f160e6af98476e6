// vorpa dump HEADER [--line N]... [--pixel P]...: per-line time and per-pixel
// geolocation, angles and a few radiances.
#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "output_file.h"

namespace vorpa_cli {

namespace {

// Prints a small table for each chosen scan line: its time and altitude, then one row per chosen
// pixel with position, angles and three radiances. run_dump() collects the requested indices while
// the arguments are read, and can check them only once the scene is open and its dimensions are
// known. Printing starts after all checks have passed, so a bad index leaves out() without a
// partial table. Within the table, scene->read() must precede the per-line and per-pixel queries.
const char kDumpHelp[] =
    "usage: vorpa dump HEADER [--line N]... [--pixel P]... [--grid-points] [--image FILE]\n"
    "                         [--nav FILE] [--gain FILE]\n"
    "\n"
    "For each line asked (default: first, middle and last), prints the line's\n"
    "time and altitude and, for each pixel asked (default: first, centre and\n"
    "last), longitude, latitude, sensor zenith and azimuth, solar zenith and\n"
    "azimuth, and the radiance of the first, middle and last bands.  Lines and\n"
    "pixels count from 0.  Positions are those of the pixel centres; on a map\n"
    "grid, --grid-points gives the grid points the library's line readers give\n"
    "instead (half a pixel towards the first pixel of the first line), with the\n"
    "angles seen from there.\n"
    "\n"
    "  --line N       a line to print (repeatable)\n"
    "  --pixel P      a pixel to print (repeatable)\n"
    "  --grid-points  positions at the map grid points\n";

// First, middle and last of 0..count-1, without repeats.
std::vector<int> first_middle_last(int count) {
    // The list must ascend for std::unique, which drops only neighbouring repeats, so count has to
    // be at least 1. A count of 5 gives 0, 2, 4; a count of 2 gives 0, 1, 1 and so 0, 1; a count
    // of 1 gives just 0.
    std::vector<int> picks = {0, count / 2, count - 1};
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    return picks;
}

// The indices asked for, checked against 0..count-1.
std::vector<int> checked_indices(const std::vector<long> &asked, int count,
                                 const char *option) {
    // Keeps the order and the repeats of the command line, so a line asked for twice is printed
    // twice.
    std::vector<int> picks;
    for (long index : asked) {
        // Compared as long, before the cast below, so a number too large for int is refused rather
        // than narrowed. With a count of 100, 99 passes and 100 does not.
        if (index < 0 || index >= count)
            throw UsageError(std::string(option) + " " + std::to_string(index) +
                             " is outside 0 to " + std::to_string(count - 1));
        picks.push_back(static_cast<int>(index));
    }
    return picks;
}

}  // namespace

int run_dump(int argc, char **argv) {
    SceneArguments args;
    std::vector<long> asked_lines, asked_pixels;
    const bool run = read_scene_arguments(
        argc, argv, {kDumpHelp}, &args, [&](OptionReader &reader, const std::string &name) {
            if (name == "--line")
                asked_lines.push_back(parse_integer(name, reader.value(name)));
            else if (name == "--pixel")
                asked_pixels.push_back(parse_integer(name, reader.value(name)));
            else if (name == "--grid-points") {
                reader.flag();
                // Stored with the scene's files because the choice must be known when open_scene()
                // runs.
                args.files.grid_points = true;
            } else
                return false;
            return true;
        });
    // Help was printed, so the command ends well without opening a scene.
    if (!run) return 0;

    std::unique_ptr<Scene> scene = open_scene(args);
    const std::vector<int> lines = asked_lines.empty()
                                       ? first_middle_last(scene->lines())
                                       : checked_indices(asked_lines, scene->lines(), "--line");
    const std::vector<int> pixels =
        asked_pixels.empty() ? first_middle_last(scene->pixels())
                             : checked_indices(asked_pixels, scene->pixels(), "--pixel");
    // No option selects bands; with fewer than three, there are fewer radiance columns.
    const std::vector<int> bands = first_middle_last(scene->bands());

    std::FILE *o = out();
    std::fprintf(o, "%s %s: %d lines x %d pixels x %d bands, radiance in %s\n",
                 scene->instrument_name(), args.header.c_str(), scene->lines(), scene->pixels(),
                 scene->bands(), scene->radiance_units());
    for (int line : lines) {
        // The queries below take no line number: they answer for the line read last.
        scene->read(line);
        std::fprintf(o, "\nline %d  time %s  altitude %.4f km\n", line,
                     iso8601(scene->time()).c_str(), scene->altitude_km());
        // The widths match those of the pixel rows below (6, 12, 11, then 8 for each angle), so
        // change both together.
        std::fprintf(o, "  %6s %12s %11s %8s %8s %8s %8s", "pixel", "lon", "lat", "senz",
                     "sena", "solz", "sola");
        for (int b : bands) {
            // However long the number, whole (no fixed buffer to cut it).
            const std::string label = format_text("L(%.1fnm)", scene->wavelength_nm(b));
            // Width 12 matches the "%12.4f" of the radiances. It is a minimum, so a longer label
            // shifts the heading instead of being cut.
            std::fprintf(o, " %12s", label.c_str());
        }
        std::fputc('\n', o);
        for (int p : pixels) {
            std::fprintf(o, "  %6d %12.6f %11.6f %8.3f %8.3f %8.3f %8.3f", p, scene->lon(p),
                         scene->lat(p), scene->sensor_zenith(p), scene->sensor_azimuth(p),
                         scene->solar_zenith(p), scene->solar_azimuth(p));
            // Goes through the bands in the same order as the heading, with the band as first
            // argument and the pixel as second.
            for (int b : bands) std::fprintf(o, " %12.4f", scene->radiance(b, p));
            std::fputc('\n', o);
        }
    }
    return 0;
}

}  // namespace vorpa_cli
