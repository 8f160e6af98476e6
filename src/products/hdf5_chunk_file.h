// A NetCDF-4 file that netCDF-C has defined and closed, opened again through
// HDF5 (the same library netCDF-C uses) to store chunks of its chunked
// variables directly: chunks filtered beforehand, as the variable's own
// filter pipeline would, go in with H5Dwrite_chunk, so that the file stays a
// standard NetCDF-4 file with its filters, chunk sizes and attributes as
// netCDF-C defined them.
//
// The file is opened through a file driver of our own, a plain POSIX one
// like HDF5's default, with one difference: place_chunk() lets HDF5 index a
// chunk and reserve its bytes without writing them, and store() then writes
// them at that place from any thread.  The order of place_chunk() calls
// alone decides the file's layout, so a writer that places chunks in a fixed
// order and stores them on many threads at once writes the same file as one
// thread would.
//
// The stores copy the bytes into a shared mapping of the file (huge pages
// where the system gives them), whose space is allocated beforehand
// (fallocate), a stretch at a time, as the chunks are placed: many threads
// store at once, where writes to one file would take turns in the kernel,
// and a full disk is reported when a chunk is placed, never when it is
// stored.  The mapping is let go of region by region behind the placing.
// Where the file system cannot allocate or map, stores are pwrite calls.
//
// HDF5 calls (everything but store()) may come from any one thread at a
// time; store() from any number at once, until close().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chunk_pipeline.h"

namespace vorpa_cli {

class Hdf5ChunkFile {
public:
    Hdf5ChunkFile() = default;
    ~Hdf5ChunkFile();
    Hdf5ChunkFile(const Hdf5ChunkFile &) = delete;
    Hdf5ChunkFile &operator=(const Hdf5ChunkFile &) = delete;

    // Opens `path` for writing; false when HDF5 cannot.
    bool open(const std::string &path);

    // The index of the chunked float32, float64, int32 or unsigned byte variable
    // `name` (a path such as "location/lon" for one inside a group), with its
    // filters and chunk shape; -1 when there is no such variable, when it is
    // not chunked of those types in this machine's byte order, or when its filters
    // are other than byte shuffle and deflate (in that order, either or both).
    int dataset(const char *name);
    const ChunkFilters &filters(int dataset) const { return datasets_[dataset].filters; }
    // Elements per chunk along each dimension, outermost first.
    const std::vector<std::uint64_t> &chunk_shape(int dataset) const {
        return datasets_[dataset].chunk;
    }

    // Stores one filtered chunk whose first element is at `offset`.
    bool write_chunk(int dataset, const std::uint64_t *offset, const void *bytes,
                     std::size_t size);

    // Where the bytes of a placed chunk go.
    struct Place {
        std::uint64_t address = 0;
        std::size_t size = 0;
        bool pending = false;  // false: HDF5 has written them already
    };
    // Records one filtered chunk whose first element is at `offset` in the
    // dataset's index and reserves its place in the file; its bytes are then
    // written by store(*place, bytes) before close().  `bytes` must hold the
    // chunk already and stay unchanged until stored (HDF5 may keep a copy of
    // bytes that fall into its own buffers).  False when HDF5 fails.
    bool place_chunk(int dataset, const std::uint64_t *offset, const void *bytes,
                     std::size_t size, Place *place);
    // Whether the files opened from now on store into a mapping (the
    // default) or write every chunk with pwrite, as on a file system that
    // cannot allocate space; for the tests of both.
    static void set_mapped_stores(bool mapped);

    // Writes a placed chunk's bytes; thread-safe.  False with errno set when
    // the system refuses (a full disk).
    bool store(const Place &place, const void *bytes) const;

    // Closes the datasets and the file; false when HDF5 reports a failure
    // (the file is then abandoned: closed without the writes that failed).
    bool close();
    // Drops every later write to the file: one that is to be removed can
    // then be closed whatever the disk refuses.  The destructor abandons a
    // file not closed before.
    void abandon();

private:
    struct Dataset {
        std::int64_t id = -1;
        ChunkFilters filters;
        std::vector<std::uint64_t> chunk;
    };
    std::int64_t file_ = -1;
    int fd_ = -1;                  // the open file's descriptor, for store()
    void *driver_file_ = nullptr;  // the driver's state of the open file
    std::vector<Dataset> datasets_;
    mutable std::mutex store_mutex_;

    // Makes the file at least `end` bytes long, mapped for store(); false
    // with errno when the system refuses the space (the stores fall back to
    // pwrite where it is mapping, not space, that it refuses).
    bool grow(std::uint64_t end);
    void placed(std::uint64_t address, std::size_t size);
    void unmap();
    // The stores' mapping: a reserved stretch of address space whose first
    // mapped_ bytes map the file's, space the file holds (allocated, so
    // that a store never meets a full disk); a count per region of the bytes
    // placed there and not yet stored.
    void *reservation_ = nullptr;
    unsigned char *map_ = nullptr;
    std::atomic<std::uint64_t> mapped_{0};
    std::unique_ptr<std::atomic<std::int64_t>[]> pending_;
    std::uint64_t closed_ = 0;  // regions below it let go of once stored
    bool no_mapping_ = false;
};

}  // namespace vorpa_cli
