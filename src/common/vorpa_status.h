// The one status type of the library's returning interfaces, the products
// built on them and the `vorpa` command: a vorpa_status, the errno behind it,
// one sentence that names the file and what is wrong with it, and whether the
// scene's own files are at fault.
//
// Inside, a failure is thrown as a StatusError where it is found, so that on
// its way up the scope keepers close files, release memory and remove any
// temporary output; at an interface's boundary it becomes a Status again
// (the scene interface's at_boundary, the products' guarded call), which the
// caller gets.  Nothing here prints or ends the process, and no status is
// ever read back out of a message's text.
//
// A build-time header of the library and the products: never installed, the
// installed interface stays vorpa.h alone.
#pragma once

#include <locale.h>
#include <string.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "vorpa.h"

namespace vorpa {

struct Status {
    vorpa_status code = VORPA_OK;
    int sys_errno = 0;    // errno behind the failure, or 0
    std::string message;  // "" when ok
    // The scene's own files are at fault (a file that cannot be opened or is
    // not a valid scene), not the request or the output: the command ends
    // with status 255 for it.
    bool scene_files = false;
    bool ok() const { return code == VORPA_OK; }
};

// A Status on its way to the boundary.
class StatusError : public std::exception {
public:
    explicit StatusError(Status status) : status_(std::move(status)) {}
    // The failure `code` reported by `message`.
    explicit StatusError(std::string message, vorpa_status code = VORPA_ERR_IO,
                         bool scene_files = false)
        : status_(Status{code, 0, std::move(message), scene_files}) {}
    const Status &status() const { return status_; }
    vorpa_status code() const { return status_.code; }
    bool scene_files() const { return status_.scene_files; }
    const char *what() const noexcept override { return status_.message.c_str(); }

private:
    Status status_;
};

[[noreturn]] inline void raise_status(vorpa_status code, std::string message,
                                      int sys_errno = 0) {
    throw StatusError(Status{code, sys_errno, std::move(message)});
}

// "<path>: <strerror(error)>" with the status that errno stands for; the
// system's sentence in English whatever the caller's locale.
[[noreturn]] inline void raise_errno(const std::string &path, int error) {
    // Created once; lives for the process.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string text = c_locale != static_cast<locale_t>(0) ? strerror_l(error, c_locale)
                                                                  : std::strerror(error);
    const vorpa_status code = error == ENOENT || error == ENOTDIR ? VORPA_ERR_NOT_FOUND
                              : error == ENOMEM                   ? VORPA_ERR_NO_MEMORY
                                                                  : VORPA_ERR_IO;
    raise_status(code, path + ": " + text, error);
}

}  // namespace vorpa
