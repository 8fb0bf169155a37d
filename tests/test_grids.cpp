// The marches on grids other than the program's: the structural properties of the model hold on
// grids that differ in each of NZ, DZ, NR and DR, the light marches give the bits of the full
// ones, the depth step's discretisation error falls at first order, and invalid grids are
// refused with a message that names the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adjoint/pestep_B.hpp"
#include "environment/environment.hpp"
#include "environment/initial.hpp"
#include "forward/pestep.hpp"
#include "support/test_support.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {
namespace {

struct GridCase {
    std::string name;
    Grid grid;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

// Each differs from the program's grid, and from the others, in all four of NZ, DZ, NR, DR.
const GridCase grids[] = {
    {"Coarse120x2mBy1500x10m", {120, 2.0, 1500, 10.0}},
    {"Fine300x0p8mBy800x2p5m", {300, 0.8, 800, 2.5}},
    {"Deep200x1p2mBy3000x6m", {200, 1.2, 3000, 6.0}},
};

// The reference environment on grid `grid`: the profile stretched to its sea floor.
struct ModelOnGrid {
    GridmodPtr g;
    std::unique_ptr<Profile> cwater;

    explicit ModelOnGrid(const Grid& grid, double frequency = 0.0)
    {
        Environment e = read_environment((test::reference_case_dir() / "input.inp").string());
        if (frequency > 0.0) {
            e.FREQ = frequency;
            e.K0 = TWO_PI * e.FREQ / e.C0;
        }
        e.ZS = 0.4 * grid.NZ * grid.DZ;
        g = make_gridmod(grid);
        cwater = std::make_unique<Profile>("CWATER", grid.NZ);
        set_up_environment(*g, e, *cwater);
    }

    void march(const Profile& c, std::complex<double> start_scale = 1.0)
    {
        for (int i = 1; i <= g->NZ; ++i)
            g->UOBS(i, 0) = cmul(cplx{start_scale.real(), start_scale.imag()}, g->USTART(i));
        PESTEP(*g, c);
    }
};

Profile sine_direction(int nz)
{
    Profile d{"direction", nz};
    for (int i = 1; i <= nz; ++i) d(i) = 20.0 * std::sin(2.0 * i * 3.141592653589793 / nz);
    return d;
}

// Observation rows of a grid: every second point from a twentieth of the depth to 7/8 of it.
std::vector<int> observation_rows(int nz)
{
    std::vector<int> rows;
    for (int j = std::max(1, nz / 20); j <= nz * 7 / 8; j += 2) rows.push_back(j);
    return rows;
}

class OnGrid : public ::testing::TestWithParam<GridCase> {};

// <seed, L d> = <L^T seed, d> for the tangent-linear map L, to 1e-10 relative: a random seed
// over the whole loss history against a random direction.
TEST_P(OnGrid, TangentAndAdjointAreTransposes)
{
    const Grid grid = GetParam().grid;
    ModelOnGrid m(grid);
    Gridmod& g = *m.g;
    m.march(*m.cwater);
    Profile d{"direction", grid.NZ};
    const Profile r = test::random_profile(5, 1.0);
    for (int i = 1; i <= grid.NZ; ++i) d(i) = r(1 + (i - 1) % NZ);
    PESTEP_D(g, *m.cwater, d);

    double lhs = 0.0;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int l = 1; l <= grid.NR; ++l)
        for (int k = 1; k <= grid.NZ; ++k) {
            const double s = uniform(rng);
            g.POBSB(k, l) = s;
            lhs += s * g.POBSD(k, l);
        }
    Profile b{"CWATERB", grid.NZ};
    PESTEP_B(g, *m.cwater, b);
    double rhs = 0.0;
    for (int i = 1; i <= grid.NZ; ++i) rhs += d(i) * b(i);
    EXPECT_NEAR(lhs / rhs, 1.0, 1e-10) << lhs << " against " << rhs;
    EXPECT_EQ(b(grid.NZ), 0.0);  // the deepest point's sound speed does not enter the march
}

// J(c + h d) - J(c) - h <grad J, d> falls as h^2 for J = 1/2 sum POBS(j, NR)^2.
TEST_P(OnGrid, GradientRemainderIsOfSecondOrder)
{
    const Grid grid = GetParam().grid;
    ModelOnGrid m(grid);
    Gridmod& g = *m.g;
    const std::vector<int> rows = observation_rows(grid.NZ);
    auto cost = [&] {
        double J = 0.0;
        for (int j : rows) J += 0.5 * (g.POBS(j, grid.NR) * g.POBS(j, grid.NR));
        return J;
    };
    m.march(*m.cwater);
    const double J0 = cost();
    for (int j : rows) g.POBSB(j, grid.NR) = g.POBS(j, grid.NR);
    Profile grad{"grad J", grid.NZ};
    PESTEP_B(g, *m.cwater, grad);
    const Profile d = sine_direction(grid.NZ);
    double slope = 0.0;
    for (int i = 1; i <= grid.NZ; ++i) slope += d(i) * grad(i);

    std::vector<double> R;
    for (int k = 0; k <= 3; ++k) {
        const double h = 5e-5 / (1 << k);
        Profile c{"CWATER + h d", grid.NZ};
        for (int i = 1; i <= grid.NZ; ++i) c(i) = (*m.cwater)(i) + h * d(i);
        m.march(c);
        R.push_back(std::fabs(cost() - J0 - h * slope));
    }
    for (double p : test::observed_orders(R)) {
        EXPECT_GT(p, 1.8);
        EXPECT_LT(p, 2.2);
    }
}

// Scaling the starting field by a complex factor scales the whole trajectory by it; a field of
// exactly zero stays exactly zero, with a loss of exactly 0.
TEST_P(OnGrid, MarchIsLinearInTheStartingFieldAndZeroStaysZero)
{
    const Grid grid = GetParam().grid;
    ModelOnGrid m(grid);
    Gridmod& g = *m.g;
    m.march(*m.cwater);
    std::vector<cplx> base(static_cast<std::size_t>(grid.NZ));
    for (int n : {1, grid.NR / 2, grid.NR}) {
        for (int i = 1; i <= grid.NZ; ++i) base[static_cast<std::size_t>(i - 1)] = g.UOBS(i, n);
        const std::complex<double> a{-0.6, 1.7};
        m.march(*m.cwater, a);
        double norm = 0.0, err = 0.0;
        for (int i = 1; i <= grid.NZ; ++i) {
            const cplx want = cmul(cplx{a.real(), a.imag()}, base[static_cast<std::size_t>(i - 1)]);
            const cplx got = g.UOBS(i, n);
            norm = std::max(norm, std::hypot(want.re, want.im));
            err = std::max(err, std::hypot(got.re - want.re, got.im - want.im));
        }
        EXPECT_LT(err, 1e-11 * norm) << "range step " << n;
        m.march(*m.cwater);
    }
    m.march(*m.cwater, 0.0);
    for (int n = 1; n <= grid.NR; ++n)
        for (int i = 1; i <= grid.NZ; ++i) {
            ASSERT_EQ(g.UOBS(i, n), cplx{}) << "UOBS(" << i << ", " << n << ")";
            ASSERT_EQ(g.POBS(i, n), 0.0) << "POBS(" << i << ", " << n << ")";
        }
}

// The light marches perform the statements of the full ones: their observed values are the
// full marches' bit for bit.
TEST_P(OnGrid, LightMarchesGiveTheFullMarchesBits)
{
    const Grid grid = GetParam().grid;
    ModelOnGrid m(grid);
    Gridmod& g = *m.g;
    const std::vector<int> rows = observation_rows(grid.NZ);
    const int count = static_cast<int>(rows.size());
    const Profile d = sine_direction(grid.NZ);
    Profile perturbed{"CWATER + d/100", grid.NZ};
    for (int i = 1; i <= grid.NZ; ++i) perturbed(i) = (*m.cwater)(i) + 0.01 * d(i);

    // Full forward march of the perturbed profile, then the light one on the unperturbed state.
    m.march(perturbed);
    std::vector<double> full(rows.size()), light(rows.size());
    for (int j = 0; j < count; ++j)
        full[static_cast<std::size_t>(j)] = g.POBS(rows[static_cast<std::size_t>(j)], grid.NR);
    m.march(*m.cwater);
    ForwardWork fw(grid);
    pestep_observed(g, perturbed, fw, Observation{grid.NR, rows.data(), count, light.data()});
    EXPECT_EQ(light, full) << "forward";

    PESTEP_D(g, *m.cwater, d);
    for (int j = 0; j < count; ++j)
        full[static_cast<std::size_t>(j)] = g.POBSD(rows[static_cast<std::size_t>(j)], grid.NR);
    TangentWork tw(grid);
    pestep_d_observed(g, *m.cwater, d, tw, Observation{grid.NR, rows.data(), count, light.data()});
    EXPECT_EQ(light, full) << "tangent-linear";

    std::vector<double> seed(static_cast<std::size_t>(grid.NZ), 0.0);
    for (int j : rows) seed[static_cast<std::size_t>(j - 1)] = g.POBSD(j, grid.NR);
    for (int j : rows) g.POBSB(j, grid.NR) = seed[static_cast<std::size_t>(j - 1)];
    Profile b_full{"CWATERB", grid.NZ}, b_light{"CWATERB", grid.NZ};
    PESTEP_B(g, *m.cwater, b_full);
    AdjointWork aw(grid);
    pestep_b_seeded(g, *m.cwater, b_light, aw, StepSeed{grid.NR, seed.data()});
    EXPECT_TRUE(b_light == b_full) << "adjoint";
}

INSTANTIATE_TEST_SUITE_P(Grids, OnGrid, ::testing::ValuesIn(grids),
                         [](const ::testing::TestParamInfo<GridCase>& c) { return c.param.name; });

// A Pekeris waveguide 240 m deep (isovelocity water over sand) at 50 Hz: the loss at 5-20 km
// for DZ = 1, 0.5 and 0.25 m against DZ = 0.125 m. The one-sided interface difference makes the
// scheme first order in DZ: halving DZ about halves the median difference.
TEST(GridConvergence, DepthStepErrorFallsAtFirstOrder)
{
    Environment e;
    e.FREQ = 50.0;
    e.ZS = 60.0;
    e.C0 = 1500.0;
    e.K0 = TWO_PI * e.FREQ / e.C0;
    e.ZSVP = {0.0, 240.0};
    e.CSVP = {1500.0, 1500.0};
    e.RHOW = 1.0;
    e.ATTW = 0.0;
    e.CB = 1700.0;
    e.RHOB = 1.9;
    e.ATTB = 0.5;
    const double receivers[] = {30.0, 90.0, 150.0, 210.0};  // m
    auto loss_at = [&](double dz) {
        const Grid grid{static_cast<int>(std::lround(240.0 / dz)), dz, 4000, 5.0};
        GridmodPtr g = make_gridmod(grid);
        Profile c{"CWATER", grid.NZ};
        set_up_environment(*g, e, c);
        for (int i = 1; i <= grid.NZ; ++i) g->UOBS(i, 0) = g->USTART(i);
        PESTEP(*g, c);
        std::vector<double> loss;
        for (int n = 1000; n <= 4000; n += 50)
            for (double z : receivers) loss.push_back(g->POBS(static_cast<int>(std::lround(z / dz)), n));
        return loss;
    };
    const std::vector<double> finest = loss_at(0.125);
    std::vector<double> median_error;
    for (double dz : {1.0, 0.5, 0.25}) {
        const std::vector<double> loss = loss_at(dz);
        std::vector<double> err;
        for (std::size_t k = 0; k < loss.size(); ++k) err.push_back(std::fabs(loss[k] - finest[k]));
        std::nth_element(err.begin(), err.begin() + static_cast<std::ptrdiff_t>(err.size() / 2), err.end());
        median_error.push_back(err[err.size() / 2]);
    }
    // Against the finest grid the last difference also carries that grid's own error.
    const std::vector<double> orders = test::observed_orders(median_error);
    RecordProperty("median_error_dz1_dB", std::to_string(median_error[0]));
    EXPECT_GT(orders[0], 0.7);
    EXPECT_LT(orders[0], 1.6);
    EXPECT_GT(median_error[1], median_error[2]);
}

struct BadGrid {
    std::string name;
    Grid grid;
    std::string message;
};
void PrintTo(const BadGrid& c, std::ostream* os) { *os << c.name; }

class InvalidGrid : public ::testing::TestWithParam<BadGrid> {};

TEST_P(InvalidGrid, IsRefusedNamingTheValue)
{
    try {
        make_gridmod(GetParam().grid);
        FAIL() << "no error";
    } catch (const Error& e) {
        // The message, or for the memory case its beginning (the machine's size follows).
        EXPECT_EQ(std::string(e.what()).substr(0, GetParam().message.size()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, InvalidGrid,
    ::testing::Values(
        BadGrid{"TwoDepthPoints", {2, 1.0, 10, 5.0}, "the grid needs at least 3 depth points, not 2"},
        BadGrid{"NoRangeStep", {10, 1.0, 0, 5.0}, "the grid needs at least 1 range step, not 0"},
        BadGrid{"ZeroDepthStep", {10, 0.0, 10, 5.0}, "the depth step must be positive and finite"},
        BadGrid{"NegativeRangeStep", {10, 1.0, 10, -5.0}, "the range step must be positive and finite"},
        BadGrid{"NaNDepthStep", {10, std::nan(""), 10, 5.0}, "the depth step must be positive and finite"},
        BadGrid{"TooLargeForTheMachine", {100000, 1.0, 100000, 5.0}, "cannot allocate the model state: "},
        // 2^64 + 1262210000 bytes: counted modulo 2^64 they would pass for 1204 MiB.
        BadGrid{"BeyondSixtyFourBits",
                {240000001, 1.0, 246350748, 1.0},
                "cannot allocate the model state: 17592186045620 MiB needed, the machine has "}),
    [](const ::testing::TestParamInfo<BadGrid>& c) { return c.param.name; });

// A history whose bytes a size cannot count is refused naming it, before any storage is asked for.
TEST(HistorySize, BeyondTheSizeTypeIsRefusedNamingTheArray)
{
    const int top = std::numeric_limits<int>::max();
    EXPECT_EQ(Array2<cplx>::bytes_of("UOBS", 1, 240, 0, 4000), std::size_t{240} * 4001 * sizeof(cplx));
    try {
        Array2<cplx>::bytes_of("UOBS", 1, top, 0, top);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot allocate the model state: UOBS needs more bytes than a size can count");
    }
}

}  // namespace
}  // namespace pemarch
