// Self-starter: a starting field built from the march's own depth operator.
//
//   u0 = sqrt(2 pi/K0) F(X) delta_zs,   F(X) = sum_j c_j (I + d_j X)^(-1),
//
// X = (1/K0^2) d2/dz2 + (W - 1) the three-point depth operator of the march (off-diagonal
// kappa = 1/(K0^2 DZ^2), diagonal (W_i - 1) - 2 kappa, field zero at the surface), delta_zs the
// source, 1/DZ split linearly between the two depth points around ZS. F approximates the mode
// amplitude of the scheme's own point source,
//   P(X) = (1 + Q(X))^(-1/2),   Q(X) = (X/2)/(1 + alpha X),
// Q the one-way wavenumber of the scheme (alpha = 0 narrow-angle, 1/4 the (1,1) wide-angle
// scheme; for the split-step Padé form 1 + Q = sqrt(1 + X), P(X) = (1 + X)^(-1/4)), to 1.3e-4 on the band
// -0.6 <= X <= 0.5 (up to 50 degrees), with F(0) = 1 (the field's integral sqrt(2 pi/K0), as the Gaussian's),
// and is below 1.2e-4 for X <= -1, the evanescent band; its ten poles, five conjugate pairs, lie at least
// 0.12 from the real X axis.
//
// Each term is one tridiagonal solve over rows 1..NZ-1, the interface point closed by the
// half-space condition of that solve: for (I + d X) v = f, with f zero below the floor,
//   v_zz = -K0^2 ((Wb - 1) + 1/d) v there, decaying as exp(i K0 R (z - z_NZ)), Im R > 0,
// which (1/rho) v_z continuous and the one-sided difference carry to the water side as
//   v_NZ (1 - B) = v_(NZ-1),   B = i (RHOW/RHOB) K0 DZ R,   R = sqrt((Wb - 1) + 1/d),
// the same form as the march's BCOEF (whose d is the scheme's a). F(X) is so the function of the
// depth operator of water and half-space together, not of a column cut at the floor.
//
// Coefficients and the study of the choice: tools/starter_study.py, docs/self_starter.md.
#pragma once

#include <string>

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"

namespace pemarch {

// The scalars a starting field depends on, passed by value so the starter reads no model state.
struct SelfStarterScalars {
    int NZ = 0;              // depth points, >= 3; point NZ is the water-bottom interface
    double DZ = 0.0;         // depth step, m
    double K0 = 0.0;         // reference wavenumber 2 pi FREQ/C0, rad/m
    double C0 = 0.0;         // reference sound speed, m/s
    double ATTW = 0.0;       // water attenuation, dB per wavelength
    double ZS = 0.0;         // source depth, m, 0 <= ZS <= NZ DZ
    double CB = 0.0;         // half-space sound speed, m/s
    double ATTB = 0.0;       // half-space attenuation, dB per wavelength
    double RHOW_RHOB = 1.0;  // density of the water over that of the half-space
    // The scheme (I + a X) u^N = (I + b X) u^(N-1): a = alpha - i K0 DR/4, b = alpha + i K0 DR/4,
    // alpha 0 (narrow-angle) or 1/4 (the (1,1) wide-angle scheme).
    cplx a{};
    cplx b{};
    // The split-step Padé form of any number of sub-steps (environment/pade_state.hpp), whose
    // amplitude (1 + X)^(-1/4) F fits; a and b are then not read.
    bool split_step = false;
};

// Empty if a starting field can be built for `s`, else what is wrong, naming the value. A source
// deeper than the floor NZ DZ, or above the surface, is refused; a source at the surface gives the
// zero field (a point source at a pressure-release surface radiates nothing); a source between
// depth points NZ-1 and NZ, below the operator's last row, is held at point NZ-1.
std::string self_starter_problem(const SelfStarterScalars& s);

// Terms of F: five conjugate pairs.
inline constexpr int SELF_STARTER_TERMS = 10;

// Pole p_j = -1/d_j of term j (1..SELF_STARTER_TERMS) of the scheme of `s`: the eigenvalue of X of
// the term's continuation below the floor.
cplx self_starter_pole(const SelfStarterScalars& s, int j);

// R_j = sqrt((Wb - 1) + 1/d_j), Im R_j >= 0, of term j: its continuation decays below the floor as
// exp(i K0 R_j (z - z_NZ)).
cplx self_starter_root(const SelfStarterScalars& s, int j);

// Work storage of the starter for NZ depth points, made once by the caller; it keeps nothing
// between calls.
struct SelfStarterWork {
    explicit SelfStarterWork(int NZ);
    int NZ;
    Array1<cplx> W1;   // W - 1, the diagonal term of X, rows 1..NZ-1
    Array1<cplx> AX;   // the tangent or adjoint of W - 1, rows 1..NZ-1
    Array1<cplx> e;    // delta_zs, rows 1..NZ-1
    Array1<cplx> bet;  // pivots of the elimination, rows 1..NZ-1
    Array1<cplx> gam;  // its multipliers, rows 2..NZ-1
    Array1<cplx> v;    // a term's solution, rows 1..NZ-1
    Array1<cplx> y;    // its tangent, or the adjoint solve, rows 1..NZ-1
};

// The starting field u(1..NZ) of the profile c(1..NZ) (m/s; c(NZ) does not enter, point NZ being
// the interface's closure). Throws pemarch::Error with self_starter_problem's text, or when c, u
// or w are not of NZ points. No allocation. With `tail`, also the amplitudes
// tail(1..SELF_STARTER_TERMS) = A_j = sqrt(2 pi/K0) c_j v_j,NZ of the terms' continuations below
// the floor, for the boundary forcing (environment/self_starter_forcing.hpp).
void self_starter(const SelfStarterScalars& s, const Array1<double>& c, SelfStarterWork& w, Array1<cplx>& u,
                  Array1<cplx>* tail = nullptr);

// Its tangent-linear: ud(1..NZ) = (du/dc) cd for a profile direction cd(1..NZ), m/s; with
// `tail_d`, the amplitudes' tangents.
void self_starter_d(const SelfStarterScalars& s, const Array1<double>& c, const Array1<double>& cd,
                    SelfStarterWork& w, Array1<cplx>& ud, Array1<cplx>* tail_d = nullptr);

// Its adjoint: for the adjoint ub(1..NZ) of the field (ub = dJ/dRe u + i dJ/dIm u of a real J),
// and with `tail_b` the adjoint of the amplitudes, adds dJ/dc to cb(1..NZ) (cb(NZ) gets nothing).
void self_starter_b(const SelfStarterScalars& s, const Array1<double>& c, const Array1<cplx>& ub,
                    SelfStarterWork& w, Array1<double>& cb, const Array1<cplx>* tail_b = nullptr);

}  // namespace pemarch
