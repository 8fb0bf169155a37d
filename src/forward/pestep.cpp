// Forward range march: Crank-Nicolson steps of the standard parabolic equation
//   u_r = (i/(2 K0)) u_zz + (i K0/2)(W(z) - 1) u
// on depth points 1..NZ (DZ apart, field zero at the surface z = 0) with a nonlocal boundary at
// the water-bottom interface, depth point NZ, and range steps of DR.
#include "forward/pestep.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "environment/boundary_history.hpp"
#include "environment/column_store.hpp"
#include "environment/taylorcoef.hpp"
#include "environment/vector_clones.hpp"
#include "forward/checkpoint_schedule.hpp"
#include "forward/depth_terms.hpp"
#include "forward/elimination.hpp"
#include "forward/kernel_product.hpp"
#include "forward/layer_operators.hpp"
#include "forward/loss_terms.hpp"
#include "forward/section_operators.hpp"

namespace pemarch {

namespace {

// beta = 1/(4 K0 DZ^2): (DR/2) times the off-diagonal i/(2 K0 DZ^2) of M is DR beta i.
double operator_beta(const Gridmod& g) { return 0.25 / g.K0 / (g.DZ * g.DZ); }

// The loss of every point of step N from its field urm, in the work storage and in POBS, and the
// step's boundary history sum SUMG: what the full march and the march keeping checkpoints share.
[[gnu::always_inline]] inline void keep_loss(Gridmod& g, int N, ForwardWork& w, const DepthC& urm, cplx SUMG)
{
    // Loss -10 log10|u|^2 + 10 log10(r), r = DR N.
    const double spreading = spreading_loss(g.DR, N);
    const auto u = urm.view(1, g.NZ);
    const auto loss = w.loss.view(1, g.NZ);
    for (int I = 1; I <= g.NZ; ++I) loss[I] = transmission_loss(u[I], spreading);
    g.SUMG = SUMG;
    store_column(g.POBS, N, w.loss, 1, g.NZ);
}

// What a march keeps of each step. The full march (PESTEP) stores the whole trajectory and the
// loss of every point; an observed march keeps only the loss at the observation points of each
// of its lanes, a loss march the loss of every point of each lane.
struct KeepTrajectory {
    Gridmod& g;

    [[gnu::always_inline]] void step(int N, ForwardWork& w, const DepthC& urm, cplx SUMG,
                                     const auto& operators)
    {
        const int M = g.NZ - 1;
        keep_loss(g, N, w, urm, SUMG);
        store_column(g.CR, N, w.cr, 1, M);
        store_view_column(g.BET, N, operators.bet, 1, M);
        store_view_column(g.GAM, N, operators.gam, 2, M);
        store_column(g.UR, N, w.ur, 1, M);
        store_column(g.URM, N, urm, 1, g.NZ);
        store_column(g.UOBS, N, urm, 1, g.NZ);
    }
    [[gnu::always_inline]] void done() { store_fence(); }
};

// The trajectory kept as checkpoints (forward/checkpoint_schedule.hpp): the loss of every point,
// as the full march keeps it, and the field of each checkpoint's step; the boundary values of
// every step stay in the work storage's record w.hist.
struct KeepCheckpoints {
    Gridmod& g;
    const CheckpointSchedule& schedule;
    Array2<cplx>& fields;  // (1..NZ, 0..stretches - 1)
    int next = 1;          // the next checkpoint to take; checkpoint 0 is the starting field

    [[gnu::always_inline]] void step(int N, ForwardWork& w, const DepthC& urm, cplx SUMG, const auto&)
    {
        keep_loss(g, N, w, urm, SUMG);
        if (next < schedule.stretches() && N == schedule.checkpoint(next)) {
            store_column(fields, next, urm, 1, g.NZ);
            ++next;
        }
    }
    [[gnu::always_inline]] void done() { store_fence(); }
};

template <class V>
struct KeepObserved {
    const Observation* obs;  // one for each lane in use
    int count;               // lanes in use
    double range_step;
    int first = 0;  // the first lane observed

    [[gnu::always_inline]] void step(int N, BasicForwardWork<V>&, const Array1<basic_cplx<V>>& urm,
                                     basic_cplx<V>, const auto&)
    {
        for (int i = first; i < count; ++i) {
            const Observation& o = obs[i];
            if (N != o.step) continue;
            const double spreading = spreading_loss(range_step, N);
            for (int j = 0; j < o.count; ++j)
                o.values[j] = transmission_loss(lane(urm(o.rows[j]), i), spreading);
        }
    }
    [[gnu::always_inline]] void done() {}
};

// Column j of `to` from the first march of `from` (one march's column, or lane 0 of a group's).
template <class A2, class V>
[[gnu::always_inline]] inline void store_first_march(A2& to, int j, const Array1<basic_cplx<V>>& from,
                                                     int first, int last)
{
    if constexpr (lanes_of<V> == 1)
        store_column(to, j, from, first, last);
    else
        store_lane_column(to, j, from, first, last, 0);
}

// The light trajectory (environment/trajectory.hpp) of the first march and the loss of the steps a
// caller reads, in `g`; the other lanes of a group, if any, observed.
template <class V>
struct KeepLightTrajectory {
    Gridmod& g;
    int loss_every;
    KeepObserved<V> others;  // lanes 1..others.count-1; lane 0 is the trajectory's

    [[gnu::always_inline]] void step(int N, BasicForwardWork<V>& w, const Array1<basic_cplx<V>>& urm,
                                     basic_cplx<V> SUMG, const auto& operators)
    {
        const int M = g.NZ - 1;
        g.SUMG = lane(SUMG, 0);
        store_first_march(g.CR, N, w.cr, 1, M);
        if (N == 1) {
            store_first_march(g.BET, N, w.bet, 1, M);
            store_first_march(g.GAM, N, w.gam, 2, M);
        }
        store_first_march(g.UR, N, w.ur, 1, M);
        store_first_march(g.UOBS, N, urm, 1, g.NZ);
        if (N % loss_every == 0 || N == g.NR) {
            // Loss -10 log10|u|^2 + 10 log10(r), r = DR N.
            const double spreading = spreading_loss(g.DR, N);
            const auto u = urm.view(1, g.NZ);
            const auto loss = g.POBS.column(N, 1, g.NZ);
            for (int I = 1; I <= g.NZ; ++I) loss[I] = transmission_loss(lane(u[I], 0), spreading);
        }
        others.step(N, w, urm, SUMG, operators);
    }
    [[gnu::always_inline]] void done() { store_fence(); }
};

template <class V>
struct KeepLoss {
    double* const* loss;  // one for each lane in use: NZ x NR values, depth fastest
    int count;            // lanes in use
    int nz;
    double range_step;

    [[gnu::always_inline]] void step(int N, BasicForwardWork<V>&, const Array1<basic_cplx<V>>& urm,
                                     basic_cplx<V>, const auto&)
    {
        const double spreading = spreading_loss(range_step, N);
        const auto u = urm.view(1, nz);
        for (int i = 0; i < count; ++i) {
            double* column = loss[i] + static_cast<std::size_t>(N - 1) * static_cast<std::size_t>(nz) - 1;
            for (int I = 1; I <= nz; ++I) column[I] = transmission_loss(lane(u[I], i), spreading);
        }
    }
    [[gnu::always_inline]] void done() {}
};

// The operators of a march: formed once before it (a range-independent profile), or formed again
// at each step whose profile differs from the last one they were formed of (a section).
// The march reads the diagonal YMW, the pivots BET, the reciprocals RBET of their squared moduli
// and the multipliers GAM through views: of the one profile's operators, or of a section's step
// in its lane of a block.
template <class Complex, class Real>
struct StepViews {
    Complex YMW, bet;
    Real rbet;
    Complex gam;
};

struct FixedOperators {
    static constexpr bool varies = false;
    template <class V>
    [[gnu::always_inline]] auto views(const Array1<basic_cplx<V>>& YMW, BasicForwardWork<V>& w, int M) const
    {
        return StepViews<CheckedView<const basic_cplx<V>>, CheckedView<const V>>{
            YMW.view(1, M), std::as_const(w.bet).view(1, M), std::as_const(w.rbet).view(1, M),
            std::as_const(w.gam).view(1, M)};
    }
};

struct SectionForwardOperators {
    static constexpr bool varies = true;
    using Views = StepViews<LaneView<cplx>, LaneView<double>>;
    const Gridmod& g;
    SectionView section;
    SectionWork& s;
    MatrixC& C;
    int first = 1;   // the march's first step, where C is made
    Views formed{};  // of the operators last formed

    [[gnu::always_inline]] Views views(const DepthC&, ForwardWork&, int) const { return {}; }
    // The views of step N's operators, formed again where its profile differs from the last
    // step's: a block of four steps formed side by side, step N's lane read in place and, at
    // the first step, its implicit matrix copied into C (columns 1 and 3 are those of every
    // profile).
    [[gnu::always_inline]] const Views& at_step(int N)
    {
        const Layering* L = s.layering;
        if (N > 1 && section_column_is(section.speeds, s.places(N), s.c_formed) &&
            (L == nullptr || L->same_medium(N, s.formed_step)))
            return formed;
        if (!s.in_block(N)) section_block(g, section.speeds, s, N, true);
        // over a sea floor columns 1 and 3 change at the interface row: C at every step formed
        if (N == first || L != nullptr) section_block_lane(g, s, N, nullptr, &C);
        const int M = g.NZ - 1, l = N - s.block_first;
        formed = {
            {s.block.YMW, 1, M, l}, {s.block.bet, 1, M, l}, {s.block.rbet, 1, M, l}, {s.block.gam, 1, M, l}};
        s.formed_step = N;
        section_column_at(section.speeds, s.places(N), s.c_formed);
        return formed;
    }

    // Where a sea floor moves between steps N - 1 and N, the field u of step N - 1 scaled at the
    // points that change material (layer_operators.hpp).
    [[gnu::always_inline]] void material_change(int N, Array1<cplx>& u) const
    {
        if (s.layering == nullptr) return;
        int from, to;
        material_points(*s.layering, N, from, to);
        for (int i = from; i <= to; ++i) u(i) = cscale(material_factor(*s.layering, N, i), u(i));
    }

    // The explicit row of the interface point of step N, with its density weights.
    template <class Diagonal>
    [[gnu::always_inline]] void interface_row(int N, const Array1<cplx>& u, const Diagonal& YMW,
                                              Array1<cplx>& cr) const
    {
        if (s.layering == nullptr) return;
        const InterfaceRow row = pemarch::interface_row(g, *s.layering, N);
        if (row.j < 1) return;
        const cplx below = cmul(row.up, u(row.j + 1));
        const cplx coupling = row.j > 1 ? cadd(cmul(row.lo, u(row.j - 1)), below) : below;
        cr(row.j) = cadd(cmul(YMW[row.j], u(row.j)), coupling);
    }
};

// The march proper: the statements of every range step, with the operators YMW and C of the
// profile, the boundary operators and kernel of `g` and the starting field `start` (NZ values,
// depth points 1..NZ). Inlined into every caller, so that each variant of a group march is built
// whole for its instruction set. What is kept of each step is the policy's. V is a double for one march, or
// a group of lanes, one march each, sharing the boundary operators and the kernel.
// A march of steps first..last (within 1..NR) starts from the field of step first - 1 in `start`,
// with the boundary values of steps 0..first-1 in w.hist (those of an earlier march of the same
// profile); its steps are then bit for bit those of the march from range 0.
template <class V, class Keep, class Operators = FixedOperators>
[[gnu::always_inline]] inline void forward_march(const Gridmod& g, const Array1<basic_cplx<V>>& YMW,
                                                 const Array2<basic_cplx<V>>& C, const basic_cplx<V>* start,
                                                 BasicForwardWork<V>& w, Keep& keep,
                                                 Operators&& operators = FixedOperators{}, int first = 1,
                                                 int last = 0)
{
    if (last == 0) last = g.NR;
    using cplxv = basic_cplx<V>;
    const int M = g.NZ - 1;  // rows of the tridiagonal system

    // Pivots BET and multipliers GAM of the elimination depend on C alone, so every step of the
    // same operators has the same ones.
    if constexpr (!std::decay_t<Operators>::varies) elimination_pivots(C, M, w.bet, w.rbet, w.gam);

    Array1<cplxv>* prev = &w.field_a;  // UOBS(., N-1)
    Array1<cplxv>* next = &w.field_b;  // URM(., N) = UOBS(., N)
    for (int I = 1; I <= g.NZ; ++I) (*prev)(I) = start[I - 1];
    w.hist(first - 1) = (*prev)(g.NZ);  // boundary values side by side for the history sum

    const BoundaryConstants<V> boundary(g);
    const auto& [OFFR, OFFL, BCOEF, ONE_MINUS_B, OFFL_B, R_ONE_MINUS_B, R_OFFL] = boundary;
    // Rows of every column, checked once here; each loop below runs within them.
    const auto C1 = C.column(1, 1, M);
    const auto cr = w.cr.view(1, M);
    const auto ur = w.ur.view(1, M);
    auto step = operators.views(YMW, w, M);

    // The history sum of step N runs beside the back substitution of step N - 1 and the
    // elimination of step N up to row NZ-2, the first statement that needs it being row NZ-1's:
    // a few of its terms after each of those rows, so that the two chains of dependent
    // operations overlap. Each statement keeps its own operations and order.
    // Rows it runs beside: NZ-3 of the elimination (2..NZ-2) and NZ-2 of the back substitution.
    RunningHistory<V> history(2 * M - 3, g.tail);
    history.resume(w.hist, first);  // a stretch marched again: the tail's recursions up to it
    reverse_kernel(g.G0, w.G0R);
    history.begin(w.hist, w.G0R, first);

    for (int N = first; N <= last; ++N) {
        poll_interrupt(g.interrupt, N);
        if constexpr (std::decay_t<Operators>::varies) {
            step = operators.at_step(N);
            operators.material_change(N, *prev);
        }
        const auto& YMW_ = step.YMW;
        const auto& bet = step.bet;
        const auto& rbet = step.rbet;
        const auto& gam = step.gam;
        const auto u = prev->view(1, g.NZ);
        Array1<cplxv>& urm_column = *next;
        const auto urm = urm_column.view(1, M);

        // Right-hand side (I + (DR/2) M) u^(N-1); the surface value above point 1 is zero.
        cr[1] = cadd(cmul(YMW_[1], u[1]), cmul(OFFR, u[2]));
        for (int I = 2; I <= M; ++I) cr[I] = cadd(cmul(YMW_[I], u[I]), cmul(OFFR, cadd(u[I - 1], u[I + 1])));
        if constexpr (std::decay_t<Operators>::varies) operators.interface_row(N, *prev, YMW_, w.cr);

        // Forward elimination of rows 1..NZ-2; the row just solved is carried to the next in `x`.
        cplxv x = cdiv_rec(cr[1], bet[1], rbet[1]);
        ur[1] = x;
        for (int J = 2; J < M; ++J) {
            x = cdiv_rec(csub(cr[J], cmul(x, C1[J])), bet[J], rbet[J]);
            ur[J] = x;
            history.advance();
        }

        // Boundary history S_N = sum_{K=1..N} G0(K) u_NZ^(N-K), newest value first, into row NZ-1.
        cplxv SUMG = history.finish();
        if constexpr (lanes_of<V> == 1)
            if (g.boundary_forcing != nullptr) SUMG = cadd(SUMG, (*g.boundary_forcing)(N));
        SUMG = cdiv_rec(cmul(OFFL, cmul(BCOEF, SUMG)), ONE_MINUS_B, R_ONE_MINUS_B);
        cr[M] = csub(cr[M], SUMG);
        x = cdiv_rec(csub(cr[M], cmul(x, C1[M])), bet[M], rbet[M]);  // M >= 2: the grid has NZ >= 3
        ur[M] = x;

        // Boundary value: u_NZ (1 - BCOEF) = u_(NZ-1) + BCOEF S_N.
        urm_column(g.NZ) = cadd(cdiv_rec(x, ONE_MINUS_B, R_ONE_MINUS_B), cdiv_rec(SUMG, OFFL, R_OFFL));
        w.hist(N) = urm_column(g.NZ);
        if (N < last) {
            history.begin(w.hist, w.G0R, N + 1);
        }

        // Back substitution, likewise, with the history sum of step N + 1 beside it.
        urm[M] = x;
        for (int J = M - 1; J >= 1; --J) {
            x = csub(ur[J], cmul(x, gam[J + 1]));
            urm[J] = x;
            history.advance();
        }

        keep.step(N, w, urm_column, SUMG, step);
        std::swap(prev, next);
    }
    keep.done();
}

// The wide-angle operators of the profiles `c` (environment/scheme.hpp): the diagonal of X,
// E = (W - 1) - 2 kappa, in w.XX1M (A is not formed), the explicit diagonal YMW = 1 + b E and, with
// `with_matrix`, the implicit matrix: diagonal 1 + a E, off-diagonals OFFL = a kappa, and the
// boundary folded into row NZ-1 as for the narrow angle.
template <bool with_matrix, class V>
[[gnu::always_inline]] inline void wide_depth_operators_of(const Gridmod& g, const Array1<V>& c,
                                                           BasicForwardWork<V>& w, Array1<basic_cplx<V>>& YMW,
                                                           Array2<basic_cplx<V>>& C)
{
    using cplxv = basic_cplx<V>;
    const int M = g.NZ - 1;
    const double two_kappa = 2.0 * g.scheme.kappa;
    const cplxv a = splat<V>(g.scheme.a);
    const cplxv b = splat<V>(g.scheme.b);
    const cplxv one = splat<V>(cplx{1.0, 0.0});
    const auto c_ = c.view(1, g.NZ);
    const auto E = w.XX1M.view(1, g.NZ);
    for (int I = 1; I <= g.NZ; ++I) {
        const cplxv W = squared_index(g.C0, c_[I], g.ATTW);
        E[I] = {(W.re - 1.0) - two_kappa, W.im};
    }
    const auto YMW_ = YMW.view(1, M);
    for (int I = 1; I <= M; ++I) YMW_[I] = cadd(one, cmul(b, E[I]));
    if constexpr (!with_matrix) return;
    const cplxv OFFL = splat<V>(g.OFFL);
    const auto C1 = C.column(1, 1, M);
    const auto C2 = C.column(2, 1, M);
    const auto C3 = C.column(3, 1, M);
    for (int I = 1; I <= M; ++I) {
        C1[I] = I > 1 ? OFFL : cplxv{};
        C2[I] = cadd(one, cmul(a, E[I]));
        C3[I] = I < M ? OFFL : cplxv{};
    }
    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    C(M, 2) = cadd(C(M, 2), splat<V>(cdiv(g.OFFL, one_minus_b)));
}

// The operators of the profiles `c` (one per lane): A and XX1M in `w`, YMW and, with
// `with_matrix`, C (the derivative marches over a section read the diagonal alone).
template <bool with_matrix, class V>
[[gnu::always_inline]] inline void depth_operators_of(const Gridmod& g, const Array1<V>& c,
                                                      BasicForwardWork<V>& w, Array1<basic_cplx<V>>& YMW,
                                                      Array2<basic_cplx<V>>& C)
{
    using cplxv = basic_cplx<V>;
    const int M = g.NZ - 1;
    if (g.scheme.wide()) {
        wide_depth_operators_of<with_matrix>(g, c, w, YMW, C);
        return;
    }

    // Depth operator M: diagonal A - i/(K0 DZ^2), off-diagonals i/(2 K0 DZ^2). Rows of every
    // column, checked once here (the operators are formed again at every step of a section
    // whose profile changes); each loop runs within them.
    const double beta = operator_beta(g);
    const cplxv two_beta_i = splat<V>(cscale(2.0, cplx{0.0, beta}));
    const auto c_ = c.view(1, g.NZ);
    const auto A = w.A.view(1, g.NZ);
    const auto XX1M = w.XX1M.view(1, g.NZ);
    for (int I = 1; I <= g.NZ; ++I) {
        A[I] = potential(g.C0, c_[I], g.ATTW, g.K0);
        XX1M[I] = csub(cscale(0.5, A[I]), two_beta_i);
    }

    // Explicit matrix I + (DR/2) M (diagonal YMW, off-diagonal OFFR) and implicit I - (DR/2) M
    // in C: column 1 lower, 2 diagonal, 3 upper. Rows 1..NZ-1; point NZ follows from the
    // boundary.
    const cplxv one = splat<V>(cplx{1.0, 0.0});
    const cplxv two = splat<V>(cplx{2.0, 0.0});
    const cplxv OFFL = splat<V>(g.OFFL);
    const auto YMW_ = YMW.view(1, M);
    const auto C1 = C.column(1, 1, M);
    const auto C2 = C.column(2, 1, M);
    const auto C3 = C.column(3, 1, M);
    if constexpr (!with_matrix) {
        for (int I = 1; I <= M; ++I) YMW_[I] = cadd(one, cscale(g.DR, XX1M[I]));
        return;
    }
    YMW_[1] = cadd(one, cscale(g.DR, XX1M[1]));
    C2[1] = csub(two, YMW_[1]);
    C3[1] = OFFL;
    for (int I = 2; I <= M; ++I) {
        YMW_[I] = cadd(one, cscale(g.DR, XX1M[I]));
        C1[I] = OFFL;
        C2[I] = csub(two, YMW_[I]);
        C3[I] = OFFL;
    }
    C(M, 3) = cplxv{};

    // Fold the implicit coupling of row NZ-1 to the boundary point into its diagonal.
    const cplx one_minus_b = csub(cplx{1.0, 0.0}, g.BCOEF);
    C(M, 2) = cadd(C(M, 2), splat<V>(cdiv(g.OFFL, one_minus_b)));
}

// A group of light forward marches: the profiles packed lane by lane (the lanes past `count`
// repeat the first march), the starting field broadcast, then the march with `keep`.
template <class Keep>
[[gnu::always_inline]] inline void forward_group(const Gridmod& g, const Profile* const* profiles, int count,
                                                 ForwardWork4& w, Keep& keep)
{
    pack_lanes(w.c, profiles, count, 1, g.NZ);
    for (int k = 1; k <= g.NZ; ++k) w.field_a(k) = splat<lane4>(g.USTART(k));
    depth_operators_of<true>(g, w.c, w, w.YMW, w.C);
    forward_march(g, w.YMW, w.C, w.field_a.elements(1, g.NZ), w, keep);
}

void observed_group(const Gridmod& g, const Profile* const* profiles, int count, ForwardWork4& w,
                    const Observation* obs)
{
    KeepObserved<lane4> keep{obs, count, g.DR};
    forward_group(g, profiles, count, w, keep);
}
[[gnu::flatten]] void observed_group_default(const Gridmod& g, const Profile* const* profiles, int count,
                                             ForwardWork4& w, const Observation* obs)
{
    observed_group(g, profiles, count, w, obs);
}
[[gnu::target("avx2"), gnu::flatten]] void observed_group_avx2(const Gridmod& g,
                                                               const Profile* const* profiles, int count,
                                                               ForwardWork4& w, const Observation* obs)
{
    observed_group(g, profiles, count, w, obs);
}

void trajectory_group(Gridmod& g, const Profile* const* profiles, int count, ForwardWork4& w,
                      const Observation* obs, int loss_every)
{
    KeepLightTrajectory<lane4> keep{g, loss_every, {obs, count, g.DR, 1}};
    forward_group(g, profiles, count, w, keep);
    // The operators of lane 0 in the model state, for the derivative marches on its trajectory.
    for (int k = 1; k <= g.NZ; ++k) {
        g.YMW(k) = lane(w.YMW(k), 0);
        for (int c = 1; c <= 3; ++c) g.C(k, c) = lane(w.C(k, c), 0);
    }
}
[[gnu::flatten]] void trajectory_group_default(Gridmod& g, const Profile* const* profiles, int count,
                                               ForwardWork4& w, const Observation* obs, int loss_every)
{
    trajectory_group(g, profiles, count, w, obs, loss_every);
}
[[gnu::target("avx2"), gnu::flatten]] void trajectory_group_avx2(Gridmod& g, const Profile* const* profiles,
                                                                 int count, ForwardWork4& w,
                                                                 const Observation* obs, int loss_every)
{
    trajectory_group(g, profiles, count, w, obs, loss_every);
}

void loss_group(const Gridmod& g, const Profile* const* profiles, int count, ForwardWork4& w,
                double* const* loss)
{
    KeepLoss<lane4> keep{loss, count, g.NZ, g.DR};
    forward_group(g, profiles, count, w, keep);
}
[[gnu::flatten]] void loss_group_default(const Gridmod& g, const Profile* const* profiles, int count,
                                         ForwardWork4& w, double* const* loss)
{
    loss_group(g, profiles, count, w, loss);
}
[[gnu::target("avx2"), gnu::flatten]] void loss_group_avx2(const Gridmod& g, const Profile* const* profiles,
                                                           int count, ForwardWork4& w, double* const* loss)
{
    loss_group(g, profiles, count, w, loss);
}

}  // namespace

void boundary_operators(Gridmod& g)
{
    boundary_coefficients(g);
    kernel_terms(g, 0, 2 * g.NR);
}

namespace {

// The half-space's terms that both schemes form alike, for the quotient sigma of Q = (Wb - 1) + sigma.
HalfSpaceTerms half_space_terms_with(const Gridmod& g, cplx sigma)
{
    HalfSpaceTerms h;
    h.sigma = sigma;
    h.Wb = squared_index(g.C0, g.CB, g.ATTB);
    h.Wb1 = csub(h.Wb, cplx{1.0, 0.0});
    h.Q = cadd(h.Wb1, h.sigma);
    h.R = cpow_half(h.Q);
    h.density_k0 = (g.RHOW / g.RHOB) * g.K0 * g.DZ;
    h.BCOEF = cmul(cmul(h.R, cplx{h.density_k0, 0.0}), cplx{0.0, 1.0});
    return h;
}

}  // namespace

HalfSpaceTerms half_space_terms(const Gridmod& g)
{
    const Scheme& s = g.scheme;
    if (s.wide()) {
        // The same construction for (I + a X) u^N = (I + b X) u^(N-1): in the half-space the step
        // gives X u = (z - 1)/(b - a z) u, so u_zz = -K0^2 q(z) u with q = (Wb - 1) + (z - 1)/(a z - b)
        //   = Q (1 + THETA/z)/(1 - (b/a)/z),  Q = (Wb - 1) + 1/a,
        //   THETA = -(b (Wb - 1) + 1)/(a (Wb - 1) + 1).
        HalfSpaceTerms h = half_space_terms_with(g, cdiv(cplx{1.0, 0.0}, s.a));
        const cplx up = cadd(cmul(s.b, h.Wb1), cplx{1.0, 0.0});
        const cplx down = cadd(cmul(s.a, h.Wb1), cplx{1.0, 0.0});
        const cplx ratio = cdiv(up, down);
        h.THETA = {0.0 - ratio.re, 0.0 - ratio.im};
        return h;
    }
    // Bottom half-space: BCOEF = i (RHOW/RHOB) K0 DZ sqrt((Wb - 1) + sigma), sigma = 4i/(K0 DR):
    // the Crank-Nicolson step continued into the half-space gives u_z = i K0 sqrt(q(z)) u there,
    // q(z) = (Wb - 1) + sigma (z - 1)/(z + 1) over range steps, and the one-sided difference
    // u_NZ - u_(NZ-1) over DZ carries it across the interface with the density ratio.
    const double k0_dr = g.K0 * g.DR;
    HalfSpaceTerms h = half_space_terms_with(g, cplx{0.0 / k0_dr, 4.0 / k0_dr});
    // THETA = ((Wb - 1) - sigma)/((Wb - 1) + sigma), the ratio of the kernel's second series.
    h.THETA = cdiv(csub(h.Wb1, h.sigma), cadd(h.Wb1, h.sigma));
    return h;
}

cplx history_ratio(const Gridmod& g)
{
    if (!g.scheme.wide()) return {1.0, 0.0};
    const cplx ratio = cdiv(g.scheme.b, g.scheme.a);
    return {0.0 - ratio.re, 0.0 - ratio.im};
}

void boundary_coefficients(Gridmod& g)
{
    ForwardWork& w = g.forward_work;
    if (g.scheme.wide()) {
        // Off-diagonals b kappa of the explicit matrix I + b X and a kappa of the implicit I + a X.
        g.OFFR = cscale(g.scheme.kappa, g.scheme.b);
        g.OFFL = cscale(g.scheme.kappa, g.scheme.a);
    } else {
        // Off-diagonals of the explicit matrix I + (DR/2) M and of the implicit I - (DR/2) M.
        const double beta = operator_beta(g);
        g.OFFR = cscale(g.DR, cplx{0.0, beta});
        g.OFFL = {0.0 - g.OFFR.re, 0.0 - g.OFFR.im};
    }

    const HalfSpaceTerms h = half_space_terms(g);
    g.BCOEF = h.BCOEF;

    // Kernel of the boundary history: coefficients of (1 + r x)^(-1/2) (1 + THETA x)^(1/2), r the
    // history ratio (1 for the narrow angle, -b/a for the wide); G0 has 2 NR + 1 terms, the first
    // NR + 1 exact.
    TAYLORCOEF(history_ratio(g), -0.5, g.NR, w.G1);
    TAYLORCOEF(h.THETA, 0.5, g.NR, w.G2);
}

void kernel_terms(Gridmod& g, int first, int last)
{
    ForwardWork& w = g.forward_work;
    kernel_product(w.G1.elements(0, g.NR), w.G2.elements(0, g.NR), g.NR, g.G0.elements(0, 2 * g.NR), first,
                   last);
}

namespace {

// The medium of a sea floor in every lane of a block (none without one).
void layer_block(const Gridmod& g, SectionWork& s, int first, bool matrix)
{
    if (s.layering == nullptr) return;
    for (int l = 0; l < LANES; ++l)
        layer_block_lane(g, *s.layering, first + l < g.NR ? first + l : g.NR, l, s.block, matrix);
}

[[gnu::always_inline]] inline void section_block_body(const Gridmod& g, const Array2<double>& speeds,
                                                      SectionWork& s, int first, bool pivots)
{
    s.block_first = first;
    const auto c = s.block.c.view(1, g.NZ);
    for (int l = 0; l < LANES; ++l) {
        const int n = first + l < g.NR ? first + l : g.NR;
        section_column_at(speeds, s.places(n), s.c_block);
        const double* from = s.c_block.elements(1, g.NZ);
        for (int k = 1; k <= g.NZ; ++k) set_lane_at(c[k], l, from[k - 1]);
    }
    if (pivots) {
        depth_operators_of<true>(g, s.block.c, s.block, s.block.YMW, s.block.C);
        layer_block(g, s, first, true);
        elimination_pivots(s.block.C, g.NZ - 1, s.block.bet, s.block.rbet, s.block.gam);
    } else {
        depth_operators_of<false>(g, s.block.c, s.block, s.block.YMW, s.block.C);
        layer_block(g, s, first, false);
    }
}

[[gnu::flatten]] void section_block_default(const Gridmod& g, const Array2<double>& speeds, SectionWork& s,
                                            int first, bool pivots)
{
    section_block_body(g, speeds, s, first, pivots);
}
[[gnu::target("avx2"), gnu::flatten]] void section_block_avx2(const Gridmod& g, const Array2<double>& speeds,
                                                              SectionWork& s, int first, bool pivots)
{
    section_block_body(g, speeds, s, first, pivots);
}

}  // namespace

void section_block(const Gridmod& g, const Array2<double>& speeds, SectionWork& s, int first, bool pivots)
{
    (cpu_has_avx2() ? section_block_avx2 : section_block_default)(g, speeds, s, first, pivots);
}

void section_block_lane(const Gridmod& g, const SectionWork& s, int n, DepthC* YMW, MatrixC* C)
{
    const int l = n - s.block_first;
    check_subscript("lane of a block", 1, l, 0, LANES - 1);
    const int M = g.NZ - 1;
    if (YMW != nullptr) {
        const auto from = s.block.YMW.view(1, M);
        const auto to = YMW->view(1, M);
        for (int k = 1; k <= M; ++k) to[k] = lane_at(from[k], l);
    }
    if (C != nullptr)
        for (int c = 1; c <= 3; ++c) {
            const auto a = s.block.C.column(c, 1, M);
            const auto b = C->column(c, 1, M);
            for (int k = 1; k <= M; ++k) b[k] = lane_at(a[k], l);
        }
}

void depth_operators(const Gridmod& g, const Profile& CWATER, ForwardWork& w, DepthC& YMW, MatrixC& C)
{
    depth_operators_of<true, double>(g, CWATER, w, YMW, C);
}

void pestep_operators(Gridmod& g, const Profile& CWATER)
{
    boundary_operators(g);
    depth_operators(g, CWATER, g.forward_work, g.YMW, g.C);
}

void pestep_on_boundary(Gridmod& g, const Profile& CWATER)
{
    depth_operators(g, CWATER, g.forward_work, g.YMW, g.C);
    KeepTrajectory keep{g};
    forward_march(g, g.YMW, g.C, g.UOBS.column_rows(1, g.NZ, 0), g.forward_work, keep);
}

namespace {

[[gnu::always_inline]] inline void section_march(Gridmod& g, const Array1<double>& ranges,
                                                 const Array2<double>& speeds, SectionWork& s)
{
    s.block_first = 0;
    section_places(ranges, g.grid(), s.places);
    KeepTrajectory keep{g};
    forward_march(g, g.YMW, g.C, g.UOBS.column_rows(1, g.NZ, 0), g.forward_work, keep,
                  SectionForwardOperators{g, {ranges, speeds}, s, g.C});
    // The operators of the last step (the last formed) in the model state.
    section_block_lane(g, s, s.formed_step, &g.YMW, &g.C);
}

// The section's march over steps first..last from `start` (the field of step first - 1) with
// `keep`, its operators formed at step `first` whatever the profile they were last formed of (the
// bits of a profile's operators do not depend on where they are formed), its implicit matrix in
// s.stretch_C; the model's operators g.YMW and g.C are left as they are.
template <class Keep>
[[gnu::always_inline]] inline void section_stretch_march(Gridmod& g, const Array1<double>& ranges,
                                                         const Array2<double>& speeds, SectionWork& s,
                                                         const cplx* start, Keep& keep, int first, int last)
{
    s.block_first = 0;
    s.c_formed.fill(-1.0);  // no profile: sound speeds are positive
    forward_march(g, g.YMW, s.stretch_C, start, g.forward_work, keep,
                  SectionForwardOperators{g, {ranges, speeds}, s, s.stretch_C, first}, first, last);
}

// The section's march keeping its trajectory as checkpoints (the boundary operators and s.places
// made), or re-marching a stretch of it into the window of g: `fields` null.
[[gnu::always_inline]] inline void section_checkpoint_march(Gridmod& g, const Array1<double>& ranges,
                                                            const Array2<double>& speeds, SectionWork& s,
                                                            const CheckpointSchedule& schedule,
                                                            Array2<cplx>* fields, int first, int last)
{
    if (fields != nullptr) {
        KeepCheckpoints keep{g, schedule, *fields};
        section_stretch_march(g, ranges, speeds, s, fields->column_rows(1, g.NZ, 0), keep, 1, g.NR);
    } else {
        KeepTrajectory keep{g};
        section_stretch_march(g, ranges, speeds, s, g.UOBS.column_rows(1, g.NZ, first - 1), keep, first,
                              last);
    }
}
[[gnu::flatten]] void section_checkpoint_march_default(Gridmod& g, const Array1<double>& ranges,
                                                       const Array2<double>& speeds, SectionWork& s,
                                                       const CheckpointSchedule& schedule,
                                                       Array2<cplx>* fields, int first, int last)
{
    section_checkpoint_march(g, ranges, speeds, s, schedule, fields, first, last);
}
[[gnu::target("avx2"), gnu::flatten]] void section_checkpoint_march_avx2(
    Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds, SectionWork& s,
    const CheckpointSchedule& schedule, Array2<cplx>* fields, int first, int last)
{
    section_checkpoint_march(g, ranges, speeds, s, schedule, fields, first, last);
}
void section_checkpoint_variant(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                                SectionWork& s, const CheckpointSchedule& schedule, Array2<cplx>* fields,
                                int first, int last)
{
    (cpu_has_avx2() ? section_checkpoint_march_avx2 : section_checkpoint_march_default)(
        g, ranges, speeds, s, schedule, fields, first, last);
}
[[gnu::flatten]] void section_march_default(Gridmod& g, const Array1<double>& ranges,
                                            const Array2<double>& speeds, SectionWork& s)
{
    section_march(g, ranges, speeds, s);
}
[[gnu::target("avx2"), gnu::flatten]] void section_march_avx2(Gridmod& g, const Array1<double>& ranges,
                                                              const Array2<double>& speeds, SectionWork& s)
{
    section_march(g, ranges, speeds, s);
}

}  // namespace

void pestep_section(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds, SectionWork& s)
{
    boundary_operators(g);
    pestep_section_on_boundary(g, ranges, speeds, s);
}

void pestep_section_on_boundary(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                                SectionWork& s)
{
    chosen_clone(pestep_section_clones())(g, ranges, speeds, s);
}

std::array<VectorClone<SectionForwardFn>, 2> pestep_section_clones()
{
    return {{{"default", true, section_march_default}, {"avx2", cpu_has_avx2(), section_march_avx2}}};
}

void pestep_light_trajectory(Gridmod& g, const Profile& CWATER, int loss_every)
{
    check_subscript("loss_every", 1, loss_every, 1, g.NR);
    depth_operators(g, CWATER, g.forward_work, g.YMW, g.C);
    KeepLightTrajectory<double> keep{g, loss_every, {nullptr, 0, g.DR}};
    forward_march(g, g.YMW, g.C, g.UOBS.column_rows(1, g.NZ, 0), g.forward_work, keep);
}

void pestep_checkpoints(Gridmod& g, const Profile& CWATER, const CheckpointSchedule& schedule,
                        Array2<cplx>& fields)
{
    depth_operators(g, CWATER, g.forward_work, g.YMW, g.C);
    KeepCheckpoints keep{g, schedule, fields};
    forward_march(g, g.YMW, g.C, fields.column_rows(1, g.NZ, 0), g.forward_work, keep);
}

void pestep_stretch(Gridmod& g, int first, int last)
{
    check_subscript("first step of a stretch", 1, first, 1, g.NR);
    check_subscript("last step of a stretch", 1, last, first, g.NR);
    KeepTrajectory keep{g};
    forward_march(g, g.YMW, g.C, g.UOBS.column_rows(1, g.NZ, first - 1), g.forward_work, keep,
                  FixedOperators{}, first, last);
}

void pestep_section_checkpoints(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                                SectionWork& s, const CheckpointSchedule& schedule, Array2<cplx>& fields)
{
    section_places(ranges, g.grid(), s.places);
    section_checkpoint_variant(g, ranges, speeds, s, schedule, &fields, 1, g.NR);
    // The operators of the last step (the last formed) in the model state, as pestep_section
    // leaves them.
    section_block_lane(g, s, s.formed_step, &g.YMW, &g.C);
}

void pestep_section_stretch(Gridmod& g, const Array1<double>& ranges, const Array2<double>& speeds,
                            SectionWork& s, int first, int last)
{
    check_subscript("first step of a stretch", 1, first, 1, g.NR);
    check_subscript("last step of a stretch", 1, last, first, g.NR);
    section_checkpoint_variant(g, ranges, speeds, s, CheckpointSchedule{g.NR, g.NR}, nullptr, first, last);
}

void PESTEP(Gridmod& g, const Profile& CWATER)
{
    boundary_operators(g);
    pestep_on_boundary(g, CWATER);
}

void pestep_observed(const Gridmod& g, const Profile& CWATER, ForwardWork& w, const Observation& obs)
{
    depth_operators(g, CWATER, w, w.YMW, w.C);
    KeepObserved<double> keep{&obs, 1, g.DR};
    forward_march(g, w.YMW, w.C, g.USTART.elements(1, g.NZ), w, keep);
}

void pestep_observed_group(const Gridmod& g, const Profile* const* profiles, int count, ForwardWork4& w,
                           const Observation* obs)
{
    check_group_size(count);
    chosen_clone(pestep_observed_group_clones())(g, profiles, count, w, obs);
}

void pestep_loss_group(const Gridmod& g, const Profile* const* profiles, int count, ForwardWork4& w,
                       double* const* loss)
{
    check_group_size(count);
    chosen_clone(pestep_loss_group_clones())(g, profiles, count, w, loss);
}

void pestep_trajectory_group(Gridmod& g, const Profile* const* profiles, int count, ForwardWork4& w,
                             const Observation* obs, int loss_every)
{
    check_group_size(count);
    check_subscript("loss_every", 1, loss_every, 1, g.NR);
    chosen_clone(pestep_trajectory_group_clones())(g, profiles, count, w, obs, loss_every);
}

std::array<VectorClone<TrajectoryGroupFn>, 2> pestep_trajectory_group_clones()
{
    return {{{"default", true, trajectory_group_default}, {"avx2", cpu_has_avx2(), trajectory_group_avx2}}};
}

std::array<VectorClone<ObservedGroupFn>, 2> pestep_observed_group_clones()
{
    return {{{"default", true, observed_group_default}, {"avx2", cpu_has_avx2(), observed_group_avx2}}};
}

std::array<VectorClone<LossGroupFn>, 2> pestep_loss_group_clones()
{
    return {{{"default", true, loss_group_default}, {"avx2", cpu_has_avx2(), loss_group_avx2}}};
}

}  // namespace pemarch
