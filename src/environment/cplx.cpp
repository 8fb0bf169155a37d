/*
 * Takes the square root by passing exponent 0.5 + 0i to the C wrapper.
 */
#include "environment/cplx.hpp"

extern "C" void pemarch_cpow(double zr, double zi, double wr, double wi, double* rr, double* ri);

namespace pemarch {

cplx cpow_half(cplx z)
{
    cplx r{};
    pemarch_cpow(z.re, z.im, 0.5, 0.0, &r.re, &r.im);
    return r;
}

}  // namespace pemarch
