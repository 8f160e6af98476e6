#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "status.h"

namespace vorpa_cli {

namespace {

// The temporary outputs of the process (an ENVI export writes ten files at
// once), in fixed buffers so that the exit and signal handlers can remove
// them without allocating.  An empty buffer is a free slot.
constexpr int kMaxPending = 16;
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

// What a path names, for a message: "a folder", "a FIFO", ...
const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// Temporary names.  A temporary file of OUT is ".OUT.vorpa-H-P-S-XXXXXX":
// H the hash of the host's name (8 hexadecimal digits), P the writer's
// process id, S its start time (clock ticks after boot, as /proc gives it),
// XXXXXX mkstemp's letters; files a library writes beside it (GDAL's) add a
// suffix.  A later writer into the same folder on the same host removes the
// ones whose writer is gone (no process P, or one started at another time:
// the id was taken again), and so what a killed run left there.
constexpr char kTempMark[] = ".vorpa-";

std::uint32_t host_hash() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char *c = host; *c != '\0'; ++c) {
        h ^= static_cast<unsigned char>(*c);
        h *= 16777619u;
    }
    return h;
}

// The start time of process `pid` in clock ticks after boot; 0 when it
// cannot be read, and -1 when there is no such process.
long long start_time(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH ? -1 : 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // The name in parentheses may hold spaces and parentheses: the fields
    // are counted from the last ')', the state being field 3, the start
    // time field 22.
    const char *p = std::strrchr(text, ')');
    if (p == nullptr) return 0;
    for (int field = 2; field < 22; ++field) {
        p = std::strchr(p + 1, ' ');
        if (p == nullptr) return 0;
    }
    ++p;
    char *end = nullptr;
    const long long ticks = std::strtoll(p, &end, 10);
    return end != p && ticks > 0 ? ticks : 0;
}

// ".vorpa-H-P-S-" of this process (made each time: a forked child has its
// own).
std::string temp_tag() {
    char text[96];
    std::snprintf(text, sizeof text, "%s%08x-%ld-%lld-", kTempMark,
                  static_cast<unsigned>(host_hash()), static_cast<long>(getpid()),
                  start_time(static_cast<long>(getpid())));
    return text;
}

// Whether `name` is a temporary name of a writer on this host that is gone.
bool left_by_dead_writer(const char *name, std::uint32_t host) {
    if (name[0] != '.') return false;
    for (const char *mark = std::strstr(name + 1, kTempMark); mark != nullptr;
         mark = std::strstr(mark + 1, kTempMark)) {
        unsigned h = 0;
        long pid = 0;
        long long start = 0;
        int used = 0;
        if (std::sscanf(mark + sizeof kTempMark - 1, "%8x-%ld-%lld-%n", &h, &pid, &start,
                        &used) != 3 ||
            used == 0)
            continue;
        const char *letters = mark + sizeof kTempMark - 1 + used;
        if (std::strlen(letters) < 6 || h != host || pid <= 0) continue;
        const long long now = start_time(pid);
        if (now == 0) return false;  // cannot tell: kept
        return now == -1 || (start > 0 && now != start);
    }
    return false;
}

// Removes the temporary files in `folder` whose writer is gone.
void remove_dead_temporaries(const std::string &folder) {
    // Without /proc nothing can be told of other processes.
    if (start_time(static_cast<long>(getpid())) <= 0) return;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::uint32_t host = host_hash();
    const int dir_fd = dirfd(dir);
    while (const struct dirent *entry = readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (left_by_dead_writer(entry->d_name, host)) unlinkat(dir_fd, entry->d_name, 0);
    }
    closedir(dir);
}

}  // namespace

namespace {
std::string vformat_text(const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, args);
    return text;
}
}  // namespace

std::string format_text(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat_text(fmt, args);
    va_end(args);
    return text;
}

void command_failure(const char *command, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string message = vformat_text(fmt, args);
    va_end(args);
    (void)command;
    throw vorpa_products::Failure(message);
}

void refuse_existing(const char *command, const std::string &path, bool overwrite) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    // Followed through links: a link to a device is refused too.  Only a
    // regular file is ever replaced.
    struct stat target {};
    if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        command_failure(command, "%s is %s, not a regular file: not replaced", path.c_str(),
                        kind_of(target.st_mode));
    if (!overwrite)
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

    const std::string folder = folder_of(final_path);
    remove_dead_temporaries(folder);
    // The output's name is cut short in the temporary name where the whole
    // would pass the longest name a folder takes; the tag is what counts.
    std::string name = name_of(final_path);
    const std::string tag = temp_tag();
    const std::size_t room = 255 - 1 - tag.size() - 6;
    if (name.size() > room) name.resize(room);
    std::string pattern = folder + "/." + name + tag + "XXXXXX";
    if (pattern.size() >= sizeof g_pending[0])
        command_failure(command, "%s: file name too long", final_path.c_str());
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    install_handlers();
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        command_failure(command, "cannot write %s: %s", final_path.c_str(),
                        std::strerror(errno));
    close(fd);
    temp_path_ = temp.data();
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
        // A device, FIFO or folder that took the final name meanwhile is
        // never replaced.
        refuse_existing(command_, final_path_, true);
        if (rename(temp_path_.c_str(), final_path_.c_str()) != 0)
            command_failure(command_, "cannot write %s: %s", final_path_.c_str(),
                            std::strerror(errno));
    } else {
        // link() refuses an existing name, so a file that appeared under the
        // final name since the start is never replaced.
        if (link(temp_path_.c_str(), final_path_.c_str()) != 0) {
            if (errno == EEXIST) {
                refuse_existing(command_, final_path_, false);
                command_failure(command_, "%s exists; give --force to overwrite it",
                                final_path_.c_str());
            }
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
