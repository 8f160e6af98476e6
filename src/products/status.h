// How the products report: every call of the products API returns a Status;
// inside, a failure is a Failure exception, thrown where it is found and
// caught at the API's boundary (products.cpp), so that on its way up the
// scope keepers close the files and remove any temporary output.  Nothing of
// the products ends the process or prints.
#pragma once

#include <stdexcept>
#include <string>

#include "vorpa.h"

namespace vorpa_products {

// The outcome of a products call: VORPA_OK, or the kind of failure (the
// scene interface's codes) and one sentence that names the file and what is
// wrong with it.
struct Status {
    vorpa_status code = VORPA_OK;
    std::string message;
    // The scene's own files are at fault (the scene interface's report of a
    // file that cannot be opened or is not a valid scene), not the request
    // or the output.
    bool scene_files = false;

    bool ok() const { return code == VORPA_OK; }
};

// A failure inside the products.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string &message, vorpa_status code = VORPA_ERR_IO,
                     bool scene_files = false)
        : std::runtime_error(message), code_(code), scene_files_(scene_files) {}
    vorpa_status code() const { return code_; }
    bool scene_files() const { return scene_files_; }
    Status status() const { return Status{code_, what(), scene_files_}; }

private:
    vorpa_status code_;
    bool scene_files_;
};

}  // namespace vorpa_products
