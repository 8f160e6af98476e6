// What the subcommands share: the output stream, argument reading, number and
// time formatting.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "commands.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {
std::FILE *g_out = nullptr;
}  // namespace

std::FILE *out() { return g_out != nullptr ? g_out : stdout; }

void set_out(std::FILE *stream) { g_out = stream; }

bool OptionReader::next(std::string *name, std::string *positional) {
    if (has_inline_) throw UsageError("option " + current_ + " does not take a value");
    if (index_ >= argc_) return false;
    std::string arg = argv_[index_++];
    name->clear();
    positional->clear();
    if (arg == "--") {
        // Everything after "--" is positional.
        if (index_ >= argc_) return false;
        *positional = argv_[index_++];
        // Only one positional argument is ever wanted.
        if (index_ < argc_)
            throw UsageError(std::string("unexpected argument '") + argv_[index_] + "'");
        return true;
    }
    if (arg.size() > 1 && arg[0] == '-') {
        const std::size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            *name = arg.substr(0, eq);
            inline_value_ = arg.substr(eq + 1);
            has_inline_ = true;
        } else {
            *name = arg;
        }
        current_ = *name;
        return true;
    }
    *positional = arg;
    return true;
}

std::string OptionReader::value(const std::string &name) {
    if (has_inline_) {
        has_inline_ = false;
        return inline_value_;
    }
    if (index_ >= argc_) throw UsageError("option " + name + " needs a value");
    return argv_[index_++];
}

void OptionReader::flag() {
    if (has_inline_) throw UsageError("option " + current_ + " does not take a value");
}

namespace {

// The help lines of the options read here, after each subcommand's own.
const char kSceneOptionsHelp[] =
    "  --image FILE   AVIRIS: the radiance image, when not beside the header\n"
    "  --nav FILE     AVIRIS: a navigation track instead of the observation files\n"
    "  --gain FILE    AVIRIS: a gain file\n"
    "  --help         this text\n";

// --image, --nav and --gain into `files`; true when `name` was one of them.
bool take_scene_option(OptionReader &reader, const std::string &name, SceneFiles *files) {
    if (name == "--image") {
        files->image = reader.value(name);
    } else if (name == "--nav") {
        files->nav = reader.value(name);
    } else if (name == "--gain") {
        files->gain = reader.value(name);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool read_scene_arguments(int argc, char **argv, const HelpText &help, SceneArguments *args,
                          const OptionHandler &own) {
    OptionReader reader(argc, argv);
    std::string name, positional;
    while (reader.next(&name, &positional)) {
        if (name.empty()) {
            if (!args->header.empty())
                throw UsageError("unexpected argument '" + positional + "'");
            args->header = positional;
        } else if (name == "--help" || name == "-h") {
            reader.flag();
            std::fputs(help.usage, out());
            std::fputs(kSceneOptionsHelp, out());
            std::fputs(help.notes, out());
            return false;
        } else if (!take_scene_option(reader, name, &args->files) &&
                   !(own && own(reader, name))) {
            throw UsageError("unknown option " + name);
        }
    }
    if (args->header.empty()) throw UsageError("missing HEADER argument");
    return true;
}

bool read_output_arguments(int argc, char **argv, const HelpText &help, SceneArguments *args,
                           std::string *output, const char *placeholder,
                           const OptionHandler &own) {
    const OptionHandler with_output = [&](OptionReader &reader, const std::string &name) {
        if (name == "-o" || name == "--output") {
            *output = reader.value(name);
            return true;
        }
        return own && own(reader, name);
    };
    const bool run = read_scene_arguments(argc, argv, help, args, with_output);
    if (run && output->empty()) throw UsageError(std::string("missing -o ") + placeholder);
    return run;
}

long parse_integer(const std::string &name, const std::string &text) {
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw UsageError(name + " needs a whole number, not '" + text + "'");
    return value;
}

std::string iso8601(double unix_seconds) {
    // Not a number, infinite, or millions of years away: not a date (and
    // beyond what a time_t conversion may be given).
    if (!(std::fabs(unix_seconds) <= 1e14)) return "(no time)";
    // Milliseconds first, so that 59.9996 s is written as the next second.
    const double ms_total = std::round(unix_seconds * 1000.0);
    const double whole = std::floor(ms_total / 1000.0);
    const auto ms = static_cast<int>(ms_total - whole * 1000.0);
    const auto seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (gmtime_r(&seconds, &tm) == nullptr) return "(no time)";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

bool valid_angle(float angle) { return angle > VORPA_FILL_ANGLE; }

}  // namespace vorpa_cli
