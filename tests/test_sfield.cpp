#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "environment/sfield.hpp"

namespace pemarch {
namespace {

// 2*pi*100/1500: FREQ 100 Hz, C0 1500 m/s.
constexpr double K0_100 = 0.4188790204786391;

struct GaussCase {
    std::string name;
    double a, x, x0, w;
    double expect;
};

void PrintTo(const GaussCase& c, std::ostream* os) { *os << c.name; }

class Gauss : public ::testing::TestWithParam<GaussCase> {};

TEST_P(Gauss, IsAmplitudeTimesExpOfMinusTSquared)
{
    const GaussCase& c = GetParam();
    EXPECT_EQ(GAUSS(c.a, c.x, c.x0, c.w), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Values, Gauss,
                         ::testing::Values(GaussCase{"AtTheCentre", 2.5, 3.0, 3.0, 5.0, 2.5},
                                           GaussCase{"OneWidthBelow", 1.0, 1.0, 0.0, 1.0, std::exp(-1.0)},
                                           GaussCase{"OneWidthAbove", 1.0, -1.0, 0.0, 1.0, std::exp(-1.0)},
                                           GaussCase{"ScaledWidth", 3.0, 0.0, 2.0, 2.0, 3.0 * std::exp(-1.0)},
                                           GaussCase{"TwoWidths", 1.0, 4.0, 0.0, 2.0, std::exp(-4.0)},
                                           GaussCase{"Underflow", 1.0, 1000.0, 0.0, 1.0, 0.0}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(Sfield, FiguresForOneHundredHertz)
{
    // GW = 2/K0 = 4.7746... m, GA = sqrt(GW)/GW = sqrt(K0/2) = 0.45764...
    DepthC U{"U", 1, NZ};
    SFIELD(K0_100, 30.0, NZ, DZ, U);
    // At the source depth the beam is GA; its image, 60 m away, is below double precision.
    EXPECT_GE(U(30).re, 0.45764);
    EXPECT_LT(U(30).re, 0.45765);
    EXPECT_NEAR(U(30).re, std::sqrt(K0_100 / 2.0), 1e-16);
    // One metre off the source the beam has fallen by exp(-(1/GW)^2).
    const double GW = 1.0 / std::sqrt(-std::log(U(31).re / U(30).re));
    EXPECT_GE(GW, 4.7746);
    EXPECT_LT(GW, 4.7747);
    EXPECT_NEAR(GW, 2.0 / K0_100, 1e-12);
    EXPECT_EQ(U(29).re, U(31).re);  // symmetric about the source while the image is negligible
}

TEST(Sfield, BeamMinusImageOnEveryDepthPoint)
{
    DepthC U{"U", 1, NZ};
    const double ZS = 17.25;
    SFIELD(K0_100, ZS, NZ, DZ, U);
    const double GW = 2.0 / K0_100;
    const double GA = std::sqrt(K0_100 / 2.0);
    for (int i = 1; i <= NZ; ++i) {
        const double z = i;
        const double expect =
            GA * (std::exp(-std::pow((z - ZS) / GW, 2)) - std::exp(-std::pow((z + ZS) / GW, 2)));
        EXPECT_NEAR(U(i).re, expect, 1e-15) << "depth point " << i;
        EXPECT_EQ(U(i).im, 0.0) << "depth point " << i;
        // Positive where it has not underflowed; rising to the source, falling below it.
        EXPECT_GE(U(i).re, 0.0) << "depth point " << i;
        if (i < 17) {
            EXPECT_LT(U(i).re, U(i + 1).re) << "depth point " << i;
        }
        if (i > 17 && i < NZ) {
            EXPECT_GE(U(i).re, U(i + 1).re) << "depth point " << i;
        }
    }
    EXPECT_GT(U(1).re, 0.0);
    EXPECT_GT(U(17).re, U(18).re);  // the nearest point above the source is the largest
}

TEST(Sfield, SourceAtTheSurfaceCancelsItsImage)
{
    DepthC U{"U", 1, NZ};
    U.fill({1.0, 1.0});
    SFIELD(K0_100, 0.0, NZ, DZ, U);
    for (int i = 1; i <= NZ; ++i) EXPECT_EQ(U(i), (cplx{0.0, 0.0})) << "depth point " << i;
}

TEST(Sfield, SourceFarBelowTheGridGivesZeros)
{
    DepthC U{"U", 1, NZ};
    U.fill({1.0, 1.0});
    SFIELD(K0_100, 1.0e4, NZ, DZ, U);
    for (int i = 1; i <= NZ; ++i) EXPECT_EQ(U(i), (cplx{0.0, 0.0})) << "depth point " << i;
}

TEST(Sfield, SourceJustBelowTheGridLeavesTheTail)
{
    // 60 m below the bottom point: exp(-(60/GW)^2) is about 1e-69, small but not zero.
    DepthC U{"U", 1, NZ};
    SFIELD(K0_100, 300.0, NZ, DZ, U);
    EXPECT_GT(U(NZ).re, 0.0);
    EXPECT_LT(U(NZ).re, 1e-60);
    for (int i = 1; i < NZ; ++i) EXPECT_LE(U(i).re, U(i + 1).re) << "depth point " << i;
}

TEST(Sfield, MirroredSourceNegatesTheField)
{
    // (z + ZS)^2 and (-z - ZS)^2 are the same double, so the identity is exact.
    DepthC U{"U", 1, NZ};
    DepthC V{"V", 1, NZ};
    SFIELD(K0_100, 23.5, NZ, DZ, U);
    SFIELD(K0_100, -23.5, NZ, DZ, V);
    for (int i = 1; i <= NZ; ++i) EXPECT_EQ(V(i).re, -U(i).re) << "depth point " << i;
}

TEST(Sfield, HonoursThePointCountAndSpacing)
{
    DepthC U{"U", 1, NZ};
    DepthC H{"H", 1, NZ};
    U.fill({7.0, 7.0});
    SFIELD(K0_100, 30.0, 10, 1.0, U);
    SFIELD(K0_100, 30.0, NZ, 0.5, H);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(U(i), H(2 * i)) << "depth " << i << " m";
    EXPECT_EQ(U(11), (cplx{7.0, 7.0}));  // only 1..N is written
}

}  // namespace
}  // namespace pemarch
