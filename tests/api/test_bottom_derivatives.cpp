// Derivatives with respect to the bottom half-space through the public interface: against
// central differences of the loss, the transposition identity between the tangent-linear and the
// adjoint march, Environment::replace, and the profile derivatives left as they were.
#include "pemarch/pemarch.hpp"
#include "support/api_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

namespace {

namespace api = pemarch::api;
using pemarch::test::dot;
using pemarch::test::same_bits;
using pemarch::test::summer;

// A measure on a vertical array: weights of mixed sign at every fifth depth point of every
// hundredth range step, the same for the same grid.
std::vector<double> array_seed(const api::Grid& g, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> w(static_cast<std::size_t>(g.depth_points) * static_cast<std::size_t>(g.range_steps));
    for (int n = g.range_steps / 10; n <= g.range_steps; n += g.range_steps / 10)
        for (int i = 5; i <= g.depth_points; i += 5)
            w[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n - 1) * g.depth_points] = u(rng);
    return w;
}

// The environment with one bottom parameter (0 speed, 1 density, 2 attenuation) changed by h.
api::Environment with_bottom(const api::Environment& e, int parameter, double h)
{
    api::EnvironmentChanges c;
    if (parameter == 0) c.bottom_speed = e.bottom_speed() + h;
    if (parameter == 1) c.bottom_density = e.bottom_density() + h;
    if (parameter == 2) c.bottom_attenuation = e.bottom_attenuation() + h;
    return e.replace(c);
}

// A grid and a range-step scheme (0 the narrow-angle march, 1 the wide-angle one, 2..8 the
// split-step Padé forms).
struct BottomCase {
    api::Grid grid;
    int wide_angle = 0;
};

api::ModelOptions scheme(int wide_angle)
{
    api::ModelOptions o;
    o.wide_angle = wide_angle;
    return o;
}

class BottomGrids : public ::testing::TestWithParam<BottomCase> {};

// The loss is smooth in the three parameters; a central difference has a truncation error of
// order h^2 (measured: relative 4e-6 at h = 1e-4 of the speed, 4e-8 at 1e-5) and a rounding error
// of order eps |J| / h that grows as h shrinks (the march's rounding is not smooth in the
// parameters). The steps below, relative 1e-6 of the speed and 1e-5 of the density and of the
// attenuation, keep both under about 1e-7 on these grids: a tenth of the tolerance.
TEST_P(BottomGrids, GradientAgreesWithCentralDifferences)
{
    const auto [grid, wide_angle] = GetParam();
    const api::Environment e = summer();
    api::Model model(e, grid, scheme(wide_angle));
    const std::vector<double> w = array_seed(grid, 7);
    const std::array<double, 3> gradient = model.bottom_gradient(w);
    const double steps[3] = {1e-6 * e.bottom_speed(), 1e-5 * e.bottom_density(),
                             1e-5 * e.bottom_attenuation()};
    const char* names[3] = {"bottom speed", "bottom density", "bottom attenuation"};
    for (int p = 0; p < 3; ++p) {
        const double h = steps[p];
        const double plus = dot(w, api::Model(with_bottom(e, p, h), grid, scheme(wide_angle)).loss().values);
        const double minus =
            dot(w, api::Model(with_bottom(e, p, -h), grid, scheme(wide_angle)).loss().values);
        const double central = (plus - minus) / (2.0 * h);
        EXPECT_NEAR(gradient[static_cast<std::size_t>(p)], central, 1e-6 * std::abs(central)) << names[p];
    }
}

// <w, T d> = <B w, d> for the tangent T and the adjoint B of the same march, to rounding, for
// each parameter alone and for a mixed direction.
TEST_P(BottomGrids, TangentAndAdjointAreTransposes)
{
    const auto [grid, wide_angle] = GetParam();
    api::Model model(summer(), grid, scheme(wide_angle));
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> w(static_cast<std::size_t>(grid.depth_points) *
                          static_cast<std::size_t>(grid.range_steps));
    for (double& x : w) x = u(rng);
    const std::array<double, 3> gradient = model.bottom_gradient(w);
    const std::array<double, 3> directions[] = {
        {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, {2.5, -0.3, 0.7}};
    for (const auto& d : directions) {
        const double lhs = dot(w, model.bottom_tangent(d).values);
        const double rhs = gradient[0] * d[0] + gradient[1] * d[1] + gradient[2] * d[2];
        EXPECT_NEAR(lhs, rhs, 1e-10 * std::abs(rhs)) << d[0] << ", " << d[1] << ", " << d[2];
    }
}

// The bottom marches leave the model as they found it: the profile's tangent and gradient after
// them are bit for bit those before, and a repeated bottom gradient is bit for bit the first.
TEST_P(BottomGrids, LeaveTheProfileDerivativesAsTheyWere)
{
    const auto [grid, wide_angle] = GetParam();
    api::Model model(summer(), grid, scheme(wide_angle));
    const std::vector<double> w = array_seed(grid, 3);
    std::vector<double> direction(static_cast<std::size_t>(grid.depth_points), 0.0);
    for (std::size_t k = 0; k < direction.size(); ++k) direction[k] = std::sin(0.1 * static_cast<double>(k));
    const std::vector<double> gradient = model.gradient(w);
    const std::vector<double> tangent = model.tangent(direction).values;
    const std::array<double, 3> bottom = model.bottom_gradient(w);
    (void)model.bottom_tangent({1.0, 1.0, 1.0});
    EXPECT_EQ(std::memcmp(bottom.data(), model.bottom_gradient(w).data(), sizeof bottom), 0);
    const std::vector<double> again = model.gradient(w);
    const std::vector<double> tangent_again = model.tangent(direction).values;
    EXPECT_TRUE(same_bits(gradient, again));
    EXPECT_TRUE(same_bits(tangent, tangent_again));
}

std::string grid_name(const ::testing::TestParamInfo<BottomCase>& info)
{
    const api::Grid& g = info.param.grid;
    return (g == api::Grid{}
                ? "default"
                : "coarse_" + std::to_string(g.depth_points) + "x" + std::to_string(g.range_steps)) +
           (info.param.wide_angle == 1  ? "_wide_angle"
            : info.param.wide_angle > 1 ? "_split_step_" + std::to_string(info.param.wide_angle)
                                        : "");
}

INSTANTIATE_TEST_SUITE_P(Grids, BottomGrids,
                         ::testing::Values(BottomCase{api::Grid{}}, BottomCase{api::Grid{90, 2.5, 700, 12.0}},
                                           BottomCase{api::Grid{}, 1},
                                           BottomCase{api::Grid{90, 2.5, 700, 12.0}, 1},
                                           // the split-step forms: their matrix kernel's derivative
                                           BottomCase{api::Grid{}, 2},
                                           BottomCase{api::Grid{90, 2.5, 700, 12.0}, 3},
                                           BottomCase{api::Grid{90, 2.5, 700, 12.0}, 4}),
                         grid_name);

TEST(EnvironmentReplace, ChangesOnlyTheNamedValues)
{
    const api::Environment e = summer();
    EXPECT_EQ(e.replace({}), e);
    api::EnvironmentChanges c;
    c.bottom_speed = 1720.0;
    c.profile_speeds = std::vector<double>{1500.0, 1500.0, 1500.0, 1500.0, 1500.0, 1500.0, 1500.0};
    const api::Environment r = e.replace(c);
    EXPECT_EQ(r.bottom_speed(), 1720.0);
    EXPECT_EQ(r.profile_speeds(), *c.profile_speeds);
    EXPECT_EQ(r.bottom_density(), e.bottom_density());
    EXPECT_EQ(r.wavenumber(), e.wavenumber());
    EXPECT_EQ(r.profile_depths(), e.profile_depths());
}

// A changed value is checked as the constructor checks it, with its message.
TEST(EnvironmentReplace, ChecksAsTheConstructor)
{
    const api::Environment e = summer();
    struct Case {
        api::EnvironmentChanges changes;
        const char* message;
    };
    api::EnvironmentChanges speed, density, depths, frequency;
    speed.bottom_speed = -1.0;
    density.bottom_density = std::nan("");
    depths.profile_depths = std::vector<double>{0.0, 10.0};
    frequency.frequency = 0.0;
    const Case cases[] = {
        {speed, "bottom sound speed -1 is not positive"},
        {density, "bottom density nan is not a number"},
        {depths, "profile: 2 depths and 7 sound speeds; one sound speed per depth is needed"},
        {frequency, "source frequency 0 is not positive"},
    };
    for (const Case& c : cases) {
        try {
            (void)e.replace(c.changes);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const api::InputError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(BottomArguments, AreChecked)
{
    api::Model model(summer(), api::Grid{10, 24.0, 20, 50.0});
    EXPECT_THROW((void)model.bottom_tangent({1.0, std::nan(""), 0.0}), api::ArgumentError);
    EXPECT_THROW((void)model.bottom_gradient(std::vector<double>(199, 0.0)), api::ArgumentError);
    std::vector<double> seed(200, 0.0);
    seed[17] = INFINITY;
    EXPECT_THROW((void)model.bottom_gradient(seed), api::ArgumentError);
}

}  // namespace
