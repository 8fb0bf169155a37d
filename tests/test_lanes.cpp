// Marches in lanes: every variant of each group march (each instruction set the processor runs),
// for groups of 1 to 4 marches, lane by lane bit for bit against the single march of its own
// inputs. The lanes of a group get different profiles and observe different places, so a lane
// that read its neighbour's value, or a variant that rounded differently, shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adjoint/pestep_B.hpp"
#include "driver/checks.hpp"
#include "driver/run.hpp"
#include "forward/pestep.hpp"
#include "support/array_checks.hpp"
#include "support/test_support.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {
namespace {

using test::same_bits;

// Where lane i observes: a range step and depth points, different for every lane.
struct Where {
    // Counted from 1, up to NR; place_of_lane hands out 1, 2345, NR - 1 and NR.
    int step;
    std::vector<int> rows;
};

// Gives a lane the same place on each call, so a group and the single marches it is compared with
// observe alike. The choices cover the first and last range steps and the first and last depth
// points. Because 2345 and 177 are fixed numbers, NR must be at least 2345 and NZ at least 177.
Where place_of_lane(int i)
{
    switch (i) {
        case 0: {
            Where w{NR, {}};
            for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) w.rows.push_back(j);
            return w;
        }
        case 1:
            return {1, {1, 2, NZ - 1, NZ}};
        case 2:
            // These rows are not in depth order: value 0 is for NZ and value 1 for depth 1. A
            // group march that handed its values back sorted by depth would differ from a single
            // march that kept the order asked for.
            return {2345, {NZ, 1, 120, NZ - 1}};
        default:
            return {NR - 1, {7, 77, 177, NZ}};
    }
}

// Holds the inputs and work areas for single marches and for groups. GoogleTest builds a new
// fixture for each test, but g is a reference to a shared grid model, so whatever a march leaves
// in g outlives the test and SetUp has to set the state again.
class Lanes : public ::testing::Test {
protected:
    // The order matters: cwater and direction must be filled before the profiles are built from
    // them, and the march of cwater comes last. The tangent and adjoint tests run no other PESTEP
    // before their own marches, so they start from the state that this one leaves in g.
    void SetUp() override
    {
        test::load_reference_environment(g, cwater);
        make_direction(direction);
        // Lane i: CWATER + 0.3^(3i) CWATERD, and a random profile for a fifth march.
        for (int i = 0; i < LANES; ++i) {
            // By the formula above, lanes 0 to 3 get eps 1, 0.027, 0.000729 and 0.000019683, so
            // the profiles draw close to CWATER yet still differ from one another.
            const double eps = check_eps(3 * i);
            for (int k = 1; k <= NZ; ++k) profiles[i](k) = cwater(k) + eps * direction(k);
        }
        // This profile goes to index 4, which is reached when a group of four starts at index 1.
        const Profile r = test::random_profile(11, 4.0, "random");
        for (int k = 1; k <= NZ; ++k) profiles[LANES](k) = cwater(k) + r(k);
        forward_reset(g);
        PESTEP(g, cwater);
    }

    // The group of `count` marches starting at profiles[first], observed at each lane's place.
    std::vector<std::vector<double>> observed_group(ObservedGroupFn* run, int first, int count)
    {
        std::vector<Where> at;
        std::vector<std::vector<double>> values;
        std::vector<Observation> obs;
        // Entries from count on stay unset, so run may look at the first count pointers only.
        const Profile* group[LANES];
        for (int i = 0; i < count; ++i) {
            at.push_back(place_of_lane(i));
            // The group's values start at -1 and those of the single march at -2. A value that
            // neither march writes therefore shows up as a mismatch instead of passing as equal.
            values.emplace_back(at.back().rows.size(), -1.0);
            group[i] = &profiles[first + i];
        }
        // Each Observation keeps raw pointers into at and values, so these are taken in a second
        // pass, once both vectors have stopped growing. Both must then stay as they are until run
        // returns.
        for (int i = 0; i < count; ++i)
            obs.push_back({at[i].step, at[i].rows.data(), static_cast<int>(at[i].rows.size()),
                           values[static_cast<std::size_t>(i)].data()});
        run(g, group, count, forward4, obs.data());
        return values;
    }

    // Marches one profile alone and returns one value per row of w, in the order of w.rows; this
    // is the reference for the forward groups.
    std::vector<double> observed_single(const Profile& p, const Where& w)
    {
        std::vector<double> v(w.rows.size(), -2.0);
        pestep_observed(g, p, forward1, {w.step, w.rows.data(), static_cast<int>(w.rows.size()), v.data()});
        return v;
    }

    Gridmod& g = test::shared_gridmod();
    Profile cwater{"CWATER"};
    Profile direction{"CWATERD"};
    // Five profiles, one more than there are lanes, so that a group of four can start at index 0
    // or 1.
    std::vector<Profile> profiles{5, Profile{"profile"}};
    // Members are initialised in the order of declaration, so g has to stay above these work
    // areas, which are built from its grid. They are reused from call to call within a test, so a
    // result must not depend on what an earlier march left in them.
    ForwardWork forward1{g.grid()};
    ForwardWork4 forward4{g.grid()};
    TangentWork tangent1{g.grid()};
    TangentWork4 tangent4{g.grid()};
    AdjointWork adjoint1{g.grid()};
    AdjointWork4 adjoint4{g.grid()};
};

// Tangent lane i marches along profiles[first + i] - CWATER on the trajectory of CWATER.
TEST_F(Lanes, TangentGroupsGiveEachLaneItsOwnMarch)
{
    std::vector<Profile> directions(5, Profile{"direction"});
    // The single and the group march both receive this same rounded difference, so rounding in the
    // subtraction cannot make them disagree.
    for (int m = 0; m < 5; ++m)
        for (int k = 1; k <= NZ; ++k) directions[m](k) = profiles[m](k) - cwater(k);
    for (const auto& clone : pestep_d_observed_group_clones()) {
        // A variant the processor cannot run is skipped, since executing its instructions would
        // stop the whole test program.
        if (!clone.supported) continue;
        // Moving the start by one gives lane i input i and then input i + 1, at an unchanged
        // place, so a lane is tried with two different inputs.
        for (int first = 0; first <= 1; ++first)
            for (int count = 1; count <= LANES; ++count) {
                std::vector<Where> at;
                std::vector<std::vector<double>> got;
                std::vector<Observation> obs;
                const Profile* group[LANES];
                for (int i = 0; i < count; ++i) {
                    at.push_back(place_of_lane(i));
                    got.emplace_back(at.back().rows.size(), -1.0);
                    group[i] = &directions[first + i];
                }
                for (int i = 0; i < count; ++i)
                    obs.push_back({at[i].step, at[i].rows.data(), static_cast<int>(at[i].rows.size()),
                                   got[static_cast<std::size_t>(i)].data()});
                clone.run(g, cwater, group, count, tangent4, obs.data());
                for (int i = 0; i < count; ++i) {
                    std::vector<double> want(at[i].rows.size(), -2.0);
                    // The reference takes the same direction pointer and the same place as lane i,
                    // but marches alone in its own work area.
                    pestep_d_observed(
                        g, cwater, *group[i], tangent1,
                        {at[i].step, at[i].rows.data(), static_cast<int>(want.size()), want.data()});
                    for (std::size_t j = 0; j < want.size(); ++j)
                        ASSERT_TRUE(same_bits(got[static_cast<std::size_t>(i)][j], want[j]))
                            << clone.name << ", group of " << count << " from direction " << first
                            << ", lane " << i << ", value " << j << ": "
                            << got[static_cast<std::size_t>(i)][j] << " != " << want[j];
                }
            }
    }
}

// Adjoint lane i: a seed of its own at a range step of its own, added to a gradient that already
// holds a value of its own.
TEST_F(Lanes, AdjointGroupsGiveEachLaneItsOwnMarch)
{
    // Seeds 0 and 1 share step NR, so a group from 0 has two lanes seeded at the same step, while
    // a group from 1 has only one lane there.
    const int steps[5] = {NR, NR, 1, 2345, NR - 1};
    std::vector<std::vector<double>> seeds;
    for (int m = 0; m < 5; ++m) {
        const Profile r = test::random_profile(100 + static_cast<std::uint64_t>(m), 1.0, "seed");
        // The seed is copied because r is gone at the end of the iteration, while seed_of keeps
        // pointers to the values until the last march.
        seeds.emplace_back(r.data(), r.data() + NZ);
    }
    std::vector<StepSeed> seed_of;
    for (int m = 0; m < 5; ++m) seed_of.push_back({steps[m], seeds[static_cast<std::size_t>(m)].data()});
    std::vector<Profile> start(5, Profile{"CWATERB"});
    // A nonzero start tells adding from overwriting. For m = 1 and k = 10 it is 0.001 * 2 * 10 =
    // 0.02.
    for (int m = 0; m < 5; ++m)
        for (int k = 1; k <= NZ; ++k) start[m](k) = 1e-3 * (m + 1) * k;
    std::vector<Profile> want = start;
    // The single marches update want in place. Once is enough, because the result for index m does
    // not depend on the variant or the group size.
    for (int m = 0; m < 5; ++m) pestep_b_seeded(g, cwater, want[m], adjoint1, seed_of[m]);
    for (const auto& clone : pestep_b_seeded_group_clones()) {
        if (!clone.supported) continue;
        for (int first = 0; first <= 1; ++first)
            for (int count = 1; count <= LANES; ++count) {
                // The march adds into its gradient, so each run needs a new copy of the start
                // values; a reused one would still hold the previous sum.
                std::vector<Profile> got(start.begin() + first, start.begin() + first + count);
                Profile* group[LANES];
                for (int i = 0; i < count; ++i) group[i] = &got[static_cast<std::size_t>(i)];
                // Seeds and gradients are shifted by the same first, so lane i pairs seed first +
                // i with start first + i.
                clone.run(g, cwater, group, count, adjoint4, seed_of.data() + first);
                for (int i = 0; i < count; ++i)
                    for (int k = 1; k <= NZ; ++k)
                        ASSERT_TRUE(same_bits(got[i](k), want[first + i](k)))
                            << clone.name << ", group of " << count << " from seed " << first << ", lane "
                            << i << ", CWATERB(" << k << "): " << got[i](k) << " != " << want[first + i](k);
            }
    }
}

TEST_F(Lanes, ForwardGroupsGiveEachLaneItsOwnMarch)
{
    std::vector<std::vector<double>> single;
    // The lane is the outer loop, so the march for lane i and start first lands at 2 * i + first:
    // lane 3 from profile 1 is entry 7 of 0 to 7.
    for (int i = 0; i < LANES; ++i)
        for (int first = 0; first <= 1; ++first)
            single.push_back(observed_single(profiles[first + i], place_of_lane(i)));
    for (const auto& clone : pestep_observed_group_clones()) {
        if (!clone.supported) continue;
        for (int first = 0; first <= 1; ++first)
            for (int count = 1; count <= LANES; ++count) {
                const auto got = observed_group(clone.run, first, count);
                for (int i = 0; i < count; ++i) {
                    const auto& want = single[static_cast<std::size_t>(2 * i + first)];
                    for (std::size_t j = 0; j < want.size(); ++j)
                        ASSERT_TRUE(same_bits(got[static_cast<std::size_t>(i)][j], want[j]))
                            << clone.name << ", group of " << count << " from profile " << first << ", lane "
                            << i << ", value " << j << ": " << got[static_cast<std::size_t>(i)][j]
                            << " != " << want[j];
                }
            }
    }
}

// The loss of every point of every lane is the POBS that the full march of that lane's profile
// stores; the padded lanes of a group of three write nothing.
TEST_F(Lanes, LossGroupGivesTheLossOfTheFullMarch)
{
    const std::size_t cells = static_cast<std::size_t>(NZ) * NR;
    for (const auto& clone : pestep_loss_group_clones()) {
        if (!clone.supported) continue;
        std::vector<std::vector<double>> loss(LANES, std::vector<double>(cells, -1.0));
        double* out[LANES] = {loss[0].data(), loss[1].data(), loss[2].data(), loss[3].data()};
        // Only three lanes are in use, so the fourth pointer is null and must not be followed.
        const Profile* group[LANES] = {&profiles[1], &profiles[2], &profiles[4], nullptr};
        clone.run(g, group, 3, forward4, out);
        for (int i = 0; i < 3; ++i) {
            // The full march stores its POBS in g, where the next lane's march replaces it, so
            // each lane is compared before the next one starts.
            forward_reset(g);
            PESTEP(g, *group[i]);
            for (int n = 1; n <= NR; ++n)
                for (int k = 1; k <= NZ; ++k) {
                    // Depth runs fastest and both indices count from 1: k = 2, n = 3 is found at 1
                    // + 2 * NZ.
                    const double got =
                        loss[static_cast<std::size_t>(i)][static_cast<std::size_t>(k - 1 + (n - 1) * NZ)];
                    ASSERT_TRUE(same_bits(got, g.POBS(k, n)))
                        << clone.name << ", lane " << i << ", POBS(" << k << ", " << n
                        << ") = " << g.POBS(k, n) << ", lane gives " << got;
                }
        }
        EXPECT_TRUE(std::all_of(loss[3].begin(), loss[3].end(), [](double v) { return v == -1.0; }));
    }
}

// Adjoint lanes seeded on the loss of every point and step give what PESTEP_B adds with that
// seed in POBSB; a group of three, so one lane is padding.
TEST_F(Lanes, WholeSeedAdjointGroupGivesThePestepBGradient)
{
    const std::size_t cells = static_cast<std::size_t>(NZ) * NR;
    std::vector<std::vector<double>> seeds;
    for (int i = 0; i < 3; ++i) {
        seeds.emplace_back(cells);
        // The generator would stay at zero for ever if it started there; i + 1 keeps the start
        // nonzero and different for each lane.
        std::uint64_t x = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1);
        for (double& v : seeds.back()) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // The shift leaves 53 bits, which a double holds exactly. Scaling gives [0, 1) and the
            // subtraction [-0.5, 0.5), so seeds of both signs occur; x = 2^63 gives 0.5 - 0.5 = 0.
            v = static_cast<double>(x >> 11) * 0x1p-53 - 0.5;
        }
    }
    std::vector<Profile> want(3, Profile{"CWATERB"});
    for (int i = 0; i < 3; ++i) {
        for (int k = 1; k <= NZ; ++k) want[i](k) = 0.25 * i;
        // POBSB is filled anew in full before each PESTEP_B, so nothing from the previous lane's
        // seed remains.
        for (int n = 1; n <= NR; ++n)
            for (int k = 1; k <= NZ; ++k)
                g.POBSB(k, n) =
                    seeds[static_cast<std::size_t>(i)][static_cast<std::size_t>(k - 1 + (n - 1) * NZ)];
        PESTEP_B(g, cwater, want[i]);
    }
    const double* seed_of[3] = {seeds[0].data(), seeds[1].data(), seeds[2].data()};
    for (const auto& clone : pestep_b_group_clones()) {
        if (!clone.supported) continue;
        std::vector<Profile> got(3, Profile{"CWATERB"});
        // The gradients start from the same 0, 0.25 and 0.5 as want, anew for each variant,
        // because the march adds to them.
        for (int i = 0; i < 3; ++i)
            for (int k = 1; k <= NZ; ++k) got[i](k) = 0.25 * i;
        Profile* group[LANES] = {&got[0], &got[1], &got[2], nullptr};
        clone.run(g, cwater, group, 3, adjoint4, seed_of);
        for (int i = 0; i < 3; ++i)
            for (int k = 1; k <= NZ; ++k)
                ASSERT_TRUE(same_bits(got[i](k), want[i](k)))
                    << clone.name << ", lane " << i << ", CWATERB(" << k << "): " << got[i](k)
                    << " != " << want[i](k);
    }
}

// Tries the sizes just outside the range, 0 and 5. With 5, group and out are one entry short and
// out holds only null pointers, so the size has to be refused before any lane is touched.
TEST_F(Lanes, GroupSizeOutsideOneToFourIsRefused)
{
    const Profile* group[LANES] = {&profiles[0], &profiles[1], &profiles[2], &profiles[3]};
    double* out[LANES] = {};
    for (int count : {0, LANES + 1})
        EXPECT_THROW(pestep_loss_group(g, group, count, forward4, out), Error) << count;
}

}  // namespace
}  // namespace pemarch
