// Pieces of the scene writer shared by the instruments.
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene_writer.h"

namespace vorpa_samples {

namespace {

[[noreturn]] void fail(const std::string &path, const char *what) {
    std::fprintf(stderr, "scene writer: cannot %s %s: %s\n", what, path.c_str(),
                 std::strerror(errno));
    std::exit(1);
}

}  // namespace

std::string join_path(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string format(const char *fmt, ...) {
    // Scene files write numbers with a decimal point, whatever the locale of
    // the writing process.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = uselocale(c_locale);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, args);
    va_end(args);
    uselocale(previous);
    return text;
}

void write_text_lines(const std::string &path, const std::vector<std::string> &lines,
                      LineEnd line_end) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) fail(path, "create");
    const char *end = line_end == LineEnd::CrLf ? "\r\n" : "\n";
    for (const std::string &line : lines) {
        std::fputs(line.c_str(), fp);
        std::fputs(end, fp);
    }
    if (std::fclose(fp) != 0) fail(path, "write");
}

void write_binary(const std::string &path, const void *data, std::size_t size) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) fail(path, "create");
    if (size > 0 && std::fwrite(data, 1, size, fp) != size) fail(path, "write");
    if (std::fclose(fp) != 0) fail(path, "write");
}

void make_directories(const std::string &dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fail(prefix, "create");
    }
}

Surface landscape_surface(double u, double v) {
    // A road running down the swath at a slant, about two pixels wide.
    if (std::fabs(u - (0.68 - 0.25 * v)) < 0.035) return Surface::Road;
    // A river winding along the flight line, widening into a lake.
    const double river = 0.22 + 0.08 * std::sin(6.0 * v);
    if (std::fabs(u - river) < 0.06) return Surface::Water;
    if ((u - 0.3) * (u - 0.3) + (v - 0.78) * (v - 0.78) < 0.018) return Surface::Water;
    // Fields: a patchwork of crops and bare soil.
    const int field = static_cast<int>(u * 4.0) + 2 * static_cast<int>(v * 3.0);
    return field % 3 == 1 ? Surface::Soil : Surface::Vegetation;
}

namespace {

// A smooth step from 0 (below a) to 1 (above b).
double ramp(double x, double a, double b) {
    if (x <= a) return 0.0;
    if (x >= b) return 1.0;
    const double t = (x - a) / (b - a);
    return t * t * (3.0 - 2.0 * t);
}

double reflectance(Surface surface, double w) {
    switch (surface) {
        case Surface::Vegetation: {
            // Chlorophyll: a green peak, red absorption, the red edge, and
            // the leaf water bands beyond 1.3 um.
            const double green = 0.05 * std::exp(-std::pow((w - 0.55) / 0.04, 2.0));
            const double nir = 0.42 * ramp(w, 0.69, 0.76);
            const double swir = w > 1.3 ? -0.2 * ramp(w, 1.3, 1.6) : 0.0;
            return 0.035 + green + nir + swir;
        }
        case Surface::Soil:
            return 0.09 + 0.22 * ramp(w, 0.35, 1.3) - 0.05 * ramp(w, 1.8, 2.4);
        case Surface::Water:
            return 0.07 * std::exp(-(w - 0.4) / 0.12) + 0.005;
        case Surface::Road:
        default:
            return 0.14 + 0.03 * ramp(w, 0.4, 1.0);
    }
}

// Transmittance of the absorption bands of oxygen and water vapour.
double absorption(double w) {
    double t = 1.0;
    const double bands[][3] = {{0.761, 0.006, 0.6},
                               {0.94, 0.03, 0.5},
                               {1.14, 0.04, 0.6},
                               {1.38, 0.06, 0.97},
                               {1.88, 0.08, 0.97}};
    for (const auto &b : bands) t *= 1.0 - b[2] * std::exp(-std::pow((w - b[0]) / b[1], 2.0));
    return t;
}

}  // namespace

double landscape_radiance(double w, double u, double v) {
    // A sun-like illumination divided by pi, peaking in the blue-green.
    const double sun = 60.0 * std::exp(-std::pow((w - 0.48) / 0.55, 2.0)) + 1.0;
    // A little texture within each field.
    const double texture = 1.0 + 0.06 * std::sin(37.0 * u + 11.0 * v) * std::sin(23.0 * v);
    const double path = 2.5 * std::pow(0.4 / w, 4.0);
    return (sun * reflectance(landscape_surface(u, v), w) * texture + path) * absorption(w);
}

}  // namespace vorpa_samples
