// Binomial series of (1 + X)^ALPHA.
#pragma once

#include "environment/gridmod.hpp"

namespace pemarch {

using SeriesC = Array1<cplx>;  // indices 0..N or more

// G(i) = binom(ALPHA, i) * X^i for i = 0..N (G indexed from 0 to at least N), built term by term:
// G(0) = 1, G(i) = X * ((ALPHA - i + 1) * G(i-1)) / i.
void TAYLORCOEF(cplx X, double ALPHA, int N, SeriesC& G);

}  // namespace pemarch
