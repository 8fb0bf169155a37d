// The state of a split-step Padé march: n sub-steps per range step,
//   (I + beta_j X) v^(N,j) = (I + alpha_j X) v^(N,j-1),  j = 1..n,  v^(N,0) = u^(N-1),  u^N = v^(N,n),
// with X = (W - 1) + kappa D2 the three-point depth operator (kappa = 1/(K0^2 DZ^2), D2 the second
// difference, the field zero above point 1) on depth points 1..NZ, point NZ the water-bottom
// interface.
//
// The bottom boundary couples the sub-steps' boundary values b^(N,j) = v^(N,j)_NZ through an n x n
// matrix kernel K_k (environment/pade_kernel.hpp):
//   b^(N,j) - v^(N,j)_(NZ-1) = sum_{k=0..N} sum_{j'} K_k[j][j'] b^(N-k,j'),
// with b^(0,n) the starting field's value and b^(0,j) = 0 for j < n. K_0 is lower triangular, so
// sub-step j needs only the values before it: it is one tridiagonal solve of NZ rows, row NZ being
//   -v_(NZ-1) + (1 - K_0[j][j]) v_NZ = H_j,  H_j = the sum over the earlier values.
//
// The boundary values are kept in time order, p = N n + j - 1 for sub-step (N, j) (p = n - 1 the
// start's), and the kernel of sub-step j as one sequence over t = k n + (n - j'), so that H_j is
// the plain convolution sum_t K'_j[t] b[p - 1 - (t - (n - j + 1))] over every earlier value.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"

namespace pemarch {

// The most sub-steps of a march.
inline constexpr int PADE_MAX_TERMS = 8;

struct PadeState {
    // Throws pemarch::Error for terms outside 1..PADE_MAX_TERMS.
    PadeState(int terms, int depth_points, int range_steps);

    int n, NZ, NR;
    double C0 = 0, ATTW = 0, kappa = 0;  // the squared index's constants and the off-diagonal of X
    double DR = 0;                       // range step, m

    Array1<cplx> alpha, beta;        // (1..n): explicit and implicit factors of sub-step j
    Array1<cplx> kernel;             // K'_j[t] at (j - 1)(NR + 1) n + t, t = 0..(NR + 1) n - 1
    Array1<cplx> boundary_diagonal;  // (1..n): 1 - K_0[j][j]
    // The kernel's terms of the earlier steps (t = n..(NR + 1) n - 1) of every sub-step side by
    // side, real and imaginary parts apart: K'_j[t] at (t - n) n + j - 1, so that the n sums over
    // them advance together in vector lanes.
    Array1<double> old_re, old_im;

    // The operators of one profile c (1..NZ): E = (W - 1) - 2 kappa, and for each sub-step j the
    // explicit diagonal 1 + alpha_j E, the pivots and multipliers of the implicit tridiagonal
    // matrix (rows 1..NZ, row NZ the boundary's) and the off-diagonals alpha_j kappa, beta_j kappa.
    Array1<double> c;
    Array1<cplx> E;
    Array2<cplx> explicit_diagonal, pivots, multipliers;  // (1..NZ, 1..n)
    Array2<double> pivot_reciprocals;                     // 1/|pivot|^2, (1..NZ, 1..n)
    Array1<cplx> explicit_off, implicit_off;              // (1..n)

    // Work of one sub-step.
    Array1<cplx> rhs, dE, WB;  // (1..NZ)
    Array1<double> dc;         // a direction of the profile (1..NZ)

    // Boundary values in time order (0..(NR + 1) n - 1): the forward march's, the tangent's, and
    // the adjoint's accumulated adjoints.
    Array1<cplx> history, history_d, history_b;
    // The field u^N of every step, (1..NZ, 0..NR), column 0 the starting field, and each
    // sub-step's boundary history sum H_j (by time index): the derivative marches form the
    // sub-steps of step N again from u^(N-1) and these sums, the same bits without the sums' cost.
    Array2<cplx> fields;
    Array1<cplx> boundary_sums;
    Array2<cplx> substep_fields;                   // (1..NZ, 1..n): v^(N,j) of the step at hand
    Array1<cplx> tangent_a, tangent_b, adjoint_a;  // (1..NZ)
    // The adjoint march's adjoints of the sums H_j, by time index.
    Array1<cplx> boundary_sums_b;

    // A forcing of the boundary relation, b - v_(NZ-1) = sum K b + e^(N,j), by time index
    // (0..(NR + 1) n - 1): a self-starter's field below the floor (environment/pade_starter_forcing.hpp).
    // None by default. The forward march adds `forcing` to H_j, the tangent march `forcing_d` (a
    // self-starter's tangent, or the known term of a change of the half-space,
    // bottom/pade_bottom.hpp); the adjoint of each H_j is in boundary_sums_b.
    const Array1<cplx>* forcing = nullptr;
    const Array1<cplx>* forcing_d = nullptr;
    // The starting field's tangent (1..NZ) for the tangent march; none: a start that does not
    // depend on the profile. After an adjoint march, the starting field's adjoint is
    // adjoint_a (1..NZ) with history_b(time_index(0, n)) added at point NZ.
    const Array1<cplx>* start_d = nullptr;

    // Index of the kernel term t of sub-step j, and of the boundary value of sub-step (N, j).
    int kernel_index(int j, int t) const { return (j - 1) * (NR + 1) * n + t; }
    int time_index(int N, int j) const { return N * n + j - 1; }
    // The field a sub-step (N, j) starts from and the one it makes: u^(N-1) for j = 1, u^N for
    // j = n, else the step's sub-step fields.
    const cplx* substep_input(int N, int j) const
    {
        return j == 1 ? fields.column_rows(1, NZ, N - 1) : substep_fields.column_rows(1, NZ, j - 1);
    }
    cplx* substep_output(int N, int j)
    {
        return j == n ? fields.column_rows(1, NZ, N) : substep_fields.column_rows(1, NZ, j);
    }
};

// The kernel of the flat layout of pade_kernel (K_k[j][j'] at ((j - 1)(NR + 1) + k) n + j' - 1) into
// the state, with the boundary diagonal.
void set_pade_kernel(PadeState& s, const Array1<cplx>& kernel);

}  // namespace pemarch
