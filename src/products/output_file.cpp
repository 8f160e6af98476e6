#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"

namespace vorpa_cli {

namespace {

// The temporary outputs of the process (an ENVI export writes six files at
// once), in fixed buffers so that the exit and signal handlers can remove
// them without allocating.  An empty buffer is a free slot.
constexpr int kMaxPending = 8;
char g_pending[kMaxPending][4096];
bool g_handlers_installed = false;

void remove_pending() {
    for (char *name : g_pending) {
        if (name[0] != '\0') {
            unlink(name);
            name[0] = '\0';
        }
    }
}

// The slot holding `path`, or null.
char *pending_slot(const std::string &path) {
    if (path.empty()) return nullptr;
    for (char *name : g_pending)
        if (std::strcmp(name, path.c_str()) == 0) return name;
    return nullptr;
}

extern "C" void remove_pending_at_exit() { remove_pending(); }

extern "C" void remove_pending_on_signal(int sig) {
    for (char *name : g_pending)
        if (name[0] != '\0') unlink(name);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    std::atexit(remove_pending_at_exit);
    // A file grown past the size limit (ulimit -f) then fails to write with
    // EFBIG, which is reported like a full disk, instead of ending the
    // process with the temporary file left behind.
    struct sigaction size_limit {};
    if (sigaction(SIGXFSZ, nullptr, &size_limit) == 0 && size_limit.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        std::signal(sig, remove_pending_on_signal);
    }
}

std::string folder_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void command_failure(const char *command, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&message[0], message.size() + 1, fmt, args);
    va_end(args);
    raise_failure(command, CommandError(message));
}

void refuse_existing(const char *command, const std::string &path, bool overwrite) {
    struct stat st {};
    if (!overwrite && lstat(path.c_str(), &st) == 0)
        command_failure(command, "%s exists; give --force to overwrite it", path.c_str());
}

void remove_pending_outputs() { remove_pending(); }

OutputFile::OutputFile(const char *command, const std::string &final_path, bool overwrite)
    : command_(command), final_path_(final_path), overwrite_(overwrite) {
    if (final_path.empty() || final_path.back() == '/')
        command_failure(command, "%s is not a file name", final_path.c_str());
    refuse_existing(command, final_path, overwrite);
    char *slot = nullptr;
    for (char *name : g_pending)
        if (name[0] == '\0') {
            slot = name;
            break;
        }
    if (slot == nullptr)
        command_failure(command, "more than %d output files at a time", kMaxPending);

    std::string pattern = folder_of(final_path) + "/." + name_of(final_path) + ".XXXXXX";
    if (pattern.size() >= sizeof g_pending[0])
        command_failure(command, "%s: file name too long", final_path.c_str());
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    install_handlers();
    int fd = mkstemp(name.data());
    if (fd < 0)
        command_failure(command, "cannot write %s: %s", final_path.c_str(),
                        std::strerror(errno));
    close(fd);
    temp_path_ = name.data();
    std::memcpy(slot, temp_path_.c_str(), temp_path_.size() + 1);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (char *slot = pending_slot(temp_path_)) {
        unlink(slot);
        slot[0] = '\0';
    }
    temp_path_.clear();
}

void OutputFile::forget() {
    if (char *slot = pending_slot(temp_path_)) slot[0] = '\0';
    temp_path_.clear();
}

void OutputFile::commit() {
    // mkstemp made the file private to its owner; a finished output gets the
    // permissions any new file of this process would get.
    mode_t mask = umask(0);
    umask(mask);
    if (chmod(temp_path_.c_str(), 0666 & ~mask) != 0)
        command_failure(command_, "cannot write %s: %s", final_path_.c_str(),
                        std::strerror(errno));
    if (overwrite_) {
        if (rename(temp_path_.c_str(), final_path_.c_str()) != 0)
            command_failure(command_, "cannot write %s: %s", final_path_.c_str(),
                            std::strerror(errno));
    } else {
        // link() refuses an existing name, so a file that appeared under the
        // final name since the start is never replaced.
        if (link(temp_path_.c_str(), final_path_.c_str()) != 0) {
            if (errno == EEXIST)
                command_failure(command_, "%s exists; give --force to overwrite it",
                                final_path_.c_str());
            struct stat st {};
            if (lstat(final_path_.c_str(), &st) == 0)
                command_failure(command_, "%s exists; give --force to overwrite it",
                                final_path_.c_str());
            // A file system without hard links: a plain rename.
            if (rename(temp_path_.c_str(), final_path_.c_str()) != 0)
                command_failure(command_, "cannot write %s: %s", final_path_.c_str(),
                                std::strerror(errno));
            forget();
            return;
        }
        unlink(temp_path_.c_str());
    }
    forget();
}

}  // namespace vorpa_cli
