// Adjoint range march: the forward march reversed statement by statement on the stored forward
// trajectory. For a real measure J the adjoint of a complex z is zB = dJ/dRe z + i dJ/dIm z, so
// w = a z adds conj(a) wB to zB, w = z/b adds wB/conj(b), and a real w = |z|^2 adds 2 wB z.
// Each block names the forward statement it reverses.
#include "adjoint/pestep_B.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "adjoint/history_adjoint.hpp"
#include "bottom/bottom_terms.hpp"
#include "environment/boundary_history.hpp"
#include "environment/column_store.hpp"
#include "environment/trajectory.hpp"
#include "forward/depth_terms.hpp"
#include "forward/layer_operators.hpp"
#include "forward/loss_terms.hpp"
#include "forward/pestep.hpp"
#include "forward/section_operators.hpp"

namespace pemarch {

namespace {

// The seed of pass l at depth point k, consumed as it is read: the model's POBSB, set to zero
// once read, or a seed at one range step for each lane. begin_pass tells whether any lane may
// have a seed in pass l.
struct SeedFromState {
    Gridmod& g;
    CheckedView<double> column{"POBSB", nullptr, 1, 0};
    [[gnu::always_inline]] bool begin_pass(int l)
    {
        column = g.POBSB.column(l, 1, g.NZ);
        return true;
    }
    [[gnu::always_inline]] double take(int k)
    {
        const double pb = column[k];
        column[k] = 0.0;
        return pb;
    }
};

template <class V>
struct SeedAtStep {
    const StepSeed* seed;  // one for each lane in use
    int count;             // lanes in use
    const double* column[LANES] = {};
    [[gnu::always_inline]] bool begin_pass(int l)
    {
        bool any = false;
        for (int i = 0; i < count; ++i) {
            column[i] = l == seed[i].step ? seed[i].values : nullptr;
            any = any || column[i] != nullptr;
        }
        return any;
    }
    [[gnu::always_inline]] V take(int k) const
    {
        V pb{};
        for (int i = 0; i < count; ++i) set_lane(pb, i, column[i] != nullptr ? column[i][k - 1] : 0.0);
        return pb;
    }
};

// A seed on the loss of every point and step for each lane, read and left as it is.
template <class V>
struct SeedWhole {
    const double* const* seed;  // one for each lane in use: NZ x NR values, depth fastest
    int count;                  // lanes in use
    int nz;
    const double* column[LANES] = {};
    [[gnu::always_inline]] bool begin_pass(int l)
    {
        for (int i = 0; i < count; ++i)
            column[i] = seed[i] + static_cast<std::size_t>(l - 1) * static_cast<std::size_t>(nz) - 1;
        return true;
    }
    // The lanes' values built in registers: set one by one in memory, they would be read back
    // as a vector that waits for the four stores.
    [[gnu::always_inline]] V take(int k) const
    {
        if constexpr (lanes_of<V> == 1) {
            return column[0][k];
        } else {
            const double s0 = column[0][k];
            const double s1 = count > 1 ? column[1][k] : 0.0;
            const double s2 = count > 2 ? column[2][k] : 0.0;
            const double s3 = count > 3 ? column[3][k] : 0.0;
            return V{typename V::raw{s0, s1, s2, s3}};
        }
    }
};

// z += a
template <class V>
[[gnu::always_inline]] inline void acc(basic_cplx<V>& z, basic_cplx<V> a)
{
    z = cadd(z, a);
}
// z -= a
template <class V>
[[gnu::always_inline]] inline void dec(basic_cplx<V>& z, basic_cplx<V> a)
{
    z = csub(z, a);
}

// The half-space's part of an adjoint march: none, or the adjoints of BCOEF and THETA collected
// with the forward march's boundary sums of bottom_sums.
struct NoBottomAdjoint {
    static constexpr bool active = false;
};
template <class V>
struct BottomAdjoint {
    static constexpr bool active = true;
    const BottomWork& sums;
    basic_cplx<V> BCOEFB{};
    basic_cplx<V> THETAB{};
};

// The wide-angle set-up reversed (environment/scheme.hpp): [YMW(k) = 1 + b E(k); C(k,2) = 1 + a E(k);
// E(k) = (W(k) - 1) - 2 kappa] gives W's adjoint conj(b) YMWB(k) + conj(a) CB0(k,2), in AB; point
// NZ, whose operators no march reads, gets a zero adjoint. Leaves YMWB, CB0 and AB zero.
template <bool clear, class V, class P, class To>
[[gnu::always_inline]] inline void wide_reverse_operator_setup(const Gridmod& g, const Array1<P>& c,
                                                               Array1<basic_cplx<V>>& YMWB,
                                                               Array2<basic_cplx<V>>& CB0,
                                                               Array1<basic_cplx<V>>& AB, To&& to)
{
    using cplxv = basic_cplx<V>;
    const int nz = g.NZ;
    const int M = nz - 1;
    const auto YMWB_ = YMWB.view(1, M);
    const auto CB0_2 = CB0.column(2, 1, M);
    const auto WB = AB.view(1, nz);
    const auto c_ = c.view(1, nz);
    const cplxv a = splat<V>(g.scheme.a);
    const cplxv b = splat<V>(g.scheme.b);
    if constexpr (clear) AB.fill(cplxv{});
    for (int k = M; k >= 1; --k) {
        acc(WB[k], cmulc(YMWB_[k], b));
        acc(WB[k], cmulc(CB0_2[k], a));
        YMWB_[k] = cplxv{};
        CB0_2[k] = cplxv{};
    }
    if constexpr (clear) {
        CB0.fill(cplxv{});
        YMWB.fill(cplxv{});
    }
    for (int k = nz; k >= 1; --k) {
        const V ck = as_lanes<V>(c_[k]);
        const V cb = squared_index_b(g.C0, ck, WB[k], g.ATTW);
        WB[k] = cplxv{};
        to(k, cb);
    }
}

// The operator set-up reversed, for the operator adjoints YMWB and CB0 gathered of the profile c (of
// each lane): adds the adjoint of c(k) to `to(k, cb)` as `to` adds it, and leaves YMWB, CB0, XX1MB
// and AB zero. `to` takes cb by reference: a lambda's call operator is not always_inline, and a
// Debug build calls it as a function of the default instruction set from a variant built for
// another, which passes a lane4 by value in another place (environment/lanes.hpp).
// With `clear` false the rest of YMWB and CB0, XX1MB and AB are zero already (a section's turned
// adjoints, which every turn leaves so) and are not cleared again.
template <bool clear = true, class V, class P, class To>
[[gnu::always_inline]] inline void reverse_operator_setup(const Gridmod& g, const Array1<P>& c,
                                                          Array1<basic_cplx<V>>& YMWB,
                                                          Array2<basic_cplx<V>>& CB0,
                                                          Array1<basic_cplx<V>>& XX1MB,
                                                          Array1<basic_cplx<V>>& AB, To&& to)
{
    using cplxv = basic_cplx<V>;
    const int nz = g.NZ;
    const int M = nz - 1;
    if (g.scheme.wide()) {
        wide_reverse_operator_setup<clear>(g, c, YMWB, CB0, AB, to);
        return;
    }
    // Rows of every column, checked once here (a section turns them at every step).
    const auto YMWB_ = YMWB.view(1, M);
    const auto CB0_2 = CB0.column(2, 1, M);
    const auto XX1MB_ = XX1MB.view(1, nz);
    const auto AB_ = AB.view(1, nz);
    const auto c_ = c.view(1, nz);
    if constexpr (clear) XX1MB.fill(cplxv{});
    for (int k = M; k >= 1; --k) {
        // [C(k,2) = 2 - YMW(k); YMW(k) = 1 + DR XX1M(k)]
        dec(YMWB_[k], CB0_2[k]);
        CB0_2[k] = cplxv{};
        acc(XX1MB_[k], cscale(g.DR, YMWB_[k]));
        YMWB_[k] = cplxv{};
    }
    if constexpr (clear) {
        CB0.fill(cplxv{});
        YMWB.fill(cplxv{});
        AB.fill(cplxv{});
    }
    for (int k = nz; k >= 1; --k) {
        // [XX1M(k) = A(k)/2 - i/(2 K0 DZ^2)]
        acc(AB_[k], cscale(0.5, XX1MB_[k]));
        XX1MB_[k] = cplxv{};
        // [A(k) = i (K0/2)(W(n) - 1), n = C0/c(k)]
        const V ck = as_lanes<V>(c_[k]);
        const V cb = potential_b(g.C0, ck, AB_[k], g.ATTW, g.K0);
        AB_[k] = cplxv{};
        to(k, cb);
    }
}

// The operators of an adjoint march: those of one profile (range-independent), their adjoints
// turned into the gradient once the passes are done; or those of each step of a section, formed
// again where the step's profile differs from the last pass's, their adjoints turned into the
// sensitivity to the sound speed of that step as its pass ends.
struct FixedAdjointOperators {
    static constexpr bool varies = false;
    CheckedView<const cplx> forward_diagonal(const Gridmod& g) const { return g.YMW.view(1, g.NZ - 1); }
    const MatrixC& implicit(const Gridmod& g) const { return g.C; }
    CheckedView<const cplx> previous_field(const Gridmod& g, int l) const
    {
        return g.UOBS.column(l - 1, 1, g.NZ);
    }
};

struct SectionAdjointOperators {
    static constexpr bool varies = true;
    const Gridmod& g;
    SectionView section;
    SectionWork& s;
    double* sensitivity;  // dJ/dc(k, l) at (k - 1) + (l - 1) NZ, per m/s

    LaneView<cplx> formed{};  // the forward diagonal of the operators last formed

    LaneView<cplx> forward_diagonal(const Gridmod&) const { return {}; }
    // The forward diagonal of pass l, read in place in its lane of a block, formed again where
    // the profile of step l differs from the last pass's.
    [[gnu::always_inline]] const LaneView<cplx>& at_pass(int l)
    {
        const Layering* L = s.layering;
        if (l < g.NR && section_column_is(section.speeds, s.places(l), s.c_formed) &&
            (L == nullptr || L->same_medium(l, s.medium_step)))
            return formed;
        // The passes run down in range: a block of the four steps up to this one.
        if (!s.in_block(l)) section_block(g, section.speeds, s, l > LANES ? l - LANES + 1 : 1, false);
        formed = {s.block.YMW, 1, g.NZ - 1, l - s.block_first};
        if (L != nullptr) layer_off_diagonals(g, *L, l, s.off_diagonals);
        s.medium_step = l;
        section_column_at(section.speeds, s.places(l), s.c_formed);
        return formed;
    }
    // The forward implicit matrix of the pass (its columns 1 and 3 vary with a sea floor).
    const MatrixC& implicit(const Gridmod&) const { return s.layering != nullptr ? s.off_diagonals : g.C; }
    // The forward field the step reads, rows 1..NZ: scaled where a sea floor moves.
    CheckedView<const cplx> previous_field(const Gridmod&, int l) const
    {
        if (s.layering == nullptr) return g.UOBS.column(l - 1, 1, g.NZ);
        scaled_previous_field(*s.layering, l, g.UOBS.column_rows(1, g.NZ, l - 1), s.previous);
        return std::as_const(s.previous).view(1, g.NZ);
    }
    // [CR(j) = YMW(j) u(j) + lo u(j-1) + up u(j+1)] of the interface row, before the uniform rows'
    // statements (which then add the zero left in CRB(j)).
    [[gnu::always_inline]] void interface_row(int l, const CheckedView<const cplx>& u, Array1<cplx>& crb,
                                              Array1<cplx>& ub, DepthC& YMWB) const
    {
        if (s.layering == nullptr) return;
        const InterfaceRow row = pemarch::interface_row(g, *s.layering, l);
        if (row.j < 1) return;
        const int j = row.j;
        const cplx b = crb(j);
        ub(j) = cadd(ub(j), cmulc(b, formed[j]));
        YMWB(j) = cadd(YMWB(j), cmulc(b, u[j]));
        if (j > 1) ub(j - 1) = cadd(ub(j - 1), cmulc(b, row.lo));
        ub(j + 1) = cadd(ub(j + 1), cmulc(b, row.up));
        crb(j) = cplx{};
    }
    // [u(i) = f_i UOBS(i, l-1)] where the floor moves: the adjoint of the field of step l - 1.
    [[gnu::always_inline]] void material_change(int l, Array1<cplx>& ub) const
    {
        if (s.layering == nullptr) return;
        int from, to;
        material_points(*s.layering, l, from, to);
        for (int i = from; i <= to; ++i) ub(i) = cscale(material_factor(*s.layering, l, i), ub(i));
    }
    // The operator adjoints of pass l (of the profile s.c_formed) kept in a lane of s.turned, and
    // YMWB and column 2 of CB0 left zero; the kept passes turned into their steps' sensitivities
    // four at a time, and whatever is kept after the last pass (l = 1).
    [[gnu::always_inline]] void end_pass(int l, DepthC& YMWB, MatrixC& CB0)
    {
        const int M = g.NZ - 1;
        const int slot = s.turned_count;
        // The water's share of the rows at and below the floor.
        if (s.layering != nullptr)
            water_share(*s.layering, l, M, YMWB.elements(1, M), CB0.column_rows(1, M, 2));
        const auto ymwb = YMWB.view(1, M);
        const auto cb0 = CB0.column(2, 1, M);
        const auto c = s.c_formed.view(1, g.NZ);
        const auto ymwb4 = s.turned.YMWB.view(1, M);
        const auto cb04 = s.turned.CB0.column(2, 1, M);
        const auto c4 = s.turned.cb.view(1, g.NZ);
        // YMWB and column 2 of CB0 taken (the rest stays zero, or gathers the constant columns'
        // adjoints as the full march's CB0 does, cleared when the passes are done).
        for (int k = 1; k <= M; ++k) {
            set_lane_at(ymwb4[k], slot, ymwb[k]);
            set_lane_at(cb04[k], slot, cb0[k]);
            ymwb[k] = cplx{};
            cb0[k] = cplx{};
        }
        for (int k = 1; k <= g.NZ; ++k) set_lane_at(c4[k], slot, c[k]);
        s.turned_step[slot] = l;
        s.turned_count = slot + 1;
        if (s.turned_count < LANES && l > 1) return;
        const std::size_t nz = static_cast<std::size_t>(g.NZ);
        reverse_operator_setup<false>(
            g, s.turned.cb, s.turned.YMWB, s.turned.CB0, s.turned.XX1MB, s.turned.AB,
            [&](int k, const lane4& cb) {
                // The kernel is written once and read after the march: stored past the cache.
                for (int i = 0; i < s.turned_count; ++i)
                    store_past_cache(sensitivity + (static_cast<std::size_t>(k - 1) +
                                                    static_cast<std::size_t>(s.turned_step[i] - 1) * nz),
                                     0.0 - lane_at(cb, i));
            });
        s.turned_count = 0;
    }
};

// The reverse march proper, accumulating the operator adjoints in YMWB and CB0 and the gradient
// of each lane in CWATERB; returns the work column that holds the adjoint of the starting field
// UOBSB(., 0). The forward trajectory of `g` is shared by every lane.
// The adjoints of the constant off-diagonal columns 1 and 3 of C reach nothing: the full march
// accumulates them like every other adjoint (and clears them at the end); a light march, which
// keeps only the gradient, leaves them out.
template <bool constant_columns, Trajectory trajectory, class V, class Seed, class Bottom = NoBottomAdjoint,
          class Operators = FixedAdjointOperators>
[[gnu::always_inline]] inline const Array1<basic_cplx<V>>& adjoint_march(
    const Gridmod& g, const Profile& CWATER, Array1<V>& CWATERB, BasicAdjointWork<V>& w,
    Array1<basic_cplx<V>>& YMWB, Array2<basic_cplx<V>>& CB0, Seed& seed, Bottom&& bottom = NoBottomAdjoint{},
    Operators operators = {})
{
    using cplxv = basic_cplx<V>;
    const int nz = g.NZ;
    const int M = nz - 1;

    // Every adjoint starts at zero. The passes work on the per-step columns of the workspace,
    // each used by one pass at a time: URMB, URB, GAMB and CRB are written afresh by each pass
    // before it reads them (the first term of a sum begun at +0, added to +0 as the statement
    // adds it), and the columns of UOBSB are left zero again by the pass that reads them. The
    // model's per-step histories BETB, URB, URMB, CRB, GAMB and columns 1..NR of UOBSB are never
    // written: they keep the zeros they have from the model's creation, the zeros that clearing
    // them would give, and stay so after the call.
    YMWB.fill(cplxv{});
    CB0.fill(cplxv{});
    for (Array1<cplxv>* c : {&w.urmb, &w.urb, &w.crb, &w.uobsb_a, &w.uobsb_b, &w.gamb}) c->fill(cplxv{});
    w.hist.fill(cplxv{});

    const BoundaryConstants<V> boundary(g);
    const auto& [OFFR, OFFL, BCOEF, ONE_MINUS_B, OFFL_B, R_ONE_MINUS_B, R_OFFL] = boundary;
    [[maybe_unused]] const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    TailAdjoint<V> tail_adjoint(g.tail);

    Array1<cplxv>* ucur = &w.uobsb_a;   // UOBSB(., l)
    Array1<cplxv>* uprev = &w.uobsb_b;  // UOBSB(., l-1)
    // Rows of every per-step column, checked once here; each loop below runs within them.
    const auto URMB = w.urmb.view(1, nz);  // column l of URMB, URB, CRB, GAMB
    const auto URB = w.urb.view(1, nz);
    const auto CRB = w.crb.view(1, nz);
    const auto GAMB = w.gamb.view(1, M);
    const auto rbet = w.rbet.view(1, M);
    const auto C1 = operators.implicit(g).column(1, 1, M);
    const auto C3 = operators.implicit(g).column(3, 1, M);
    const auto CB0_1 = CB0.column(1, 1, M);
    const auto CB0_2 = CB0.column(2, 1, M);
    const auto CB0_3 = CB0.column(3, 1, M);
    auto diagonal = operators.forward_diagonal(g);
    const auto YMWB_ = YMWB.view(1, M);

    // [C(NZ-1,2) = C(NZ-1,2) + OFFL/(1 - BCOEF)]: the bottom's share of the adjoint of C(NZ-1,2)
    // gathered so far (of the one profile, or of a section's pass).
    const auto fold_adjoint = [&] {
        if constexpr (std::decay_t<Bottom>::active)
            acc(bottom.BCOEFB, cmulc(CB0(M, 2), splat<V>(cdiv(cdiv(g.OFFL, one_minus_b), one_minus_b))));
    };

    for (int l = g.NR; l >= 1; --l) {
        poll_interrupt(g.interrupt, l);
        serve_step(g.stretches, l);  // the trajectory of step l, where it is kept as checkpoints
        if constexpr (Operators::varies) diagonal = operators.at_pass(l);
        const auto& YMW = diagonal;
        const auto UOBSB = ucur->view(1, nz);
        const auto UOBSB_PREV = uprev->view(1, nz);
        const auto UOBS = g.UOBS.column(l, 1, nz);
        const auto UOBS_PREV = operators.previous_field(g, l);
        const int pivots_of = trajectory == Trajectory::whole ? l : 1;
        const auto BET = g.BET.column(pivots_of, 1, M);
        const auto GAM = g.GAM.column(pivots_of, 1, M);
        const auto UR = g.UR.column(l, 1, M);
        const auto CR = g.CR.column(l, 1, M);
        const auto URM = (trajectory == Trajectory::whole ? g.URM : g.UOBS).column(l, 1, nz);
        // 1/|BET|^2 of the pivots, formed again only where the pivots differ from the last pass's
        // (every step of a march has the same ones).
        if (l == g.NR || (trajectory == Trajectory::whole &&
                          std::memcmp(g.BET.column_rows(1, M, l), g.BET.column_rows(1, M, l + 1),
                                      sizeof(cplx) * static_cast<std::size_t>(M)) != 0))
            for (int j = 1; j <= M; ++j) rbet[j] = splat<V>(cinvnorm(BET[j]));

        // [POBS(k,l) = -10 log10(p) + 10 log10(DR l), p = |u|^2; 0 where p = 0]
        if (seed.begin_pass(l)) {
            for (int k = nz; k >= 1; --k) {
                const cplxv u = splat<V>(UOBS[k]);
                const V h = transmission_loss_b(UOBS[k], seed.take(k));
                acc(UOBSB[k], cscale(h, u));
                acc(UOBSB[k], cscale(h, u));
            }
        } else {
            // No seed in this pass: h is -0 where p > 0 and +0 where p = 0, and adding h u,
            // a zero of either sign, changes no value UOBSB can hold here (sums begun at +0 are
            // never -0). Only a field that is not finite (h u a NaN) still reaches UOBSB.
            for (int k = nz; k >= 1; --k) {
                if (std::isfinite(UOBS[k].re) && std::isfinite(UOBS[k].im)) [[likely]]
                    continue;
                const cplxv u = splat<V>(UOBS[k]);
                const V h = transmission_loss_b(UOBS[k], V{});
                acc(UOBSB[k], cscale(h, u));
                acc(UOBSB[k], cscale(h, u));
            }
        }
        // [UOBS(k,l) = URM(k,l)]
        for (int k = 1; k <= nz; ++k) {
            URMB[k] = cadd(cplxv{}, cplxv{UOBSB[k].re, UOBSB[k].im});
            UOBSB[k] = cplxv{};
        }

        // [URM(NZ,l) = URM(NZ-1,l)/(1 - BCOEF) + SUMG/OFFL]
        cplxv SUMGB{};
        acc(URMB[M], cdivc_rec(URMB[nz], ONE_MINUS_B, R_ONE_MINUS_B));
        acc(SUMGB, cdivc_rec(URMB[nz], OFFL, R_OFFL));
        if constexpr (std::decay_t<Bottom>::active) {
            // BCOEF: d URM(NZ)/d BCOEF = (URM(NZ-1)/(1 - BCOEF))/(1 - BCOEF)
            const cplxv x = splat<V>(cdiv(URM[M], one_minus_b));
            acc(bottom.BCOEFB, cdivc_rec(cmulc(URMB[nz], x), ONE_MINUS_B, R_ONE_MINUS_B));
        }

        // [URM(j,l) = UR(j,l) - GAM(j+1,l) URM(j+1,l), j = NZ-2 down to 1]
        // URMB(j+1) is carried from row to row in `b` and stored when the rows are done.
        cplxv b = URMB[1];
        for (int j = 1; j <= M - 1; ++j) {
            URB[j] = cadd(cplxv{}, b);
            GAMB[j + 1] = csub(cplxv{}, cmulc(b, splat<V>(URM[j + 1])));
            b = csub(URMB[j + 1], cmulc(b, splat<V>(GAM[j + 1])));
        }
        // [URM(k,l) = UR(k,l)]: the adjoint of URM left by the rows above is b in row M and zero in
        // every other row (each row's was consumed), and adding +0 to URB would change nothing
        // (URB holds sums begun at +0, never -0): only row M's term is added, to `urb` below.

        // Forward elimination, rows NZ-1 down to 2. The adjoints that pass from one row to the
        // next, URB(j-1) and BETB(j-1), are carried in `urb` and `betb`. BETB(j) has no term but
        // the one carried: it is zero in every row.
        cplxv urb = cadd(cplxv{}, b);
        cplxv betb{};
        for (int j = M; j >= 2; --j) {
            // [UR(j) = X/BET(j), X = CR(j) - UR(j-1) C(j,1)]
            const cplxv bet = splat<V>(BET[j]);
            const cplxv t = cdivc_rec(urb, bet, rbet[j]);
            CRB[j] = cadd(cplxv{}, t);
            if constexpr (constant_columns) dec(CB0_1[j], cmulc(t, splat<V>(UR[j - 1])));
            urb = csub(URB[j - 1], cmulc(t, splat<V>(C1[j])));
            const cplxv x = splat<V>(csub(CR[j], cmul(UR[j - 1], C1[j])));
            betb = csub(betb, cdivc_rec(cmulc(t, x), bet, rbet[j]));
            // [BET(j) = C(j,2) - GAM(j) C(j,1)]
            acc(CB0_2[j], betb);
            if constexpr (constant_columns) dec(CB0_1[j], cmulc(betb, splat<V>(GAM[j])));
            const cplxv gamb = csub(GAMB[j], cmulc(betb, splat<V>(C1[j])));
            // [GAM(j) = C(j-1,3)/BET(j-1)]
            const cplxv bet_prev = splat<V>(BET[j - 1]);
            const cplxv s = cdivc_rec(gamb, bet_prev, rbet[j - 1]);
            if constexpr (constant_columns) acc(CB0_3[j - 1], s);
            betb = csub(cplxv{}, cdivc_rec(cmulc(s, splat<V>(C3[j - 1])), bet_prev, rbet[j - 1]));
        }
        // [BET(1) = C(1,2); UR(1) = CR(1)/BET(1)]
        {
            const cplxv bet = splat<V>(BET[1]);
            const cplxv t = cdivc_rec(urb, bet, rbet[1]);
            CRB[1] = cadd(cplxv{}, t);
            betb = csub(betb, cdivc_rec(cmulc(t, splat<V>(CR[1])), bet, rbet[1]));
            acc(CB0_2[1], betb);
        }

        // [CR(NZ-1,l) = CR(NZ-1,l) - SUMG]
        dec(SUMGB, CRB[M]);
        // [SUMG = (OFFL (BCOEF SUMG))/(1 - BCOEF)]
        if constexpr (std::decay_t<Bottom>::active) {
            // d SUMG/d BCOEF = (OFFL S + SUMG)/(1 - BCOEF), S the history sum
            const cplxv d = splat<V>(cadd(cmul(g.OFFL, bottom.sums.S(l)), bottom.sums.SUMG(l)));
            acc(bottom.BCOEFB, cdivc_rec(cmulc(SUMGB, d), ONE_MINUS_B, R_ONE_MINUS_B));
        }
        SUMGB = cdivc_rec(cmulc(SUMGB, OFFL_B), ONE_MINUS_B, R_ONE_MINUS_B);
        // [S = S + f(l)], a forcing of the boundary: its adjoint is S's
        if constexpr (lanes_of<V> == 1)
            if (g.history_sum_adjoint != nullptr) (*g.history_sum_adjoint)(l) = SUMGB;
        // [S = sum_m G0(m) UOBS(NZ, l-m)]: d S/d THETA = T(l)
        if constexpr (std::decay_t<Bottom>::active)
            acc(bottom.THETAB, cmulc(SUMGB, splat<V>(bottom.sums.T(l))));
        // [SUMG = sum_{m=1..l} UOBS(NZ, l-m) G0(m)]: every lag reaches its own column; the
        // boundary adjoint of column l-1 is then complete but for the right-hand side below.
        if (g.tail.terms == 0) {
            if constexpr (lanes_of<V> == 1)
                history_adjoint(w.hist.elements(0, l - 1), g.G0.elements(0, l), SUMGB, l);
            else
                history_adjoint_of(w.hist.elements(0, l - 1), g.G0.elements(0, l), SUMGB, l);
        } else {
            // A fast convolution: lags 1..min(l, lead) as above, then the tail's transpose.
            const int exact = std::min(l, g.tail.lead);
            history_adjoint_of(w.hist.elements(l - exact, l - 1), g.G0.elements(0, exact), SUMGB, exact);
            tail_adjoint.add(w.hist.elements(0, l - 1), l, SUMGB);
        }
        SUMGB = cplxv{};
        UOBSB_PREV[nz] = w.hist(l - 1);

        // [CR(j,l) = YMW(j) UOBS(j,l-1) + OFFR (UOBS(j-1,l-1) + UOBS(j+1,l-1))], rows NZ-1 down to
        // 1: row j adds to UOBSB(j+1), UOBSB(j) and UOBSB(j-1) of step l-1. Each of those takes its
        // terms in that order of rows, as three statements a row give them, but is read once and
        // stored once: UOBSB(j+1) and UOBSB(j) are carried in `up` and `mid` from row to row.
        // CRB(j) is read part by part: a copy of the pair as one object goes through the stack in
        // 16-byte pieces, which the 32-byte reads of its parts then wait for.
        if constexpr (Operators::varies) operators.interface_row(l, UOBS_PREV, w.crb, *uprev, YMWB);
        {
            cplxv up{UOBSB_PREV[nz].re, UOBSB_PREV[nz].im};
            cplxv mid{UOBSB_PREV[M].re, UOBSB_PREV[M].im};
            for (int j = M; j >= 2; --j) {
                const cplxv crb{CRB[j].re, CRB[j].im};
                const cplxv side = cmulc(crb, OFFR);
                mid = cadd(mid, cmulc(crb, splat<V>(YMW[j])));
                acc(YMWB_[j], cmulc(crb, splat<V>(UOBS_PREV[j])));
                const cplxv low = cadd(cplxv{UOBSB_PREV[j - 1].re, UOBSB_PREV[j - 1].im}, side);
                UOBSB_PREV[j + 1] = cadd(up, side);
                up = mid;
                mid = low;
            }
            const cplxv crb{CRB[1].re, CRB[1].im};
            UOBSB_PREV[1] = cadd(mid, cmulc(crb, splat<V>(YMW[1])));
            acc(YMWB_[1], cmulc(crb, splat<V>(UOBS_PREV[1])));
            UOBSB_PREV[2] = cadd(up, cmulc(crb, OFFR));
        }
        if constexpr (Operators::varies) {
            operators.material_change(l, *uprev);
            fold_adjoint();
            operators.end_pass(l, YMWB, CB0);
        }
        std::swap(ucur, uprev);
    }

    // Operator set-up reversed: of the one profile, or of each step's as its pass ends.
    if constexpr (!Operators::varies) {
        fold_adjoint();
        reverse_operator_setup(g, CWATER, YMWB, CB0, w.XX1MB, w.AB,
                               [&](int k, const V& cb) { CWATERB(k) = CWATERB(k) - cb; });
    }
    // The adjoint of the starting field.
    return *ucur;
}

// A group of light adjoint marches: the gradients packed lane by lane (the lanes past `count`
// repeat the first march's seed), the march with `seed`, and the gradients unpacked.
template <class Seed>
[[gnu::always_inline]] inline void adjoint_lanes(const Gridmod& g, const Profile& CWATER,
                                                 Profile* const* CWATERB, int count, AdjointWork4& w,
                                                 Seed& seed)
{
    pack_lanes(w.cb, CWATERB, count, 1, g.NZ);
    adjoint_march<false, Trajectory::light>(g, CWATER, w.cb, w, w.YMWB, w.CB0, seed);
    unpack_lanes(CWATERB, w.cb, count, 1, g.NZ);
}

[[gnu::always_inline]] inline void adjoint_group(const Gridmod& g, const Profile& CWATER,
                                                 Profile* const* CWATERB, int count, AdjointWork4& w,
                                                 const StepSeed* seeds)
{
    SeedAtStep<lane4> at_step{seeds, count};
    adjoint_lanes(g, CWATER, CWATERB, count, w, at_step);
}

[[gnu::always_inline]] inline void whole_seed_group(const Gridmod& g, const Profile& CWATER,
                                                    Profile* const* CWATERB, int count, AdjointWork4& w,
                                                    const double* const* seeds)
{
    SeedWhole<lane4> whole{seeds, count, g.NZ};
    adjoint_lanes(g, CWATER, CWATERB, count, w, whole);
}

[[gnu::flatten]] void whole_seed_group_default(const Gridmod& g, const Profile& CWATER,
                                               Profile* const* CWATERB, int count, AdjointWork4& w,
                                               const double* const* seeds)
{
    whole_seed_group(g, CWATER, CWATERB, count, w, seeds);
}

[[gnu::target("avx2"), gnu::flatten]] void whole_seed_group_avx2(const Gridmod& g, const Profile& CWATER,
                                                                 Profile* const* CWATERB, int count,
                                                                 AdjointWork4& w, const double* const* seeds)
{
    whole_seed_group(g, CWATER, CWATERB, count, w, seeds);
}

[[gnu::flatten]] void adjoint_group_default(const Gridmod& g, const Profile& CWATER, Profile* const* CWATERB,
                                            int count, AdjointWork4& w, const StepSeed* seeds)
{
    adjoint_group(g, CWATER, CWATERB, count, w, seeds);
}

[[gnu::target("avx2"), gnu::flatten]] void adjoint_group_avx2(const Gridmod& g, const Profile& CWATER,
                                                              Profile* const* CWATERB, int count,
                                                              AdjointWork4& w, const StepSeed* seeds)
{
    adjoint_group(g, CWATER, CWATERB, count, w, seeds);
}

}  // namespace

void PESTEP_B(Gridmod& g, const Profile& CWATER, Profile& CWATERB)
{
    SeedFromState seed{g};
    const DepthC& start =
        adjoint_march<true, Trajectory::whole>(g, CWATER, CWATERB, g.adjoint_work, g.YMWB, g.CB0, seed);
    for (int k = 1; k <= g.NZ; ++k) g.UOBSB(k, 0) = start(k);
    g.SUMGB = cplx{};
}

BottomParameters pestep_b_bottom(Gridmod& g, const Profile& CWATER, Profile& CWATERB, const BottomWork& sums)
{
    SeedFromState seed{g};
    BottomAdjoint<double> bottom{sums};
    const DepthC& start = adjoint_march<true, Trajectory::whole>(g, CWATER, CWATERB, g.adjoint_work, g.YMWB,
                                                                 g.CB0, seed, bottom);
    for (int k = 1; k <= g.NZ; ++k) g.UOBSB(k, 0) = start(k);
    g.SUMGB = cplx{};
    return boundary_gradient(g, bottom.BCOEFB, bottom.THETAB);
}

namespace {

// The section's adjoint march; with `sums`, the adjoints of BCOEF and THETA in b[0], b[1].
[[gnu::always_inline]] inline const DepthC& section_adjoint(Gridmod& g, const Array1<double>& ranges,
                                                            const Array2<double>& speeds, SectionWork& s,
                                                            double* sensitivity, const BottomWork* sums,
                                                            cplx* b)
{
    SeedFromState seed{g};
    const SectionAdjointOperators operators{g, {ranges, speeds}, s, sensitivity};
    Profile& unused = s.d_formed;  // the gradient goes to `sensitivity` step by step
    if (sums == nullptr)
        return adjoint_march<true, Trajectory::whole>(g, s.c_formed, unused, g.adjoint_work, g.YMWB, g.CB0,
                                                      seed, NoBottomAdjoint{}, operators);
    BottomAdjoint<double> bottom{*sums};
    const DepthC& start = adjoint_march<true, Trajectory::whole>(g, s.c_formed, unused, g.adjoint_work,
                                                                 g.YMWB, g.CB0, seed, bottom, operators);
    b[0] = bottom.BCOEFB;
    b[1] = bottom.THETAB;
    return start;
}
[[gnu::flatten]] const DepthC* section_adjoint_default(Gridmod& g, const Array1<double>& ranges,
                                                       const Array2<double>& speeds, SectionWork& s,
                                                       double* sensitivity, const BottomWork* sums, cplx* b)
{
    return &section_adjoint(g, ranges, speeds, s, sensitivity, sums, b);
}
[[gnu::target("avx2"), gnu::flatten]] const DepthC* section_adjoint_avx2(Gridmod& g,
                                                                         const Array1<double>& ranges,
                                                                         const Array2<double>& speeds,
                                                                         SectionWork& s, double* sensitivity,
                                                                         const BottomWork* sums, cplx* b)
{
    return &section_adjoint(g, ranges, speeds, s, sensitivity, sums, b);
}

}  // namespace

namespace {

// The section's adjoint march in a variant: the preparation, the march, and the gradient with
// respect to the half-space where `sums` is given.
template <const DepthC* (*march)(Gridmod&, const Array1<double>&, const Array2<double>&, SectionWork&,
                                 double*, const BottomWork*, cplx*)>
BottomParameters section_adjoint_variant(Gridmod& g, const Array1<double>& ranges,
                                         const Array2<double>& speeds, SectionWork& s, double* sensitivity,
                                         const BottomWork* sums)
{
    section_places(ranges, g.grid(), s.places);
    s.block_first = 0;
    s.turned_count = 0;
    cplx b[2] = {};
    const DepthC* start = march(g, ranges, speeds, s, sensitivity, sums, b);
    store_fence();       // the kernel's stores ordered before what follows
    g.CB0.fill(cplx{});  // the adjoints of the constant columns 1 and 3, as PESTEP_B clears them
    for (int k = 1; k <= g.NZ; ++k) g.UOBSB(k, 0) = (*start)(k);
    g.SUMGB = cplx{};
    return sums == nullptr ? BottomParameters{} : boundary_gradient(g, b[0], b[1]);
}

}  // namespace

BottomParameters pestep_b_section(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                                  SectionWork& s, double* sensitivity, const BottomWork* sums)
{
    return chosen_clone(pestep_b_section_clones())(g, ranges, speeds, s, sensitivity, sums);
}

std::array<VectorClone<SectionAdjointFn>, 2> pestep_b_section_clones()
{
    return {{{"default", true, section_adjoint_variant<section_adjoint_default>},
             {"avx2", cpu_has_avx2(), section_adjoint_variant<section_adjoint_avx2>}}};
}

void pestep_b_seeded(const Gridmod& g, const Profile& CWATER, Profile& CWATERB, AdjointWork& w,
                     const StepSeed& seed)
{
    SeedAtStep<double> at_step{&seed, 1};
    adjoint_march<false, Trajectory::light>(g, CWATER, CWATERB, w, w.YMWB, w.CB0, at_step);
}

void pestep_b_seeded_group(const Gridmod& g, const Profile& CWATER, Profile* const* CWATERB, int count,
                           AdjointWork4& w, const StepSeed* seeds)
{
    check_group_size(count);
    chosen_clone(pestep_b_seeded_group_clones())(g, CWATER, CWATERB, count, w, seeds);
}

void pestep_b_group(const Gridmod& g, const Profile& CWATER, Profile* const* CWATERB, int count,
                    AdjointWork4& w, const double* const* seeds)
{
    check_group_size(count);
    chosen_clone(pestep_b_group_clones())(g, CWATER, CWATERB, count, w, seeds);
}

std::array<VectorClone<WholeSeedGroupFn>, 2> pestep_b_group_clones()
{
    return {{{"default", true, whole_seed_group_default}, {"avx2", cpu_has_avx2(), whole_seed_group_avx2}}};
}

std::array<VectorClone<AdjointGroupFn>, 2> pestep_b_seeded_group_clones()
{
    return {{{"default", true, adjoint_group_default}, {"avx2", cpu_has_avx2(), adjoint_group_avx2}}};
}

}  // namespace pemarch
