// The stretch of a profile to the sea floor of a grid: the interpolation takes the last profile
// point to lie at the floor NZ*DZ whatever its written depth (interpolate_profile), which moves
// the last segment of the profile when the two differ.
#pragma once

#include <string>
#include <vector>

namespace pemarch {

// The problem text of the warning when the last of the profile depths `ZSVP` (m, at least one)
// is not the floor nz*dz of the grid, bit for bit; empty when it is. Both depths are written as
// the shortest decimals that read back as them:
//   "the last depth, 200 m, is taken to be the grid's sea floor at 240 m: the last segment of
//    the profile is stretched to it"     ("squeezed" for a last depth below the floor)
// The callers put the file and group, or the value's name, before it.
std::string profile_stretch_warning(const std::vector<double>& ZSVP, int nz, double dz);

}  // namespace pemarch
