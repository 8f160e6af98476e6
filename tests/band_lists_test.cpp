// Band lists as the field's tools write them (one value a line, or a list on
// one line or wrapped), the unit a header gives its wavelengths in, and real
// headers rewritten by Spectral Python and isofit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "output_tests.h"
#include "scene_writer.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "vorpa.h"

namespace {

using vorpa_samples::AvirisScene;
using vorpa_samples::PrismScene;
using vorpa_test::c_number;
using vorpa_test::ScratchDir;

using AvirisPtr = vorpa_test::AvirisKeeper;
using PrismPtr = vorpa_test::PrismKeeper;

// Opens an AVIRIS scene with what opening prints on standard output.
AvirisPtr open_aviris_quietly(const std::string &header, std::string *out,
                              const std::string &image = "") {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    AvirisPrivateData *data = nullptr;
    open_aviris(header.c_str(), image.c_str(), "", "", &data);
    std::fflush(stdout);
    *out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return AvirisPtr(data);
}

PrismPtr open_prism_quietly(const std::string &header) {
    ::testing::internal::CaptureStdout();
    PrismPrivateData *data = nullptr;
    open_prism(header.c_str(), &data);
    ::testing::internal::GetCapturedStdout();
    return PrismPtr(data);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values of the band list that follows `tag` on a one-line list "tag =
// { a , b , ... }", read independently of the library.
std::vector<double> one_line_list(const std::string &text, const std::string &tag) {
    std::vector<double> values;
    const std::size_t at = text.find("\n" + tag + " = {");
    if (at == std::string::npos) return values;
    const std::size_t open = text.find('{', at), close = text.find('}', open);
    std::string list = text.substr(open + 1, close - open - 1);
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) values.push_back(c_number(item));
    return values;
}

// ---------------------------------------------------------------------------
// AVIRIS band blocks in every form
// ---------------------------------------------------------------------------

// Header lines of `scene` with each of its band blocks (written one value a
// line) rewritten by `form` from the block's tag and value texts.
using Form = std::vector<std::string> (*)(const std::string &tag,
                                          const std::vector<std::string> &values);

std::vector<std::string> rewrite_blocks(const AvirisScene &scene, Form form) {
    std::vector<std::string> out;
    const std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::string tag = line.substr(0, line.find(" = {"));
        if (tag != "wavelength" && tag != "fwhm" && tag != "data gain values") {
            out.push_back(line);
            continue;
        }
        std::vector<std::string> values;
        for (++i; i < lines.size(); ++i) {
            values.push_back(lines[i].substr(0, lines[i].find(' ')));
            if (lines[i].find('}') != std::string::npos) break;
        }
        for (const std::string &l : form(tag, values)) out.push_back(l);
    }
    return out;
}

std::string joined(const std::vector<std::string> &values, const std::string &separator) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i > 0 ? separator : "") + values[i];
    return text;
}

// GDAL's ENVI writer: one line, no blanks.
std::vector<std::string> gdal_form(const std::string &tag, const std::vector<std::string> &v) {
    return {tag + " = {" + joined(v, ",") + "}"};
}
// Spectral Python: one line, " , " between values.
std::vector<std::string> spy_form(const std::string &tag, const std::vector<std::string> &v) {
    return {tag + " = { " + joined(v, " , ") + " }"};
}
// Wrapped lines of three values, "}" on the last value line.
std::vector<std::string> wrapped_form(const std::string &tag,
                                      const std::vector<std::string> &v) {
    std::vector<std::string> lines = {tag + " = {"};
    for (std::size_t i = 0; i < v.size(); i += 3) {
        std::string line = " ";
        for (std::size_t k = i; k < v.size() && k < i + 3; ++k)
            line += v[k] + (k + 1 < v.size() ? ", " : "}");
        lines.push_back(line);
    }
    return lines;
}
// The first value on the tag line, then one value a line.
std::vector<std::string> first_on_tag_line(const std::string &tag,
                                           const std::vector<std::string> &v) {
    std::vector<std::string> lines = {tag + " = { " + v[0] + " ,"};
    for (std::size_t i = 1; i < v.size(); ++i)
        lines.push_back(v[i] + (i + 1 < v.size() ? " ," : " }"));
    return lines;
}
// One value a line, then a line that holds the rest.
std::vector<std::string> rest_on_one_line(const std::string &tag,
                                          const std::vector<std::string> &v) {
    std::vector<std::string> lines = {tag + " = {"};
    for (std::size_t i = 0; i < 2; ++i) lines.push_back(v[i] + " ,");
    std::vector<std::string> rest(v.begin() + 2, v.end());
    lines.push_back(joined(rest, " , ") + " }");
    return lines;
}
// One line longer than a line read (499 characters), a value across the cut.
std::vector<std::string> long_line_form(const std::string &tag,
                                        const std::vector<std::string> &v) {
    const std::string start = tag + " = { ";
    // The first value starts 3 characters before the cut at 499.
    return {start + std::string(499 - 3 - start.size(), ' ') + joined(v, " , ") + " }"};
}

struct Record {
    std::vector<float> wave, fwhm;
    std::vector<double> gain;
    std::string out;
};

Record open_record(const ScratchDir &dir, const AvirisScene &scene,
                   const std::vector<std::string> &lines) {
    vorpa_samples::write_aviris_scene(dir.file(""), scene);
    const std::string header = vorpa_samples::write_aviris_header(dir.file(""), scene, lines);
    Record r;
    AvirisPtr data = open_aviris_quietly(header, &r.out);
    r.wave.assign(data->wave, data->wave + AV_MAXBANDS);
    r.fwhm.assign(data->fwhm, data->fwhm + AV_MAXBANDS);
    r.gain.assign(data->gain, data->gain + AV_MAXBANDS);
    return r;
}

// Every form gives the record, and prints the lines, that the one-value-a-
// line form gives for the same numbers: values, count, and the working band
// count (here 5 header gains of 7 bands: "Using default gains for 2 of 7").
TEST(AvirisBandLists, EveryFormGivesTheRecordOfOneValueALine) {
    ScratchDir dir;
    AvirisScene scene;
    scene.bands = 7;
    scene.header_gains = {101.5, 202.25, 303.0, 404.0, 505.5};
    const Record want = open_record(dir, scene, vorpa_samples::aviris_header_lines(scene));
    ASSERT_NE(want.out.find("Using default gains for 2 of 7 bands"), std::string::npos);
    ASSERT_EQ(want.wave[6], 2496.24f);
    struct Case {
        const char *name;
        Form form;
    };
    for (const Case &c :
         {Case{"gdal", gdal_form}, Case{"spectral python", spy_form},
          Case{"wrapped", wrapped_form}, Case{"first on tag line", first_on_tag_line},
          Case{"rest on one line", rest_on_one_line}, Case{"long line", long_line_form}}) {
        const Record got = open_record(dir, scene, rewrite_blocks(scene, c.form));
        EXPECT_EQ(got.wave, want.wave) << c.name;
        EXPECT_EQ(got.fwhm, want.fwhm) << c.name;
        EXPECT_EQ(got.gain, want.gain) << c.name;
        EXPECT_EQ(got.out, want.out) << c.name;
    }
}

TEST(AvirisBandListsDeathTest, ListBeyondTheBandLimitOrWithoutItsEnd) {
    vorpa_test::ForkedDeathTests forked;
    ScratchDir dir;
    AvirisScene scene;
    std::vector<std::string> values(225, "500.0");
    // The header with the block that starts at `tag_line` replaced.
    const auto with_block = [&](const std::string &tag_line, const std::string &block) {
        std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
        std::vector<std::string> out;
        bool skipping = false;
        for (const std::string &line : lines) {
            if (line == tag_line) {
                skipping = true;
                out.push_back(block);
            } else if (!skipping) {
                out.push_back(line);
            }
            if (skipping && line.find('}') != std::string::npos) skipping = false;
        }
        vorpa_samples::write_aviris_scene(dir.file(""), scene);
        return vorpa_samples::write_aviris_header(dir.file(""), scene, out);
    };
    const std::string over =
        with_block("wavelength = {", "wavelength = {" + joined(values, ",") + "}");
    EXPECT_EXIT(
        {
            AvirisPrivateData *data = nullptr;
            open_aviris(over.c_str(), "", "", "", &data);
        },
        ::testing::ExitedWithCode(1),
        "-E- src/libvorpa/read_aviris line [0-9]+: number of bands \\(16\\) from AVIRIS file > "
        "maxBands \\(224\\)\n");
    // A list that never ends reads to the end of the file (fwhm is the
    // header's last block).
    const std::string open_list = with_block("fwhm = {", "fwhm = {9.5, 9.6,");
    EXPECT_EXIT(
        {
            AvirisPrivateData *data = nullptr;
            open_aviris(open_list.c_str(), "", "", "", &data);
        },
        ::testing::ExitedWithCode(1),
        "-E- src/libvorpa/jplaeriallib line [0-9]+: unable to read all of the required "
        "metadata from aviris/prism file\n");
}

// ---------------------------------------------------------------------------
// Wavelength units
// ---------------------------------------------------------------------------

struct UnitCase {
    const char *line;      // a "wavelength units" line, or "" for none
    double aviris_factor;  // to nm; AVIRIS keeps its lists as written otherwise
    double prism_factor;   // PRISM lists are in micrometres otherwise
};

const UnitCase kUnits[] = {
    {"wavelength units = Nanometers", 1.0, 1.0},
    {"wavelength units = nm", 1.0, 1.0},
    {"wavelength units = NANOMETERS", 1.0, 1.0},
    {"wavelength units = Micrometers", 1000.0, 1000.0},
    {"wavelength units = um", 1000.0, 1000.0},
    {"wavelength units = \xc2\xb5m", 1000.0, 1000.0},
    {"wavelength units = micrometers", 1000.0, 1000.0},
    {"wavelength units = Unknown", 1.0, 1000.0},
    {"", 1.0, 1000.0},
};

// The units line, before or after the band blocks, converts wavelengths and
// widths from its unit; it starts no block of its own.
TEST(WavelengthUnits, AvirisListsTakenToNanometres) {
    for (const UnitCase &c : kUnits) {
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + (after ? " after the blocks" : " before"));
            ScratchDir dir;
            AvirisScene scene;
            scene.bands = 3;
            // Micrometre-sized values, as the header writes them ("%.2f").
            scene.wavelengths_nm = {0.41, 0.57, 2.49};
            scene.fwhm_nm = {0.01, 0.02, 0.03};
            std::vector<std::string> lines = vorpa_samples::aviris_header_lines(scene);
            if (c.line[0] != '\0') {
                if (after)
                    lines.push_back(c.line);
                else
                    lines.insert(lines.begin() + 9, c.line);  // after "bands"
            }
            // A units line after the blocks is read only while tags are
            // still wanted: drop "rotation angle" so that the loop goes on.
            if (after)
                for (auto it = lines.begin(); it != lines.end(); ++it)
                    if (it->find("rotation angle") != std::string::npos) {
                        lines.erase(it);
                        break;
                    }
            vorpa_samples::write_aviris_scene(dir.file(""), scene);
            std::string out;
            AvirisPtr data = open_aviris_quietly(
                vorpa_samples::write_aviris_header(dir.file(""), scene, lines), &out);
            for (int b = 0; b < 3; ++b) {
                const float written = static_cast<float>(scene.wavelengths_nm[b]);
                const float width = static_cast<float>(scene.fwhm_nm[b]);
                EXPECT_EQ(data->wave[b],
                          static_cast<float>(static_cast<double>(written) * c.aviris_factor))
                    << "band " << b;
                EXPECT_EQ(data->fwhm[b],
                          static_cast<float>(static_cast<double>(width) * c.aviris_factor))
                    << "band " << b;
            }
        }
    }
}

TEST(WavelengthUnits, PrismListsTakenToNanometres) {
    for (const UnitCase &c : kUnits) {
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + (after ? " after the lists" : " before"));
            ScratchDir dir;
            PrismScene scene;
            scene.lines = 3;
            scene.samples = 4;
            scene.bands = 3;
            scene.wavelengths_um = {0.35, 0.5, 1.05};
            scene.fwhm_um = {0.0033, 0.004, 0.0045};
            std::vector<std::string> lines;
            for (const std::string &line : vorpa_samples::prism_header_lines(scene))
                if (line.rfind("wavelength units", 0) != 0) lines.push_back(line);
            if (c.line[0] != '\0') {
                if (after) {
                    // Between the wavelength and fwhm lists, the last two
                    // lines: the wavelengths were read before the line.
                    lines.insert(lines.end() - 1, c.line);
                } else {
                    lines.insert(lines.begin() + 1, c.line);
                }
            }
            vorpa_samples::write_prism_image(dir.file(""), scene);
            PrismPtr data = open_prism_quietly(
                vorpa_samples::write_prism_header(dir.file(""), scene, lines));
            for (int b = 0; b < 3; ++b) {
                const float written = static_cast<float>(
                    c_number(vorpa_samples::prism_list_value(scene.wavelengths_um[b])));
                const float width = static_cast<float>(
                    c_number(vorpa_samples::prism_list_value(scene.fwhm_um[b])));
                EXPECT_EQ(data->wave[b], static_cast<double>(written) * c.prism_factor)
                    << "band " << b;
                EXPECT_EQ(data->fwhm[b], static_cast<double>(width) * c.prism_factor)
                    << "band " << b;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Real headers rewritten by the field's tools
// ---------------------------------------------------------------------------

// Small copies of the published files, with their licences and sources
// (tests/data/real-headers/NOTICE.md).
const std::string kRealHeaders = std::string(VORPA_SOURCE_DIR) + "/tests/data/real-headers/";

// A classic AVIRIS header cut to one pixel and written again by Spectral
// Python: map tags inside the description block, wavelength and fwhm lists of
// 224 values each on one line of about 2,500 characters.  With companions of
// its size (1 line x 1 pixel) it opens with all 224 values.
TEST(RealHeaders, SpectralPythonAvirisHeaderOpens) {
    const std::string name = "f080702t01p00r08rdn_c_sc01_ort_img_123_456";
    const std::string text = read_file(kRealHeaders + name + ".hdr");
    ASSERT_FALSE(text.empty());
    const std::vector<double> waves = one_line_list(text, "wavelength");
    const std::vector<double> widths = one_line_list(text, "fwhm");
    ASSERT_EQ(waves.size(), 224u);
    ASSERT_EQ(widths.size(), 224u);

    ScratchDir dir;
    AvirisScene scene;
    scene.name = "f080702t01p00r08rdn_c";
    scene.lines = 1;
    scene.samples = 1;
    scene.bands = 224;
    scene.utm_zone = 17;
    vorpa_samples::write_aviris_scene(dir.file(""), scene);
    const std::string header = dir.write(name + ".hdr", text);
    std::string out;
    AvirisPtr data = open_aviris_quietly(header, &out);
    EXPECT_EQ(data->nscan, 1);
    EXPECT_EQ(data->npix, 1);
    EXPECT_EQ(data->numBands, 224);
    EXPECT_EQ(data->interleave, 0);
    EXPECT_EQ(data->utmZone, 17);
    EXPECT_EQ(data->pixSize, 16.4f);
    EXPECT_EQ(data->rotation, 27.0f);
    EXPECT_EQ(data->easting, 663139.01f);
    EXPECT_EQ(data->northing, 4406866.6f);
    for (int b = 0; b < 224; ++b) {
        EXPECT_EQ(data->wave[b], static_cast<float>(waves[b])) << "band " << b;
        EXPECT_EQ(data->fwhm[b], static_cast<float>(widths[b])) << "band " << b;
    }
    EXPECT_EQ(data->wave[0], 365.9298f);
    EXPECT_EQ(data->wave[223], 2497.036f);
    // All 224 bands are covered by the ".gain" of the scene.
    EXPECT_EQ(out.find("Using default gains"), std::string::npos) << out;
    EXPECT_EQ(read_aviris(data.get(), 0), 0);
}

// A PRISM header written by isofit states its unit, nanometres; its lists
// are not multiplied by 1000.  It has no map information, altitude or end
// time: those are added so that it opens.
TEST(RealHeaders, IsofitPrismHeaderInNanometres) {
    const std::string dir_in = kRealHeaders;
    std::string text = read_file(dir_in + "prm20231110t071521_rdn_two_px.hdr");
    ASSERT_FALSE(text.empty());
    const std::vector<double> waves = one_line_list(text, "wavelength");
    const std::vector<double> widths = one_line_list(text, "fwhm");
    ASSERT_EQ(waves.size(), 246u);
    text +=
        "map info = {UTM, 1, 1, 500000, 6230000, 5, 5, 34, South, WGS-84, units=Meters, "
        "rotation=0}\nAlt = 20\nEndTime = 0716\n";
    ScratchDir dir;
    const std::string header = dir.write("prm20231110t071521_rdn_two_px.hdr", text);
    dir.write("prm20231110t071521_rdn_ort",
              read_file(dir_in + "prm20231110t071521_rdn_two_px"));
    PrismPtr data = open_prism_quietly(header);
    EXPECT_EQ(data->numBands, 246);
    for (int b = 0; b < 246; ++b) {
        EXPECT_EQ(data->wave[b], static_cast<double>(static_cast<float>(waves[b])))
            << "band " << b;
        EXPECT_EQ(data->fwhm[b], static_cast<double>(static_cast<float>(widths[b])))
            << "band " << b;
    }
    EXPECT_NEAR(data->wave[0], 350.5548293, 1e-4);
    read_prism(data.get(), 1);
}

}  // namespace
