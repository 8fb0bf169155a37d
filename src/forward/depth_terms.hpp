// Per-depth terms of the range-step operator that depend on the sound speed CWATER(k), with
// their tangent and adjoint beside them so the three marches share one definition.
//
// The squared refractive index made complex by the attenuation,
//   W = n^2 + i n^2 ATTW / D,   n = C0 / c,
// enters the potential A = i (K0/2) (W - 1). D converts dB per wavelength into the imaginary part
// of the squared index: 20 pi log10(e) rounded to single precision and widened.
#pragma once

#include "environment/cplx.hpp"

namespace pemarch {

inline constexpr double ATTEN_DB = 27.287527084350586;  // dB per wavelength -> Im of n^2 factor
inline constexpr double LN10 = 2.302585092994046;       // natural logarithm of 10

// Squared complex index of a medium of sound speed c (m/s) and attenuation att (dB/wavelength).
inline cplx squared_index(double C0, double c, double att)
{
    const double n = C0 / c;
    return {n * n, (n * n * att) / ATTEN_DB};
}

// A = (W - 1) x (0 + (K0/2) i): real part -Im(W) K0/2, imaginary part (Re(W) - 1) K0/2.
inline cplx potential(double C0, double c, double ATTW, double K0)
{
    const cplx W = squared_index(C0, c, ATTW);
    const cplx half_k0_i = cscale(K0, cplx{0.0, 0.5});
    return cmul(cplx{W.re - 1.0, W.im}, half_k0_i);
}

// dA for a change cd of the sound speed:
//   n' = -C0 cd / c^2,  A' = i (K0/2) (2 n n' + i 2 n n' ATTW / D)
//   Re A' = -K0 ATTW n n' / D,  Im A' = K0 n n'.
inline cplx potential_d(double C0, double c, double cd, double ATTW, double K0)
{
    const double n = C0 / c;
    const double nd = -C0 * cd / (c * c);
    return {-K0 * ATTW * n * nd / ATTEN_DB, K0 * n * nd};
}

// Adjoint of A = i (K0/2) (W(n) - 1), n = C0/c: the amount that AB adds to the adjoint of c.
//   wB = AB conj(i K0/2) = ((K0/2) Im AB, -(K0/2) Re AB)
//   nB = Re(wB conj(dW/dn)),  dW/dn = 2n + i 2 ATTW n / D
//   cB = -C0 nB / c^2
inline double potential_b(double C0, double c, cplx AB, double ATTW, double K0)
{
    const double wb_re = (K0 / 2.0) * AB.im;
    const double wb_im = -(K0 / 2.0) * AB.re;
    const double n = C0 / c;
    const double nb = wb_re * 2.0 * n + wb_im * 2.0 * ATTW * n / ATTEN_DB;
    return C0 * nb / (c * c);
}

}  // namespace pemarch
