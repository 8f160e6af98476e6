// vorpa export: the NetCDF file it writes, read back through the netCDF C
// library, and how it refuses to overwrite or to leave a broken file.
#include "export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "export_lines.h"
#include "fake_scene.h"
#include "output_tests.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

namespace fs = std::filesystem;
using vorpa_cli::ExportOptions;
using vorpa_test::FailingScene;
using vorpa_test::FakeScene;
using vorpa_test::ForkedDeathTests;
using vorpa_test::ScratchDir;

using vorpa_test::NcHandle;
using vorpa_test::open_nc;

int var_id(int nc, const char *name) {
    int id = -1;
    EXPECT_EQ(nc_inq_varid(nc, name, &id), NC_NOERR) << name;
    return id;
}

std::string text_att(int nc, int var, const char *name) {
    std::size_t len = 0;
    if (nc_inq_attlen(nc, var, name, &len) != NC_NOERR)
        return "<missing " + std::string(name) + ">";
    std::string value(len, '\0');
    EXPECT_EQ(nc_get_att_text(nc, var, name, value.data()), NC_NOERR);
    return value;
}

std::vector<float> float_att(int nc, int var, const char *name) {
    std::size_t len = 0;
    if (nc_inq_attlen(nc, var, name, &len) != NC_NOERR) return {};
    std::vector<float> value(len);
    EXPECT_EQ(nc_get_att_float(nc, var, name, value.data()), NC_NOERR);
    return value;
}

// The dimension names of a variable, outermost first.
std::vector<std::string> dims_of(int nc, int var) {
    int ndims = 0;
    nc_inq_varndims(nc, var, &ndims);
    std::vector<int> ids(static_cast<std::size_t>(ndims));
    nc_inq_vardimid(nc, var, ids.data());
    std::vector<std::string> names;
    for (int id : ids) {
        char name[NC_MAX_NAME + 1];
        nc_inq_dimname(nc, id, name);
        names.push_back(name);
    }
    return names;
}

ExportOptions options_for(const std::string &path) {
    ExportOptions o;
    o.output = path;
    o.quiet = true;
    return o;
}

TEST(Export, FileHoldsDimensionsVariablesAndAttributes) {
    ScratchDir dir;
    FakeScene scene(7, 5, 3);
    const std::string out = dir.file("scene.nc");
    vorpa_cli::export_scene(scene, options_for(out));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"scene.nc"});

    NcHandle nc = open_nc(out);
    ASSERT_TRUE(nc);
    int format = 0;
    nc_inq_format(*nc, &format);
    EXPECT_EQ(format, NC_FORMAT_NETCDF4);

    struct Dim {
        const char *name;
        std::size_t length;
    };
    for (const Dim &d :
         {Dim{"number_of_lines", 7}, Dim{"pixels_per_line", 5}, Dim{"wavelength", 3}}) {
        int id = -1;
        std::size_t length = 0;
        ASSERT_EQ(nc_inq_dimid(*nc, d.name, &id), NC_NOERR) << d.name;
        nc_inq_dimlen(*nc, id, &length);
        EXPECT_EQ(length, d.length) << d.name;
    }

    const std::vector<std::string> line_dims{"number_of_lines"};
    const std::vector<std::string> pixel_dims{"number_of_lines", "pixels_per_line"};
    const std::vector<std::string> band_dims{"wavelength"};
    // Bands first, so that GDAL and rioxarray take lines and pixels as rows
    // and columns.
    const std::vector<std::string> lt_dims{"wavelength", "number_of_lines", "pixels_per_line"};
    struct Var {
        const char *name;
        nc_type type;
        const std::vector<std::string> *dims;
        const char *units;
        const char *standard_name;  // "" where CF has none
        std::vector<float> valid_range;
        std::vector<float> fill;
    };
    const std::vector<float> angle_fill{VORPA_FILL_ANGLE};
    const Var vars[] = {
        {"time",
         NC_DOUBLE,
         &line_dims,
         "seconds since 1970-01-01 00:00:00 UTC",
         "time",
         {},
         {}},
        {"altitude", NC_DOUBLE, &line_dims, "m", "altitude", {}, {}},
        {"lon", NC_DOUBLE, &pixel_dims, "degrees_east", "longitude", {-180, 180}, {-9999}},
        {"lat", NC_DOUBLE, &pixel_dims, "degrees_north", "latitude", {-90, 90}, {-9999}},
        {"sensor_zenith",
         NC_FLOAT,
         &pixel_dims,
         "degree",
         "sensor_zenith_angle",
         {0, 180},
         angle_fill},
        {"sensor_azimuth",
         NC_FLOAT,
         &pixel_dims,
         "degree",
         "sensor_azimuth_angle",
         {0, 360},
         angle_fill},
        {"solar_zenith",
         NC_FLOAT,
         &pixel_dims,
         "degree",
         "solar_zenith_angle",
         {0, 180},
         angle_fill},
        {"solar_azimuth",
         NC_FLOAT,
         &pixel_dims,
         "degree",
         "solar_azimuth_angle",
         {0, 360},
         angle_fill},
        {"Lt",
         NC_FLOAT,
         &lt_dims,
         "uW cm-2 nm-1 sr-1",
         "upwelling_radiance_per_unit_wavelength_in_air",
         {},
         {-9999}},
        {"wavelength", NC_DOUBLE, &band_dims, "nm", "radiation_wavelength", {}, {}},
        {"fwhm", NC_DOUBLE, &band_dims, "nm", "", {}, {}},
    };
    for (const Var &v : vars) {
        SCOPED_TRACE(v.name);
        int id = var_id(*nc, v.name);
        nc_type type = NC_NAT;
        nc_inq_vartype(*nc, id, &type);
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(dims_of(*nc, id), *v.dims);
        EXPECT_EQ(text_att(*nc, id, "units"), v.units);
        if (*v.standard_name) {
            EXPECT_EQ(text_att(*nc, id, "standard_name"), v.standard_name);
        }
        EXPECT_EQ(float_att(*nc, id, "valid_range"), v.valid_range);
        EXPECT_EQ(float_att(*nc, id, "_FillValue"), v.fill);
    }

    // Lt: one line of every band per chunk, deflate 1 with shuffle by default.
    int lt = var_id(*nc, "Lt");
    int storage = -1;
    std::size_t chunk[3] = {0, 0, 0};
    nc_inq_var_chunking(*nc, lt, &storage, chunk);
    EXPECT_EQ(storage, NC_CHUNKED);
    EXPECT_EQ(std::vector<std::size_t>(chunk, chunk + 3), (std::vector<std::size_t>{3, 1, 5}));
    int shuffle = 0, deflate = 0, level = 0;
    nc_inq_var_deflate(*nc, lt, &shuffle, &deflate, &level);
    EXPECT_EQ(shuffle, 1);
    EXPECT_EQ(deflate, 1);
    EXPECT_EQ(level, 1);

    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "Conventions"), "CF-1.8");
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "instrument"), "PRISM");
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "source_files"),
              "prm20190801t172233_rdn_ort.hdr, prm20190801t172233_rdn_ort");
    // Line 0 at 1564680153.25 s and line 6 at 1564680153.325 s.
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "time_coverage_start"), "2019-08-01T17:22:33.250Z");
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "time_coverage_end"), "2019-08-01T17:22:33.325Z");
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "software_name"), "vorpa");
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "software_version"), VORPA_VERSION_STRING);
    EXPECT_THAT(
        text_att(*nc, NC_GLOBAL, "date_created"),
        ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    // wavelength is the coordinate variable of its dimension; time labels
    // the lines of every per-line field.
    EXPECT_EQ(text_att(*nc, var_id(*nc, "Lt"), "coordinates"), "time lon lat fwhm");
    EXPECT_EQ(text_att(*nc, var_id(*nc, "solar_zenith"), "coordinates"), "time lon lat");
    EXPECT_EQ(text_att(*nc, var_id(*nc, "lat"), "coordinates"), "time");
    EXPECT_EQ(text_att(*nc, var_id(*nc, "altitude"), "coordinates"), "time");
}

std::vector<float> get_floats(int nc, const char *name, std::size_t n) {
    std::vector<float> v(n);
    EXPECT_EQ(nc_get_var_float(nc, var_id(nc, name), v.data()), NC_NOERR) << name;
    return v;
}

std::vector<double> get_doubles(int nc, const char *name, std::size_t n) {
    std::vector<double> v(n);
    EXPECT_EQ(nc_get_var_double(nc, var_id(nc, name), v.data()), NC_NOERR) << name;
    return v;
}

// Every variable of an exported file of `lines` lines, read back whole.
struct Exported {
    std::size_t pixels = 0, bands = 0;
    std::vector<double> time, altitude, wavelength, fwhm;
    std::vector<double> lon, lat;
    // lt: lines x bands x pixels (the file's bands x lines x pixels, reordered)
    std::vector<float> senz, sena, solz, sola, lt;
};

Exported read_exported(int nc, std::size_t lines, std::size_t pixels, std::size_t bands) {
    Exported e;
    e.pixels = pixels;
    e.bands = bands;
    e.time = get_doubles(nc, "time", lines);
    e.altitude = get_doubles(nc, "altitude", lines);
    e.wavelength = get_doubles(nc, "wavelength", bands);
    e.fwhm = get_doubles(nc, "fwhm", bands);
    e.lon = get_doubles(nc, "lon", lines * pixels);
    e.lat = get_doubles(nc, "lat", lines * pixels);
    e.senz = get_floats(nc, "sensor_zenith", lines * pixels);
    e.sena = get_floats(nc, "sensor_azimuth", lines * pixels);
    e.solz = get_floats(nc, "solar_zenith", lines * pixels);
    e.sola = get_floats(nc, "solar_azimuth", lines * pixels);
    const std::vector<float> file = get_floats(nc, "Lt", lines * bands * pixels);
    e.lt.resize(file.size());
    for (std::size_t b = 0; b < bands; ++b)
        for (std::size_t l = 0; l < lines; ++l)
            std::copy_n(file.data() + (b * lines + l) * pixels, pixels,
                        e.lt.data() + (l * bands + b) * pixels);
    return e;
}

// One line as its source gives it: longitude and latitude in double, as the
// source holds them, and the radiance band-major (lt[band * pixels + pixel]).
struct SourceLine {
    double time = 0, altitude = 0;
    std::vector<double> lon, lat;
    std::vector<float> senz, sena, solz, sola, lt;
};

// The current line of a scene, through the Scene interface.
SourceLine scene_line(const vorpa_cli::Scene &scene) {
    SourceLine l;
    l.time = scene.time();
    l.altitude = scene.altitude_m();
    for (int p = 0; p < scene.pixels(); ++p) {
        l.lon.push_back(scene.lon(p));
        l.lat.push_back(scene.lat(p));
        l.senz.push_back(scene.sensor_zenith(p));
        l.sena.push_back(scene.sensor_azimuth(p));
        l.solz.push_back(scene.solar_zenith(p));
        l.sola.push_back(scene.solar_azimuth(p));
    }
    for (int b = 0; b < scene.bands(); ++b)
        for (int p = 0; p < scene.pixels(); ++p) l.lt.push_back(scene.radiance(b, p));
    return l;
}

// The file's band wavelengths and widths are exactly those of a record (in
// float or double).
template <class Number>
void expect_bands(const Exported &got, const Number *wave, const Number *fwhm) {
    for (std::size_t b = 0; b < got.bands; ++b) {
        EXPECT_EQ(got.wavelength[b], wave[b]) << "band " << b;
        EXPECT_EQ(got.fwhm[b], fwhm[b]) << "band " << b;
    }
}

// An azimuth as the export writes it: clockwise from north in [0, 360), a
// fill as it is.
float azimuth_as_written(float a) {
    if (a <= VORPA_FILL_ANGLE) return a;
    return a < 0.0f ? a + 360.0f : a;
}

// Line `i` of the file holds exactly `want`: lon and lat as the scene gives
// them (double), the angles and radiance as floats.
void expect_line(const Exported &got, std::size_t i, const SourceLine &want) {
    const std::size_t np = got.pixels, nb = got.bands;
    EXPECT_EQ(got.time[i], want.time);
    EXPECT_EQ(got.altitude[i], want.altitude);
    for (std::size_t p = 0; p < np; ++p) {
        const std::size_t k = i * np + p;
        EXPECT_EQ(got.lon[k], want.lon[p]) << "pixel " << p;
        EXPECT_EQ(got.lat[k], want.lat[p]) << "pixel " << p;
        EXPECT_EQ(got.senz[k], want.senz[p]) << "pixel " << p;
        EXPECT_EQ(got.sena[k], azimuth_as_written(want.sena[p])) << "pixel " << p;
        EXPECT_EQ(got.solz[k], want.solz[p]) << "pixel " << p;
        EXPECT_EQ(got.sola[k], azimuth_as_written(want.sola[p])) << "pixel " << p;
        // Every calibrated sample as it is; the library's fill becomes -9999.
        for (std::size_t b = 0; b < nb; ++b) {
            const float lt = want.lt[b * np + p];
            EXPECT_EQ(got.lt[(i * nb + b) * np + p], lt == VORPA_FILL_RADIANCE ? -9999.0f : lt)
                << "band " << b << " pixel " << p;
        }
    }
}

// Every value of lines 1 to 3 as the scene gives it, the line-2 grid and
// angle fills and the line-1 radiance fill included, for a compressed and an
// uncompressed file.
TEST(Export, LineRangeHoldsExactlyWhatTheSceneGives) {
    for (int level : {0, 1, 9}) {
        SCOPED_TRACE("deflate " + std::to_string(level));
        ScratchDir dir;
        FakeScene scene(7, 5, 3);
        ExportOptions o = options_for(dir.file("part.nc"));
        o.first_line = 1;
        o.end_line = 4;
        o.deflate = level;
        vorpa_cli::export_scene(scene, o);
        EXPECT_EQ(scene.reads(), 3);

        NcHandle nc = open_nc(o.output);
        ASSERT_TRUE(nc);
        int shuffle = -1, deflate = -1, got_level = -1;
        nc_inq_var_deflate(*nc, var_id(*nc, "Lt"), &shuffle, &deflate, &got_level);
        EXPECT_EQ(deflate, level > 0 ? 1 : 0);
        if (level > 0) {
            EXPECT_EQ(got_level, level);
        }
        int first_line = -1;
        nc_get_att_int(*nc, NC_GLOBAL, "first_line", &first_line);
        EXPECT_EQ(first_line, 1);
        EXPECT_EQ(text_att(*nc, NC_GLOBAL, "time_coverage_start"), "2019-08-01T17:22:33.263Z");
        EXPECT_EQ(text_att(*nc, NC_GLOBAL, "time_coverage_end"), "2019-08-01T17:22:33.288Z");

        const std::size_t n = 3, np = 5, nb = 3;
        const Exported got = read_exported(*nc, n, np, nb);
        FakeScene want(7, 5, 3);
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(got.wavelength[b], want.wavelength_nm(b));
            EXPECT_EQ(got.fwhm[b], want.fwhm_nm(b));
        }
        for (std::size_t i = 0; i < n; ++i) {
            want.read(static_cast<int>(i) + 1);
            SCOPED_TRACE("line " + std::to_string(want.current_line()));
            expect_line(got, i, scene_line(want));
        }
        // The fills the scene put in are there as its fill values.
        EXPECT_EQ(got.lon[1 * np + 4], -9999.0f);
        EXPECT_EQ(got.sena[1 * np + 4], VORPA_FILL_ANGLE);
        EXPECT_EQ(got.lt[(0 * nb + 0) * np + 1], -9999.0f);
        // Line 2's zero and negative samples are kept.
        EXPECT_EQ(got.lt[(1 * nb + 0) * np + 0], 0.0f);
        EXPECT_EQ(got.lt[(1 * nb + 1) * np + 0], -0.375f);
        // The quality flags of the fills reach the file.
        std::vector<unsigned char> quality(n * np);
        ASSERT_EQ(nc_get_var_uchar(*nc, var_id(*nc, "quality"), quality.data()), NC_NOERR);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t p = 0; p < np; ++p) {
                const int line = static_cast<int>(i) + 1;
                const unsigned want_q =
                    (line == 2 && p == np - 1
                         ? VORPA_QUALITY_NO_POSITION | VORPA_QUALITY_ANGLE_REPLACED
                         : 0u) |
                    (line % 3 == 1 && p == 1 ? VORPA_QUALITY_RADIANCE_FILL : 0u);
                EXPECT_EQ(quality[i * np + p], want_q) << "line " << line << " pixel " << p;
            }
    }
}

// A compressed export of many chunks (a radiance chunk per line, and three
// blocks of chunks of the per-pixel fields, the last one cut short by the end
// of the lines), filtered on one and on several threads, reads back exactly
// as the scene gives it, with the chunk sizes and filters netCDF-C defined.
TEST(Export, CompressedOnSeveralThreadsReadsBackAsTheScene) {
    constexpr std::size_t lines = 150, pixels = 37, bands = 11;
    for (unsigned threads : {1u, 5u}) {
        for (int level : {1, 4}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + " deflate " +
                         std::to_string(level));
            ScratchDir dir;
            FakeScene scene(lines, pixels, bands);
            ExportOptions o = options_for(dir.file("many.nc"));
            o.deflate = level;
            o.threads = threads;
            vorpa_cli::export_scene(scene, o);

            NcHandle nc = open_nc(o.output);
            ASSERT_TRUE(nc);
            struct Layout {
                const char *name;
                std::vector<std::size_t> chunk;
            };
            const Layout layouts[] = {
                {"lon", {64, pixels}},           {"lat", {64, pixels}},
                {"sensor_zenith", {64, pixels}}, {"sensor_azimuth", {64, pixels}},
                {"solar_zenith", {64, pixels}},  {"solar_azimuth", {64, pixels}},
                {"Lt", {bands, 1, pixels}},
            };
            for (const Layout &l : layouts) {
                const int id = var_id(*nc, l.name);
                int storage = -1, shuffle = -1, deflate = -1, got_level = -1;
                std::vector<std::size_t> chunk(l.chunk.size());
                nc_inq_var_chunking(*nc, id, &storage, chunk.data());
                nc_inq_var_deflate(*nc, id, &shuffle, &deflate, &got_level);
                EXPECT_EQ(storage, NC_CHUNKED) << l.name;
                EXPECT_EQ(chunk, l.chunk) << l.name;
                EXPECT_EQ(shuffle, 1) << l.name;
                EXPECT_EQ(deflate, 1) << l.name;
                EXPECT_EQ(got_level, level) << l.name;
            }

            const Exported got = read_exported(*nc, lines, pixels, bands);
            for (std::size_t i = 0; i < lines; ++i) {
                SCOPED_TRACE("line " + std::to_string(i));
                scene.read(static_cast<int>(i));
                expect_line(got, i, scene_line(scene));
            }
        }
    }
}

TEST(ExportDeathTest, ExistingOutputIsKeptWithoutForce) {
    ForkedDeathTests forked;
    ScratchDir dir;
    const std::string out = dir.file("kept.nc");
    { std::ofstream(out) << "precious"; }
    FakeScene scene(2, 3, 2);
    EXPECT_EXIT(vorpa_cli::export_scene(scene, options_for(out)), ::testing::ExitedWithCode(1),
                "^vorpa export: .*/kept\\.nc exists; give --force to overwrite it\n$");
    std::ifstream in(out);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.nc"});

    ExportOptions forced = options_for(out);
    forced.force = true;
    vorpa_cli::export_scene(scene, forced);
    NcHandle nc = open_nc(out);
    EXPECT_TRUE(nc);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.nc"});
}

// Writes that fail whoever runs the tests (root included): the output's
// folder is a plain file, or every file is capped at 64 KiB (ulimit -f) as
// on a full disk, where the command turns the size-limit signal into a
// failing write and names the system's reason.  Either ends with one line
// naming the output, and neither the output nor a temporary file is left.
TEST(ExportDeathTest, FailingWriteLeavesNoFile) {
    ForkedDeathTests forked;
    ScratchDir dir;
    { std::ofstream(dir.file("plain")) << "x"; }
    FakeScene no_folder(2, 3, 2);
    EXPECT_EXIT(vorpa_cli::export_scene(no_folder, options_for(dir.file("plain/out.nc"))),
                ::testing::ExitedWithCode(1),
                "^vorpa export: cannot write .*/plain/out\\.nc: .+\n$");

    const std::string out = dir.file("full.nc");
    FakeScene big(40, 200, 30);  // 960 KB of radiance, no deflate
    ExportOptions o = options_for(out);
    o.deflate = 0;
    auto capped_export = [&] {
        vorpa_test::cap_file_size(64 * 1024);
        vorpa_cli::export_scene(big, o);
    };
    EXPECT_EXIT(
        capped_export(), ::testing::ExitedWithCode(1),
        "^vorpa export: cannot write .*/full\\.nc \\([A-Za-z]+\\): NetCDF: .+ \\(.+\\)\n$");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain"});
}

// The process ends in the middle of an export, with lines already handed to
// the writer: it exits cleanly and leaves neither the output nor the
// temporary file.
TEST(ExportDeathTest, LibraryFatalMidwayLeavesNoFile) {
    ForkedDeathTests forked;
    ScratchDir dir;
    FailingScene scene(8, 50, 20);
    EXPECT_EXIT(vorpa_cli::export_scene(scene, options_for(dir.file("cut.nc"))),
                ::testing::ExitedWithCode(1),
                "^" + vorpa_test::report("read_prism", "short read\n$"));
    EXPECT_TRUE(dir.entries().empty());
}

// Lines first to first + count - 1 of a scene as the library's scene handle
// gives them, read on their own (calibrated radiance, azimuths clockwise
// from north in [0, 360), the altitude in metres), the
// radiance band-major as the file holds it; and the scene's band table.
struct HandleLines {
    std::vector<double> wave, fwhm;
    std::vector<SourceLine> lines;
};
HandleLines handle_lines(const std::string &header, int first, int count) {
    HandleLines h;
    vorpa_scene *scene = nullptr;
    vorpa_scene_error err;
    if (vorpa_scene_open(header.c_str(), nullptr, &scene, &err) != VORPA_OK) {
        ADD_FAILURE() << err.message;
        return h;
    }
    const vorpa_scene_info *info = vorpa_scene_describe(scene);
    const std::size_t n = static_cast<std::size_t>(count);
    const std::size_t np = static_cast<std::size_t>(info->pixels);
    const std::size_t nb = static_cast<std::size_t>(info->bands);
    h.wave.assign(info->wavelength_nm, info->wavelength_nm + nb);
    h.fwhm.assign(info->fwhm_nm, info->fwhm_nm + nb);
    std::vector<float> rad(n * np * nb), senz(n * np), sena(n * np), solz(n * np), sola(n * np);
    std::vector<double> lon(n * np), lat(n * np), alt(n), t(n);
    vorpa_scene_buffers b{};
    b.radiance = rad.data();
    b.lon = lon.data();
    b.lat = lat.data();
    b.sensor_zenith = senz.data();
    b.sensor_azimuth = sena.data();
    b.solar_zenith = solz.data();
    b.solar_azimuth = sola.data();
    b.altitude = alt.data();
    b.line_time = t.data();
    EXPECT_EQ(vorpa_scene_read(scene, first, count, &b, &err), VORPA_OK) << err.message;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = i * np;
        SourceLine l;
        l.time = t[i];
        l.altitude = alt[i];
        l.lon.assign(lon.begin() + at, lon.begin() + at + np);
        l.lat.assign(lat.begin() + at, lat.begin() + at + np);
        l.senz.assign(senz.begin() + at, senz.begin() + at + np);
        l.sena.assign(sena.begin() + at, sena.begin() + at + np);
        l.solz.assign(solz.begin() + at, solz.begin() + at + np);
        l.sola.assign(sola.begin() + at, sola.begin() + at + np);
        for (std::size_t band = 0; band < nb; ++band)
            for (std::size_t p = 0; p < np; ++p) l.lt.push_back(rad[(at + p) * nb + band]);
        h.lines.push_back(l);
    }
    vorpa_scene_close(scene);
    return h;
}

// The bundled PRISM sample, exported over lines 10 to 13, holds exactly what
// the library's scene handle gives for those lines.
TEST(Export, PrismSampleMatchesTheLibrary) {
    const std::string header =
        std::string(VORPA_SOURCE_DIR) + "/samples/prism/prm20160118t163646_rdn_ort.hdr";
    ScratchDir dir;
    ExportOptions o = options_for(dir.file("prism.nc"));
    o.first_line = 10;
    o.end_line = 14;
    {
        std::unique_ptr<vorpa_cli::Scene> scene = vorpa_cli::open_scene(header, {});
        vorpa_cli::export_scene(*scene, o);
    }
    NcHandle nc = open_nc(o.output);
    ASSERT_TRUE(nc);
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "instrument"), "PRISM");

    const HandleLines want = handle_lines(header, 10, 4);
    ASSERT_EQ(want.lines.size(), 4u);
    const std::size_t n = 4, np = want.lines[0].lon.size(), nb = want.wave.size();
    const Exported got = read_exported(*nc, n, np, nb);
    expect_bands(got, want.wave.data(), want.fwhm.data());
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "time_coverage_start"),
              vorpa_cli::iso8601(want.lines.front().time));
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "time_coverage_end"),
              vorpa_cli::iso8601(want.lines.back().time));
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("line " + std::to_string(10 + i));
        expect_line(got, i, want.lines[i]);
    }
}

#ifdef VORPA_CLI
TEST(ExportCommand, ExitStatusAndMessages) {
    ScratchDir dir;
    const std::string sample =
        std::string(VORPA_SOURCE_DIR) + "/samples/prism/prm20160118t163646_rdn_ort.hdr";
    { std::ofstream(dir.file("old.nc")) << "old"; }
    struct Case {
        std::string args;
        int status;
        const char *err;     // regex over the whole standard error
        const char *absent;  // text standard error must not hold
    };
    const Case cases[] = {
        {"export " + sample, 2, "vorpa export: missing -o OUT\\.nc\n", nullptr},
        {"export -o x.nc", 2, "vorpa export: missing HEADER argument\n", nullptr},
        {"export " + sample + " -o x.nc --deflate 10", 2,
         "vorpa export: --deflate needs a level from 0 to 9, not 10\n", nullptr},
        {"export " + sample + " -o x.nc --threads 0", 2,
         "vorpa export: --threads needs a count from 1 to 1024, not 0\n", nullptr},
        {"export " + sample + " -o x.nc --lines 5:5", 2,
         "vorpa export: --lines needs A:B with 0 <= A < B, not '5:5'\n", nullptr},
        {"export " + sample + " -o x.nc --lines 30:41", 2,
         "vorpa export: --lines 30:41 is outside the scene's lines 0:40\n", nullptr},
        {"export " + sample + " -o x.nc --colour", 2, "vorpa export: unknown option --colour\n",
         nullptr},
        {"export " + sample + " -o " + dir.file("old.nc"), 1,
         "^vorpa export: .*/old\\.nc exists; give --force to overwrite it\n$", nullptr},
        // Not a terminal: one plain closing line, no bar.
        {"export " + sample + " -o " + dir.file("new.nc") + " --lines 2:7", 0,
         "^vorpa export: wrote lines 2:7 of 40 to .*/new\\.nc in [0-9.]+ s \\([0-9.]+ "
         "lines/s\\)\n$",
         nullptr},
        {"export " + sample + " -o " + dir.file("old.nc") + " --force --quiet", 0, "",
         "vorpa export"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Standard error (stream 2) captured, standard output thrown away.
        vorpa_test::CommandResult r = vorpa_test::run_vorpa(c.args, dir, 2);
        EXPECT_EQ(r.status, c.status) << r.text;
        EXPECT_THAT(r.text, ::testing::ContainsRegex(c.err));
        if (c.absent != nullptr) {
            EXPECT_EQ(r.text.find(c.absent), std::string::npos) << r.text;
        }
        EXPECT_EQ(r.text.find('\r'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir.file("x.nc")));
    NcHandle replaced = open_nc(dir.file("old.nc"));
    EXPECT_TRUE(replaced);
}
// The bundled AVIRIS sample (observation path), exported by the command over
// lines 5 to 8, holds exactly what the library's scene handle gives for
// those lines, read here on their own: calibrated radiance, azimuths
// clockwise from north in [0, 360), the altitude in metres.
TEST(ExportCommand, AvirisSampleMatchesTheLibrary) {
    const std::string header = std::string(VORPA_SOURCE_DIR) +
                               "/samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr";
    ScratchDir dir;
    const std::string out = dir.file("aviris.nc");
    vorpa_test::CommandResult r =
        vorpa_test::run_vorpa("export " + header + " -o " + out + " --lines 5:9", dir, 2);
    ASSERT_EQ(r.status, 0) << r.text;

    NcHandle nc = open_nc(out);
    ASSERT_TRUE(nc);
    EXPECT_EQ(text_att(*nc, NC_GLOBAL, "instrument"), "AVIRIS");
    EXPECT_EQ(float_att(*nc, var_id(*nc, "lon"), "_FillValue"), std::vector<float>{-9999.0f});

    const HandleLines want = handle_lines(header, 5, 4);
    ASSERT_EQ(want.lines.size(), 4u);
    const Exported got = read_exported(*nc, 4, want.lines[0].lon.size(), want.wave.size());
    expect_bands(got, want.wave.data(), want.fwhm.data());
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("line " + std::to_string(5 + i));
        expect_line(got, i, want.lines[i]);
    }
}
#endif

}  // namespace

namespace {

// The radiance mapping of a run of values, in place or into another buffer,
// at any length (the four-at-a-time body and the values left over) and
// alignment: a sample without a value (not a number, the line readers' fill,
// the scene's fill) becomes -9999, every other keeps its bits (zero, -0,
// negative, infinite and tiny values included).
TEST(Export, RadianceMappingOfARunKeepsEveryValueButTheFills) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> samples = {
        1.5f, nan,    VORPA_FILL_RADIANCE, -9999.0f, 0.0f, -0.0f, -0.375f, inf,
        -inf, 1e-45f, -32766.0f,           42.0f,    -nan};
    const auto bits = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    for (std::size_t offset = 0; offset < 3; ++offset)
        for (std::size_t n = 0; offset + n <= samples.size(); ++n) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(n) +
                         " values");
            std::vector<float> in(samples), out(samples.size(), 7.0f);
            vorpa_cli::exported_radiance(in.data() + offset, out.data() + offset, n);
            vorpa_cli::exported_radiance(in.data() + offset, in.data() + offset, n);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const float v = samples[i];
                const bool mapped = i >= offset && i < offset + n;
                const bool fill = std::isnan(v) || v == VORPA_FILL_RADIANCE || v == -9999.0f;
                const float want = !mapped ? v : fill ? -9999.0f : v;
                EXPECT_EQ(bits(in[i]), bits(want)) << "in place, value " << i;
                EXPECT_EQ(bits(out[i]), bits(mapped ? want : 7.0f)) << "copied, value " << i;
            }
        }
}

}  // namespace
