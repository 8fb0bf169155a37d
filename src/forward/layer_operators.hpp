// The depth operator of a layered medium (environment/layering.hpp) in the form that conserves
// energy across the floor:
//   (rho d/dz (rho^-1 du/dz))_i = rho_i [(u_(i+1) - u_i)/rho_(i+1/2) - (u_i - u_(i-1))/rho_(i-1/2)] / DZ^2,
// rho_(i+1/2) the density between points i and i + 1 (the water's above the interface point j,
// the sediment's below it). Only row j differs from the uniform second difference: its lower and
// upper weights are lo = rho_j/rho_w = 2 s/(1 + s) and up = rho_j/rho_s = 2/(1 + s), lo + up = 2.
// Row j is the discrete interface condition: for a field continuous at z_j whose slopes above
// and below are in the ratio of the densities ((1/rho) du/dz continuous) the second-difference
// part of row j vanishes. With the weights 1/rho_i the operator is symmetric, so a lossless
// Crank-Nicolson step conserves sum |u_i|^2/rho_i but for the flux through the boundary.
#pragma once

#include "environment/gridmod.hpp"
#include "environment/layering.hpp"
#include "environment/workspaces.hpp"

namespace pemarch {

// The operators of step n in YMW and C (A, XX1M in w): those depth_operators formed of the water
// profile CWATER, with rows j..NZ-1 made the medium's (the sediment's potential below the floor,
// the interface row's weights and potential), and the elimination's pivots of C in w.
void layer_operators(const Gridmod& g, const Layering& layering, int n, const Profile& CWATER, ForwardWork& w,
                     DepthC& YMW, MatrixC& C);

// The same for lane `lane` (step n) of a block whose lanes hold the water's operators of their
// steps (the water profiles in block.c): YMW, and with `matrix` columns 1..3 of C; columns 1 and 3
// of C are written in any case (the derivative marches' pivot tangents read them).
void layer_block_lane(const Gridmod& g, const Layering& layering, int n, int lane, ForwardWork4& block,
                      bool matrix);

// Columns 1 and 3 of the implicit matrix of step n (rows 1..NZ-1): OFFL but for the interface row.
void layer_off_diagonals(const Gridmod& g, const Layering& layering, int n, MatrixC& C);

// The explicit coupling of the interface row of step n: row j (0: none) with
// cr_j = YMW_j u_j + lo u_(j-1) + up u_(j+1), lo and up the off-diagonal OFFR times the weights.
struct InterfaceRow {
    int j = 0;
    cplx lo{}, up{};
};
InterfaceRow interface_row(const Gridmod& g, const Layering& layering, int n);

// Where the floor moves between steps n - 1 and n: each point whose density changes from rho to
// rho' has its field scaled by sqrt(rho'/rho), which keeps sum |u_i|^2/rho_i. The factor of
// point i (1 where nothing changes).
double material_factor(const Layering& layering, int n, int i);
// The points first..last whose density may change between steps n - 1 and n (first > last: none).
void material_points(const Layering& layering, int n, int& first, int& last);

// The field of step n - 1 as step n reads it: `from` (NZ values, points 1..NZ) into `to`, scaled
// at the points that change material between the two steps.
void scaled_previous_field(const Layering& layering, int n, const cplx* from, DepthC& to);

// Row j of the operator tangent or adjoint of step n, for the water profile's share of row j:
// the sediment's rows (j + 1..NZ-1) zero, the interface row scaled by half its weight lo (its
// potential is (lo A_w + up A_s)/2). `ymw` and `c2` the diagonal of the explicit and of the implicit
// matrix (rows 1..NZ-1).
void water_share(const Layering& layering, int n, int M, cplx* ymw, cplx* c2);
// The same for lane `lane` of a block's operator tangents.
void water_share_lane(const Layering& layering, int n, int M, int lane, Array1<cplx4>& ymwd,
                      Array2<cplx4>& cd);

}  // namespace pemarch
