// Tangent-linear range march: the forward march differentiated statement by statement on the
// stored forward trajectory. Each block shows the forward relation, then its derivative.
#include "tangent/pestep_D.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

#include "bottom/bottom_terms.hpp"
#include "environment/boundary_history.hpp"
#include "environment/column_store.hpp"
#include "environment/trajectory.hpp"
#include "forward/depth_terms.hpp"
#include "forward/layer_operators.hpp"
#include "forward/loss_terms.hpp"
#include "forward/section_operators.hpp"

namespace pemarch {

namespace {

// Whether column l of BET and GAM equals the copies in w, bit for bit.
template <class V>
bool same_pivots(const Gridmod& g, const BasicTangentWork<V>& w, int l)
{
    const int M = g.NZ - 1;
    const std::size_t bytes = sizeof(cplx) * static_cast<std::size_t>(M);
    return std::memcmp(g.BET.column_rows(1, M, l), w.bet0.elements(1, M), bytes) == 0 &&
           std::memcmp(g.GAM.column_rows(1, M, l), w.gam0.elements(1, M), bytes) == 0;
}

// The pivots and multipliers of step l (BET, GAM as stored) in w, with the squared pivots and the
// reciprocals of their squared moduli.
template <class V>
[[gnu::always_inline]] inline void load_pivots(const Gridmod& g, BasicTangentWork<V>& w, int l)
{
    const int M = g.NZ - 1;
    // Rows of every column, checked once here (a section may load them again at every step).
    const auto BET = g.BET.column(l, 1, M);
    const auto GAM = g.GAM.column(l, 1, M);
    const auto bet0 = w.bet0.view(1, M);
    const auto gam0 = w.gam0.view(1, M);
    const auto bet = w.bet.view(1, M);
    const auto gam = w.gam.view(1, M);
    const auto bet2 = w.bet2.view(1, M);
    const auto rbet2 = w.rbet2.view(1, M);
    for (int j = 1; j <= M; ++j) {
        bet0[j] = BET[j];
        gam0[j] = GAM[j];
        bet[j] = splat<V>(bet0[j]);
        gam[j] = splat<V>(gam0[j]);
        bet2[j] = cmul(bet[j], bet[j]);
        rbet2[j] = cinvnorm(bet2[j]);
    }
}

// The pivots of steps first..first+LANES-1 (those past NR repeat NR's), lane i those of step
// first + i, as load_pivots forms them for one step.
[[gnu::always_inline]] inline void load_pivots_of_steps(const Gridmod& g, TangentWork4& w, int first)
{
    const int M = g.NZ - 1;
    const auto bet = w.bet.view(1, M);
    const auto gam = w.gam.view(1, M);
    const auto bet2 = w.bet2.view(1, M);
    const auto rbet2 = w.rbet2.view(1, M);
    for (int i = 0; i < LANES; ++i) {
        const int l = first + i < g.NR ? first + i : g.NR;
        const auto BET = g.BET.column(l, 1, M);
        const auto GAM = g.GAM.column(l, 1, M);
        for (int j = 1; j <= M; ++j) {
            set_lane_at(bet[j], i, BET[j]);
            set_lane_at(gam[j], i, GAM[j]);
        }
    }
    for (int j = 1; j <= M; ++j) {
        bet2[j] = cmul(bet[j], bet[j]);
        rbet2[j] = cinvnorm(bet2[j]);
    }
}

// Tangents of the elimination's pivots and multipliers, for the pivots loaded in w; with `lanes`
// the off-diagonal columns 1 and 3 of each lane's own implicit matrix (a sea floor's), else those
// of g.C, which every profile shares.
template <bool of_lanes = false, class V>
[[gnu::always_inline]] inline void pivot_tangent_chain(const Gridmod& g, const Array2<basic_cplx<V>>& CD,
                                                       BasicTangentWork<V>& w,
                                                       const Array2<basic_cplx<V>>* lanes = nullptr)
{
    const int M = g.NZ - 1;
    const auto C1 = g.C.column(1, 1, M);
    const auto C3 = g.C.column(3, 1, M);
    const auto CD1 = CD.column(1, 1, M);
    const auto CD2 = CD.column(2, 1, M);
    const auto CD3 = CD.column(3, 1, M);
    const auto bet = w.bet.view(1, M);
    const auto gam = w.gam.view(1, M);
    const auto bet2 = w.bet2.view(1, M);
    const auto rbet2 = w.rbet2.view(1, M);
    const auto betd = w.betd.view(1, M);
    const auto gamd = w.gamd.view(1, M);
    // BET(1) = C(1,2)
    betd[1] = CD2[1];
    gamd[1] = basic_cplx<V>{};
    for (int j = 2; j <= M; ++j) {
        // GAM(j) = C(j-1,3)/BET(j-1)
        // GAM'(j) = (C'(j-1,3) BET(j-1) - C(j-1,3) BET'(j-1)) / BET(j-1)^2
        // (no lambda: a -O0 build would pass the lanes by value between instruction sets)
        basic_cplx<V> c1, c3;
        if constexpr (of_lanes) {
            c1 = (*lanes)(j, 1);
            c3 = (*lanes)(j - 1, 3);
        } else {
            c1 = splat<V>(C1[j]);
            c3 = splat<V>(C3[j - 1]);
        }
        gamd[j] =
            cdiv_rec(csub(cmul(CD3[j - 1], bet[j - 1]), cmul(c3, betd[j - 1])), bet2[j - 1], rbet2[j - 1]);
        // BET(j) = C(j,2) - C(j,1) GAM(j)
        // BET'(j) = C'(j,2) - C'(j,1) GAM(j) - C(j,1) GAM'(j)
        betd[j] = csub(csub(CD2[j], cmul(CD1[j], gam[j])), cmul(c1, gamd[j]));
    }
}

// Tangents of the elimination's pivots and multipliers for the BET and GAM of step l.
template <class V>
[[gnu::always_inline]] inline void pivot_tangents(const Gridmod& g, const Array2<basic_cplx<V>>& CD,
                                                  BasicTangentWork<V>& w, int l)
{
    load_pivots(g, w, l);
    pivot_tangent_chain(g, CD, w);
}

// The wide-angle operator tangents (environment/scheme.hpp): YMW = 1 + b E, C(k,2) = 1 + a E with
// E = (W - 1) - 2 kappa, so YMW' = b W' and C'(k,2) = a W'; the off-diagonals are constant.
template <class V, class P, bool with_fold, bool clear>
[[gnu::always_inline]] inline void wide_operator_tangents(const Gridmod& g, const Array1<P>& c,
                                                          const Array1<V>& dc, BasicTangentWork<V>& w,
                                                          Array1<basic_cplx<V>>& YMWD,
                                                          Array2<basic_cplx<V>>& CD, basic_cplx<V> fold)
{
    using cplxv = basic_cplx<V>;
    const int M = g.NZ - 1;
    const auto c_ = c.view(1, g.NZ);
    const auto dc_ = dc.view(1, g.NZ);
    const auto WD = w.AD.view(1, g.NZ);
    for (int k = 1; k <= g.NZ; ++k) {
        const V ck = as_lanes<V>(c_[k]);
        WD[k] = squared_index_d(g.C0, ck, dc_[k], g.ATTW);
    }
    if constexpr (clear) {
        YMWD.fill(cplxv{});
        CD.fill(cplxv{});
    }
    const cplxv a = splat<V>(g.scheme.a);
    const cplxv b = splat<V>(g.scheme.b);
    const auto YMWD_ = YMWD.view(1, M);
    const auto CD2 = CD.column(2, 1, M);
    for (int k = 1; k <= M; ++k) {
        YMWD_[k] = cmul(b, WD[k]);
        CD2[k] = cmul(a, WD[k]);
    }
    if constexpr (with_fold) CD(M, 2) = cadd(CD(M, 2), fold);
}

// The operator tangents YMWD and CD of the forward profile c (m/s, of each lane) for the
// direction dc of each lane, with `fold` added to C'(NZ-1, 2) (the bottom's share, or zero).
// A(k) = i (K0/2)(n^2 - 1 + i n^2 ATTW/D); XX1M(k) = A(k)/2 - i/(2 K0 DZ^2). With `clear` false
// the elements not written here are zero already (a section's block, which nothing else writes).
template <class V, class P, bool with_fold, bool clear = true>
[[gnu::always_inline]] inline void operator_tangents(const Gridmod& g, const Array1<P>& c,
                                                     const Array1<V>& dc, BasicTangentWork<V>& w,
                                                     Array1<basic_cplx<V>>& YMWD, Array2<basic_cplx<V>>& CD,
                                                     basic_cplx<V> fold)
{
    using cplxv = basic_cplx<V>;
    const int M = g.NZ - 1;
    if (g.scheme.wide()) {
        wide_operator_tangents<V, P, with_fold, clear>(g, c, dc, w, YMWD, CD, fold);
        return;
    }
    // Rows of every column, checked once here (a section may form them at every step).
    const auto c_ = c.view(1, g.NZ);
    const auto dc_ = dc.view(1, g.NZ);
    const auto AD = w.AD.view(1, g.NZ);
    const auto XX1MD = w.XX1MD.view(1, g.NZ);
    for (int k = 1; k <= g.NZ; ++k) {
        const V ck = as_lanes<V>(c_[k]);
        AD[k] = potential_d(g.C0, ck, dc_[k], g.ATTW, g.K0);
        XX1MD[k] = cscale(0.5, AD[k]);
    }
    // YMW(k) = 1 + DR XX1M(k); C(k,2) = 2 - YMW(k) (+ a constant in row NZ-1); columns 1, 3
    // constant.
    if constexpr (clear) {
        YMWD.fill(cplxv{});
        CD.fill(cplxv{});
    }
    const auto YMWD_ = YMWD.view(1, M);
    const auto CD2 = CD.column(2, 1, M);
    for (int k = 1; k <= M; ++k) {
        YMWD_[k] = cscale(g.DR, XX1MD[k]);
        CD2[k] = {-YMWD_[k].re, -YMWD_[k].im};
    }
    // C(NZ-1,2) += OFFL/(1 - BCOEF);  C'(NZ-1,2) += (OFFL/(1 - BCOEF)) BCOEF'/(1 - BCOEF)
    if constexpr (with_fold) CD(M, 2) = cadd(CD(M, 2), fold);
}

// What a march keeps of each step: the whole tangent trajectory (PESTEP_D), or the loss tangent
// at the observation points of each lane.
struct KeepTangentTrajectory {
    Gridmod& g;

    [[gnu::always_inline]] void step(int l, TangentWork& w, const DepthC& urmd, cplx SUMGD,
                                     const auto& operators)
    {
        const int M = g.NZ - 1;
        // POBS = -10 log10(p) + 10 log10(DR l);  POBS' = -10 p' / (p ln 10)
        const auto u = g.UOBS.column(l, 1, g.NZ);
        const auto ud = urmd.view(1, g.NZ);
        const auto lossd = w.lossd.view(1, g.NZ);
        for (int k = 1; k <= g.NZ; ++k) lossd[k] = transmission_loss_d(u[k], ud[k]);
        g.SUMGD = SUMGD;
        store_column(g.CRD, l, w.crd, 1, g.NZ);
        store_view_column(g.BETD, l, operators.betd, 1, M);
        store_view_column(g.GAMD, l, operators.gamd, 1, M);
        store_column(g.URD, l, w.urd, 1, g.NZ);
        store_column(g.URMD, l, urmd, 1, g.NZ);
        store_column(g.UOBSD, l, urmd, 1, g.NZ);
        store_column(g.POBSD, l, w.lossd, 1, g.NZ);
    }
    [[gnu::always_inline]] void done() { store_fence(); }
};

template <class V>
struct KeepTangentObserved {
    const Gridmod& g;
    const Observation* obs;  // one for each lane in use
    int count;               // lanes in use

    [[gnu::always_inline]] void step(int l, BasicTangentWork<V>&, const Array1<basic_cplx<V>>& urmd,
                                     basic_cplx<V>, const auto&)
    {
        for (int i = 0; i < count; ++i) {
            const Observation& o = obs[i];
            if (l != o.step) continue;
            for (int j = 0; j < o.count; ++j) {
                const int k = o.rows[j];
                o.values[j] = transmission_loss_d(g.UOBS(k, l), lane(urmd(k), i));
            }
        }
    }
    [[gnu::always_inline]] void done() {}
};

// The half-space's part of a tangent: none (the profile's tangent alone), or the tangents BCOEF' and
// THETA' of a change of the half-space with the forward march's boundary sums of bottom_sums.
struct NoBottomTangent {
    static constexpr bool active = false;
};
template <class V>
struct BottomTangent {
    static constexpr bool active = true;
    const BottomWork& sums;
    basic_cplx<V> BCOEFD;
    basic_cplx<V> THETAD;
};

// The march reads the forward diagonal YMW, the operator tangent YMWD, the pivots and multipliers
// BET and GAM with their tangents, the squared pivots and the reciprocals of their squared moduli
// through views: of the one profile's, or of a section's step in its lane of a block.
template <class Forward, class Complex, class Real>
struct TangentStepViews {
    Forward YMW;
    Complex YMWD, bet, gam, betd, gamd, bet2;
    Real rbet2;
};

// The operators of a tangent march: those of the forward profile and its direction, formed once
// (a range-independent profile), or at each step whose profile or direction differs from the
// last ones formed (a section, with the direction a change of every node).
struct FixedTangentOperators {
    static constexpr bool varies = false;
    const MatrixC& implicit(const Gridmod& g) const { return g.C; }
    CheckedView<const cplx> previous_field(const Gridmod& g, int l) const
    {
        return g.UOBS.column(l - 1, 1, g.NZ - 1);
    }
    template <class V>
    [[gnu::always_inline]] auto views(const Gridmod& g, BasicTangentWork<V>& w,
                                      Array1<basic_cplx<V>>& YMWD) const
    {
        const int M = g.NZ - 1;
        using Complex = CheckedView<basic_cplx<V>>;
        return TangentStepViews<CheckedView<const cplx>, Complex, CheckedView<V>>{
            g.YMW.view(1, M),  YMWD.view(1, M),   w.bet.view(1, M),  w.gam.view(1, M),
            w.betd.view(1, M), w.gamd.view(1, M), w.bet2.view(1, M), w.rbet2.view(1, M)};
    }
};

struct SectionTangentOperators {
    static constexpr bool varies = true;
    using Views = TangentStepViews<LaneView<cplx>, LaneView<cplx>, LaneView<double>>;
    const Gridmod& g;
    SectionView section;
    const Array2<double>& direction;  // (1..NZ, 1..M), m/s
    SectionWork& s;
    Views formed{};  // of the operators last formed

    [[gnu::always_inline]] Views views(const Gridmod&, TangentWork&, DepthC&) const { return {}; }
    // The views of step l's operators, pivots and their tangents, formed again where the profile
    // or the direction of step l differs from the last ones formed: a block of four steps formed
    // side by side in lanes (with the bottom's share `fold` of C'(NZ-1, 2)), step l's lane read in
    // place.
    template <bool with_fold>
    [[gnu::always_inline]] const Views& at_step(int l, cplx fold)
    {
        const SectionPlace p = s.places(l);
        const Layering* L = s.layering;
        if (l > 1 && section_column_is(section.speeds, p, s.c_formed) &&
            section_column_is(direction, p, s.d_formed) && (L == nullptr || L->same_medium(l, s.formed_step)))
            return formed;
        if (L != nullptr) layer_off_diagonals(g, *L, l, s.off_diagonals);
        if (!s.in_block(l)) form_block<with_fold>(l, fold);
        const int i = l - s.block_first;
        const int M = g.NZ - 1;
        const TangentWork4& b = s.tangents;
        formed = {{s.block.YMW, 1, M, i}, {b.YMWD, 1, M, i}, {b.bet, 1, M, i},  {b.gam, 1, M, i},
                  {b.betd, 1, M, i},      {b.gamd, 1, M, i}, {b.bet2, 1, M, i}, {b.rbet2, 1, M, i}};
        s.formed_step = l;
        section_column_at(section.speeds, p, s.c_formed);
        section_column_at(direction, p, s.d_formed);
        return formed;
    }

    // The forward implicit matrix of the step (its columns 1 and 3 vary with a sea floor).
    const MatrixC& implicit(const Gridmod&) const { return s.layering != nullptr ? s.off_diagonals : g.C; }
    // The forward field the step reads, rows 1..NZ-1: scaled where a sea floor moves.
    CheckedView<const cplx> previous_field(const Gridmod&, int l) const
    {
        if (s.layering == nullptr) return g.UOBS.column(l - 1, 1, g.NZ - 1);
        scaled_previous_field(*s.layering, l, g.UOBS.column_rows(1, g.NZ, l - 1), s.previous);
        return std::as_const(s.previous).view(1, g.NZ - 1);
    }
    // The tangent field of step l - 1 scaled where a sea floor moves.
    [[gnu::always_inline]] void material_change(int l, Array1<cplx>& ud) const
    {
        if (s.layering == nullptr) return;
        int from, to;
        material_points(*s.layering, l, from, to);
        for (int i = from; i <= to; ++i) ud(i) = cscale(material_factor(*s.layering, l, i), ud(i));
    }
    // CR'(j) of the interface row j with its density weights.
    template <class Views>
    [[gnu::always_inline]] void interface_row(int l, const Array1<cplx>& ud, const Views& step,
                                              Array1<cplx>& crd) const
    {
        if (s.layering == nullptr) return;
        const InterfaceRow row = pemarch::interface_row(g, *s.layering, l);
        if (row.j < 1) return;
        const int j = row.j;
        const cplx own = cadd(cmul(step.YMW[j], ud(j)), cmul(step.YMWD[j], s.previous(j)));
        const cplx below = cmul(row.up, ud(j + 1));
        crd(j) = cadd(own, j > 1 ? cadd(cmul(row.lo, ud(j - 1)), below) : below);
    }

    // The forward operators and the tangents of steps first..first+LANES-1 in lanes.
    template <bool with_fold>
    [[gnu::always_inline]] void form_block(int first, cplx fold)
    {
        section_block(g, section.speeds, s, first, false);
        TangentWork4& b = s.tangents;
        for (int i = 0; i < LANES; ++i) {
            const int n = first + i < g.NR ? first + i : g.NR;
            section_column_at(direction, s.places(n), s.c_block);
            for (int k = 1; k <= g.NZ; ++k) set_lane_at(b.cd(k), i, s.c_block(k));
        }
        operator_tangents<lane4, lane4, with_fold, false>(g, s.block.c, b.cd, b, b.YMWD, b.CD,
                                                          splat<lane4>(fold));
        load_pivots_of_steps(g, b, first);
        if (s.layering == nullptr) {
            pivot_tangent_chain(g, b.CD, b);
        } else {
            // the water's share of each step's rows at and below its floor, and the pivot tangents
            // of each step's own implicit matrix
            for (int i = 0; i < LANES; ++i)
                water_share_lane(*s.layering, first + i < g.NR ? first + i : g.NR, g.NZ - 1, i, b.YMWD, b.CD);
            pivot_tangent_chain<true>(g, b.CD, b, &s.block.C);
        }
    }

    // The operator tangents of the last step (the last formed) in YMWD and CD, as one step's
    // operator_tangents leaves them.
    void leave_operators(DepthC& YMWD, MatrixC& CD) const
    {
        const int l = s.formed_step - s.block_first;
        const int M = g.NZ - 1;
        YMWD.fill(cplx{});
        CD.fill(cplx{});
        const auto YMWD_ = YMWD.view(1, M), CD2 = CD.column(2, 1, M);
        const auto YMWD4 = s.tangents.YMWD.view(1, M), CD4 = s.tangents.CD.column(2, 1, M);
        for (int k = 1; k <= M; ++k) {
            YMWD_[k] = lane_at(YMWD4[k], l);
            CD2[k] = lane_at(CD4[k], l);
        }
    }
};

// The march proper, with the operator tangents YMWD and CD (written here) and the starting
// field's tangent `start` (NZ values). The direction of each lane is cd (m/s); the forward
// trajectory of `g` is shared by every lane.
template <Trajectory trajectory, class V, class Keep, class Bottom = NoBottomTangent,
          class Operators = FixedTangentOperators>
[[gnu::always_inline]] inline void tangent_march(const Gridmod& g, const Profile& CWATER, const Array1<V>& cd,
                                                 const basic_cplx<V>* start, BasicTangentWork<V>& w,
                                                 Array1<basic_cplx<V>>& YMWD, Array2<basic_cplx<V>>& CD,
                                                 Keep& keep, const Bottom& bottom = {},
                                                 Operators operators = {})
{
    using cplxv = basic_cplx<V>;
    const int M = g.NZ - 1;

    // Operator tangents of the forward profile c (m/s) for the direction dc of each lane.
    // A(k) = i (K0/2)(n^2 - 1 + i n^2 ATTW/D); XX1M(k) = A(k)/2 - i/(2 K0 DZ^2).
    [[maybe_unused]] const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    // The bottom's share of C'(NZ-1, 2): (OFFL/(1 - BCOEF)) BCOEF'/(1 - BCOEF).
    [[maybe_unused]] cplxv fold{};
    if constexpr (Bottom::active)
        fold = cmul(splat<V>(cdiv(cdiv(g.OFFL, one_minus_b), one_minus_b)), bottom.BCOEFD);
    const auto form_operator_tangents = [&](const Profile& c, const Array1<V>& dc) {
        operator_tangents<V, double, Bottom::active>(g, c, dc, w, YMWD, CD, fold);
    };
    if constexpr (!Operators::varies) form_operator_tangents(CWATER, cd);

    // Every element of the tangent histories is written below: rows the march does not compute
    // (row NZ of CRD and URD, row 1 of GAMD) are stored as the zeros of the work columns.
    w.crd.fill(cplxv{});
    w.urd.fill(cplxv{});
    Array1<cplxv>* prev = &w.field_a;  // UOBSD(., l-1)
    Array1<cplxv>* next = &w.field_b;  // URMD(., l) = UOBSD(., l)
    for (int k = 1; k <= g.NZ; ++k) (*prev)(k) = start[k - 1];
    w.hist(0) = (*prev)(g.NZ);

    const BoundaryConstants<V> boundary(g);
    const auto& [OFFR, OFFL, BCOEF, ONE_MINUS_B, OFFL_B, R_ONE_MINUS_B, R_OFFL] = boundary;
    // Rows of every column, checked once here; each loop below runs within them.
    const auto C1 = operators.implicit(g).column(1, 1, M);
    const auto CD1 = CD.column(1, 1, M);
    const auto crd = w.crd.view(1, M);
    const auto urd = w.urd.view(1, M);
    auto step = operators.views(g, w, YMWD);

    // The history sum of step l runs beside the back substitution of step l - 1 and the
    // elimination of step l up to row NZ-2, a few of its terms after each row (see the forward
    // march); each statement keeps its own operations and order.
    // Rows it runs beside: NZ-3 of the elimination (2..NZ-2) and NZ-2 of the back substitution.
    RunningHistory<V> history(2 * M - 3, g.tail);
    reverse_kernel(g.G0, w.G0R);
    history.begin(w.hist, w.G0R, 1);

    for (int l = 1; l <= g.NR; ++l) {
        poll_interrupt(g.interrupt, l);
        serve_step(g.stretches, l);  // the trajectory of step l, where it is kept as checkpoints
        const auto ud = prev->view(1, g.NZ);
        Array1<cplxv>& urmd_column = *next;
        const auto urmd = urmd_column.view(1, M);
        const auto UOBS_PREV = operators.previous_field(g, l);
        const auto CR = g.CR.column(l, 1, M);
        const auto UR = g.UR.column(l, 1, M);
        const auto URM = (trajectory == Trajectory::whole ? g.URM : g.UOBS).column(l, 1, M);
        if constexpr (Operators::varies) {
            // The operator and pivot tangents of a step whose profile or direction changed; over
            // a section the pivots change only with the profile.
            cplx fold_of_lane{};
            if constexpr (Bottom::active) fold_of_lane = lane(fold, 0);
            step = operators.template at_step<Bottom::active>(l, fold_of_lane);
            operators.material_change(l, *prev);
        } else if (l == 1 || (trajectory == Trajectory::whole && !same_pivots(g, w, l))) {
            pivot_tangents(g, CD, w, l);
        }
        const auto& YMW = step.YMW;
        const auto& YMWD_ = step.YMWD;
        const auto& bet = step.bet;
        const auto& gam = step.gam;
        const auto& betd = step.betd;
        const auto& gamd = step.gamd;
        const auto& bet2 = step.bet2;
        const auto& rbet2 = step.rbet2;

        // CR(k) = YMW(k) u(k) + OFFR (u(k-1) + u(k+1)), u = UOBS(., l-1)
        // CR'(k) = YMW(k) u'(k) + YMW'(k) u(k) + OFFR (u'(k-1) + u'(k+1))
        crd[1] = cadd(cadd(cmul(splat<V>(YMW[1]), ud[1]), cmul(YMWD_[1], splat<V>(UOBS_PREV[1]))),
                      cmul(OFFR, ud[2]));
        for (int k = 2; k <= M; ++k) {
            const cplxv own = cadd(cmul(splat<V>(YMW[k]), ud[k]), cmul(YMWD_[k], splat<V>(UOBS_PREV[k])));
            crd[k] = cadd(own, cmul(OFFR, cadd(ud[k - 1], ud[k + 1])));
        }
        if constexpr (Operators::varies) operators.interface_row(l, *prev, step, w.crd);

        // UR(j) = X/BET(j), X = CR(j) - C(j,1) UR(j-1)
        // UR'(j) = (X' BET(j) - X BET'(j)) / BET(j)^2, X' = CR'(j) - C'(j,1) UR(j-1) - C(j,1) UR'(j-1)
        const auto row = [&](int j, cplxv xt_prev) __attribute__((always_inline))
        {
            const cplxv ur_prev = splat<V>(UR[j - 1]);
            const cplxv c1 = splat<V>(C1[j]);
            const cplxv xd = csub(csub(crd[j], cmul(CD1[j], ur_prev)), cmul(c1, xt_prev));
            const cplxv x = splat<V>(csub(CR[j], cmul(C1[j], UR[j - 1])));
            return cdiv_rec(csub(cmul(xd, bet[j]), cmul(x, betd[j])), bet2[j], rbet2[j]);
        };
        // UR(1) = CR(1)/BET(1);  UR'(1) = (CR'(1) BET(1) - CR(1) BET'(1)) / BET(1)^2
        // The row just solved is carried to the next in `xt`.
        cplxv xt = cdiv_rec(csub(cmul(crd[1], bet[1]), cmul(splat<V>(CR[1]), betd[1])), bet2[1], rbet2[1]);
        urd[1] = xt;
        for (int j = 2; j < M; ++j) {
            xt = row(j, xt);
            urd[j] = xt;
            history.advance();
        }

        // SUMG = OFFL BCOEF sum_j G0(j) u_NZ^(l-j) / (1 - BCOEF); CR(NZ-1) -= SUMG
        cplxv SUMGD = history.finish();
        if constexpr (lanes_of<V> == 1)
            if (g.boundary_forcing_d != nullptr) SUMGD = cadd(SUMGD, (*g.boundary_forcing_d)(l));
        if constexpr (Bottom::active) {
            // S' = sum_j G0(j) u'_NZ^(l-j) + THETA' T(l);
            // SUMG' = (OFFL (BCOEF' S + BCOEF S') + SUMG BCOEF')/(1 - BCOEF)
            const cplxv Sd = cadd(SUMGD, cmul(bottom.THETAD, splat<V>(bottom.sums.T(l))));
            const cplxv sum = cadd(cmul(bottom.BCOEFD, splat<V>(bottom.sums.S(l))), cmul(BCOEF, Sd));
            SUMGD = cdiv_rec(cadd(cmul(OFFL, sum), cmul(splat<V>(bottom.sums.SUMG(l)), bottom.BCOEFD)),
                             ONE_MINUS_B, R_ONE_MINUS_B);
        } else {
            SUMGD = cdiv_rec(cmul(SUMGD, OFFL_B), ONE_MINUS_B, R_ONE_MINUS_B);
        }
        crd[M] = csub(crd[M], SUMGD);
        xt = row(M, xt);  // M >= 2: the grid has NZ >= 3
        urd[M] = xt;

        // URM'(NZ) from URM(NZ) = URM(NZ-1)/(1 - BCOEF) + SUMG/OFFL, with URM'(NZ-1) = UR'(NZ-1)
        if constexpr (Bottom::active) {
            // ... + (URM(NZ-1)/(1 - BCOEF)) BCOEF'/(1 - BCOEF)
            const cplxv x = splat<V>(cdiv(URM[M], one_minus_b));
            urmd_column(g.NZ) = cadd(cdiv_rec(cadd(xt, cmul(x, bottom.BCOEFD)), ONE_MINUS_B, R_ONE_MINUS_B),
                                     cdiv_rec(SUMGD, OFFL, R_OFFL));
        } else {
            urmd_column(g.NZ) = cadd(cdiv_rec(xt, ONE_MINUS_B, R_ONE_MINUS_B), cdiv_rec(SUMGD, OFFL, R_OFFL));
        }
        w.hist(l) = urmd_column(g.NZ);
        if (l < g.NR) {
            history.begin(w.hist, w.G0R, l + 1);
        }

        // URM(j) = UR(j) - GAM(j+1) URM(j+1)
        // URM'(j) = UR'(j) - GAM'(j+1) URM(j+1) - GAM(j+1) URM'(j+1)
        urmd[M] = xt;
        for (int j = M - 1; j >= 1; --j) {
            xt = csub(csub(urd[j], cmul(gamd[j + 1], splat<V>(URM[j + 1]))), cmul(gam[j + 1], xt));
            urmd[j] = xt;
            history.advance();
        }

        keep.step(l, w, urmd_column, SUMGD, step);
        std::swap(prev, next);
    }
    keep.done();
}

// A group of light tangent-linear marches: the directions packed lane by lane (the lanes past
// `count` repeat the first), a zero starting tangent, then the march.
[[gnu::always_inline]] inline void tangent_group(const Gridmod& g, const Profile& CWATER,
                                                 const Profile* const* directions, int count, TangentWork4& w,
                                                 const Observation* obs)
{
    pack_lanes(w.cd, directions, count, 1, g.NZ);
    // The starting field does not depend on the profile: its tangent is zero.
    w.field_b.fill(cplx4{});
    KeepTangentObserved<lane4> keep{g, obs, count};
    tangent_march<Trajectory::light>(g, CWATER, w.cd, w.field_b.elements(1, g.NZ), w, w.YMWD, w.CD, keep);
}

[[gnu::flatten]] void tangent_group_default(const Gridmod& g, const Profile& CWATER,
                                            const Profile* const* directions, int count, TangentWork4& w,
                                            const Observation* obs)
{
    tangent_group(g, CWATER, directions, count, w, obs);
}

[[gnu::target("avx2"), gnu::flatten]] void tangent_group_avx2(const Gridmod& g, const Profile& CWATER,
                                                              const Profile* const* directions, int count,
                                                              TangentWork4& w, const Observation* obs)
{
    tangent_group(g, CWATER, directions, count, w, obs);
}

}  // namespace

void PESTEP_D(Gridmod& g, const Profile& CWATER, const Profile& CWATERD)
{
    KeepTangentTrajectory keep{g};
    tangent_march<Trajectory::whole>(g, CWATER, CWATERD, g.UOBSD.column_rows(1, g.NZ, 0), g.tangent_work,
                                     g.YMWD, g.CD, keep);
}

void pestep_d_bottom(Gridmod& g, const Profile& CWATER, const Profile& CWATERD, const BottomWork& sums,
                     const BottomParameters& direction)
{
    const BoundaryTangent t = boundary_tangent(g, direction);
    const BottomTangent<double> bottom{sums, t.BCOEFD, t.THETAD};
    KeepTangentTrajectory keep{g};
    tangent_march<Trajectory::whole>(g, CWATER, CWATERD, g.UOBSD.column_rows(1, g.NZ, 0), g.tangent_work,
                                     g.YMWD, g.CD, keep, bottom);
}

namespace {

[[gnu::always_inline]] inline void section_tangent(Gridmod& g, const Array1<double>& ranges,
                                                   const Array2<double>& speeds,
                                                   const Array2<double>& direction, SectionWork& s,
                                                   const BottomWork* sums,
                                                   const BottomParameters& bottom_direction)
{
    s.block_first = 0;
    section_places(ranges, g.grid(), s.places);
    KeepTangentTrajectory keep{g};
    const SectionTangentOperators operators{g, {ranges, speeds}, direction, s};
    // Only rows 1..NZ-1 of YMWD and column 2 of CD vary; the march reads the zeros of column 1.
    g.YMWD.fill(cplx{});
    g.CD.fill(cplx{});
    if (sums == nullptr) {
        tangent_march<Trajectory::whole>(g, s.c_formed, s.d_formed, g.UOBSD.column_rows(1, g.NZ, 0),
                                         g.tangent_work, g.YMWD, g.CD, keep, NoBottomTangent{}, operators);
    } else {
        const BoundaryTangent t = boundary_tangent(g, bottom_direction);
        const BottomTangent<double> bottom{*sums, t.BCOEFD, t.THETAD};
        tangent_march<Trajectory::whole>(g, s.c_formed, s.d_formed, g.UOBSD.column_rows(1, g.NZ, 0),
                                         g.tangent_work, g.YMWD, g.CD, keep, bottom, operators);
    }
    operators.leave_operators(g.YMWD, g.CD);
}
[[gnu::flatten]] void section_tangent_default(Gridmod& g, const Array1<double>& ranges,
                                              const Array2<double>& speeds, const Array2<double>& direction,
                                              SectionWork& s, const BottomWork* sums,
                                              const BottomParameters& bottom_direction)
{
    section_tangent(g, ranges, speeds, direction, s, sums, bottom_direction);
}
[[gnu::target("avx2"), gnu::flatten]] void section_tangent_avx2(Gridmod& g, const Array1<double>& ranges,
                                                                const Array2<double>& speeds,
                                                                const Array2<double>& direction,
                                                                SectionWork& s, const BottomWork* sums,
                                                                const BottomParameters& bottom_direction)
{
    section_tangent(g, ranges, speeds, direction, s, sums, bottom_direction);
}

}  // namespace

void pestep_d_section(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                      const Array2<double>& direction, SectionWork& s, const BottomWork* sums,
                      const BottomParameters& bottom_direction)
{
    chosen_clone(pestep_d_section_clones())(g, ranges, speeds, direction, s, sums, bottom_direction);
}

std::array<VectorClone<SectionTangentFn>, 2> pestep_d_section_clones()
{
    return {{{"default", true, section_tangent_default}, {"avx2", cpu_has_avx2(), section_tangent_avx2}}};
}

void pestep_d_observed(const Gridmod& g, const Profile& CWATER, const Profile& CWATERD, TangentWork& w,
                       const Observation& obs)
{
    // The starting field does not depend on the profile: its tangent is zero.
    w.field_b.fill(cplx{});
    KeepTangentObserved<double> keep{g, &obs, 1};
    tangent_march<Trajectory::light>(g, CWATER, CWATERD, w.field_b.elements(1, g.NZ), w, w.YMWD, w.CD, keep);
}

void pestep_d_observed_group(const Gridmod& g, const Profile& CWATER, const Profile* const* directions,
                             int count, TangentWork4& w, const Observation* obs)
{
    check_group_size(count);
    chosen_clone(pestep_d_observed_group_clones())(g, CWATER, directions, count, w, obs);
}

std::array<VectorClone<TangentGroupFn>, 2> pestep_d_observed_group_clones()
{
    return {{{"default", true, tangent_group_default}, {"avx2", cpu_has_avx2(), tangent_group_avx2}}};
}

}  // namespace pemarch
