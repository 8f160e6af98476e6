// The 3 x 3 by 3 x 1 double-precision product written out by hand, with the
// very operations that GSL's general matrix multiply (gsl_blas_dgemm over
// GSL's own CBLAS, no transposition, factor 1, accumulation factor 0) runs:
// each result starts at +0, and the terms x[k] * a[i][k] are added in the
// order k = 0, 1, 2 as term + sum, a term whose matrix element is 0 being
// skipped.  Without fused multiply-adds (the library is built with
// -ffp-contract=off) the numbers are those of gsl_blas_dgemm, bit for bit, at
// a fraction of its cost.
//
// Where a NaN arises, which operand's NaN comes out depends on the operand
// order of the machine instruction, which C++ leaves to the compiler.  On
// x86-64 the multiplication and the addition are therefore issued with the
// operand order of GSL's CBLAS (the vector element and the term first), so
// that NaN results carry the same sign and payload too.
#pragma once

namespace vorpa {

namespace product3_detail {

#if defined(__x86_64__)
inline double times(double x, double a) {
    __asm__("mulsd %1, %0" : "+x"(x) : "x"(a));
    return x;
}
inline double plus(double term, double sum) {
    __asm__("addsd %1, %0" : "+x"(term) : "x"(sum));
    return term;
}
#else
inline double times(double x, double a) { return x * a; }
inline double plus(double term, double sum) { return term + sum; }
#endif

}  // namespace product3_detail

// y = a x; a is row-major (a[3 * i + k]).
inline void product_3x3_by_3(const double a[9], const double x[3], double y[3]) {
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double element = a[3 * i + k];
            if (element != 0.0)
                sum = product3_detail::plus(product3_detail::times(x[k], element), sum);
        }
        y[i] = sum;
    }
}

}  // namespace vorpa
