// The kernel series of the nonlocal bottom boundary as the product of two binomial series.
#pragma once

#include <array>

#include "environment/cplx.hpp"
#include "environment/vector_clones.hpp"

namespace pemarch {

// G0(k) = sum over i of G1(i) G2(k - i), 0 <= i, k - i <= n, accumulated in increasing i, for
// k = first..last within 0..2n: g1 and g2 hold n + 1 terms, g0 2n + 1 (terms first..last set to
// zero first, the others untouched). Each term is the complex product G2(j) x G1(i), added to
// G0(i + j). Every term has the same bits whatever range it is computed in, so disjoint ranges
// may be computed concurrently.
void kernel_product(const cplx* g1, const cplx* g2, int n, cplx* g0, int first, int last);

using KernelProductFn = void(const cplx* g1, const cplx* g2, int n, cplx* g0, int first, int last);
// Every variant of kernel_product, for tests that compare them.
std::array<VectorClone<KernelProductFn>, 2> kernel_product_clones();

}  // namespace pemarch
