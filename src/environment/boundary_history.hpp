// The boundary history sum of the nonlocal bottom boundary,
//   S_n = sum_{k=1..n} G0(k) h(n - k),
// accumulated in increasing k (newest boundary value first) from 0. The order is part of the
// result: a serial chain of rounded additions, not reassociated.
#pragma once

#include "environment/gridmod.hpp"

namespace pemarch {

using BoundaryHistory = Array1<cplx, 0, NR>;

inline cplx boundary_history(const BoundaryHistory& h, const KernelC& G0, int n)
{
    check_subscript(h.name(), 1, n - 1, BoundaryHistory::lower, BoundaryHistory::upper);
    check_subscript(G0.name(), 1, n, KernelC::lower, KernelC::upper);
    // 0 <= n - k <= n - 1 and 1 <= k <= n for every term: in range by the two checks above.
    const cplx* newest = h.data() + (n - 1);
    const cplx* g0 = G0.data();
    cplx s{};
    for (int k = 1; k <= n; ++k) s = cadd(s, cmul(g0[k], newest[1 - k]));
    return s;
}

// The same sum, with side(i) for i = 1..side_count spread evenly among its terms. The sum is a
// chain of dependent additions that leaves the arithmetic units mostly idle; independent work
// placed between its terms runs in those idle slots. The terms are added in the same order.
template <class SideWork>
inline cplx boundary_history(const BoundaryHistory& h, const KernelC& G0, int n, int side_count,
                             SideWork&& side)
{
    check_subscript(h.name(), 1, n - 1, BoundaryHistory::lower, BoundaryHistory::upper);
    check_subscript(G0.name(), 1, n, KernelC::lower, KernelC::upper);
    const cplx* newest = h.data() + (n - 1);
    const cplx* g0 = G0.data();
    cplx s{};
    int k = 1;
    for (int i = 1; i <= side_count; ++i) {
        side(i);
        const int k_end = static_cast<int>(static_cast<long long>(n) * i / side_count);
        for (; k <= k_end; ++k) s = cadd(s, cmul(g0[k], newest[1 - k]));
    }
    for (; k <= n; ++k) s = cadd(s, cmul(g0[k], newest[1 - k]));
    return s;
}

}  // namespace pemarch
