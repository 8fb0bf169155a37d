// The self-starter's field below the floor as a forcing of the split-step march's boundary.
//
// Term t of the starter (environment/self_starter.hpp, split_step) continues below the floor as
// A_t exp(i K0 R_t (z - z_NZ)), an eigenfunction of the half-space's X with eigenvalue p_t, which
// sub-step i multiplies by r_i = (1 + alpha_i p_t)/(1 + beta_i p_t). With sigma_j = r_1 ... r_j and
// rho = sigma_n its value at sub-step (N, j) is A_t rho^(N-1) sigma_j (1 at (0, n)), and the
// boundary relation of the sub-steps (environment/pade_kernel.hpp) gains
//   b^(N,j) - v^(N,j)_(NZ-1) = sum_{k,j'} K_k[j][j'] b^(N-k,j') + e^(N,j),  e^(N,j) = sum_t A_t E_t(N,j),
//   E_t(N,j) = i density_k0 R_t rho^(N-1) sigma_j - sum_{k=0..N-1} c_k[j] rho^(N-1-k) - K_N[j][n],
//   c_k[j] = sum_j' K_k[j][j'] sigma_j',
// the sum paired as the march's (step 0 has only the start's value, j' = n). Where |rho| > 1 both
// parts grow as rho^N; sigma is the eigenvector of C(x) at x = 1/rho with eigenvalue p_t, so
// sum_k c_k rho^(-k) = rho i density_k0 R_t sigma, and the equal form
//   E_t(N,j) = (sum_{j'<n} K_N[j][j'] sigma_j' + sum_{k>N} c_k[j] rho^(N-k))/rho
// decays; it is summed with kernel terms up to NR + L, L = ceil(40/ln|rho|) + 1 (rho^(-L) < e^(-40)).
// For n = 1 this is environment/self_starter_forcing.hpp's E_j(N).
//
// e enters each sub-step as H_j + e^(N,j) (PadeState::forcing); it is linear in the amplitudes,
// which self_starter, self_starter_d and self_starter_b hand out and take in.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"
#include "environment/interrupt.hpp"
#include "environment/self_starter.hpp"

namespace pemarch {

// The profile-independent E_t(N,j) of n sub-steps (alpha, beta: 1..n) and a half-space, by the
// march's time index p = N n + j - 1 (0..(NR + 1) n - 1, zero for N = 0), t = 1..SELF_STARTER_TERMS;
// made once, before the marches (one kernel of NR + L terms, environment/pade_kernel.hpp). Throws
// pemarch::Error with self_starter_problem's text, for scalars not of the split-step form, or when
// L would exceed 10^6 (a range step too short for the sums).
struct PadeStarterForcing {
    PadeStarterForcing(const SelfStarterScalars& s, const Array1<cplx>& alpha, const Array1<cplx>& beta,
                       int range_steps, const InterruptPoll* poll = nullptr);
    int n, NR;
    Array2<cplx> E;
};

// e(p) = sum_t tail(t) E_t(p), p = 0..(NR + 1) n - 1, for the amplitudes tail(1..SELF_STARTER_TERMS)
// of a starter or their tangents. No allocation.
void pade_starter_forcing(const PadeStarterForcing& f, const Array1<cplx>& tail, Array1<cplx>& e);

// Adjoint: tailb(t) += sum_p conj(E_t(p)) eb(p). No allocation.
void pade_starter_forcing_b(const PadeStarterForcing& f, const Array1<cplx>& eb, Array1<cplx>& tailb);

}  // namespace pemarch
