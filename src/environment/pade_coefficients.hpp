// Coefficients of the split-step Padé range step.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"

namespace pemarch {

// The (n, n) Padé approximant of exp(i sigma (sqrt(1 + X) - 1)) (sigma = K0 DR > 0) in product form
//   prod_{j=1..n} (1 + alpha_j X)/(1 + beta_j X),
// beta_j = -1/(root j of the denominator), sorted by arg(beta_j) in (-pi, pi] ascending; betas of
// equal argument by modulus ascending, then as found. alpha_j = conj(beta_j) exactly (each factor
// has modulus 1 for real X). n in 1..8.
// For n = 1: beta_1 = {0.25, 0.0 - q}, alpha_1 = {0.25, q} with q = 0.25 * sigma, exactly these bits
// (the wide-angle (1,1) scheme of environment/scheme.hpp forms them so).
// alpha and beta must both be indexed 1..n; they are written, nothing else. Deterministic: a fixed
// operation order and fixed iteration counts, the same bits in every build.
// Throws pemarch::Error (environment/error.hpp) for n outside 1..8, a sigma not finite and positive
// or outside 1e-12..1e8 (beyond it the Taylor series under- or overflows in double precision; K0 DR
// of a march lies far inside), or arrays not indexed 1..n.
void pade_coefficients(int n, double sigma, Array1<cplx>& alpha, Array1<cplx>& beta);

}  // namespace pemarch
