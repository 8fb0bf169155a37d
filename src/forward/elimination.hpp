// The elimination (no pivoting) of the implicit matrix of a range step: its pivots, their
// reciprocal squared moduli and its multipliers depend on the matrix alone, so every step of a
// march has the same ones.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"

namespace pemarch {

// Rows 1..M of C (column 1 lower, 2 diagonal, 3 upper), M >= 1:
//   BET(1) = C(1, 2),  GAM(J) = C(J-1, 3)/BET(J-1),  BET(J) = C(J, 2) - GAM(J) C(J, 1),
// and RBET(J) = 1/|BET(J)|^2, which serves the quotients by BET. GAM(1) is not written.
template <class V>
[[gnu::always_inline]] inline void elimination_pivots(const Array2<basic_cplx<V>>& C, int M,
                                                      Array1<basic_cplx<V>>& bet, Array1<V>& rbet,
                                                      Array1<basic_cplx<V>>& gam)
{
    bet(1) = C(1, 2);
    rbet(1) = cinvnorm(bet(1));
    for (int J = 2; J <= M; ++J) {
        gam(J) = cdiv(C(J - 1, 3), bet(J - 1));
        bet(J) = csub(C(J, 2), cmul(gam(J), C(J, 1)));
        rbet(J) = cinvnorm(bet(J));
    }
}

}  // namespace pemarch
