// The matrix kernel of the nonlocal bottom boundary of a march of n sub-steps per range step,
//   (I + beta_j X) v^(N,j) = (I + alpha_j X) v^(N,j-1),  j = 1..n,  v^(N,0) = v^(N-1,n),
// over a homogeneous fluid half-space with the one-sided interface difference. For every step
// N >= 1 and sub-step j, with b^(N,j) the boundary value (point NZ) of sub-step j of step N,
// b^(0,n) the starting field's and b^(0,j) = 0 for j < n:
//   b^(N,j) - u_(NZ-1)^(N,j) = sum_{k=0..N} sum_{j'=1..n} K_k[j][j'] b^(N-k,j').
// K(x) = sum_k K_k x^k = i density_k0 sqrt((Wb - 1) I - C(x)) (principal matrix square root),
//   C(x) = (A S(x) - B)^(-1) (I - S(x)),  A = diag(alpha), B = diag(beta),
// S(x) the n x n lower shift (S[j][j-1] = 1) with the wrap S[1][n] = x. C(x) is the depth operator
// X on the sub-steps' boundary values of a half-space mode; at x = 0 it is lower triangular, and so
// is K_0: a sub-step sees its own boundary value and those of the earlier sub-steps of its step.
// For n = 1 (beta_1 = a, alpha_1 = b of the two-level scheme) K_k is the wide-angle kernel
// BCOEF G0(k).
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"
#include "environment/interrupt.hpp"

namespace pemarch {

// Where the z-transform is sampled: on the circle |x| = rho, rho^NR = 10^(-digits), at L points,
// L the least power of two >= oversampling (NR + 1). The aliasing error of term k is about
// K_(k+L) rho^L = 10^(-digits oversampling) relative, the rounding about eps 10^digits at k = NR.
struct PadeSampling {
    double digits = 3.0;
    int oversampling = 8;
};

// The number of samples L of `sampling` for terms 0..NR (NR >= 1).
int pade_samples(int NR, const PadeSampling& sampling);

// The symbol K(x) at one point x (|x| <= 1, away from the branch points) into k (0..n*n - 1) at
// (j - 1) n + (j' - 1). alpha, beta: (1..n).
void pade_symbol(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1, double density_k0,
                 cplx x, Array1<cplx>& k);

// The kernel K_k[j][j'], k = 0..NR (NR >= 1), of n >= 1 sub-steps (alpha, beta: (1..n)), stored
// flat in `kernel` (0 .. n*n*(NR+1) - 1) at ((j - 1)(NR + 1) + k) n + (j' - 1): for one j the terms
// of all k and j' contiguous, k slowest. Wb1 = Wb - 1 of the half-space, density_k0 =
// (RHOW/RHOB) K0 DZ. K_0's upper triangle is set to exactly zero. `poll` (may be null) is asked
// between parts of the work (environment/interrupt.hpp); MarchInterrupted leaves `kernel`
// incomplete. Scratch storage of about 16 n^2 (P + NR + 1) bytes is allocated for the call (P the
// least power of two >= NR + 1: n = 8, NR = 4000: 8 MB; NR = 40000: 108 MB). Throws
// pemarch::Error on arguments out of range or if a sample's square root does not converge (an
// eigenvalue of (Wb - 1) I - C on the negative axis).
void pade_kernel(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1, double density_k0,
                 int NR, Array1<cplx>& kernel, const InterruptPoll* poll = nullptr);

// The same with a sampling of the caller's (pade_kernel uses PadeSampling{}).
void pade_kernel_sampled(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1,
                         double density_k0, int NR, const PadeSampling& sampling, Array1<cplx>& kernel,
                         const InterruptPoll* poll = nullptr);

// The derivative of the kernel with respect to the half-space's squared index Wb, dK_k/dWb: the
// series of i (density_k0/2) ((Wb - 1) I - C(x))^(-1/2), from the same samples' inverse roots, in
// the layout and sampling of pade_kernel (lower triangular at k = 0). With respect to the density,
// K is proportional to density_k0.
void pade_kernel_wb_derivative(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1,
                               double density_k0, int NR, Array1<cplx>& kernel,
                               const InterruptPoll* poll = nullptr);

}  // namespace pemarch
