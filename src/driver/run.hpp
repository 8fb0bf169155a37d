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

// The loss file holds every tenth range step.
inline constexpr int LOSS_FILE_STRIDE = 10;

// Writes the loss of every tenth range step to `file` of `outputs`: a range record and NZ depth
// records each.
void write_loss_file(const Gridmod& g, OutputSet& outputs, const std::string& file);
// The same as a file on its own (see OutputFile), outside any set.
void write_loss_file(const Gridmod& g, const std::string& file);

// Clear UOBS and POBS and place USTART in UOBS(., 0): the preparation of every forward march.
void forward_reset(Gridmod& g);

// The number of threads a run uses: `threads` if positive, else the number of processors the
// process may run on (its CPU affinity), at most the number of the checks' marches.
int run_lanes(int threads);

// The whole program in the working directory: reads "input.inp" (its warnings and those of the
// environment go to standard error), locks the directory, writes "loss.out", "tangent.dat",
// "adjoint.dat", "gradient.dat" as one OutputSet, the check records on `out`, and the warnings
// over the check figures at the end. `progress` hears of the run's total of marches, of every
// stage and of every march. The marches of the checks run on run_lanes(threads) threads; the
// outputs do not depend on the number.
void MAIN(std::ostream& out, ProgressObserver& progress, int threads = 0);
void MAIN(std::ostream& out, int threads = 0);

}  // namespace pemarch
