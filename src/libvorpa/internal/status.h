// The boundary of the library's returning interfaces (the scene interface):
// the Status and StatusError they report through are the one status type of
// the library, the products and the command (vorpa_status.h); here a failure
// thrown below becomes the Status the C entry point hands its caller (for the
// scene interface through its vorpa_scene_error).  Nothing here prints or
// ends the process, and no status is ever read back out of a message's text.
//
// The record routines keep their own reports (internal/fatal.h): a line and
// an exit status, printed at their boundary and ending the process, as they
// always did.
#pragma once

#include <cerrno>
#include <new>
#include <string>

#include "internal/fatal.h"
#include "vorpa_status.h"

namespace vorpa {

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
