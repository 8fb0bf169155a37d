// The split-step Padé march (environment/pade_state.hpp) forward, tangent-linear and adjoint.
//
// The profile of range step N is the section's at places(N) (environment/section.hpp): a
// range-independent march passes one column, every place (1, 0). The operators are formed again
// at each step whose profile differs, bit for bit, from the step before.
#pragma once

#include "environment/interrupt.hpp"
#include "environment/pade_state.hpp"
#include "environment/section.hpp"

namespace pemarch {

struct PadeSteps {
    const Array2<double>& speeds;        // (1..NZ, 1..M), m/s
    const Array1<SectionPlace>& places;  // (1..NR)
};

// The operators of the profile s.c into the state.
void pade_operators(PadeState& s);

// The profile of step N into s.c and its operators, unless `first` is false and s.c is that
// profile already.
void pade_operators_at(PadeState& s, const PadeSteps& steps, int N, bool first);

// The fields of sub-steps 1..n-1 of step N formed again, bit for bit the forward march's, from
// the stored u^(N-1) and boundary sums, with the operators of step N in the state.
void pade_substeps_again(PadeState& s, int N);

// The forward march from `start` (NZ values), with the boundary forcing s.forcing if set: the field
// of every sub-step and the boundary values into the state, and the loss of every point and step
// into `loss` (NZ x NR, depth fastest).
void pade_step(PadeState& s, const PadeSteps& steps, const cplx* start, double* loss,
               const InterruptPoll* poll);

// The tangent-linear march along `direction` (the section's columns, as `steps.speeds`), about the
// stored forward march, from the starting tangent s.start_d (none: a start that does not depend on
// the profile) with the forcing's tangent s.forcing_d: the loss's tangent into `loss_d` (NZ x NR).
void pade_step_D(PadeState& s, const PadeSteps& steps, const Array2<double>& direction, double* loss_d,
                 const InterruptPoll* poll);

// The adjoint march of the seed dJ/dloss (NZ x NR) about the stored forward march: the
// sensitivity kernel dJ/dc(i, N) of the sound speed of each step's operators into `kernel`
// (NZ x NR); section_gradient sums it to a section's columns. The adjoints of the sums H_j
// (and so of a forcing) into s.boundary_sums_b, and of the starting field in the state
// (environment/pade_state.hpp).
void pade_step_B(PadeState& s, const PadeSteps& steps, const double* seed, double* kernel,
                 const InterruptPoll* poll);

}  // namespace pemarch
