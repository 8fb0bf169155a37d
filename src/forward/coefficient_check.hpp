// The coefficients of a march, checked before anything is marched.
//
// The march validates nothing: a coefficient that overflows, or a quotient whose divisor's squared
// modulus is zero or infinite (the textbook quotient is not rescaled), gives NaN or infinite
// losses. These functions form the coefficients with the march's own statements and name the
// first one, in the order the set-up forms them, that is not finite, with the inputs it is
// formed of, so that a front end can refuse the input.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "environment/gridmod.hpp"

namespace pemarch {

// The inputs of a coefficient, as bits: the environment's values and the grid's.
enum CoefficientInput : unsigned {
    FROM_FREQ = 1U << 0,     // source frequency (through K0)
    FROM_ZS = 1U << 1,       // source depth
    FROM_C0 = 1U << 2,       // reference sound speed
    FROM_PROFILE = 1U << 3,  // the profile's sound speed at CoefficientFault::depth_point
    FROM_RHOW = 1U << 4,     // water density
    FROM_ATTW = 1U << 5,     // water attenuation
    FROM_CB = 1U << 6,       // bottom sound speed
    FROM_RHOB = 1U << 7,     // bottom density
    FROM_ATTB = 1U << 8,     // bottom attenuation
    FROM_DZ = 1U << 9,       // depth step
    FROM_DR = 1U << 10,      // range step
    FROM_NR = 1U << 11,      // number of range steps
};
inline constexpr unsigned FROM_GRID = FROM_DZ | FROM_DR | FROM_NR;

struct CoefficientFault {
    // What is not finite, as the inputs make it: e.g. "the squared index (C0/c)^2 not finite
    // (inf)" or "the squared modulus of the elimination's pivot BET(3), a divisor, infinite".
    std::string what;
    unsigned inputs = 0;  // CoefficientInput bits
    // With FROM_PROFILE: the depth point (1..NZ) and the sound speed there, m/s.
    int depth_point = 0;
    double sound_speed = 0.0;
};

// The coefficients of a water sound speed c (m/s) that no grid enters: the squared index
// W = n^2 + i n^2 ATTW/D, n = C0/c, and the potential A = i (K0/2)(W - 1). The fault names
// FROM_PROFILE with depth point 0.
std::optional<CoefficientFault> water_fault(double C0, double c, double ATTW, double K0);

// The bottom's squared index Wb = nb^2 + i nb^2 ATTB/D, nb = C0/CB, which no grid enters either.
std::optional<CoefficientFault> bottom_fault(double C0, double CB, double ATTB);

// Every coefficient a march of the profile CWATER forms on the environment and grid of `g`
// (after set_up_environment), as it forms them: the profile on the grid and the starting field;
// the operator's off-diagonals OFFR, OFFL, the bottom coefficient BCOEF, the kernel's quotient
// THETA, its binomial series and the kernel G0(0..NR) the marches read; per depth point the
// squared index, the potential, the operator's diagonals and the matrix C; the elimination's
// pivots and multipliers; the spreading loss of the last step; and every divisor (OFFL,
// 1 - BCOEF, the pivots, the squared pivots of the derivative marches), whose squared modulus must
// be finite and not zero. Returns the first fault, or nothing. Writes OFFR, OFFL, BCOEF, YMW, C,
// g.forward_work and at most G0(0..NR), all of which a PESTEP forms again with the same bits.
std::optional<CoefficientFault> coefficient_fault(Gridmod& g, const Profile& CWATER);

// The coefficients of the profile CWATER alone on the boundary operators coefficient_fault left
// in `g`: the profile on the grid, the squared index and potential, the depth operators, the
// elimination's pivots and multipliers, and the squared pivots (for a second profile marched
// on the same environment, say a perturbed one). Writes YMW, C and g.forward_work.
std::optional<CoefficientFault> profile_coefficient_fault(Gridmod& g, const Profile& CWATER);

// "NAME, NAME and NAME make WHAT" (one name: "makes"), the inputs named in the order of their
// bits by `name`, which returns "" for an input the front end does not name (the fixed grid of
// the program, say).
std::string coefficient_problem(const CoefficientFault& f, const std::function<std::string(unsigned)>& name);

}  // namespace pemarch
