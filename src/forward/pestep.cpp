// Forward range march: Crank-Nicolson steps of the standard parabolic equation
//   u_r = (i/(2 K0)) u_zz + (i K0/2)(W(z) - 1) u
// on depth points 1..NZ (1 m apart, field zero at the surface z = 0) with a nonlocal boundary at
// the water-bottom interface, depth point NZ.
#include "forward/pestep.hpp"

#include <cmath>
#include <utility>

#include "environment/boundary_history.hpp"
#include "environment/column_store.hpp"
#include "environment/taylorcoef.hpp"
#include "forward/depth_terms.hpp"
#include "forward/kernel_product.hpp"
#include "forward/loss_terms.hpp"

namespace pemarch {

namespace {

// Work storage of the operator set-up, rewritten in full on every call.
struct SetupWork {
    DepthC A{"A"};        // potential term
    DepthC XX1M{"XX1M"};  // half the diagonal of the depth operator M
    SeriesC G1{"G1"};     // binomial series of (1 + x)^(-1/2)
    SeriesC G2{"G2"};     // binomial series of (1 + THETA x)^(1/2)
};

SetupWork& setup_work()
{
    static SetupWork w;
    return w;
}

// Work columns of the march: one range step is computed here and then stored in the histories.
struct MarchWork {
    BoundaryHistory hist{"UOBS(NZ,.)"};  // boundary values u_NZ^(n), n = 0..NR
    DepthC field_a{"UOBS(.,N)"};         // the fields of the previous and the current step,
    DepthC field_b{"UOBS(.,N)"};         // alternately
    DepthC cr{"CR(.,N)"};
    DepthC ur{"UR(.,N)"};
    Array1<cplx, 1, NZ - 1> bet{"BET(.,N)"};
    Array1<cplx, 1, NZ - 1> gam{"GAM(.,N)"};
    Array1<double, 1, NZ - 1> rbet{"1/|BET|^2"};
    Array1<double, 1, NZ> loss{"POBS(.,N)"};
};

MarchWork& march_work()
{
    static MarchWork w;
    return w;
}

}  // namespace

void pestep_operators(Gridmod& g, const Profile& CWATER)
{
    SetupWork& w = setup_work();

    // Depth operator M: diagonal A - i/K0, off-diagonals i/(2 K0) (depth step 1 m).
    const double beta = 0.25 / g.K0;
    const cplx two_beta_i = cscale(2.0, cplx{0.0, beta});
    for (int I = 1; I <= NZ; ++I) {
        w.A(I) = potential(g.C0, CWATER(I), g.ATTW, g.K0);
        w.XX1M(I) = csub(cscale(0.5, w.A(I)), two_beta_i);
    }

    // Explicit matrix I + 2.5 M (diagonal YMW, off-diagonal OFFR) and implicit I - 2.5 M in C:
    // column 1 lower, 2 diagonal, 3 upper. Rows 1..NZ-1; point NZ follows from the boundary.
    g.OFFR = cscale(5.0, cplx{0.0, beta});
    g.OFFL = {0.0 - g.OFFR.re, 0.0 - g.OFFR.im};
    g.YMW(1) = cadd(cplx{1.0, 0.0}, cscale(5.0, w.XX1M(1)));
    g.C(1, 2) = csub(cplx{2.0, 0.0}, g.YMW(1));
    g.C(1, 3) = g.OFFL;
    for (int I = 2; I <= NZ - 1; ++I) {
        g.YMW(I) = cadd(cplx{1.0, 0.0}, cscale(5.0, w.XX1M(I)));
        g.C(I, 1) = g.OFFL;
        g.C(I, 2) = csub(cplx{2.0, 0.0}, g.YMW(I));
        g.C(I, 3) = g.OFFL;
    }
    g.C(NZ - 1, 3) = cplx{};

    // Bottom half-space: BCOEF = i (RHOW/RHOB) K0 sqrt((Wb - 1) + sigma), sigma = 4i/(5 K0).
    const double k0_dr = g.K0 * 5.0;
    const cplx sigma{0.0 / k0_dr, 4.0 / k0_dr};
    const cplx Wb = squared_index(g.C0, g.CB, g.ATTB);
    const cplx Wb1 = csub(Wb, cplx{1.0, 0.0});
    const cplx Q = cadd(Wb1, sigma);
    const cplx R = cpow_half(Q);
    const double density_k0 = (g.RHOW / g.RHOB) * g.K0;
    g.BCOEF = cmul(cmul(R, cplx{density_k0, 0.0}), cplx{0.0, 1.0});

    // Fold the implicit coupling of row NZ-1 to the boundary point into its diagonal.
    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    g.C(NZ - 1, 2) = cadd(g.C(NZ - 1, 2), cdiv(g.OFFL, one_minus_b));

    // Kernel of the boundary history: coefficients of (1 + x)^(-1/2) (1 + THETA x)^(1/2),
    // THETA = ((Wb - 1) - sigma)/((Wb - 1) + sigma).
    cplx THETA{1.0, 0.0};
    TAYLORCOEF(THETA, -0.5, NR, w.G1);
    THETA = cdiv(csub(Wb1, sigma), cadd(Wb1, sigma));
    TAYLORCOEF(THETA, 0.5, NR, w.G2);
    static_assert(KernelC::lower == 0 && KernelC::upper == 2 * NR);
    static_assert(SeriesC::lower == 0 && SeriesC::upper == NR);
    kernel_product(w.G1.data(), w.G2.data(), NR, g.G0.data());
}

void PESTEP(Gridmod& g, const Profile& CWATER)
{
    pestep_operators(g, CWATER);

    MarchWork& w = march_work();
    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    constexpr int M = NZ - 1;  // rows of the tridiagonal system

    // Pivots BET and multipliers GAM of the elimination (no pivoting) depend on C alone, so every
    // step has the same ones; 1/|BET|^2 serves the quotients by BET.
    w.bet(1) = g.C(1, 2);
    w.rbet(1) = cinvnorm(w.bet(1));
    for (int J = 2; J <= M; ++J) {
        w.gam(J) = cdiv(g.C(J - 1, 3), w.bet(J - 1));
        w.bet(J) = csub(g.C(J, 2), cmul(w.gam(J), g.C(J, 1)));
        w.rbet(J) = cinvnorm(w.bet(J));
    }

    DepthC* prev = &w.field_a;  // UOBS(., N-1)
    DepthC* next = &w.field_b;  // URM(., N) = UOBS(., N)
    for (int I = 1; I <= NZ; ++I) (*prev)(I) = g.UOBS(I, 0);
    w.hist(0) = g.UOBS(NZ, 0);  // boundary values side by side for the history sum

    for (int N = 1; N <= NR; ++N) {
        const DepthC& u = *prev;
        DepthC& urm = *next;

        // Right-hand side (I + 2.5 M) u^(N-1); the surface value above point 1 is zero.
        w.cr(1) = cadd(cmul(g.YMW(1), u(1)), cmul(g.OFFR, u(2)));
        for (int I = 2; I <= M; ++I)
            w.cr(I) = cadd(cmul(g.YMW(I), u(I)), cmul(g.OFFR, cadd(u(I - 1), u(I + 1))));

        // Boundary history S_N = sum_{K=1..N} G0(K) u_NZ^(N-K), newest value first.
        cplx SUMG = boundary_history(w.hist, g.G0, N);
        SUMG = cdiv(cmul(g.OFFL, cmul(g.BCOEF, SUMG)), one_minus_b);
        w.cr(M) = csub(w.cr(M), SUMG);

        // Forward elimination.
        // Forward elimination; the row just solved is carried to the next in `x`.
        cplx x = cdiv_rec(w.cr(1), w.bet(1), w.rbet(1));
        w.ur(1) = x;
        for (int J = 2; J <= M; ++J) {
            x = cdiv_rec(csub(w.cr(J), cmul(x, g.C(J, 1))), w.bet(J), w.rbet(J));
            w.ur(J) = x;
        }

        // Back substitution, likewise.
        urm(M) = x;
        for (int J = M - 1; J >= 1; --J) {
            x = csub(w.ur(J), cmul(x, w.gam(J + 1)));
            urm(J) = x;
        }

        // Boundary value: u_NZ (1 - BCOEF) = u_(NZ-1) + BCOEF S_N.
        urm(NZ) = cadd(cdiv(urm(M), one_minus_b), cdiv(SUMG, g.OFFL));
        g.SUMG = SUMG;
        w.hist(N) = urm(NZ);

        // Loss -10 log10|u|^2 + 10 log10(r), r = 5 N m.
        const double spreading = spreading_loss(N);
        for (int I = 1; I <= NZ; ++I) w.loss(I) = transmission_loss(urm(I), spreading);

        // Histories of step N.
        store_column(g.POBS, N, w.loss, 1, NZ);
        store_column(g.CR, N, w.cr, 1, M);
        store_column(g.BET, N, w.bet, 1, M);
        store_column(g.GAM, N, w.gam, 2, M);
        store_column(g.UR, N, w.ur, 1, M);
        store_column(g.URM, N, urm, 1, NZ);
        store_column(g.UOBS, N, urm, 1, NZ);
        std::swap(prev, next);
    }

    store_fence();
}

}  // namespace pemarch
