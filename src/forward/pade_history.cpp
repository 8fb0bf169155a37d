// The earlier steps' part of the split-step march's boundary history sums (forward/pade_substep.hpp)
// and of their adjoints. The sums: n independent chains of complex multiply-adds over the same
// values, one per sub-step, advanced side by side, each adding its terms in the order
// t = n, n + 1, ... with the operations of cadd(sum, cmul(K, b)). The adjoints: independent
// updates of every value, sub-step after sub-step. So every instruction set gives the same bits.
#include <array>

#include "environment/vector_clones.hpp"
#include "forward/pade_substep.hpp"

namespace pemarch {

namespace {

template <int n>
[[gnu::always_inline]] inline void history_old_of(const PadeState& s, const Array1<cplx>& b, int N,
                                                  cplx (&old)[PADE_MAX_TERMS])
{
    const int terms = N * n;    // t = n .. (N + 1) n - 1
    const int top = N * n - 1;  // b[top] pairs with t = n
    const double* __restrict kr = s.old_re.elements(0, terms * n - 1);
    const double* __restrict ki = s.old_im.elements(0, terms * n - 1);
    const cplx* __restrict v = b.elements(0, top);
    double sr[n], si[n];
    for (int j = 0; j < n; ++j) sr[j] = si[j] = 0.0;
    for (int t = 0; t < terms; ++t) {
        const cplx bt = v[top - t];
        const double* __restrict r = kr + t * n;
        const double* __restrict i = ki + t * n;
#pragma GCC unroll 8
        for (int j = 0; j < n; ++j) {
            sr[j] = sr[j] + (r[j] * bt.re - i[j] * bt.im);
            si[j] = si[j] + (r[j] * bt.im + i[j] * bt.re);
        }
    }
    for (int j = 0; j < n; ++j) old[j] = {sr[j], si[j]};
}

[[gnu::always_inline]] inline void history_old_body(const PadeState& s, const Array1<cplx>& b, int N,
                                                    cplx (&old)[PADE_MAX_TERMS])
{
    switch (s.n) {
        case 1:
            return history_old_of<1>(s, b, N, old);
        case 2:
            return history_old_of<2>(s, b, N, old);
        case 3:
            return history_old_of<3>(s, b, N, old);
        case 4:
            return history_old_of<4>(s, b, N, old);
        case 5:
            return history_old_of<5>(s, b, N, old);
        case 6:
            return history_old_of<6>(s, b, N, old);
        case 7:
            return history_old_of<7>(s, b, N, old);
        default:
            return history_old_of<8>(s, b, N, old);
    }
}

void history_old_default(const PadeState& s, const Array1<cplx>& b, int N, cplx (&old)[PADE_MAX_TERMS])
{
    history_old_body(s, b, N, old);
}

[[gnu::target("avx2")]] void history_old_avx2(const PadeState& s, const Array1<cplx>& b, int N,
                                              cplx (&old)[PADE_MAX_TERMS])
{
    history_old_body(s, b, N, old);
}

// bb[u] += HB_j conj(K'_j[top + n - u]) for u = 0..top, sub-step j after sub-step j: every value
// independent of the others.
[[gnu::always_inline]] inline void scatter_old_body(const PadeState& s, Array1<cplx>& bb, int N,
                                                    const cplx (&HB)[PADE_MAX_TERMS])
{
    const int n = s.n;
    const int top = N * n - 1;  // bb[top] pairs with t = n
    cplx* __restrict v = bb.elements(0, top);
    for (int j = 1; j <= n; ++j) {
        const cplx hb = HB[j - 1];
        const cplx* __restrict K = s.kernel.elements(s.kernel_index(j, n), s.kernel_index(j, n + top));
        for (int u = 0; u <= top; ++u) v[u] = cadd(v[u], cmulc(hb, K[top - u]));
    }
}

void scatter_old_default(const PadeState& s, Array1<cplx>& bb, int N, const cplx (&HB)[PADE_MAX_TERMS])
{
    scatter_old_body(s, bb, N, HB);
}

[[gnu::target("avx2")]] void scatter_old_avx2(const PadeState& s, Array1<cplx>& bb, int N,
                                              const cplx (&HB)[PADE_MAX_TERMS])
{
    scatter_old_body(s, bb, N, HB);
}

}  // namespace

std::array<VectorClone<PadeHistoryOldFn>, 2> pade_history_old_clones()
{
    return {{{"default", true, history_old_default}, {"avx2", cpu_has_avx2(), history_old_avx2}}};
}

std::array<VectorClone<PadeScatterOldFn>, 2> pade_history_scatter_old_clones()
{
    return {{{"default", true, scatter_old_default}, {"avx2", cpu_has_avx2(), scatter_old_avx2}}};
}

void pade_history_scatter_old(const PadeState& s, Array1<cplx>& bb, int N, const cplx (&HB)[PADE_MAX_TERMS])
{
    if (N == 0) return;
    chosen_clone(pade_history_scatter_old_clones())(s, bb, N, HB);
}

void pade_history_old(const PadeState& s, const Array1<cplx>& b, int N, cplx (&old)[PADE_MAX_TERMS])
{
    if (N == 0) {
        for (int j = 0; j < s.n; ++j) old[j] = cplx{};
        return;
    }
    chosen_clone(pade_history_old_clones())(s, b, N, old);
}

}  // namespace pemarch
