// Adjoint of the boundary history sum S_l = sum_{m=1..l} G0(m) h(l - m).
#pragma once

#include <array>

#include "environment/cplx.hpp"
#include "environment/lanes.hpp"
#include "environment/vector_clones.hpp"

namespace pemarch {

// hb(c) += SB x conj(G0(l - c)) for c = 0..l-1 (lags m = l - c from l down to 1): every lag
// reaches its own column, so the updates are independent of one another.
void history_adjoint(cplx* hb, const cplx* G0, cplx SB, int l);

// The same for a group of marches in lanes: each lane's adjoint SB against the one kernel.
template <class V>
[[gnu::always_inline]] inline void history_adjoint_of(basic_cplx<V>* hb, const cplx* G0, basic_cplx<V> SB,
                                                      int l)
{
    for (int c = 0; c < l; ++c) hb[c] = cadd(hb[c], cmulc(SB, splat<V>(G0[l - c])));
}

using HistoryAdjointFn = void(cplx* hb, const cplx* G0, cplx SB, int l);
// Every variant of history_adjoint, for tests that compare them.
std::array<VectorClone<HistoryAdjointFn>, 2> history_adjoint_clones();

}  // namespace pemarch
