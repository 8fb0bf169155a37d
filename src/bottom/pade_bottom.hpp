// The half-space's share in the split-step Padé march: its parameters enter only the boundary
// relation of each sub-step,
//   b^(N,j) - v^(N,j)_(NZ-1) = sum_{k,j'} K_k[j][j'] b^(N-k,j'),
// through K = i (RHOW/RHOB) K0 DZ sqrt((Wb - 1) I - C(x)): dK/dWb its own series
// (environment/pade_kernel.hpp) and dK/dRHOB = -K/RHOB. A change of (Wb, RHOB) adds to the relation
// of sub-step p the known term
//   F_p = dWb sum_{k,j'} dK/dWb_k[j][j'] b^(N-k,j') - (dRHOB/RHOB) (H_p + K_0[j][j] b_p),
// the sums over the forward march's boundary values (own value included), so the tangent march is
// the profile's with that forcing, and the gradient is Re sum_p conj(HB_p) F_p for the adjoint
// march's adjoints HB_p of the sums H_p.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"
#include "environment/pade_state.hpp"

namespace pemarch {

struct PadeBottom {
    PadeBottom(int terms, int range_steps);
    Array1<cplx> wb_kernel;  // dK/dWb in the state's kernel layout
    Array1<cplx> wb_sums;    // sum dK/dWb b of each sub-step, by time index
    Array1<cplx> forcing;    // F_p of a change, by time index
};

// dK/dWb in the flat layout of pade_kernel into the state's layout (as set_pade_kernel).
void set_pade_bottom_kernel(const PadeState& s, const Array1<cplx>& flat, PadeBottom& b);

// The sums of dK/dWb over the stored forward march's boundary values.
void pade_bottom_sums(const PadeState& s, PadeBottom& b);

// The forcing F_p of a change dWb, dRHOB (RHOB the half-space's density) into b.forcing.
void pade_bottom_forcing(const PadeState& s, cplx dWb, double dRHOB, double RHOB, PadeBottom& b);

// After an adjoint march (s.boundary_sums_b): dJ = Re(WB dWb) + RB dRHOB.
struct PadeBottomGradient {
    cplx WB;
    double RB;
};
PadeBottomGradient pade_bottom_gradient(const PadeState& s, const PadeBottom& b, double RHOB);

}  // namespace pemarch
