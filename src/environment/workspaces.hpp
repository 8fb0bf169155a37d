// Work storage of one march: the columns of the range step being computed, the boundary values
// side by side for the history sum, and the per-profile operator terms. Sized by the grid when
// made, never reallocated; contents have no meaning between marches. Each concurrent march needs
// a workspace of its own.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"
#include "environment/grid.hpp"

namespace pemarch {

// Forward march: the operator set-up and the columns of step N.
struct ForwardWork {
    explicit ForwardWork(const Grid& g);
    Array1<cplx> A;        // potential term, 1..NZ
    Array1<cplx> XX1M;     // half the diagonal of the depth operator M, 1..NZ
    Array1<cplx> G1;       // binomial series of (1 + x)^(-1/2), 0..NR
    Array1<cplx> G2;       // binomial series of (1 + THETA x)^(1/2), 0..NR
    Array1<cplx> YMW;      // diagonal of the explicit matrix, 1..NZ (rows 1..NZ-1 used)
    Array2<cplx> C;        // implicit matrix, (1..NZ, 1..3)
    Array1<cplx> hist;     // boundary values u_NZ^(n), n = 0..NR
    Array1<cplx> field_a;  // the fields of the previous and the current step,
    Array1<cplx> field_b;  // alternately, 1..NZ
    Array1<cplx> cr;       // right-hand side, 1..NZ
    Array1<cplx> ur;       // eliminated right-hand side, 1..NZ
    Array1<cplx> bet;      // pivots, 1..NZ-1
    Array1<cplx> gam;      // multipliers, 1..NZ-1
    Array1<double> rbet;   // 1/|BET|^2, 1..NZ-1
    Array1<double> loss;   // loss of step N, 1..NZ
};

// Tangent-linear march.
struct TangentWork {
    explicit TangentWork(const Grid& g);
    Array1<cplx> AD;       // 1..NZ
    Array1<cplx> XX1MD;    // 1..NZ
    Array1<cplx> YMWD;     // 1..NZ
    Array2<cplx> CD;       // (1..NZ, 1..3)
    Array1<cplx> hist;     // boundary tangents UOBSD(NZ, n), n = 0..NR
    Array1<cplx> field_a;  // field tangents of the previous and the current step, alternately
    Array1<cplx> field_b;
    Array1<cplx> crd;
    Array1<cplx> urd;
    Array1<double> lossd;
    // Pivot and multiplier tangents with the forward pivots and multipliers they were formed
    // from, rows 1..NZ-1: every step of a march has the same BET and GAM, so they are formed
    // again only when a step's differ from the last ones.
    Array1<cplx> bet;
    Array1<cplx> gam;
    Array1<cplx> betd;
    Array1<cplx> gamd;
    Array1<cplx> bet2;     // squared pivots
    Array1<double> rbet2;  // reciprocals of their squared moduli
};

// Adjoint march.
struct AdjointWork {
    explicit AdjointWork(const Grid& g);
    Array1<cplx> AB;     // 1..NZ
    Array1<cplx> XX1MB;  // 1..NZ
    Array1<cplx> YMWB;   // 1..NZ
    Array2<cplx> CB0;    // (1..NZ, 1..3)
    // Column l of the per-step adjoints while pass l runs; zero between passes.
    Array1<cplx> urmb;
    Array1<cplx> urb;
    Array1<cplx> crb;
    Array1<cplx> gamb;     // 1..NZ-1
    Array1<cplx> betb;     // 1..NZ-1
    Array1<cplx> uobsb_a;  // columns l and l-1 of UOBSB, alternately
    Array1<cplx> uobsb_b;
    // Adjoint of the boundary values UOBS(NZ, c), c = 0..NR: the history terms of every later
    // pass collect here in pass order and are moved into UOBSB(NZ, c) by pass c + 1.
    Array1<cplx> hist;
    Array1<double> rbet;  // reciprocals of the pivots' squared moduli, 1..NZ-1
};

}  // namespace pemarch
