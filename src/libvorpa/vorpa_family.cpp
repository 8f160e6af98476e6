// The vorpa_ family: the scene routines with their fatal reports returned to
// the caller instead of ending the process.
//
// Each routine calls the exported routine it stands for inside a
// ReturningScope, so that the routine's boundary passes a Failure on instead
// of ending the process, and turns the Failure into the returned status and
// the caller's vorpa_error.  The routines' own scope keepers have released
// what the call had taken by the time the Failure arrives here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/fatal.h"
#include "internal/progress.h"
#include "vorpa.h"

namespace {

// Stores the report in err (when given), line end removed, and returns its
// status.
int report(const vorpa::Failure &failure, vorpa_error *err) {
    if (err != nullptr) {
        err->status = failure.status();
        std::snprintf(err->message, sizeof err->message, "%s", failure.line().c_str());
        const std::size_t n = std::strlen(err->message);
        if (n > 0 && err->message[n - 1] == '\n') err->message[n - 1] = '\0';
    }
    return failure.status();
}

// Runs `body` with failures returned: 0 with err cleared, or the report's
// status with err filled.
template <typename Body>
int returning(vorpa_error *err, Body &&body) {
    try {
        const vorpa::ReturningScope scope;
        body();
    } catch (const vorpa::Failure &failure) {
        return report(failure, err);
    } catch (const std::bad_alloc &) {
        return report(vorpa::allocation_failure(), err);
    }
    if (err != nullptr) {
        err->status = 0;
        err->message[0] = '\0';
    }
    return 0;
}

// A name not given (NULL) is an empty one: no file, or for a header the
// library's own "not a valid scene" report.
const char *name_or_empty(const char *name) { return name != nullptr ? name : ""; }

}  // namespace

extern "C" {

int vorpa_open_prism(const char *hdr, PrismPrivateData **out, vorpa_error *err) {
    PrismPrivateData *scene = nullptr;
    // open_prism closes a scene it could not finish and nulls `scene`.
    const int status = returning(err, [&] { open_prism(name_or_empty(hdr), &scene); });
    if (out != nullptr)
        *out = scene;
    else
        close_prism(scene);
    return status;
}

int vorpa_read_prism(PrismPrivateData *scene, int32_t line, vorpa_error *err) {
    return returning(err, [&] { read_prism(scene, line); });
}

void vorpa_close_prism(PrismPrivateData *scene) { close_prism(scene); }

int vorpa_open_aviris(const char *hdr, const char *image, const char *nav, const char *gain,
                      AvirisPrivateData **out, vorpa_error *err) {
    AvirisPrivateData *scene = nullptr;
    // open_aviris closes a scene it could not finish and nulls `scene`.
    const int status = returning(err, [&] {
        open_aviris(name_or_empty(hdr), name_or_empty(image), name_or_empty(nav),
                    name_or_empty(gain), &scene);
    });
    if (out != nullptr)
        *out = scene;
    else
        vorpa_close_aviris(scene);
    return status;
}

int vorpa_read_aviris(AvirisPrivateData *scene, int32_t line, vorpa_error *err) {
    return returning(err, [&] { read_aviris(scene, line); });
}

void vorpa_close_aviris(AvirisPrivateData *scene) {
    if (scene == nullptr) return;
    close_aviris(scene);
    std::free(scene);
}

int vorpa_check_descriptor(const char *path, char *hdr, char *image, char *nav, char *gain,
                           int32_t len, int32_t *is_descriptor, vorpa_error *err) {
    int32_t found = 0;
    const int status = returning(err, [&] {
        found = checkAvProcessFile(name_or_empty(path), hdr, image, nav, gain, len);
    });
    if (is_descriptor != nullptr) *is_descriptor = status == 0 ? found : 0;
    return status;
}

void vorpa_set_log(void (*fn)(void *ctx, const char *line), void *ctx) {
    vorpa::set_progress_log(fn, ctx);
}

}  // extern "C"
