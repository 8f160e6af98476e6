/*
 * Loads GDAL at most once, fills one shared table of function pointers, and on each call returns
 * that table or throws the failure kept from loading.
 */
#include "gdal_calls.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "status.h"

namespace vorpa_cli {

const GdalFunctions &gdal(const char *command) {
    static GdalFunctions functions;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        // The library the command was built against, by its run-time name.
        void *library = ::dlopen(VORPA_GDAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char *why = ::dlerror();
            // Stored, not thrown: an exception leaving call_once would keep the flag unset, and
            // the next call would load again.
            failure = std::string("cannot load GDAL (" VORPA_GDAL_LIBRARY "): ") +
                      (why != nullptr ? why : "no reason given");
            return;
        }
        GdalFunctions loaded;
// Only the first missing name is kept, and one is enough to leave the shared table unfilled.
#define VORPA_GDAL_LOAD(name)                                                       \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(::dlsym(library, #name)); \
    if (loaded.name == nullptr && failure.empty())                                  \
        failure = "GDAL (" VORPA_GDAL_LIBRARY ") has no " #name;
        VORPA_GDAL_FUNCTIONS(VORPA_GDAL_LOAD)
#undef VORPA_GDAL_LOAD
        if (failure.empty()) functions = loaded;
    });
    (void)command;
    if (!failure.empty()) throw vorpa_products::Failure(failure, VORPA_ERR_UNSUPPORTED);
    return functions;
}

}  // namespace vorpa_cli
