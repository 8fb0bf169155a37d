// Adjoint range march: the forward march reversed statement by statement on the stored forward
// trajectory. For a real measure J the adjoint of a complex z is zB = dJ/dRe z + i dJ/dIm z, so
// w = a z adds conj(a) wB to zB, w = z/b adds wB/conj(b), and a real w = |z|^2 adds 2 wB z.
// Each block names the forward statement it reverses.
#include "adjoint/pestep_B.hpp"

#include <cmath>
#include <utility>

#include "adjoint/history_adjoint.hpp"
#include "forward/depth_terms.hpp"
#include "forward/loss_terms.hpp"

namespace pemarch {

namespace {

using PivotColumn = Array1<cplx, 1, NZ - 1>;

struct AdjointWork {
    DepthC AB{"AB"};
    DepthC XX1MB{"XX1MB"};
    // Column l of the per-step adjoints while pass l runs; zero between passes.
    DepthC urmb{"URMB(.,l)"};
    DepthC urb{"URB(.,l)"};
    DepthC crb{"CRB(.,l)"};
    PivotColumn gamb{"GAMB(.,l)"};
    PivotColumn betb{"BETB(.,l)"};
    DepthC uobsb_a{"UOBSB(.,l)"};  // columns l and l-1 of UOBSB, alternately
    DepthC uobsb_b{"UOBSB(.,l)"};

    void clear_columns()
    {
        for (DepthC* c : {&urmb, &urb, &crb, &uobsb_a, &uobsb_b}) c->fill(cplx{});
        gamb.fill(cplx{});
        betb.fill(cplx{});
    }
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

// z += a
inline void acc(cplx& z, cplx a) { z = cadd(z, a); }
// z -= a
inline void dec(cplx& z, cplx a) { z = csub(z, a); }

}  // namespace

void PESTEP_B(Gridmod& g, const Profile& CWATER, Profile& CWATERB)
{
    AdjointWork& w = adjoint_work();
    constexpr int M = NZ - 1;

    // Every adjoint starts at zero. The passes work on the per-step columns of AdjointWork, each
    // used by one pass at a time and left zero again by it, as the reversed statements consume
    // every value they read. The per-step histories BETB, URB, URMB, CRB, GAMB and columns
    // 1..NR of UOBSB are therefore never written: they keep the zeros they have from start-up,
    // the zeros that clearing them would give, and stay so after the call. Of UOBSB only column
    // 0, the adjoint of the starting field that every call leaves there, needs clearing.
    g.YMWB.fill(cplx{});
    g.CB0.fill(cplx{});
    for (int k = 1; k <= NZ; ++k) g.UOBSB(k, 0) = cplx{};
    w.clear_columns();
    w.hist.fill(cplx{});

    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    const cplx offl_b = cmul(g.OFFL, g.BCOEF);

    DepthC* ucur = &w.uobsb_a;   // UOBSB(., l)
    DepthC* uprev = &w.uobsb_b;  // UOBSB(., l-1)
    DepthC& URMB = w.urmb;       // column l of URMB, URB, CRB, GAMB, BETB
    DepthC& URB = w.urb;
    DepthC& CRB = w.crb;
    PivotColumn& GAMB = w.gamb;
    PivotColumn& BETB = w.betb;

    for (int l = NR; l >= 1; --l) {
        DepthC& UOBSB = *ucur;
        DepthC& UOBSB_PREV = *uprev;
        for (int j = 1; j <= M; ++j) w.rbet(j) = cinvnorm(g.BET(j, l));

        // [POBS(k,l) = -10 log10(p) + 10 log10(5 l), p = |u|^2; 0 where p = 0]
        for (int k = NZ; k >= 1; --k) {
            const cplx u = g.UOBS(k, l);
            const double h = transmission_loss_b(u, g.POBSB(k, l));
            g.POBSB(k, l) = 0.0;
            acc(UOBSB(k), cscale(h, u));
            acc(UOBSB(k), cscale(h, u));
        }
        // [UOBS(k,l) = URM(k,l)]
        for (int k = 1; k <= NZ; ++k) acc(URMB(k), UOBSB(k));
        for (int k = 1; k <= NZ; ++k) UOBSB(k) = cplx{};

        // [URM(NZ,l) = URM(NZ-1,l)/(1 - BCOEF) + SUMG/OFFL]
        cplx SUMGB{};
        acc(URMB(M), cdivc(URMB(NZ), one_minus_b));
        acc(SUMGB, cdivc(URMB(NZ), g.OFFL));
        URMB(NZ) = cplx{};

        // [URM(j,l) = UR(j,l) - GAM(j+1,l) URM(j+1,l), j = NZ-2 down to 1]
        // URMB(j+1) is carried from row to row in `b` and stored when the rows are done.
        cplx b = URMB(1);
        for (int j = 1; j <= M - 1; ++j) {
            acc(URB(j), b);
            dec(GAMB(j + 1), cmulc(b, g.URM(j + 1, l)));
            b = csub(URMB(j + 1), cmulc(b, g.GAM(j + 1, l)));
            URMB(j) = cplx{};
        }
        URMB(M) = b;
        // [URM(k,l) = UR(k,l)]
        for (int k = 1; k <= NZ; ++k) acc(URB(k), URMB(k));
        for (int k = 1; k <= NZ; ++k) URMB(k) = cplx{};

        // Forward elimination, rows NZ-1 down to 2. The adjoints that pass from one row to the
        // next, URB(j-1) and BETB(j-1), are carried in `urb` and `betb`; each is stored as zero
        // once its row is done.
        cplx urb = URB(M);
        cplx betb = BETB(M);
        for (int j = M; j >= 2; --j) {
            // [UR(j) = X/BET(j), X = CR(j) - UR(j-1) C(j,1)]
            const cplx bet = g.BET(j, l);
            const cplx t = cdivc_rec(urb, bet, w.rbet(j));
            acc(CRB(j), t);
            dec(g.CB0(j, 1), cmulc(t, g.UR(j - 1, l)));
            urb = csub(URB(j - 1), cmulc(t, g.C(j, 1)));
            const cplx x = csub(g.CR(j, l), cmul(g.UR(j - 1, l), g.C(j, 1)));
            betb = csub(betb, cdivc_rec(cmulc(t, x), bet, w.rbet(j)));
            URB(j) = cplx{};
            // [BET(j) = C(j,2) - GAM(j) C(j,1)]
            acc(g.CB0(j, 2), betb);
            dec(g.CB0(j, 1), cmulc(betb, g.GAM(j, l)));
            const cplx gamb = csub(GAMB(j), cmulc(betb, g.C(j, 1)));
            BETB(j) = cplx{};
            // [GAM(j) = C(j-1,3)/BET(j-1)]
            const cplx bet_prev = g.BET(j - 1, l);
            const cplx s = cdivc_rec(gamb, bet_prev, w.rbet(j - 1));
            acc(g.CB0(j - 1, 3), s);
            betb = csub(BETB(j - 1), cdivc_rec(cmulc(s, g.C(j - 1, 3)), bet_prev, w.rbet(j - 1)));
            GAMB(j) = cplx{};
        }
        // [BET(1) = C(1,2); UR(1) = CR(1)/BET(1)]
        {
            const cplx bet = g.BET(1, l);
            const cplx t = cdivc_rec(urb, bet, w.rbet(1));
            acc(CRB(1), t);
            betb = csub(betb, cdivc_rec(cmulc(t, g.CR(1, l)), bet, w.rbet(1)));
            URB(1) = cplx{};
            acc(g.CB0(1, 2), betb);
            BETB(1) = cplx{};
        }

        // [CR(NZ-1,l) = CR(NZ-1,l) - SUMG]
        dec(SUMGB, CRB(M));
        // [SUMG = (OFFL (BCOEF SUMG))/(1 - BCOEF)]
        SUMGB = cdivc(cmulc(SUMGB, offl_b), one_minus_b);
        // [SUMG = sum_{m=1..l} UOBS(NZ, l-m) G0(m)]: every lag reaches its own column; the
        // boundary adjoint of column l-1 is then complete but for the right-hand side below.
        check_subscript(w.hist.name(), 1, l - 1, 0, NR);
        check_subscript(g.G0.name(), 1, l, KernelC::lower, KernelC::upper);
        history_adjoint(w.hist.data(), g.G0.data(), SUMGB, l);
        SUMGB = cplx{};
        g.SUMGB = SUMGB;
        UOBSB_PREV(NZ) = w.hist(l - 1);

        // [CR(j,l) = YMW(j) UOBS(j,l-1) + OFFR (UOBS(j-1,l-1) + UOBS(j+1,l-1))]
        for (int j = M; j >= 2; --j) {
            const cplx crb = CRB(j);
            acc(UOBSB_PREV(j), cmulc(crb, g.YMW(j)));
            acc(g.YMWB(j), cmulc(crb, g.UOBS(j, l - 1)));
            acc(UOBSB_PREV(j - 1), cmulc(crb, g.OFFR));
            acc(UOBSB_PREV(j + 1), cmulc(crb, g.OFFR));
            CRB(j) = cplx{};
        }
        {
            const cplx crb = CRB(1);
            acc(UOBSB_PREV(1), cmulc(crb, g.YMW(1)));
            acc(g.YMWB(1), cmulc(crb, g.UOBS(1, l - 1)));
            acc(UOBSB_PREV(2), cmulc(crb, g.OFFR));
            CRB(1) = cplx{};
        }
        std::swap(ucur, uprev);
    }
    // The adjoint of the starting field.
    for (int k = 1; k <= NZ; ++k) g.UOBSB(k, 0) = (*ucur)(k);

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
