// What the AVIRIS and PRISM scene views share: both records keep the scene's
// size, band wavelengths and widths, the line's time, and per-pixel
// geolocation and angles under the same names.
#pragma once

#include <cstddef>

#include "scene.h"

namespace vorpa_cli {

template <class Record>
class RecordSceneView : public Scene {
public:
    int lines() const override { return data_->nscan; }
    int pixels() const override { return data_->npix; }
    int bands() const override { return data_->numBands; }
    double wavelength_nm(int band) const override { return data_->wave[band]; }
    double fwhm_nm(int band) const override { return data_->fwhm[band]; }
    const char *radiance_units() const override { return "uW cm-2 nm-1 sr-1"; }

    double time() const override { return data_->scanTime; }
    double lon(int pixel) const override { return data_->lon[first_ + pixel]; }
    double lat(int pixel) const override { return data_->lat[first_ + pixel]; }
    float sensor_zenith(int pixel) const override { return data_->senz[first_ + pixel]; }
    float sensor_azimuth(int pixel) const override { return data_->sena[first_ + pixel]; }
    float solar_zenith(int pixel) const override { return data_->solz[first_ + pixel]; }
    float solar_azimuth(int pixel) const override { return data_->sola[first_ + pixel]; }

protected:
    Record *data_ = nullptr;
    // Where the current line's first pixel stands in the per-pixel arrays: 0
    // where the record holds one line of them, line x npix where it holds the
    // whole scene.
    std::size_t first_ = 0;
};

}  // namespace vorpa_cli
