#include "export.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "output_file.h"
#include "subcommand_args.h"

namespace vorpa_cli {

namespace {
constexpr char kCommand[] = "export";
}  // namespace

int export_command(int argc, char **argv) {
    static const char kUsage[] =
        "usage: vorpa export HEADER -o OUT.nc [--lines A:B] [--deflate 0..9] [--quiet] "
        "[--force] [--image F] [--nav F] [--gain F]\n";
    ExportOptions options;
    CommonArgs common;
    std::string lines_text;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "-o" || arg == "--lines" || arg == "--deflate" || arg == "--image" ||
                   arg == "--nav" || arg == "--gain") {
            if (i + 1 >= argc) return usage_error(kCommand, kUsage, "%s needs a value", arg.c_str());
            std::string value = argv[++i];
            if (arg == "-o") {
                options.output = value;
            } else if (arg == "--lines") {
                if (!parse_line_range(value, &options.first_line, &options.end_line))
                    return usage_error(kCommand, kUsage, "--lines takes A:B, not %s",
                                       value.c_str());
            } else if (arg == "--deflate") {
                if (!parse_int(value, 0, 9, &options.deflate))
                    return usage_error(kCommand, kUsage, "--deflate takes 0 to 9, not %s",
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
    if (options.output.empty()) return usage_error(kCommand, kUsage, "no -o OUT.nc given");

    // Refuse an existing output before the scene is opened.
    if (!options.force && path_exists(options.output))
        command_failure(kCommand, "%s exists; give --force to overwrite it",
                        options.output.c_str());
    std::unique_ptr<Scene> scene = open_scene(common.header, common.files);
    export_scene(*scene, options);
    return 0;
}

}  // namespace vorpa_cli
