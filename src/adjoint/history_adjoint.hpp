// Adjoint of the boundary history sum S_l = sum_{m=1..l} G0(m) h(l - m).
#pragma once

#include <array>

#include "environment/cplx.hpp"
#include "environment/vector_clones.hpp"

namespace pemarch {

// hb(c) += SB x conj(G0(l - c)) for c = 0..l-1 (lags m = l - c from l down to 1): every lag
// reaches its own column, so the updates are independent of one another.
void history_adjoint(cplx* hb, const cplx* G0, cplx SB, int l);

using HistoryAdjointFn = void(cplx* hb, const cplx* G0, cplx SB, int l);
// Every variant of history_adjoint, for tests that compare them.
std::array<VectorClone<HistoryAdjointFn>, 2> history_adjoint_clones();

}  // namespace pemarch
