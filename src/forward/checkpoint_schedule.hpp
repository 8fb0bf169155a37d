// Uniform checkpoints of a forward march with one level of recomputation.
//
// The range steps 1..NR fall into stretches of W steps: stretch j (0-based) serves steps
// jW + 1..min((j + 1) W, NR). A derivative march reads the trajectory of one stretch at a time from
// a window that holds its steps and STRETCH_MARGIN steps on either side (stored steps
// lo_j..hi_j = max(1, jW + 1 - margin)..min(NR, (j + 1) W + margin)); the window is filled by
// marching the field again over lo_j..hi_j from checkpoint j, the field of step lo_j - 1, with the
// boundary values of every earlier step, which the march keeps whole (NR + 1 values). So a
// tangent-linear or adjoint march recomputes each stretch once, in the order it needs them: one
// forward march more, and 2 STRETCH_MARGIN steps at each boundary between stretches.
#pragma once

#include <algorithm>

#include "environment/stretches.hpp"

namespace pemarch {

struct CheckpointSchedule {
    int NR;  // range steps
    int W;   // steps a stretch serves, min(NR, STRETCH_MARGIN + 1)..NR

    int stretches() const { return (NR + W - 1) / W; }
    int stretch_of(int step) const { return (step - 1) / W; }
    int first(int j) const { return j * W + 1; }  // steps served by stretch j
    int last(int j) const { return std::min(NR, (j + 1) * W); }
    int stored_first(int j) const { return std::max(1, first(j) - STRETCH_MARGIN); }
    int stored_last(int j) const { return std::min(NR, last(j) + STRETCH_MARGIN); }
    // The step whose field is checkpoint j: 0 (the starting field) for j = 0, increasing in j.
    int checkpoint(int j) const { return stored_first(j) - 1; }
    // Columns of a window: the most stored steps of a stretch.
    int window() const { return std::min(NR, W + 2 * STRETCH_MARGIN); }
};

}  // namespace pemarch
