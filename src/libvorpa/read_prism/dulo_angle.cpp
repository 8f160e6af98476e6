// Valid-angle selection for the PRISM callers, with a remembered angle.
#include <cstdint>

#include "vorpa.h"

extern "C" {

// The first valid angle of angles[0..count-1], remembered in *remembered; the
// remembered angle, unchanged, when there is none (or count <= 0).
// Notes:
//  1. An angle is invalid when it is less than or equal to the threshold,
//     taken as a float.  Every other angle is valid, NaN included (the test
//     is written so that NaN passes it).
//  2. It behaves exactly as getValidAngleB.
float getValidDuloAngle(const float *angles, int32_t count, int32_t threshold,
                        float *remembered) {
    const float limit = static_cast<float>(threshold);
    for (int32_t i = 0; i < count; ++i) {
        if (!(angles[i] <= limit)) {
            *remembered = angles[i];
            return angles[i];
        }
    }
    return *remembered;
}

}  // extern "C"
