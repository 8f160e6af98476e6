// Valid-angle selection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vorpa.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string describe(const std::vector<double> &a) {
    std::string text;
    for (double v : a) text += std::to_string(v) + " ";
    return text;
}

// Compares so that a NaN expected value wants a NaN result.
void expect_same(double got, double want) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << "want NaN got " << got;
    else
        EXPECT_EQ(got, want);
}

TEST(ValidAngle, FirstValidElementElseTheLast) {
    struct Case {
        std::vector<double> angles;
        int32_t threshold;
        double want;
    };
    const Case cases[] = {
        {{-9999, -9999, 30, 31}, -9999, 30},
        {{12, -9999}, -9999, 12},
        {{-9999, -9999}, -9999, -9999},       // none valid: the last element
        {{-10000, -9999.5}, -9999, -9999.5},  // none valid: the last, not the first
        {{-9999, -9998.5}, -9999, -9998.5},   // just above the threshold is valid
        {{-12000, -9999, 0}, -9999, 0},
        {{5, 6}, 5, 6},                   // equal to the threshold is invalid
        {{-9999, kNaN, 3}, -9999, kNaN},  // NaN counts as valid
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.angles) + "threshold " + std::to_string(c.threshold));
        expect_same(
            getValidAngle(c.angles.data(), static_cast<int32_t>(c.angles.size()), c.threshold),
            c.want);
    }
}

TEST(ValidAngle, CountOfZeroOrLessGivesTheFirstElement) {
    const double angles[] = {-9999.0, 40.0};
    EXPECT_EQ(getValidAngle(angles, 0, -9999), -9999.0);
    EXPECT_EQ(getValidAngle(angles, -3, -9999), -9999.0);
    EXPECT_EQ(getValidAngle(angles, 1, -9999), -9999.0);  // only a[0] looked at
}

TEST(ValidAngleB, HandsOutAndRemembersTheFirstValidElement) {
    struct Case {
        std::vector<float> angles;
        int32_t count;
        float remembered_before;
        float want;
        float remembered_after;
    };
    const Case cases[] = {
        {{-9999, -9999}, 2, 45, 45, 45},
        {{-9999, 20}, 2, 45, 20, 20},
        {{-9999, 20}, 0, 45, 45, 45},
        {{-9999, 20}, -1, 45, 45, 45},
        {{-9999, 20}, 1, 45, 45, 45},  // the count limits the search
        {{-9998.5f, 20}, 2, 45, -9998.5f, -9998.5f},
        {{-9999.5f, 20}, 2, 45, 20, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " first " +
                     std::to_string(c.angles[0]));
        float remembered = c.remembered_before;
        EXPECT_EQ(getValidAngleB(c.angles.data(), c.count, -9999, &remembered), c.want);
        EXPECT_EQ(remembered, c.remembered_after);
    }
}

TEST(ValidAngleB, NaNIsHandedOutAsValid) {
    const float angles[] = {-9999.0f, std::numeric_limits<float>::quiet_NaN(), 7.0f};
    float remembered = 45.0f;
    EXPECT_TRUE(std::isnan(getValidAngleB(angles, 3, -9999, &remembered)));
    EXPECT_TRUE(std::isnan(remembered));
}

TEST(ValidAngleB, ThresholdComparedInSinglePrecision) {
    // 16777219 is not a float32: as a float the threshold is 16777220, so the
    // angle 16777220 is invalid against it (it would be valid in double).
    const float angles[] = {16777220.0f, 5e7f};
    float remembered = 45.0f;
    EXPECT_EQ(getValidAngleB(angles, 2, 16777219, &remembered), 5e7f);
}

}  // namespace
