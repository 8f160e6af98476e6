// Scope keepers of the read_aviris unit: a work file closed and a malloc'd
// work block released when the keeper goes out of scope.  Internal.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vorpa {
namespace aviris {

// Closes a stream (null allowed) when it goes out of scope.
struct FileCloser {
    std::FILE *fp;
    ~FileCloser() {
        if (fp != nullptr) std::fclose(fp);
    }
};

// Holds a malloc'd block until it goes out of scope.
template <typename T>
struct Freed {
    T *p;
    ~Freed() { std::free(p); }
};

}  // namespace aviris
}  // namespace vorpa
