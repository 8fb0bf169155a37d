// Binomial series of (1 + X)^ALPHA.
#pragma once

#include "environment/gridmod.hpp"

namespace pemarch {

using SeriesC = Array1<cplx, 0, NR>;

// G(i) = binom(ALPHA, i) * X^i for i = 0..N (N <= NR), built term by term:
// G(0) = 1, G(i) = X * ((ALPHA - i + 1) * G(i-1)) / i.
void TAYLORCOEF(cplx X, double ALPHA, int N, SeriesC& G);

}  // namespace pemarch
