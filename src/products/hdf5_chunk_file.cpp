#include "hdf5_chunk_file.h"

#include <hdf5.h>

#include <cerrno>
#include <cstddef>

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

}  // namespace

// Destroyed before close(), the file was not finished (its writer failed):
// it is abandoned, its identifiers left open.  Closing a file whose write
// failed makes HDF5 write to it again, and HDF5 may crash doing so; the file
// is removed anyway, and the command's process ends without exit handlers.
Hdf5ChunkFile::~Hdf5ChunkFile() {
    if (file_ >= 0) abandon();
}

void Hdf5ChunkFile::abandon() { abandoned_ = true; }

bool Hdf5ChunkFile::open(const std::string &path) {
    quiet_errors();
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
    file_ = H5Fopen(path.c_str(), H5F_ACC_RDWR, fapl);
    H5Pclose(fapl);
    abandoned_ = false;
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

bool Hdf5ChunkFile::close() {
    bool ok = true;
    int error_number = 0;
    // A failed close is tried once more, so that HDF5 lets go of the file
    // where it can.
    if (abandoned_) {
        datasets_.clear();
        file_ = -1;
        return true;
    }
    const auto closed = [&](herr_t status, herr_t (*again)(hid_t), hid_t id) {
        if (status >= 0) return;
        if (ok) error_number = errno;
        ok = false;
        again(id);
    };
    quiet_errors();
    for (Dataset &d : datasets_)
        if (d.id >= 0) closed(H5Dclose(d.id), H5Dclose, d.id);
    datasets_.clear();
    if (file_ >= 0) closed(H5Fclose(file_), H5Fclose, file_);
    file_ = -1;
    if (!ok) errno = error_number;
    return ok;
}

}  // namespace vorpa_cli
