// What the subcommands share: the output stream, how they fail, argument
// reading, number and time formatting.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "commands.h"
#include "output_file.h"
#include "progress.h"
#include "vorpa.h"

namespace vorpa_cli {

namespace {
// Turns a subcommand's argv into scene arguments, opens the scene, runs the products and sends
// failures along one path. read_output_arguments() wraps read_scene_arguments(), which walks argv
// with an OptionReader and offers each option to the shared set first and to the subcommand's own
// handler last. Wrong arguments throw UsageError directly, while a failed Status goes through
// check() to raise_failure(), which throws or ends the process depending on g_failure_handlers.
// While g_out is null, out() means stdout.
std::FILE *g_out = nullptr;
int g_failure_handlers = 0;  // FailureHandlers alive (main's, while it runs a subcommand)
const char *g_command = "";  // the subcommand it runs
}  // namespace

// Both streams are flushed first because out() may differ from stdout, and text still buffered in
// either could otherwise appear after the error.
void report_failure(const char *command, const CommandError &failure) {
    std::fflush(out());
    std::fflush(stdout);
    if (command[0] != '\0')
        std::fprintf(stderr, "vorpa %s: %s\n", command, failure.what());
    else
        std::fprintf(stderr, "vorpa: %s\n", failure.what());
    if (!failure.report().empty()) std::fprintf(stderr, "%s\n", failure.report().c_str());
    std::fflush(stderr);
}

// With a FailureHandler alive the exception unwinds the stack and destructors do the clean-up.
// Without one, _exit runs no destructors, so remove_pending_outputs() is called explicitly, and
// fflush(nullptr) writes out the stdio buffers that _exit would drop.
void raise_failure(const char *command, const CommandError &failure) {
    if (g_failure_handlers > 0) throw failure;
    report_failure(command, failure);
    remove_pending_outputs();
    // _exit, not exit: after a failed write the HDF5 library's own exit
    // handler would try to flush the broken file, still open here, again.
    std::fflush(nullptr);
    _exit(failure.status());
}

// Keeps the pointer, not a copy, so the name must outlive the handler. When handlers nest, the
// latest name stays until the count is back to zero.
FailureHandler::FailureHandler(const char *command) {
    ++g_failure_handlers;
    g_command = command;
}

FailureHandler::~FailureHandler() {
    if (--g_failure_handlers == 0) g_command = "";
}

const char *command_name() { return g_command; }

std::FILE *out() { return g_out != nullptr ? g_out : stdout; }

void set_out(std::FILE *stream) { g_out = stream; }

bool OptionReader::next(std::string *name, std::string *positional) {
    // A value still pending here means the previous option came as "--x=v" and value() was not
    // called for it. Testing this before the end of the arguments covers the last option too.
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
    // A lone "-" has size 1 and falls through as a positional argument, while "-5" counts as an
    // option.
    if (arg.size() > 1 && arg[0] == '-') {
        const std::size_t eq = arg.find('=');
        // Only the long form is split, at its first "=": "--image=a=b" gives the name "--image"
        // and the value "a=b", whereas "-o=x" stays whole as the name.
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
        // Clearing the mark tells next() that the value was used.
        has_inline_ = false;
        return inline_value_;
    }
    if (index_ >= argc_) throw UsageError("option " + name + " needs a value");
    // Taken as it stands, even with a leading "-": "--line -5" yields "-5".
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
            // Needed because this branch returns without another next() call, which is where an
            // unused "=v" would otherwise be noticed.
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
    // Wraps `own` so that -o is tried first. Capturing by reference is enough, since the handler
    // is used only during the call below.
    const OptionHandler with_output = [&](OptionReader &reader, const std::string &name) {
        if (name == "-o" || name == "--output") {
            *output = reader.value(name);
            return true;
        }
        return own && own(reader, name);
    };
    const bool run = read_scene_arguments(argc, argv, help, args, with_output);
    // Tested only when the command is to run, so --help needs no -o. A missing HEADER has already
    // been reported by then.
    if (run && output->empty()) throw UsageError(std::string("missing -o ") + placeholder);
    return run;
}

long parse_integer(const std::string &name, const std::string &text) {
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // "1.5" stops at the point and is refused; the empty text needs its own test because there
    // *end is already the terminator. "-3" passes, so range checks are left to the callers.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw UsageError(name + " needs a whole number, not '" + text + "'");
    return value;
}

std::unique_ptr<Scene> open_scene(const SceneArguments &args) {
    std::unique_ptr<Scene> scene;
    const vorpa_products::Status status =
        vorpa_products::open_scene(args.header, args.files, &scene);
    // Has to come before check(), which would raise a CommandError instead of a usage error.
    if (status.code == VORPA_ERR_ARGUMENT) throw UsageError(status.message);
    check(command_name(), status);
    return scene;
}

void check(const char *command, const vorpa_products::Status &status) {
    if (status.ok()) return;
    raise_failure(command, CommandError(status.message, status.scene_files ? 255 : 1));
}

namespace {

// `options` with the command's progress display.
template <class Options>
Options displayed(const char *command, const Options &options, NoteStream notes) {
    // Works on a copy, so the caller's options keep their own progress setting.
    Options o = options;
    o.progress = progress_display(command, options.quiet, notes);
    return o;
}

}  // namespace

void export_scene(Scene &scene, const ExportOptions &options) {
    check("export", vorpa_products::export_scene(
                        scene, displayed("export", options, NoteStream::StderrWhenQuiet)));
}

void export_emit(Scene &scene, const ExportOptions &options) {
    ExportOptions o = options;
    o.format = ExportFormat::NetCdf;
    o.layout = NetCdfLayout::Emit;
    export_scene(scene, o);
}

void export_envi(Scene &scene, const ExportOptions &options) {
    ExportOptions o = options;
    o.format = ExportFormat::Envi;
    export_scene(scene, o);
}

void write_ortho(Scene &scene, const OrthoOptions &options) {
    check("ortho", vorpa_products::write_ortho(
                       scene, displayed("ortho", options, NoteStream::StderrWhenQuiet)));
}

void write_quicklook(Scene &scene, const QuicklookOptions &options) {
    QuicklookOptions o = options;
    // The display is always requested as quiet, whatever options.quiet says.
    o.progress = progress_display("quicklook", true, NoteStream::Out);
    const vorpa_products::Status status = vorpa_products::write_quicklook(scene, o);
    // Flushed before the status is looked at, because check() does not return on a failure.
    std::fflush(out());
    check("quicklook", status);
}

unsigned parse_thread_count(const std::string &name, const std::string &text) {
    const long threads = parse_integer(name, text);
    // The range is tested while the value is still a long; cast first, -1 would become a huge
    // unsigned count.
    if (threads < 1 || threads > 1024)
        throw UsageError(name + " needs a count from 1 to 1024, not " +
                         std::to_string(threads));
    return static_cast<unsigned>(threads);
}

}  // namespace vorpa_cli
