#include "forward/layer_operators.hpp"

#include <algorithm>
#include <cmath>

#include "forward/depth_terms.hpp"
#include "forward/elimination.hpp"

namespace pemarch {

namespace {

// The row statements of depth_operators for a potential A of row i.
void operator_row(const Gridmod& g, int i, cplx A, ForwardWork& w, DepthC& YMW, MatrixC& C)
{
    const double beta = 0.25 / g.K0 / (g.DZ * g.DZ);
    const cplx two_beta_i = cscale(2.0, cplx{0.0, beta});
    w.A(i) = A;
    w.XX1M(i) = csub(cscale(0.5, A), two_beta_i);
    YMW(i) = cadd(cplx{1.0, 0.0}, cscale(g.DR, w.XX1M(i)));
    C(i, 2) = csub(cplx{2.0, 0.0}, YMW(i));
}

}  // namespace

void layer_operators(const Gridmod& g, const Layering& layering, int n, const Profile& CWATER, ForwardWork& w,
                     DepthC& YMW, MatrixC& C)
{
    const int M = g.NZ - 1;
    const int j = layering.node(n);
    const double s = layering.density_ratio;
    for (int i = std::max(j, 1); i <= M; ++i) {
        const double z = g.DZ * i;
        const cplx As = potential(g.C0, layering.sediment_speed(n, std::max(z, layering.depth(n))),
                                  layering.attenuation, g.K0);
        if (i > j) {
            operator_row(g, i, As, w, YMW, C);
            if (i > 1) C(i, 1) = g.OFFL;
            C(i, 3) = g.OFFL;
            continue;
        }
        // The interface point: half water, half sediment, weighted by the reciprocal densities.
        const double lo = (2.0 * s) / (1.0 + s), up = 2.0 / (1.0 + s);
        const cplx Aw = potential(g.C0, CWATER(i), g.ATTW, g.K0);
        operator_row(g, i, cscale(0.5, cadd(cscale(lo, Aw), cscale(up, As))), w, YMW, C);
        if (i > 1) C(i, 1) = cscale(lo, g.OFFL);
        C(i, 3) = cscale(up, g.OFFL);
    }
    C(M, 3) = cplx{};
    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    C(M, 2) = cadd(C(M, 2), cdiv(g.OFFL, one_minus_b));
    elimination_pivots(C, M, w.bet, w.rbet, w.gam);
}

InterfaceRow interface_row(const Gridmod& g, const Layering& layering, int n)
{
    const int j = layering.node(n);
    if (j < 1) return {};
    const double s = layering.density_ratio;
    return {j, cscale((2.0 * s) / (1.0 + s), g.OFFR), cscale(2.0 / (1.0 + s), g.OFFR)};
}

double material_factor(const Layering& layering, int n, int i)
{
    return std::sqrt(layering.density(n, i) / layering.density(n - 1, i));
}

void material_points(const Layering& layering, int n, int& first, int& last)
{
    const int a = layering.node(n - 1), b = layering.node(n);
    if (a == b) {
        first = 1;
        last = 0;
        return;
    }
    first = std::max(std::min(a, b), 1);
    last = std::max(a, b);
}

void scaled_previous_field(const Layering& layering, int n, const cplx* from, DepthC& to)
{
    const int nz = to.upper();
    const auto u = to.view(1, nz);
    for (int i = 1; i <= nz; ++i) u[i] = from[i - 1];
    int first, last;
    material_points(layering, n, first, last);
    for (int i = first; i <= last; ++i) u[i] = cscale(material_factor(layering, n, i), u[i]);
}

void water_share(const Layering& layering, int n, int M, cplx* ymw, cplx* c2)
{
    const int j = layering.node(n);
    const double s = layering.density_ratio;
    const double half_lo = 0.5 * ((2.0 * s) / (1.0 + s));
    for (int i = std::max(j, 1); i <= M; ++i) {
        if (i > j) {
            ymw[i - 1] = cplx{};
            c2[i - 1] = cplx{};
        } else {
            ymw[i - 1] = cscale(half_lo, ymw[i - 1]);
            c2[i - 1] = cscale(half_lo, c2[i - 1]);
        }
    }
}

}  // namespace pemarch
