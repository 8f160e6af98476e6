// How the products report: every call of the products API returns a Status;
// inside, a failure is a Failure exception, thrown where it is found and
// caught at the API's boundary (products.cpp), so that on its way up the
// scope keepers close the files and remove any temporary output.  Nothing of
// the products ends the process or prints.
//
// Both are the library's own status type (vorpa_status.h): the scene
// interface, the products and the command report through one type.  A
// Failure is made from its sentence, its code (VORPA_ERR_IO unless given)
// and whether the scene's own files are at fault.
#pragma once

#include "vorpa_status.h"

namespace vorpa_products {

// The outcome of a products call: VORPA_OK, or the kind of failure (the
// scene interface's codes) and one sentence that names the file and what is
// wrong with it.
using Status = vorpa::Status;

// A failure inside the products.
using Failure = vorpa::StatusError;

}  // namespace vorpa_products
