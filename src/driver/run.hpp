// The run driver: forward run, loss file and the three derivative checks.
#pragma once

#include <iosfwd>

#include "environment/gridmod.hpp"

namespace pemarch {

// Clear UOBS and POBS and place USTART in UOBS(., 0): the preparation of every forward march.
void forward_reset(Gridmod& g);

// The whole program in the working directory: reads "input.inp", writes "loss.out",
// "tangent.dat", "adjoint.dat", "gradient.dat", and the check records on `out`.
void MAIN(std::ostream& out);

}  // namespace pemarch
