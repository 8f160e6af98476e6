// A NetCDF-4 file that netCDF-C has defined and closed, opened again through
// HDF5 (the same library netCDF-C uses) to store chunks of its chunked
// variables directly: chunks filtered beforehand, as the variable's own
// filter pipeline would, go in with H5Dwrite_chunk, so that the file stays a
// standard NetCDF-4 file with its filters, chunk sizes and attributes as
// netCDF-C defined them.
//
// Calls may come from any one thread at a time (the chunk pipeline's writer
// thread for write_chunk, the caller's thread for the rest).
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

    // The index of the chunked float32, float64 or unsigned byte variable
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

    // Closes the datasets and the file; false when HDF5 reports a failure.
    bool close();

private:
    struct Dataset {
        std::int64_t id = -1;
        ChunkFilters filters;
        std::vector<std::uint64_t> chunk;
    };
    std::int64_t file_ = -1;
    std::vector<Dataset> datasets_;
};

}  // namespace vorpa_cli
