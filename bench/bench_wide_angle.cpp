// The cost of a march against the range-step scheme: the narrow-angle march (wide_angle 0), the
// wide-angle (1,1) form (wide_angle 1) and the split-step Padé forms of 2, 4 and 8 terms
// (wide_angle 2, 4, 8), through the public interface on the reference
// environment and the default grid, forward (loss), tangent-linear and adjoint (gradient), each
// scheme on its own model so that the two alternate in one run (run it under taskset -c N).
// A forward march is forced by a profile whose bits change (a sign of zero at one point); the
// derivative marches run on the stored trajectory.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "pemarch/pemarch.hpp"

namespace pemarch::bench {
namespace {

struct Models {
    pemarch::Environment environment = pemarch::read_input(PEMARCH_BENCH_INPUT);
    std::unique_ptr<pemarch::Model> scheme[pemarch::MAX_WIDE_ANGLE_TERMS + 1];
    std::vector<double> direction, seed;
    // Alternates between 0 and 1e-9 from one march to the next, across the benchmark's runs too
    // (a run of one iteration would otherwise march the profile its last run stored).
    double shift = 0.0;

    Models()
    {
        for (int n : {0, 1, 2, 4, 8}) {
            pemarch::ModelOptions o;
            o.wide_angle = n;
            scheme[n] = std::make_unique<pemarch::Model>(environment, pemarch::Grid{}, o);
        }
        const std::size_t nz = scheme[0]->profile().size();
        direction.assign(nz, 0.0);
        for (std::size_t i = 0; i < nz; ++i) direction[i] = 0.01 * static_cast<double>(i % 7) - 0.03;
        seed.assign(nz * 4000, 0.0);
        for (std::size_t k = 0; k < seed.size(); k += 37) seed[k] = 1.0;
    }
};

Models& models()
{
    static Models m;
    return m;
}

void BM_forward(benchmark::State& state)
{
    pemarch::Model& m = *models().scheme[state.range(0)];
    std::vector<double> c = m.profile();
    double& shift = models().shift;
    for (auto _ : state) {
        shift = shift == 0.0 ? 1e-9 : 0.0;  // a new profile each time: the march is not skipped
        c[0] = m.profile()[0] + shift;
        benchmark::DoNotOptimize(m.loss(c).values.data());
    }
}

void BM_tangent(benchmark::State& state)
{
    pemarch::Model& m = *models().scheme[state.range(0)];
    m.loss();
    for (auto _ : state) benchmark::DoNotOptimize(m.tangent(models().direction).values.data());
}

void BM_adjoint(benchmark::State& state)
{
    pemarch::Model& m = *models().scheme[state.range(0)];
    m.loss();
    for (auto _ : state) benchmark::DoNotOptimize(m.gradient(models().seed).data());
}

BENCHMARK(BM_forward)
    ->ArgName("wide_angle")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tangent)
    ->ArgName("wide_angle")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_adjoint)
    ->ArgName("wide_angle")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pemarch::bench
