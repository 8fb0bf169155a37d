#include "environment/sfield.hpp"

#include <cmath>

namespace pemarch {

double GAUSS(double a, double x, double x0, double w)
{
    const double t = (x - x0) / w;
    return a * std::exp(-t * t);
}

void SFIELD(double K0, double ZS, int N, double dz, DepthC& U)
{
    const double GW = 2.0 / K0;
    const double GA = std::sqrt(GW) / GW;
    for (int i = 1; i <= N; ++i) {
        const double ZM = i * dz;
        U(i) = {GAUSS(GA, ZM, ZS, GW) - GAUSS(GA, -ZM, ZS, GW), 0.0};
    }
}

}  // namespace pemarch
