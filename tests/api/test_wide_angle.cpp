// The wide-angle option through the C++ interface: its derivatives are exact (the adjoint the
// transpose of the tangent, the tangent the limit of central differences) on the default grid
// and another, range-independent and on a section; checkpoints and batches give its bits; a given
// starting field is the field at range 0; and what the option does not combine with is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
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
    pemarch::Grid grid;
    std::vector<double> ranges;  // empty: range-independent
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"default grid", pemarch::Grid{}, {}},
    {"37 x 6.5 m, 259 x 11 m", pemarch::Grid{37, 6.5, 259, 11.0}, {}},
    {"section on 60 x 4 m, 200 x 20 m", pemarch::Grid{60, 4.0, 200, 20.0}, {0.0, 1500.0, 4000.0}},
};

class WideAngleModel : public ::testing::TestWithParam<Case> {
protected:
    pemarch::Environment environment = pemarch::read_input(input.string());
    pemarch::ModelOptions options() const
    {
        pemarch::ModelOptions o;
        o.profile_ranges = GetParam().ranges;
        o.wide_angle = 1;
        return o;
    }
    // A seed on the points whose loss is below 100 dB, where the loss is smooth in the profile.
    std::vector<double> seed(pemarch::Model& m) const { return pemarch::test::smooth_loss_seed(m, 11); }
};

TEST_P(WideAngleModel, AdjointIsTheTransposeOfTheTangentAndTheTangentTheLimitOfDifferences)
{
    pemarch::Model m(environment, GetParam().grid, options());
    const std::vector<double> d = random_values(m.profile().size(), 5), w = seed(m);
    pemarch::test::check_profile_derivatives(m, w, d, {0.02, 0.01, 0.005}, 0.6, 5e-5);
}

TEST_P(WideAngleModel, CheckpointsAndBatchesGiveTheModelsBits)
{
    pemarch::Model m(environment, GetParam().grid, options());
    // The least limit, which keeps the most checkpoints (the refusal of 1 byte names it).
    pemarch::ModelOptions limited = options();
    limited.memory_limit = 1.0;
    std::string message;
    try {
        pemarch::Model too_small(environment, GetParam().grid, limited);
    } catch (const pemarch::ArgumentError& error) {
        message = error.what();
    }
    const std::size_t at = message.find("holds: ");
    ASSERT_NE(at, std::string::npos) << message;
    limited.memory_limit = std::stod(message.substr(at + 7));
    pemarch::Model under(environment, GetParam().grid, limited);
    ASSERT_GT(under.stretch_steps(), 0);
    const std::vector<double> w = seed(m), d = random_values(m.profile().size(), 9);
    EXPECT_EQ(under.loss().values, m.loss().values);
    EXPECT_EQ(under.gradient(w), m.gradient(w));
    EXPECT_EQ(under.tangent(d).values, m.tangent(d).values);
    if (!GetParam().ranges.empty()) return;  // batches are range-independent
    std::vector<double> two = m.profile();
    for (double c : m.profile()) two.push_back(c + 2.0);
    const std::vector<pemarch::Loss> losses = m.losses(two);
    EXPECT_EQ(losses[0].values, m.loss().values);
    const std::vector<double> second(two.begin() + static_cast<std::ptrdiff_t>(m.profile().size()),
                                     two.end());
    EXPECT_EQ(losses[1].values, m.loss(second).values);
    EXPECT_EQ(m.gradients(w)[0], m.gradient(w));
}

INSTANTIATE_TEST_SUITE_P(Cases, WideAngleModel, ::testing::ValuesIn(CASES),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(WideAngleOptions, ZeroIsTheNarrowAngleModelAndAGivenStartIsTheFieldAtRangeZero)
{
    const pemarch::Environment e = pemarch::read_input(input.string());
    const pemarch::Grid grid{50, 4.0, 120, 25.0};
    pemarch::Model plain(e, grid);
    pemarch::ModelOptions zero;
    zero.wide_angle = 0;
    EXPECT_EQ(pemarch::Model(e, grid, zero).loss().values, plain.loss().values);
    // The Gaussian given as a field: the same bits; the march is linear in the field.
    const pemarch::Field f = plain.field();
    for (int wide : {0, 1}) {
        pemarch::ModelOptions o;
        o.wide_angle = wide;
        pemarch::Model own(e, grid, o);
        o.start = pemarch::Start::given;
        o.start_field.assign(f.values.begin(), f.values.begin() + grid.depth_points);
        pemarch::Model given(e, grid, o);
        EXPECT_EQ(given.loss().values, own.loss().values) << wide;
        const std::complex<double> s{0.6, -1.3};
        for (auto& u : o.start_field) u *= s;
        pemarch::Model scaled(e, grid, o);
        const pemarch::Field a = own.field(), b = scaled.field();
        double worst = 0.0, size = 0.0;
        for (std::size_t k = 0; k < a.values.size(); ++k) {
            worst = std::max(worst, std::abs(b.values[k] - s * a.values[k]));
            size = std::max(size, std::abs(s * a.values[k]));
        }
        EXPECT_LT(worst, 1e-13 * size) << wide;
    }
}

TEST(WideAngleOptions, FastBoundaryIsCloseAndItsAdjointIsTheTransposeOfItsTangent)
{
    // The wide-angle kernel is the narrow-angle form's turned by omega = -b/a at each lag, so its
    // fit is as good a kernel (measured on the default grid: 48 terms median 4.6e-4 dB, largest
    // 0.080 dB; 64 terms 5.1e-5 and 0.0089 dB).
    const pemarch::Environment e = pemarch::read_input(input.string());
    const pemarch::Grid grid{80, 3.0, 1500, 10.0};
    pemarch::ModelOptions o;
    o.wide_angle = 1;
    pemarch::Model exact(e, grid, o);
    o.boundary_terms = 48;
    pemarch::Model fast(e, grid, o);
    const std::vector<double> a = fast.loss().values, b = exact.loss().values;
    double largest = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (b[k] < 100.0) largest = std::max(largest, std::abs(a[k] - b[k]));
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(largest, 0.1);
    const std::vector<double> d = random_values(80, 7), w = random_values(80 * 1500, 8);
    EXPECT_NEAR(dot(fast.tangent(d).values, w) / dot(fast.gradient(w), d), 1.0, 1e-10);
}

TEST(WideAngleOptions, InvalidValuesAndCombinationsAreRefusedNamingThem)
{
    const pemarch::Environment e = pemarch::read_input(input.string());
    const pemarch::Grid grid{50, 4.0, 120, 25.0};
    struct Refusal {
        const char* what;
        pemarch::ModelOptions options;
        std::string message;
    };
    std::vector<Refusal> refusals;
    const auto with = [](auto change) {
        pemarch::ModelOptions o;
        o.wide_angle = 1;
        change(o);
        return o;
    };
    refusals.push_back({"9 terms", with([](auto& o) { o.wide_angle = 9; }), "wide_angle is 9"});
    refusals.push_back({"negative", with([](auto& o) { o.wide_angle = -1; }), "wide_angle is -1"});
    refusals.push_back({"short start", with([](auto& o) {
                            o.start = pemarch::Start::given;
                            o.start_field.assign(49, 1.0);
                        }),
                        "start_field has 49 values; expected 50"});
    refusals.push_back({"nan start", with([](auto& o) {
                            o.start = pemarch::Start::given;
                            o.start_field.assign(50, 1.0);
                            o.start_field[7] = {1.0, std::nan("")};
                        }),
                        "start_field value 7 (depth point 8)"});
    refusals.push_back({"field without given", with([](auto& o) { o.start_field.assign(50, 1.0); }),
                        "start is not Start::given"});
    for (const Refusal& r : refusals) {
        try {
            pemarch::Model m(e, grid, r.options);
            ADD_FAILURE() << r.what << ": not refused";
        } catch (const pemarch::ArgumentError& error) {
            EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos)
                << r.what << ": " << error.what();
        }
    }
    // With the fast convolution the bottom derivatives are refused, as for the narrow angle.
    pemarch::ModelOptions o;
    o.wide_angle = 1;
    o.boundary_terms = 16;
    pemarch::Model m(e, grid, o);
    const std::vector<double> seed(50 * 120, 1.0);
    EXPECT_THROW(m.bottom_gradient(seed), pemarch::ArgumentError);
    EXPECT_THROW(m.bottom_tangent({1.0, 0.0, 0.0}), pemarch::ArgumentError);
}

}  // namespace
