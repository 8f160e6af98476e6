// vorpa info HEADER: a readable summary of a scene.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "commands.h"

namespace vorpa_cli {

namespace {

// The syntax here has to agree with what run_info accepts: --files0 is matched in its option
// handler, while the other options are left to read_scene_arguments.
const char kInfoHelp[] =
    "usage: vorpa info HEADER [--files0] [--image FILE] [--nav FILE] [--gain FILE]\n"
    "\n"
    "Opens the scene whose header is HEADER and prints a summary: instrument,\n"
    "size, bands and wavelength range, start and end time (ISO 8601, UTC),\n"
    "altitude, longitude and latitude of the four corner pixels, and the solar\n"
    "and sensor zenith ranges of the first and last lines.\n"
    "\n"
    "  --files0       print only the files the scene is read from, each ended\n"
    "                 by a NUL byte (for programs: a name may hold any byte)\n";

const char kInfoNotes[] =
    "\n"
    "The library's progress lines go to standard error; standard output holds\n"
    "the summary only.\n";

// "a to b deg" over the valid angles of a line, or a note when it has none.
std::string zenith_range(const Scene &scene, const std::function<float(int)> &angle) {
    // The zeros are placeholders and never reach the text: the first valid angle replaces both,
    // and a line without one returns the note instead. For angles 41.25, one invalid, then 40.5,
    // the result is "40.500 to 41.250 deg".
    float low = 0.0f, high = 0.0f;
    bool any = false;
    for (int p = 0; p < scene.pixels(); ++p) {
        const float a = angle(p);
        // An invalid angle must be dropped before the comparisons, or a fill value would become
        // the low or high end of the range.
        if (!valid_angle(a)) continue;
        low = any ? std::min(low, a) : a;
        high = any ? std::max(high, a) : a;
        any = true;
    }
    if (!any) return "no valid angle";
    char text[64];
    std::snprintf(text, sizeof text, "%.3f to %.3f deg", low, high);
    return text;
}

// What is kept of one scan line once the scene has moved on to another. The members are plain
// numbers and owned strings, so nothing here points back into the scene.
struct LineSummary {
    double time;
    double altitude_km;
    double lon_first, lat_first, lon_last, lat_last;
    std::string solar, sensor;
};

// Makes `line` the scene's current line and copies out what the summary needs. The read has to
// come first because the accessors take no line number, and it is why the scene is passed without
// const.
LineSummary summarise_line(Scene &scene, int line) {
    scene.read(line);
    // Pixels count from 0, so a line of 600 pixels ends at 599. In a scene one pixel wide both
    // corners of the line are the same pixel.
    const int last = scene.pixels() - 1;
    LineSummary s;
    s.time = scene.time();
    s.altitude_km = scene.altitude_km();
    s.lon_first = scene.lon(0);
    s.lat_first = scene.lat(0);
    s.lon_last = scene.lon(last);
    s.lat_last = scene.lat(last);
    s.solar = zenith_range(scene, [&](int p) { return scene.solar_zenith(p); });
    s.sensor = zenith_range(scene, [&](int p) { return scene.sensor_zenith(p); });
    return s;
}

}  // namespace

int run_info(int argc, char **argv) {
    SceneArguments args;
    bool files_only = false;
    // A false result ends the command with status 0 before any scene is opened. The handler
    // returns false for a name it does not know, which leaves that option to the shared reader.
    if (!read_scene_arguments(argc, argv, {kInfoHelp, kInfoNotes}, &args,
                              [&](OptionReader &reader, const std::string &name) {
                                  if (name != "--files0") return false;
                                  reader.flag();
                                  files_only = true;
                                  return true;
                              }))
        return 0;

    std::unique_ptr<Scene> scene = open_scene(args);
    // This branch returns before any scan line is read, so listing the files needs only the opened
    // scene.
    if (files_only) {
        for (const std::string &file : scene->source_files()) {
            std::fputs(file.c_str(), out());
            // fputs stops at the string's own terminator and does not write it, so the separating
            // NUL has to be sent on its own.
            std::fputc('\0', out());
        }
        return 0;
    }
    // Each call replaces the scene's current line, which is why both summaries are taken in full
    // before printing starts. A scene of one line gives the same summary twice.
    const LineSummary first = summarise_line(*scene, 0);
    const LineSummary last = summarise_line(*scene, scene->lines() - 1);

    // Compares every band instead of taking the first and last, so the range is right even when
    // the bands are not in wavelength order.
    double wmin = scene->wavelength_nm(0), wmax = wmin;
    for (int b = 1; b < scene->bands(); ++b) {
        wmin = std::min(wmin, scene->wavelength_nm(b));
        wmax = std::max(wmax, scene->wavelength_nm(b));
    }

    std::FILE *o = out();
    std::fprintf(o, "instrument      %s\n", scene->instrument_name());
    for (const std::string &file : scene->source_files())
        std::fprintf(o, "file            %s\n", file.c_str());
    std::fprintf(o, "size            %d lines x %d pixels\n", scene->lines(), scene->pixels());
    std::fprintf(o, "bands           %d, %.3f to %.3f nm\n", scene->bands(), wmin, wmax);
    std::fprintf(o, "radiance units  %s\n", scene->radiance_units());
    // Start and end are the times of the first and last lines as stored; they are not sorted.
    std::fprintf(o, "start time      %s\n", iso8601(first.time).c_str());
    std::fprintf(o, "end time        %s\n", iso8601(last.time).c_str());
    std::fprintf(o, "altitude        %.4f km (first line), %.4f km (last line)\n",
                 first.altitude_km, last.altitude_km);
    std::fprintf(o, "corners         longitude (deg E)  latitude (deg N)\n");
    std::fprintf(o, "  first line, first pixel  %12.6f  %12.6f\n", first.lon_first,
                 first.lat_first);
    std::fprintf(o, "  first line, last pixel   %12.6f  %12.6f\n", first.lon_last,
                 first.lat_last);
    std::fprintf(o, "  last line, first pixel   %12.6f  %12.6f\n", last.lon_first,
                 last.lat_first);
    std::fprintf(o, "  last line, last pixel    %12.6f  %12.6f\n", last.lon_last,
                 last.lat_last);
    std::fprintf(o, "solar zenith    first line %s; last line %s\n", first.solar.c_str(),
                 last.solar.c_str());
    std::fprintf(o, "sensor zenith   first line %s; last line %s\n", first.sensor.c_str(),
                 last.sensor.c_str());
    for (const auto &warning : scene->warnings())
        std::fprintf(o, "warning         %s: %s\n", warning.first.c_str(),
                     warning.second.c_str());
    return 0;
}

}  // namespace vorpa_cli
