// Outputs that are not regular files, and the temporary files of writers
// that died: every subcommand that writes refuses to replace a device, a
// FIFO, a socket or a folder (with --force too) and leaves nothing beside
// it; a later writer into a folder removes what a killed one left there and
// nothing of a live one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dem.h"
#include "gdal_calls.h"
#include "hdf5_chunk_file.h"
#include "output_file.h"
#include "scene_writer.h"
#include "vorpa.h"

namespace {

namespace fs = std::filesystem;

struct CommandRun {
    int status;  // exit status, -1 when the command did not exit (a hang ends by the alarm)
    std::string err;
};

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test's own folder below the build tree, made afresh.
std::string fresh_dir(const std::string &name) {
    const std::string dir =
        std::string(VORPA_BINARY_DIR) + "/test-scratch/hostile_paths/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs the command with `args`, standard error kept; the command gets 60 s
// (an alarm that outlives exec) before it is ended.
CommandRun run_vorpa(const std::vector<std::string> &args, const std::string &err_file) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (e < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        std::vector<char *> argv{const_cast<char *>(VORPA_CLI)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        alarm(60);
        execv(VORPA_CLI, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, contents(err_file)};
}

// The kinds of file an output may be that are never replaced.
enum class Kind { Device, Fifo, Socket, Folder, LinkToFifo };

struct KindCase {
    Kind kind;
    const char *name;
    const char *said;  // as the message names it
    mode_t type;       // of what the path leads to
};
const KindCase kKinds[] = {
    {Kind::Device, "device", "a character device", S_IFCHR},
    {Kind::Fifo, "FIFO", "a FIFO", S_IFIFO},
    {Kind::Socket, "socket", "a socket", S_IFSOCK},
    {Kind::Folder, "folder", "a folder", S_IFDIR},
    {Kind::LinkToFifo, "link to a FIFO", "a FIFO", S_IFIFO},
};

// Makes `path` a file of `kind`; false (and why) when this machine cannot.
// The device is one of our own making (the null device's numbers), never
// the system's.
bool make_kind(Kind kind, const std::string &path, std::string *why) {
    int made = 0;
    switch (kind) {
        case Kind::Device:
            made = mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
            break;
        case Kind::Fifo:
            made = mkfifo(path.c_str(), 0666);
            break;
        case Kind::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) {
                *why = "socket path too long";
                return false;
            }
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            made = s < 0 ? -1 : bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
            if (s >= 0) close(s);
            break;
        }
        case Kind::Folder:
            made = mkdir(path.c_str(), 0755);
            break;
        case Kind::LinkToFifo:
            made = mkfifo((path + ".fifo").c_str(), 0666);
            if (made == 0) made = symlink((path + ".fifo").c_str(), path.c_str());
            break;
    }
    if (made != 0) *why = std::strerror(errno);
    return made == 0;
}

// A subcommand that writes, with the output path it is given and the one of
// its files the hostile path stands at.
struct Writer {
    const char *name;
    const char *command;
    std::vector<std::string> options;
    const char *output;  // -o, below the folder
    const char *target;  // the file that is hostile, below the folder
    bool has_force;
};

const Writer kWriters[] = {
    {"export_netcdf", "export", {}, "out.nc", "out.nc", true},
    {"export_emit_obs", "export", {"--layout", "emit"}, "out.nc", "out_obs.nc", true},
    {"export_envi_loc", "export", {"--format", "envi"}, "set", "set_loc", true},
    {"export_envi_header", "export", {"--format", "envi"}, "set", "set_obs.hdr", true},
    {"ortho", "ortho", {}, "map.tif", "map.tif", true},
    {"ortho_rgb", "ortho", {"--rgb"}, "map.tif", "map.tif", true},
    {"quicklook", "quicklook", {}, "look.png", "look.png", false},
    {"quicklook_geometry", "quicklook", {"--geometry"}, "look.png", "look_geometry.png", false},
};

TEST(HostileOutputs, NoWriterReplacesWhatIsNotARegularFile) {
    const std::string dir = fresh_dir("outputs");
    vorpa_samples::PrismScene made;
    made.lines = 6;
    made.samples = 5;
    made.bands = 4;
    fs::create_directories(dir + "/scene");
    const std::string header = vorpa_samples::write_prism_scene(dir + "/scene", made).header;
    for (const Writer &w : kWriters) {
        for (const KindCase &k : kKinds) {
            for (bool force : {false, true}) {
                if (force && !w.has_force) continue;
                SCOPED_TRACE(std::string(w.name) + " over a " + k.name +
                             (force ? " with --force" : ""));
                const std::string out = dir + "/out";
                fs::remove_all(out);
                fs::create_directories(out);
                const std::string target = out + "/" + w.target;
                std::string why;
                if (!make_kind(k.kind, target, &why)) {
                    // Only the device needs a right (CAP_MKNOD) some machines withhold.
                    ASSERT_EQ(k.kind, Kind::Device) << why;
                    std::printf("no device row: %s\n", why.c_str());
                    continue;
                }
                const std::vector<std::string> before = [&] {
                    std::vector<std::string> names;
                    for (const auto &e : fs::directory_iterator(out))
                        names.push_back(e.path().filename());
                    std::sort(names.begin(), names.end());
                    return names;
                }();
                std::vector<std::string> args{w.command, header, "-o", out + "/" + w.output};
                args.insert(args.end(), w.options.begin(), w.options.end());
                if (force) args.push_back("--force");
                const CommandRun r = run_vorpa(args, dir + "/err.txt");
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_EQ(r.err, std::string("vorpa ") + w.command + ": " + target + " is " +
                                     k.said + ", not a regular file: not replaced\n");
                struct stat st {};
                ASSERT_EQ(stat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & S_IFMT, k.type);
                if (k.kind == Kind::Device) {
                    EXPECT_EQ(st.st_rdev, makedev(1, 3));
                }
                // Nothing written beside it, no temporary file left.
                std::vector<std::string> after;
                for (const auto &e : fs::directory_iterator(out))
                    after.push_back(e.path().filename());
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, before);
            }
        }
    }
    fs::remove_all(dir);
}

// The temporary files in `dir` (names starting with a dot).
std::vector<std::string> temporaries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name[0] == '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "H-P-S-" of a temporary name ".OUT.vorpa-H-P-S-XXXXXX", split.
struct Tag {
    std::string host;
    long pid = 0;
    long long start = 0;
};
Tag tag_of(const std::string &temp_name) {
    Tag t;
    const std::string::size_type at = temp_name.rfind(".vorpa-");
    if (at == std::string::npos) return t;
    char host[16] = {};
    std::sscanf(temp_name.c_str() + at, ".vorpa-%8[0-9a-f]-%ld-%lld-", host, &t.pid, &t.start);
    t.host = host;
    return t;
}

std::string temp_name(const std::string &output, const Tag &t, const std::string &letters) {
    return "." + output + ".vorpa-" + t.host + "-" + std::to_string(t.pid) + "-" +
           std::to_string(t.start) + "-" + letters;
}

void touch(const std::string &path) { std::ofstream(path) << "left"; }

// A writer killed with SIGKILL leaves its temporary file; the next writer
// into the folder removes it (and what a library wrote beside it), and keeps
// the temporary files of writers still running, of other hosts, and of
// names it does not know.
TEST(HostileOutputs, KilledWritersLeftoversGoLiveOnesStay) {
    const std::string dir = fresh_dir("leftovers");
    const pid_t child = fork();
    if (child == 0) {
        vorpa_cli::OutputFile killed("export", dir + "/killed.nc", false);
        raise(SIGKILL);
        _exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus));
    const std::vector<std::string> left = temporaries(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".killed.nc.vorpa-", 0), 0u) << left[0];
    EXPECT_EQ(tag_of(left[0]).pid, static_cast<long>(child)) << left[0];

    // This process writes one (a live writer); its tag gives the host's.
    vorpa_cli::OutputFile live("export", dir + "/live.nc", false);
    const Tag mine = tag_of(fs::path(live.temp_path()).filename());
    ASSERT_EQ(mine.pid, static_cast<long>(getpid()));
    ASSERT_GT(mine.start, 0);
    // A library's file beside the killed writer's temporary one.
    touch(dir + "/" + left[0] + ".ovr.tmp");
    // This process's id with another start time: its writer was a process
    // that had the id before.
    Tag reused = mine;
    reused.start = mine.start + 1;
    touch(dir + "/" + temp_name("reused.nc", reused, "abcdef"));
    // Another host's (its writer may be alive there), and a name of a
    // mkstemp without the tag.
    Tag other = tag_of(left[0]);
    other.host = other.host == "00000000" ? "00000001" : "00000000";
    touch(dir + "/" + temp_name("other.nc", other, "abcdef"));
    touch(dir + "/.plain.nc.abcdef");

    {
        vorpa_cli::OutputFile next("export", dir + "/next.nc", false);
        std::vector<std::string> want{
            fs::path(live.temp_path()).filename(), fs::path(next.temp_path()).filename(),
            temp_name("other.nc", other, "abcdef"), ".plain.nc.abcdef"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(temporaries(dir), want);
    }
    live.discard();
    fs::remove_all(dir);
}

// The chunk stores open the export's own temporary file between netCDF's
// create and its reopen: they neither take HDF5's lock on it nor mind one
// that a reference they do not control still holds (the lock of a closed
// descriptor outlives close() while another process looks at this one's
// descriptors), so no lock of theirs is left to fail the reopen.
TEST(HostileOutputs, ChunkStoresTakeNoLockOnTheirOwnFile) {
    const std::string dir = fresh_dir("locks");
    const std::string path = dir + "/own.nc";
    int id = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);

    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    {
        vorpa_cli::Hdf5ChunkFile file;
        EXPECT_TRUE(file.open(path)) << "opened under another description's lock";
        EXPECT_TRUE(file.close());
    }
    ASSERT_EQ(flock(other, LOCK_UN), 0);
    {
        vorpa_cli::Hdf5ChunkFile file;
        ASSERT_TRUE(file.open(path));
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the open file holds a lock";
        flock(other, LOCK_UN);
        EXPECT_TRUE(file.close());
    }
    close(other);
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
    nc_close(id);
    fs::remove_all(dir);
}

// A terrain model read through a cache of a few tiles, sampled at points
// all over it in an order that comes back to tiles let go of long before:
// every value is the model's, as read with room for every tile.  The model
// is a plane of whole numbers in longitude and latitude (cell values
// 3 x column + 2 x row), on which the bilinear value and Horn's slope are
// known exactly.
TEST(HostileTerrain, TilesLetGoOfAreReadAgainTheSame) {
    const std::string dir = fresh_dir("terrain");
    const std::string path = dir + "/plane.tif";
    const int nx = 300, ny = 200;  // 5 x 4 tiles of 64 cells, the last ones cut
    const double gt[6] = {10.0, 0.001, 0.0, 50.0, 0.0, -0.001};
    {
        const auto &g = vorpa_cli::gdal("export");
        g.GDALAllRegister();
        GDALDatasetH ds = g.GDALCreate(g.GDALGetDriverByName("GTiff"), path.c_str(), nx, ny, 1,
                                       GDT_Float32, nullptr);
        ASSERT_NE(ds, nullptr);
        double copy[6];
        std::copy(gt, gt + 6, copy);
        g.GDALSetGeoTransform(ds, copy);
        g.GDALSetProjection(ds, "EPSG:4326");
        std::vector<float> z(static_cast<std::size_t>(nx) * ny);
        for (int r = 0; r < ny; ++r)
            for (int c = 0; c < nx; ++c)
                z[static_cast<std::size_t>(r) * nx + c] = 3.0f * c + 2.0f * r;
        ASSERT_EQ(g.GDALRasterIO(g.GDALGetRasterBand(ds, 1), GF_Write, 0, 0, nx, ny, z.data(),
                                 nx, ny, GDT_Float32, 0, 0),
                  CE_None);
        g.GDALClose(ds);
    }
    std::unique_ptr<vorpa_cli::Dem> few = vorpa_cli::Dem::open(path, 3);
    std::unique_ptr<vorpa_cli::Dem> all = vorpa_cli::Dem::open(path, 64);
    // Points on a walk that strides across the tiles and back, twice.
    std::vector<double> lon, lat;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 997; ++k) {
            const int step = (k * 389 + pass * 131) % 997;
            lon.push_back(gt[0] + (1.5 + (nx - 3.0) * step / 997.0) * gt[1]);
            lat.push_back(gt[3] + (1.5 + (ny - 3.0) * ((step * 7) % 997) / 997.0) * gt[5]);
        }
    std::vector<vorpa_cli::TerrainPoint> got(lon.size()), want(lon.size());
    for (std::size_t i = 0; i < lon.size(); i += 17) {
        const std::size_t n = std::min<std::size_t>(17, lon.size() - i);
        few->sample_line(lon.data() + i, lat.data() + i, n, got.data() + i);
        all->sample_line(lon.data() + i, lat.data() + i, n, want.data() + i);
    }
    for (std::size_t i = 0; i < lon.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        ASSERT_TRUE(got[i].has_elevation && got[i].has_slope);
        EXPECT_EQ(got[i].elevation_m, want[i].elevation_m);
        EXPECT_EQ(got[i].slope_deg, want[i].slope_deg);
        EXPECT_EQ(got[i].aspect_deg, want[i].aspect_deg);
        // The plane between the cell centres: 3 per column, 2 per row.
        const double u = (lon[i] - gt[0]) / gt[1] - 0.5, v = (lat[i] - gt[3]) / gt[5] - 0.5;
        EXPECT_NEAR(got[i].elevation_m, 3.0 * u + 2.0 * v, 1e-6);
    }
    fs::remove_all(dir);
}

// Every file an open scene holds is close-on-exec: a program its caller
// starts (fork and exec, as a worker pool or a shell does) inherits none.
TEST(HostileInputs, AnOpenScenesFilesAreCloseOnExec) {
    const std::string dir = fresh_dir("cloexec");
    vorpa_samples::PrismScene prism;
    prism.lines = 4;
    prism.samples = 5;
    prism.bands = 3;
    vorpa_samples::AvirisScene aviris;
    const std::string headers[] = {
        vorpa_samples::write_prism_scene(dir, prism).header,
        vorpa_samples::write_aviris_scene(dir, aviris).header,
    };
    for (const std::string &header : headers) {
        SCOPED_TRACE(header);
        vorpa_scene *scene = nullptr;
        vorpa_scene_error err;
        ASSERT_EQ(vorpa_scene_open(header.c_str(), nullptr, &scene, &err), VORPA_OK)
            << err.message;
        int held = 0;
        for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const fs::path target = fs::read_symlink(e.path(), error);
            if (error || target.string().rfind(dir, 0) != 0) continue;
            const int fd = std::stoi(e.path().filename().string());
            ++held;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
        }
        EXPECT_GT(held, 0);
        vorpa_scene_close(scene);
    }
    fs::remove_all(dir);
}

}  // namespace
