/*
 * Sorts each gain of a table into pass-through, multiply or divide, and keeps the answer so that
 * later lines cost one comparison. int16_gain_plan asks the thread's PlanCache, which compares the
 * table with its copy and rebuilds on a difference; the rebuild asks CheckedGains, which runs
 * reciprocal_matches_division for a gain it does not hold. The returned pointers are the cache's
 * own arrays, so the caller must not free them.
 */
#include "internal/line_gains.h"

#include <cstdlib>
#include <cstring>

#include "internal/fatal.h"

namespace {

constexpr char kUnit[] = "src/libvorpa/jplaeriallib";
constexpr char kNoMemory[] = "Out of Memory allocating buffer array.\n";
constexpr int kLargestSample = 32767;

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Outcomes of the check, remembered by gain value in a direct-mapped table:
// a value that collides with another is simply checked again.
class CheckedGains {
public:
    bool matches(double gain) {
        const std::uint64_t bits = bits_of(gain);
        Entry &entry = entries_[(bits ^ (bits >> 29) ^ (bits >> 47)) % kEntries];
        // An unused slot has bits 0, the pattern of a gain of +0.0, so without the flag that gain
        // would hit an entry never checked.
        if (!entry.used || entry.bits != bits) {
            entry.bits = bits;
            entry.matches = vorpa::reciprocal_matches_division(gain);
            entry.used = true;
        }
        return entry.matches;
    }

private:
    struct Entry {
        std::uint64_t bits = 0;
        bool used = false;
        bool matches = false;
    };
    static constexpr std::size_t kEntries = 251;
    Entry entries_[kEntries];
};

// The plan of the last gain table seen on this thread, with a copy of that
// table to recognise it.
class PlanCache {
public:
    ~PlanCache() { release(); }

    vorpa::GainPlan plan(const double *gain, std::size_t count) {
        // Comparing bytes lets a table holding a NaN match its copy, where == would force a
        // rebuild on every call. An empty table skips memcmp, as the pointers may be null.
        if (count != count_ ||
            (count > 0 && std::memcmp(gain, table_, count * sizeof *gain) != 0))
            rebuild(gain, count);
        return {step_, factor_};
    }

private:
    void release() {
        std::free(table_);
        std::free(factor_);
        std::free(step_);
        table_ = factor_ = nullptr;
        step_ = nullptr;
        // Zero capacity matters if an allocation in rebuild throws: the next non-empty table then
        // allocates all three arrays afresh instead of writing through a null one.
        count_ = capacity_ = 0;
    }

    void rebuild(const double *gain, std::size_t count) {
        if (count > capacity_) {
            release();
            table_ = static_cast<double *>(VORPA_CALLOC(count, sizeof(double), kNoMemory));
            factor_ = static_cast<double *>(VORPA_CALLOC(count, sizeof(double), kNoMemory));
            step_ = static_cast<vorpa::GainStep *>(
                VORPA_CALLOC(count, sizeof(vorpa::GainStep), kNoMemory));
            capacity_ = count;
        }
        count_ = 0;  // not a valid plan until it is complete
        for (std::size_t b = 0; b < count; ++b) {
            const double g = gain[b];
            table_[b] = g;
            if (g == 1.0) {
                step_[b] = vorpa::GainStep::kIdentity;
                factor_[b] = 1.0;
            } else if (checked_.matches(g)) {
                step_[b] = vorpa::GainStep::kMultiply;
                // Must stay the same expression as the inverse in reciprocal_matches_division,
                // since the check holds only for that rounded value.
                factor_[b] = 1.0 / g;
            } else {
                step_[b] = vorpa::GainStep::kDivide;
                factor_[b] = g;
            }
        }
        count_ = count;
    }

    double *table_ = nullptr;
    double *factor_ = nullptr;
    vorpa::GainStep *step_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    CheckedGains checked_;
};

thread_local PlanCache t_plans;

}  // namespace

namespace vorpa {

bool reciprocal_matches_division(double gain) {
    const double inverse = 1.0 / gain;
    std::uint32_t differences = 0;
    for (int v = 1; v <= kLargestSample; ++v) {
        const double sample = v;
        // XOR leaves a set bit wherever the two floats differ, and OR keeps it to the end. For
        // gain 2 and v 3 both sides are 1.5, adding nothing.
        differences |= bits_of(static_cast<float>(sample / gain)) ^
                       bits_of(static_cast<float>(sample * inverse));
    }
    return differences == 0;
}

GainPlan int16_gain_plan(const double *gain, std::size_t count) {
    return t_plans.plan(gain, count);
}

}  // namespace vorpa
