// The boundary history sum of the nonlocal bottom boundary,
//   S_n = sum_{k=1..n} G0(k) h(n - k),
// accumulated in increasing k (newest boundary value first) from 0. The order is part of the
// result: a serial chain of rounded additions, not reassociated.
#pragma once

#include "environment/gridmod.hpp"
#include "environment/lanes.hpp"

namespace pemarch {

// h indexed from 0 (boundary values of steps 0..), G0 from 0. For a group of marches in lanes
// (V = lane4) each lane sums its own boundary values against the one kernel.
template <class V>
[[gnu::always_inline]] inline basic_cplx<V> boundary_history(const Array1<basic_cplx<V>>& h,
                                                             const KernelC& G0, int n)
{
    check_subscript(h.name(), 1, n - 1, h.lower(), h.upper());
    check_subscript(G0.name(), 1, n, G0.lower(), G0.upper());
    // 0 <= n - k <= n - 1 and 1 <= k <= n for every term: in range by the two checks above,
    // since both arrays start at index 0.
    const basic_cplx<V>* newest = h.data() + (n - 1 - h.lower());
    const cplx* g0 = G0.data() - G0.lower();
    basic_cplx<V> s{};
    for (int k = 1; k <= n; ++k) s = cadd(s, cmul(splat<V>(g0[k]), newest[1 - k]));
    return s;
}

}  // namespace pemarch
