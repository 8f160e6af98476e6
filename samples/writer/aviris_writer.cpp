// AVIRIS scenes as the JPL chain delivers them: an ENVI header whose map
// items sit inside the description block and whose band lists hold one value
// per line, a big-endian int16 radiance image, the observation header and
// image, the position ephemeris, the ".gain" table, plus a navigation text
// track and a preprocessed-scene descriptor.
#include <proj.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene_writer.h"

namespace vorpa_samples {

namespace {

// Easting and northing (m) of pixel p of grid line `line`, by the rotated
// grid of the header (the same formula the reader applies).
void grid_point(const AvirisScene &scene, int line, int pixel, double *x, double *y) {
    // Each parameter is narrowed to float and only then widened for the double arithmetic, so the
    // point carries the same single-precision rounding as a grid computed from float header
    // values. With rotation 0 the formula reduces to x = e + pixel * size and y = n - line * size;
    // with 90 degrees, pixels step south and lines step west. Lines and pixels outside the image
    // simply extrapolate.
    const double r =
        (static_cast<double>(static_cast<float>(scene.rotation)) * 3.141592653589793) / 180.0;
    const double e = static_cast<float>(scene.easting);
    const double n = static_cast<float>(scene.northing);
    const double size = static_cast<float>(scene.pixel_size);
    *x = e + std::cos(r) * pixel * size - std::sin(r) * line * size;
    *y = n - pixel * std::sin(r) * size - std::cos(r) * line * size;
}

// Longitude and latitude (deg) of a UTM point of the scene's zone.
void to_geographic(const AvirisScene &scene, double x, double y, double *lon, double *lat) {
    char source[128];
    vorpa::scene_files::utm_definition(scene.utm_zone, false, source, sizeof source);
    // A null context selects PROJ's default one. The transform is built and destroyed on every
    // call, so nothing is cached between scenes with different zones.
    PJ *first = proj_create_crs_to_crs(nullptr, source,
                                       vorpa::scene_files::kGeographicDefinition, nullptr);
    // Normalizing fixes the axis order to easting, northing in and longitude, latitude out,
    // whatever order the CRS definitions declare; without it, xy.x could hold the latitude. It
    // returns a new object and leaves the first one to be destroyed separately.
    PJ *pj = first != nullptr ? proj_normalize_for_visualization(nullptr, first) : nullptr;
    if (pj == nullptr) {
        std::fprintf(stderr, "scene writer: no UTM transform for zone %d\n", scene.utm_zone);
        std::exit(1);
    }
    proj_destroy(first);
    // HUGE_VAL as the time coordinate is PROJ's way of saying that no epoch is given.
    const PJ_COORD out = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0.0, HUGE_VAL));
    proj_destroy(pj);
    *lon = out.xy.x;
    *lat = out.xy.y;
}

// Two decimals are all that reaches the header: a wavelength of 1448.374 nm is listed as 1448.37,
// while the functions below keep working with the full value.
std::string list_value(double value) { return format("%.2f", value); }

// "tag = {" followed by one value per line, "v ," and the last "v }".
void append_block(std::vector<std::string> *lines, const char *tag,
                  const std::vector<double> &values) {
    // The closing brace rides on the last value, so the list must not be empty or the block would
    // stay open. Values 1 and 2.5 give the lines "tag = {", "1.00 ,", "2.50 }".
    lines->push_back(format("%s = {", tag));
    for (std::size_t i = 0; i < values.size(); ++i)
        lines->push_back(list_value(values[i]) + (i + 1 < values.size() ? " ," : " }"));
}

}  // namespace

std::vector<double> aviris_wavelengths_nm(const AvirisScene &scene) {
    // A list given by the scene is returned as it stands, without comparing its length to the band
    // count; aviris_dn guards its own lookup for that reason.
    if (!scene.wavelengths_nm.empty()) return scene.wavelengths_nm;
    std::vector<double> values(static_cast<std::size_t>(scene.bands));
    // The defaults are evenly spaced with both ends included: three bands give a step of 1047.87
    // and the values 400.5, 1448.37 and 2496.24. A single band would divide by zero, so its step
    // is 0 and it sits at 400.5.
    const double step = scene.bands > 1 ? (2496.24 - 400.5) / (scene.bands - 1) : 0.0;
    for (int b = 0; b < scene.bands; ++b)
        values[static_cast<std::size_t>(b)] = 400.5 + b * step;
    return values;
}

std::vector<double> aviris_fwhm_nm(const AvirisScene &scene) {
    if (!scene.fwhm_nm.empty()) return scene.fwhm_nm;
    std::vector<double> values(static_cast<std::size_t>(scene.bands));
    for (int b = 0; b < scene.bands; ++b) values[static_cast<std::size_t>(b)] = 9.5 + 0.02 * b;
    return values;
}

double aviris_gain(const AvirisScene &scene, int band) {
    // The scene's list may be shorter than the band count; bands beyond its end fall through to
    // the formula below. That formula yields 250 for band 0, 304.5 for band 109, 555 for band 110
    // and 1080 for band 160.
    if (static_cast<std::size_t>(band) < scene.gains.size())
        return scene.gains[static_cast<std::size_t>(band)];
    // Like the chain's tables: larger factors toward the short-wave infrared,
    // but never the library's defaults, so a test can tell them apart.
    return (band < 110 ? 250.0 : band < 160 ? 500.0 : 1000.0) + 0.5 * band;
}

int16_t aviris_dn(const AvirisScene &scene, int line, int pixel, int band) {
    if (band % 4 == 1 && pixel == (line * 5 + band) % scene.samples)
        return static_cast<int16_t>(line % 2 == 0 ? 0 : -7);  // detector dropout
    if (scene.landscape) {
        const std::vector<double> wave = aviris_wavelengths_nm(scene);
        // Nanometres become micrometres here. A band past the end of a short wavelength list is
        // treated as 0.4.
        const double w = band < static_cast<int>(wave.size())
                             ? wave[static_cast<std::size_t>(band)] / 1000.0
                             : 0.4;
        // The scene position is passed as fractions taken at pixel centres, so the first of 10
        // samples lies at 0.05 and the last at 0.95. Multiplying by the band's gain turns radiance
        // into the stored number, which ties the image to the table from write_aviris_gain.
        const double dn = std::lround(
            landscape_radiance(w, (pixel + 0.5) / scene.samples, (line + 0.5) / scene.lines) *
            aviris_gain(scene, band));
        // The lower limit is 1, not 0, so that dark ground can't be mistaken for a dropout, whose
        // values are 0 or negative. The upper limit keeps the cast within int16.
        return static_cast<int16_t>(dn < 1 ? 1 : dn > 32767 ? 32767 : dn);
    }
    return static_cast<int16_t>(1000 + (line * 37 + pixel * 11 + band * 53) % 3000);
}

float aviris_obs_value(const AvirisScene &scene, int line, int pixel, int band) {
    // Fills override the computed geometry for single cells; if two name the same cell, the first
    // in the list wins.
    for (const AvirisObsFill &fill : scene.obs_fills)
        if (fill.line == line && fill.pixel == pixel && fill.band == band) return fill.value;
    switch (band) {
        case 0:
            return static_cast<float>(19000.0 + 3.0 * pixel);  // path length, m
        case 1:
            return static_cast<float>(100.0 + 0.5 * line + 0.1 * pixel);  // sensor azimuth
        case 2:
            return static_cast<float>(1.0 + 0.25 * pixel);  // sensor zenith
        case 3:
            return static_cast<float>(140.0 + 0.02 * line);  // solar azimuth
        case 4:
            return static_cast<float>(30.0 + 0.01 * pixel + 0.03 * line);  // solar zenith
        case 5:
            return 40.0f;  // phase
        case 6:
            return 0.0f;  // slope
        case 7:
            return 0.0f;  // aspect
        case 8:
            return 0.8f;  // cosine i
        default:
            // Decimal hours, equal across a line and not wrapped at 24.
            return static_cast<float>(scene.start_hour + scene.hours_per_line * line);  // UTC
    }
}

int aviris_ephemeris_count(const AvirisScene &scene) {
    // Without an explicit count there are three more records than image lines, so readers can't
    // assume one record per line.
    return scene.ephemeris_records > 0 ? scene.ephemeris_records : scene.lines + 3;
}

void aviris_ephemeris_record(const AvirisScene &scene, int k, double *lon, double *lat,
                             double *elevation_m) {
    // Record k belongs to grid line ephemeris_first_line + k, which may lie before or after the
    // image. With a first line of -1, record 0 is placed one line above the image and its
    // elevation is one climb step below altitude_m.
    const int line = scene.ephemeris_first_line + k;
    double x, y;
    // The platform is placed over the centre column; integer division picks pixel 3 of 7 samples.
    grid_point(scene, line, scene.samples / 2, &x, &y);
    to_geographic(scene, x, y, lon, lat);
    *elevation_m = scene.altitude_m + scene.climb_m_per_line * line;
}

std::string aviris_base_path(const std::string &dir, const AvirisScene &scene) {
    return join_path(dir, scene.name);
}

std::vector<std::string> aviris_header_lines(const AvirisScene &scene) {
    // These entries must agree with write_aviris_image: data type 2 is int16 and byte order 1 is
    // big-endian. The description's brace closes on the northing line, so that line has to stay
    // last in its block. The rotation appears twice with opposite signs: 12 in the description
    // becomes -12 in map info.
    std::vector<std::string> lines = {
        "ENVI",
        "description = {",
        format("  AVIRIS orthocorrected file, pixel size =       %.4f", scene.pixel_size),
        format("  rotation angle =       %.4f", scene.rotation),
        "  datum = WGS-84",
        format("  UTM zone =           %d", scene.utm_zone),
        format("  upper left corner (1,1) (Easting) =        %.2f", scene.easting),
        format("  upper left corner (1,1) (Northing) =        %.2f}", scene.northing),
        format("samples = %d", scene.samples),
        format("lines   = %d", scene.lines),
        format("bands   = %d", scene.bands),
        "header offset = 0",
        "file type = ENVI Standard",
        "data type = 2",
        "interleave = " + scene.interleave,
        "byte order = 1",
        format("map info = { UTM , 1 , 1 , %.3f , %.3f , %.3f , %.3f , %d , North , WGS-84 , "
               "units=Meters , rotation=%.4f }",
               scene.easting, scene.northing, scene.pixel_size, scene.pixel_size,
               scene.utm_zone, -scene.rotation),
    };
    append_block(&lines, "wavelength", aviris_wavelengths_nm(scene));
    // The gain block is optional, and append_block needs at least one value.
    if (!scene.header_gains.empty())
        append_block(&lines, "data gain values", scene.header_gains);
    append_block(&lines, "fwhm", aviris_fwhm_nm(scene));
    return lines;
}

std::string write_aviris_header(const std::string &dir, const AvirisScene &scene) {
    return write_aviris_header(dir, scene, aviris_header_lines(scene));
}

std::string write_aviris_header(const std::string &dir, const AvirisScene &scene,
                                const std::vector<std::string> &lines) {
    // The lines are written as given, so a caller can alter the result of aviris_header_lines and
    // still get the scene's own file name and line ending.
    const std::string path = aviris_base_path(dir, scene) + scene.header_suffix;
    write_text_lines(path, lines, scene.line_end);
    return path;
}

std::string write_aviris_image(const std::string &dir, const AvirisScene &scene) {
    const std::size_t per_line = static_cast<std::size_t>(scene.samples) * scene.bands;
    std::vector<unsigned char> bytes(per_line * scene.lines * 2);
    // Any interleave other than "bil" is laid out by pixel, with all bands of a pixel together.
    const bool bil = scene.interleave == "bil";
    for (int i = 0; i < scene.lines; ++i) {
        for (int p = 0; p < scene.samples; ++p) {
            for (int b = 0; b < scene.bands; ++b) {
                const std::size_t at = static_cast<std::size_t>(i) * per_line +
                                       (bil ? static_cast<std::size_t>(b) * scene.samples + p
                                            : static_cast<std::size_t>(p) * scene.bands + b);
                // Going through unsigned keeps the bit pattern and makes the shift free of sign
                // extension: -7 becomes 0xfff9, written as ff then f9.
                const auto value = static_cast<std::uint16_t>(aviris_dn(scene, i, p, b));
                bytes[2 * at] = static_cast<unsigned char>(value >> 8);  // big-endian
                bytes[2 * at + 1] = static_cast<unsigned char>(value & 0xff);
            }
        }
    }
    const std::string path = aviris_base_path(dir, scene) + vorpa::scene_files::kAvirisImage;
    write_binary(path, bytes.data(), bytes.size());
    return path;
}

std::string write_aviris_obs_header(const std::string &dir, const AvirisScene &scene) {
    const std::vector<std::string> lines = {
        "ENVI",
        "description = {",
        "  ortho auxiliary obs file [Wed May 23 15:09:30 2018]}",
        format("samples = %d", scene.samples),
        format("lines   = %d", aviris_ephemeris_count(scene)),
        "bands   = 10",
        "header offset = 0",
        "file type = ENVI Standard",
        "data type = 4",
        "interleave = bil",
        "sensor type = Unknown",
        "byte order = 0",
        "wavelength units = Unknown",
        "band names = {",
        " path length, to-sensor azimuth, to-sensor zenith, to-sun azimuth, ",
        " to-sun zenith, phase, slope, aspect, cosine i, UTC time}",
    };
    const std::string path =
        aviris_base_path(dir, scene) + vorpa::scene_files::kAvirisObsHeader;
    write_text_lines(path, lines, scene.line_end);
    return path;
}

std::string write_aviris_obs_image(const std::string &dir, const AvirisScene &scene) {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(scene.lines) * scene.samples * 10);
    // Nesting line, band, pixel yields the bil order announced by the observation header, and the
    // 10 here must match its band count.
    for (int i = 0; i < scene.lines; ++i)
        for (int b = 0; b < 10; ++b)
            for (int p = 0; p < scene.samples; ++p)
                values.push_back(aviris_obs_value(scene, i, p, b));
    const std::string path = aviris_base_path(dir, scene) + vorpa::scene_files::kAvirisObsImage;
    write_binary(path, values.data(), values.size() * sizeof(float));
    return path;
}

std::string write_aviris_ephemeris(const std::string &dir, const AvirisScene &scene) {
    std::vector<double> values;
    const int count = aviris_ephemeris_count(scene);
    for (int k = 0; k < count; ++k) {
        double lon, lat, elevation;
        aviris_ephemeris_record(scene, k, &lon, &lat, &elevation);
        // Roll, pitch and heading (deg) are carried but not read.
        const double rest[] = {lon, lat, elevation, 0.7345, -0.7639, 180.0 + scene.rotation};
        // Each record is six consecutive doubles with no separator or header, so a reader finds
        // record k at byte 48 * k.
        values.insert(values.end(), rest, rest + 6);
    }
    const std::string path =
        aviris_base_path(dir, scene) + vorpa::scene_files::kAvirisEphemeris;
    write_binary(path, values.data(), values.size() * sizeof(double));
    return path;
}

std::string write_aviris_gain(const std::string &dir, const AvirisScene &scene) {
    std::vector<std::string> lines;
    // Band numbers in the table start at 1, so the default first row is "250.0000 1".
    for (int b = 0; b < scene.bands; ++b)
        lines.push_back(format("%.4f %d", aviris_gain(scene, b), b + 1));
    const std::string path = aviris_base_path(dir, scene) + vorpa::scene_files::kAvirisGain;
    write_text_lines(path, lines, scene.line_end);
    return path;
}

AvirisFiles write_aviris_scene(const std::string &dir, const AvirisScene &scene) {
    AvirisFiles files;
    files.header = write_aviris_header(dir, scene);
    files.image = write_aviris_image(dir, scene);
    files.obs_header = write_aviris_obs_header(dir, scene);
    files.obs_image = write_aviris_obs_image(dir, scene);
    files.ephemeris = write_aviris_ephemeris(dir, scene);
    files.gain = write_aviris_gain(dir, scene);
    return files;
}

// Unlike write_aviris_gain, this takes a complete path and writes the factor alone; the row
// position is what identifies the band.
void write_aviris_gain_list(const std::string &path, const AvirisScene &scene) {
    std::vector<std::string> lines;
    for (int b = 0; b < scene.bands; ++b)
        lines.push_back(format("%.4f", aviris_gain(scene, b)));
    write_text_lines(path, lines, scene.line_end);
}

void aviris_track_point(const AvirisTrack &track, int i, double *hours, double *alt_km,
                        double *lat, double *lon) {
    *hours = track.start_hour + track.hours_per_line * i;
    *alt_km = track.altitude_km;
    *lat = track.lat0 + track.dlat * i;
    *lon = track.lon0 + track.dlon * i;
}

std::vector<std::string> aviris_track_lines(const AvirisTrack &track) {
    std::vector<std::string> lines;
    for (int i = 0; i < track.lines; ++i) {
        double hours, alt, lat, lon;
        aviris_track_point(track, i, &hours, &alt, &lat, &lon);
        // Latitude comes before longitude here, the reverse of the ephemeris records.
        lines.push_back(format("%.7f %.4f %.8f %.8f", hours, alt, lat, lon));
    }
    return lines;
}

void write_aviris_track(const std::string &path, const AvirisTrack &track) {
    write_text_lines(path, aviris_track_lines(track), LineEnd::Lf);
}

void write_aviris_descriptor(const std::string &path, const std::string &header,
                             const std::string &image, const std::string &nav,
                             const std::string &gain) {
    std::vector<std::string> lines = {"AVIRIS_PREPROC_HDR"};
    // An empty argument leaves its entry out altogether. The others are stored exactly as passed,
    // without joining them to the descriptor's folder.
    if (!header.empty()) lines.push_back("hdrfile = " + header);
    if (!image.empty()) lines.push_back("imgfile = " + image);
    if (!nav.empty()) lines.push_back("navfile = " + nav);
    if (!gain.empty()) lines.push_back("gainfile = " + gain);
    write_text_lines(path, lines, LineEnd::Lf);
}

}  // namespace vorpa_samples
