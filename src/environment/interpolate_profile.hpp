// Linear interpolation of the input profile onto the depth points of a grid.
#pragma once

#include <vector>

namespace pemarch {

// CWATER[i - 1], i = 1..nz, the sound speed at depth z = i*dz from the profile points (ZSVP,
// CSVP), the last of which is taken to lie at the sea floor nz*dz whatever its depth. The bracket
// only moves down: once j has advanced, ZSVP(jl) < z <= ZSVP(j), jl = j - 1, except that j stops
// at the last point; a depth equal to a profile depth stays on the segment that ends there
// (w = 1). A profile that does not reach above the first depth point (fewer than two points, or
// a first depth of dz or more) stops with the subscript error of ZSVP: index NSVP if NSVP < 1,
// else 0.
// NSVP is the point count as given, which may be below 1 (then `depths` and `speeds` are empty).
void interpolate_profile(int NSVP, const std::vector<double>& depths, const std::vector<double>& speeds,
                         int nz, double dz, double* CWATER);

}  // namespace pemarch
