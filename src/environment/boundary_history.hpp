// The boundary history sum of the nonlocal bottom boundary,
//   S_n = sum_{k=1..n} G0(k) h(n - k),
// accumulated in increasing k (newest boundary value first) from 0. The order is part of the
// result: a serial chain of rounded additions, not reassociated.
#pragma once

#include "environment/gridmod.hpp"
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
template <class V>
class RunningHistory {
public:
    // A sum that runs beside `rows` rows of other work, an equal share of its terms after each.
    explicit RunningHistory(int rows = 1) : rows_(rows > 1 ? rows : 1) {}

    // Starts S_n over h (indexed from 0: boundary values of steps 0..) and G0 (from 0).
    [[gnu::always_inline]] void begin(const Array1<basic_cplx<V>>& h, const KernelC& G0, int n)
    {
        check_subscript(h.name(), 1, n - 1, h.lower(), h.upper());
        check_subscript(G0.name(), 1, n, G0.lower(), G0.upper());
        // 0 <= n - k <= n - 1 and 1 <= k <= n for every term: in range by the two checks above,
        // since both arrays start at index 0.
        newest_ = h.data() + (n - 1 - h.lower());
        g0_ = G0.data() - G0.lower();
        s_ = basic_cplx<V>{};
        k_ = 1;
        n_ = n;
        share_ = (n + rows_ - 1) / rows_;
    }
    // The share of terms after one row, or those that are left.
    [[gnu::always_inline]] void advance() { add_terms(share_); }
    // Every term left; S_n.
    [[gnu::always_inline]] basic_cplx<V> finish()
    {
        add_terms(n_);
        return s_;
    }

private:
    [[gnu::always_inline]] void add_terms(int terms)
    {
        const int last = terms < n_ - k_ + 1 ? k_ + terms - 1 : n_;
        for (; k_ <= last; ++k_) s_ = cadd(s_, cmul(splat<V>(g0_[k_]), newest_[1 - k_]));
    }

    int rows_;
    const basic_cplx<V>* newest_ = nullptr;
    const cplx* g0_ = nullptr;
    basic_cplx<V> s_{};
    int k_ = 1, n_ = 0, share_ = 0;
};

// S_n at once; h indexed from 0 (boundary values of steps 0..), G0 from 0.
template <class V>
[[gnu::always_inline]] inline basic_cplx<V> boundary_history(const Array1<basic_cplx<V>>& h,
                                                             const KernelC& G0, int n)
{
    RunningHistory<V> s;
    s.begin(h, G0, n);
    return s.finish();
}

}  // namespace pemarch
