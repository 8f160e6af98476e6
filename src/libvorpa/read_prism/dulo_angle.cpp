// Valid-angle selection for the PRISM callers, with a remembered angle.
#include <cstdint>

#include "vorpa.h"

extern "C" {

// The first valid angle of angles[0..count-1], remembered in *remembered; the
// remembered angle, unchanged, when there is none (or count <= 0).  An angle
// is invalid when it is less than or equal to the threshold taken as a float;
// NaN is valid.  The rule is exactly that of getValidAngleB, which does the
// work.
float getValidDuloAngle(const float *angles, int32_t count, int32_t threshold,
                        float *remembered) {
    return getValidAngleB(angles, count, threshold, remembered);
}

}  // extern "C"
