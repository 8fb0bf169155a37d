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
    // Rows 1..M of every column, checked once here; the loop runs within them.
    const auto C1 = C.column(1, 1, M);
    const auto C2 = C.column(2, 1, M);
    const auto C3 = C.column(3, 1, M);
    const auto bet_ = bet.view(1, M);
    const auto rbet_ = rbet.view(1, M);
    const auto gam_ = gam.view(1, M);
    bet_[1] = C2[1];
    rbet_[1] = cinvnorm(bet_[1]);
    for (int J = 2; J <= M; ++J) {
        gam_[J] = cdiv(C3[J - 1], bet_[J - 1]);
        bet_[J] = csub(C2[J], cmul(gam_[J], C1[J]));
        rbet_[J] = cinvnorm(bet_[J]);
    }
}

}  // namespace pemarch
