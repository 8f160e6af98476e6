// The subcommands of the `vorpa` command, and what they share: where their
// own output goes, and how they report a usage error or a failure.
//
// main() keeps standard output for the command's own output and sends the
// library's progress lines (which the library prints on standard output) to
// standard error, so `vorpa info X > summary.txt` holds only the summary.  A
// subcommand therefore writes with out(), never with printf.  The scenes are
// opened and read through the library's scene handle (scene.h), which never
// prints: a fault of the files is reported as the handle's sentence, which
// names the file and what is wrong with it.
#pragma once

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export.h"
#include "ortho.h"
#include "products.h"
#include "quicklook.h"
#include "scene.h"
#include "values.h"
#include "vorpa.h"

namespace vorpa_cli {

// Each subcommand: argv[0] is the subcommand's name, the options follow.
// Returns the process exit status.
int run_info(int argc, char **argv);
int run_dump(int argc, char **argv);
int run_export(int argc, char **argv);
int run_quicklook(int argc, char **argv);
int run_ortho(int argc, char **argv);

// One entry of the command's dispatch table.
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *summary;  // one line for `vorpa --help`
};

// The command's own output stream (standard output as the command was started).
std::FILE *out();
void set_out(std::FILE *stream);

// How a subcommand fails: every failure is one of the two exceptions below,
// raised with raise_failure (or thrown), and main() is the one place that
// reports it.  On the way up, the scope keepers close the scene and remove
// any temporary output file, so a failed export never leaves a partial file.

// Bad arguments: main() prints "vorpa <subcommand>: <message>" and a hint to
// --help on standard error, and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any other failure: main() prints "vorpa <subcommand>: <message>" on
// standard error, then `report` when one is given, and exits with `status`
// (1, or 255 for a scene whose files cannot be opened or are not a valid
// scene).
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string &message, int status = 1,
                          std::string report = std::string())
        : std::runtime_error(message), status_(status), report_(std::move(report)) {}
    int status() const { return status_; }
    const std::string &report() const { return report_; }  // without its line end

private:
    int status_;
    std::string report_;
};

// Prints a failure as main() reports it: "vorpa <command>: <message>" and
// the library's line, on standard error.
void report_failure(const char *command, const CommandError &failure);

// Raises `failure`: thrown to main() while main() runs the subcommand (it
// holds a FailureHandler); otherwise, when a subcommand's parts run on their
// own (as the tests run them), reported as main() would, with any temporary
// output removed, and the process ends with the failure's status.
[[noreturn]] void raise_failure(const char *command, const CommandError &failure);

// Held by main() while the subcommand `command` runs: failures are thrown
// to it.
class FailureHandler {
public:
    explicit FailureHandler(const char *command);
    ~FailureHandler();
    FailureHandler(const FailureHandler &) = delete;
    FailureHandler &operator=(const FailureHandler &) = delete;
};

// The name of the subcommand main() runs, "" outside main().
const char *command_name();

// Walks the arguments of a subcommand (argv[1] on): options "--x", "--x v"
// and "--x=v", and positional arguments.
class OptionReader {
public:
    OptionReader(int argc, char **argv) : argc_(argc), argv_(argv) {}
    // Next argument: true with *name set to an option ("--x", value split off
    // "--x=v") or to "" for a positional argument in *positional.
    bool next(std::string *name, std::string *positional);
    // The value of the current option: the "=v" part or the next argument.
    std::string value(const std::string &name);
    // Checks that the current option, a flag, was given no "=v" value.
    void flag();

private:
    int argc_;
    char **argv_;
    int index_ = 1;
    bool has_inline_ = false;
    std::string inline_value_;
    std::string current_;
};

// What a scene-opening subcommand reads from every command line: the one
// HEADER argument and the AVIRIS companion files (--image, --nav, --gain).
struct SceneArguments {
    std::string header;
    SceneFiles files;
};

// A subcommand's own options: takes option `name` (reading its value from
// `reader`) and returns true, or returns false for an option it does not know.
using OptionHandler = std::function<bool(OptionReader &reader, const std::string &name)>;

// The --help text of a scene-opening subcommand, as printed on out():
// `usage` (its usage and its own options), the lines of --image, --nav,
// --gain and --help, then `notes`.
struct HelpText {
    const char *usage;
    const char *notes = "";
};

// Reads the arguments of a scene-opening subcommand into `args`: the one
// HEADER, --image, --nav and --gain, and --help / -h, which prints `help`.
// Any other option goes to `own` (when given); one it does not take is a
// usage error, as are a second positional argument and a missing HEADER.
// Returns false when --help was given: the subcommand then ends with status 0.
bool read_scene_arguments(int argc, char **argv, const HelpText &help, SceneArguments *args,
                          const OptionHandler &own = nullptr);

// The same for a subcommand that writes a file: -o / --output FILE as well,
// into `output`; no -o is a usage error ("missing -o <placeholder>").
bool read_output_arguments(int argc, char **argv, const HelpText &help, SceneArguments *args,
                           std::string *output, const char *placeholder,
                           const OptionHandler &own);

// Opens the scene of a subcommand's arguments (products.h's open_scene): a
// companion file the scene does not take is a usage error, any other
// failure is raised with raise_failure (status 255 for the scene's own
// files).
std::unique_ptr<Scene> open_scene(const SceneArguments &args);

// The command's end of a products call: returns on success; otherwise
// raises the failure with raise_failure, with status 255 when the scene's
// own files are at fault and 1 otherwise.
void check(const char *command, const vorpa_products::Status &status);

// The products as the subcommands run them: the progress drawn on standard
// error (progress.h) unless options.quiet, a failure raised with
// raise_failure as check() raises it.
//
// The export `options` ask for (any format and layout).
void export_scene(Scene &scene, const ExportOptions &options);
// The same, for one format: the EMIT layout, the ENVI set.
void export_emit(Scene &scene, const ExportOptions &options);
void export_envi(Scene &scene, const ExportOptions &options);
// The map; the quicklook pictures, a line on out() for each.
void write_ortho(Scene &scene, const OrthoOptions &options);
void write_quicklook(Scene &scene, const QuicklookOptions &options);

// Parses an integer argument of option `name`; throws UsageError when the
// text is not a whole decimal number.
long parse_integer(const std::string &name, const std::string &text);

// Parses the thread count of option `name` (--threads), 1 to 1024; throws
// UsageError otherwise.
unsigned parse_thread_count(const std::string &name, const std::string &text);

}  // namespace vorpa_cli
