// vorpa quicklook HEADER -o OUT.png [--rgb R,G,B] [--geometry]: a true-colour
// picture of the scene, and on request one of its solar and sensor zenith.
#include "quicklook.h"

#include <cmath>
#include <memory>
#include <string>

#include "commands.h"
#include "output_file.h"
#include "subcommand_args.h"

namespace vorpa_cli {

namespace {

const char kQuicklookHelp[] =
    "usage: vorpa quicklook HEADER -o OUT.png [--rgb R,G,B] [--geometry] [--threads N]\n"
    "                       [--image FILE] [--nav FILE] [--gain FILE]\n"
    "\n"
    "Writes a true-colour PNG picture of the scene (one picture row per line,\n"
    "one column per pixel) from the bands nearest 640, 550 and 460 nm, each\n"
    "channel stretched from its 2nd to its 98th percentile; fill values black.\n"
    "\n"
    "  -o, --output OUT  the PNG picture to write\n"
    "  --rgb R,G,B    the red, green and blue wavelengths in nm\n"
    "  --geometry     also write OUT_geometry.png: solar zenith (left) and sensor\n"
    "                 zenith (right) of every pixel in the viridis colour map, dark\n"
    "                 violet (smallest) to yellow (largest), each with a colour bar\n"
    "                 labelled with its range; invalid angles black\n"
    "  --threads N    threads reading the scene (default: one per usable core)\n";

// "R,G,B": three positive wavelengths in nm.
bool parse_rgb(const std::string &text, double nm[3]) {
    // Cuts the text at its commas and stores each wavelength as soon as it is accepted, so after a
    // false return the first entries of nm may already be changed. The caller throws in that case
    // and never uses them.
    std::size_t start = 0;
    for (int c = 0; c < 3; ++c) {
        const std::size_t comma = text.find(',', start);
        // A comma must follow the first two parts and must not follow the third: "640,550" fails
        // at c = 1, "640,550,460,1" at c = 2.
        if ((c < 2) != (comma != std::string::npos)) return false;
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double value;
        // parse_double takes whatever strtod does, including "inf" and "nan", so finiteness is
        // tested here as well as the sign.
        if (!parse_double(part, &value) || !std::isfinite(value) || !(value > 0)) return false;
        nm[c] = value;
        // After the third part comma is npos and this sum wraps to 0, but the loop ends before
        // start is used again.
        start = comma + 1;
    }
    return true;
}

}  // namespace

// Options come first, then the picture names, and only then the scene, so a bad argument or a
// refused name costs no reading. A UsageError from the option handler is not caught here.
int run_quicklook(int argc, char **argv) {
    SceneArguments args;
    QuicklookOptions options;
    const bool run = read_output_arguments(
        argc, argv, {kQuicklookHelp}, &args, &options.output, "OUT.png",
        [&](OptionReader &reader, const std::string &name) {
            if (name == "--rgb") {
                const std::string text = reader.value(name);
                if (!parse_rgb(text, options.rgb_nm))
                    throw UsageError("--rgb needs three wavelengths in nm, R,G,B, not '" +
                                     text + "'");
            } else if (name == "--threads") {
                options.threads = parse_thread_count(name, reader.value(name));
            } else if (name == "--geometry") {
                reader.flag();
                options.geometry = true;
            } else {
                // Tells read_output_arguments that the name is not one of the options handled
                // here.
                return false;
            }
            return true;
        });
    if (!run) return 0;
    // The pictures replace regular files only; what else stands at their
    // names is refused before the scene is read.
    refuse_existing("quicklook", options.output, true);
    // The second name is derived from the first, "scene.png" giving "scene_geometry.png", and
    // matters only when that picture was asked for.
    if (options.geometry)
        refuse_existing("quicklook", geometry_picture_path(options.output), true);
    std::unique_ptr<Scene> scene = open_scene(args);
    // Failures end the process inside this call, so the 0 below means the pictures were written.
    write_quicklook(*scene, options);
    return 0;
}

}  // namespace vorpa_cli
