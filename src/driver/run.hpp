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

// The number of threads a run uses: `threads` if positive, else the number of processors the
// process may run on (its CPU affinity), at most the number of the checks' marches.
int run_lanes(int threads);

// The whole program in the working directory: reads "input.inp", writes "loss.out",
// "tangent.dat", "adjoint.dat", "gradient.dat", and the check records on `out`. The marches of
// the checks run on run_lanes(threads) threads; the outputs do not depend on the number.
void MAIN(std::ostream& out, int threads = 0);

}  // namespace pemarch
