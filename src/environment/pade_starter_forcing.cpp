/*
 * Tabulates how each exponential term of the starter forces the sub-steps' boundary values, then
 * applies that table. The constructor turns the scalars and coefficients into sub-step factors,
 * picks a kernel length from their growth, obtains one kernel from pade_kernel and fills E by one
 * of two equal recurrences. The two free functions only read E: one forms the forcing from the
 * amplitudes, the other is its adjoint, so neither needs the kernel again.
 */
#include "environment/pade_starter_forcing.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "environment/error.hpp"
#include "environment/pade_kernel.hpp"
#include "forward/depth_terms.hpp"

namespace pemarch {

namespace {

void check_extent(const char* what, int lower, int upper, int lo, int hi)
{
    if (lower != lo || upper != hi)
        throw Error(std::string("split-step starter forcing: ") + what + " has indices " +
                    std::to_string(lower) + ".." + std::to_string(upper) + ", needs " + std::to_string(lo) +
                    ".." + std::to_string(hi));
}

// Runs in the initializer of n, the first member, so bad scalars or extents throw before E is
// sized with n. The sub-step count is taken from alpha's upper bound, and beta has to match it.
int checked_terms(const SelfStarterScalars& s, const Array1<cplx>& alpha, const Array1<cplx>& beta, int nr)
{
    const std::string problem = self_starter_problem(s);
    if (!problem.empty()) throw Error(problem);
    if (!s.split_step) throw Error("split-step starter forcing: the starter is not of the split-step form");
    if (nr < 1) throw Error("split-step starter forcing: NR = " + std::to_string(nr) + ", at least 1 needed");
    check_extent("beta", beta.lower(), beta.upper(), 1, alpha.upper());
    check_extent("alpha", alpha.lower(), alpha.upper(), 1, alpha.upper());
    return alpha.upper();
}

double modulus(cplx z) { return std::sqrt(z.re * z.re + z.im * z.im); }

}  // namespace

PadeStarterForcing::PadeStarterForcing(const SelfStarterScalars& s, const Array1<cplx>& alpha,
                                       const Array1<cplx>& beta, int nr, const InterruptPoll* poll)
    : n(checked_terms(s, alpha, beta, nr)),
      NR(nr),
      E("split-step starter E", 0, (nr + 1) * n - 1, 1, SELF_STARTER_TERMS)
{
    const cplx one{1.0, 0.0};
    const cplx Wb = squared_index(s.C0, s.CB, s.ATTB);
    const cplx Wb1{Wb.re - 1.0, Wb.im};
    const double density_k0 = s.RHOW_RHOB * s.K0 * s.DZ;

    // Each term's sub-step vector sigma (1..n) and the length the decaying sums need.
    Array2<cplx> sigma("split-step starter sigma", 1, n, 1, SELF_STARTER_TERMS);
    long extra = 0;
    for (int t = 1; t <= SELF_STARTER_TERMS; ++t) {
        const cplx p = self_starter_pole(s, t);
        cplx product = one;
        for (int i = 1; i <= n; ++i) {
            product = cmul(product, cdiv(cadd(one, cmul(alpha(i), p)), cadd(one, cmul(beta(i), p))));
            sigma(i, t) = product;
        }
        const double m = modulus(product);
        // With |rho| = 2, 40/ln 2 = 57.7 rounds up to 58 and extra becomes 59; a term of modulus 1
        // or less asks for nothing. The largest need wins, since all terms share one kernel.
        if (m > 1.0) extra = std::max(extra, static_cast<long>(std::ceil(40.0 / std::log(m))) + 1);
    }
    // The need grows without bound as |rho| falls towards 1 from above, so it is capped before the
    // narrowing to int and the kernel's allocation.
    if (extra > 1000000L)
        throw Error("split-step starter forcing: the range step is too short for the forcing's sums");
    const int nk = nr + static_cast<int>(extra) + 1;
    Array1<cplx> kernel("split-step starter kernel", 0, n * n * (nk + 1) - 1);
    pade_kernel(n, alpha, beta, Wb1, density_k0, nk, kernel, poll);
    // K_k[j][j'] of the flat layout of pade_kernel
    const auto K = [&](int j, int k, int jp) { return kernel(((j - 1) * (nk + 1) + k) * n + jp - 1); };

    Array1<cplx> c("split-step starter c", 0, nk);
    for (int t = 1; t <= SELF_STARTER_TERMS; ++t) {
        const cplx rho = sigma(n, t);
        const cplx local = cmul(cscale(density_k0, self_starter_root(s, t)), cplx{0.0, 1.0});
        for (int j = 1; j <= n; ++j) {
            // c_k[j] = sum_j' K_k[j][j'] sigma_j'
            for (int k = 0; k <= nk; ++k) {
                cplx sum{};
                for (int jp = 1; jp <= n; ++jp) sum = cadd(sum, cmul(K(j, k, jp), sigma(jp, t)));
                c(k) = sum;
            }
            // The modulus picks the form whose recurrence multiplies by a factor of modulus at
            // most 1, so that earlier rounding is not amplified: rho with N ascending here, 1/rho
            // with N descending in the other branch.
            if (modulus(rho) <= 1.0) {
                // T_N = sum_{k<N} c_k rho^(N-1-k) = rho T_(N-1) + c_(N-1), T_1 = c_0
                cplx power = sigma(j, t), T{};
                for (int N = 1; N <= nr; ++N) {
                    if (N > 1) power = cmul(power, rho);
                    T = cadd(cmul(rho, T), c(N - 1));
                    // K(j, N, n) stands for the start's value, which is 1 per unit amplitude and
                    // exists at j' = n only. For n = 2, N = 3, j = 2 the entry is p = 7.
                    E(N * n + j - 1, t) = csub(cmul(local, power), cadd(T, K(j, N, n)));
                }
            } else {
                // W_N = sum_{k>N} c_k rho^(N-k) = (c_(N+1) + W_(N+1))/rho, from W = 0 at NR + L
                const cplx inv = cdiv(one, rho);
                cplx W{};
                // The steps above NR only build up W, so the error of starting from zero has
                // decayed by the time N reaches NR. The first pass reads c(nk), the last term
                // held.
                for (int N = nk - 1; N >= 1; --N) {
                    W = cmul(inv, cadd(c(N + 1), W));
                    if (N > nr) continue;
                    cplx head{};
                    // j' = n is left out because sigma_n/rho = 1 makes its term cancel the
                    // K_N[j][n] that the other form subtracts.
                    for (int jp = 1; jp < n; ++jp) head = cadd(head, cmul(K(j, N, jp), sigma(jp, t)));
                    E(N * n + j - 1, t) = cmul(inv, cadd(head, W));
                }
            }
        }
    }
}

// Overwrites e, unlike the adjoint, which adds to what tailb already holds.
void pade_starter_forcing(const PadeStarterForcing& f, const Array1<cplx>& tail, Array1<cplx>& e)
{
    const int last = (f.NR + 1) * f.n - 1;
    check_extent("the amplitudes", tail.lower(), tail.upper(), 1, SELF_STARTER_TERMS);
    check_extent("the forcing", e.lower(), e.upper(), 0, last);
    for (int p = 0; p <= last; ++p) {
        cplx sum{};
        for (int t = 1; t <= SELF_STARTER_TERMS; ++t) sum = cadd(sum, cmul(tail(t), f.E(p, t)));
        e(p) = sum;
    }
}

void pade_starter_forcing_b(const PadeStarterForcing& f, const Array1<cplx>& eb, Array1<cplx>& tailb)
{
    const int last = (f.NR + 1) * f.n - 1;
    check_extent("the forcing's adjoint", eb.lower(), eb.upper(), 0, last);
    check_extent("the amplitudes' adjoint", tailb.lower(), tailb.upper(), 1, SELF_STARTER_TERMS);
    // [e(p) = sum_t A_t E_t(p)]: A_tB += conj(E_t(p)) e(p)B
    for (int t = 1; t <= SELF_STARTER_TERMS; ++t) {
        cplx sum{};
        for (int p = 0; p <= last; ++p) sum = cadd(sum, cmulc(eb(p), f.E(p, t)));
        tailb(t) = cadd(tailb(t), sum);
    }
}

}  // namespace pemarch
