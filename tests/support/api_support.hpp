// Shared helpers for the tests of the public interface: the reference case's environment, seeded
// random values, bit-for-bit comparison of results, their inner product and the gradient check of
// a model.
//
// Include it after any internal header (the public header's using-directive must not meet their
// names).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <vector>

#include "pemarch/pemarch.hpp"
#include "support/same_bits.hpp"

namespace pemarch::api {
// The grid in test names and failure messages.
inline void PrintTo(const Grid& g, std::ostream* out)
{
    *out << g.depth_points << " x " << g.depth_step << " m, " << g.range_steps << " x " << g.range_step
         << " m";
}
}  // namespace pemarch::api

namespace pemarch::test {

// The values of the reference case tests/data/summer_thermocline, as in its input file; a test
// changes some of them before make().
struct SummerValues {
    double frequency = 150.0, source_depth = 30.0, c0 = 1500.0;
    std::vector<double> depths{0.0, 20.0, 40.0, 60.0, 100.0, 150.0, 240.0};
    std::vector<double> speeds{1535.0, 1533.5, 1521.0, 1502.0, 1491.0, 1488.5, 1489.0};
    double rhow = 1.0, attw = 0.0, cb = 1650.0, rhob = 1.8, attb = 0.8;

    api::Environment make() const
    {
        return api::Environment(frequency, source_depth, c0, depths, speeds, rhow, attw, cb, rhob, attb);
    }
};

// The reference case's environment.
inline api::Environment summer() { return SummerValues{}.make(); }

// n independent values uniform in [-amplitude, amplitude], the same for the same seed.
inline std::vector<double> uniform(std::uint64_t seed, std::size_t n, double amplitude)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<double> x(n);
    for (double& v : x) v = u(rng);
    return x;
}

// As same_bits, or a message naming the first value that differs.
inline ::testing::AssertionResult same_bytes(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " values against " << b.size();
    if (same_bits(a, b)) return ::testing::AssertionSuccess();
    std::size_t k = 0;
    while (std::memcmp(&a[k], &b[k], sizeof(double)) == 0) ++k;
    return ::testing::AssertionFailure() << "value " << k << ": " << a[k] << " against " << b[k];
}

// The inner product sum_k a[k] b[k], summed in order.
inline double dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

// At the model's profile plus a bump c, the transposition identity <w, T d> = <B w, d> and B w
// against central differences of <w, loss(c)> along d; w weights the points where the loss is
// below 90 dB (near the field's nulls the loss is far from linear). `gradient` receives B w.
inline void check_gradient(api::Model& model, std::vector<double>& gradient)
{
    const api::Grid grid = model.grid();
    std::vector<double> c = model.profile();
    const std::vector<double> bump = uniform(5, c.size(), 2.0);
    for (std::size_t k = 0; k < c.size(); ++k) c[k] += bump[k];
    const std::size_t cells =
        static_cast<std::size_t>(grid.depth_points) * static_cast<std::size_t>(grid.range_steps);
    std::vector<double> w = uniform(9, cells, 1.0);
    const std::vector<double> loss = model.loss(c).values;
    for (std::size_t k = 0; k < cells; ++k)
        if (!(loss[k] < 90.0)) w[k] = 0.0;
    gradient = model.gradient(w, c);
    ASSERT_EQ(gradient.size(), c.size());
    const std::vector<double> d = uniform(13, c.size(), 1.0);
    const double lhs = dot(w, model.tangent(d, c).values);
    const double rhs = dot(gradient, d);
    EXPECT_NEAR(lhs, rhs, 1e-10 * std::abs(rhs));
    // Truncation ~h^2, rounding ~eps |J|/h: h = 1e-4 m/s along a direction of unit-size components.
    const double h = 1e-4;
    std::vector<double> plus = c, minus = c;
    for (std::size_t k = 0; k < c.size(); ++k) {
        plus[k] += h * d[k];
        minus[k] -= h * d[k];
    }
    const double central = (dot(w, model.loss(plus).values) - dot(w, model.loss(minus).values)) / (2.0 * h);
    EXPECT_NEAR(central, rhs, 1e-6 * std::abs(rhs));
}

// A seed of uniform values in [-1, 1] (generator `seed`) on the points of the model's loss below
// 100 dB, where the loss is smooth in the profile, zero elsewhere.
inline std::vector<double> smooth_loss_seed(api::Model& model, unsigned seed)
{
    const std::vector<double> loss = model.loss().values;
    std::vector<double> w = uniform(seed, loss.size(), 1.0);
    for (std::size_t k = 0; k < w.size(); ++k)
        if (loss[k] > 100.0) w[k] = 0.0;
    return w;
}

// The profile derivatives of `model` at its profile for a seed w and a direction d: the
// transposition identity <w, T d> = <B w, d> to 1e-10; central differences of J = <w, loss> along
// d whose error falls as h^2 over `steps` (each half the one before: a ratio 4 within
// `order_tolerance`) and, at the step `small` (where rounding is still far below it), within 1e-6
// of the tangent.
inline void check_profile_derivatives(api::Model& model, const std::vector<double>& w,
                                      const std::vector<double>& d, std::initializer_list<double> steps,
                                      double order_tolerance, double small)
{
    const std::vector<double> c = model.profile();
    const std::vector<double> t = model.tangent(d).values;
    const std::vector<double> g = model.gradient(w);
    EXPECT_NEAR(dot(t, w) / dot(g, d), 1.0, 1e-10);
    const auto J = [&](double h) {
        std::vector<double> p = c;
        for (std::size_t k = 0; k < p.size(); ++k) p[k] += h * d[k];
        return dot(model.loss(p).values, w);
    };
    const auto difference = [&](double h) { return (J(h) - J(-h)) / (2.0 * h); };
    const double exact = dot(t, w);
    double previous = 0.0;
    for (double h : steps) {
        const double error = std::abs(difference(h) - exact);
        if (previous > 0.0) {
            EXPECT_NEAR(previous / error, 4.0, order_tolerance) << "h " << h;
        }
        previous = error;
    }
    EXPECT_NEAR(difference(small) / exact, 1.0, 1e-6);
}

}  // namespace pemarch::test
