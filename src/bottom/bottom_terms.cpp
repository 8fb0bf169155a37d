#include "bottom/bottom_terms.hpp"

#include "environment/boundary_history.hpp"
#include "environment/taylorcoef.hpp"
#include "forward/depth_terms.hpp"
#include "forward/kernel_product.hpp"
#include "forward/pestep.hpp"

namespace pemarch {

BoundaryTangent boundary_tangent(const Gridmod& g, const BottomParameters& d)
{
    const HalfSpaceTerms h = half_space_terms(g);
    // Wb = (nb nb, (nb nb ATTB)/D), nb = C0/CB
    const double nb = g.C0 / g.CB;
    const double nbd = -g.C0 * d.CB / (g.CB * g.CB);
    const double q = 2.0 * nb * nbd;  // (nb nb)'
    const cplx Wbd{q, (q * g.ATTB + nb * nb * d.ATTB) / ATTEN_DB};
    // R = Q^(1/2), Q = (Wb - 1) + sigma
    const cplx Rd = cdiv(Wbd, cadd(h.R, h.R));
    // BCOEF = (R f) i, f = (RHOW/RHOB) K0 DZ
    const double fd = -(h.density_k0 * d.RHOB) / g.RHOB;
    const cplx BCOEFD = cmul(cadd(cscale(h.density_k0, Rd), cscale(fd, h.R)), cplx{0.0, 1.0});
    // THETA = (Wb - 1 - sigma)/Q
    const cplx THETAD = cdiv(cmul(Wbd, csub(cplx{1.0, 0.0}, h.THETA)), h.Q);
    return {BCOEFD, THETAD};
}

BottomParameters boundary_gradient(const Gridmod& g, cplx BCOEFB, cplx THETAB)
{
    // Re(conj(a) b) for the tangents a of the three unit directions.
    const auto along = [&](const BottomParameters& unit) {
        const BoundaryTangent t = boundary_tangent(g, unit);
        return (t.BCOEFD.re * BCOEFB.re + t.BCOEFD.im * BCOEFB.im) +
               (t.THETAD.re * THETAB.re + t.THETAD.im * THETAB.im);
    };
    return {along({1.0, 0.0, 0.0}), along({0.0, 1.0, 0.0}), along({0.0, 0.0, 1.0})};
}

BottomWork::BottomWork(const Grid& g)
    : G1("G1", 0, g.NR),
      G2("G2", 0, g.NR),
      G2D("G2D", 0, g.NR),
      G0D("G0D", 0, 2 * g.NR),
      hist("UOBS(NZ,.)", 0, g.NR),
      S("S", 1, g.NR),
      T("T", 1, g.NR),
      SUMG("SUMG", 1, g.NR)
{
}

void bottom_kernel(const Gridmod& g, BottomWork& w)
{
    const HalfSpaceTerms h = half_space_terms(g);
    TAYLORCOEF(cplx{1.0, 0.0}, -0.5, g.NR, w.G1);
    TAYLORCOEF(h.THETA, 0.5, g.NR, w.G2);
    // G2(i) = X t / i, t = f G2(i-1), f = (ALPHA - i) + 1, X = THETA; ' = d/dTHETA
    w.G2D(0) = cplx{};
    for (int i = 1; i <= g.NR; ++i) {
        const double f = (0.5 - i) + 1.0;
        const cplx t = cscale(f, w.G2(i - 1));
        const cplx td = cscale(f, w.G2D(i - 1));
        const cplx pd = cadd(t, cmul(h.THETA, td));
        const double di = i;
        w.G2D(i) = {pd.re / di, pd.im / di};
    }
    kernel_product(w.G1.elements(0, g.NR), w.G2D.elements(0, g.NR), g.NR, w.G0D.elements(0, 2 * g.NR), 0,
                   g.NR);
}

void bottom_sums(const Gridmod& g, BottomWork& w)
{
    for (int n = 0; n <= g.NR; ++n) w.hist(n) = g.UOBS(g.NZ, n);
    const cplx* g0 = g.G0.elements(0, g.NR);
    const cplx* g0d = w.G0D.elements(0, g.NR);
    const cplx* h = w.hist.elements(0, g.NR);
    const BoundaryConstants<double> b(g);
    for (int N = 1; N <= g.NR; ++N) {
        // The two sums in increasing k from 0, each its own chain of rounded additions.
        cplx s{}, t{};
        for (int k = 1; k <= N; ++k) {
            s = cadd(s, cmul(g0[k], h[N - k]));
            t = cadd(t, cmul(g0d[k], h[N - k]));
        }
        w.S(N) = s;
        w.T(N) = t;
        w.SUMG(N) = cdiv_rec(cmul(b.OFFL, cmul(b.BCOEF, s)), b.ONE_MINUS_B, b.R_ONE_MINUS_B);
    }
}

}  // namespace pemarch
