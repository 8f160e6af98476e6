// How the scan-line readers apply the gain of a band to a positive sample.
//
// The result the readers must give is v / gain[b], divided in double
// precision and rounded to float32.  Two cheaper forms give the very same
// number in known cases:
//  - a gain of exactly 1.0: the division is the identity;
//  - for int16 samples, a multiplication by 1 / gain where a check over every
//    positive int16 value (1 to 32767) shows that it rounds to the same
//    float32 as the division.  Most gains pass; some do not (for example
//    1337.5927196969351 at the sample 2503), and those keep the division.
// The check runs once per distinct gain value and thread; its outcome is
// remembered, and the plan of a gain table is rebuilt only when the table
// changes, so that a scene read line by line pays for it once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorpa {

enum class GainStep : std::uint8_t {
    kIdentity,  // gain exactly 1.0: the sample itself
    kMultiply,  // v * factor, factor = 1 / gain, proven equal to the division
    kDivide,    // v / factor, factor = gain
};

// True when (float)((double)v * (1.0 / gain)) has the same bits as
// (float)((double)v / gain) for every v from 1 to 32767.  Runs the whole
// check on every call (about 33,000 divisions).
bool reciprocal_matches_division(double gain);

// The steps of an int16 gain table: step[b] and factor[b] for b < count.
struct GainPlan {
    const GainStep *step;
    const double *factor;
};

// The plan of `gain[0..count)` for int16 samples, held per thread and valid
// until the next call on the same thread.  A table equal to the previous
// one returns the previous plan without any check.  Ends the process with
// the scan-line readers' allocation report when no memory can be had.
GainPlan int16_gain_plan(const double *gain, std::size_t count);

}  // namespace vorpa
