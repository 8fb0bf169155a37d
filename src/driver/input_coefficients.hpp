// The program's refusal of an input whose coefficients are not finite on its grid.
#pragma once

#include <string>

#include "environment/environment.hpp"
#include "environment/gridmod.hpp"

namespace pemarch {

// After set_up_environment of `e` (read from `file`) into `g`, with CWATER its profile on the grid:
// throws pemarch::Error "FILE: NAMES make WHAT; give values of ordinary size" for the first
// coefficient of the marches that is not finite (forward/coefficient_check.hpp), naming the
// input's values by group ("group 4 (reference sound speed) 1500", "the profile's sound speed
// 1e-300 m/s at depth point 240"). The grid is the program's and is not named. Then the same
// for the profiles the checks march, CWATER + EPS_k CWATERD ("FILE: the checks' profile CWATER +
// EPS CWATERD of k = K: ... the perturbed sound speed 0 m/s at depth point 180 ... make ...").
void check_input_coefficients(const std::string& file, const Environment& e, Gridmod& g,
                              const Profile& CWATER);

}  // namespace pemarch
