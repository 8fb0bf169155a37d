// Double-double numbers: an unevaluated sum hi + lo of two doubles with |lo| <= ulp(hi)/2, about
// 106 bits of significand, for the few sums that double precision cannot carry (the Padé
// coefficients' Taylor series and the residual of their linear system).
//
// The error-free transformations are Knuth's two-sum and Dekker's two-product by splitting. Both
// rely on every operation being rounded on its own: the build uses -ffp-contract=off and no
// fast-math, and no fused multiply-add is used, so the bits are those of the written statements.
// Splitting assumes |a| < 2^996 (no overflow of the 2^27 + 1 scaling).
#pragma once

#include "environment/cplx.hpp"

namespace pemarch {

struct dd {
    double hi;
    double lo;
};

// a + b = s + e exactly (Knuth).
inline dd two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// a + b = s + e exactly, given |a| >= |b| or a = 0 (Dekker).
inline dd quick_two_sum(double a, double b)
{
    const double s = a + b;
    const double e = b - (s - a);
    return {s, e};
}

// a = h + l with h holding the upper 26 bits (Veltkamp).
inline dd split(double a)
{
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double h = t - (t - a);
    return {h, a - h};
}

// a * b = p + e exactly (Dekker), barring overflow and underflow.
inline dd two_prod(double a, double b)
{
    const double p = a * b;
    const dd x = split(a);
    const dd y = split(b);
    const double e = (((x.hi * y.hi - p) + x.hi * y.lo) + x.lo * y.hi) + x.lo * y.lo;
    return {p, e};
}

inline dd dd_of(double a) { return {a, 0.0}; }
inline dd dd_neg(dd a) { return {-a.hi, -a.lo}; }

inline dd dd_add(dd a, dd b)
{
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s.lo = s.lo + t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo = s.lo + t.lo;
    return quick_two_sum(s.hi, s.lo);
}

inline dd dd_sub(dd a, dd b) { return dd_add(a, dd_neg(b)); }

inline dd dd_mul(dd a, dd b)
{
    dd p = two_prod(a.hi, b.hi);
    p.lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
    return quick_two_sum(p.hi, p.lo);
}

inline dd dd_mul(dd a, double b)
{
    dd p = two_prod(a.hi, b);
    p.lo = p.lo + a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

// a / b: the quotient of the leading parts, corrected once by the remainder a - q1 b.
inline dd dd_div(dd a, double b)
{
    const double q1 = a.hi / b;
    const dd p = two_prod(q1, b);
    dd r = two_sum(a.hi, -p.hi);
    r.lo = r.lo - p.lo;
    r.lo = r.lo + a.lo;
    const double q2 = (r.hi + r.lo) / b;
    return quick_two_sum(q1, q2);
}

// Complex double-double, real part first.
struct cdd {
    dd re;
    dd im;
};

inline cdd cdd_add(cdd a, cdd b) { return {dd_add(a.re, b.re), dd_add(a.im, b.im)}; }

// Real double-double scale s*z.
inline cdd cdd_scale(dd s, cdd z) { return {dd_mul(s, z.re), dd_mul(s, z.im)}; }

// z*x for a complex double x: (z.re x.re - z.im x.im, z.re x.im + z.im x.re).
inline cdd cdd_mul(cdd z, double xre, double xim)
{
    return {dd_sub(dd_mul(z.re, xre), dd_mul(z.im, xim)), dd_add(dd_mul(z.re, xim), dd_mul(z.im, xre))};
}

// z*w: (z.re w.re - z.im w.im, z.re w.im + z.im w.re).
inline cdd cdd_mul(cdd z, cdd w)
{
    return {dd_sub(dd_mul(z.re, w.re), dd_mul(z.im, w.im)), dd_add(dd_mul(z.re, w.im), dd_mul(z.im, w.re))};
}

// The nearest double pair (hi parts of normalised sums).
inline cplx cdd_round(cdd z) { return {z.re.hi, z.im.hi}; }

}  // namespace pemarch
