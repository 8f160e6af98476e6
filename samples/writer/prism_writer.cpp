// PRISM scenes: an ENVI-style radiance header with the PRISM chain's own items
// (Alt, EndTime, map info with a rotation, band lists in micrometres on one
// line each) and a float32 BIL or BIP image.
#include <cstdint>
#include <cstring>

#include "scene_writer.h"

namespace vorpa_samples {

namespace {

bool host_is_little_endian() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// "{ a , b , c }" of the values as the header writes them.
std::string band_list(const std::vector<double> &values) {
    std::string text = "{ ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += " , ";
        text += prism_list_value(values[i]);
    }
    return text + " }";
}

}  // namespace

std::vector<double> prism_wavelengths_um(const PrismScene &scene) {
    if (!scene.wavelengths_um.empty()) return scene.wavelengths_um;
    // Evenly spaced from 0.35 to 1.05 micrometres, as PRISM samples its range.
    std::vector<double> values(static_cast<std::size_t>(scene.bands));
    const double step = scene.bands > 1 ? 0.7 / (scene.bands - 1) : 0.0;
    for (int b = 0; b < scene.bands; ++b) values[static_cast<std::size_t>(b)] = 0.35 + b * step;
    return values;
}

std::vector<double> prism_fwhm_um(const PrismScene &scene) {
    if (!scene.fwhm_um.empty()) return scene.fwhm_um;
    // 3.3 nm in the blue, widening slowly toward the near infrared.
    std::vector<double> values(static_cast<std::size_t>(scene.bands));
    for (int b = 0; b < scene.bands; ++b)
        values[static_cast<std::size_t>(b)] =
            0.0033317396 + 0.0012 * b / (scene.bands > 1 ? scene.bands - 1 : 1);
    return values;
}

std::string prism_list_value(double micrometres) { return format("%.10f", micrometres); }

std::vector<std::string> prism_header_lines(const PrismScene &scene) {
    std::vector<std::string> lines = {
        "ENVI",
        "description = {",
        "  PRISM radiance, orthorectified, uW cm-2 nm-1 sr-1}",
        format("samples = %d", scene.samples),
        format("lines   = %d", scene.lines),
        format("bands   = %d", scene.bands),
        "header offset = 0",
        "file type = ENVI Standard",
        "data type = 4",
        "interleave = " + scene.interleave,
        "sensor type = PRISM",
        format("byte order = %d", host_is_little_endian() ? 0 : 1),
        format("map info = {UTM, 1.000, 1.000, %.3f, %.3f, %.10e, %.10e, %d, %s, WGS-84, "
               "units=Meters, rotation=%.8f}",
               scene.easting, scene.northing, scene.pixel_size, scene.pixel_size,
               scene.utm_zone, scene.hemisphere.c_str(), scene.rotation),
        format("Alt = %.10g", scene.alt_kft),
        "EndTime = " + scene.end_time,
        "wavelength units = Micrometers",
        "wavelength = " + band_list(prism_wavelengths_um(scene)),
        "fwhm = " + band_list(prism_fwhm_um(scene)),
    };
    return lines;
}

float prism_radiance(const PrismScene &scene, int line, int pixel, int band) {
    // Dropouts: about one sample in fifty is 0 or negative.
    const int key = (line + 2 * pixel + 3 * band) % 101;
    if (key == 0) return 0.0f;
    if (key == 50) return -0.25f;
    if (scene.landscape) {
        const std::vector<double> wave = prism_wavelengths_um(scene);
        const double w =
            band < static_cast<int>(wave.size()) ? wave[static_cast<std::size_t>(band)] : 0.35;
        return static_cast<float>(
            landscape_radiance(w, (pixel + 0.5) / scene.samples, (line + 0.5) / scene.lines));
    }
    // A smooth spectrum falling from the blue to the near infrared, an
    // absorption near 760 nm, and a slow brightening across the swath and
    // along the flight line.
    const std::vector<double> wave = prism_wavelengths_um(scene);
    const double w =
        band < static_cast<int>(wave.size()) ? wave[static_cast<std::size_t>(band)] : 0.35;
    double r = 12.0 - 9.0 * (w - 0.35) / 0.7;
    if (w > 0.755 && w < 0.765) r *= 0.4;
    r *= 0.85 + 0.3 * pixel / scene.samples;
    r *= 0.95 + 0.1 * line / scene.lines;
    return static_cast<float>(r);
}

std::string write_prism_header(const std::string &dir, const PrismScene &scene) {
    return write_prism_header(dir, scene, prism_header_lines(scene));
}

std::string write_prism_header(const std::string &dir, const PrismScene &scene,
                               const std::vector<std::string> &lines) {
    const std::string path = join_path(dir, scene.name + scene.header_suffix);
    write_text_lines(path, lines, scene.line_end);
    return path;
}

std::string write_prism_image(const std::string &dir, const PrismScene &scene) {
    const std::string path = join_path(dir, scene.name + vorpa::scene_files::kPrismImage);
    const bool bip = scene.interleave == "bip";
    const auto per_line =
        static_cast<std::size_t>(scene.samples) * static_cast<std::size_t>(scene.bands);
    std::vector<float> image(per_line * static_cast<std::size_t>(scene.lines));
    std::size_t k = 0;
    for (int line = 0; line < scene.lines; ++line) {
        if (bip) {
            for (int p = 0; p < scene.samples; ++p)
                for (int b = 0; b < scene.bands; ++b)
                    image[k++] = prism_radiance(scene, line, p, b);
        } else {
            for (int b = 0; b < scene.bands; ++b)
                for (int p = 0; p < scene.samples; ++p)
                    image[k++] = prism_radiance(scene, line, p, b);
        }
    }
    write_binary(path, image.data(), image.size() * sizeof(float));
    return path;
}

PrismFiles write_prism_scene(const std::string &dir, const PrismScene &scene) {
    PrismFiles files;
    files.header = write_prism_header(dir, scene);
    files.image = write_prism_image(dir, scene);
    return files;
}

}  // namespace vorpa_samples
