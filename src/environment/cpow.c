/* The library complex power z^w, kept in a C translation unit of its own so that the call is
   always the C library's cpow and never folded by the compiler for a constant exponent. */
#include <complex.h>

void pemarch_cpow(double zr, double zi, double wr, double wi, double* rr, double* ri)
{
    const double complex r = cpow(CMPLX(zr, zi), CMPLX(wr, wi));
    *rr = creal(r);
    *ri = cimag(r);
}
