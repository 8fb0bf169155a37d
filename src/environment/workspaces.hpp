// Work storage of one march, or of a group of marches in lanes (V = lane4): the columns of the
// range step being computed, the boundary values side by side for the history sum, and the
// per-profile operator terms. Sized by the grid when made, never reallocated; contents have no
// meaning between marches. Each concurrent march (or group) needs a workspace of its own.
#pragma once

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"
#include "environment/grid.hpp"
#include "environment/lanes.hpp"

namespace pemarch {

// Forward march: the operator set-up and the columns of step N.
template <class V>
struct BasicForwardWork {
    using cplxv = basic_cplx<V>;
    explicit BasicForwardWork(const Grid& g);
    Array1<V> c;            // sound speed of each lane, m/s, 1..NZ (groups only)
    Array1<cplxv> A;        // potential term, 1..NZ
    Array1<cplxv> XX1M;     // half the diagonal of the depth operator M, 1..NZ
    Array1<cplx> G1;        // binomial series of (1 + x)^(-1/2), 0..NR (single march)
    Array1<cplx> G2;        // binomial series of (1 + THETA x)^(1/2), 0..NR (single march)
    Array1<cplxv> YMW;      // diagonal of the explicit matrix, 1..NZ (rows 1..NZ-1 used)
    Array2<cplxv> C;        // implicit matrix, (1..NZ, 1..3)
    Array1<cplxv> hist;     // boundary values u_NZ^(n), n = 0..NR
    Array1<cplx> G0R;       // the kernel in reverse, G0(NR - i), i = 0..NR, for the history sum
    Array1<cplxv> field_a;  // the fields of the previous and the current step,
    Array1<cplxv> field_b;  // alternately, 1..NZ
    Array1<cplxv> cr;       // right-hand side, 1..NZ
    Array1<cplxv> ur;       // eliminated right-hand side, 1..NZ
    Array1<cplxv> bet;      // pivots, 1..NZ-1
    Array1<cplxv> gam;      // multipliers, 1..NZ-1
    Array1<V> rbet;         // 1/|BET|^2, 1..NZ-1
    Array1<double> loss;    // loss of step N, 1..NZ (single march)
};

// Tangent-linear march.
template <class V>
struct BasicTangentWork {
    using cplxv = basic_cplx<V>;
    explicit BasicTangentWork(const Grid& g);
    Array1<V> cd;           // direction of each lane, m/s, 1..NZ (groups only)
    Array1<cplxv> AD;       // 1..NZ
    Array1<cplxv> XX1MD;    // 1..NZ
    Array1<cplxv> YMWD;     // 1..NZ
    Array2<cplxv> CD;       // (1..NZ, 1..3)
    Array1<cplxv> hist;     // boundary tangents UOBSD(NZ, n), n = 0..NR
    Array1<cplx> G0R;       // the kernel in reverse, G0(NR - i), i = 0..NR, for the history sum
    Array1<cplxv> field_a;  // field tangents of the previous and the current step, alternately
    Array1<cplxv> field_b;
    Array1<cplxv> crd;
    Array1<cplxv> urd;
    Array1<double> lossd;
    // Pivot and multiplier tangents with the forward pivots and multipliers they were formed
    // from, rows 1..NZ-1: every step of a march has the same BET and GAM, so they are formed
    // again only when a step's differ from the last ones (bet0, gam0: the last ones as stored).
    Array1<cplx> bet0;
    Array1<cplx> gam0;
    Array1<cplxv> bet;
    Array1<cplxv> gam;
    Array1<cplxv> betd;
    Array1<cplxv> gamd;
    Array1<cplxv> bet2;  // squared pivots
    Array1<V> rbet2;     // reciprocals of their squared moduli
};

// Adjoint march.
template <class V>
struct BasicAdjointWork {
    using cplxv = basic_cplx<V>;
    explicit BasicAdjointWork(const Grid& g);
    Array1<V> cb;         // gradient of each lane, 1..NZ (groups only)
    Array1<cplxv> AB;     // 1..NZ
    Array1<cplxv> XX1MB;  // 1..NZ
    Array1<cplxv> YMWB;   // 1..NZ
    Array2<cplxv> CB0;    // (1..NZ, 1..3)
    // Column l of the per-step adjoints while pass l runs; zero between passes.
    Array1<cplxv> urmb;
    Array1<cplxv> urb;
    Array1<cplxv> crb;
    Array1<cplxv> gamb;     // 1..NZ-1
    Array1<cplxv> uobsb_a;  // columns l and l-1 of UOBSB, alternately
    Array1<cplxv> uobsb_b;
    // Adjoint of the boundary values UOBS(NZ, c), c = 0..NR: the history terms of every later
    // pass collect here in pass order and are moved into UOBSB(NZ, c) by pass c + 1.
    Array1<cplxv> hist;
    Array1<V> rbet;  // reciprocals of the pivots' squared moduli, 1..NZ-1
};

using ForwardWork = BasicForwardWork<double>;
using TangentWork = BasicTangentWork<double>;
using AdjointWork = BasicAdjointWork<double>;
using ForwardWork4 = BasicForwardWork<lane4>;
using TangentWork4 = BasicTangentWork<lane4>;
using AdjointWork4 = BasicAdjointWork<lane4>;

extern template struct BasicForwardWork<double>;
extern template struct BasicForwardWork<lane4>;
extern template struct BasicTangentWork<double>;
extern template struct BasicTangentWork<lane4>;
extern template struct BasicAdjointWork<double>;
extern template struct BasicAdjointWork<lane4>;

}  // namespace pemarch
