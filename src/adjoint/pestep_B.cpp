// Adjoint range march: the forward march reversed statement by statement on the stored forward
// trajectory. For a real measure J the adjoint of a complex z is zB = dJ/dRe z + i dJ/dIm z, so
// w = a z adds conj(a) wB to zB, w = z/b adds wB/conj(b), and a real w = |z|^2 adds 2 wB z.
// Each block names the forward statement it reverses.
#include "adjoint/pestep_B.hpp"

#include <cmath>

#include "forward/depth_terms.hpp"

namespace pemarch {

namespace {

struct AdjointWork {
    DepthC AB{"AB"};
    DepthC XX1MB{"XX1MB"};
    // Adjoint of the boundary values UOBS(NZ, c), c = 0..NR, side by side: the history terms of
    // every later pass collect here in pass order and are moved into UOBSB(NZ, c) by pass c + 1.
    Array1<cplx, 0, NR> hist{"UOBSB(NZ,.)"};
    Array1<double, 1, NZ - 1> rbet{"1/|BET|^2"};  // reciprocals of the pivots' squared moduli
};

AdjointWork& adjoint_work()
{
    static AdjointWork w;
    return w;
}

template <class A>
void clear_column(A& a, int j)
{
    for (int i = A::lower1; i <= A::upper1; ++i) a(i, j) = cplx{};
}

// h(l - m) += SB conj(G0(m)) for m = l down to 1: the adjoint of the history sum of step l.
void history_adjoint(Array1<cplx, 0, NR>& h, const KernelC& G0, cplx SB, int l)
{
    check_subscript(h.name(), 1, l - 1, 0, NR);
    check_subscript(G0.name(), 1, l, KernelC::lower, KernelC::upper);
    // Columns c = l - m run over 0..l-1 and lags m over 1..l: in range by the checks above.
    cplx* hc = h.data();
    const cplx* g0 = G0.data();
    for (int c = 0; c < l; ++c) hc[c] = cadd(hc[c], cmul(SB, conj(g0[l - c])));
}

// z += a
inline void acc(cplx& z, cplx a) { z = cadd(z, a); }
// z -= a
inline void dec(cplx& z, cplx a) { z = csub(z, a); }

}  // namespace

void PESTEP_B(Gridmod& g, const Profile& CWATER, Profile& CWATERB)
{
    AdjointWork& w = adjoint_work();
    constexpr int M = NZ - 1;

    // Every adjoint starts at zero. The per-step arrays are cleared one column at a time, just
    // before the pass that uses that column; a column of UOBSB just before its first update.
    g.YMWB.fill(cplx{});
    g.CB0.fill(cplx{});
    clear_column(g.UOBSB, NR);
    w.hist.fill(cplx{});

    const cplx one_minus_b_c = conj(csub(cplx{1.0, 0.0}, g.BCOEF));
    const cplx offl_c = conj(g.OFFL);
    const cplx offr_c = conj(g.OFFR);
    const cplx offl_b_c = conj(cmul(g.OFFL, g.BCOEF));

    for (int l = NR; l >= 1; --l) {
        clear_column(g.BETB, l);
        clear_column(g.URB, l);
        clear_column(g.URMB, l);
        clear_column(g.CRB, l);
        clear_column(g.GAMB, l);
        clear_column(g.UOBSB, l - 1);
        for (int j = 1; j <= M; ++j) w.rbet(j) = cinvnorm(g.BET(j, l));

        // [POBS(k,l) = -10 log10(p) + 10 log10(5 l), p = |u|^2; 0 where p = 0]
        for (int k = NZ; k >= 1; --k) {
            const cplx u = g.UOBS(k, l);
            const double p = u.im * u.im + u.re * u.re;
            const double h = (p <= 0.0) ? 0.0 : -10.0 * g.POBSB(k, l) / (p * LN10);
            g.POBSB(k, l) = 0.0;
            acc(g.UOBSB(k, l), cscale(h, u));
            acc(g.UOBSB(k, l), cscale(h, u));
        }
        // [UOBS(k,l) = URM(k,l)]
        for (int k = 1; k <= NZ; ++k) acc(g.URMB(k, l), g.UOBSB(k, l));
        for (int k = 1; k <= NZ; ++k) g.UOBSB(k, l) = cplx{};

        // [URM(NZ,l) = URM(NZ-1,l)/(1 - BCOEF) + SUMG/OFFL]
        cplx SUMGB{};
        acc(g.URMB(M, l), cdiv(g.URMB(NZ, l), one_minus_b_c));
        acc(SUMGB, cdiv(g.URMB(NZ, l), offl_c));
        g.URMB(NZ, l) = cplx{};

        // [URM(j,l) = UR(j,l) - GAM(j+1,l) URM(j+1,l), j = NZ-2 down to 1]
        for (int j = 1; j <= M - 1; ++j) {
            const cplx b = g.URMB(j, l);
            acc(g.URB(j, l), b);
            dec(g.GAMB(j + 1, l), cmul(b, conj(g.URM(j + 1, l))));
            dec(g.URMB(j + 1, l), cmul(b, conj(g.GAM(j + 1, l))));
            g.URMB(j, l) = cplx{};
        }
        // [URM(k,l) = UR(k,l)]
        for (int k = 1; k <= NZ; ++k) acc(g.URB(k, l), g.URMB(k, l));
        for (int k = 1; k <= NZ; ++k) g.URMB(k, l) = cplx{};

        // Forward elimination, rows NZ-1 down to 2.
        for (int j = M; j >= 2; --j) {
            // [UR(j) = X/BET(j), X = CR(j) - UR(j-1) C(j,1)]
            const cplx bet_c = conj(g.BET(j, l));
            const cplx t = cdiv_rec(g.URB(j, l), bet_c, w.rbet(j));
            acc(g.CRB(j, l), t);
            dec(g.CB0(j, 1), cmul(t, conj(g.UR(j - 1, l))));
            dec(g.URB(j - 1, l), cmul(t, conj(g.C(j, 1))));
            const cplx x = csub(g.CR(j, l), cmul(g.UR(j - 1, l), g.C(j, 1)));
            dec(g.BETB(j, l), cdiv_rec(cmul(t, conj(x)), bet_c, w.rbet(j)));
            g.URB(j, l) = cplx{};
            // [BET(j) = C(j,2) - GAM(j) C(j,1)]
            const cplx bb = g.BETB(j, l);
            acc(g.CB0(j, 2), bb);
            dec(g.CB0(j, 1), cmul(bb, conj(g.GAM(j, l))));
            dec(g.GAMB(j, l), cmul(bb, conj(g.C(j, 1))));
            g.BETB(j, l) = cplx{};
            // [GAM(j) = C(j-1,3)/BET(j-1)]
            const cplx bet_prev_c = conj(g.BET(j - 1, l));
            const cplx s = cdiv_rec(g.GAMB(j, l), bet_prev_c, w.rbet(j - 1));
            acc(g.CB0(j - 1, 3), s);
            dec(g.BETB(j - 1, l), cdiv_rec(cmul(s, conj(g.C(j - 1, 3))), bet_prev_c, w.rbet(j - 1)));
            g.GAMB(j, l) = cplx{};
        }
        // [BET(1) = C(1,2); UR(1) = CR(1)/BET(1)]
        {
            const cplx bet_c = conj(g.BET(1, l));
            const cplx t = cdiv_rec(g.URB(1, l), bet_c, w.rbet(1));
            acc(g.CRB(1, l), t);
            dec(g.BETB(1, l), cdiv_rec(cmul(t, conj(g.CR(1, l))), bet_c, w.rbet(1)));
            g.URB(1, l) = cplx{};
            acc(g.CB0(1, 2), g.BETB(1, l));
            g.BETB(1, l) = cplx{};
        }

        // [CR(NZ-1,l) = CR(NZ-1,l) - SUMG]
        dec(SUMGB, g.CRB(M, l));
        // [SUMG = (OFFL (BCOEF SUMG))/(1 - BCOEF)]
        SUMGB = cdiv(cmul(SUMGB, offl_b_c), one_minus_b_c);
        // [SUMG = sum_{m=1..l} UOBS(NZ, l-m) G0(m)]: every lag reaches its own column; the
        // boundary adjoint of column l-1 is then complete but for the right-hand side below.
        history_adjoint(w.hist, g.G0, SUMGB, l);
        SUMGB = cplx{};
        g.SUMGB = SUMGB;
        g.UOBSB(NZ, l - 1) = w.hist(l - 1);

        // [CR(j,l) = YMW(j) UOBS(j,l-1) + OFFR (UOBS(j-1,l-1) + UOBS(j+1,l-1))]
        for (int j = M; j >= 2; --j) {
            const cplx crb = g.CRB(j, l);
            acc(g.UOBSB(j, l - 1), cmul(crb, conj(g.YMW(j))));
            acc(g.YMWB(j), cmul(crb, conj(g.UOBS(j, l - 1))));
            acc(g.UOBSB(j - 1, l - 1), cmul(crb, offr_c));
            acc(g.UOBSB(j + 1, l - 1), cmul(crb, offr_c));
            g.CRB(j, l) = cplx{};
        }
        {
            const cplx crb = g.CRB(1, l);
            acc(g.UOBSB(1, l - 1), cmul(crb, conj(g.YMW(1))));
            acc(g.YMWB(1), cmul(crb, conj(g.UOBS(1, l - 1))));
            acc(g.UOBSB(2, l - 1), cmul(crb, offr_c));
            g.CRB(1, l) = cplx{};
        }
    }

    // Operator set-up reversed.
    w.XX1MB.fill(cplx{});
    for (int k = M; k >= 1; --k) {
        // [C(k,2) = 2 - YMW(k); YMW(k) = 1 + 5 XX1M(k)]
        dec(g.YMWB(k), g.CB0(k, 2));
        g.CB0(k, 2) = cplx{};
        acc(w.XX1MB(k), cscale(5.0, g.YMWB(k)));
        g.YMWB(k) = cplx{};
    }
    g.CB0.fill(cplx{});
    g.YMWB.fill(cplx{});
    w.AB.fill(cplx{});
    for (int k = NZ; k >= 1; --k) {
        // [XX1M(k) = A(k)/2 - i/(2 K0)]
        acc(w.AB(k), cscale(0.5, w.XX1MB(k)));
        w.XX1MB(k) = cplx{};
        // [A(k) = i (K0/2)(W(n) - 1), n = C0/CWATER(k)]
        const double cb = potential_b(g.C0, CWATER(k), w.AB(k), g.ATTW, g.K0);
        w.AB(k) = cplx{};
        CWATERB(k) = CWATERB(k) - cb;
    }
}

}  // namespace pemarch
