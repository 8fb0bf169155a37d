// Tangent-linear range march: the forward march differentiated statement by statement on the
// stored forward trajectory. Each block shows the forward relation, then its derivative.
#include "tangent/pestep_D.hpp"

#include <cstring>
#include <utility>

#include "environment/boundary_history.hpp"
#include "environment/column_store.hpp"
#include "forward/depth_terms.hpp"
#include "forward/loss_terms.hpp"

namespace pemarch {

namespace {

using PivotColumn = Array1<cplx, 1, NZ - 1>;

// Work columns: one range step is computed here and then stored in the tangent histories.
struct TangentWork {
    DepthC AD{"AD"};
    DepthC XX1MD{"XX1MD"};
    BoundaryHistory hist{"UOBSD(NZ,.)"};  // boundary tangents UOBSD(NZ, n) side by side
    DepthC field_a{"UOBSD(.,l)"};         // the field tangents of the previous and the current
    DepthC field_b{"UOBSD(.,l)"};         // step, alternately
    DepthC crd{"CRD(.,l)"};
    DepthC urd{"URD(.,l)"};
    Array1<double, 1, NZ> lossd{"POBSD(.,l)"};
    // Pivot and multiplier tangents, with the forward pivots and multipliers they were formed
    // from: every step of a march has the same BET and GAM, so they are formed again only when
    // a step's differ from the last ones.
    PivotColumn bet{"BET(.,l)"};
    PivotColumn gam{"GAM(.,l)"};
    PivotColumn betd{"BETD(.,l)"};
    PivotColumn gamd{"GAMD(.,l)"};
    PivotColumn bet2{"BET^2"};                       // squared pivots
    Array1<double, 1, NZ - 1> rbet2{"1/|BET^2|^2"};  // and the reciprocals of their squared moduli
};

// Whether column l of BET and GAM equals the copies in w, bit for bit.
bool same_pivots(const Gridmod& g, const TangentWork& w, int l)
{
    constexpr std::size_t bytes = sizeof(cplx) * (NZ - 1);
    return std::memcmp(g.BET.column_rows(1, NZ - 1, l), w.bet.elements(1, NZ - 1), bytes) == 0 &&
           std::memcmp(g.GAM.column_rows(1, NZ - 1, l), w.gam.elements(1, NZ - 1), bytes) == 0;
}

// Tangents of the elimination's pivots and multipliers for the BET and GAM of step l.
void pivot_tangents(const Gridmod& g, TangentWork& w, int l)
{
    constexpr int M = NZ - 1;
    for (int j = 1; j <= M; ++j) {
        w.bet(j) = g.BET(j, l);
        w.gam(j) = g.GAM(j, l);
        w.bet2(j) = cmul(w.bet(j), w.bet(j));
        w.rbet2(j) = cinvnorm(w.bet2(j));
    }
    // BET(1) = C(1,2)
    w.betd(1) = g.CD(1, 2);
    w.gamd(1) = cplx{};
    for (int j = 2; j <= M; ++j) {
        // GAM(j) = C(j-1,3)/BET(j-1)
        // GAM'(j) = (C'(j-1,3) BET(j-1) - C(j-1,3) BET'(j-1)) / BET(j-1)^2
        w.gamd(j) = cdiv_rec(csub(cmul(g.CD(j - 1, 3), w.bet(j - 1)), cmul(g.C(j - 1, 3), w.betd(j - 1))),
                             w.bet2(j - 1), w.rbet2(j - 1));
        // BET(j) = C(j,2) - C(j,1) GAM(j)
        // BET'(j) = C'(j,2) - C'(j,1) GAM(j) - C(j,1) GAM'(j)
        w.betd(j) = csub(csub(g.CD(j, 2), cmul(g.CD(j, 1), w.gam(j))), cmul(g.C(j, 1), w.gamd(j)));
    }
}

TangentWork& tangent_work()
{
    static TangentWork w;
    return w;
}

}  // namespace

void PESTEP_D(Gridmod& g, const Profile& CWATER, const Profile& CWATERD)
{
    TangentWork& w = tangent_work();
    constexpr int M = NZ - 1;

    // Operator tangents. A(k) = i (K0/2)(n^2 - 1 + i n^2 ATTW/D); XX1M(k) = A(k)/2 - i/(2 K0).
    w.AD.fill(cplx{});
    w.XX1MD.fill(cplx{});
    for (int k = 1; k <= NZ; ++k) {
        w.AD(k) = potential_d(g.C0, CWATER(k), CWATERD(k), g.ATTW, g.K0);
        w.XX1MD(k) = cscale(0.5, w.AD(k));
    }
    // YMW(k) = 1 + 5 XX1M(k); C(k,2) = 2 - YMW(k) (+ a constant in row NZ-1); columns 1, 3 constant.
    g.YMWD.fill(cplx{});
    g.CD.fill(cplx{});
    for (int k = 1; k <= M; ++k) {
        g.YMWD(k) = cscale(5.0, w.XX1MD(k));
        g.CD(k, 2) = {-g.YMWD(k).re, -g.YMWD(k).im};
    }

    // Every element of the tangent histories is written below: rows the march does not compute
    // (row NZ of CRD and URD, row 1 of GAMD) are stored as the zeros of the work columns.
    w.crd.fill(cplx{});
    w.urd.fill(cplx{});
    DepthC* prev = &w.field_a;  // UOBSD(., l-1)
    DepthC* next = &w.field_b;  // URMD(., l) = UOBSD(., l)
    for (int k = 1; k <= NZ; ++k) (*prev)(k) = g.UOBSD(k, 0);
    w.hist(0) = g.UOBSD(NZ, 0);

    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    const cplx offl_b = cmul(g.OFFL, g.BCOEF);

    for (int l = 1; l <= NR; ++l) {
        const DepthC& ud = *prev;
        DepthC& urmd = *next;
        if (l == 1 || !same_pivots(g, w, l)) pivot_tangents(g, w, l);

        // CR(k) = YMW(k) u(k) + OFFR (u(k-1) + u(k+1)), u = UOBS(., l-1)
        // CR'(k) = YMW(k) u'(k) + YMW'(k) u(k) + OFFR (u'(k-1) + u'(k+1))
        w.crd(1) = cadd(cadd(cmul(g.YMW(1), ud(1)), cmul(g.YMWD(1), g.UOBS(1, l - 1))), cmul(g.OFFR, ud(2)));
        for (int k = 2; k <= M; ++k) {
            const cplx own = cadd(cmul(g.YMW(k), ud(k)), cmul(g.YMWD(k), g.UOBS(k, l - 1)));
            w.crd(k) = cadd(own, cmul(g.OFFR, cadd(ud(k - 1), ud(k + 1))));
        }

        // SUMG = OFFL BCOEF sum_j G0(j) u_NZ^(l-j) / (1 - BCOEF); CR(NZ-1) -= SUMG
        cplx SUMGD = boundary_history(w.hist, g.G0, l);
        SUMGD = cdiv(cmul(SUMGD, offl_b), one_minus_b);
        w.crd(M) = csub(w.crd(M), SUMGD);

        // UR(1) = CR(1)/BET(1);  UR'(1) = (CR'(1) BET(1) - CR(1) BET'(1)) / BET(1)^2
        // The row just solved is carried to the next in `xt`.
        cplx xt =
            cdiv_rec(csub(cmul(w.crd(1), w.bet(1)), cmul(g.CR(1, l), w.betd(1))), w.bet2(1), w.rbet2(1));
        w.urd(1) = xt;
        for (int j = 2; j <= M; ++j) {
            // UR(j) = X/BET(j), X = CR(j) - C(j,1) UR(j-1)
            // UR'(j) = (X' BET(j) - X BET'(j)) / BET(j)^2, X' = CR'(j) - C'(j,1) UR(j-1) - C(j,1) UR'(j-1)
            const cplx xd = csub(csub(w.crd(j), cmul(g.CD(j, 1), g.UR(j - 1, l))), cmul(g.C(j, 1), xt));
            const cplx x = csub(g.CR(j, l), cmul(g.C(j, 1), g.UR(j - 1, l)));
            xt = cdiv_rec(csub(cmul(xd, w.bet(j)), cmul(x, w.betd(j))), w.bet2(j), w.rbet2(j));
            w.urd(j) = xt;
        }

        // URM(j) = UR(j) - GAM(j+1) URM(j+1)
        // URM'(j) = UR'(j) - GAM'(j+1) URM(j+1) - GAM(j+1) URM'(j+1)
        urmd(M) = xt;
        for (int j = M - 1; j >= 1; --j) {
            xt = csub(csub(w.urd(j), cmul(w.gamd(j + 1), g.URM(j + 1, l))), cmul(w.gam(j + 1), xt));
            urmd(j) = xt;
        }

        // URM(NZ) = URM(NZ-1)/(1 - BCOEF) + SUMG/OFFL
        urmd(NZ) = cadd(cdiv(urmd(M), one_minus_b), cdiv(SUMGD, g.OFFL));
        g.SUMGD = SUMGD;
        w.hist(l) = urmd(NZ);

        // POBS = -10 log10(p) + 10 log10(5 l);  POBS' = -10 p' / (p ln 10)
        for (int k = 1; k <= NZ; ++k) w.lossd(k) = transmission_loss_d(g.UOBS(k, l), urmd(k));

        store_column(g.CRD, l, w.crd, 1, NZ);
        store_column(g.BETD, l, w.betd, 1, M);
        store_column(g.GAMD, l, w.gamd, 1, M);
        store_column(g.URD, l, w.urd, 1, NZ);
        store_column(g.URMD, l, urmd, 1, NZ);
        store_column(g.UOBSD, l, urmd, 1, NZ);
        store_column(g.POBSD, l, w.lossd, 1, NZ);
        std::swap(prev, next);
    }
    store_fence();
}

}  // namespace pemarch
