// The marches over a range-dependent section whose profile changes at every range step against
// the range-independent marches, on the program's grid and the environment of the test input.
//
// Two model states: one holds the trajectory of the range-independent profile, the other that of
// a section with a node at every range step, its profile warmed by 1 mm/s per step (every step's
// operators are formed again). Each benchmark marches on its own state, so the two alternate in one
// run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "adjoint/pestep_B.hpp"
#include "bench_support.hpp"
#include "driver/checks.hpp"
#include "driver/run.hpp"
#include "environment/initial.hpp"
#include "forward/pestep.hpp"
#include "forward/section_operators.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch::bench {
namespace {

constexpr int REPETITIONS = 10;

struct States {
    GridmodPtr flat = make_gridmod();
    GridmodPtr varying = make_gridmod();
    std::unique_ptr<DriverProfiles> profiles = std::make_unique<DriverProfiles>();
    Array1<double> ranges{"profile_ranges", 1, NR};
    Array2<double> speeds{"section", 1, NZ, 1, NR};
    Array2<double> direction{"section direction", 1, NZ, 1, NR};
    std::unique_ptr<SectionWork> section = std::make_unique<SectionWork>(DEFAULT_GRID);
    std::vector<double> kernel = std::vector<double>(static_cast<std::size_t>(NZ) * NR);

    States()
    {
        DriverProfiles& p = *profiles;
        INITIAL(*flat, PEMARCH_BENCH_INPUT, p.CWATER);
        INITIAL(*varying, PEMARCH_BENCH_INPUT, p.CWATER);
        make_direction(p.CWATERD);
        for (int n = 1; n <= NR; ++n) {
            ranges(n) = n * DR;
            for (int i = 1; i <= NZ; ++i) {
                speeds(i, n) = p.CWATER(i) + 0.001 * n;
                direction(i, n) = p.CWATERD(i);
            }
        }
        forward_reset(*flat);
        PESTEP(*flat, p.CWATER);
        forward_reset(*varying);
        pestep_section(*varying, ranges, speeds, *section);
    }
};

States& states()
{
    static States s;
    return s;
}

void seed(Gridmod& g)
{
    g.POBSB.fill(0.0);
    for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) g.POBSB(j, NR) = g.POBS(j, NR);
}

void BM_forward_range_independent(benchmark::State& state)
{
    States& s = states();
    for (auto _ : state) {
        PESTEP(*s.flat, s.profiles->CWATER);
        benchmark::ClobberMemory();
    }
}

void BM_forward_every_step_changing(benchmark::State& state)
{
    States& s = states();
    for (auto _ : state) {
        pestep_section(*s.varying, s.ranges, s.speeds, *s.section);
        benchmark::ClobberMemory();
    }
}

void BM_tangent_range_independent(benchmark::State& state)
{
    States& s = states();
    for (auto _ : state) {
        PESTEP_D(*s.flat, s.profiles->CWATER, s.profiles->CWATERD);
        benchmark::ClobberMemory();
    }
}

void BM_tangent_every_step_changing(benchmark::State& state)
{
    States& s = states();
    for (auto _ : state) {
        pestep_d_section(*s.varying, s.ranges, s.speeds, s.direction, *s.section);
        benchmark::ClobberMemory();
    }
}

void BM_adjoint_range_independent(benchmark::State& state)
{
    States& s = states();
    for (auto _ : state) {
        state.PauseTiming();
        seed(*s.flat);
        s.profiles->CWATERB.fill(0.0);
        state.ResumeTiming();
        PESTEP_B(*s.flat, s.profiles->CWATER, s.profiles->CWATERB);
        benchmark::ClobberMemory();
    }
}

// The adjoint march over the section, giving the sensitivity kernel at every step.
void BM_adjoint_every_step_changing(benchmark::State& state)
{
    States& s = states();
    for (auto _ : state) {
        state.PauseTiming();
        seed(*s.varying);
        state.ResumeTiming();
        pestep_b_section(*s.varying, s.ranges, s.speeds, *s.section, s.kernel.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_forward_range_independent)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_forward_every_step_changing)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_tangent_range_independent)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_tangent_every_step_changing)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_adjoint_range_independent)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_adjoint_every_step_changing)->Apply(repeated<REPETITIONS>);

}  // namespace
}  // namespace pemarch::bench
