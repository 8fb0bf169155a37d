// PESTEP_B: the adjoint range march.
#pragma once

#include <array>

#include "bottom/bottom_terms.hpp"
#include "environment/gridmod.hpp"
#include "environment/vector_clones.hpp"

namespace pemarch {

// Adds to CWATERB (per m/s) the gradient with respect to the profile CWATER of the measure whose
// sensitivities to the loss are seeded in POBSB (per dB), on the trajectory that the last
// PESTEP(CWATER) stored in `g`. Consumes POBSB (zero after the call), leaves the adjoint of the
// starting field in UOBSB(., 0) and every other adjoint array zero. Reads the forward state and
// never writes it. Work storage: g.adjoint_work.
void PESTEP_B(Gridmod& g, const Profile& CWATER, Profile& CWATERB);

// PESTEP_B that also returns the gradient with respect to the bottom half-space, dJ/dCB (per m/s),
// dJ/dRHOB and dJ/dATTB (per dB/wavelength), with the boundary sums `sums` of bottom_sums for this
// trajectory (and its bottom_kernel). Adds the profile's gradient to CWATERB as PESTEP_B does and
// leaves the same state.
BottomParameters pestep_b_bottom(Gridmod& g, const Profile& CWATER, Profile& CWATERB, const BottomWork& sums);

// PESTEP_B over a range-dependent section, on the trajectory of the last pestep_section(g, ranges,
// speeds, s), seeded in POBSB as PESTEP_B is: the sensitivity kernel, dJ/dc(k, l) per m/s for a
// sound speed given independently at every depth point k and range step l, into
// sensitivity[(k - 1) + (l - 1) NZ] (NZ x NR values, each written); with `sums` (of bottom_sums
// for this trajectory) it also returns the gradient with respect to the half-space. Leaves the
// state as PESTEP_B does.
struct SectionWork;
BottomParameters pestep_b_section(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                                  SectionWork& s, double* sensitivity, const BottomWork* sums = nullptr);
// Every variant of pestep_b_section, for tests that compare them.
using SectionAdjointFn = BottomParameters(Gridmod&, const Array1<double>&, const Array2<double>&,
                                          SectionWork&, double*, const BottomWork*);
std::array<VectorClone<SectionAdjointFn>, 2> pestep_b_section_clones();

// A seed on the loss at one range step only: values[k - 1] is the sensitivity to the loss of depth
// point k (1..NZ) at range step `step`; every other seed is zero.
struct StepSeed {
    int step;
    const double* values;
};

// A light adjoint march: the same statements as PESTEP_B for the seed `seed`, on the trajectory of
// the last PESTEP(CWATER) in `g`, adding the gradient to CWATERB. `g` is only read, so light
// marches on one state may run concurrently, each with its own work storage `w`.
void pestep_b_seeded(const Gridmod& g, const Profile& CWATER, Profile& CWATERB, AdjointWork& w,
                     const StepSeed& seed);

// A group of `count` (1..LANES) light adjoint marches in lanes on the same trajectory: march i
// adds to *CWATERB[i] bit for bit what pestep_b_seeded(g, CWATER, *CWATERB[i], ., seeds[i]) adds.
void pestep_b_seeded_group(const Gridmod& g, const Profile& CWATER, Profile* const* CWATERB, int count,
                           AdjointWork4& w, const StepSeed* seeds);

// A group of `count` (1..LANES) adjoint marches in lanes on the trajectory of the last
// PESTEP(CWATER) in `g` (or of pestep_light_trajectory), each seeded on the loss of every point
// and step: seeds[i][(k-1) + (l-1) NZ] is dJ_i/dPOBS(k, l). March i adds to *CWATERB[i] bit for bit
// what PESTEP_B(g, CWATER, *CWATERB[i]) adds with that seed in POBSB. The seeds are only read;
// `g` is only read, so groups on one state may run concurrently, each with its own `w`.
void pestep_b_group(const Gridmod& g, const Profile& CWATER, Profile* const* CWATERB, int count,
                    AdjointWork4& w, const double* const* seeds);

// Every variant of the group marches, for tests that compare them.
using WholeSeedGroupFn = void(const Gridmod&, const Profile&, Profile* const*, int, AdjointWork4&,
                              const double* const*);
std::array<VectorClone<WholeSeedGroupFn>, 2> pestep_b_group_clones();
using AdjointGroupFn = void(const Gridmod&, const Profile&, Profile* const*, int, AdjointWork4&,
                            const StepSeed*);
std::array<VectorClone<AdjointGroupFn>, 2> pestep_b_seeded_group_clones();

}  // namespace pemarch
