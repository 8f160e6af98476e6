// The hand-written 3 x 3 product of get_zenaz against GSL's general matrix
// multiply, bit for bit, on many random matrices and vectors: ordinary
// numbers of every scale, the unit axes and kilometre offsets get_zenaz
// passes, zeros of both signs, subnormals, infinities and NaN.
#include "internal/product3.h"

#include <gsl/gsl_blas.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A value drawn from a mix of the kinds that can reach the product.
double draw(std::mt19937_64 &rng) {
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    switch (kind(rng)) {
        case 0:
            return 0.0;
        case 1:
            return -0.0;
        case 2:
            return std::numeric_limits<double>::infinity();
        case 3:
            return -std::numeric_limits<double>::infinity();
        case 4:
            return std::numeric_limits<double>::quiet_NaN();
        case 5:
            return unit(rng) * std::numeric_limits<double>::denorm_min() * 1e6;
        case 6:
            return static_cast<float>(unit(rng));  // a single-precision axis component
        case 7:
            return unit(rng) * 1.496e8;  // towards the Sun, km
        default:
            return std::ldexp(unit(rng), exponent(rng));
    }
}

TEST(Product3Test, BitIdenticalToGslDgemm) {
    std::mt19937_64 rng(20261221);
    for (int n = 0; n < 200000; ++n) {
        double a[9], x[3];
        for (double &v : a) v = draw(rng);
        for (double &v : x) v = draw(rng);
        double want[3] = {-1.0, -1.0, -1.0}, got[3];
        gsl_matrix_view ma = gsl_matrix_view_array(a, 3, 3);
        gsl_matrix_view mx = gsl_matrix_view_array(x, 3, 1);
        gsl_matrix_view my = gsl_matrix_view_array(want, 3, 1);
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, &ma.matrix, &mx.matrix, 0.0,
                       &my.matrix);
        vorpa::product_3x3_by_3(a, x, got);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(bits_of(got[i]), bits_of(want[i]))
                << "case " << n << " row " << i << ": want " << want[i] << " got " << got[i]
                << "; a = " << a[3 * i] << " " << a[3 * i + 1] << " " << a[3 * i + 2]
                << ", x = " << x[0] << " " << x[1] << " " << x[2];
        }
    }
}

}  // namespace
