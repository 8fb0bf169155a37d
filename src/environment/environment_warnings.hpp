// Warnings over a valid environment on the grid of a run: inputs the program accepts whose
// results mislead.
#pragma once

#include <string>
#include <vector>

#include "environment/environment.hpp"

namespace pemarch {

// Minimum depth points per wavelength at C0 below which the grid is called under-resolved.
inline constexpr double MIN_POINTS_PER_WAVELENGTH = 4.0;
// Largest relative distance |C0/c - 1| of the reference sound speed from the profile.
inline constexpr double MAX_REFERENCE_DISTANCE = 0.1;

// The reader's warnings (e.warnings) and then, naming `file` and the groups:
// - a source at or above the surface (ZS <= 0) or below the sea floor (ZS > nz*dz),
// - a depth step dz coarser than C0/(FREQ MIN_POINTS_PER_WAVELENGTH),
// - a C0 farther than MAX_REFERENCE_DISTANCE from the profile on the grid, relative to it,
// - a last profile depth other than the floor nz*dz, to which the profile is stretched
//   (profile_stretch_warning, after "FILE: group G (profile point N): ").
// The last two only `with_profile`: not for a run whose water column is a section's.
std::vector<std::string> environment_warnings(const std::string& file, const Environment& e, int nz,
                                              double dz, bool with_profile = true);

}  // namespace pemarch
