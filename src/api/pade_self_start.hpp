// The self-starter of a split-step Padé march (ModelOptions::start = Start::self, wide_angle >= 2):
// the starting field of the march's profile, its part below the floor as the forcing of each
// sub-step's boundary relation, and both derivatives of their dependence on the profile.
#pragma once

#include <span>

#include "environment/gridmod.hpp"
#include "environment/pade_starter_forcing.hpp"
#include "environment/pade_state.hpp"
#include "environment/self_starter.hpp"

namespace pemarch::api_detail {

class PadeSelfStart {
public:
    // For the environment and grid of `g` (its scalars set) and the coefficients of the state `s`.
    // Throws pemarch::Error naming the value for a source the starter cannot take.
    PadeSelfStart(const Gridmod& g, const PadeState& s, const InterruptPoll* poll);

    // The starting field of the profile c (NZ values) into `start` (NZ values) and its forcing
    // into the state, for the forward march about to run.
    void form(PadeState& s, std::span<const double> c, cplx* start);
    // Their tangents along a direction cd of the profile c of the last form(), for the tangent
    // march about to run.
    void form_tangent(PadeState& s, std::span<const double> c, std::span<const double> cd);
    // After an adjoint march: adds the starter's share of dJ/dc, through the starting field's
    // adjoint and the forcing's (the adjoints of the sums H_j, s.boundary_sums_b), to `gradient`
    // (NZ values).
    void add_gradient(const PadeState& s, std::span<const double> c, double* gradient);

private:
    SelfStarterScalars s_;
    SelfStarterWork work_;
    PadeStarterForcing tables_;
    Array1<double> c_, cd_, cb_;           // 1..NZ
    Array1<cplx> tail_, e_;                // 1..terms, by time index
    Array1<cplx> field_d_, tail_d_, e_d_;  // tangents
    Array1<cplx> field_b_, tail_b_;        // adjoints
    void profile_in(std::span<const double> from, Array1<double>& to) const;
};

}  // namespace pemarch::api_detail
