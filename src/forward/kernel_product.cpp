#include "forward/kernel_product.hpp"

namespace pemarch {

namespace {

// The inner loop runs over j for one i, so it vectorises across j without changing any
// element's accumulation order.
[[gnu::always_inline]] inline void kernel_product_body(const cplx* g1, const cplx* g2, int n, cplx* g0)
{
    for (int k = 0; k <= 2 * n; ++k) g0[k] = cplx{};
    for (int i = 0; i <= n; ++i) {
        const cplx a = g1[i];
        cplx* out = g0 + i;
        for (int j = 0; j <= n; ++j) out[j] = cadd(out[j], cmul(g2[j], a));
    }
}

void kernel_product_default(const cplx* g1, const cplx* g2, int n, cplx* g0)
{
    kernel_product_body(g1, g2, n, g0);
}

[[gnu::target("avx2")]] void kernel_product_avx2(const cplx* g1, const cplx* g2, int n, cplx* g0)
{
    kernel_product_body(g1, g2, n, g0);
}

}  // namespace

void kernel_product(const cplx* g1, const cplx* g2, int n, cplx* g0)
{
    if (cpu_has_avx2())
        kernel_product_avx2(g1, g2, n, g0);
    else
        kernel_product_default(g1, g2, n, g0);
}

std::array<VectorClone<KernelProductFn>, 2> kernel_product_clones()
{
    return {{{"default", true, kernel_product_default}, {"avx2", cpu_has_avx2(), kernel_product_avx2}}};
}

}  // namespace pemarch
