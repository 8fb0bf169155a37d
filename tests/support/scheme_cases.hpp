// The grids and half-spaces on which the range-step schemes are checked against one another
// (the narrow-angle, the (1,1) and the split-step marches, their kernels): a model state of each
// with a smooth starting field and a profile that varies with depth.
#pragma once

#include <cmath>
#include <ostream>

#include "environment/gridmod.hpp"
#include "environment/scheme.hpp"

namespace pemarch::test {

struct SchemeCase {
    const char* name;
    Grid grid;
    double freq, cb, rhob, attb;
};

inline void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

inline const SchemeCase SCHEME_CASES[] = {
    {"default grid, sand", DEFAULT_GRID, 100.0, 1650.0, 1.8, 0.8},
    {"37 x 0.37 m, 259 x 11 m, fast bottom", Grid{37, 0.37, 259, 11.0}, 310.0, 1900.0, 2.1, 0.3},
    {"60 x 2 m, 150 x 3 m, slow bottom", Grid{60, 2.0, 150, 3.0}, 45.0, 1450.0, 1.3, 1.5},
};

// The state of case c (C0 1500 m/s, water attenuation 0.02 dB per wavelength), its scheme `scheme`
// if given, and a Gaussian of the depth points about NZ/3 as the starting field UOBS(., 0).
inline GridmodPtr scheme_case_model(const SchemeCase& c, const Scheme* scheme = nullptr)
{
    GridmodPtr g = make_gridmod(c.grid);
    g->FREQ = c.freq;
    g->C0 = 1500.0;
    g->K0 = 6.283185307179586 * g->FREQ / g->C0;
    g->RHOW = 1.0;
    g->ATTW = 0.02;
    g->CB = c.cb;
    g->RHOB = c.rhob;
    g->ATTB = c.attb;
    if (scheme != nullptr) g->scheme = *scheme;
    for (int i = 1; i <= g->NZ; ++i)
        g->UOBS(i, 0) = {std::exp(-0.05 * (i - g->NZ / 3.0) * (i - g->NZ / 3.0)), 0.0};
    return g;
}

// 1500 m/s less 0.4 m/s per point with a 6 m/s ripple.
inline Profile scheme_case_profile(int nz)
{
    Profile c("CWATER", nz);
    for (int i = 1; i <= nz; ++i) c(i) = 1500.0 - 0.4 * i + 6.0 * std::sin(0.21 * i);
    return c;
}

}  // namespace pemarch::test
