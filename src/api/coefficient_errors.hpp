// The public interface's refusal of values whose coefficients are not finite
// (forward/coefficient_check.hpp), in the wording of its other checks.
#pragma once

#include <span>
#include <string>

#include "environment/gridmod.hpp"
#include "pemarch/pemarch.hpp"

namespace pemarch::api_detail {

// The coefficients no grid enters, of each profile point's sound speed (the squared index, the
// potential) and of the bottom (its squared index), before the environment exists: InputError
// "profile point 2: sound speed 1e-300 and reference sound speed 1500 make the squared index
// (C0/c)^2 not finite (inf)".
void check_environment_coefficients(double frequency, double c0, double k0,
                                    const std::vector<double>& profile_speeds, double water_attenuation,
                                    double bottom_speed, double bottom_attenuation);

// Every coefficient of the marches of the environment's profile on `grid`, in `state` after
// set_up_environment (CWATER the profile on the grid): ArgumentError "grid 240 x 1e-300 m, 4000 x
// 5 m: depth_step 1e-300 m, ... make ...". `grid_name` is the grid as the other messages show it.
void check_model_coefficients(const api::Environment& e, const std::string& grid_name, Gridmod& state,
                              const Profile& CWATER);

// The coefficients no grid enters of each sound speed of a profile given to a march (NZ values,
// or NZ x M of a section; each finite and positive): ArgumentError "profile value 59 (depth point
// 60) is 1e-300: sound speed 1e-300 and reference sound speed 1500 make the squared index
// (C0/c)^2 not finite (inf); give values of ordinary size". `name` names the argument, `columns`
// is M (0 for one profile).
void check_profile_coefficients(const api::Environment& e, std::span<const double> c, int nz, int columns,
                                const std::string& name);

}  // namespace pemarch::api_detail
