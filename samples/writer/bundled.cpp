// The bundled sample scenes: the parameters of each, written by the same
// writer the tests use.
#include "scene_writer.h"

namespace vorpa_samples {

namespace {

// A small crop of a PRISM flight line over the California coast: 40 lines of
// 36 pixels, 30 bands from 350 to 1050 nm, the grid turned by 75 degrees, from
// 28 thousand feet, early morning local time.
PrismScene bundled_prism_scene() {
    PrismScene scene;
    scene.name = "prm20160118t163646";
    scene.header_suffix = vorpa::scene_files::kPrismHeader;
    scene.lines = 40;
    scene.samples = 36;
    scene.bands = 30;
    scene.interleave = "bil";
    scene.end_time = "1637";
    scene.alt_kft = 28.0;
    scene.utm_zone = 10;
    scene.hemisphere = "North";
    scene.easting = 724522.127;
    scene.northing = 4163527.565;
    scene.pixel_size = 5.0;
    scene.rotation = 75.0;
    scene.line_end = LineEnd::CrLf;
    scene.landscape = true;
    return scene;
}

// A crop of an AVIRIS flight line, observation path: 24 lines of 31 pixels,
// 32 bands from 400.5 to 2496.24 nm, the grid turned by 27 degrees, from the
// ER-2's 19 km, with a few invalid angles and one line without a usable time.
AvirisScene bundled_aviris_obs_scene() {
    AvirisScene scene;
    scene.name = "f180522t01p00r07rdn_e";
    scene.lines = 24;
    scene.samples = 31;
    scene.bands = 32;
    scene.interleave = "bip";
    scene.utm_zone = 11;
    scene.easting = 366471.76;
    scene.northing = 3947878.14;
    scene.pixel_size = 16.4;
    scene.rotation = 27.0;
    scene.start_hour = 18.5;
    scene.hours_per_line = 0.0004;
    scene.altitude_m = 18949.0;
    scene.climb_m_per_line = 2.5;
    for (int p = 0; p < scene.samples; ++p) scene.obs_fills.push_back({7, p, 9, -9999.0f});
    scene.obs_fills.push_back({3, 0, 2, -9999.0f});
    scene.obs_fills.push_back({3, 1, 2, -9999.0f});
    scene.obs_fills.push_back({5, 4, 4, -9999.0f});
    scene.landscape = true;
    return scene;
}

// A scene that comes with a navigation track only: 20 lines of 25 pixels,
// 24 bands, eastbound at 19.5 km; its gains come from a gain list.
AvirisScene bundled_aviris_nav_scene() {
    AvirisScene scene;
    scene.name = "f100517t01p00r11rdn_b";
    scene.lines = 20;
    scene.samples = 25;
    scene.bands = 24;
    scene.interleave = "bil";
    scene.line_end = LineEnd::CrLf;
    scene.landscape = true;
    return scene;
}

AvirisTrack bundled_aviris_track() {
    AvirisTrack track;
    track.lines = 20;
    track.start_hour = 19.75;
    track.hours_per_line = 0.0004;
    track.altitude_km = 19.5;
    track.lat0 = 34.2;
    track.lon0 = -118.4;
    track.dlat = 0.00002;
    track.dlon = 0.00018;
    return track;
}

}  // namespace

std::vector<std::string> write_bundled_samples(const std::string &dir) {
    std::vector<std::string> written;
    const std::string prism_dir = join_path(dir, "prism");
    make_directories(prism_dir);
    const PrismScene prism = bundled_prism_scene();
    write_prism_scene(prism_dir, prism);
    written.push_back("prism/" + prism.name + prism.header_suffix);
    written.push_back("prism/" + prism.name + vorpa::scene_files::kPrismImage);

    // AVIRIS: the observation-path scene, then the navigation-path scene with
    // its track, gain list and a descriptor naming them.  The descriptor's
    // names are relative to the repository root, because open_aviris opens
    // them relative to the caller's working directory.
    const std::string aviris_dir = join_path(dir, "aviris");
    make_directories(aviris_dir);
    const AvirisScene obs = bundled_aviris_obs_scene();
    write_aviris_scene(aviris_dir, obs);
    namespace files = vorpa::scene_files;
    for (const char *suffix :
         {files::kAvirisHeader, files::kAvirisImage, files::kAvirisObsHeader,
          files::kAvirisObsImage, files::kAvirisEphemeris, files::kAvirisGain})
        written.push_back("aviris/" + obs.name + suffix);

    const AvirisScene nav = bundled_aviris_nav_scene();
    write_aviris_header(aviris_dir, nav);
    write_aviris_image(aviris_dir, nav);
    write_aviris_track(join_path(aviris_dir, nav.name + "_nav.txt"), bundled_aviris_track());
    write_aviris_gain_list(join_path(aviris_dir, nav.name + "_gains.txt"), nav);
    const std::string in_repo = "samples/aviris/" + nav.name;
    write_aviris_descriptor(join_path(aviris_dir, nav.name + "_preproc.txt"),
                            in_repo + files::kAvirisHeader, in_repo + files::kAvirisImage,
                            in_repo + "_nav.txt", in_repo + "_gains.txt");
    for (const char *suffix :
         {files::kAvirisHeader, files::kAvirisImage, "_nav.txt", "_gains.txt", "_preproc.txt"})
        written.push_back("aviris/" + nav.name + suffix);
    return written;
}

}  // namespace vorpa_samples
