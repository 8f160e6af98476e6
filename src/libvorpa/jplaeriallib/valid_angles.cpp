// Valid-angle selection: picks a valid angle out of an array that may hold
// fill values, to stand in for an invalid one.
//
// An element is invalid when it is less than or equal to the threshold
// (converted to the element type); every other element is valid, NaN
// included, since NaN compares false.
#include "vorpa.h"

extern "C" {

// The first valid element of angles[0 .. count - 1], or the last element when
// none is valid.  With count <= 0 the result is angles[0]: the array must hold
// that one element.
double getValidAngle(const double *angles, int32_t count, int32_t threshold) {
    if (count <= 0) return angles[0];
    const double limit = static_cast<double>(threshold);
    for (int32_t i = 0; i < count; ++i)
        if (!(angles[i] <= limit)) return angles[i];
    return angles[count - 1];
}

// The first valid element of angles[0 .. count - 1], which is also stored in
// *remembered; when none is valid (count <= 0 included), *remembered as it
// stands.
float getValidAngleB(const float *angles, int32_t count, int32_t threshold, float *remembered) {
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
