// INITIAL: read the environment file and set up the run.
#pragma once

#include <string>

#include "environment/environment.hpp"
#include "environment/gridmod.hpp"

namespace pemarch {

// Reads FILENM (trailing blanks are not part of the name): the scalar parameters FREQ, ZS, C0,
// RHOW, ATTW, CB, RHOB, ATTB, and the sound-speed profile, which it interpolates linearly onto the
// depth points as CWATER (m/s). Sets K0 = 2*pi*FREQ/C0 and builds USTART with SFIELD.
// Throws pemarch::Error naming the file, line, group and value on unreadable or malformed input
// and on values no sound field can have (a non-positive frequency, sound speed or density, a
// profile depth above the one before it), and the subscript error naming ZSVP for a profile that
// does not reach above the first depth point. Writes no file.
void INITIAL(Gridmod& g, const std::string& FILENM, Profile& CWATER);

// The set-up of INITIAL for an environment already read: the scalars into the model state, the
// profile interpolated onto the depth points as CWATER (m/s), USTART built with SFIELD.
void set_up_environment(Gridmod& g, const Environment& e, Profile& CWATER);

}  // namespace pemarch
