// A range-dependent water column: M sound-speed profiles on the depth points of a grid, at
// strictly increasing ranges r_1..r_M (m).
//
// The march takes the profile of range step n at r = n DR, linear in range between the two
// neighbouring profiles and the nearest one outside r_1..r_M:
//   c(n) = c_j + w (c_{j+1} - c_j),  r_j <= r < r_{j+1},  w = (r - r_j)/(r_{j+1} - r_j),
// and c(n) = c_1 for r <= r_1, c_M for r >= r_M. Where w = 0 (outside, or at a node) the column
// c_j is taken as it is, so a section whose columns are one profile gives that profile's bits at
// every step. The same rule carries a direction (a change of every node) to each step; it is
// linear, so it is its own derivative: dc(n)/dc_j = 1 - w, dc(n)/dc_{j+1} = w.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/grid.hpp"

namespace pemarch {

// Where a range lies among the section's nodes: the column j (1..M) and the weight w of column
// j + 1 (0 where only column j is taken).
struct SectionPlace {
    int j = 1;
    double w = 0.0;
};

// The place of range r (m) among `ranges` (1..M, strictly increasing).
SectionPlace section_place(const Array1<double>& ranges, double r);

// The values at place p of the columns of x (1..NZ, 1..M), into out(1..NZ).
void section_column_at(const Array2<double>& x, SectionPlace p, Array1<double>& out);

// Whether the values at place p of the columns of x are, bit for bit, those of c(1..NZ): what
// section_column_at would write into c if it changed nothing. Stops at the first that differs.
bool section_column_is(const Array2<double>& x, SectionPlace p, const Array1<double>& c);

// The place of every range step n = 1..NR of grid g, at n DR.
void section_places(const Array1<double>& ranges, const Grid& g, Array1<SectionPlace>& places);

// The gradient with respect to the nodes of a section from the sensitivity kernel: for each step n
// (in increasing n) at place (j, w), out(., j) += (1 - w) K(., n) and, where w is not 0,
// out(., j + 1) += w K(., n); K(k, n) at kernel[(k - 1) + (n - 1) NZ], out (1..NZ, 1..M) zeroed
// first.
void section_gradient(const Array1<SectionPlace>& places, const double* kernel, Array2<double>& out);

}  // namespace pemarch
