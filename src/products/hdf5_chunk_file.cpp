#include "hdf5_chunk_file.h"

#include <fcntl.h>
#include <hdf5.h>
#if H5_VERSION_GE(1, 13, 2)
#include <H5FDdevelop.h>
#endif
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

static_assert(sizeof(hid_t) == sizeof(std::int64_t), "HDF5 identifiers are 64-bit");

namespace vorpa_cli {

namespace {

// HDF5 prints its error stack on standard error unless told otherwise, per
// thread; the caller turns failures into one-line reports itself.
void quiet_errors() {
    thread_local bool quiet = false;
    if (!quiet) H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    quiet = true;
}

// The filters of a dataset creation list, when they are ones this file knows
// how to apply beforehand.
bool known_filters(hid_t plist, std::size_t element_size, ChunkFilters *filters) {
    const int n = H5Pget_nfilters(plist);
    if (n < 0) return false;
    *filters = ChunkFilters{};
    filters->element_size = element_size;
    for (int i = 0; i < n; ++i) {
        unsigned flags = 0, config = 0;
        unsigned values[8] = {};
        std::size_t count = 8;
        char name[64];
        const H5Z_filter_t id = H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &count,
                                               values, sizeof name, name, &config);
        if (id == H5Z_FILTER_SHUFFLE && i == 0) {
            filters->shuffle = true;
        } else if (id == H5Z_FILTER_DEFLATE && i == n - 1 && count >= 1 && values[0] >= 1 &&
                   values[0] <= 9) {
            filters->deflate_level = static_cast<int>(values[0]);
        } else {
            return false;
        }
    }
    return true;
}

// The file driver: POSIX reads and writes at an offset (pread, pwrite) on
// one descriptor, the file's end of allocation kept as HDF5 sets it, and the
// file cut to it on closing, as HDF5's default driver does.  While
// place_chunk() runs on a thread, the one raw-data write HDF5 makes for the
// chunk is recorded instead of written.
struct DriverFile {
    H5FD_t pub;  // HDF5's part, first
    int fd = -1;
    // An abandoned file (one that is to be removed): its writes are
    // dropped, so that HDF5 can close it even on a full disk.
    bool discard = false;
    haddr_t eoa = 0;
    haddr_t eof = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The place_chunk() in progress on this thread, if any.
struct Deferral {
    bool taken = false;
    haddr_t address = 0;
    std::size_t size = 0;
};
thread_local Deferral *t_deferral = nullptr;

// The largest offset a file of this system can have.
constexpr haddr_t kMaxAddress = (haddr_t{1} << (8 * sizeof(off_t) - 1)) - 1;

bool write_all(int fd, const void *bytes, std::size_t size, std::uint64_t at) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

H5FD_t *driver_open(const char *name, unsigned flags, hid_t, haddr_t maxaddr) {
    if (name == nullptr || *name == '\0' || maxaddr == 0 || maxaddr > kMaxAddress)
        return nullptr;
    int o = (flags & H5F_ACC_RDWR) ? O_RDWR : O_RDONLY;
    if (flags & H5F_ACC_TRUNC) o |= O_TRUNC;
    if (flags & H5F_ACC_CREAT) o |= O_CREAT;
    if (flags & H5F_ACC_EXCL) o |= O_EXCL;
    const int fd = ::open(name, o | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    void *memory = std::calloc(1, sizeof(DriverFile));
    if (memory == nullptr) {
        ::close(fd);
        return nullptr;
    }
    DriverFile *f = new (memory) DriverFile;
    f->fd = fd;
    f->eof = static_cast<haddr_t>(st.st_size);
    f->device = st.st_dev;
    f->inode = st.st_ino;
    return &f->pub;
}

DriverFile *as_file(H5FD_t *file) { return reinterpret_cast<DriverFile *>(file); }
const DriverFile *as_file(const H5FD_t *file) {
    return reinterpret_cast<const DriverFile *>(file);
}

herr_t driver_close(H5FD_t *file) {
    DriverFile *f = as_file(file);
    const int closed = ::close(f->fd);
    f->~DriverFile();
    std::free(f);
    return closed == 0 ? 0 : -1;
}

int driver_cmp(const H5FD_t *a, const H5FD_t *b) {
    const DriverFile *x = as_file(a), *y = as_file(b);
    if (x->device != y->device) return x->device < y->device ? -1 : 1;
    if (x->inode != y->inode) return x->inode < y->inode ? -1 : 1;
    return 0;
}

herr_t driver_query(const H5FD_t *, unsigned long *flags) {
    // What HDF5's default driver declares that bears on the file's layout,
    // so that the file is laid out as that driver would lay it out.
    if (flags != nullptr)
        *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA |
                 H5FD_FEAT_DATA_SIEVE | H5FD_FEAT_AGGREGATE_SMALLDATA;
    return 0;
}

haddr_t driver_get_eoa(const H5FD_t *file, H5FD_mem_t) { return as_file(file)->eoa; }

herr_t driver_set_eoa(H5FD_t *file, H5FD_mem_t, haddr_t address) {
    as_file(file)->eoa = address;
    return 0;
}

haddr_t driver_get_eof(const H5FD_t *file, H5FD_mem_t) { return as_file(file)->eof; }

herr_t driver_get_handle(H5FD_t *file, hid_t, void **handle) {
    if (handle == nullptr) return -1;
    *handle = &as_file(file)->fd;
    return 0;
}

herr_t driver_read(H5FD_t *file, H5FD_mem_t, hid_t, haddr_t address, size_t size,
                   void *buffer) {
    const DriverFile *f = as_file(file);
    unsigned char *p = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(f->fd, p, size, static_cast<off_t>(address));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) {  // beyond the end of the file: zeros, as HDF5 expects
            std::memset(p, 0, size);
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        address += static_cast<haddr_t>(n);
    }
    return 0;
}

herr_t driver_write(H5FD_t *file, H5FD_mem_t type, hid_t, haddr_t address, size_t size,
                    const void *buffer) {
    DriverFile *f = as_file(file);
    if (f->discard) return 0;
    Deferral *d = t_deferral;
    if (d != nullptr && !d->taken && type == H5FD_MEM_DRAW && size == d->size) {
        d->taken = true;
        d->address = address;
    } else if (!write_all(f->fd, buffer, size, address)) {
        return -1;
    }
    if (address + size > f->eof) f->eof = address + size;
    return 0;
}

herr_t driver_flush(H5FD_t *, hid_t, hbool_t) { return 0; }

herr_t driver_truncate(H5FD_t *file, hid_t, hbool_t) {
    // The file's own size, not the end of the writes: the stores' space may
    // reach beyond them.
    DriverFile *f = as_file(file);
    if (f->discard) return 0;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return -1;
    if (static_cast<haddr_t>(st.st_size) == f->eoa) return 0;
    if (::ftruncate(f->fd, static_cast<off_t>(f->eoa)) != 0) return -1;
    f->eof = f->eoa;
    return 0;
}

herr_t driver_lock(H5FD_t *file, hbool_t rw) {
    if (::flock(as_file(file)->fd, (rw ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    return errno == ENOSYS ? 0 : -1;  // a file system without locks
}

herr_t driver_unlock(H5FD_t *file) {
    if (::flock(as_file(file)->fd, LOCK_UN) == 0) return 0;
    return errno == ENOSYS ? 0 : -1;
}

// The driver, registered with HDF5 once; negative when HDF5 refused it (the
// file is then opened with HDF5's default driver, and every chunk written
// where it is placed).
hid_t driver_id() {
    static hid_t id = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        static H5FD_class_t cls;
        std::memset(&cls, 0, sizeof cls);
#if H5_VERSION_GE(1, 13, 2)
        cls.version = H5FD_CLASS_VERSION;
        cls.value = static_cast<H5FD_class_value_t>(0x1f5);  // in the range for users' drivers
#endif
        cls.name = "vorpa_placed";
        cls.maxaddr = kMaxAddress;
        cls.fc_degree = H5F_CLOSE_WEAK;
        cls.open = driver_open;
        cls.close = driver_close;
        cls.cmp = driver_cmp;
        cls.query = driver_query;
        cls.get_eoa = driver_get_eoa;
        cls.set_eoa = driver_set_eoa;
        cls.get_eof = driver_get_eof;
        cls.get_handle = driver_get_handle;
        cls.read = driver_read;
        cls.write = driver_write;
        cls.flush = driver_flush;
        cls.truncate = driver_truncate;
        cls.lock = driver_lock;
        cls.unlock = driver_unlock;
        const H5FD_mem_t map[] = H5FD_FLMAP_DICHOTOMY;
        std::memcpy(cls.fl_map, map, sizeof cls.fl_map);
        id = H5FDregister(&cls);
    });
    return id;
}

}  // namespace

// Closed here, the file was not finished (its writer failed): it is
// abandoned.
Hdf5ChunkFile::~Hdf5ChunkFile() {
    abandon();
    close();
}

void Hdf5ChunkFile::abandon() {
    if (driver_file_ != nullptr) reinterpret_cast<DriverFile *>(driver_file_)->discard = true;
}

bool Hdf5ChunkFile::open(const std::string &path) {
    quiet_errors();
    const hid_t driver = driver_id();
    hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (fapl < 0) return false;
        // The file is our own temporary one, opened here between netCDF's
        // create and its reopen: HDF5's lock on it guards nothing, and a flock
        // is let go only when the last reference to the open file goes, which
        // can be after close() returns (another process looking at this one's
        // descriptors in /proc holds one for a moment).  A lock still held then
        // made the reopen fail ("NetCDF: HDF error") now and then, with several
        // exports at once.
#if H5_VERSION_GE(1, 10, 7)
    H5Pset_file_locking(fapl, false, true);
#endif
    const bool own_driver = driver >= 0 && H5Pset_driver(fapl, driver, nullptr) >= 0;
    file_ = H5Fopen(path.c_str(), H5F_ACC_RDWR, fapl);
    if (file_ >= 0 && own_driver) {
        void *handle = nullptr;
        if (H5Fget_vfd_handle(file_, fapl, &handle) >= 0 && handle != nullptr) {
            fd_ = *static_cast<int *>(handle);
            // The handle is the descriptor inside the driver's file.
            driver_file_ = reinterpret_cast<unsigned char *>(handle) - offsetof(DriverFile, fd);
        }
    }
    H5Pclose(fapl);
    return file_ >= 0;
}

int Hdf5ChunkFile::dataset(const char *name) {
    quiet_errors();
    Dataset d;
    d.id = H5Dopen2(file_, name, H5P_DEFAULT);
    if (d.id < 0) return -1;
    const hid_t type = H5Dget_type(d.id);
    const hid_t plist = H5Dget_create_plist(d.id);
    const hid_t space = H5Dget_space(d.id);
    const int rank = space >= 0 ? H5Sget_simple_extent_ndims(space) : -1;
    bool usable =
        type >= 0 && plist >= 0 && rank > 0 && rank <= 4 &&
        (H5Tequal(type, H5T_NATIVE_FLOAT) > 0 || H5Tequal(type, H5T_NATIVE_DOUBLE) > 0 ||
         H5Tequal(type, H5T_NATIVE_UCHAR) > 0 || H5Tequal(type, H5T_NATIVE_INT32) > 0) &&
        H5Pget_layout(plist) == H5D_CHUNKED;
    if (usable) {
        hsize_t chunk[4] = {};
        usable = H5Pget_chunk(plist, rank, chunk) == rank &&
                 known_filters(plist, H5Tget_size(type), &d.filters);
        d.chunk.assign(chunk, chunk + rank);
    }
    if (space >= 0) H5Sclose(space);
    if (plist >= 0) H5Pclose(plist);
    if (type >= 0) H5Tclose(type);
    if (!usable) {
        H5Dclose(d.id);
        return -1;
    }
    datasets_.push_back(d);
    return static_cast<int>(datasets_.size() - 1);
}

bool Hdf5ChunkFile::write_chunk(int dataset, const std::uint64_t *offset, const void *bytes,
                                std::size_t size) {
    quiet_errors();
    const Dataset &d = datasets_[static_cast<std::size_t>(dataset)];
    hsize_t at[4] = {};
    for (std::size_t i = 0; i < d.chunk.size(); ++i) at[i] = offset[i];
    // Filter mask 0: every filter of the pipeline has been applied.
    return H5Dwrite_chunk(d.id, H5P_DEFAULT, 0, at, size, bytes) >= 0;
}

bool Hdf5ChunkFile::place_chunk(int dataset, const std::uint64_t *offset, const void *bytes,
                                std::size_t size, Place *place) {
    *place = Place{};
    if (fd_ < 0) return write_chunk(dataset, offset, bytes, size);
    Deferral deferral;
    deferral.size = size;
    t_deferral = &deferral;
    const bool ok = write_chunk(dataset, offset, bytes, size);
    t_deferral = nullptr;
    if (!ok) return false;
    if (deferral.taken) {
        *place = Place{deferral.address, size, true};
        if (!grow(deferral.address + size)) return false;
        placed(deferral.address, size);
    }
    return true;
}

namespace {
// The address space the stores' mapping may take, the stretch of file
// allocated and mapped at a time, and the regions the mapping is let go of
// by; all multiples of the 2 MiB huge page.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kReserve = std::size_t{1} << 40;
constexpr std::uint64_t kStretch = std::uint64_t{64} << 20;
constexpr std::uint64_t kRegion = std::uint64_t{32} << 20;
constexpr std::size_t kRegions = kReserve / kRegion;
// Held by a region's count until the placing has gone past it.
constexpr std::int64_t kOpen = std::int64_t{1} << 60;
// Whether files store into a mapping (set_mapped_stores).
std::atomic<bool> g_mapped_stores{true};

// Calls each(region, bytes) for every region the bytes [address, address +
// size) fall in, with the count of them in it.
template <typename Each>
void in_regions(std::uint64_t address, std::size_t size, Each each) {
    const std::uint64_t end = address + size;
    for (std::uint64_t r = address / kRegion; r * kRegion < end; ++r)
        each(r, static_cast<std::int64_t>(std::min(end, (r + 1) * kRegion) -
                                          std::max(address, r * kRegion)));
}
}  // namespace

void Hdf5ChunkFile::set_mapped_stores(bool mapped) { g_mapped_stores = mapped; }

bool Hdf5ChunkFile::grow(std::uint64_t end) {
    const std::uint64_t mapped = mapped_.load(std::memory_order_relaxed);
    if (end <= mapped || no_mapping_ || !g_mapped_stores) return true;
    if (map_ == nullptr) {
        // The reservation starts on a huge page, so that the file's offsets
        // and the addresses agree on huge-page boundaries.
        void *p = ::mmap(nullptr, kReserve + kHugePage, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            no_mapping_ = true;  // stores are then pwrite calls
            return true;
        }
        reservation_ = p;
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
        map_ = reinterpret_cast<unsigned char *>((at + kHugePage - 1) & ~(kHugePage - 1));
        pending_.reset(new std::atomic<std::int64_t>[kRegions]);
        for (std::size_t r = 0; r < kRegions; ++r) pending_[r].store(kOpen);
    }
    const std::uint64_t size = (end + kStretch - 1) / kStretch * kStretch;
    if (size > kReserve) {
        no_mapping_ = true;  // beyond the reservation: pwrite from here on
        return true;
    }
    // fallocate, not posix_fallocate, which would write zeros where the file
    // system cannot allocate.
    int allocated;
    do {
        allocated =
            ::fallocate(fd_, 0, static_cast<off_t>(mapped), static_cast<off_t>(size - mapped));
    } while (allocated != 0 && errno == EINTR);
    if (allocated != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) return false;  // a full disk
        no_mapping_ = true;  // a file system that cannot allocate: pwrite
        return true;
    }
    void *p = ::mmap(map_ + mapped, size - mapped, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_FIXED, fd_, static_cast<off_t>(mapped));
    if (p == MAP_FAILED) {
        no_mapping_ = true;
        return true;
    }
    // Advice only: without huge pages the stores are merely slower.
    ::madvise(p, size - mapped, MADV_HUGEPAGE);
    mapped_.store(size, std::memory_order_release);
    return true;
}

// Counts the placed bytes [address, address + size) as waiting in their
// regions, and lets go of the regions the placing has gone well past once
// their stores are done (a chunk HDF5 places in one later, a small one in
// a block of its own, is stored all the same: its pages are mapped again).
void Hdf5ChunkFile::placed(std::uint64_t address, std::size_t size) {
    if (address + size > mapped_.load(std::memory_order_relaxed)) return;  // pwrite
    in_regions(address, size, [&](std::uint64_t r, std::int64_t n) {
        pending_[r].fetch_add(n, std::memory_order_relaxed);
    });
    const std::uint64_t end = address + size;
    while ((closed_ + 2) * kRegion <= end) {
        if (pending_[closed_].fetch_sub(kOpen, std::memory_order_acq_rel) == kOpen)
            ::madvise(map_ + closed_ * kRegion, kRegion, MADV_DONTNEED);
        ++closed_;
    }
}

void Hdf5ChunkFile::unmap() {
    if (reservation_ != nullptr) ::munmap(reservation_, kReserve + kHugePage);
    reservation_ = nullptr;
    map_ = nullptr;
    pending_.reset();
    mapped_.store(0);
    closed_ = 0;
    no_mapping_ = false;
}

bool Hdf5ChunkFile::store(const Place &place, const void *bytes) const {
    if (!place.pending) return true;
    const std::uint64_t address = place.address, end = address + place.size;
    if (end <= mapped_.load(std::memory_order_acquire)) {
        std::memcpy(map_ + address, bytes, place.size);
        // The region whose last store this was is let go of (once closed).
        in_regions(address, place.size, [&](std::uint64_t r, std::int64_t n) {
            if (pending_[r].fetch_sub(n, std::memory_order_acq_rel) == n)
                ::madvise(map_ + r * kRegion, kRegion, MADV_DONTNEED);
        });
        return true;
    }
    // One write at a time: the kernel takes writes to one file in turn
    // anyway, and threads queued here sleep, where threads queued in the
    // kernel spin.
    std::lock_guard<std::mutex> lock(store_mutex_);
    return write_all(fd_, bytes, place.size, place.address);
}

bool Hdf5ChunkFile::close() {
    unmap();
    // What HDF5 fails to close stays open in HDF5, which would try again at
    // the end of the process and fail worse: after a failure the file is
    // abandoned (its writer removes it) and closed again.
    bool ok = true;
    int error_number = 0;
    const auto closed = [&](herr_t status, herr_t (*again)(hid_t), hid_t id) {
        if (status >= 0) return;
        if (ok) error_number = errno;
        ok = false;
        abandon();
        again(id);
    };
    for (Dataset &d : datasets_)
        if (d.id >= 0) closed(H5Dclose(d.id), H5Dclose, d.id);
    datasets_.clear();
    if (file_ >= 0) closed(H5Fclose(file_), H5Fclose, file_);
    file_ = -1;
    driver_file_ = nullptr;
    fd_ = -1;
    if (!ok) errno = error_number;
    return ok;
}

}  // namespace vorpa_cli
