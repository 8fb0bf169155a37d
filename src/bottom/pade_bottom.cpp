#include "bottom/pade_bottom.hpp"

namespace pemarch {

PadeBottom::PadeBottom(int terms, int range_steps)
    : wb_kernel("pade bottom kernel", 0, terms * terms * (range_steps + 1) - 1),
      wb_sums("pade bottom sums", 0, (range_steps + 1) * terms - 1),
      forcing("pade bottom forcing", 0, (range_steps + 1) * terms - 1)
{
}

void set_pade_bottom_kernel(const PadeState& s, const Array1<cplx>& flat, PadeBottom& b)
{
    const int n = s.n;
    for (int j = 1; j <= n; ++j)
        for (int k = 0; k <= s.NR; ++k)
            for (int jp = 1; jp <= n; ++jp)
                b.wb_kernel(s.kernel_index(j, k * n + (n - jp))) =
                    flat(((j - 1) * (s.NR + 1) + k) * n + jp - 1);
}

void pade_bottom_sums(const PadeState& s, PadeBottom& b)
{
    const int n = s.n;
    for (int N = 1; N <= s.NR; ++N)
        for (int j = 1; j <= n; ++j) {
            // Every value up to and with the sub-step's own, newest first: t = n - j .. (N + 1) n - 1.
            const int top = N * n + n - 1, first = n - j, last = (N + 1) * n - 1;
            const cplx* K = b.wb_kernel.elements(s.kernel_index(j, first), s.kernel_index(j, last));
            const cplx* v = s.history.elements(0, top - first);
            cplx sum{};
            for (int t = 0; t <= last - first; ++t) sum = cadd(sum, cmul(K[t], v[top - first - t]));
            b.wb_sums(s.time_index(N, j)) = sum;
        }
}

void pade_bottom_forcing(const PadeState& s, cplx dWb, double dRHOB, double RHOB, PadeBottom& b)
{
    const double density = (0.0 - dRHOB) / RHOB;
    b.forcing.fill(cplx{});
    for (int N = 1; N <= s.NR; ++N)
        for (int j = 1; j <= s.n; ++j) {
            const int p = s.time_index(N, j);
            // K_0[j][j] b_p = (1 - boundary diagonal) b_p
            const cplx own = cmul(csub(cplx{1.0, 0.0}, s.boundary_diagonal(j)), s.history(p));
            b.forcing(p) = cadd(cmul(dWb, b.wb_sums(p)), cscale(density, cadd(s.boundary_sums(p), own)));
        }
}

PadeBottomGradient pade_bottom_gradient(const PadeState& s, const PadeBottom& b, double RHOB)
{
    cplx WB{};
    double RB = 0.0;
    for (int N = 1; N <= s.NR; ++N)
        for (int j = 1; j <= s.n; ++j) {
            const int p = s.time_index(N, j);
            const cplx HB = s.boundary_sums_b(p);
            const cplx own = cmul(csub(cplx{1.0, 0.0}, s.boundary_diagonal(j)), s.history(p));
            // Re(conj(HB) dWb S) = Re((conj(HB) S) dWb); Re(conj(HB) x) for the density's term.
            WB = cadd(WB, cmulc(b.wb_sums(p), HB));
            RB += cmulc(cadd(s.boundary_sums(p), own), HB).re;
        }
    return {WB, (0.0 - RB) / RHOB};
}

}  // namespace pemarch
