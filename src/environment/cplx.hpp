// The one complex arithmetic of the model: a pair of doubles, real part first.
//
// Products are written out componentwise; a quotient a/d is a*conj(d) times the reciprocal of
// Re(d)^2 + Im(d)^2, with no rescaling against overflow. A real operand has imaginary part +0.
// Nothing here may be fused or reassociated: the build uses -ffp-contract=off and no fast-math.
#pragma once

namespace pemarch {

// Trivially constructible, so that large arrays of it cost nothing to create: cplx{} is zero.
struct cplx {
    double re;
    double im;

    friend constexpr bool operator==(cplx, cplx) = default;
};

inline constexpr cplx cadd(cplx a, cplx b) { return {a.re + b.re, a.im + b.im}; }
inline constexpr cplx csub(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }

// (a.re*b.re - a.im*b.im, a.re*b.im + a.im*b.re)
inline constexpr cplx cmul(cplx a, cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Real scale of both parts, s*z.
inline constexpr cplx cscale(double s, cplx z) { return {s * z.re, s * z.im}; }

inline constexpr cplx conj(cplx z) { return {z.re, -z.im}; }

// 1/(Re(d)^2 + Im(d)^2), the reciprocal of the textbook quotient.
inline constexpr double cinvnorm(cplx d) { return 1.0 / (d.re * d.re + d.im * d.im); }

// a/d given the reciprocal r = cinvnorm(d): (a.re*d.re + a.im*d.im, a.im*d.re - a.re*d.im) * r.
inline constexpr cplx cdiv_rec(cplx a, cplx d, double r)
{
    return {(a.re * d.re + a.im * d.im) * r, (a.im * d.re - a.re * d.im) * r};
}

// Textbook quotient a/d.
inline constexpr cplx cdiv(cplx a, cplx d) { return cdiv_rec(a, d, cinvnorm(d)); }

// The conjugate forms of the adjoint march, written out so no negation is formed. They are the
// same operations as the general forms with conj(b) substituted, since x + (-y) and x - y, and
// x - (-y) and x + y, are the same IEEE operation:
// a*conj(b) = (a.re*b.re + a.im*b.im, a.im*b.re - a.re*b.im)
inline constexpr cplx cmulc(cplx a, cplx b) { return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im}; }
// a/conj(d) given r = cinvnorm(d) (|conj(d)| = |d|): ((a.re*d.re - a.im*d.im) r, (a.im*d.re + a.re*d.im) r)
inline constexpr cplx cdivc_rec(cplx a, cplx d, double r)
{
    return {(a.re * d.re - a.im * d.im) * r, (a.im * d.re + a.re * d.im) * r};
}
inline constexpr cplx cdivc(cplx a, cplx d) { return cdivc_rec(a, d, cinvnorm(d)); }

// Principal square root as the library complex power z^(0.5 + 0i).
cplx cpow_half(cplx z);

}  // namespace pemarch
