// The boundary history sum of the nonlocal bottom boundary,
//   S_n = sum_{k=1..n} G0(k) h(n - k),
// accumulated in increasing k (newest boundary value first) from 0. The order is part of the
// result: a serial chain of rounded additions, not reassociated. With a fast convolution
// (environment/kernel_tail.hpp) the chain stops at k = lead and the sum of the tail's recursions
// is added to it.
#pragma once

#include <array>

#include "environment/gridmod.hpp"
#include "environment/kernel_tail.hpp"
#include "environment/lanes.hpp"

namespace pemarch {

// The constants of the nonlocal boundary in a march's statements, broadcast to its lanes:
// OFFR, OFFL, BCOEF, 1 - BCOEF, OFFL BCOEF, and the reciprocals 1/|1 - BCOEF|^2 and 1/|OFFL|^2
// that serve every quotient by 1 - BCOEF and by OFFL (the same bits in each).
template <class V>
struct BoundaryConstants {
    explicit BoundaryConstants(const Gridmod& g)
        : OFFR(splat<V>(g.OFFR)),
          OFFL(splat<V>(g.OFFL)),
          BCOEF(splat<V>(g.BCOEF)),
          ONE_MINUS_B(splat<V>(csub(cplx{1.0, 0.0}, g.BCOEF))),
          OFFL_B(splat<V>(cmul(g.OFFL, g.BCOEF))),
          R_ONE_MINUS_B(splat<V>(cinvnorm(csub(cplx{1.0, 0.0}, g.BCOEF)))),
          R_OFFL(splat<V>(cinvnorm(g.OFFL)))
    {
    }
    basic_cplx<V> OFFR, OFFL, BCOEF, ONE_MINUS_B, OFFL_B;
    V R_ONE_MINUS_B, R_OFFL;
};

// The sum S_n accumulated a few terms at a time, in the order above (k = 1, 2, ..., n from 0), so
// that a march can interleave its chain of additions with the other chains of its steps: the
// sum of step n + 1 needs only the boundary values up to step n. The bits are those of one loop.
// For a group of marches in lanes (V = lane4) each lane sums its own boundary values against the
// one kernel.
//
// With a fast convolution (tail.terms > 0) the sums must be begun for n = 1, 2, ... in turn, once
// each: beginning S_n advances the tail's recursions to step n (resume() catches them up for a
// march that begins later).
template <class V>
class RunningHistory {
public:
    using cplxv = basic_cplx<V>;
    // A sum that runs beside `rows` rows of other work, an equal share of its terms after each;
    // with the kernel's tail as recursions when tail.terms > 0.
    explicit RunningHistory(int rows = 1, const KernelTail& tail = KernelTail{})
        : rows_(rows > 1 ? rows : 1), tail_(tail.terms > 0 ? &tail : nullptr)
    {
    }

    // Starts S_n over h (indexed from 0: boundary values of steps 0..) and the kernel in reverse
    // (reversed(i) = G0(R - i), i = 0..R, R = reversed.upper(), made by reverse_kernel): term k of
    // the sum reads h(n - k) and reversed(R - k), one index apart by the same step, so that one
    // running offset addresses both.
    [[gnu::always_inline]] void begin(const Array1<basic_cplx<V>>& h, const Array1<cplx>& reversed, int n)
    {
        const int exact = tail_ && n > tail_->lead ? tail_->lead : n;
        const int R = reversed.upper();
        check_subscript(h.name(), 1, n - 1, h.lower(), h.upper());
        check_subscript(reversed.name(), 1, R - exact, reversed.lower(), R);
        // 0 <= n - k <= n - 1 and R - exact <= R - k <= R - 1 for every term 1 <= k <= exact: in
        // range by the two checks above, since h starts at index 0. Both pointers below are at
        // most one past the end of their arrays.
        h_ = h.data() + (n - h.lower());
        g_ = reversed.data() + (R - reversed.lower());
        s_ = cplxv{};
        k_ = 1;
        last_ = exact;
        share_ = (exact + rows_ - 1) / rows_;
        if (exact < n) advance_tail(h_[-1 - exact]);  // h(n - lead - 1)
    }
    // For a march that begins at step n > 1 (a stretch marched again from its checkpoint): the
    // tail's recursions advanced over steps lead + 1 .. n - 1 from the stored boundary values h,
    // as beginning S_1 .. S_(n-1) in turn advances them, with the same operations in the same
    // order. Nothing for the exact convolution, or for n = 1.
    void resume(const Array1<basic_cplx<V>>& h, int n)
    {
        if (!tail_ || n - 1 <= tail_->lead) return;
        check_subscript(h.name(), 1, n - 2 - tail_->lead, h.lower(), h.upper());
        const cplxv* h0 = h.data() - h.lower();
        for (int l = tail_->lead + 1; l <= n - 1; ++l) advance_tail(h0[l - tail_->lead - 1]);
    }
    // The share of terms after one row, or those that are left.
    [[gnu::always_inline]] void advance() { add_terms(k_ + share_ < last_ + 1 ? k_ + share_ : last_ + 1); }
    // Every term left; S_n.
    [[gnu::always_inline]] cplxv finish()
    {
        add_terms(last_ + 1);
        if (tail_) s_ = cadd(s_, t_);
        return s_;
    }

private:
    // Terms k_ .. end - 1 in order, G0(k) = g_[-k] and h(n - k) = h_[-k]; the sum in registers
    // while the loop runs.
    [[gnu::always_inline]] void add_terms(int end)
    {
        cplxv s = s_;
        for (int k = k_; k < end; ++k) s = cadd(s, cmul(splat<V>(g_[-k]), h_[-k]));
        s_ = s;
        k_ = end;
    }

    // u_m(n) = q_m u_m(n - 1) + h(n - lead - 1); the tail t = sum_m b_m u_m(n), in increasing m.
    void advance_tail(cplxv h)
    {
        const int terms = tail_->terms;
        t_ = cplxv{};
        for (int m = 0; m < terms; ++m) {
            u_[m] = cadd(cmul(splat<V>(tail_->q[m]), u_[m]), h);
            t_ = cadd(t_, cmul(splat<V>(tail_->b[m]), u_[m]));
        }
    }

    int rows_;
    const KernelTail* tail_;
    const cplxv* h_ = nullptr;  // h(n - k) = h_[-k]
    const cplx* g_ = nullptr;   // G0(k) = g_[-k]
    cplxv s_{};
    int k_ = 1, last_ = 0, share_ = 0;  // the next term, the last, the terms after each row
    cplxv t_{};
    std::array<cplxv, KernelTail::MAX_TERMS> u_{};
};

// The transpose of the tail of a fast convolution, for the adjoint march: with SB_l the adjoint
// of S_l, the tail adds to the adjoint of h(c) the sum over l >= c + lead + 1 of
// SB_l conj(G0~(l - c)), which is sum_m conj(b_m) w_m(c) with
//   w_m(c) = conj(q_m) w_m(c + 1) + SB_(c + lead + 1),   w_m(NR - lead) = 0.
// Passes l = NR, NR - 1, ..., 1 call add once each, in that order.
template <class V>
class TailAdjoint {
public:
    using cplxv = basic_cplx<V>;
    explicit TailAdjoint(const KernelTail& tail) : tail_(tail) {}

    // Pass l with SB = SB_l: hb(l - lead - 1) += sum_m conj(b_m) w_m(l - lead - 1), hb indexed from
    // column 0 (columns 0..l-1 present).
    [[gnu::always_inline]] void add(cplxv* hb, int l, cplxv SB)
    {
        const int c = l - tail_.lead - 1;
        if (c < 0) return;
        cplxv t{};
        for (int m = 0; m < tail_.terms; ++m) {
            w_[m] = cadd(cmulc(w_[m], splat<V>(tail_.q[m])), SB);
            t = cadd(t, cmulc(w_[m], splat<V>(tail_.b[m])));
        }
        hb[c] = cadd(hb[c], t);
    }

private:
    const KernelTail& tail_;
    std::array<cplxv, KernelTail::MAX_TERMS> w_{};
};

// S_n at once; h indexed from 0 (boundary values of steps 0..), G0 from 0.
template <class V>
[[gnu::always_inline]] inline basic_cplx<V> boundary_history(const Array1<basic_cplx<V>>& h,
                                                             const KernelC& G0, int n)
{
    check_subscript(h.name(), 1, n - 1, h.lower(), h.upper());
    check_subscript(G0.name(), 1, n, G0.lower(), G0.upper());
    const basic_cplx<V>* newest = h.data() + (n - 1 - h.lower());
    const cplx* g0 = G0.data() - G0.lower();
    basic_cplx<V> s{};
    for (int k = 1; k <= n; ++k) s = cadd(s, cmul(splat<V>(g0[k]), newest[1 - k]));
    return s;
}

// reversed(i) = G0(R - i), i = 0..R (R = reversed.upper()), for RunningHistory.
inline void reverse_kernel(const KernelC& G0, Array1<cplx>& reversed)
{
    const int R = reversed.upper();
    check_subscript(G0.name(), 1, R, G0.lower(), G0.upper());
    const auto from = G0.view(0, R);
    const auto to = reversed.view(0, R);
    for (int i = 0; i <= R; ++i) to[i] = from[R - i];
}

}  // namespace pemarch
