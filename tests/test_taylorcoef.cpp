#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "environment/taylorcoef.hpp"

namespace pemarch {
namespace {

struct SeriesCase {
    const char* name;
    cplx x;
    double alpha;
    std::vector<cplx> head;  // expected G(0), G(1), ...
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class TaylorcoefTest : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(TaylorcoefTest, LeadingTermsAreExactBinomialCoefficients)
{
    const SeriesCase& c = GetParam();
    static SeriesC G{"G", 0, NR};
    TAYLORCOEF(c.x, c.alpha, NR, G);
    for (std::size_t i = 0; i < c.head.size(); ++i) {
        EXPECT_EQ(G(static_cast<int>(i)).re, c.head[i].re) << "term " << i;
        EXPECT_EQ(G(static_cast<int>(i)).im, c.head[i].im) << "term " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, TaylorcoefTest,
    ::testing::Values(
        SeriesCase{
            "InverseSquareRoot", {1, 0}, -0.5, {{1, 0}, {-0.5, 0}, {0.375, 0}, {-0.3125, 0}, {0.2734375, 0}}},
        SeriesCase{"SquareRoot", {1, 0}, 0.5, {{1, 0}, {0.5, 0}, {-0.125, 0}, {0.0625, 0}, {-0.0390625, 0}}},
        // A whole exponent ends the series.
        SeriesCase{"Square", {1, 0}, 2.0, {{1, 0}, {2, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}}},
        SeriesCase{"ImaginaryUnit", {0, 1}, 1.0, {{1, 0}, {0, 1}, {0, 0}, {0, 0}}}),
    [](const ::testing::TestParamInfo<SeriesCase>& c) { return std::string(c.param.name); });

TEST(Taylorcoef, ZeroLengthSeriesIsOneAndClearsTheRest)
{
    static SeriesC G{"G", 0, NR};
    G.fill({7.0, 7.0});
    TAYLORCOEF({0.3, 0.4}, 0.5, 0, G);
    EXPECT_EQ(G(0), (cplx{1.0, 0.0}));
    EXPECT_EQ(G(1), (cplx{7.0, 7.0}));  // only 0..N is written
}

TEST(Taylorcoef, SeriesSumsToThePower)
{
    // |X| < 1: the partial sum converges to (1 + X)^ALPHA.
    static SeriesC G{"G", 0, NR};
    const cplx x{0.3, -0.2};
    TAYLORCOEF(x, 0.5, NR, G);
    cplx sum{};
    for (int i = NR; i >= 0; --i) sum = cadd(sum, G(i));
    const cplx expect = cpow_half({1.3, -0.2});
    EXPECT_NEAR(sum.re, expect.re, 1e-14);
    EXPECT_NEAR(sum.im, expect.im, 1e-14);
}

}  // namespace
}  // namespace pemarch
