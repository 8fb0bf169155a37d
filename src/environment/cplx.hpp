// The one complex arithmetic of the model: a pair of values, real part first.
//
// A value is a double (one march) or a group of doubles side by side, one per march of a group
// advancing in lockstep (environment/lanes.hpp); every operation acts lane by lane with exactly the
// IEEE operation of a single march, so a lane's bits are its own march's.
//
// Products are written out componentwise; a quotient a/d is a*conj(d) times the reciprocal of
// Re(d)^2 + Im(d)^2, with no rescaling against overflow. A real operand has imaginary part +0.
// Nothing here may be fused or reassociated: the build uses -ffp-contract=off and no fast-math.
#pragma once

namespace pemarch {

// Trivially constructible, so that large arrays of it cost nothing to create: {} is zero.
template <class T>
struct basic_cplx {
    T re;
    T im;
};

using cplx = basic_cplx<double>;

constexpr bool operator==(cplx a, cplx b) { return a.re == b.re && a.im == b.im; }

template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cadd(basic_cplx<T> a, basic_cplx<T> b)
{
    return {a.re + b.re, a.im + b.im};
}
template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> csub(basic_cplx<T> a, basic_cplx<T> b)
{
    return {a.re - b.re, a.im - b.im};
}

// (a.re*b.re - a.im*b.im, a.re*b.im + a.im*b.re)
template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cmul(basic_cplx<T> a, basic_cplx<T> b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Real scale of both parts, s*z.
template <class S, class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cscale(S s, basic_cplx<T> z)
{
    return {s * z.re, s * z.im};
}

template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> conj(basic_cplx<T> z)
{
    return {z.re, -z.im};
}

// 1/(Re(d)^2 + Im(d)^2), the reciprocal of the textbook quotient.
template <class T>
[[gnu::always_inline]] inline constexpr T cinvnorm(basic_cplx<T> d)
{
    return 1.0 / (d.re * d.re + d.im * d.im);
}

// a/d given the reciprocal r = cinvnorm(d): (a.re*d.re + a.im*d.im, a.im*d.re - a.re*d.im) * r.
template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cdiv_rec(basic_cplx<T> a, basic_cplx<T> d, T r)
{
    return {(a.re * d.re + a.im * d.im) * r, (a.im * d.re - a.re * d.im) * r};
}

// Textbook quotient a/d.
template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cdiv(basic_cplx<T> a, basic_cplx<T> d)
{
    return cdiv_rec(a, d, cinvnorm(d));
}

// The conjugate forms of the adjoint march, written out so no negation is formed. They are the
// same operations as the general forms with conj(b) substituted, since x + (-y) and x - y, and
// x - (-y) and x + y, are the same IEEE operation:
// a*conj(b) = (a.re*b.re + a.im*b.im, a.im*b.re - a.re*b.im)
template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cmulc(basic_cplx<T> a, basic_cplx<T> b)
{
    return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im};
}
// a/conj(d) given r = cinvnorm(d) (|conj(d)| = |d|): ((a.re*d.re - a.im*d.im) r, (a.im*d.re + a.re*d.im) r)
template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cdivc_rec(basic_cplx<T> a, basic_cplx<T> d, T r)
{
    return {(a.re * d.re - a.im * d.im) * r, (a.im * d.re + a.re * d.im) * r};
}
template <class T>
[[gnu::always_inline]] inline constexpr basic_cplx<T> cdivc(basic_cplx<T> a, basic_cplx<T> d)
{
    return cdivc_rec(a, d, cinvnorm(d));
}

// Principal square root as the library complex power z^(0.5 + 0i).
cplx cpow_half(cplx z);

}  // namespace pemarch
