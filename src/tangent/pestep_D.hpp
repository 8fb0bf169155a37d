// PESTEP_D: the tangent-linear range march.
#pragma once

#include <array>

#include "bottom/bottom_terms.hpp"
#include "environment/gridmod.hpp"
#include "forward/pestep.hpp"
#include "forward/section_operators.hpp"

namespace pemarch {

// The first-order change of the march for a change CWATERD (m/s) of the profile CWATER, on the
// trajectory that the last PESTEP(CWATER) stored in `g`: the operator tangents YMWD and CD, the
// tangent histories CRD, BETD, GAMD, URD, URMD, UOBSD (column 0, the starting field's tangent,
// stays zero) and the loss tangent POBSD (dB per unit of the direction). Reads the forward state
// and never writes it. Work storage: g.tangent_work.
void PESTEP_D(Gridmod& g, const Profile& CWATER, const Profile& CWATERD);

// PESTEP_D for a change of the profile and of the bottom half-space together: CWATERD (m/s) and
// `direction` (dCB, dRHOB, dATTB), with the boundary sums `sums` of bottom_sums for this trajectory
// (and its bottom_kernel). The same histories as PESTEP_D; a zero `direction` gives PESTEP_D's
// values up to rounding.
void pestep_d_bottom(Gridmod& g, const Profile& CWATER, const Profile& CWATERD, const BottomWork& sums,
                     const BottomParameters& direction);

// PESTEP_D over a range-dependent section, on the trajectory of the last pestep_section(g, ranges,
// speeds, s): the direction a change (1..NZ, 1..M), m/s, of every node of the section, carried to
// each step as the profile is (environment/section.hpp), and, with `sums` (of bottom_sums for this
// trajectory), a change `bottom_direction` of the half-space. The same histories as PESTEP_D.
void pestep_d_section(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                      const Array2<double>& direction, SectionWork& s, const BottomWork* sums = nullptr,
                      const BottomParameters& bottom_direction = {});
// Every variant of pestep_d_section, for tests that compare them.
using SectionTangentFn = void(Gridmod&, const Array1<double>&, const Array2<double>&, const Array2<double>&,
                              SectionWork&, const BottomWork*, const BottomParameters&);
std::array<VectorClone<SectionTangentFn>, 2> pestep_d_section_clones();

// A light tangent-linear march: the same statements on the trajectory of the last PESTEP(CWATER)
// in `g`, keeping no history and computing the loss tangent only at `obs`. `g` is only read, so
// light marches on one state may run concurrently, each with its own work storage `w`.
void pestep_d_observed(const Gridmod& g, const Profile& CWATER, const Profile& CWATERD, TangentWork& w,
                       const Observation& obs);

// A group of `count` (1..LANES) light tangent-linear marches in lanes on the same trajectory, one
// for each of directions[0..count-1]: march i gives bit for bit
// pestep_d_observed(g, CWATER, *directions[i], ., obs[i]).
void pestep_d_observed_group(const Gridmod& g, const Profile& CWATER, const Profile* const* directions,
                             int count, TangentWork4& w, const Observation* obs);

// Every variant of the group march, for tests that compare them.
using TangentGroupFn = void(const Gridmod&, const Profile&, const Profile* const*, int, TangentWork4&,
                            const Observation*);
std::array<VectorClone<TangentGroupFn>, 2> pestep_d_observed_group_clones();

}  // namespace pemarch
