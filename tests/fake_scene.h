// A small scene held in memory, for the tests of the file-writing
// subcommands: every value is a plain function of line, pixel and band, with
// a few fill values where the library would put them; and one whose reader
// ends the process midway.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene.h"
#include "vorpa.h"

namespace vorpa_test {

class FakeScene : public vorpa_cli::Scene {
public:
    FakeScene(int lines, int pixels, int bands)
        : lines_(lines), pixels_(pixels), bands_(bands) {}

    vorpa_cli::Instrument instrument() const override { return vorpa_cli::Instrument::Prism; }
    const char *instrument_name() const override { return "PRISM"; }
    std::vector<std::string> source_files() const override {
        return {"prm20190801t172233_rdn_ort.hdr", "prm20190801t172233_rdn_ort"};
    }
    int lines() const override { return lines_; }
    int pixels() const override { return pixels_; }
    int bands() const override { return bands_; }
    double wavelength_nm(int band) const override { return 400.0 + 10.0 * band + 0.125; }
    double fwhm_nm(int band) const override { return 9.5 + 0.01 * band; }
    const char *radiance_units() const override { return "uW cm-2 nm-1 sr-1"; }

    void read(int line) override {
        line_ = line;
        ++reads_;
    }
    double time() const override { return 1564680153.25 + 0.0125 * line_; }
    double altitude_m() const override { return 5000.0 + line_; }
    double lon(int pixel) const override {
        return fill_pixel(pixel) ? VORPA_FILL_PRISM_GRID : -118.123456789 + 1e-5 * pixel;
    }
    double lat(int pixel) const override {
        return fill_pixel(pixel) ? VORPA_FILL_PRISM_GRID : 34.0 + 1e-5 * line_;
    }
    float sensor_zenith(int pixel) const override {
        return fill_pixel(pixel) ? VORPA_FILL_ANGLE : 0.5f * pixel + 0.25f;
    }
    float sensor_azimuth(int pixel) const override {
        return fill_pixel(pixel) ? VORPA_FILL_ANGLE : 359.75f - pixel;
    }
    float solar_zenith(int pixel) const override {
        return 30.0f + 0.001f * line_ + 0.01f * pixel;
    }
    float solar_azimuth(int pixel) const override { return 120.5f + 0.001f * pixel; }
    // A radiance fill at one sample of every third line; on the lines after
    // those, pixel 0 holds a zero in band 0 and a negative radiance in band
    // 1, as calibrated dark pixels do.
    float radiance(int band, int pixel) const override {
        if (line_ % 3 == 1 && pixel == 1 && band == 0) return VORPA_FILL_RADIANCE;
        if (line_ % 3 == 2 && pixel == 0 && band == 0) return 0.0f;
        if (line_ % 3 == 2 && pixel == 0 && band == 1) return -0.375f;
        return 1.0f + 0.5f * band + 0.03125f * pixel + 0.0078125f * line_;
    }
    // The quality the scene's fills stand for.
    std::uint8_t quality(int pixel) const override {
        std::uint8_t q = 0;
        if (fill_pixel(pixel)) q |= VORPA_QUALITY_NO_POSITION | VORPA_QUALITY_ANGLE_REPLACED;
        if (line_ % 3 == 1 && pixel == 1) q |= VORPA_QUALITY_RADIANCE_FILL;
        return q;
    }

    int current_line() const { return line_; }
    int reads() const { return reads_; }

private:
    // The last pixel of line 2 lies off the grid.
    bool fill_pixel(int pixel) const { return line_ == 2 && pixel == pixels_ - 1; }

    int lines_, pixels_, bands_;
    int line_ = -1;
    int reads_ = 0;
};

// A scene whose reader ends the process at line 3, as the library does on a
// short read of the image.
class FailingScene : public FakeScene {
public:
    using FakeScene::FakeScene;
    void read(int line) override {
        if (line == 3) {
            std::fprintf(stderr, "-E- src/libvorpa/read_prism line 1: short read\n");
            std::exit(1);
        }
        FakeScene::read(line);
    }
};

}  // namespace vorpa_test
