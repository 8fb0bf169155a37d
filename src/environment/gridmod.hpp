// The grid and the shared model state of the march.
//
// Depth point i (1..NZ) lies i*DZ metres deep; point NZ is the water-bottom interface. Range step
// n (1..NR) lies at n*DR metres; column 0 of a field history is range 0, the starting field.
// All state is sized here, at build time; one Gridmod is created zeroed at start-up and handed to
// every routine. Nothing is allocated during a march.
#pragma once

#include <memory>

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"

namespace pemarch {

inline constexpr int NZ = 240;     // depth points
inline constexpr int NR = 4000;    // range steps
inline constexpr double DZ = 1.0;  // depth step, m
inline constexpr double DR = 5.0;  // range step, m

// A sound-speed profile on the grid, m/s, depth points 1..NZ (CWATER, CWATERD, CWATERB, U1..U3).
using Profile = Array1<double, 1, NZ>;

using DepthC = Array1<cplx, 1, NZ>;             // per depth point, complex
using MatrixC = Array2<cplx, 1, NZ, 1, 3>;      // tridiagonal rows: lower, diagonal, upper
using HistoryC = Array2<cplx, 1, NZ, 1, NR>;    // per depth point and range step 1..NR
using PivotC = Array2<cplx, 1, NZ - 1, 1, NR>;  // rows 1..NZ-1 of the tridiagonal solve
using FieldC = Array2<cplx, 1, NZ, 0, NR>;      // field history, column 0 = range 0
using LossR = Array2<double, 1, NZ, 1, NR>;     // loss history, dB
using KernelC = Array1<cplx, 0, 2 * NR>;        // boundary kernel series

struct Gridmod;

// Releases a model state made by make_gridmod.
struct GridmodDelete {
    void operator()(Gridmod* g) const;
};
using GridmodPtr = std::unique_ptr<Gridmod, GridmodDelete>;

// A zeroed model state (about 300 MB), created once per run.
GridmodPtr make_gridmod();

// Created only by make_gridmod, in zero-filled storage.
struct Gridmod {
    // Scalar environment, set once by INITIAL.
    double FREQ = 0.0;  // source frequency, Hz
    double ZS = 0.0;    // source depth, m
    double C0 = 0.0;    // reference sound speed, m/s
    double K0 = 0.0;    // reference wavenumber 2*pi*FREQ/C0, rad/m
    double RHOW = 0.0;  // water density (only RHOW/RHOB is used)
    double ATTW = 0.0;  // water attenuation, dB per wavelength
    double CB = 0.0;    // bottom sound speed, m/s
    double RHOB = 0.0;  // bottom density, unit of RHOW
    double ATTB = 0.0;  // bottom attenuation, dB per wavelength

    DepthC USTART{"USTART"};  // starting field at range 0

    // Forward march.
    FieldC UOBS{"UOBS", in_zeroed_storage};  // field, (1..NZ, 0..NR)
    LossR POBS{"POBS", in_zeroed_storage};   // transmission loss, dB
    DepthC YMW{"YMW"};                       // diagonal of the explicit matrix I + 2.5 M (rows 1..NZ-1)
    MatrixC C{"C", in_zeroed_storage};       // implicit matrix I - 2.5 M (rows 1..NZ-1)
    HistoryC CR{"CR", in_zeroed_storage};    // right-hand sides, rows 1..NZ-1
    HistoryC UR{"UR", in_zeroed_storage};    // forward-eliminated right-hand sides, rows 1..NZ-1
    HistoryC URM{"URM", in_zeroed_storage};  // solutions, rows 1..NZ (NZ from the boundary relation)
    PivotC GAM{"GAM", in_zeroed_storage};    // elimination multipliers, rows 2..NZ-1
    PivotC BET{"BET", in_zeroed_storage};    // elimination pivots, rows 1..NZ-1
    KernelC G0{"G0"};                        // boundary kernel series (0..NR read-complete)
    cplx OFFR{};                             // off-diagonal of the explicit matrix
    cplx OFFL{};                             // off-diagonal of the implicit matrix, -OFFR
    cplx BCOEF{};                            // bottom-boundary coefficient
    cplx SUMG{};                             // boundary history term of the current step

    // Tangent-linear march.
    FieldC UOBSD{"UOBSD", in_zeroed_storage};
    LossR POBSD{"POBSD", in_zeroed_storage};
    DepthC YMWD{"YMWD"};
    MatrixC CD{"CD", in_zeroed_storage};
    HistoryC CRD{"CRD", in_zeroed_storage};
    HistoryC URD{"URD", in_zeroed_storage};
    HistoryC URMD{"URMD", in_zeroed_storage};
    PivotC GAMD{"GAMD", in_zeroed_storage};
    PivotC BETD{"BETD", in_zeroed_storage};
    cplx SUMGD{};

    // Adjoint march. CB0 is the adjoint of C (CB names the bottom sound speed).
    FieldC UOBSB{"UOBSB", in_zeroed_storage};
    LossR POBSB{"POBSB", in_zeroed_storage};
    DepthC YMWB{"YMWB"};
    MatrixC CB0{"CB0", in_zeroed_storage};
    HistoryC CRB{"CRB", in_zeroed_storage};
    HistoryC URB{"URB", in_zeroed_storage};
    HistoryC URMB{"URMB", in_zeroed_storage};
    PivotC GAMB{"GAMB", in_zeroed_storage};
    PivotC BETB{"BETB", in_zeroed_storage};
    cplx SUMGB{};

    Gridmod(const Gridmod&) = default;

private:
    Gridmod() = default;
    friend GridmodPtr make_gridmod();
};

}  // namespace pemarch
