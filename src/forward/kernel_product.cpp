#include "forward/kernel_product.hpp"

#include "environment/checked_array.hpp"

namespace pemarch {

namespace {

// The inner loop runs over j for one i, so it vectorises across j without changing any
// element's accumulation order. Terms first..last only: for each i the j with first <= i + j <= last.
[[gnu::always_inline]] inline void kernel_product_body(const cplx* g1, const cplx* g2, int n, cplx* g0,
                                                       int first, int last)
{
    for (int k = first; k <= last; ++k) g0[k] = cplx{};
    for (int i = 0; i <= n; ++i) {
        const cplx a = g1[i];
        cplx* out = g0 + i;
        const int j0 = first - i > 0 ? first - i : 0;
        const int j1 = last - i < n ? last - i : n;
        for (int j = j0; j <= j1; ++j) out[j] = cadd(out[j], cmul(g2[j], a));
    }
}

void kernel_product_default(const cplx* g1, const cplx* g2, int n, cplx* g0, int first, int last)
{
    kernel_product_body(g1, g2, n, g0, first, last);
}

[[gnu::target("avx2")]] void kernel_product_avx2(const cplx* g1, const cplx* g2, int n, cplx* g0, int first,
                                                 int last)
{
    kernel_product_body(g1, g2, n, g0, first, last);
}

}  // namespace

void kernel_product(const cplx* g1, const cplx* g2, int n, cplx* g0, int first, int last)
{
    check_subscript("G0", 1, first, 0, 2 * n);
    check_subscript("G0", 1, last, first, 2 * n);
    if (cpu_has_avx2())
        kernel_product_avx2(g1, g2, n, g0, first, last);
    else
        kernel_product_default(g1, g2, n, g0, first, last);
}

std::array<VectorClone<KernelProductFn>, 2> kernel_product_clones()
{
    return {{{"default", true, kernel_product_default}, {"avx2", cpu_has_avx2(), kernel_product_avx2}}};
}

}  // namespace pemarch
