// The run driver: forward run, loss file and the three derivative checks.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "driver/run_options.hpp"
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

// A grid of a loss file: nz depth points dz m apart, nr range steps of dr m.
struct LossGrid {
    int nz;
    double dz;
    int nr;
    double dr;
};
// The loss file of any grid: for every tenth range step n <= nr (none when nr < 10) the range
// record of n*dr and the depth records of i*dz and loss(i, n), i = 1..nz, as on the program's
// grid, whose records these are for {NZ, DZ, NR, DR}.
void write_loss_file(const LossGrid& grid, const std::function<double(int, int)>& loss, OutputSet& outputs,
                     const std::string& file);

// The names of a run's OutputSet: output_names(), and NETCDF_FILE with options.netcdf. A run
// without the checks writes only some of them but removes the earlier run's others all the same,
// so that the directory never holds the files of two runs.
std::vector<std::string> output_set_names(const RunOptions& options);

// Clear UOBS and POBS and place USTART in UOBS(., 0): the preparation of every forward march.
void forward_reset(Gridmod& g);

// The number of threads a run uses: `threads` if positive, else the number of processors the
// process may run on (its CPU affinity), at most the number of the checks' marches.
int run_lanes(int threads);

// The whole program as `options` ask (the defaults: in the working directory): reads the input
// (its warnings and those of the environment go to standard error), enters the output directory,
// locks it, writes "loss.out", "tangent.dat", "adjoint.dat", "gradient.dat" (and "loss.nc") as
// one OutputSet, the check records on `out`, and the warnings over the check figures at the end;
// without the checks (RunOptions::checks) only the loss file (and "loss.nc"), see loss_run.
// `progress` hears of the run's total of marches, of every stage and of every march. The marches
// of the checks run on run_lanes(threads) threads; the outputs do not depend on the number.
// Returns the names of the files written, in order.
std::vector<std::string> MAIN(const RunOptions& options, std::ostream& out, ProgressObserver& progress,
                              int threads = 0);
void MAIN(std::ostream& out, ProgressObserver& progress, int threads = 0);
void MAIN(std::ostream& out, int threads = 0);

}  // namespace pemarch
