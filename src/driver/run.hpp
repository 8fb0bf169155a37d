// The run driver: forward run, loss file and the three derivative checks.
#pragma once

#include <iosfwd>
#include <string>

#include "environment/gridmod.hpp"

namespace pemarch {

// Writes the loss of every tenth range step to `file`: a range record and NZ depth records each.
void write_loss_file(const Gridmod& g, const std::string& file);

// Clear UOBS and POBS and place USTART in UOBS(., 0): the preparation of every forward march.
void forward_reset(Gridmod& g);

// The whole program in the working directory: reads "input.inp", writes "loss.out",
// "tangent.dat", "adjoint.dat", "gradient.dat", and the check records on `out`.
void MAIN(std::ostream& out);

}  // namespace pemarch
