// The one status of the library's returning interfaces (the scene interface,
// and the products built on it): a vorpa_status, the errno behind it, and one
// sentence that names the file and what is wrong with it.
//
// Inside, a failure is thrown as a StatusError where it is found, so that on
// its way up the scope keepers close files and release memory; at the
// interface's boundary at_boundary() turns whatever was thrown into a Status,
// which the C entry point hands its caller (for the scene interface through
// its vorpa_scene_error).  Nothing here prints or ends the process, and no
// status is ever read back out of a message's text.
//
// The record routines keep their own reports (internal/fatal.h): a line and
// an exit status, printed at their boundary and ending the process, as they
// always did.
#pragma once

#include <locale.h>
#include <string.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "internal/fatal.h"
#include "vorpa.h"

namespace vorpa {

struct Status {
    vorpa_status code = VORPA_OK;
    int sys_errno = 0;    // errno behind the failure, or 0
    std::string message;  // "" when ok
    bool ok() const { return code == VORPA_OK; }
};

// A Status on its way to the boundary.
class StatusError : public std::exception {
public:
    explicit StatusError(Status status) : status_(std::move(status)) {}
    const Status &status() const { return status_; }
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

// The boundary of a returning interface: runs `body` and gives the Status it
// ended with (ok when it returned).  `subject` names what the call was about
// in the report of a failed allocation ("<subject>: not enough memory to
// <doing>"); a record routine's report that reached it (none should) is a
// format fault of the subject, its line kept as it stands.
template <typename Body>
Status at_boundary(const std::string &subject, const char *doing, Body &&body) {
    try {
        body();
        return Status{};
    } catch (const StatusError &failure) {
        return failure.status();
    } catch (const std::bad_alloc &) {
        return Status{VORPA_ERR_NO_MEMORY, ENOMEM, subject + ": not enough memory to " + doing};
    } catch (const Failure &failure) {
        return Status{VORPA_ERR_FORMAT, 0, subject + ": " + failure.line()};
    }
}

}  // namespace vorpa
