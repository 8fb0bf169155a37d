// Each light march against the full march it replaces in the run: the observed loss, loss
// tangent and gradient bit for bit those of PESTEP, PESTEP_D and PESTEP_B, for the profiles,
// directions and seeds of the checks and for others, at the observation points of the checks and
// at other steps and depth points.
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "adjoint/pestep_B.hpp"
#include "driver/checks.hpp"
#include "driver/run.hpp"
#include "forward/pestep.hpp"
#include "support/array_checks.hpp"
#include "support/model_state.hpp"
#include "support/test_support.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {
namespace {

using test::same_bits;

// Where a light march observes: a range step and depth points.
struct Where {
    std::string name;
    int step;
    std::vector<int> rows;
};

std::vector<int> check_rows()
{
    std::vector<int> r;
    for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) r.push_back(j);
    return r;
}

std::vector<int> every_row()
{
    std::vector<int> r;
    for (int j = 1; j <= NZ; ++j) r.push_back(j);
    return r;
}

const std::vector<Where>& places()
{
    static const std::vector<Where> p{
        {"ChecksObservationPoints", NR, check_rows()},
        {"EveryPointOfTheFirstStep", 1, every_row()},
        {"InterfaceSurfaceAndSourceAtAnInnerStep", 2345, {NZ, 1, 120, NZ - 1}},
    };
    return p;
}

// The profiles and directions of one case: eps times the checks' direction, or a random one.
struct MarchCase {
    std::string name;
    int k;             // EPS = 0.3^k along the checks' direction; -1: a random direction
    double amplitude;  // of the random direction, m/s
};

void PrintTo(const MarchCase& c, std::ostream* os) { *os << c.name; }

auto march_cases()
{
    return ::testing::Values(MarchCase{"ChecksStepK0", 0, 0.0}, MarchCase{"ChecksStepK9", 9, 0.0},
                             MarchCase{"ChecksStepK20", 20, 0.0}, MarchCase{"RandomDirection", -1, 3.0});
}

std::string march_case_name(const ::testing::TestParamInfo<MarchCase>& c) { return c.param.name; }

class LightMarch : public ::testing::TestWithParam<MarchCase> {
protected:
    void SetUp() override
    {
        test::load_reference_environment(g, cwater);
        const MarchCase& c = GetParam();
        if (c.k >= 0) {
            make_direction(direction);
            const double eps = check_eps(c.k);
            for (int i = 1; i <= NZ; ++i) direction(i) = eps * direction(i);
        } else {
            direction = test::random_profile(7, c.amplitude, "random direction");
        }
        for (int i = 1; i <= NZ; ++i) perturbed(i) = cwater(i) + direction(i);
        forward_reset(g);
        PESTEP(g, cwater);
    }

    // The light forward march at `w` on the current state.
    std::vector<double> light_loss(const Profile& profile, const Where& w)
    {
        std::vector<double> v(w.rows.size(), -1.0);
        pestep_observed(g, profile, forward_work,
                        {w.step, w.rows.data(), static_cast<int>(w.rows.size()), v.data()});
        return v;
    }

    Gridmod& g = test::shared_gridmod();
    Profile cwater{"CWATER"};
    Profile direction{"direction"};
    Profile perturbed{"CWATER + direction"};
    ForwardWork forward_work{g.grid()};
    TangentWork tangent_work{g.grid()};
    AdjointWork adjoint_work{g.grid()};
};

// As the run uses it: on the trajectory of CWATER, the light march of a perturbed profile gives
// the loss that a full march of that profile then stores.
TEST_P(LightMarch, ForwardGivesTheLossOfTheFullMarch)
{
    std::vector<std::vector<double>> light;
    for (const Where& w : places()) light.push_back(light_loss(perturbed, w));
    forward_reset(g);
    PESTEP(g, perturbed);
    for (std::size_t p = 0; p < places().size(); ++p) {
        const Where& w = places()[p];
        for (std::size_t j = 0; j < w.rows.size(); ++j)
            ASSERT_TRUE(same_bits(light[p][j], g.POBS(w.rows[j], w.step)))
                << w.name << ", depth point " << w.rows[j] << ": " << light[p][j] << " against "
                << g.POBS(w.rows[j], w.step);
    }
    // And of the unperturbed profile, on its own trajectory.
    forward_reset(g);
    PESTEP(g, cwater);
    const Where& w = places()[0];
    const std::vector<double> v = light_loss(cwater, w);
    for (std::size_t j = 0; j < w.rows.size(); ++j) ASSERT_TRUE(same_bits(v[j], g.POBS(w.rows[j], w.step)));
}

TEST_P(LightMarch, TangentGivesTheLossTangentOfTheFullMarch)
{
    std::vector<std::vector<double>> light;
    for (const Where& w : places()) {
        std::vector<double> v(w.rows.size(), -1.0);
        pestep_d_observed(g, cwater, direction, tangent_work,
                          {w.step, w.rows.data(), static_cast<int>(w.rows.size()), v.data()});
        light.push_back(v);
    }
    PESTEP_D(g, cwater, direction);
    for (std::size_t p = 0; p < places().size(); ++p) {
        const Where& w = places()[p];
        for (std::size_t j = 0; j < w.rows.size(); ++j)
            ASSERT_TRUE(same_bits(light[p][j], g.POBSD(w.rows[j], w.step)))
                << w.name << ", depth point " << w.rows[j] << ": " << light[p][j] << " against "
                << g.POBSD(w.rows[j], w.step);
    }
}

// Seeds of the checks (the loss tangent, the loss itself, both at NR on the observation points)
// and a seed at an inner step on every depth point. The light march adds to CWATERB as the full
// one does: both start from the same non-zero values.
TEST_P(LightMarch, AdjointGivesTheGradientOfTheFullMarch)
{
    const std::vector<int> rows = check_rows();
    std::vector<double> tangent(rows.size());
    pestep_d_observed(g, cwater, direction, tangent_work,
                      {NR, rows.data(), static_cast<int>(rows.size()), tangent.data()});

    struct Seed {
        std::string name;
        int step;
        std::vector<double> values;  // depth points 1..NZ
    };
    std::vector<Seed> seeds{{"LossTangentAtTheObservationPoints", NR, std::vector<double>(NZ, 0.0)},
                            {"LossAtTheObservationPoints", NR, std::vector<double>(NZ, 0.0)},
                            {"RandomAtAnInnerStep", 1777, std::vector<double>(NZ, 0.0)}};
    for (std::size_t m = 0; m < rows.size(); ++m) {
        seeds[0].values[rows[m] - 1] = tangent[m];
        seeds[1].values[rows[m] - 1] = g.POBS(rows[m], NR);
    }
    const Profile random = test::random_profile(11, 2.0);
    for (int i = 1; i <= NZ; ++i) seeds[2].values[i - 1] = random(i);

    const Profile start = test::random_profile(13, 1e-3, "CWATERB before");
    for (const Seed& s : seeds) {
        Profile light = start;
        pestep_b_seeded(g, cwater, light, adjoint_work, {s.step, s.values.data()});

        Profile full = start;
        g.POBSB.zero();
        for (int i = 1; i <= NZ; ++i) g.POBSB(i, s.step) = s.values[i - 1];
        PESTEP_B(g, cwater, full);
        for (int i = 1; i <= NZ; ++i)
            ASSERT_TRUE(same_bits(light(i), full(i)))
                << s.name << ", CWATERB(" << i << "): " << light(i) << " against " << full(i);
    }
}

// Light marches keep nothing between calls: one workspace used for other marches in between
// gives the same bits again.
TEST_P(LightMarch, RepeatsBitForBitAfterOtherMarchesInTheSameWorkspace)
{
    const Where& w = places()[0];
    const std::vector<double> first = light_loss(perturbed, w);
    light_loss(cwater, places()[1]);
    const std::vector<double> again = light_loss(perturbed, w);
    for (std::size_t j = 0; j < w.rows.size(); ++j) ASSERT_TRUE(same_bits(first[j], again[j]));
}

INSTANTIATE_TEST_SUITE_P(Cases, LightMarch, march_cases(), march_case_name);

// Where the stored field is not finite, or so large that its squared modulus overflows, the
// light adjoint still performs the loss statements of the steps without a seed: a NaN or an
// infinity in the trajectory reaches the gradient as in the full march, and an overflowing
// square contributes the same signed zero.
TEST(LightAdjoint, NonFiniteFieldsReachTheGradientAsInTheFullMarch)
{
    Gridmod& g = test::shared_gridmod();
    Profile cwater{"CWATER"};
    test::load_reference_environment(g, cwater);
    const std::vector<int> rows = check_rows();
    std::vector<double> seed(NZ, 0.0);
    for (int j : rows) seed[static_cast<std::size_t>(j - 1)] = 1.0;
    AdjointWork work{g.grid()};
    const cplx values[] = {{std::numeric_limits<double>::infinity(), 0.0},
                           {0.0, std::numeric_limits<double>::quiet_NaN()},
                           {1e200, -1e200}};
    for (const cplx v : values) {
        forward_reset(g);
        PESTEP(g, cwater);
        // The field of a step without a seed, as a march stores it: in UOBS and URM alike.
        g.UOBS(77, 2500) = v;
        g.URM(77, 2500) = v;
        Profile light{"CWATERB"}, full{"CWATERB"};
        pestep_b_seeded(g, cwater, light, work, {NR, seed.data()});
        g.POBSB.zero();
        for (int j : rows) g.POBSB(j, NR) = 1.0;
        PESTEP_B(g, cwater, full);
        for (int i = 1; i <= NZ; ++i)
            ASSERT_TRUE(same_bits(light(i), full(i)))
                << "UOBS(77, 2500) = (" << v.re << ", " << v.im << "), CWATERB(" << i << "): " << light(i)
                << " against " << full(i);
    }
    forward_reset(g);
    PESTEP(g, cwater);
}

// The run's forward march keeps the light trajectory: UOBS, CR and UR of every step, BET and GAM
// of step 1 and the loss of every tenth step, each bit for bit what PESTEP stores there, and
// writes no other element of a fresh state.
TEST(LightTrajectory, HoldsWhatTheFullMarchStoresThereAndNothingElse)
{
    Gridmod& full = test::shared_gridmod();
    Profile cwater{"CWATER"};
    test::load_reference_environment(full, cwater);
    forward_reset(full);
    PESTEP(full, cwater);

    const GridmodPtr fresh = make_gridmod();
    Gridmod& g = *fresh;
    Profile c{"CWATER"};
    test::load_reference_environment(g, c);
    for (int i = 1; i <= NZ; ++i) g.UOBS(i, 0) = g.USTART(i);
    boundary_operators(g);
    pestep_light_trajectory(g, c, LOSS_FILE_STRIDE);

    const auto same = [](const auto& a, const auto& b, int i, int n) { return same_bits(a(i, n), b(i, n)); };
    const auto zero = [](const auto& a, int i, int n) {
        const auto v = a(i, n);
        return same_bits(v, decltype(v){});
    };
    for (int n = 0; n <= NR; ++n)
        for (int i = 1; i <= NZ; ++i)
            ASSERT_TRUE(same(g.UOBS, full.UOBS, i, n)) << "UOBS(" << i << ", " << n << ")";
    for (int n = 1; n <= NR; ++n)
        for (int i = 1; i <= NZ; ++i) {
            ASSERT_TRUE(same(g.CR, full.CR, i, n)) << "CR(" << i << ", " << n << ")";
            ASSERT_TRUE(same(g.UR, full.UR, i, n)) << "UR(" << i << ", " << n << ")";
            ASSERT_TRUE(zero(g.URM, i, n)) << "URM(" << i << ", " << n << ")";
            const bool read = n % LOSS_FILE_STRIDE == 0 || n == NR;
            ASSERT_TRUE(read ? same(g.POBS, full.POBS, i, n) : zero(g.POBS, i, n))
                << "POBS(" << i << ", " << n << ")";
            if (i < NZ) {
                ASSERT_TRUE(n == 1 ? same(g.BET, full.BET, i, n) : zero(g.BET, i, n))
                    << "BET(" << i << ", " << n << ")";
                ASSERT_TRUE(n == 1 ? same(g.GAM, full.GAM, i, n) : zero(g.GAM, i, n))
                    << "GAM(" << i << ", " << n << ")";
            }
        }
    // The same march as lane 0 of a group, beside observed lanes, writes the same state.
    Profile other{"CWATER + 0.3 CWATERD"};
    make_direction(other);
    for (int k = 1; k <= NZ; ++k) other(k) = c(k) + 0.3 * other(k);
    std::vector<double> want(3), got(3);
    const int rows[3] = {1, 120, NZ};
    ForwardWork single{g.grid()};
    pestep_observed(g, other, single, {NR, rows, 3, want.data()});
    for (const auto& clone : pestep_trajectory_group_clones()) {
        if (!clone.supported) continue;
        const GridmodPtr lanes = make_gridmod();
        Gridmod& h = *lanes;
        Profile hc{"CWATER"};
        test::load_reference_environment(h, hc);
        for (int i = 1; i <= NZ; ++i) h.UOBS(i, 0) = h.USTART(i);
        boundary_operators(h);
        ForwardWork4 w{h.grid()};
        const Profile* profiles[2] = {&hc, &other};
        const Observation obs[2] = {{}, {NR, rows, 3, got.data()}};
        clone.run(h, profiles, 2, w, obs, LOSS_FILE_STRIDE);
        test::ForwardArrays{}(
            [&](const auto& a, const auto& b) { EXPECT_TRUE(test::bit_identical(a, b)) << clone.name; }, h,
            g);
        EXPECT_TRUE(same_bits(h.SUMG, g.SUMG)) << clone.name;
        for (int j = 0; j < 3; ++j)
            EXPECT_TRUE(same_bits(got[j], want[j])) << clone.name << ", row " << rows[j];
    }

    // The full march has the pivots of step 1 at every step: what the light marches rely on.
    for (int n = 2; n <= NR; ++n)
        for (int i = 1; i < NZ; ++i) {
            ASSERT_TRUE(same_bits(full.BET(i, n), full.BET(i, 1))) << "BET(" << i << ", " << n << ")";
            ASSERT_TRUE(same_bits(full.GAM(i, n), full.GAM(i, 1))) << "GAM(" << i << ", " << n << ")";
        }
}

}  // namespace
}  // namespace pemarch
