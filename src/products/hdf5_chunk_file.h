// A NetCDF-4 file that netCDF-C has defined and closed, opened again through
// HDF5's public interface (the same library netCDF-C uses, its default file
// driver) to store chunks of its chunked variables directly: chunks
// filtered beforehand, as the variable's own filter pipeline would, go in
// with H5Dwrite_chunk, so that the file stays a standard NetCDF-4 file with
// its filters, chunk sizes and attributes as netCDF-C defined them.
//
// HDF5 lays a chunk's bytes out where the file ends when it is written, so
// the order of write_chunk() calls alone decides the file: a writer that
// filters chunks on many threads and writes them in a fixed order from one
// writes the same file on any number of threads.  Every call comes from one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // Stores one filtered chunk whose first element is at `offset`; false
    // (errno set where the system gave a reason) when HDF5 fails.
    bool write_chunk(int dataset, const std::uint64_t *offset, const void *bytes,
                     std::size_t size);

    // Closes the datasets and the file; false when HDF5 reports a failure.
    bool close();
    // Gives up a file that is to be removed after a failed write: close()
    // then leaves HDF5's identifiers of it open (closing them would make
    // HDF5 write to it again) and reports nothing.  The destructor abandons
    // a file not closed before.
    void abandon();

private:
    struct Dataset {
        std::int64_t id = -1;
        ChunkFilters filters;
        std::vector<std::uint64_t> chunk;
    };
    std::int64_t file_ = -1;
    std::vector<Dataset> datasets_;
    bool abandoned_ = false;
};

}  // namespace vorpa_cli
