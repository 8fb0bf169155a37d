// The self-starter of the split-step march: its amplitude (1 + X)^(-1/4) mid-water, and the
// forcing of the sub-steps' boundary by its field below the floor against a direct sum of the
// kernel (forward-summed and decaying terms), against the scalar forcing for one sub-step, and
// the forcing's adjoint as its transpose.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <string>

#include "environment/error.hpp"
#include "environment/pade_coefficients.hpp"
#include "environment/pade_kernel.hpp"
#include "environment/pade_starter_forcing.hpp"
#include "environment/pade_state.hpp"
#include "environment/self_starter.hpp"
#include "environment/self_starter_forcing.hpp"
#include "forward/depth_terms.hpp"

namespace pemarch {
namespace {

constexpr double PI = std::numbers::pi;

double magnitude(cplx z) { return std::hypot(z.re, z.im); }

struct ForcingCase {
    std::string name;
    int n;        // sub-steps
    double FREQ;  // Hz
    double DZ;    // m
    double DR;    // m
};

void PrintTo(const ForcingCase& c, std::ostream* os) { *os << c.name; }

// The scalars of a case: 100 m of water, C0 1500 m/s, a sandy half-space, the source 1 m above
// the floor.
SelfStarterScalars scalars_of(const ForcingCase& k)
{
    SelfStarterScalars s;
    s.NZ = static_cast<int>(std::lround(100.0 / k.DZ));
    s.DZ = k.DZ;
    s.C0 = 1500.0;
    s.K0 = 2.0 * PI * k.FREQ / s.C0;
    s.ATTW = 0.1;
    s.ZS = 99.0;
    s.CB = 1650.0;
    s.ATTB = 0.8;
    s.RHOW_RHOB = 1.0 / 1.8;
    s.split_step = true;
    return s;
}

struct Coefficients {
    Array1<cplx> alpha, beta;
    Coefficients(const ForcingCase& k, const SelfStarterScalars& s)
        : alpha("alpha", 1, k.n), beta("beta", 1, k.n)
    {
        pade_coefficients(k.n, s.K0 * k.DR, alpha, beta);
    }
};

class PadeStarterForcingCases : public ::testing::TestWithParam<ForcingCase> {};

// E_t(N,j) = i density_k0 R_t rho^(N-1) sigma_j - sum_{k<N} sum_j' K_k[j][j'] sigma_j' rho^(N-1-k)
// - K_N[j][n], summed term by term with the kernel of NR terms, over the first steps, where the
// growing terms (|rho| > 1) have not yet cancelled to much below their size. The case has terms of
// both kinds.
TEST_P(PadeStarterForcingCases, AgreesWithTheDirectSumOfTheKernel)
{
    const ForcingCase& k = GetParam();
    const SelfStarterScalars s = scalars_of(k);
    const Coefficients co(k, s);
    const int n = k.n, NR = 120, steps = 30;
    const PadeStarterForcing f(s, co.alpha, co.beta, NR);
    const cplx Wb = squared_index(s.C0, s.CB, s.ATTB);
    const double density_k0 = s.RHOW_RHOB * s.K0 * s.DZ;
    Array1<cplx> kernel("kernel", 0, n * n * (NR + 1) - 1);
    pade_kernel(n, co.alpha, co.beta, cplx{Wb.re - 1.0, Wb.im}, density_k0, NR, kernel);
    const auto K = [&](int j, int kk, int jp) { return kernel(((j - 1) * (NR + 1) + kk) * n + jp - 1); };
    const cplx one{1.0, 0.0};
    int growing = 0;
    for (int t = 1; t <= SELF_STARTER_TERMS; ++t) {
        const cplx p = self_starter_pole(s, t);
        cplx sigma[PADE_MAX_TERMS + 1];
        sigma[0] = one;
        for (int i = 1; i <= n; ++i)
            sigma[i] =
                cmul(sigma[i - 1], cdiv(cadd(one, cmul(co.alpha(i), p)), cadd(one, cmul(co.beta(i), p))));
        const cplx rho = sigma[n];
        if (magnitude(rho) > 1.0) ++growing;
        const cplx local = cmul(cscale(density_k0, self_starter_root(s, t)), cplx{0.0, 1.0});
        for (int N = 1; N <= steps; ++N)
            for (int j = 1; j <= n; ++j) {
                // rho^(M-1) sigma_j' of sub-step (M, j'); step 0 only the start's, j' = n
                const auto mode = [&](int M, int jp) {
                    if (M == 0) return jp == n ? one : cplx{};
                    cplx v = sigma[jp];
                    for (int m = 1; m < M; ++m) v = cmul(v, rho);
                    return v;
                };
                cplx direct = cmul(local, mode(N, j));
                double size = magnitude(direct);
                for (int kk = 0; kk <= N; ++kk)
                    for (int jp = 1; jp <= n; ++jp) {
                        const cplx term = cmul(K(j, kk, jp), mode(N - kk, jp));
                        direct = csub(direct, term);
                        size += magnitude(term);
                    }
                const cplx got = f.E(N * n + j - 1, t);
                EXPECT_NEAR(got.re, direct.re, 1e-10 * size)
                    << "term " << t << ", step " << N << ", sub-step " << j;
                EXPECT_NEAR(got.im, direct.im, 1e-10 * size)
                    << "term " << t << ", step " << N << ", sub-step " << j;
            }
    }
    EXPECT_GT(growing, 0);
    EXPECT_LT(growing, SELF_STARTER_TERMS);
    // nothing at step 0
    for (int j = 1; j <= n; ++j) EXPECT_TRUE(f.E(j - 1, 1) == cplx{});
}

// The forcing's adjoint is its transpose.
TEST_P(PadeStarterForcingCases, AdjointIsTheTranspose)
{
    const ForcingCase& k = GetParam();
    const SelfStarterScalars s = scalars_of(k);
    const Coefficients co(k, s);
    const int NR = 400, last = (NR + 1) * k.n - 1;
    const PadeStarterForcing f(s, co.alpha, co.beta, NR);
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    Array1<cplx> tail("tail", 1, SELF_STARTER_TERMS), tailb("tailb", 1, SELF_STARTER_TERMS);
    Array1<cplx> e("e", 0, last), eb("eb", 0, last);
    for (int t = 1; t <= SELF_STARTER_TERMS; ++t) tail(t) = {r(gen), r(gen)};
    for (int p = 0; p <= last; ++p) eb(p) = {r(gen), r(gen)};
    pade_starter_forcing(f, tail, e);
    pade_starter_forcing_b(f, eb, tailb);
    double lhs = 0.0, rhs = 0.0;
    for (int p = 0; p <= last; ++p) lhs += e(p).re * eb(p).re + e(p).im * eb(p).im;
    for (int t = 1; t <= SELF_STARTER_TERMS; ++t) rhs += tail(t).re * tailb(t).re + tail(t).im * tailb(t).im;
    EXPECT_NEAR(lhs, rhs, 1e-12 * std::abs(lhs));
}

INSTANTIATE_TEST_SUITE_P(Schemes, PadeStarterForcingCases,
                         ::testing::Values(ForcingCase{"TwoSubSteps250Hz", 2, 250.0, 0.5, 5.0},
                                           ForcingCase{"FourSubSteps250Hz", 4, 250.0, 0.5, 10.0},
                                           ForcingCase{"ThreeSubSteps100Hz", 3, 100.0, 1.0, 20.0}),
                         [](const auto& param_info) { return param_info.param.name; });

// One sub-step is the two-level scheme (I + a X) u^N = (I + b X) u^(N-1), a = beta_1, b = alpha_1:
// the matrix kernel's forcing is the scalar one's (its kernel by the recurrence of the binomial
// series, not by sampling the symbol), at every step, for terms summed both ways.
TEST(PadeStarterForcing, OneSubStepIsTheScalarForcing)
{
    for (const double DR : {2.0, 10.0}) {
        const ForcingCase k{"one", 1, 250.0, 0.5, DR};
        SelfStarterScalars s = scalars_of(k);
        const Coefficients co(k, s);
        s.a = co.beta(1);
        s.b = co.alpha(1);
        const int NR = 300;
        const PadeStarterForcing f(s, co.alpha, co.beta, NR);
        const SelfStarterForcing scalar(s, NR);
        for (int t = 1; t <= SELF_STARTER_TERMS; ++t)
            for (int N = 1; N <= NR; ++N) {
                const cplx want = scalar.E(N, t);
                const double size = magnitude(want) + 1e-3 * magnitude(scalar.E(1, t));
                EXPECT_NEAR(f.E(N, t).re, want.re, 1e-9 * size)
                    << "DR " << DR << ", term " << t << ", step " << N;
                EXPECT_NEAR(f.E(N, t).im, want.im, 1e-9 * size)
                    << "DR " << DR << ", term " << t << ", step " << N;
            }
    }
}

TEST(PadeStarterForcing, RefusesAStarterOfTheTwoLevelSchemes)
{
    const ForcingCase k{"two", 2, 250.0, 0.5, 5.0};
    SelfStarterScalars s = scalars_of(k);
    const Coefficients co(k, s);
    s.split_step = false;
    s.a = {0.0, -1.0};
    s.b = {0.0, 1.0};
    EXPECT_THROW(PadeStarterForcing(s, co.alpha, co.beta, 10), Error);
}

// Mid-water in iso-speed water the split-step starter's depth spectrum is sqrt(2 pi/K0) (1 + X)^(-1/4),
// X(kz) = -(4 kappa) sin^2(kz DZ/2) the grid's: its projection on a wide Gaussian window times
// cos(kz (z - zs)), against the amplitude convolved with the window's spectrum by quadrature, up to
// 40 degrees; the two-level schemes' amplitudes differ from it by more than the tolerance at 40.
TEST(PadeStarter, SpectrumIsThePointSourcesOfTheSplitStepForm)
{
    SelfStarterScalars s;
    s.NZ = 720;
    s.DZ = 1.0;
    s.C0 = 1500.0;
    s.K0 = 2.0 * PI * 100.0 / s.C0;
    s.ZS = 360.0;
    s.CB = 1700.0;
    s.ATTB = 0.8;
    s.RHOW_RHOB = 1.0 / 1.9;
    s.split_step = true;
    Array1<double> c("c", 1, s.NZ);
    c.fill(s.C0);
    SelfStarterWork w(s.NZ);
    Array1<cplx> u("u", 1, s.NZ);
    self_starter(s, c, w, u);
    const double kappa = 1.0 / (s.K0 * s.K0 * s.DZ * s.DZ);
    const double amplitude = std::sqrt(2.0 * PI / s.K0);
    const double width = 60.0;  // m
    for (double degrees : {0.0, 15.0, 30.0, 40.0}) {
        const double kz = s.K0 * std::sin(degrees * PI / 180.0);
        double re = 0.0, im = 0.0;
        for (int i = 1; i <= s.NZ; ++i) {
            const double t = i * s.DZ - s.ZS;
            const double window = std::exp(-(t / width) * (t / width)) * std::cos(kz * t);
            re += s.DZ * window * u(i).re;
            im += s.DZ * window * u(i).im;
        }
        double want = 0.0;
        const int m = 4000;
        const double h = 16.0 / width / m;
        for (int j = 0; j <= m; ++j) {
            const double k = kz - 8.0 / width + j * h;
            const double X = -4.0 * kappa * std::pow(std::sin(k * s.DZ / 2.0), 2.0);
            const double weight = (j == 0 || j == m) ? 0.5 : 1.0;
            want += weight * h / (2.0 * PI) * std::pow(1.0 + X, -0.25) * width * std::sqrt(PI) *
                    std::exp(-(k - kz) * (k - kz) * width * width / 4.0);
        }
        want *= amplitude;
        EXPECT_NEAR(re / want, 1.0, 5e-4) << degrees << " degrees";
        EXPECT_NEAR(im / want, 0.0, 5e-4) << degrees << " degrees";
    }
}

}  // namespace
}  // namespace pemarch
