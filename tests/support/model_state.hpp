// The arrays each march writes into the shared model state, as visitors, and checks over a whole
// family of them, each naming the first element that breaks it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "driver/run.hpp"
#include "environment/gridmod.hpp"
#include "forward/pestep.hpp"
#include "support/array_checks.hpp"

namespace pemarch::test {

// f(g.X...) for every array X that the forward march writes; with several states, f receives
// the same array of each.
struct ForwardArrays {
    template <class F, class... G>
    void operator()(F&& f, G&... g) const
    {
        f(g.UOBS...), f(g.POBS...), f(g.CR...), f(g.UR...), f(g.URM...), f(g.BET...), f(g.GAM...);
        f(g.YMW...), f(g.C...), f(g.G0...);
    }
};

// Every shared array that the tangent-linear march writes.
struct TangentArrays {
    template <class F, class... G>
    void operator()(F&& f, G&... g) const
    {
        f(g.YMWD...), f(g.CD...), f(g.CRD...), f(g.URD...), f(g.URMD...), f(g.GAMD...);
        f(g.BETD...), f(g.UOBSD...), f(g.POBSD...);
    }
};

// Every shared array that the adjoint march writes but UOBSB, its seed POBSB included: all of
// them are zero after a call. UOBSB keeps the adjoint of the starting field in column 0.
struct AdjointArrays {
    template <class F, class... G>
    void operator()(F&& f, G&... g) const
    {
        f(g.POBSB...), f(g.YMWB...), f(g.CB0...), f(g.CRB...), f(g.URB...), f(g.URMB...);
        f(g.GAMB...), f(g.BETB...);
    }
};

inline constexpr ForwardArrays forward_arrays{};
inline constexpr TangentArrays tangent_arrays{};
inline constexpr AdjointArrays adjoint_arrays{};

// A copy of the whole model state (about 300 MB), to compare a later state with.
inline std::unique_ptr<Gridmod> copy_of_state(const Gridmod& g) { return std::make_unique<Gridmod>(g); }

// Runs check(array of g, array of copy) over a family and keeps the first failure.
template <class Family, class Check>
::testing::AssertionResult each_pair(Family family, const Gridmod& g, const Gridmod& copy, Check check)
{
    std::string failure;
    family(
        [&](const auto& a, const auto& b) {
            if (!failure.empty()) return;
            const ::testing::AssertionResult r = check(a, b);
            if (!r) failure = r.message();
        },
        g, copy);
    if (failure.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failure;
}

// Every array of the family is bit for bit as in the copy.
template <class Family>
::testing::AssertionResult same_as(Family family, const Gridmod& g, const Gridmod& copy)
{
    return each_pair(family, g, copy, [](const auto& a, const auto& b) { return bit_identical(a, b); });
}

// Every element of every array of the family is zero.
template <class Family>
::testing::AssertionResult family_zero(Family family, const Gridmod& g)
{
    std::string failure;
    family(
        [&](const auto& a) {
            if (!failure.empty()) return;
            const ::testing::AssertionResult r = all_zero(a);
            if (!r) failure = r.message();
        },
        g);
    if (failure.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failure;
}

// A forward march whose starting field is `start_scale` times USTART: zero everywhere for 0, and
// for 1e-150 so small that its squared modulus underflows to 0 at many points of the early steps.
struct DeadFieldCase {
    std::string name;
    double start_scale;
};

inline void PrintTo(const DeadFieldCase& c, std::ostream* os) { *os << c.name; }

inline auto dead_field_cases()
{
    return ::testing::Values(DeadFieldCase{"ZeroEverywhere", 0.0},
                             DeadFieldCase{"UnderflowingSquareInTheEarlySteps", 1e-150});
}

inline std::string dead_field_name(const ::testing::TestParamInfo<DeadFieldCase>& c) { return c.param.name; }

inline void march_from_scaled_start(Gridmod& g, const Profile& cwater, double start_scale)
{
    forward_reset(g);
    for (int i = 1; i <= NZ; ++i) g.UOBS(i, 0) = cscale(start_scale, g.USTART(i));
    PESTEP(g, cwater);
}

}  // namespace pemarch::test
