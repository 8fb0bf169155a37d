// A run without the checks: the loss on any grid, of the input's profile or of a section's
// profiles, through the public interface's model.
#pragma once

#include <string>
#include <vector>

#include "driver/run_options.hpp"

namespace pemarch {

class ProgressObserver;

// Reads the input (and the section file), warns as the full run does (without the warnings over
// the input's profile when a section replaces it), enters the output directory, and writes
// "loss.out" (and "loss.nc") as one OutputSet of output_set_names(options): the loss of
// Model::loss on the grid, bit for bit, in the loss file's records. Errors of the values or the
// grid are pemarch::Error: an environment's "FILE: PROBLEM", a section file's own message, a
// model's message (a grid too large for the memory, a coefficient not finite). Returns the names
// of the files written.
std::vector<std::string> loss_run(const RunOptions& options, ProgressObserver& progress);

}  // namespace pemarch
