// The run in its literal order, as a reference for the program's run: every check makes its own
// marches on the model state with PESTEP, PESTEP_D and PESTEP_B, 86 forward, 42 tangent-linear
// and 42 adjoint marches in all, each on the whole trajectory.
#pragma once

#include <iosfwd>
#include <string>

#include "driver/checks.hpp"
#include "environment/gridmod.hpp"

namespace pemarch::literal {

// Finite differences of the loss against PESTEP_D; writes `file`. Builds CWATERD.
void tangent_check(Gridmod& g, DriverProfiles& p, std::ostream& out, const std::string& file);
// Dot-product identity between PESTEP_D and PESTEP_B; writes `file`.
void adjoint_check(Gridmod& g, DriverProfiles& p, std::ostream& out, const std::string& file);
// Finite differences of J = 1/2 sum POBS(j, NR)^2 against PESTEP_B; writes `file`.
void gradient_check(Gridmod& g, DriverProfiles& p, std::ostream& out, const std::string& file);

// The whole run in the working directory, in the literal order: the files and records of MAIN.
void MAIN(std::ostream& out);

}  // namespace pemarch::literal
