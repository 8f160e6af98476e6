// The names of a scene's files and the map definition of its grid, written
// once for the library, the `vorpa` command, the sample writer and the
// benchmarks.  A build-time header: never installed, and it declares no part
// of the library's interface (a C caller finds the same names documented in
// vorpa.h).
//
// Every file of a scene is named by its base name (the header path cut at the
// first "_" of its file-name part, see getinbasename and getinbasename_av)
// followed by a fixed suffix.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vorpa::scene_files {

// AVIRIS: the usual scene header, the radiance image (when the caller names
// none), observation header, observation image, position ephemeris and gain
// table.
inline constexpr char kAvirisHeader[] = "_sc01_ort_img.hdr";
inline constexpr char kAvirisImage[] = "_sc01_ort_img";
inline constexpr char kAvirisObsHeader[] = "_obs.hdr";
inline constexpr char kAvirisObsImage[] = "_obs_ort";
inline constexpr char kAvirisEphemeris[] = "_lonlat_eph";
inline constexpr char kAvirisGain[] = ".gain";

// PRISM: the usual scene header and the radiance image.
inline constexpr char kPrismHeader[] = "_rdn_ort.hdr";
inline constexpr char kPrismImage[] = "_rdn_ort";

// The geographic side of every scene's transform: longitude and latitude in
// degrees on WGS84.
inline constexpr char kGeographicDefinition[] = "+proj=longlat +ellps=WGS84 +datum=WGS84";

// Writes the PROJ definition of UTM `zone` on WGS84 (metres) into `buffer`
// (snprintf rules); "+south" stands after the zone only when `south` is true.
// The blank after "+no_defs" belongs to the definition.  Returns the length
// of the full text.
inline int utm_definition(int zone, bool south, char *buffer, std::size_t size) {
    return south ? std::snprintf(buffer, size,
                                 "+proj=utm +zone=%d +south +ellps=WGS84 +datum=WGS84 "
                                 "+units=m +no_defs ",
                                 zone)
                 : std::snprintf(buffer, size,
                                 "+proj=utm +zone=%d +ellps=WGS84 +datum=WGS84 +units=m "
                                 "+no_defs ",
                                 zone);
}

}  // namespace vorpa::scene_files
