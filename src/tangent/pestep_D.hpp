// PESTEP_D: the tangent-linear (forward-mode) derivative of the range march.
#pragma once

#include "environment/gridmod.hpp"

namespace pemarch {

// For the direction CWATERD (m/s), writes the first-order change of the march: UOBSD and the loss
// tangent POBSD (dB) for every depth point and range step, with the intermediate tangents.
// Valid only after PESTEP(g, CWATER) on the same profile; reads the forward state, never writes it.
void PESTEP_D(Gridmod& g, const Profile& CWATER, const Profile& CWATERD);

}  // namespace pemarch
