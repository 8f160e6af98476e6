// The small valid scenes the harnesses place a fuzzed file among, and the
// end-to-end runs over them.  Small scenes keep every run short; their names
// are those of the bundled samples.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace vorpa_fuzz {

// The folder and base name here must agree with the folder passed to the writers and with
// `scene.name` in obs_scene and nav_scene, because the runs open by these paths what the writers
// stored under those names.
const char kPrismHeader[] = "samples/prism/prm20160118t163646_rdn_ort.hdr";
const char kObsBase[] = "samples/aviris/f180522t01p00r07rdn_e";
const char kNavBase[] = "samples/aviris/f100517t01p00r11rdn_b";

namespace {

vorpa_samples::PrismScene prism_scene() {
    vorpa_samples::PrismScene scene;
    scene.lines = 5;
    scene.samples = 6;
    scene.bands = 8;
    return scene;
}

// Observation path, with invalid angles and a line without a usable time.
vorpa_samples::AvirisScene obs_scene() {
    vorpa_samples::AvirisScene scene;
    scene.name = "f180522t01p00r07rdn_e";
    scene.lines = 5;
    scene.samples = 6;
    scene.bands = 8;
    scene.interleave = "bip";
    scene.hours_per_line = 0.0004;
    for (int p = 0; p < scene.samples; ++p) scene.obs_fills.push_back({2, p, 9, -9999.0f});
    scene.obs_fills.push_back({1, 0, 2, -9999.0f});
    scene.obs_fills.push_back({1, 1, 2, -9999.0f});
    scene.obs_fills.push_back({3, 4, 4, -9999.0f});
    return scene;
}

vorpa_samples::AvirisScene nav_scene() {
    vorpa_samples::AvirisScene scene;
    scene.name = "f100517t01p00r11rdn_b";
    scene.lines = 5;
    scene.samples = 6;
    scene.bands = 8;
    scene.interleave = "bil";
    return scene;
}

vorpa_samples::AvirisTrack nav_track() {
    vorpa_samples::AvirisTrack track;
    // Equal to the line count of nav_scene, so the track covers the same five lines as the image;
    // change both together.
    track.lines = 5;
    track.hours_per_line = 0.0004;
    track.dlat = 0.00002;
    return track;
}

}  // namespace

void write_prism_files() {
    vorpa_samples::make_directories("samples/prism");
    vorpa_samples::write_prism_scene("samples/prism", prism_scene());
}

void write_aviris_obs_files() {
    vorpa_samples::make_directories("samples/aviris");
    vorpa_samples::write_aviris_scene("samples/aviris", obs_scene());
}

// Written piece by piece, unlike the observation scene, so that the track and gain list can stand
// beside the header and image. The folder must exist before the first write.
void write_aviris_nav_files() {
    vorpa_samples::make_directories("samples/aviris");
    const vorpa_samples::AvirisScene scene = nav_scene();
    vorpa_samples::write_aviris_header("samples/aviris", scene);
    vorpa_samples::write_aviris_image("samples/aviris", scene);
    vorpa_samples::write_aviris_track(std::string(kNavBase) + "_nav.txt", nav_track());
    vorpa_samples::write_aviris_gain_list(std::string(kNavBase) + "_gains.txt", scene);
}

// The scene interface on the same files first: whatever they hold, it
// returns (a status, never an exit) and reads every line of what opens.
void run_scene(const std::string &path, const std::string &image, const std::string &nav,
               const std::string &gain) {
    vorpa_scene_options options{};
    options.image = image.c_str();
    options.nav = nav.c_str();
    options.gain = gain.c_str();
    vorpa_scene *scene = nullptr;
    if (vorpa_scene_open(path.c_str(), &options, &scene, nullptr) != VORPA_OK) return;
    const vorpa_scene_info &info = *vorpa_scene_describe(scene);
    // Sizes come from the opened scene, not from the constants above, since a fuzzed header may
    // declare other dimensions.
    const std::size_t n = static_cast<std::size_t>(info.pixels);
    // One block holds the four angle arrays, n values each: with 6 pixels it has 24 floats, and
    // the arrays start at 0, 6, 12 and 18.
    std::vector<float> radiance(n * static_cast<std::size_t>(info.bands)), angles(4 * n);
    // Altitude and line time need one element because each read below asks for a single line.
    std::vector<double> lon(n), lat(n), time(n), altitude(1), line_time(1);
    std::vector<uint8_t> quality(n);
    vorpa_scene_buffers b{};
    b.radiance = radiance.data();
    b.lon = lon.data();
    b.lat = lat.data();
    b.sensor_zenith = angles.data();
    b.sensor_azimuth = angles.data() + n;
    b.solar_zenith = angles.data() + 2 * n;
    b.solar_azimuth = angles.data() + 3 * n;
    b.altitude = altitude.data();
    b.time = time.data();
    b.line_time = line_time.data();
    b.quality = quality.data();
    // Every read overwrites the same one-line buffers. A failed read ends the loop but still
    // reaches the close, and `info` is not used after that.
    for (int line = 0; line < info.lines; ++line)
        if (vorpa_scene_read(scene, line, 1, &b, nullptr) != VORPA_OK) break;
    vorpa_scene_close(scene);
}

// The scene interface goes first because open_prism may end the process on bad input, which would
// leave the other interface untried.
void run_prism(const std::string &header) {
    run_scene(header, "", "", "");
    PrismPrivateData *data = nullptr;
    open_prism(header.c_str(), &data);
    for (int line = 0; line < data->nscan; ++line) read_prism(data, line);
    close_prism(data);
}

void run_aviris(const std::string &header, const std::string &image, const std::string &nav,
                const std::string &gain) {
    run_scene(header, image, nav, gain);
    AvirisPrivateData *data = nullptr;
    open_aviris(header.c_str(), image.c_str(), nav.c_str(), gain.c_str(), &data);
    for (int line = 0; line < data->nscan; ++line) read_aviris(data, line);
    close_aviris(data);
    std::free(data);  // close_aviris leaves the record to its caller
}

}  // namespace vorpa_fuzz
