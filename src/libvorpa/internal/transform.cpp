// The UTM-to-geographic transform of a scene and the conversion of many grid
// points through it, shared by the AVIRIS and PRISM line readers and the
// exported converters.
#include "internal/transform.h"

#include <cstdio>

#include "internal/fatal.h"
#include "internal/open_scope.h"

namespace vorpa {

PJ *create_utm_transform(int zone, bool south, const TransformMessages &messages) {
    // The scene interface makes a transform per reading thread instead.
    if (in_scene_open()) return nullptr;
    char source[1024];
    utm_definition(zone, south, source, sizeof source);

    // PROJ would add its own diagnostic line on standard error for a zone it
    // refuses; the scene's one-line report below says what failed, so PROJ's
    // log is silenced while the transform is built and restored afterwards.
    const PJ_LOG_LEVEL previous = proj_log_level(nullptr, PJ_LOG_NONE);
    PJ *first =
        proj_create_crs_to_crs(nullptr, source, scene_files::kGeographicDefinition, nullptr);
    if (first == nullptr) {
        proj_log_level(nullptr, previous);
        fatal_plain(stdout, kStatusFailure, "%s\n", messages.first);
    }
    // Longitude first, latitude second.
    PJ *normalized = proj_normalize_for_visualization(nullptr, first);
    proj_destroy(first);
    proj_log_level(nullptr, previous);
    if (normalized == nullptr)
        fatal_plain(stdout, kStatusFailure, "%s\n", messages.visualization);
    return normalized;
}

void transform_points(PJ *pj, std::size_t n, double *x, double *y) {
    if (n == 0) return;
    // One PROJ call for all points.  With no z and no t array PROJ converts
    // each point as (x, y, 0, +inf) through proj_trans, in place.
    proj_trans_generic(pj, PJ_FWD, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0,
                       nullptr, 0, 0);
}

}  // namespace vorpa
