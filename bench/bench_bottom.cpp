// The cost of the gradient with respect to the bottom half-space against the profile's adjoint
// march on the same trajectory (the environment of the test input, the program's grid), and how
// its kernel work grows with the number of range steps.
//
// The bottom gradient is the adjoint march with three more statements per step (the bottom
// adjoint march), plus two pieces of O(NR^2) work: the kernel's derivative dG0/dTHETA (once per
// environment) and the two boundary sums over the trajectory (once per forward march).
#include <benchmark/benchmark.h>

#include <memory>

#include "adjoint/pestep_B.hpp"
#include "bench_support.hpp"
#include "bottom/bottom_terms.hpp"
#include "driver/checks.hpp"
#include "driver/run.hpp"
#include "environment/initial.hpp"
#include "forward/pestep.hpp"

namespace pemarch::bench {
namespace {

constexpr int REPETITIONS = 10;

struct BottomState {
    GridmodPtr grid;
    Profile CWATER, CWATERB;
    std::unique_ptr<BottomWork> bottom;

    explicit BottomState(const Grid& shape)
        : grid(make_gridmod(shape)),
          CWATER("CWATER", shape.NZ),
          CWATERB("CWATERB", shape.NZ),
          bottom(std::make_unique<BottomWork>(shape))
    {
        Gridmod& g = *grid;
        INITIAL(g, PEMARCH_BENCH_INPUT, CWATER);
        forward_reset(g);
        PESTEP(g, CWATER);
        bottom_kernel(g, *bottom);
        bottom_sums(g, *bottom);
    }
};

BottomState& program_grid()
{
    static BottomState s(DEFAULT_GRID);
    return s;
}

// The gradient check's seed: POBSB(j, NR) = POBS(j, NR) at the observation points.
void seed(Gridmod& g, Profile& CWATERB)
{
    g.POBSB.fill(0.0);
    CWATERB.fill(0.0);
    for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) g.POBSB(j, g.NR) = g.POBS(j, g.NR);
}

void BM_profile_adjoint(benchmark::State& state)
{
    BottomState& s = program_grid();
    for (auto _ : state) {
        state.PauseTiming();
        seed(*s.grid, s.CWATERB);
        state.ResumeTiming();
        PESTEP_B(*s.grid, s.CWATER, s.CWATERB);
        benchmark::ClobberMemory();
    }
}

void BM_bottom_adjoint(benchmark::State& state)
{
    BottomState& s = program_grid();
    for (auto _ : state) {
        state.PauseTiming();
        seed(*s.grid, s.CWATERB);
        state.ResumeTiming();
        benchmark::DoNotOptimize(pestep_b_bottom(*s.grid, s.CWATER, s.CWATERB, *s.bottom));
        benchmark::ClobberMemory();
    }
}

// The kernel's derivative and the trajectory's boundary sums on a grid of NR = range(0) steps
// (8 depth points: the work does not depend on them).
BottomState& grid_of(int nr)
{
    static std::unique_ptr<BottomState> s;
    if (!s || s->grid->NR != nr) {
        s.reset();
        s = std::make_unique<BottomState>(Grid{8, 30.0, nr, 5.0});
    }
    return *s;
}

void BM_bottom_kernel(benchmark::State& state)
{
    BottomState& s = grid_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bottom_kernel(*s.grid, *s.bottom);
        benchmark::ClobberMemory();
    }
}

void BM_bottom_sums(benchmark::State& state)
{
    BottomState& s = grid_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bottom_sums(*s.grid, *s.bottom);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_profile_adjoint)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_bottom_adjoint)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_bottom_kernel)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_bottom_sums)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Apply(repeated<REPETITIONS>);

}  // namespace
}  // namespace pemarch::bench
