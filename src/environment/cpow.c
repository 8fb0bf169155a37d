/* The library complex power z^w, kept in a C translation unit of its own so that the call is
   always the C library's cpow and never folded by the compiler for a constant exponent. */
#include <complex.h>

/* glibc defines CMPLX only for GCC 4.7 and later, which clang does not claim to be; both compilers
   have the builtin it stands for (a complex from two doubles, the imaginary part kept as is). */
#ifndef CMPLX
#define CMPLX(x, y) __builtin_complex((double)(x), (double)(y))
#endif

void pemarch_cpow(double zr, double zi, double wr, double wi, double* rr, double* ri)
{
    const double complex r = cpow(CMPLX(zr, zi), CMPLX(wr, wi));
    *rr = creal(r);
    *ri = cimag(r);
}
