// The three numerical checks of the derivative marches, run after the forward run.
//
// All three use the direction CWATERD(i) = 20 sin(2 i pi / 240) m/s, step sizes EPS = 0.3^k for
// k = 0..20, and the observation points: depth points 10, 12, ..., 210 at the last range step.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "environment/gridmod.hpp"

namespace pemarch {

inline constexpr int OBS_FIRST = 10;  // first observed depth point
inline constexpr int OBS_LAST = 210;  // last observed depth point
inline constexpr int OBS_STRIDE = 2;  // every second depth point
inline constexpr int CHECK_STEPS = 21;

// Marches each check makes (forward, tangent-linear and adjoint marches together).
inline constexpr int TANGENT_CHECK_MARCHES = 3 * CHECK_STEPS;
inline constexpr int ADJOINT_CHECK_MARCHES = 1 + 2 * CHECK_STEPS;
inline constexpr int GRADIENT_CHECK_MARCHES = 3 * CHECK_STEPS;

class OutputSet;
class ProgressObserver;

// One record of a check: the step size and the three figures (the last is the ratio).
struct CheckRecord {
    double eps = 0.0;
    double a = 0.0;
    double b = 0.0;
    double ratio = 0.0;
};
using CheckFigures = std::vector<CheckRecord>;

// Profiles owned by the run driver.
struct DriverProfiles {
    Profile CWATER{"CWATER"};    // the profile of the input file, m/s
    Profile CWATERD{"CWATERD"};  // perturbation direction, m/s
    Profile CWATERB{"CWATERB"};  // adjoint sensitivity of the profile
    Profile U1{"U1"};
    Profile U2{"U2"};
    Profile U3{"U3"};
    Profile WORK{"CWATER+EPS*CWATERD"};  // perturbed or scaled copy handed to a march
};

// 0.3 raised to the integer power k.
double check_eps(int k);

// CWATERD(i) = 20 sin((2i) pi / 240).
void make_direction(Profile& CWATERD);

// Result record on standard output: k (12 columns), then three scientific fields.
std::string result_record(int k, double a, double b, double c);
// File record: the four scientific fields EPS, a, b, c separated by two blanks.
std::string check_file_record(double eps, double a, double b, double c);

// Each check writes its heading and records on `out` and its records to the file `file` of
// `outputs`, notifies `progress` of its stage and of every march, and returns its records.
// Finite differences of the loss against PESTEP_D; writes "tangent.dat". Builds CWATERD.
CheckFigures tangent_check(Gridmod& g, DriverProfiles& p, std::ostream& out, OutputSet& outputs,
                           const std::string& file, ProgressObserver& progress);
// Dot-product identity between PESTEP_D and PESTEP_B; writes "adjoint.dat".
CheckFigures adjoint_check(Gridmod& g, DriverProfiles& p, std::ostream& out, OutputSet& outputs,
                           const std::string& file, ProgressObserver& progress);
// Finite differences of J = 1/2 sum POBS(j, NR)^2 against PESTEP_B; writes "gradient.dat".
CheckFigures gradient_check(Gridmod& g, DriverProfiles& p, std::ostream& out, OutputSet& outputs,
                            const std::string& file, ProgressObserver& progress);

}  // namespace pemarch
