// An AVIRIS record that holds the arrays get_nav_data fills (per-line time
// and altitude, per-pixel geolocation and angles), owned by the caller: what
// the navigation-track tests and benchmark hand the library, with the flight
// date of the bundled navigation-track scene (2010-05-17).
#pragma once

#include <cstddef>
#include <vector>

#include "vorpa.h"

namespace vorpa_samples {

struct NavRecord {
    NavRecord(int lines, int samples)
        : utc(static_cast<std::size_t>(lines)),
          alt(static_cast<std::size_t>(lines)),
          lon(static_cast<std::size_t>(lines) * samples),
          lat(lon.size()),
          sena(lon.size()),
          senz(lon.size()),
          sola(lon.size()),
          solz(lon.size()) {
        data.year = 2010;
        data.month = 5;
        data.day = 17;
        data.nscan = lines;
        data.npix = samples;
        data.utc = utc.data();
        data.alt = alt.data();
        data.lon = lon.data();
        data.lat = lat.data();
        data.sena = sena.data();
        data.senz = senz.data();
        data.sola = sola.data();
        data.solz = solz.data();
    }
    NavRecord(const NavRecord &) = delete;
    NavRecord &operator=(const NavRecord &) = delete;

    // Index of pixel `pixel` of line `line` in the per-pixel arrays.
    std::size_t at(int line, int pixel) const {
        return static_cast<std::size_t>(line) * data.npix + pixel;
    }

    std::vector<float> utc, alt;
    std::vector<double> lon, lat;
    std::vector<float> sena, senz, sola, solz;
    AvirisPrivateData data{};
};

}  // namespace vorpa_samples
