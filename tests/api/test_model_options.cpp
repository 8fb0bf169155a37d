// The model's options through the C++ interface: the default options are the plain model bit
// for bit, the fast boundary convolution is an approximation within its bounds whose adjoint is
// the transpose of its tangent, and invalid options are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "pemarch/pemarch.hpp"

namespace {

const std::filesystem::path input =
    std::filesystem::path(PEMARCH_TEST_DATA) / "summer_thermocline" / "input.inp";
const pemarch::Grid small{40, 6.0, 300, 20.0};

std::vector<double> random_values(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

TEST(ModelOptions, DefaultOptionsGiveThePlainModelsBits)
{
    const pemarch::Environment e = pemarch::read_input(input.string());
    pemarch::Model plain(e, small);
    pemarch::Model optioned(e, small, pemarch::ModelOptions{});
    EXPECT_EQ(optioned.options().boundary_terms, 0);
    EXPECT_TRUE(optioned.options().profile_ranges.empty());
    const std::vector<double> seed = random_values(40 * 300, 3);
    EXPECT_EQ(plain.loss().values, optioned.loss().values);
    EXPECT_EQ(plain.gradient(seed), optioned.gradient(seed));
    EXPECT_EQ(plain.bottom_gradient(seed), optioned.bottom_gradient(seed));
    // a section through the options is the section constructor's model
    const std::vector<double> ranges{0.0, 3000.0};
    pemarch::Model section(e, small, ranges);
    pemarch::Model section_optioned(e, small, pemarch::ModelOptions{ranges});
    EXPECT_EQ(section_optioned.options().profile_ranges, ranges);
    EXPECT_EQ(section.loss().values, section_optioned.loss().values);
}

TEST(ModelOptions, FastBoundaryIsCloseAndItsAdjointIsTheTransposeOfItsTangent)
{
    const pemarch::Environment e = pemarch::read_input(input.string());
    pemarch::ModelOptions options;
    options.boundary_terms = 32;
    pemarch::Model fast(e, small, options);
    pemarch::Model exact(e, small);
    EXPECT_EQ(fast.options().boundary_terms, 32);
    const std::vector<double> a = fast.loss().values, b = exact.loss().values;
    double largest = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (b[k] < 100.0) largest = std::max(largest, std::abs(a[k] - b[k]));
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(largest, 0.5);
    const std::vector<double> d = random_values(40, 7), w = random_values(40 * 300, 8);
    const std::vector<double> t = fast.tangent(d).values, g = fast.gradient(w);
    double lhs = 0.0, rhs = 0.0;
    for (std::size_t k = 0; k < w.size(); ++k) lhs += t[k] * w[k];
    for (std::size_t k = 0; k < d.size(); ++k) rhs += d[k] * g[k];
    EXPECT_NEAR(lhs / rhs, 1.0, 1e-10);
}

TEST(ModelOptions, InvalidBoundaryTermsAndBottomDerivativesOfAFastModelAreRefused)
{
    const pemarch::Environment e = pemarch::read_input(input.string());
    for (int terms : {-1, pemarch::MAX_BOUNDARY_TERMS + 1}) {
        pemarch::ModelOptions options;
        options.boundary_terms = terms;
        EXPECT_THROW(pemarch::Model(e, small, options), pemarch::ArgumentError) << terms;
    }
    pemarch::ModelOptions options;
    options.boundary_terms = 4;
    pemarch::Model fast(e, small, options);
    const std::vector<double> seed(40 * 300, 1.0);
    EXPECT_THROW(fast.bottom_gradient(seed), pemarch::ArgumentError);
    EXPECT_THROW(fast.bottom_tangent({1.0, 0.0, 0.0}), pemarch::ArgumentError);
}

}  // namespace
