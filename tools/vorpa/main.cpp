// vorpa: look into AVIRIS and PRISM Level-1 scenes through libvorpa.
//
// The library prints progress lines on standard output.  So that the
// command's own output can be redirected on its own, main() keeps a duplicate
// of standard output for the command and points file descriptor 1 at standard
// error: progress lines then go to standard error, and nothing is lost.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "commands.h"
#include "output_file.h"

namespace {

const vorpa_cli::Command kCommands[] = {
    {"info", vorpa_cli::run_info, "summary of a scene: size, bands, times, corners, angles"},
    {"dump", vorpa_cli::run_dump, "time, geolocation, angles and radiances of chosen lines"},
    {"export", vorpa_cli::run_export, "the scene as a NetCDF-4 file (CF conventions)"},
    {"quicklook", vorpa_cli::run_quicklook, "true-colour PNG picture, and one of the zeniths"},
    {"ortho", vorpa_cli::run_ortho, "the scene on a UTM map as a Cloud-Optimized GeoTIFF"},
};

void print_help(std::FILE *stream) {
    std::fputs(
        "usage: vorpa COMMAND [OPTIONS] HEADER\n"
        "\n"
        "Reads AVIRIS and PRISM Level-1 scenes with libvorpa.\n"
        "\n"
        "Commands:\n",
        stream);
    for (const vorpa_cli::Command &command : kCommands)
        std::fprintf(stream, "  %-10s %s\n", command.name, command.summary);
    std::fputs(
        "\n"
        "'vorpa COMMAND --help' describes a command; 'vorpa --version' prints the\n"
        "version.  The library's progress lines go to standard error, the command's\n"
        "output to standard output.\n",
        stream);
}

// Keeps the command's standard output apart and sends fd 1 to standard error.
void separate_outputs() {
    std::fflush(stdout);
    const int own = dup(STDOUT_FILENO);
    if (own < 0) return;  // keep everything on standard output
    std::FILE *stream = fdopen(own, "w");
    if (stream == nullptr) {
        close(own);
        return;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(stream);
        return;
    }
    vorpa_cli::set_out(stream);
}

}  // namespace

int main(int argc, char **argv) {
    separate_outputs();
    // Every HDF5 file the command writes is its own, under a temporary name
    // no other program opens, and netCDF opens it again after closing it:
    // HDF5's lock guards nothing there, and a lock of a closed descriptor
    // can outlive close() for a moment (while another process looks at this
    // one's descriptors), failing the next open.  A caller's own setting of
    // the variable is kept.
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 0);
    if (argc < 2) {
        print_help(stderr);
        return 2;
    }
    const char *name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
        std::strcmp(name, "help") == 0) {
        print_help(vorpa_cli::out());
        return 0;
    }
    if (std::strcmp(name, "--version") == 0) {
        std::fprintf(vorpa_cli::out(), "vorpa %s\n", VORPA_VERSION_STRING);
        return 0;
    }
    for (const vorpa_cli::Command &command : kCommands) {
        if (std::strcmp(name, command.name) != 0) continue;
        int status;
        // Every failure of the subcommand comes here; the scene and any
        // temporary output are gone by the time it is reported.
        try {
            const vorpa_cli::FailureHandler handler(name);
            status = command.run(argc - 1, argv + 1);
        } catch (const vorpa_cli::UsageError &error) {
            std::fflush(vorpa_cli::out());
            std::fprintf(stderr, "vorpa %s: %s\nTry 'vorpa %s --help'.\n", name, error.what(),
                         name);
            return 2;
        } catch (const vorpa_products::Failure &failure) {
            // A products call the subcommand made itself (not through check()).
            const vorpa_cli::CommandError error(failure.what(),
                                                failure.scene_files() ? 255 : 1);
            vorpa_cli::report_failure(name, error);
            vorpa_cli::remove_pending_outputs();
            std::fflush(nullptr);
            _exit(error.status());
        } catch (const vorpa_cli::CommandError &error) {
            vorpa_cli::report_failure(name, error);
            // _exit, not exit: an export that failed midway left its netCDF
            // file open, and the HDF5 library's exit handler would write to
            // it again.  Its temporary file is gone already.
            vorpa_cli::remove_pending_outputs();
            std::fflush(nullptr);
            _exit(error.status());
        } catch (const std::exception &error) {
            std::fflush(vorpa_cli::out());
            std::fprintf(stderr, "vorpa %s: %s\n", name, error.what());
            return 1;
        }
        std::fflush(vorpa_cli::out());
        return status;
    }
    std::fprintf(stderr, "vorpa: unknown command '%s'\nTry 'vorpa --help'.\n", name);
    return 2;
}
