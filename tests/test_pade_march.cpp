// The split-step Padé march (n sub-steps, a matrix boundary kernel) against independent references
// and its own derivatives:
//   - one sub-step with the narrow-angle or the (1,1) wide-angle factors and the scalar kernel
//     BCOEF G0(k) is the existing march of that scheme (forward, tangent-linear, adjoint) up to
//     rounding: a different statement order and solve, the same equations;
//   - for several sub-steps (any factors, any causal kernel) the adjoint is the exact transpose of
//     the tangent-linear march, and the tangent meets central differences of the loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <vector>

#include "adjoint/pestep_B.hpp"
#include "forward/pade_step.hpp"
#include "forward/pade_substep.hpp"
#include "forward/pestep.hpp"
#include "support/same_bits.hpp"
#include "support/scheme_cases.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {
namespace {

using test::SCHEME_CASES;
using Case = test::SchemeCase;

GridmodPtr make_model(const Case& c, int terms)
{
    const Scheme scheme = make_scheme(terms, 6.283185307179586 * c.freq / 1500.0, c.grid.DZ, c.grid.DR);
    return test::scheme_case_model(c, &scheme);
}

Profile profile_of(int nz) { return test::scheme_case_profile(nz); }

// A range-independent march's steps: one column, every step at it.
struct OneProfile {
    Array2<double> speeds;
    Array1<SectionPlace> places;
    OneProfile(const Profile& c, int nr) : speeds("speeds", 1, c.upper(), 1, 1), places("places", 1, nr)
    {
        for (int i = 1; i <= c.upper(); ++i) speeds(i, 1) = c(i);
        places.fill(SectionPlace{1, 0.0});
    }
    PadeSteps steps() const { return {speeds, places}; }
};

// The state of one sub-step with the scheme's factors and kernel of `g` (boundary operators formed).
std::unique_ptr<PadeState> one_substep(const Gridmod& g)
{
    auto s = std::make_unique<PadeState>(1, g.NZ, g.NR);
    s->C0 = g.C0;
    s->ATTW = g.ATTW;
    s->kappa = g.scheme.kappa;
    s->DR = g.DR;
    s->alpha(1) = g.scheme.b;
    s->beta(1) = g.scheme.a;
    Array1<cplx> K("kernel", 0, g.NR);
    for (int k = 0; k <= g.NR; ++k) K(k) = k == 0 ? g.BCOEF : cmul(g.BCOEF, g.G0(k));
    set_pade_kernel(*s, K);
    return s;
}

double relative_difference(const double* x, const double* y, std::size_t count)
{
    double diff = 0.0, size = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        diff = std::max(diff, std::abs(x[k] - y[k]));
        size = std::max(size, std::abs(y[k]));
    }
    return diff / size;
}

class PadeMarch : public ::testing::TestWithParam<Case> {};

TEST_P(PadeMarch, OneSubStepIsTheExistingMarchOfEitherScheme)
{
    for (int terms : {0, 1}) {
        SCOPED_TRACE(terms == 0 ? "narrow angle" : "wide angle");
        GridmodPtr g = make_model(GetParam(), terms);
        const int NZ = g->NZ, NR = g->NR;
        const std::size_t cells = static_cast<std::size_t>(NZ) * static_cast<std::size_t>(NR);
        const Profile c = profile_of(NZ);
        PESTEP(*g, c);
        auto s = one_substep(*g);
        const OneProfile one(c, NR);
        std::vector<cplx> start(static_cast<std::size_t>(NZ));
        for (int i = 1; i <= NZ; ++i) start[static_cast<std::size_t>(i - 1)] = g->UOBS(i, 0);
        std::vector<double> loss(cells), reference(cells);
        pade_step(*s, one.steps(), start.data(), loss.data(), nullptr);
        for (int n = 1; n <= NR; ++n)
            for (int i = 1; i <= NZ; ++i)
                reference[(i - 1) + static_cast<std::size_t>(n - 1) * NZ] = g->POBS(i, n);
        EXPECT_LT(relative_difference(loss.data(), reference.data(), cells), 1e-10);

        Profile d("CWATERD", NZ);
        Array2<double> direction("direction", 1, NZ, 1, 1);
        for (int i = 1; i <= NZ; ++i) direction(i, 1) = d(i) = std::cos(0.37 * i);
        PESTEP_D(*g, c, d);
        pade_step_D(*s, one.steps(), direction, loss.data(), nullptr);
        for (int n = 1; n <= NR; ++n)
            for (int i = 1; i <= NZ; ++i)
                reference[(i - 1) + static_cast<std::size_t>(n - 1) * NZ] = g->POBSD(i, n);
        EXPECT_LT(relative_difference(loss.data(), reference.data(), cells), 1e-9);

        std::vector<double> seed(cells);
        for (int n = 1; n <= NR; ++n)
            for (int i = 1; i <= NZ; ++i)
                g->POBSB(i, n) = seed[(i - 1) + static_cast<std::size_t>(n - 1) * NZ] =
                    std::sin(0.3 * i + 0.7 * n);
        Profile gradient("CWATERB", NZ);
        PESTEP_B(*g, c, gradient);
        std::vector<double> kernel(cells);
        pade_step_B(*s, one.steps(), seed.data(), kernel.data(), nullptr);
        Array2<double> summed("gradient", 1, NZ, 1, 1);
        section_gradient(one.places, kernel.data(), summed);
        EXPECT_LT(
            relative_difference(summed.column_rows(1, NZ, 1), gradient.data(), static_cast<std::size_t>(NZ)),
            1e-9);
    }
}

// Several sub-steps over a section of two profiles (operators formed again where the profile
// changes): the adjoint is the transpose of the tangent-linear march, and the tangent is the limit
// of central differences (error falling as h^2). Any factors and any causal kernel will do: the
// march is linear in its field and its derivatives are exact for whatever coefficients it has.
TEST_P(PadeMarch, SeveralSubStepsOverASectionHaveExactDerivatives)
{
    const Case& param = GetParam();
    GridmodPtr g = make_model(param, 1);
    boundary_operators(*g);
    const int NZ = g->NZ, NR = g->NR, n = 3;
    const std::size_t cells = static_cast<std::size_t>(NZ) * static_cast<std::size_t>(NR);
    PadeState s(n, NZ, NR);
    s.C0 = g->C0;
    s.ATTW = g->ATTW;
    s.kappa = g->scheme.kappa;
    s.DR = g->DR;
    const double sigma = g->K0 * g->DR;
    for (int j = 1; j <= n; ++j) {
        s.beta(j) = {0.2 + 0.05 * j, -sigma / (4.0 + j)};
        s.alpha(j) = conj(s.beta(j));
    }
    Array1<cplx> K("kernel", 0, n * n * (NR + 1) - 1);
    for (int j = 1; j <= n; ++j)
        for (int k = 0; k <= NR; ++k)
            for (int jp = 1; jp <= n; ++jp) {
                const cplx g0 = k == 0 ? cplx{1.0, 0.0} : g->G0(k);
                const double weight = k == 0 && jp > j ? 0.0 : jp == j ? 1.0 : 0.3 / (1 + j + jp);
                K(((j - 1) * (NR + 1) + k) * n + jp - 1) = cscale(weight, cmul(g->BCOEF, g0));
            }
    set_pade_kernel(s, K);

    const Profile c1 = profile_of(NZ);
    Array2<double> speeds("speeds", 1, NZ, 1, 2), direction("direction", 1, NZ, 1, 2);
    for (int i = 1; i <= NZ; ++i) {
        speeds(i, 1) = c1(i);
        speeds(i, 2) = c1(i) + 4.0 * std::cos(0.1 * i);
        direction(i, 1) = std::cos(0.37 * i);
        direction(i, 2) = std::sin(0.23 * i);
    }
    Array1<double> ranges("ranges", 1, 2);
    ranges(1) = 0.3 * NR * g->DR;
    ranges(2) = 0.7 * NR * g->DR;
    Array1<SectionPlace> places("places", 1, NR);
    section_places(ranges, param.grid, places);
    const PadeSteps steps{speeds, places};
    std::vector<cplx> start(static_cast<std::size_t>(NZ));
    for (int i = 1; i <= NZ; ++i) start[static_cast<std::size_t>(i - 1)] = g->UOBS(i, 0);

    std::vector<double> loss(cells), tangent(cells), seed(cells), kernel(cells);
    pade_step(s, steps, start.data(), loss.data(), nullptr);
    pade_step_D(s, steps, direction, tangent.data(), nullptr);
    // A seed on the points of moderate loss, where the loss is smooth enough for differences.
    for (std::size_t k = 0; k < cells; ++k)
        seed[k] = loss[k] < 100.0 ? std::sin(0.3 * static_cast<double>(k % 97) + 0.1 * static_cast<double>(k))
                                  : 0.0;
    pade_step_B(s, steps, seed.data(), kernel.data(), nullptr);
    Array2<double> gradient("gradient", 1, NZ, 1, 2);
    section_gradient(places, kernel.data(), gradient);
    double lhs = 0.0, rhs = 0.0, size = 0.0;
    for (std::size_t k = 0; k < cells; ++k) {
        lhs += seed[k] * tangent[k];
        size += std::abs(seed[k] * tangent[k]);
    }
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= NZ; ++i) rhs += gradient(i, j) * direction(i, j);
    EXPECT_LT(std::abs(lhs - rhs), 1e-10 * size) << lhs << " " << rhs;

    // Central differences of J = sum seed x loss along the direction, at h and h/2.
    const auto central = [&](double h) {
        double J[2] = {0.0, 0.0};
        std::vector<double> moved_loss(cells);
        Array2<double> moved("moved", 1, NZ, 1, 2);
        for (int side = 0; side < 2; ++side) {
            const double sign = side == 0 ? 1.0 : -1.0;
            for (int j = 1; j <= 2; ++j)
                for (int i = 1; i <= NZ; ++i) moved(i, j) = speeds(i, j) + sign * h * direction(i, j);
            pade_step(s, PadeSteps{moved, places}, start.data(), moved_loss.data(), nullptr);
            for (std::size_t k = 0; k < cells; ++k) J[side] += seed[k] * moved_loss[k];
        }
        return std::abs((J[0] - J[1]) / (2.0 * h) - lhs) / std::abs(lhs);
    };
    const double coarse = central(8e-3), fine = central(4e-3);
    EXPECT_LT(fine, 0.05);
    EXPECT_GT(coarse / fine, 3.5);  // second order
    EXPECT_LT(coarse / fine, 4.5);
}

// The history sums over the earlier steps and their adjoints: every instruction set's variant the
// same bits as the default's, for every number of sub-steps and a step whose sums are long enough
// for every lane's loop (and its remainder).
TEST(PadeHistory, EveryVariantGivesTheDefaultsBits)
{
    const int NZ = 5, NR = 37;
    for (int n = 1; n <= PADE_MAX_TERMS; ++n) {
        PadeState s(n, NZ, NR);
        Array1<cplx> K("kernel", 0, n * n * (NR + 1) - 1);
        for (int e = K.lower(); e <= K.upper(); ++e)
            K(e) = {std::sin(0.7 * e + n), std::cos(1.3 * e) / (1 + e)};
        set_pade_kernel(s, K);
        Array1<cplx> b("values", 0, (NR + 1) * n - 1);
        for (int p = b.lower(); p <= b.upper(); ++p) b(p) = {std::cos(0.37 * p), std::sin(0.11 * p * p)};
        for (int N : {1, 2, 5, NR}) {
            cplx want[PADE_MAX_TERMS], HB[PADE_MAX_TERMS];
            for (int j = 0; j < PADE_MAX_TERMS; ++j) HB[j] = {0.3 * j - 1.0, 0.2 + j};
            const auto old_clones = pade_history_old_clones();
            old_clones[0].run(s, b, N, want);
            Array1<cplx> scattered("adjoints", 0, (NR + 1) * n - 1);
            pade_history_scatter_old_clones()[0].run(s, scattered, N, HB);
            for (const auto& clone : old_clones) {
                if (!clone.supported) continue;
                cplx got[PADE_MAX_TERMS];
                clone.run(s, b, N, got);
                for (int j = 0; j < n; ++j)
                    EXPECT_TRUE(test::same_bits(got[j], want[j]))
                        << clone.name << " n " << n << " N " << N << " j " << j;
            }
            for (const auto& clone : pade_history_scatter_old_clones()) {
                if (!clone.supported) continue;
                Array1<cplx> got("adjoints", 0, (NR + 1) * n - 1);
                clone.run(s, got, N, HB);
                EXPECT_TRUE(got == scattered) << clone.name << " n " << n << " N " << N;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PadeMarch, ::testing::ValuesIn(SCHEME_CASES),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

}  // namespace
}  // namespace pemarch
