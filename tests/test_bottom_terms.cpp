// The half-space's derivative terms against independent references: the tangents of BCOEF and
// THETA against central differences of the coefficients themselves over a table of half-spaces,
// and the kernel's derivative dG0/dTHETA against the closed form of its series.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>

#include "bottom/bottom_terms.hpp"
#include "environment/boundary_history.hpp"
#include "forward/pestep.hpp"

namespace pemarch {
namespace {

struct HalfSpace {
    double CB, RHOB, ATTB;
};
void PrintTo(const HalfSpace& b, std::ostream* out)
{
    *out << b.CB << " m/s, " << b.RHOB << ", " << b.ATTB << " dB/wavelength";
}

void set_environment(Gridmod& g, const HalfSpace& b)
{
    g.FREQ = 150.0;
    g.C0 = 1500.0;
    g.K0 = 6.283185307179586 * g.FREQ / g.C0;
    g.RHOW = 1.0;
    g.ATTW = 0.0;
    g.CB = b.CB;
    g.RHOB = b.RHOB;
    g.ATTB = b.ATTB;
}

std::complex<double> as_complex(cplx z) { return {z.re, z.im}; }

class HalfSpaces : public ::testing::TestWithParam<HalfSpace> {};

// Each parameter's tangent of BCOEF and THETA against a central difference of half_space_terms
// (relative step 1e-6: truncation ~1e-12, rounding ~1e-10 relative; the tolerance is 1e-7).
TEST_P(HalfSpaces, TangentsAgreeWithCentralDifferences)
{
    Gridmod g(Grid{20, 1.0, 30, 5.0});
    const HalfSpace b = GetParam();
    for (int p = 0; p < 3; ++p) {
        HalfSpace plus = b, minus = b;
        BottomParameters unit;
        double* value[3] = {&plus.CB, &plus.RHOB, &plus.ATTB};
        double* value_minus[3] = {&minus.CB, &minus.RHOB, &minus.ATTB};
        double* direction[3] = {&unit.CB, &unit.RHOB, &unit.ATTB};
        const double h = 1e-6 * (*value[p] != 0.0 ? std::abs(*value[p]) : 1.0);
        *value[p] += h;
        *value_minus[p] -= h;
        *direction[p] = 1.0;
        set_environment(g, plus);
        const HalfSpaceTerms up = half_space_terms(g);
        set_environment(g, minus);
        const HalfSpaceTerms down = half_space_terms(g);
        set_environment(g, b);
        const BoundaryTangent t = boundary_tangent(g, unit);
        const std::complex<double> dB = (as_complex(up.BCOEF) - as_complex(down.BCOEF)) / (2.0 * h);
        const std::complex<double> dT = (as_complex(up.THETA) - as_complex(down.THETA)) / (2.0 * h);
        EXPECT_LE(std::abs(as_complex(t.BCOEFD) - dB), 1e-7 * std::abs(dB)) << "parameter " << p;
        EXPECT_LE(std::abs(as_complex(t.THETAD) - dT), 1e-7 * std::abs(dT)) << "parameter " << p;
    }
}

// The gradient is the transpose of the tangents: <gradient(a, b), d> = Re(conj(a) B'(d) + conj(b) T'(d)).
TEST_P(HalfSpaces, GradientIsTheTransposeOfTheTangent)
{
    Gridmod g(Grid{20, 1.0, 30, 5.0});
    set_environment(g, GetParam());
    const cplx a{0.3, -1.7}, b{2.1, 0.4};
    const BottomParameters d{0.7, -1.3, 2.9};
    const BottomParameters gradient = boundary_gradient(g, a, b);
    const BoundaryTangent t = boundary_tangent(g, d);
    const double lhs = gradient.CB * d.CB + gradient.RHOB * d.RHOB + gradient.ATTB * d.ATTB;
    const double rhs = (t.BCOEFD.re * a.re + t.BCOEFD.im * a.im) + (t.THETAD.re * b.re + t.THETAD.im * b.im);
    EXPECT_NEAR(lhs, rhs, 1e-13 * (std::abs(lhs) + std::abs(rhs)));
}

INSTANTIATE_TEST_SUITE_P(Table, HalfSpaces,
                         ::testing::Values(HalfSpace{1650.0, 1.8, 0.8},     // the program's case
                                           HalfSpace{1700.0, 1.9, 0.5},     // a harder sand
                                           HalfSpace{1520.0, 1.2, 0.0},     // no attenuation
                                           HalfSpace{1450.0, 1.5, 0.2},     // slower than the water
                                           HalfSpace{3000.0, 2.5, 10.0}));  // rock, strong loss

// dG0(k)/dTHETA is the coefficient of x^k in (1 + x)^(-1/2) (x/2) (1 + THETA x)^(-1/2): a sum of
// products of binomial coefficients and powers of THETA, formed here independently in long double.
TEST(BottomKernel, DerivativeMatchesTheClosedForm)
{
    const int nr = 60;
    Gridmod g(Grid{20, 1.0, nr, 5.0});
    set_environment(g, HalfSpace{1650.0, 1.8, 0.8});
    boundary_operators(g);
    BottomWork w(g.grid());
    bottom_kernel(g, w);
    const cplx theta = half_space_terms(g).THETA;
    const std::complex<long double> T(theta.re, theta.im);
    // binom(-1/2, i)
    std::vector<long double> c(nr + 1);
    c[0] = 1.0L;
    for (int i = 1; i <= nr; ++i)
        c[static_cast<std::size_t>(i)] = c[static_cast<std::size_t>(i - 1)] * (-0.5L - (i - 1)) / i;
    for (int k = 1; k <= nr; ++k) {
        std::complex<long double> expected = 0.0L;
        for (int i = 0; i <= k - 1; ++i)
            expected += c[static_cast<std::size_t>(i)] * 0.5L * c[static_cast<std::size_t>(k - 1 - i)] *
                        std::pow(T, static_cast<long double>(k - 1 - i));
        const std::complex<long double> got(w.G0D(k).re, w.G0D(k).im);
        EXPECT_LE(std::abs(got - expected), 1e-13L * (1.0L + std::abs(expected))) << "k = " << k;
    }
    EXPECT_EQ(w.G0D(0), (cplx{0.0, 0.0}));
}

// The boundary sums of a trajectory, in every variant the processor runs: S(N) bit for bit the
// forward march's history sum of each step (and SUMG(NR) its last rescaled term), T(N) bit for bit
// the same sum over dG0/dTHETA; on a grid whose NR is not a multiple of the four lanes.
TEST(BottomSums, AreTheForwardMarchsSumsBitForBit)
{
    const Grid grid{24, 10.0, 31, 20.0};
    GridmodPtr g = make_gridmod(grid);
    set_environment(*g, HalfSpace{1650.0, 1.8, 0.8});
    g->ZS = 60.0;
    Profile c("CWATER", grid.NZ);
    for (int i = 1; i <= grid.NZ; ++i) c(i) = 1500.0 - 0.3 * i;
    for (int i = 1; i <= grid.NZ; ++i) g->UOBS(i, 0) = {std::sin(0.2 * i), std::cos(0.1 * i)};
    PESTEP(*g, c);
    BottomWork w(grid);
    bottom_kernel(*g, w);
    Array1<cplx> h("h", 0, grid.NR);
    for (int n = 0; n <= grid.NR; ++n) h(n) = g->UOBS(grid.NZ, n);
    for (const auto& clone : bottom_sums_clones()) {
        if (!clone.supported) continue;
        w.S.fill(cplx{});
        w.T.fill(cplx{});
        clone.run(*g, w);
        for (int N = 1; N <= grid.NR; ++N) {
            EXPECT_EQ(w.S(N), boundary_history(h, g->G0, N)) << clone.name << ", step " << N;
            EXPECT_EQ(w.T(N), boundary_history(h, w.G0D, N)) << clone.name << ", step " << N;
        }
        EXPECT_EQ(w.SUMG(grid.NR), g->SUMG) << clone.name;
    }
}

}  // namespace
}  // namespace pemarch
