// Adjoint range march: the forward march reversed statement by statement on the stored forward
// trajectory. For a real measure J the adjoint of a complex z is zB = dJ/dRe z + i dJ/dIm z, so
// w = a z adds conj(a) wB to zB, w = z/b adds wB/conj(b), and a real w = |z|^2 adds 2 wB z.
// Each block names the forward statement it reverses.
#include "adjoint/pestep_B.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "adjoint/history_adjoint.hpp"
#include "forward/depth_terms.hpp"
#include "forward/loss_terms.hpp"

namespace pemarch {

namespace {

// The seed of pass l at depth point k, consumed as it is read: the model's POBSB, set to zero
// once read, or a seed at one range step.
struct SeedFromState {
    Gridmod& g;
    CheckedView<double> column{"POBSB", nullptr, 1, 0};
    void begin_pass(int l) { column = g.POBSB.column(l, 1, g.NZ); }
    double take(int k)
    {
        const double pb = column[k];
        column[k] = 0.0;
        return pb;
    }
};

struct SeedAtStep {
    const StepSeed& seed;
    const double* column = nullptr;
    void begin_pass(int l) { column = l == seed.step ? seed.values : nullptr; }
    double take(int k) const { return column != nullptr ? column[k - 1] : 0.0; }
};

// z += a
inline void acc(cplx& z, cplx a) { z = cadd(z, a); }
// z -= a
inline void dec(cplx& z, cplx a) { z = csub(z, a); }

// The reverse march proper, accumulating the operator adjoints in YMWB and CB0; returns the
// work column that holds the adjoint of the starting field UOBSB(., 0).
// The adjoints of the constant off-diagonal columns 1 and 3 of C reach nothing: the full march
// accumulates them like every other adjoint (and clears them at the end); a light march, which
// keeps only the gradient, leaves them out.
template <bool constant_columns, class Seed>
const DepthC& adjoint_march(const Gridmod& g, const Profile& CWATER, Profile& CWATERB, AdjointWork& w,
                            DepthC& YMWB, MatrixC& CB0, Seed& seed)
{
    const int nz = g.NZ;
    const int M = nz - 1;

    // Every adjoint starts at zero. The passes work on the per-step columns of the workspace,
    // each used by one pass at a time and left zero again by it, as the reversed statements
    // consume every value they read. The per-step histories BETB, URB, URMB, CRB, GAMB and
    // columns 1..NR of UOBSB are therefore never written: they keep the zeros they have from
    // the model's creation, the zeros that clearing them would give, and stay so after the call.
    YMWB.fill(cplx{});
    CB0.fill(cplx{});
    for (Array1<cplx>* c : {&w.urmb, &w.urb, &w.crb, &w.uobsb_a, &w.uobsb_b, &w.gamb, &w.betb})
        c->fill(cplx{});
    w.hist.fill(cplx{});

    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    const cplx offl_b = cmul(g.OFFL, g.BCOEF);

    DepthC* ucur = &w.uobsb_a;   // UOBSB(., l)
    DepthC* uprev = &w.uobsb_b;  // UOBSB(., l-1)
    // Rows of every per-step column, checked once here; each loop below runs within them.
    const auto URMB = w.urmb.view(1, nz);  // column l of URMB, URB, CRB, GAMB, BETB
    const auto URB = w.urb.view(1, nz);
    const auto CRB = w.crb.view(1, nz);
    const auto GAMB = w.gamb.view(1, M);
    const auto BETB = w.betb.view(1, M);
    const auto rbet = w.rbet.view(1, M);
    const auto C1 = g.C.column(1, 1, M);
    const auto C3 = g.C.column(3, 1, M);
    const auto CB0_1 = CB0.column(1, 1, M);
    const auto CB0_2 = CB0.column(2, 1, M);
    const auto CB0_3 = CB0.column(3, 1, M);
    const auto YMW = g.YMW.view(1, M);
    const auto YMWB_ = YMWB.view(1, M);
    const cplx OFFR = g.OFFR;

    for (int l = g.NR; l >= 1; --l) {
        const auto UOBSB = ucur->view(1, nz);
        const auto UOBSB_PREV = uprev->view(1, nz);
        const auto UOBS = g.UOBS.column(l, 1, nz);
        const auto UOBS_PREV = g.UOBS.column(l - 1, 1, nz);
        const auto BET = g.BET.column(l, 1, M);
        const auto GAM = g.GAM.column(l, 1, M);
        const auto UR = g.UR.column(l, 1, M);
        const auto CR = g.CR.column(l, 1, M);
        const auto URM = g.URM.column(l, 1, nz);
        // 1/|BET|^2 of the pivots, formed again only where the pivots differ from the last pass's
        // (every step of a march has the same ones).
        if (l == g.NR || std::memcmp(g.BET.column_rows(1, M, l), g.BET.column_rows(1, M, l + 1),
                                     sizeof(cplx) * static_cast<std::size_t>(M)) != 0)
            for (int j = 1; j <= M; ++j) rbet[j] = cinvnorm(BET[j]);

        // [POBS(k,l) = -10 log10(p) + 10 log10(DR l), p = |u|^2; 0 where p = 0]
        seed.begin_pass(l);
        for (int k = nz; k >= 1; --k) {
            const cplx u = UOBS[k];
            const double h = transmission_loss_b(u, seed.take(k));
            acc(UOBSB[k], cscale(h, u));
            acc(UOBSB[k], cscale(h, u));
        }
        // [UOBS(k,l) = URM(k,l)]
        for (int k = 1; k <= nz; ++k) acc(URMB[k], UOBSB[k]);
        for (int k = 1; k <= nz; ++k) UOBSB[k] = cplx{};

        // [URM(NZ,l) = URM(NZ-1,l)/(1 - BCOEF) + SUMG/OFFL]
        cplx SUMGB{};
        acc(URMB[M], cdivc(URMB[nz], one_minus_b));
        acc(SUMGB, cdivc(URMB[nz], g.OFFL));
        URMB[nz] = cplx{};

        // [URM(j,l) = UR(j,l) - GAM(j+1,l) URM(j+1,l), j = NZ-2 down to 1]
        // URMB(j+1) is carried from row to row in `b` and stored when the rows are done.
        cplx b = URMB[1];
        for (int j = 1; j <= M - 1; ++j) {
            acc(URB[j], b);
            dec(GAMB[j + 1], cmulc(b, URM[j + 1]));
            b = csub(URMB[j + 1], cmulc(b, GAM[j + 1]));
            URMB[j] = cplx{};
        }
        URMB[M] = b;
        // [URM(k,l) = UR(k,l)]
        for (int k = 1; k <= nz; ++k) acc(URB[k], URMB[k]);
        for (int k = 1; k <= nz; ++k) URMB[k] = cplx{};

        // Forward elimination, rows NZ-1 down to 2. The adjoints that pass from one row to the
        // next, URB(j-1) and BETB(j-1), are carried in `urb` and `betb`; each is stored as zero
        // once its row is done.
        cplx urb = URB[M];
        cplx betb = BETB[M];
        for (int j = M; j >= 2; --j) {
            // [UR(j) = X/BET(j), X = CR(j) - UR(j-1) C(j,1)]
            const cplx bet = BET[j];
            const cplx t = cdivc_rec(urb, bet, rbet[j]);
            acc(CRB[j], t);
            if constexpr (constant_columns) dec(CB0_1[j], cmulc(t, UR[j - 1]));
            urb = csub(URB[j - 1], cmulc(t, C1[j]));
            const cplx x = csub(CR[j], cmul(UR[j - 1], C1[j]));
            betb = csub(betb, cdivc_rec(cmulc(t, x), bet, rbet[j]));
            URB[j] = cplx{};
            // [BET(j) = C(j,2) - GAM(j) C(j,1)]
            acc(CB0_2[j], betb);
            if constexpr (constant_columns) dec(CB0_1[j], cmulc(betb, GAM[j]));
            const cplx gamb = csub(GAMB[j], cmulc(betb, C1[j]));
            BETB[j] = cplx{};
            // [GAM(j) = C(j-1,3)/BET(j-1)]
            const cplx bet_prev = BET[j - 1];
            const cplx s = cdivc_rec(gamb, bet_prev, rbet[j - 1]);
            if constexpr (constant_columns) acc(CB0_3[j - 1], s);
            betb = csub(BETB[j - 1], cdivc_rec(cmulc(s, C3[j - 1]), bet_prev, rbet[j - 1]));
            GAMB[j] = cplx{};
        }
        // [BET(1) = C(1,2); UR(1) = CR(1)/BET(1)]
        {
            const cplx bet = BET[1];
            const cplx t = cdivc_rec(urb, bet, rbet[1]);
            acc(CRB[1], t);
            betb = csub(betb, cdivc_rec(cmulc(t, CR[1]), bet, rbet[1]));
            URB[1] = cplx{};
            acc(CB0_2[1], betb);
            BETB[1] = cplx{};
        }

        // [CR(NZ-1,l) = CR(NZ-1,l) - SUMG]
        dec(SUMGB, CRB[M]);
        // [SUMG = (OFFL (BCOEF SUMG))/(1 - BCOEF)]
        SUMGB = cdivc(cmulc(SUMGB, offl_b), one_minus_b);
        // [SUMG = sum_{m=1..l} UOBS(NZ, l-m) G0(m)]: every lag reaches its own column; the
        // boundary adjoint of column l-1 is then complete but for the right-hand side below.
        history_adjoint(w.hist.elements(0, l - 1), g.G0.elements(0, l), SUMGB, l);
        SUMGB = cplx{};
        UOBSB_PREV[nz] = w.hist(l - 1);

        // [CR(j,l) = YMW(j) UOBS(j,l-1) + OFFR (UOBS(j-1,l-1) + UOBS(j+1,l-1))]
        for (int j = M; j >= 2; --j) {
            const cplx crb = CRB[j];
            acc(UOBSB_PREV[j], cmulc(crb, YMW[j]));
            acc(YMWB_[j], cmulc(crb, UOBS_PREV[j]));
            acc(UOBSB_PREV[j - 1], cmulc(crb, OFFR));
            acc(UOBSB_PREV[j + 1], cmulc(crb, OFFR));
            CRB[j] = cplx{};
        }
        {
            const cplx crb = CRB[1];
            acc(UOBSB_PREV[1], cmulc(crb, YMW[1]));
            acc(YMWB_[1], cmulc(crb, UOBS_PREV[1]));
            acc(UOBSB_PREV[2], cmulc(crb, OFFR));
            CRB[1] = cplx{};
        }
        std::swap(ucur, uprev);
    }

    // Operator set-up reversed.
    w.XX1MB.fill(cplx{});
    for (int k = M; k >= 1; --k) {
        // [C(k,2) = 2 - YMW(k); YMW(k) = 1 + DR XX1M(k)]
        dec(YMWB(k), CB0(k, 2));
        CB0(k, 2) = cplx{};
        acc(w.XX1MB(k), cscale(g.DR, YMWB(k)));
        YMWB(k) = cplx{};
    }
    CB0.fill(cplx{});
    YMWB.fill(cplx{});
    w.AB.fill(cplx{});
    for (int k = nz; k >= 1; --k) {
        // [XX1M(k) = A(k)/2 - i/(2 K0 DZ^2)]
        acc(w.AB(k), cscale(0.5, w.XX1MB(k)));
        w.XX1MB(k) = cplx{};
        // [A(k) = i (K0/2)(W(n) - 1), n = C0/CWATER(k)]
        const double cb = potential_b(g.C0, CWATER(k), w.AB(k), g.ATTW, g.K0);
        w.AB(k) = cplx{};
        CWATERB(k) = CWATERB(k) - cb;
    }
    // The adjoint of the starting field.
    return *ucur;
}

}  // namespace

void PESTEP_B(Gridmod& g, const Profile& CWATER, Profile& CWATERB)
{
    SeedFromState seed{g};
    const DepthC& start = adjoint_march<true>(g, CWATER, CWATERB, g.adjoint_work, g.YMWB, g.CB0, seed);
    for (int k = 1; k <= g.NZ; ++k) g.UOBSB(k, 0) = start(k);
    g.SUMGB = cplx{};
}

void pestep_b_seeded(const Gridmod& g, const Profile& CWATER, Profile& CWATERB, AdjointWork& w,
                     const StepSeed& seed)
{
    SeedAtStep at_step{seed};
    adjoint_march<false>(g, CWATER, CWATERB, w, w.YMWB, w.CB0, at_step);
}

}  // namespace pemarch
