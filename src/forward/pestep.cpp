// Forward range march: Crank-Nicolson steps of the standard parabolic equation
//   u_r = (i/(2 K0)) u_zz + (i K0/2)(W(z) - 1) u
// on depth points 1..NZ (1 m apart, field zero at the surface z = 0) with a nonlocal boundary at
// the water-bottom interface, depth point NZ.
#include "forward/pestep.hpp"

#include <cmath>

#include "environment/boundary_history.hpp"
#include "environment/taylorcoef.hpp"
#include "forward/depth_terms.hpp"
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

// Work storage of the march.
struct MarchWork {
    BoundaryHistory hist{"UOBS(NZ,.)"};  // boundary values u_NZ^(n), n = 0..NR
    Array1<double, 1, NZ - 1> rbet{"1/|BET|^2"};
};

MarchWork& march_work()
{
    static MarchWork w;
    return w;
}

// G0(k) = sum over i of G1(i) G2(k - i), 0 <= i, k - i <= NR, accumulated in increasing i.
// Indices are in range by construction (0 <= i + j <= 2 NR), so the inner loop runs on raw
// storage and vectorises across j without changing any element's accumulation order. Wider vector
// units, where the processor has them, run the same IEEE operations per element (contraction into
// fused multiply-adds is off), so every clone gives bit-identical results.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void kernel_product(const SeriesC& G1, const SeriesC& G2, KernelC& G0)
{
    static_assert(KernelC::lower == 0 && KernelC::upper == 2 * NR);
    static_assert(SeriesC::lower == 0 && SeriesC::upper == NR);
    G0.fill(cplx{});
    cplx* g0 = G0.data();
    const cplx* g2 = G2.data();
    for (int i = 0; i <= NR; ++i) {
        const cplx g1 = G1(i);
        cplx* out = g0 + i;
        for (int j = 0; j <= NR; ++j) out[j] = cadd(out[j], cmul(g2[j], g1));
    }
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
    kernel_product(w.G1, w.G2, g.G0);
}

void PESTEP(Gridmod& g, const Profile& CWATER)
{
    pestep_operators(g, CWATER);

    MarchWork& w = march_work();
    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    constexpr int M = NZ - 1;  // rows of the tridiagonal system

    // The boundary values u_NZ^(n) side by side, so the history sum streams through memory.
    w.hist(0) = g.UOBS(NZ, 0);

    for (int N = 1; N <= NR; ++N) {
        // Right-hand side (I + 2.5 M) u^(N-1); the surface value above point 1 is zero.
        g.CR(1, N) = cadd(cmul(g.YMW(1), g.UOBS(1, N - 1)), cmul(g.OFFR, g.UOBS(2, N - 1)));
        for (int I = 2; I <= M; ++I) {
            const cplx neighbours = cadd(g.UOBS(I - 1, N - 1), g.UOBS(I + 1, N - 1));
            g.CR(I, N) = cadd(cmul(g.YMW(I), g.UOBS(I, N - 1)), cmul(g.OFFR, neighbours));
        }

        // Boundary history S_N = sum_{K=1..N} G0(K) u_NZ^(N-K), newest value first, with the loss
        // of the previous step computed between its terms.
        const double spreading = spreading_loss(N - 1 > 0 ? N - 1 : 1);
        cplx SUMG = boundary_history(w.hist, g.G0, N, NZ, [&](int I) {
            if (N > 1) g.POBS(I, N - 1) = transmission_loss(g.UOBS(I, N - 1), spreading);
        });
        SUMG = cdiv(cmul(g.OFFL, cmul(g.BCOEF, SUMG)), one_minus_b);
        g.CR(M, N) = csub(g.CR(M, N), SUMG);

        // Forward elimination (no pivoting). The pivots BET and multipliers GAM depend on C
        // alone, so every step stores the values that step 1 computes; 1/|BET|^2 is kept for the
        // quotients by BET.
        if (N == 1) {
            g.BET(1, N) = g.C(1, 2);
            w.rbet(1) = cinvnorm(g.BET(1, N));
            for (int J = 2; J <= M; ++J) {
                g.GAM(J, N) = cdiv(g.C(J - 1, 3), g.BET(J - 1, N));
                g.BET(J, N) = csub(g.C(J, 2), cmul(g.GAM(J, N), g.C(J, 1)));
                w.rbet(J) = cinvnorm(g.BET(J, N));
            }
        } else {
            for (int J = 1; J <= M; ++J) {
                g.BET(J, N) = g.BET(J, 1);
                g.GAM(J, N) = g.GAM(J, 1);
            }
        }
        g.UR(1, N) = cdiv_rec(g.CR(1, N), g.BET(1, N), w.rbet(1));
        for (int J = 2; J <= M; ++J)
            g.UR(J, N) = cdiv_rec(csub(g.CR(J, N), cmul(g.UR(J - 1, N), g.C(J, 1))), g.BET(J, N), w.rbet(J));

        // Back substitution.
        for (int J = 1; J <= M; ++J) g.URM(J, N) = g.UR(J, N);
        for (int J = M - 1; J >= 1; --J)
            g.URM(J, N) = csub(g.UR(J, N), cmul(g.URM(J + 1, N), g.GAM(J + 1, N)));

        // Boundary value: u_NZ (1 - BCOEF) = u_(NZ-1) + BCOEF S_N.
        g.URM(NZ, N) = cadd(cdiv(g.URM(M, N), one_minus_b), cdiv(SUMG, g.OFFL));
        g.SUMG = SUMG;
        w.hist(N) = g.URM(NZ, N);

        // Field; its loss is computed during the next step's history sum.
        for (int I = 1; I <= NZ; ++I) g.UOBS(I, N) = g.URM(I, N);
    }

    // Loss of the last step.
    const double spreading = spreading_loss(NR);
    for (int I = 1; I <= NZ; ++I) g.POBS(I, NR) = transmission_loss(g.UOBS(I, NR), spreading);
}

}  // namespace pemarch
