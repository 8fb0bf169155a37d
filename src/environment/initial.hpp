// INITIAL: read the environment file and set up the run.
#pragma once

#include <string>

#include "environment/gridmod.hpp"

namespace pemarch {

// Reads FILENM (trailing blanks are not part of the name): the scalar parameters FREQ, ZS, C0,
// RHOW, ATTW, CB, RHOB, ATTB, and the sound-speed profile, which it interpolates linearly onto the
// depth points as CWATER (m/s). Sets K0 = 2*pi*FREQ/C0 and builds USTART with SFIELD.
// Throws pemarch::Error naming the file on unreadable or malformed input, and the subscript
// error naming ZSVP for a profile that does not reach above the first depth point.
void INITIAL(Gridmod& g, const std::string& FILENM, Profile& CWATER);

}  // namespace pemarch
