#include "environment/pade_coefficients.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "environment/double_double.hpp"
#include "environment/error.hpp"

namespace pemarch {
namespace {

constexpr int max_terms = 8;

double cnorm2(cplx z) { return z.re * z.re + z.im * z.im; }

// c(0..m): Taylor coefficients of f(X) = exp(g(X)), g = i sigma (sqrt(1 + X) - 1), in double-double,
// by k c_k = sum_{j=1..k} j g_j c_{k-j} (from f' = g' f) with g_j = i sigma binom(1/2, j).
void taylor_series(double sigma, int m, Array1<cdd>& c)
{
    Array1<dd> jg("pade jg", 1, m);  // j g_j / i = j sigma binom(1/2, j)
    dd b = dd_of(1.0);
    for (int j = 1; j <= m; ++j) {
        b = dd_div(dd_mul(b, 1.5 - j), static_cast<double>(j));  // binom(1/2, j-1) (1/2 - j + 1)/j
        jg(j) = dd_mul(dd_mul(b, static_cast<double>(j)), sigma);
    }
    c(0) = {dd_of(1.0), dd_of(0.0)};
    for (int k = 1; k <= m; ++k) {
        cdd s = {dd_of(0.0), dd_of(0.0)};
        for (int j = 1; j <= k; ++j) s = cdd_add(s, cdd_scale(jg(j), c(k - j)));
        const double dk = k;
        c(k) = {dd_neg(dd_div(s.im, dk)), dd_div(s.re, dk)};  // i s / k
    }
}

// LU factors of a(1..n, 1..n) in place by Gaussian elimination with partial pivoting (the first
// largest |a(i,k)| wins); rows k and piv(k) were swapped at step k. False on a pivot that is zero
// or not a number (its squared modulus under- or overflowed).
bool lu_factor(int n, Array2<cplx>& a, Array1<int>& piv)
{
    for (int k = 1; k <= n; ++k) {
        int p = k;
        double best = cnorm2(a(k, k));
        for (int i = k + 1; i <= n; ++i) {
            const double v = cnorm2(a(i, k));
            if (v > best) {
                best = v;
                p = i;
            }
        }
        if (!(best > 0.0 && best <= std::numeric_limits<double>::max())) return false;
        piv(k) = p;
        if (p != k)
            for (int col = 1; col <= n; ++col) {
                const cplx t = a(k, col);
                a(k, col) = a(p, col);
                a(p, col) = t;
            }
        for (int i = k + 1; i <= n; ++i) {
            const cplx f = cdiv(a(i, k), a(k, k));
            a(i, k) = f;
            for (int col = k + 1; col <= n; ++col) a(i, col) = csub(a(i, col), cmul(f, a(k, col)));
        }
    }
    return true;
}

// x := A^-1 x from the factors of lu_factor: the row swaps, then L y = P x, then U x = y.
void lu_solve(int n, const Array2<cplx>& a, const Array1<int>& piv, Array1<cplx>& x)
{
    for (int k = 1; k <= n; ++k) {
        const cplx t = x(k);
        x(k) = x(piv(k));
        x(piv(k)) = t;
    }
    for (int k = 1; k <= n; ++k)
        for (int i = k + 1; i <= n; ++i) x(i) = csub(x(i), cmul(a(i, k), x(k)));
    for (int k = n; k >= 1; --k) {
        cplx s = x(k);
        for (int col = k + 1; col <= n; ++col) s = csub(s, cmul(a(k, col), x(col)));
        x(k) = cdiv(s, a(k, k));
    }
}

// The denominator's q(1..n) (q_0 = 1) in double-double: sum_{j=0..n} q_j c_{k-j} = 0 for
// k = n+1..2n, the Toeplitz system sum_{j=1..n} c_{k-j} q_j = -c_k. It is solved in double from the
// rounded c_k, then refined twice, each time with the residual summed in double-double from the
// double-double c_k and q_j and the correction added to q in double-double. The system's condition
// grows to about 1e8 at n = 8; the refinement removes what the rounding of the c_k and of the
// elimination left behind. False where the system cannot be solved in double precision.
bool denominator(int n, const Array1<cdd>& c, Array1<cdd>& q)
{
    constexpr int refinements = 2;
    Array2<cplx> a("pade toeplitz", 1, n, 1, n);
    Array1<int> piv("pade pivots", 1, n);
    for (int r = 1; r <= n; ++r)
        for (int col = 1; col <= n; ++col) a(r, col) = cdd_round(c(n + r - col));
    if (!lu_factor(n, a, piv)) return false;
    Array1<cplx> d("pade correction", 1, n);
    for (int r = 1; r <= n; ++r) d(r) = csub(cplx{}, cdd_round(c(n + r)));
    lu_solve(n, a, piv, d);
    for (int r = 1; r <= n; ++r) q(r) = {dd_of(d(r).re), dd_of(d(r).im)};
    for (int step = 1; step <= refinements; ++step) {
        for (int r = 1; r <= n; ++r) {
            cdd s = c(n + r);  // -(residual) = c_k + sum_j c_{k-j} q_j
            for (int col = 1; col <= n; ++col) s = cdd_add(s, cdd_mul(c(n + r - col), q(col)));
            d(r) = csub(cplx{}, cdd_round(s));
        }
        lu_solve(n, a, piv, d);
        for (int r = 1; r <= n; ++r) q(r) = cdd_add(q(r), cdd{dd_of(d(r).re), dd_of(d(r).im)});
    }
    return true;
}

// q(z) and q'(z) by Horner's rule, q_0 = 1.
void horner(int n, const Array1<cplx>& q, cplx z, cplx& p, cplx& dp)
{
    p = q(n);
    dp = {0.0, 0.0};
    for (int j = n - 1; j >= 0; --j) {
        dp = cadd(cmul(dp, z), p);
        p = cadd(cmul(p, z), j == 0 ? cplx{1.0, 0.0} : q(j));
    }
}

// q(z) in double-double for the double-double q(1..n), q_0 = 1.
cplx horner_dd(int n, const Array1<cdd>& q, cplx z)
{
    cdd p = q(n);
    for (int j = n - 1; j >= 1; --j) p = cdd_add(cdd_mul(p, z.re, z.im), q(j));
    p = cdd_add(cdd_mul(p, z.re, z.im), cdd{dd_of(1.0), dd_of(0.0)});
    return cdd_round(p);
}

// The n roots of 1 + sum_{j=1..n} q_j z^j: the Aberth-Ehrlich iteration (all roots at once, each
// step from the previous iterate) from n points on a circle of half the Cauchy radius, until no root
// moves by more than 2^-52 of the largest (at most 100 steps), all in double from the rounded q; then
// 3 Newton steps each with the value q(z) from the double-double q.
void roots(int n, const Array1<cdd>& qdd, Array1<cplx>& z)
{
    // exp(2 pi i / n) for n = 1..8, and exp(0.4 i), the start's offset from the real axis.
    static constexpr cplx turn[max_terms] = {{1.0, 0.0},
                                             {-1.0, 0.0},
                                             {-0.4999999999999998, 0.8660254037844387},
                                             {0.0, 1.0},
                                             {0.30901699437494745, 0.9510565162951535},
                                             {0.5000000000000001, 0.8660254037844386},
                                             {0.6234898018587336, 0.7818314824680298},
                                             {0.7071067811865476, 0.7071067811865475}};
    constexpr cplx offset = {0.9210609940028851, 0.3894183423086505};
    Array1<cplx> q("pade rounded denominator", 1, n);
    for (int j = 1; j <= n; ++j) q(j) = cdd_round(qdd(j));
    const double lead = std::sqrt(cnorm2(q(n)));
    double rad = 1.0 / lead;  // |q_0/q_n|
    for (int j = 1; j < n; ++j) rad = std::fmax(rad, std::sqrt(cnorm2(q(j))) / lead);
    rad = rad + 1.0;
    cplx w = cscale(0.5 * rad, offset);
    for (int k = 1; k <= n; ++k) {
        z(k) = w;
        w = cmul(w, turn[n - 1]);
    }
    Array1<cplx> step("pade aberth step", 1, n);
    constexpr cplx one = {1.0, 0.0};
    for (int it = 1; it <= 100; ++it) {
        for (int k = 1; k <= n; ++k) {
            cplx p, dp;
            horner(n, q, z(k), p, dp);
            const cplx ratio = cdiv(p, dp);
            cplx s = {0.0, 0.0};
            for (int i = 1; i <= n; ++i)
                if (i != k) s = cadd(s, cdiv(one, csub(z(k), z(i))));
            step(k) = cdiv(ratio, csub(one, cmul(ratio, s)));
        }
        double moved = 0.0;
        double size = 0.0;
        for (int k = 1; k <= n; ++k) {
            z(k) = csub(z(k), step(k));
            moved = std::fmax(moved, cnorm2(step(k)));
            size = std::fmax(size, cnorm2(z(k)));
        }
        if (!(moved > 0x1p-104 * size)) break;  // |step| <= 2^-52 max |z|
    }
    for (int k = 1; k <= n; ++k)
        for (int it = 1; it <= 3; ++it) {
            cplx p_double, dp;  // only q'(z) from the double q is used
            horner(n, q, z(k), p_double, dp);
            z(k) = csub(z(k), cdiv(horner_dd(n, qdd, z(k)), dp));
        }
}

// a comes before b: smaller argument, then smaller modulus.
bool precedes(cplx a, cplx b)
{
    const double aa = std::atan2(a.im, a.re);
    const double ab = std::atan2(b.im, b.re);
    if (aa != ab) return aa < ab;
    return cnorm2(a) < cnorm2(b);
}

bool finite(cplx z) { return std::isfinite(z.re) && std::isfinite(z.im); }

std::string shortest(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The accepted sigma, every n checked against 80-digit references across it. Far outside it the
// series under- or overflows in double precision; the guards of the elimination and of the roots
// (unsolvable) stay for that.
constexpr double sigma_min = 1e-12;
constexpr double sigma_max = 1e8;

[[noreturn]] void unsolvable(int n, double sigma)
{
    throw Error("pade_coefficients: the coefficients of " + std::to_string(n) +
                " factors for sigma = K0 DR = " + shortest(sigma) + " are not finite in double precision");
}

}  // namespace

void pade_coefficients(int n, double sigma, Array1<cplx>& alpha, Array1<cplx>& beta)
{
    if (n < 1 || n > max_terms)
        throw Error("pade_coefficients: the number of factors " + std::to_string(n) + " lies outside 1..8");
    if (!(std::isfinite(sigma) && sigma > 0.0))
        throw Error("pade_coefficients: sigma = K0 DR = " + shortest(sigma) + " is not finite and positive");
    if (!(sigma >= sigma_min && sigma <= sigma_max))
        throw Error("pade_coefficients: sigma = K0 DR = " + shortest(sigma) + " lies outside 1e-12..1e8");
    for (const Array1<cplx>* v : {&alpha, &beta})
        if (v->lower() != 1 || v->upper() != n)
            throw Error(std::string("pade_coefficients: array ") + v->name() + " is indexed " +
                        std::to_string(v->lower()) + ".." + std::to_string(v->upper()) + ", not 1.." +
                        std::to_string(n));
    if (n == 1) {
        // The (1,1) form (1 + X/4 + i sigma X/4)/(1 + X/4 - i sigma X/4), as the wide-angle scheme forms it.
        const double q = 0.25 * sigma;
        beta(1) = {0.25, 0.0 - q};
        alpha(1) = {0.25, q};
        return;
    }
    Array1<cdd> c("pade taylor", 0, 2 * n);
    taylor_series(sigma, 2 * n, c);
    Array1<cdd> q("pade denominator", 1, n);
    if (!denominator(n, c, q)) unsolvable(n, sigma);
    Array1<cplx> z("pade roots", 1, n);
    roots(n, q, z);
    for (int j = 1; j <= n; ++j) {
        beta(j) = cdiv(cplx{-1.0, 0.0}, z(j));
        if (!finite(beta(j))) unsolvable(n, sigma);
    }
    // Insertion sort: stable, so equal keys keep the order found.
    for (int j = 2; j <= n; ++j) {
        const cplx b = beta(j);
        int i = j - 1;
        while (i >= 1 && precedes(b, beta(i))) {
            beta(i + 1) = beta(i);
            --i;
        }
        beta(i + 1) = b;
    }
    for (int j = 1; j <= n; ++j) alpha(j) = conj(beta(j));
}

}  // namespace pemarch
