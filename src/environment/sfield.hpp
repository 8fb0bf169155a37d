// Starting field: a Gaussian beam centred on the source depth minus its image above the surface.
#pragma once

#include "environment/gridmod.hpp"

namespace pemarch {

// a * exp(-((x - x0)/w)^2)
double GAUSS(double a, double x, double x0, double w);

// U(i), i = 1..N, at depth i*dz: GAUSS(GA, z, ZS, GW) - GAUSS(GA, -z, ZS, GW), imaginary part 0,
// with width GW = 2/K0 (m) and amplitude GA = sqrt(GW)/GW.
void SFIELD(double K0, double ZS, int N, double dz, DepthC& U);

}  // namespace pemarch
