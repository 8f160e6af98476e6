// perf_scenes DIR [--only aviris|prism] [--threads N]
//
// Writes the two large scenes the benchmarks and bench/whole_scene_jobs.py
// time, the same bytes on every run and any number of threads:
//
//   AVIRIS  f160620t01p00r11rdn_b_sc01_ort_img(.hdr): 677 pixels x 2000 lines
//           x 224 bands, int16 big-endian BIL (607 MB), on the observation
//           path: .gain, _obs.hdr, _obs_ort (10 float32 bands, host order;
//           every 50th line has four pixels of invalid angles and time) and
//           _lonlat_eph (the centre pixel of every line, receding from the
//           first record);
//   PRISM   prm20160118t163646_rdn_ort(.hdr): 1000 x 1000 x 285 float32 BIL
//           (1.14 GB) with map information, Alt and EndTime.
//
// Both grids are in UTM zone 11 (WGS84), turned by 75 degrees.  The
// radiances are smooth spectra (with absorption bands that reach about zero)
// over a smooth albedo field plus noise, and a few pixels of some lines are
// zero, so the readers' fill paths and the exports' compression meet data
// like a flight's.  The headers and companion files are written by the scene
// writer the tests use; the images are written here line by line on the
// threads, each line at its offset.
#include <fcntl.h>
#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scene_files.h"
#include "scene_writer.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "perf_scenes: %s\n", what.c_str());
    std::exit(1);
}

// A deterministic noise of about unit deviation from the position of a
// sample: the sum of four uniform draws of a 64-bit mix, centred.
float noise(std::uint64_t key) {
    std::uint64_t z = key * 0x9E3779B97F4A7C15ull;
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        z ^= z >> 31;
        sum += static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
    }
    return (sum - 2.0f) * 1.7320508f;  // the sum of four has variance 1/3
}

double bump(double x, double centre, double width) {
    const double t = (x - centre) / width;
    return std::exp(-t * t);
}

// The ground's brightness at a pixel of a line, in [0.15, 0.95].
float albedo(int line, int pixel, double scale) {
    const double a = 0.55 + 0.25 * std::sin(pixel / (37.0 * scale) + line / (91.0 * scale)) +
                     0.15 * std::cos(pixel / (11.0 * scale) - line / (23.0 * scale));
    return static_cast<float>(std::min(0.95, std::max(0.15, a)));
}

// Runs fn(line) for every line on `threads` threads, in interleaved blocks.
template <class Fn>
void on_threads(int lines, int threads, Fn fn) {
    std::vector<std::thread> pool;
    const int block = 16;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([=] {
            for (int first = t * block; first < lines; first += threads * block)
                for (int line = first; line < std::min(lines, first + block); ++line) fn(line);
        });
    for (std::thread &thread : pool) thread.join();
}

void write_at(int fd, const std::string &path, const void *data, std::size_t size, off_t at) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, bytes, size, at);
        if (n < 0) fail("cannot write " + path + ": " + std::strerror(errno));
        bytes += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
}

int create(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot create " + path + ": " + std::strerror(errno));
    return fd;
}

void finish(int fd, const std::string &path) {
    if (close(fd) != 0) fail("cannot write " + path + ": " + std::strerror(errno));
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
        std::printf("%s: %.1f MB\n", path.c_str(), static_cast<double>(info.st_size) / 1e6);
}

// ---------------------------------------------------------------------------
// AVIRIS on the observation path
// ---------------------------------------------------------------------------

void write_aviris(const std::string &dir, int threads) {
    vorpa_samples::AvirisScene scene;
    scene.name = "f160620t01p00r11rdn_b";
    scene.lines = 2000;
    scene.samples = 677;
    scene.bands = 224;
    scene.interleave = "bil";
    scene.utm_zone = 11;
    scene.easting = 452000.0;
    scene.northing = 4100000.0;
    scene.pixel_size = 16.0;
    scene.rotation = 75.0;
    scene.ephemeris_records = scene.lines;  // one observation line and record per line
    scene.line_end = vorpa_samples::LineEnd::Lf;
    vorpa_samples::write_aviris_header(dir, scene);
    vorpa_samples::write_aviris_gain(dir, scene);
    vorpa_samples::write_aviris_obs_header(dir, scene);
    const std::string base = vorpa_samples::aviris_base_path(dir, scene);
    const int npix = scene.samples, nb = scene.bands;

    // The spectrum in DN: a broad hump with the oxygen and water absorptions,
    // the deepest two falling to about zero.
    const std::vector<double> wave = vorpa_samples::aviris_wavelengths_nm(scene);
    std::vector<float> shape(static_cast<std::size_t>(nb));
    for (int b = 0; b < nb; ++b) {
        const double w = wave[static_cast<std::size_t>(b)];
        double s = 9000.0 * bump(w, 750.0, 700.0) + 500.0;
        const double bands[][3] = {{760, 8, 0.6},
                                   {940, 40, 0.7},
                                   {1140, 40, 0.6},
                                   {1380, 60, 0.9995},
                                   {1880, 90, 0.9995}};
        for (const auto &a : bands) s *= 1.0 - a[2] * bump(w, a[0], a[1]);
        shape[static_cast<std::size_t>(b)] = static_cast<float>(s);
    }
    const std::string image = base + vorpa::scene_files::kAvirisImage;
    const int fd = create(image);
    const std::size_t line_bytes = static_cast<std::size_t>(npix) * nb * 2;
    on_threads(scene.lines, threads, [&](int line) {
        std::vector<unsigned char> out(line_bytes);
        for (int b = 0; b < nb; ++b)
            for (int p = 0; p < npix; ++p) {
                const std::uint64_t key =
                    (static_cast<std::uint64_t>(line) * nb + b) * npix + p;
                float v = shape[static_cast<std::size_t>(b)] * albedo(line, p, 1.0) +
                          4.0f * noise(key);
                if (line % 97 == 0 && p < 5) v = 0.0f;  // dark edge pixels
                const long dn = std::lround(std::min(32767.0f, std::max(-32768.0f, v)));
                const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(dn));
                const std::size_t at = (static_cast<std::size_t>(b) * npix + p) * 2;
                out[at] = static_cast<unsigned char>(raw >> 8);  // big-endian
                out[at + 1] = static_cast<unsigned char>(raw & 0xff);
            }
        write_at(fd, image, out.data(), out.size(), static_cast<off_t>(line) * line_bytes);
    });
    finish(fd, image);

    // Observation image: path length (m), the four angles, UTC hours of a
    // line scanned 12 times a second; the rest 0.
    const std::string obs = base + vorpa::scene_files::kAvirisObsImage;
    const int obs_fd = create(obs);
    const std::size_t obs_bytes = static_cast<std::size_t>(npix) * 10 * sizeof(float);
    on_threads(scene.lines, threads, [&](int line) {
        std::vector<float> o(static_cast<std::size_t>(npix) * 10, 0.0f);
        for (int p = 0; p < npix; ++p) {
            const int k = p - (npix - 1) / 2;
            const double zenith = std::abs(k) * 0.05;
            o[p] = static_cast<float>(8500.0 / std::cos(zenith * 3.141592653589793 / 180.0));
            o[1 * npix + p] = k < 0 ? 165.0f : 345.0f;
            o[2 * npix + p] = static_cast<float>(zenith);
            o[3 * npix + p] = static_cast<float>(150.0 + 0.001 * line);
            o[4 * npix + p] = static_cast<float>(30.0 - 0.0005 * line);
            o[8 * npix + p] = 0.8f;
            o[9 * npix + p] = static_cast<float>(18.5 + line / 12.0 / 3600.0);
        }
        if (line % 50 == 0)
            for (int band : {1, 2, 3, 4, 9})
                for (int p = 0; p < 4; ++p)
                    o[static_cast<std::size_t>(band) * npix + p] = -9999.0f;
        write_at(obs_fd, obs, o.data(), obs_bytes, static_cast<off_t>(line) * obs_bytes);
    });
    finish(obs_fd, obs);

    // Position ephemeris: lon, lat, elevation (m) and three zero attitudes
    // of the centre pixel of every line.
    char utm[128];
    vorpa::scene_files::utm_definition(scene.utm_zone, false, utm, sizeof utm);
    PJ *raw = proj_create_crs_to_crs(nullptr, utm, vorpa::scene_files::kGeographicDefinition,
                                     nullptr);
    PJ *pj = raw != nullptr ? proj_normalize_for_visualization(nullptr, raw) : nullptr;
    proj_destroy(raw);
    if (pj == nullptr) fail("no UTM transform for zone 11");
    const double r = static_cast<float>(scene.rotation) * 3.141592653589793 / 180.0;
    const double size = static_cast<float>(scene.pixel_size);
    std::vector<double> records(static_cast<std::size_t>(scene.lines) * 6, 0.0);
    for (int line = 0; line < scene.lines; ++line) {
        const double p = npix / 2;
        const double x = static_cast<float>(scene.easting) + std::cos(r) * p * size -
                         std::sin(r) * line * size;
        const double y = static_cast<float>(scene.northing) - p * std::sin(r) * size -
                         std::cos(r) * line * size;
        const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0.0, HUGE_VAL));
        double *rec = &records[static_cast<std::size_t>(line) * 6];
        rec[0] = c.xy.x;
        rec[1] = c.xy.y;
        rec[2] = 8500.0 + 20.0 * std::sin(line / 300.0);
    }
    proj_destroy(pj);
    const std::string eph = base + vorpa::scene_files::kAvirisEphemeris;
    const int eph_fd = create(eph);
    write_at(eph_fd, eph, records.data(), records.size() * sizeof(double), 0);
    finish(eph_fd, eph);
}

// ---------------------------------------------------------------------------
// PRISM
// ---------------------------------------------------------------------------

void write_prism(const std::string &dir, int threads) {
    vorpa_samples::PrismScene scene;
    scene.name = "prm20160118t163646";
    scene.lines = 1000;
    scene.samples = 1000;
    scene.bands = 285;
    scene.interleave = "bil";
    scene.end_time = "1645";
    scene.alt_kft = 28.0;
    scene.utm_zone = 11;
    scene.easting = 398000.0;
    scene.northing = 4150000.0;
    scene.pixel_size = 5.0;
    scene.rotation = 75.0;
    scene.line_end = vorpa_samples::LineEnd::Lf;
    vorpa_samples::write_prism_header(dir, scene);
    const int npix = scene.samples, nb = scene.bands;
    const std::vector<double> wave = vorpa_samples::prism_wavelengths_um(scene);
    std::vector<float> shape(static_cast<std::size_t>(nb));
    for (int b = 0; b < nb; ++b) {
        const double w = wave[static_cast<std::size_t>(b)] * 1000.0;
        double s = 14.0 * bump(w, 520.0, 260.0) + 1.0;
        const double bands[][3] = {
            {687, 4, 0.5}, {760, 5, 0.995}, {820, 20, 0.3}, {940, 30, 0.99}};
        for (const auto &a : bands) s *= 1.0 - a[2] * bump(w, a[0], a[1]);
        shape[static_cast<std::size_t>(b)] = static_cast<float>(s);
    }
    const std::string image = dir + "/" + scene.name + vorpa::scene_files::kPrismImage;
    const int fd = create(image);
    const std::size_t line_bytes = static_cast<std::size_t>(npix) * nb * sizeof(float);
    on_threads(scene.lines, threads, [&](int line) {
        std::vector<float> out(static_cast<std::size_t>(npix) * nb);
        for (int b = 0; b < nb; ++b)
            for (int p = 0; p < npix; ++p) {
                const std::uint64_t key =
                    (static_cast<std::uint64_t>(line) * nb + b) * npix + p;
                float v = shape[static_cast<std::size_t>(b)] * albedo(line, p, 1.5) +
                          0.08f * noise(key ^ 0x5052534dull);
                if (line % 50 == 0 && p < 2) v = 0.0f;  // dark edge pixels
                out[static_cast<std::size_t>(b) * npix + p] =
                    v;  // host order, as the header says
            }
        write_at(fd, image, out.data(), line_bytes, static_cast<off_t>(line) * line_bytes);
    });
    finish(fd, image);
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir, only;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
            dir = arg;
        } else {
            dir.clear();
            break;
        }
    }
    if (dir.empty() || threads < 1 || (only != "" && only != "aviris" && only != "prism")) {
        std::fprintf(stderr, "usage: perf_scenes DIR [--only aviris|prism] [--threads N]\n");
        return 2;
    }
    vorpa_samples::make_directories(dir);
    if (only != "prism") write_aviris(dir, threads);
    if (only != "aviris") write_prism(dir, threads);
    return 0;
}
