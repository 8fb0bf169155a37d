// The check of the march's coefficients on the kernel it cannot bound: a bottom of negative
// attenuation (gain) makes |THETA| > 1, so that the series term THETA^k binom(1/2, k) grows to
// about 1e304 at k = NR = 4000. No bound then shows the kernel's terms G0(k), sums of up to
// NR + 1 products, to be finite, and the check forms them as the march does: they are finite, so
// the environment is accepted, and they are the bits of the march's own kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "forward/coefficient_check.hpp"
#include "forward/pestep.hpp"
#include "support/test_support.hpp"

namespace pemarch {
namespace {

TEST(CoefficientCheck, AKernelBeyondItsBoundIsFormedAsTheMarchFormsItAndAccepted)
{
    Gridmod& g = test::shared_gridmod();
    Profile CWATER("CWATER", g.NZ);
    test::load_reference_environment(g, CWATER);
    g.CB = g.C0;      // Wb - 1 = i ATTB/D: THETA real, (x + sigma)/(x - sigma), x = -ATTB/D
    g.ATTB = -390.0;  // dB per wavelength: THETA = 1.19

    boundary_coefficients(g);
    double largest = 0.0;
    for (int k = 0; k <= g.NR; ++k) {
        const cplx t = g.forward_work.G2(k);
        ASSERT_TRUE(std::isfinite(t.re) && std::isfinite(t.im)) << k;
        largest = std::fmax(largest, std::fabs(t.re) + std::fabs(t.im));
    }
    ASSERT_GT(largest, 1e304);  // (NR + 1) x 1e304 overflows: the bound fails

    for (int k = 0; k <= 2 * g.NR; ++k) g.G0(k) = {std::nan(""), 0.0};
    const auto fault = coefficient_fault(g, CWATER);
    EXPECT_FALSE(fault.has_value()) << fault->what;
    KernelC formed("G0", 0, 2 * g.NR);
    for (int k = 0; k <= g.NR; ++k) formed(k) = g.G0(k);
    boundary_operators(g);
    EXPECT_EQ(std::memcmp(formed.data(), g.G0.data(), sizeof(cplx) * static_cast<std::size_t>(g.NR + 1)), 0);
}

}  // namespace
}  // namespace pemarch
