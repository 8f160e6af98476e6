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
    scene.header_suffix = "_rdn_ort.hdr";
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
    return scene;
}

}  // namespace

std::vector<std::string> write_bundled_samples(const std::string &dir) {
    std::vector<std::string> written;
    const std::string prism_dir = join_path(dir, "prism");
    make_directories(prism_dir);
    const PrismScene prism = bundled_prism_scene();
    write_prism_scene(prism_dir, prism);
    written.push_back("prism/" + prism.name + prism.header_suffix);
    written.push_back("prism/" + prism.name + "_rdn_ort");
    return written;
}

}  // namespace vorpa_samples
