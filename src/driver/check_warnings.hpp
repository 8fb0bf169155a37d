// Warnings over the figures of the three checks, for the end of a run.
#pragma once

#include <string>
#include <vector>

#include "driver/checks.hpp"

namespace pemarch {

// One text per check whose ratio is not finite at some step (a figure of zero or overflowed: no
// field at the observation points, or a field out of range), and one when the adjoint check's
// ratio does not print as 1 (0.1000000E+01) at a step where it is finite.
std::vector<std::string> check_warnings(const CheckFigures& tangent, const CheckFigures& adjoint,
                                        const CheckFigures& gradient);

// "k = 3", "k = 3, 5", "k = 0 to 20", "k = 0 to 4, 9": the step numbers of a list, runs joined.
std::string step_list(const std::vector<int>& k);

}  // namespace pemarch
