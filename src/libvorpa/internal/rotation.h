// Cosine and sine of a scene's grid rotation, taken once and reused for every
// line while the rotation stays the same (the line readers build each line's
// grid from them).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vorpa.h"

namespace vorpa {

class RotationCosines {
public:
    // Makes cos() and sin() those of deg2rad(degrees).
    void set(double degrees) {
        std::uint64_t bits;
        std::memcpy(&bits, &degrees, sizeof bits);
        if (valid_ && bits == bits_) return;
        const double r = deg2rad(degrees);
        cos_ = std::cos(r);
        sin_ = std::sin(r);
        bits_ = bits;
        valid_ = true;
    }
    double cos() const { return cos_; }
    double sin() const { return sin_; }

private:
    std::uint64_t bits_ = 0;
    bool valid_ = false;
    double cos_ = 1.0;
    double sin_ = 0.0;
};

}  // namespace vorpa
