// Tangent-linear range march: the forward march differentiated statement by statement on the
// stored forward trajectory. Each block shows the forward relation, then its derivative.
#include "tangent/pestep_D.hpp"

#include "environment/boundary_history.hpp"
#include "forward/depth_terms.hpp"

namespace pemarch {

namespace {

struct TangentWork {
    DepthC AD{"AD"};
    DepthC XX1MD{"XX1MD"};
    BoundaryHistory hist{"UOBSD(NZ,.)"};             // boundary tangents UOBSD(NZ, n) side by side
    Array1<cplx, 1, NZ - 1> bet2{"BET^2"};           // squared pivots of the current step
    Array1<double, 1, NZ - 1> rbet2{"1/|BET^2|^2"};  // and the reciprocals of their squared moduli
};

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

    // Every element of BETD, URD, CRD and GAMD starts at zero; the march below rewrites all of
    // them but row NZ of CRD and URD and row 1 of GAMD, so only those are cleared here.
    for (int l = 1; l <= NR; ++l) {
        g.CRD(NZ, l) = cplx{};
        g.URD(NZ, l) = cplx{};
        g.GAMD(1, l) = cplx{};
    }
    w.hist(0) = g.UOBSD(NZ, 0);

    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    const cplx offl_b = cmul(g.OFFL, g.BCOEF);

    for (int l = 1; l <= NR; ++l) {
        for (int j = 1; j <= M; ++j) {
            w.bet2(j) = cmul(g.BET(j, l), g.BET(j, l));
            w.rbet2(j) = cinvnorm(w.bet2(j));
        }

        // CR(k) = YMW(k) u(k) + OFFR (u(k-1) + u(k+1)), u = UOBS(., l-1)
        // CR'(k) = YMW(k) u'(k) + YMW'(k) u(k) + OFFR (u'(k-1) + u'(k+1))
        g.CRD(1, l) = cadd(cadd(cmul(g.YMW(1), g.UOBSD(1, l - 1)), cmul(g.YMWD(1), g.UOBS(1, l - 1))),
                           cmul(g.OFFR, g.UOBSD(2, l - 1)));
        for (int k = 2; k <= M; ++k) {
            const cplx own = cadd(cmul(g.YMW(k), g.UOBSD(k, l - 1)), cmul(g.YMWD(k), g.UOBS(k, l - 1)));
            const cplx neighbours = cadd(g.UOBSD(k - 1, l - 1), g.UOBSD(k + 1, l - 1));
            g.CRD(k, l) = cadd(own, cmul(g.OFFR, neighbours));
        }

        // SUMG = OFFL BCOEF sum_j G0(j) u_NZ^(l-j) / (1 - BCOEF); CR(NZ-1) -= SUMG
        cplx SUMGD = boundary_history(w.hist, g.G0, l);
        SUMGD = cdiv(cmul(SUMGD, offl_b), one_minus_b);
        g.CRD(M, l) = csub(g.CRD(M, l), SUMGD);

        // BET(1) = C(1,2); UR(1) = CR(1)/BET(1)
        // UR'(1) = (CR'(1) BET(1) - CR(1) BET'(1)) / BET(1)^2
        g.BETD(1, l) = g.CD(1, 2);
        g.URD(1, l) = cdiv_rec(csub(cmul(g.CRD(1, l), g.BET(1, l)), cmul(g.CR(1, l), g.BETD(1, l))),
                               w.bet2(1), w.rbet2(1));
        for (int j = 2; j <= M; ++j) {
            // GAM(j) = C(j-1,3)/BET(j-1)
            const cplx bet_prev = g.BET(j - 1, l);
            g.GAMD(j, l) = cdiv_rec(csub(cmul(g.CD(j - 1, 3), bet_prev), cmul(g.C(j - 1, 3), g.BETD(j - 1, l))),
                                    w.bet2(j - 1), w.rbet2(j - 1));
            // BET(j) = C(j,2) - C(j,1) GAM(j)
            g.BETD(j, l) = csub(csub(g.CD(j, 2), cmul(g.CD(j, 1), g.GAM(j, l))),
                                cmul(g.C(j, 1), g.GAMD(j, l)));
            // UR(j) = X/BET(j), X = CR(j) - C(j,1) UR(j-1)
            // UR'(j) = (X' BET(j) - X BET'(j)) / BET(j)^2
            const cplx bet = g.BET(j, l);
            const cplx xd = csub(csub(g.CRD(j, l), cmul(g.CD(j, 1), g.UR(j - 1, l))),
                                 cmul(g.C(j, 1), g.URD(j - 1, l)));
            const cplx x = csub(g.CR(j, l), cmul(g.C(j, 1), g.UR(j - 1, l)));
            g.URD(j, l) = cdiv_rec(csub(cmul(xd, bet), cmul(x, g.BETD(j, l))), w.bet2(j), w.rbet2(j));
        }

        // URM(j) = UR(j) - GAM(j+1) URM(j+1)
        // URM'(j) = UR'(j) - GAM'(j+1) URM(j+1) - GAM(j+1) URM'(j+1)
        for (int k = 1; k <= NZ; ++k) g.URMD(k, l) = g.URD(k, l);
        for (int j = M - 1; j >= 1; --j)
            g.URMD(j, l) = csub(csub(g.URD(j, l), cmul(g.GAMD(j + 1, l), g.URM(j + 1, l))),
                                cmul(g.GAM(j + 1, l), g.URMD(j + 1, l)));

        // URM(NZ) = URM(NZ-1)/(1 - BCOEF) + SUMG/OFFL
        g.URMD(NZ, l) = cadd(cdiv(g.URMD(M, l), one_minus_b), cdiv(SUMGD, g.OFFL));
        g.SUMGD = SUMGD;
        w.hist(l) = g.URMD(NZ, l);

        // POBS = -10 log10(p) + 10 log10(5 l), p = |u|^2
        // POBS' = -10 p' / (p ln 10), p' = Re(u' conj(u)) + Re(u conj(u'))
        for (int k = 1; k <= NZ; ++k) {
            const cplx ud = g.URMD(k, l);
            g.UOBSD(k, l) = ud;
            const cplx u = g.UOBS(k, l);
            const double p = cmul(u, conj(u)).re;
            const double dp = cmul(ud, conj(u)).re + cmul(u, conj(ud)).re;
            g.POBSD(k, l) = (p <= 0.0) ? 0.0 : -10.0 * dp / (p * LN10);
        }
    }
}

}  // namespace pemarch
