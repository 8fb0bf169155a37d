// pemarch: the transmission loss at points between the grid's, from the complex field. Included by
// <pemarch/pemarch.hpp>.
#pragma once

#include <span>
#include <vector>

#include "pemarch/pemarch.hpp"

namespace pemarch {
namespace api {

// The loss, dB, at the points (depths[k], ranges[k]) in metres, k = 0..K-1, of a field marched on
// `grid` (Model::field on that grid): the field envelope u interpolated bilinearly between the four
// surrounding grid points (depth i DZ, range n DR), and then the loss of u at the point's range r,
// 10 log10(r) - 10 log10|u|^2 (0 where the interpolated u is exactly zero), as the march forms the
// loss of its grid points. Interpolating the envelope (the carrier exp(i K0 r) is removed from it)
// rather than the loss in dB keeps the interference pattern: a null between grid points comes out
// as deep as the field's values allow, not smoothed over.
//
// A point on the grid (a depth i*DZ and a range n*DR as Model::depths and Model::ranges give them)
// takes the grid value alone, so there the result is bit for bit Model::loss. Between grid points
// the interpolation error of the field is second order in the steps: |du| <= (DZ^2 |u_zz| +
// DR^2 |u_rr|) / 8.
//
// Throws ArgumentError for depths and ranges of different lengths, for a field that is not of
// `grid`, and for a point outside the loss grid, DZ <= depth <= NZ DZ, DR <= range <= NR DR (a NaN
// included), naming the argument and the value: "depths: 241 m is outside the grid's depth points,
// 1 m (DZ) to 240 m (NZ DZ)".
std::vector<double> loss_at(const Field& field, const Grid& grid, std::span<const double> depths,
                            std::span<const double> ranges);

}  // namespace api
}  // namespace pemarch
