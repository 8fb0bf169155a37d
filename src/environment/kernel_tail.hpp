// A fast boundary convolution: the terms of the boundary kernel beyond the first `lead`
// approximated by a sum of damped complex exponentials,
//   G0(k) ~ sum_{m=1..terms} a_m q_m^k   (k > lead, |q_m| < 1),
// so that the tail of the history sum S_n = sum_{k=1..n} G0(k) h(n - k) is `terms` first-order
// recursions, O(terms) per range step instead of O(n):
//   S_n = sum_{k=1..min(n, lead)} G0(k) h(n - k) + sum_m b_m u_m(n),
//   u_m(n) = q_m u_m(n - 1) + h(n - lead - 1) for n > lead, u_m(lead) = 0, b_m = a_m q_m^(lead + 1).
// With terms == 0 the marches sum the exact convolution.
#pragma once

#include <array>

#include "environment/cplx.hpp"

namespace pemarch {

struct KernelTail {
    static constexpr int MAX_TERMS = 64;
    int terms = 0;  // 0: the exact convolution
    int lead = 0;   // exact leading terms G0(1..lead)
    std::array<cplx, MAX_TERMS> q{};
    std::array<cplx, MAX_TERMS> b{};
};

}  // namespace pemarch
