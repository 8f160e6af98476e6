// vorpa ortho HEADER -o OUT.tif [--bands LIST | --wavelengths LIST |
// --geometry | --rgb | --glt] [--resolution M] [--elevation M] [--tile N]:
// the scene on a north-up UTM map as a Cloud-Optimized GeoTIFF.
#include "ortho.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "dem.h"
#include "ortho.h"
#include "output_file.h"
#include "quicklook.h"
#include "subcommand_args.h"

namespace vorpa_cli {

namespace {

// The command name handed to refuse_existing along with the output path.
constexpr char kCommand[] = "ortho";

// Limits quoted in this text are enforced separately in run_ortho, such as the tile range and the
// choice of --crs names, so a change to one needs the same change in the other.
const char kOrthoHelp[] =
    "usage: vorpa ortho HEADER -o OUT.tif [--bands LIST | --wavelengths LIST |\n"
    "                   --geometry | --rgb | --glt] [--resolution M] [--crs UTM|EPSG:4326]\n"
    "                   [--elevation M | --dem FILE]\n"
    "                   [--tile N] [--threads N] [--force] [--quiet] [--image FILE]\n"
    "                   [--nav FILE]\n"
    "                   [--gain FILE]\n"
    "\n"
    "Puts the scene on a north-up map in its UTM zone (WGS84) and writes it as a\n"
    "Cloud-Optimized GeoTIFF (tiled, deflated, with overviews).  Each map cell\n"
    "takes the values of the scene pixel nearest its centre (the geometry lookup\n"
    "table); cells the scene does not reach hold the no-data value.  By default\n"
    "every radiance band, float32, with each band's wavelength and fwhm (nm) in\n"
    "its metadata.\n"
    "\n"
    "  -o, --output OUT  the GeoTIFF to write\n"
    "  --bands LIST   radiance bands counted from 0: 3,7,20:40 (A:B is A to B-1)\n"
    "  --wavelengths LIST  radiance bands nearest these wavelengths in nm:\n"
    "                 550,650; LOW:HIGH is every band from LOW to HIGH nm\n"
    "  --geometry     the eleven observation bands and the ground elevation instead\n"
    "  --rgb          an 8-bit true-colour picture instead (bands nearest 640, 550\n"
    "                 and 460 nm, each stretched from its 2nd to its 98th\n"
    "                 percentile; 0 where there is no value)\n"
    "  --glt          the lookup table instead: glt_x and glt_y, int32, the 1-based\n"
    "                 pixel and line of the scene pixel each cell takes, 0 for none\n"
    "  --resolution M cell size in metres (default: the scene's pixel size)\n"
    "  --crs C        UTM (default: the scene's zone) or EPSG:4326 (longitude and\n"
    "                 latitude, cells square in degrees of the size in metres\n"
    "                 turned into degrees of latitude, as EMIT's products)\n"
    "  --elevation M  ground elevation in metres of the geometry bands (default 0)\n"
    "  --dem FILE     terrain model of the geometry bands (any raster GDAL reads),\n"
    "                 as vorpa export takes it\n"
    "  --tile N       tile size, a multiple of 16 from 16 to 4096 (default 512)\n"
    "  --threads N    threads reading the scene (default: one per core)\n"
    "  --force        replace an existing OUT\n"
    "  --quiet        no progress on standard error\n";

// One comma-separated item list: numbers, and A:B pairs.
bool split_list(const std::string &text, std::vector<std::string> *items) {
    // Clears the list first, so the caller gets the items of this text only. On a false return it
    // may still hold the items read before the empty one.
    items->clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma, `comma` is npos and the length is larger than what remains;
        // substr cuts it at the end of the text, which yields the last item.
        const std::string item = text.substr(start, comma - start);
        // Refuses an empty text, a doubled comma and a comma at either end. For "3," the second
        // round starts at the end of the text and finds an empty item.
        if (item.empty()) return false;
        items->push_back(item);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// "--bands 3,7,20:40" against a scene of `bands` bands.
std::vector<int> parse_bands(const std::string &text, int bands) {
    // Turns the list into band numbers in the order given. Nothing is sorted or merged, so "7,3,3"
    // gives 7, 3, 3.
    std::vector<std::string> items;
    if (!split_list(text, &items))
        throw UsageError("--bands needs band numbers from 0, such as 3,7,20:40, not '" + text +
                         "'");
    std::vector<int> out;
    for (const std::string &item : items) {
        const std::size_t colon = item.find(':');
        int first, end;
        if (colon == std::string::npos) {
            // A lone number becomes the range from itself to one past it, so one loop below serves
            // both forms.
            if (!parse_int(item, 0, bands - 1, &first))
                throw UsageError("--bands: '" + item + "' is not a band of the scene's 0 to " +
                                 std::to_string(bands - 1));
            end = first + 1;
        } else if (!parse_int(item.substr(0, colon), 0, bands - 1, &first) ||
                   !parse_int(item.substr(colon + 1), 1, bands, &end) || end <= first) {
            // B is exclusive and may equal the band count: in a scene of 224 bands "220:224" gives
            // 220 to 223. An empty or reversed range such as "5:5" is refused here, so every
            // accepted item adds at least one band.
            throw UsageError(
                "--bands: '" + item +
                "' is not a range A:B within the scene's 0:" + std::to_string(bands));
        }
        for (int b = first; b < end; ++b) out.push_back(b);
    }
    return out;
}

// "--wavelengths 550,650" or "400:700" (nm) against the scene's bands.
std::vector<int> parse_wavelengths(const std::string &text, const Scene &scene) {
    // A single wavelength and a range select differently: the first takes the nearest band however
    // far off it is, the second only bands whose centre lies inside. Two close wavelengths can
    // therefore name the same band twice, and both entries are kept.
    std::vector<std::string> items;
    if (!split_list(text, &items))
        throw UsageError(
            "--wavelengths needs wavelengths in nm, such as 550,650 or 400:700, "
            "not '" +
            text + "'");
    std::vector<int> out;
    for (const std::string &item : items) {
        const std::size_t colon = item.find(':');
        double low = 0, high = 0;
        bool ok;
        if (colon == std::string::npos) {
            ok = parse_double(item, &low);
            // Sets the upper end as well, so the finite check below holds for both forms.
            high = low;
        } else {
            // Both ends must parse and stand in ascending order; equal ends pass and match only a
            // band at exactly that wavelength.
            ok = parse_double(item.substr(0, colon), &low) &&
                 parse_double(item.substr(colon + 1), &high) && low <= high;
        }
        // The comparison of the two ends lets infinity through, so finiteness is tested apart from
        // it.
        if (!ok || !std::isfinite(low) || !std::isfinite(high))
            throw UsageError("--wavelengths: '" + item +
                             "' is not a wavelength or LOW:HIGH in nm");
        if (colon == std::string::npos) {
            out.push_back(nearest_band(scene, low));
            continue;
        }
        // Remembering the size lets each range be checked by itself. In "550,2000:2001" the band
        // found for 550 must not hide that the range found none.
        const std::size_t before = out.size();
        // Scans all bands with both ends included, so the bands need not be in wavelength order;
        // the matches are added by rising band number.
        for (int b = 0; b < scene.bands(); ++b)
            if (scene.wavelength_nm(b) >= low && scene.wavelength_nm(b) <= high)
                out.push_back(b);
        if (out.size() == before)
            throw UsageError("--wavelengths: no band of the scene lies within " + item + " nm");
    }
    return out;
}
}  // namespace

// Collects the options first, then checks how they combine, and opens the scene only when the
// request makes sense. Errors leave as UsageError, so no status other than 0 is returned from
// here.
int run_ortho(int argc, char **argv) {
    SceneArguments args;
    OrthoOptions options;
    std::string bands_text, wavelengths_text;
    // Counts the options that choose what the map holds. Giving the same one twice counts as two
    // and is refused like a mixture.
    int contents = 0;
    const bool run = read_output_arguments(
        argc, argv, {kOrthoHelp}, &args, &options.output, "OUT.tif",
        [&](OptionReader &reader, const std::string &name) {
            if (name == "--bands") {
                // The list is kept as text for now, because its numbers can only be checked
                // against a scene that is open.
                bands_text = reader.value(name);
                ++contents;
            } else if (name == "--wavelengths") {
                wavelengths_text = reader.value(name);
                ++contents;
            } else if (name == "--geometry" || name == "--rgb" || name == "--glt") {
                reader.flag();
                // --bands and --wavelengths leave `content` at its default; only these three
                // change it.
                options.content = name == "--geometry" ? OrthoContent::Geometry
                                  : name == "--rgb"    ? OrthoContent::Rgb
                                                       : OrthoContent::Glt;
                ++contents;
            } else if (name == "--resolution" || name == "--elevation") {
                const std::string text = reader.value(name);
                double metres;
                // Zero and negative heights are real ground elevations, but a cell size has to be
                // above zero.
                const bool ok = parse_double(text, &metres) && std::isfinite(metres) &&
                                (name == "--elevation" || metres > 0);
                if (!ok)
                    throw UsageError(name + " needs " +
                                     (name == "--elevation" ? "a height" : "a positive size") +
                                     " in metres, not '" + text + "'");
                // A finite height can still be impossible, so the elevation gets a second test
                // with its own message.
                if (name == "--elevation" && !possible_ground(metres))
                    throw UsageError(
                        "--elevation needs a height from -500 to 9000 metres, not '" + text +
                        "'");
                (name == "--elevation" ? options.elevation_m : options.resolution_m) = metres;
                // Tells an explicit "--elevation 0" from the default of 0. The checks after
                // parsing depend on that difference.
                if (name == "--elevation") options.elevation_given = true;
            } else if (name == "--crs") {
                const std::string text = reader.value(name);
                if (text != "EPSG:4326" && text != "UTM")
                    throw UsageError("--crs needs EPSG:4326 or UTM, not '" + text + "'");
                // Assigned for both names, so a later "--crs UTM" undoes an earlier "--crs
                // EPSG:4326".
                options.geographic = text == "EPSG:4326";
            } else if (name == "--dem") {
                options.dem_path = reader.value(name);
                if (options.dem_path.empty()) throw UsageError("--dem needs a file name");
            } else if (name == "--tile") {
                const std::string text = reader.value(name);
                // parse_int stores the number before the remainder is taken, and && keeps the
                // remainder from being tested when parsing failed. 500 lies within the range but
                // leaves 4 over 16, so it is refused.
                if (!parse_int(text, 16, 4096, &options.tile) || options.tile % 16 != 0)
                    throw UsageError("--tile needs a multiple of 16 from 16 to 4096, not '" +
                                     text + "'");
            } else if (name == "--threads") {
                options.threads = parse_thread_count(name, reader.value(name));
            } else if (name == "--force") {
                reader.flag();
                options.force = true;
            } else if (name == "--quiet") {
                reader.flag();
                options.quiet = true;
            } else {
                // Leaves a name not listed here to the shared reader.
                return false;
            }
            return true;
        });
    // A false result means there is nothing to run, and the command ends with status 0.
    if (!run) return 0;
    // These checks wait until all options are read, so the order on the command line makes no
    // difference.
    if (options.elevation_given && !options.dem_path.empty())
        throw UsageError("give either --elevation or --dem, not both");
    if ((options.elevation_given || !options.dem_path.empty()) &&
        options.content != OrthoContent::Geometry)
        throw UsageError("--elevation and --dem apply to --geometry");
    if (contents > 1)
        throw UsageError(
            "give one of --bands, --wavelengths, --geometry, --rgb and --glt, not several");
    // Comes before the scene is opened, so an output that may not be replaced stops the command
    // before the work of reading begins.
    refuse_existing(kCommand, options.output, options.force);
    std::unique_ptr<Scene> scene = open_scene(args);
    // At most one of the two texts is filled, thanks to the count above, so the second assignment
    // cannot overwrite the first.
    if (!bands_text.empty()) options.bands = parse_bands(bands_text, scene->bands());
    if (!wavelengths_text.empty()) options.bands = parse_wavelengths(wavelengths_text, *scene);
    write_ortho(*scene, options);
    return 0;
}

}  // namespace vorpa_cli
