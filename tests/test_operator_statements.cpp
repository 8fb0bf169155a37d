// The per-depth terms and the check step sizes as their statements fix them, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "driver/checks.hpp"
#include "forward/depth_terms.hpp"

namespace pemarch {
namespace {

// The tangent of the potential is the complex product of (q + i q ATTW/D), q = 2 n n', with
// i K0/2. Doubling and halving are exact, so its imaginary part is K0 (n n'), rounded twice, and
// never (K0 n) n'; its real part is -(K0/2) ((q ATTW)/D).
TEST(OperatorStatements, PotentialTangentIsTheProductWithTheHalfWavenumber)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> speed(1400.0, 1600.0), change(-20.0, 20.0), freq(10.0, 3000.0);
    int differs_from_left_to_right = 0;
    for (int t = 0; t < 2000; ++t) {
        const double C0 = 1500.0, c = speed(rng), cd = change(rng), ATTW = 0.5;
        const double K0 = 6.283185307179586 * freq(rng) / C0;
        const cplx ad = potential_d(C0, c, cd, ATTW, K0);
        const double n = C0 / c;
        const double nd = -C0 * cd / (c * c);
        ASSERT_EQ(ad.im, K0 * (n * nd));
        const double q = 2.0 * n * nd;
        ASSERT_EQ(ad.re, -((K0 * 0.5) * ((q * ATTW) / ATTEN_DB)));
        if (ad.im != (K0 * n) * nd) ++differs_from_left_to_right;
    }
    // The reading matters: the two groupings round differently for many of these values.
    EXPECT_GT(differs_from_left_to_right, 0);
}

// The adjoint of the potential takes nB = Re(wB conj(dw)) with dw = (n + n) + i ((2 ATTW) n)/D
// formed first, wB = AB conj(i K0/2).
TEST(OperatorStatements, PotentialAdjointFormsTheDerivativeOfTheIndexFirst)
{
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> speed(1400.0, 1600.0), part(-1.0, 1.0);
    for (int t = 0; t < 2000; ++t) {
        const double C0 = 1500.0, c = speed(rng), ATTW = 0.8, K0 = 0.4;
        const cplx AB{part(rng), part(rng)};
        const double wb_re = AB.im * (K0 * 0.5), wb_im = -(AB.re * (K0 * 0.5));
        const double n = C0 / c;
        const double nb = wb_re * (n + n) + wb_im * (((ATTW + ATTW) * n) / ATTEN_DB);
        ASSERT_EQ(potential_b(C0, c, AB, ATTW, K0), C0 * nb / (c * c));
    }
}

// EPS = 0.3^k as an integer power (square and multiply from the lowest bit), the compiler's own
// integer power with the exponent known only at run time; a general power differs from it in
// the last bit for most k.
TEST(OperatorStatements, StepSizesAreIntegerPowers)
{
    int differs_from_pow = 0;
    for (int k = 0; k <= 20; ++k) {
        volatile int exponent = k;  // not a constant the compiler could fold
        EXPECT_EQ(check_eps(k), __builtin_powi(0.3, exponent)) << "k = " << k;
        if (check_eps(k) != std::pow(0.3, static_cast<double>(k))) ++differs_from_pow;
    }
    EXPECT_EQ(check_eps(0), 1.0);
    EXPECT_EQ(check_eps(1), 0.3);
    EXPECT_EQ(check_eps(2), 0.3 * 0.3);
    EXPECT_EQ(check_eps(3), 0.3 * (0.3 * 0.3));
    EXPECT_GT(differs_from_pow, 0);
}

}  // namespace
}  // namespace pemarch
