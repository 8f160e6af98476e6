#include "quicklook.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "output_file.h"
#include "subcommand_args.h"

namespace vorpa_cli {

namespace {
constexpr char kCommand[] = "quicklook";
}  // namespace

int quicklook_command(int argc, char **argv) {
    static const char kUsage[] =
        "usage: vorpa quicklook HEADER -o OUT.png [--rgb R,G,B] [--geometry] [--image F] "
        "[--nav F] [--gain F]\n";
    QuicklookOptions options;
    CommonArgs common;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--geometry") {
            options.geometry = true;
        } else if (arg == "-o" || arg == "--rgb" || arg == "--image" || arg == "--nav" ||
                   arg == "--gain") {
            if (i + 1 >= argc) return usage_error(kCommand, kUsage, "%s needs a value", arg.c_str());
            std::string value = argv[++i];
            if (arg == "-o") {
                options.output = value;
            } else if (arg == "--rgb") {
                std::string::size_type c1 = value.find(',');
                std::string::size_type c2 =
                    c1 == std::string::npos ? c1 : value.find(',', c1 + 1);
                bool ok = c2 != std::string::npos && value.find(',', c2 + 1) == std::string::npos;
                const std::string parts[3] = {
                    ok ? value.substr(0, c1) : "", ok ? value.substr(c1 + 1, c2 - c1 - 1) : "",
                    ok ? value.substr(c2 + 1) : ""};
                for (int c = 0; c < 3 && ok; ++c)
                    ok = parse_double(parts[c], &options.rgb_nm[c]) &&
                         std::isfinite(options.rgb_nm[c]) && options.rgb_nm[c] > 0;
                if (!ok)
                    return usage_error(kCommand, kUsage,
                                       "--rgb takes three wavelengths in nm, R,G,B, not %s",
                                       value.c_str());
            } else if (!common.take_file(arg, value)) {
                return usage_error(kCommand, kUsage, "%s given twice", arg.c_str());
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error(kCommand, kUsage, "unknown option %s", arg.c_str());
        } else if (common.header.empty()) {
            common.header = arg;
        } else {
            return usage_error(kCommand, kUsage, "one header only, not also %s", arg.c_str());
        }
    }
    if (common.header.empty()) return usage_error(kCommand, kUsage, "no HEADER given");
    if (options.output.empty()) return usage_error(kCommand, kUsage, "no -o OUT.png given");
    std::unique_ptr<Scene> scene = open_scene(common.header, common.files);
    write_quicklook(*scene, options);
    return 0;
}

}  // namespace vorpa_cli
