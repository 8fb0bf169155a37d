// The split-step Padé option (wide_angle = 2..8) through the C++ interface: its derivatives are
// exact (the adjoint the transpose of the tangent, the tangent the limit of central differences)
// on the default grid and others, range-independent and on a section; a repeat, the batches and
// the sensitivity kernel give the single calls' bits; what it does not combine with is refused.
// With the self-starter the derivatives include the starter's dependence on the profile.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <string>

#include "pemarch/pemarch.hpp"
#include "support/api_support.hpp"

namespace {

const std::filesystem::path input =
    std::filesystem::path(PEMARCH_TEST_DATA) / "summer_thermocline" / "input.inp";

using pemarch::test::dot;

std::vector<double> random_values(std::size_t n, unsigned seed)
{
    return pemarch::test::uniform(seed, n, 1.0);
}

struct Case {
    const char* name;
    int terms;
    pemarch::Grid grid;
    std::vector<double> ranges;  // empty: range-independent
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"2 terms, default grid", 2, pemarch::Grid{}, {}},
    {"4 terms, 37 x 6.5 m, 259 x 11 m", 4, pemarch::Grid{37, 6.5, 259, 11.0}, {}},
    {"3 terms, section on 60 x 4 m, 200 x 20 m", 3, pemarch::Grid{60, 4.0, 200, 20.0}, {0.0, 1500.0, 4000.0}},
    {"8 terms, 80 x 2 m, 300 x 10 m", 8, pemarch::Grid{80, 2.0, 300, 10.0}, {}},
};

class SplitStepModel : public ::testing::TestWithParam<Case> {
protected:
    pemarch::Environment environment = pemarch::read_input(input.string());
    pemarch::ModelOptions options() const
    {
        pemarch::ModelOptions o;
        o.profile_ranges = GetParam().ranges;
        o.wide_angle = GetParam().terms;
        return o;
    }
    // A seed on the points whose loss is below 100 dB, where the loss is smooth in the profile.
    std::vector<double> seed(pemarch::Model& m) const { return pemarch::test::smooth_loss_seed(m, 11); }
};

TEST_P(SplitStepModel, AdjointIsTheTransposeOfTheTangentAndTheTangentTheLimitOfDifferences)
{
    pemarch::Model m(environment, GetParam().grid, options());
    const std::vector<double> d = random_values(m.profile().size(), 5), w = seed(m);
    pemarch::test::check_profile_derivatives(m, w, d, {0.02, 0.01, 0.005}, 0.6, 5e-5);
}

TEST_P(SplitStepModel, RepeatsBatchesAndTheSensitivityKernelGiveTheSingleCallsBits)
{
    pemarch::Model m(environment, GetParam().grid, options());
    pemarch::Model again(environment, GetParam().grid, options());
    const std::vector<double> w = seed(m);
    const std::vector<double> loss = m.loss().values, gradient = m.gradient(w);
    EXPECT_EQ(again.loss().values, loss);
    EXPECT_EQ(again.gradient(w), gradient);
    // The field's range-0 column is the Gaussian start; its loss is the loss.
    const pemarch::Field f = m.field();
    const int nz = GetParam().grid.depth_points;
    const double r = GetParam().grid.range_step;
    const std::complex<double> u = f.at(nz / 2, 1);
    EXPECT_DOUBLE_EQ(m.loss().at(nz / 2, 1), 10.0 * std::log10(r) - 10.0 * std::log10(std::norm(u)));
    // The sensitivity kernel sums over the steps to the range-independent gradient.
    if (GetParam().ranges.empty()) {
        const std::vector<double> kernel = m.sensitivity(w).values;
        for (int i = 1; i <= nz; i += 7) {
            double sum = 0.0;
            for (int n = 1; n <= GetParam().grid.range_steps; ++n)
                sum += kernel[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n - 1) * nz];
            EXPECT_NEAR(sum, gradient[static_cast<std::size_t>(i - 1)],
                        1e-12 * std::abs(gradient[0]) + 1e-300);
        }
        std::vector<double> two = m.profile();
        for (double c : m.profile()) two.push_back(c + 2.0);
        const std::vector<pemarch::Loss> losses = m.losses(two);
        EXPECT_EQ(losses[0].values, loss);
        const std::vector<double> second(two.begin() + static_cast<std::ptrdiff_t>(nz), two.end());
        EXPECT_EQ(losses[1].values, m.loss(second).values);
        EXPECT_EQ(m.gradients(w)[0], gradient);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitStepModel, ::testing::ValuesIn(CASES),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

// The self-starter of the split-step form, the source 2 m above the floor (its field below the
// floor forcing the boundary): the adjoint is the transpose of the tangent, the tangent the limit
// of central differences (h^2), both with the starter's dependence on the profile; the field at
// range 0 is the starter of the profile; a repeat gives the same bits; the per-step sensitivity
// and the batches of losses are refused, as for the two-level schemes.
class SplitStepSelfStart : public ::testing::TestWithParam<int> {
protected:
    pemarch::Environment environment{
        120.0, 118.0, 1500.0, {0.0, 60.0, 120.0}, {1510.0, 1490.0, 1495.0}, 1.0, 0.05, 1650.0, 1.8, 0.5};
    pemarch::Grid grid{120, 1.0, 300, 10.0};
    pemarch::ModelOptions options() const
    {
        pemarch::ModelOptions o;
        o.wide_angle = GetParam();
        o.start = pemarch::Start::self;
        return o;
    }
};

TEST_P(SplitStepSelfStart, DerivativesIncludeTheStartersDependenceOnTheProfile)
{
    pemarch::Model m(environment, grid, options());
    const std::vector<double> c = m.profile();
    const std::vector<double> d = random_values(c.size(), 3);
    std::vector<double> w = random_values(static_cast<std::size_t>(120 * 300), 17);
    const std::vector<double> loss = m.loss().values;
    for (std::size_t k = 0; k < w.size(); ++k)
        if (loss[k] > 100.0) w[k] = 0.0;
    pemarch::test::check_profile_derivatives(m, w, d, {0.01, 0.005, 0.0025}, 0.4, 1e-4);

    // the start is the profile's starter, not the Gaussian, and moves with the profile
    std::vector<double> warmer = c;
    for (double& x : warmer) x += 1.0;
    const pemarch::Field f = m.field(), fw = m.field(warmer);
    pemarch::ModelOptions gaussian;
    gaussian.wide_angle = GetParam();
    const pemarch::Field fg = pemarch::Model(environment, grid, gaussian).field();
    EXPECT_NE(f.at(100, 0), fg.at(100, 0));
    EXPECT_NE(f.at(100, 0), fw.at(100, 0));
    pemarch::Model again(environment, grid, options());
    EXPECT_EQ(again.loss().values, loss);
    EXPECT_EQ(again.gradient(w), m.gradient(w));

    for (const auto& call :
         {std::function<void()>([&] { m.sensitivity(w); }), std::function<void()>([&] { m.losses(c); })}) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const pemarch::ArgumentError& error) {
            EXPECT_NE(std::string(error.what()).find("is not available for a model with start self"),
                      std::string::npos)
                << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Terms, SplitStepSelfStart, ::testing::Values(2, 4),
                         [](const auto& param) { return std::to_string(param.param) + "terms"; });

TEST(SplitStepOptions, WhatTheFormDoesNotCombineWithIsRefusedNamingIt)
{
    const pemarch::Environment e = pemarch::read_input(input.string());
    const pemarch::Grid grid{50, 4.0, 120, 25.0};
    struct Refusal {
        const char* what;
        pemarch::ModelOptions options;
        std::string message;
    };
    const auto with = [](auto change) {
        pemarch::ModelOptions o;
        o.wide_angle = 4;
        change(o);
        return o;
    };
    const Refusal refusals[] = {
        {"fast boundary", with([](auto& o) { o.boundary_terms = 16; }),
         "wide_angle 4 takes the exact boundary convolution; this model has boundary_terms 16"},
        {"memory limit", with([](auto& o) { o.memory_limit = 1e6; }),
         "wide_angle 4 keeps the whole trajectory; this model has memory_limit 1e+06"},
        {"sea floor", with([](auto& o) {
             o.seafloor = {{0.0, 150.0}};
         }),
         "wide_angle 4 does not take a seafloor"},
        {"self start on a section", with([](auto& o) {
             o.start = pemarch::Start::self;
             o.profile_ranges = {0.0, 1000.0};
         }),
         "start self takes a range-independent model with no seafloor; this model has profile_ranges"},
    };
    for (const Refusal& r : refusals) {
        try {
            pemarch::Model m(e, grid, r.options);
            ADD_FAILURE() << r.what << ": not refused";
        } catch (const pemarch::ArgumentError& error) {
            EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos)
                << r.what << ": " << error.what();
        }
    }
}

}  // namespace
