// Transmission loss of a field value and its tangent and adjoint, side by side.
//
// The envelope u carries no cylindrical spreading, so the loss of the pressure u/sqrt(r) is
//   POBS = -10 log10(p) + 10 log10(r),  p = |u|^2,  r = DR n metres at range step n,
// and 0 where p is 0 (the field is zero or its square underflows). A NaN p takes the first branch.
#pragma once

#include <cmath>

#include "environment/cplx.hpp"
#include "forward/depth_terms.hpp"

namespace pemarch {

// 10 log10(r) at range step n, r = dr n metres (dr the range step); the same for every depth point of the
// step.
inline double spreading_loss(double dr, int n) { return 10.0 * std::log10(dr * n); }

inline double transmission_loss(cplx u, double spreading)
{
    const double P = u.im * u.im + u.re * u.re;
    return (P <= 0.0) ? 0.0 : (0.0 - 10.0 * std::log10(P)) + spreading;
}

// POBS' = -10 p' / (p ln 10),  p' = Re(u' conj(u)) + Re(u conj(u')).
inline double transmission_loss_d(cplx u, cplx ud)
{
    const double p = cmul(u, conj(u)).re;
    const double dp = cmul(ud, conj(u)).re + cmul(u, conj(ud)).re;
    return (p <= 0.0) ? 0.0 : -10.0 * dp / (p * LN10);
}

// The real factor h with uB += h u (once for each factor of u conj(u)) for a loss adjoint pb:
// h = -10 pb / (p ln 10), and 0 where p is 0. The seed pb is a double, or one for each lane of a
// group of marches on the same field.
template <class V>
[[gnu::always_inline]] inline V transmission_loss_b(cplx u, V pb)
{
    const double p = u.im * u.im + u.re * u.re;
    return (p <= 0.0) ? V{} : -10.0 * pb / (p * LN10);
}

}  // namespace pemarch
