#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "export_lines.h"
#include "output_file.h"
#include "quicklook.h"
#include "status.h"
#include "values.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {

constexpr char kCommand[] = "quicklook";

bool valid_radiance(float v) { return v > VORPA_FILL_RADIANCE && std::isfinite(v); }

struct Stretch {
    double low;
    double high;
    // 0..255; a channel without spread shows mid grey.
    std::uint8_t operator()(double v) const {
        if (!(high > low)) return v < low ? 0 : v > low ? 255 : 128;
        double x = (v - low) / (high - low);
        if (!(x > 0)) return 0;
        if (x >= 1) return 255;
        return static_cast<std::uint8_t>(std::lround(x * 255.0));
    }
};

struct PngError {
    char message[256];
};

extern "C" void png_error_to_buffer(png_structp png, png_const_charp message) {
    PngError *error = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void png_warning_ignored(png_structp, png_const_charp) {}

// Writes an 8-bit RGB picture; returns false with `error` filled on failure.
// Holds only plain data between setjmp and the libpng calls that may jump.
bool write_png_file(const char *path, const std::uint8_t *rgb, int width, int height,
                    const char *title, const char *description, PngError *error) {
    std::FILE *fp = std::fopen(path, "wbe");
    if (fp == nullptr) {
        std::snprintf(error->message, sizeof error->message, "%s", std::strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, png_error_to_buffer,
                                              png_warning_ignored);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        std::snprintf(error->message, sizeof error->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_text text[3];
    std::memset(text, 0, sizeof text);
    text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    text[0].key = const_cast<char *>("Title");
    text[0].text = const_cast<char *>(title);
    text[1].compression = PNG_TEXT_COMPRESSION_NONE;
    text[1].key = const_cast<char *>("Description");
    text[1].text = const_cast<char *>(description);
    text[2].compression = PNG_TEXT_COMPRESSION_NONE;
    text[2].key = const_cast<char *>("Software");
    text[2].text = const_cast<char *>("vorpa quicklook");
    png_set_text(png, info, text, 3);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int row = 0; row < height; ++row)
        png_write_row(png, rgb + static_cast<std::size_t>(row) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(fp) != 0 || std::ferror(fp)) {
        std::snprintf(error->message, sizeof error->message, "%s", std::strerror(errno));
        std::fclose(fp);
        return false;
    }
    if (std::fclose(fp) != 0) {
        std::snprintf(error->message, sizeof error->message, "%s", std::strerror(errno));
        return false;
    }
    return true;
}

void write_picture(const std::string &path, const std::vector<std::uint8_t> &rgb, int width,
                   int height, const std::string &title, const std::string &description) {
    OutputFile out(kCommand, path, true);
    PngError error{};
    if (!write_png_file(out.temp_path().c_str(), rgb.data(), width, height, title.c_str(),
                        description.c_str(), &error))
        command_failure(kCommand, "cannot write %s: %s", path.c_str(), error.message);
    out.commit();
}

// The low and high ends of the 2-98 percentile stretch of one plane.
template <typename Valid>
Stretch plane_stretch(const std::vector<float> &plane, double low_p, double high_p, Valid valid,
                      std::vector<float> &scratch) {
    scratch.clear();
    for (float v : plane)
        if (valid(v)) scratch.push_back(v);
    double low = percentile(scratch, low_p);
    double high = percentile(scratch, high_p);
    return Stretch{low, high};
}

}  // namespace

int nearest_band(const Scene &scene, double nm) {
    int best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (int b = 0; b < scene.bands(); ++b) {
        double d = std::fabs(scene.wavelength_nm(b) - nm);
        if (d < best_distance) {
            best_distance = d;
            best = b;
        }
    }
    return best;
}

double percentile(std::vector<float> &values, double p) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double position = p / 100.0 * static_cast<double>(values.size() - 1);
    std::size_t lower = static_cast<std::size_t>(std::floor(position));
    if (lower >= values.size() - 1) {
        return *std::max_element(values.begin(), values.end());
    }
    std::nth_element(values.begin(), values.begin() + static_cast<long>(lower), values.end());
    const double a = values[lower];
    const double b =
        *std::min_element(values.begin() + static_cast<long>(lower) + 1, values.end());
    const double fraction = position - static_cast<double>(lower);
    return a + fraction * (b - a);
}

std::string geometry_picture_path(const std::string &output) {
    const std::string suffix = ".png";
    if (output.size() > suffix.size() &&
        output.compare(output.size() - suffix.size(), suffix.size(), suffix) == 0)
        return output.substr(0, output.size() - suffix.size()) + "_geometry.png";
    return output + "_geometry.png";
}

namespace {

// What the pictures need of every line: the three channels' radiances and,
// for the geometry picture, the two zeniths; one value per pixel, line after
// line.
struct ScenePlanes {
    int band[3] = {0, 0, 0};
    std::vector<float> channel[3];
    std::vector<float> solar_zenith;
    std::vector<float> sensor_zenith;
};

ScenePlanes read_planes(Scene &scene, const QuicklookOptions &options) {
    const int lines = scene.lines();
    const int pixels = scene.pixels();
    if (lines <= 0 || pixels <= 0 || scene.bands() <= 0)
        command_failure(kCommand, "the scene has %d lines of %d pixels and %d bands", lines,
                        pixels, scene.bands());
    const std::size_t width = static_cast<std::size_t>(pixels);
    const std::size_t size = static_cast<std::size_t>(lines) * width;
    if (size > (std::size_t{1} << 31) / 3)
        command_failure(kCommand, "the scene is too large for a picture");
    ScenePlanes planes;
    for (int c = 0; c < 3; ++c) planes.band[c] = nearest_band(scene, options.rgb_nm[c]);
    for (auto &plane : planes.channel) plane.resize(size);
    if (options.geometry) {
        planes.solar_zenith.resize(size);
        planes.sensor_zenith.resize(size);
    }
    // Blocks of lines read on the job's threads, each worker putting its
    // lines' values straight into their rows of the planes.
    const int per_block = block_lines(scene);
    const std::size_t blocks =
        (static_cast<std::size_t>(lines) + per_block - 1) / static_cast<std::size_t>(per_block);
    const unsigned threads = job_threads(options.threads);
    std::vector<SceneLines> read(std::min<std::size_t>(blocks, threads));
    run_blocks(
        blocks, threads, 2 * static_cast<std::size_t>(threads),
        [&](std::size_t, std::size_t block, unsigned worker) {
            SceneLines &b = read[worker];
            const int first = static_cast<int>(block) * per_block;
            scene.read_lines(first, std::min(per_block, lines - first), &b);
            for (int i = 0; i < b.count; ++i) {
                const SceneLine line = b.line(i);
                const std::size_t row = static_cast<std::size_t>(first + i) * width;
                for (std::size_t p = 0; p < width; ++p) {
                    for (int c = 0; c < 3; ++c)
                        planes.channel[c][row + p] =
                            line.radiance[p * line.bands +
                                          static_cast<std::size_t>(planes.band[c])];
                    if (options.geometry) {
                        planes.solar_zenith[row + p] = line.solar_zenith[p];
                        planes.sensor_zenith[row + p] = line.sensor_zenith[p];
                    }
                }
            }
        },
        [](std::size_t, std::size_t) {});
    return planes;
}

// The true-colour picture: each channel stretched from its 2nd to its 98th
// percentile; a pixel with a fill in any channel black.
void write_true_colour(const Scene &scene, const ScenePlanes &planes, const std::string &output,
                       const vorpa_products::ProgressCallback &progress,
                       std::vector<float> &scratch) {
    const std::size_t size = planes.channel[0].size();
    Stretch stretch[3];
    for (int c = 0; c < 3; ++c)
        stretch[c] = plane_stretch(planes.channel[c], 2.0, 98.0, valid_radiance, scratch);
    std::vector<std::uint8_t> rgb(size * 3, 0);
    for (std::size_t i = 0; i < size; ++i) {
        if (!valid_radiance(planes.channel[0][i]) || !valid_radiance(planes.channel[1][i]) ||
            !valid_radiance(planes.channel[2][i]))
            continue;
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = stretch[c](planes.channel[c][i]);
    }
    const int *band = planes.band;
    const std::string description = format_text(
        "red band %d (%.2f nm), green band %d (%.2f nm), blue band %d (%.2f nm), "
        "bands counted from 0; each channel stretched from its 2nd to its 98th "
        "percentile; fill values black",
        band[0], scene.wavelength_nm(band[0]), band[1], scene.wavelength_nm(band[1]), band[2],
        scene.wavelength_nm(band[2]));
    write_picture(output, rgb, scene.pixels(), scene.lines(),
                  std::string(scene.instrument_name()) + " true-colour quicklook", description);
    const std::string note = format_text(
        "wrote %s (%d x %d pixels; bands %d, %d, %d at %.2f, %.2f, %.2f nm)", output.c_str(),
        scene.pixels(), scene.lines(), band[0], band[1], band[2], scene.wavelength_nm(band[0]),
        scene.wavelength_nm(band[1]), scene.wavelength_nm(band[2]));
    progress_note(progress, note);
}

// The geometry picture: solar zenith left and sensor zenith right, each in
// the colour map from its smallest to its largest valid angle, with a
// labelled colour bar; invalid angles black.
void write_geometry(const Scene &scene, const ScenePlanes &planes, const std::string &output,
                    const vorpa_products::ProgressCallback &progress,
                    std::vector<float> &scratch) {
    const Stretch solar = plane_stretch(planes.solar_zenith, 0.0, 100.0, valid_angle, scratch);
    const Stretch sensor =
        plane_stretch(planes.sensor_zenith, 0.0, 100.0, valid_angle, scratch);
    const GeometryPanel panels[2] = {
        {"solar zenith", "deg", solar.low, solar.high, &planes.solar_zenith},
        {"sensor zenith", "deg", sensor.low, sensor.high, &planes.sensor_zenith},
    };
    const GeometryLayout layout = geometry_layout(scene.pixels(), scene.lines());
    const std::vector<std::uint8_t> rgb =
        draw_geometry_picture(panels, scene.pixels(), scene.lines(), layout);
    const std::string path = geometry_picture_path(output);
    const std::string description = format_text(
        "left: solar zenith, %.3f to %.3f deg; right: sensor zenith, %.3f to %.3f "
        "deg; colour map viridis, dark violet (smallest) to yellow (largest); "
        "invalid angles black; %d picture pixels per scene pixel",
        solar.low, solar.high, sensor.low, sensor.high, layout.scale);
    write_picture(path, rgb, layout.width, layout.height,
                  std::string(scene.instrument_name()) + " solar and sensor zenith",
                  description);
    const std::string note = format_text(
        "wrote %s (solar zenith %.2f to %.2f deg left, sensor zenith %.2f to %.2f deg "
        "right)",
        path.c_str(), solar.low, solar.high, sensor.low, sensor.high);
    progress_note(progress, note);
}

}  // namespace

void write_quicklook_pictures(Scene &scene, const QuicklookOptions &options) {
    ScenePlanes planes = read_planes(scene, options);
    CNumericScope c_numbers;
    std::vector<float> scratch;
    scratch.reserve(planes.channel[0].size());
    write_true_colour(scene, planes, options.output, options.progress, scratch);
    if (options.geometry) {
        for (auto &plane : planes.channel) std::vector<float>().swap(plane);
        write_geometry(scene, planes, options.output, options.progress, scratch);
    }
}

}  // namespace vorpa_cli
