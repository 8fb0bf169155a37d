// PESTEP_B: the adjoint (reverse-mode) derivative of the range march.
#pragma once

#include "environment/gridmod.hpp"

namespace pemarch {

// From the seed POBSB(k, l) = dJ/dPOBS(k, l) of a real measure J, adds dJ/dCWATER(k) to CWATERB(k).
// Consumes POBSB (zero after the call); leaves the adjoint of the starting field in UOBSB(., 0).
// Valid only after PESTEP(g, CWATER) on the same profile; reads the forward state, never writes it.
void PESTEP_B(Gridmod& g, const Profile& CWATER, Profile& CWATERB);

}  // namespace pemarch
