// The run driver: forward run, loss file and the three derivative checks.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "environment/gridmod.hpp"

namespace pemarch {

class OutputSet;
class ProgressObserver;

// The output files of a run, in the order they are written.
const std::vector<std::string>& output_names();

// Writes the loss of every tenth range step to `file` of `outputs`: a range record and NZ depth
// records each.
void write_loss_file(const Gridmod& g, OutputSet& outputs, const std::string& file);

// Clear UOBS and POBS and place USTART in UOBS(., 0): the preparation of every forward march.
void forward_reset(Gridmod& g);

// The whole program in the working directory: reads "input.inp" (its warnings and those of the
// environment go to standard error), locks the directory, writes "loss.out", "tangent.dat",
// "adjoint.dat", "gradient.dat" as one OutputSet, the check records on `out`, and the warnings
// over the check figures at the end. `progress` hears of every stage and march.
void MAIN(std::ostream& out, ProgressObserver& progress);
void MAIN(std::ostream& out);

}  // namespace pemarch
