// PESTEP: the forward range march.
#pragma once

#include "environment/gridmod.hpp"

namespace pemarch {

// Builds the range-step operators YMW, C, OFFR, OFFL, BCOEF and the boundary kernel G0 from
// CWATER (m/s) and the scalar environment, then marches the field from UOBS(., 0) over range
// steps 1..NR with the nonlocal bottom boundary, storing CR, BET, GAM, UR, URM, UOBS and the loss
// POBS (dB) for every step. The caller places the starting field in UOBS(., 0) first.
void PESTEP(Gridmod& g, const Profile& CWATER);

// The operator set-up alone (the opening phase of PESTEP).
void pestep_operators(Gridmod& g, const Profile& CWATER);

}  // namespace pemarch
