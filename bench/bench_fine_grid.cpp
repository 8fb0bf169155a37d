// One forward, tangent-linear and adjoint march on a finer grid than the program's: 480 depth
// points 0.5 m apart (the same 240 m of water) and 8000 range steps of 2.5 m (the same 20 km),
// four times the grid points and four times the boundary history terms. Reports the time per
// march and the memory of the histories each march writes (`family_MiB`) and the process's peak
// resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>

#include "adjoint/pestep_B.hpp"
#include "bench_support.hpp"
#include "environment/environment.hpp"
#include "environment/initial.hpp"
#include "forward/pestep.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch::bench {
namespace {

constexpr Grid FINE{480, 0.5, 8000, 2.5};

struct FineModel {
    GridmodPtr g = make_gridmod(FINE);
    Profile CWATER{"CWATER", FINE.NZ};
    Profile CWATERD{"CWATERD", FINE.NZ};
    Profile CWATERB{"CWATERB", FINE.NZ};

    FineModel()
    {
        set_up_environment(*g, read_environment(PEMARCH_BENCH_INPUT), CWATER);
        for (int i = 1; i <= FINE.NZ; ++i)
            CWATERD(i) = 20.0 * std::sin(2.0 * i * 3.141592653589793 / FINE.NZ);
        forward();
    }
    void forward()
    {
        for (int i = 1; i <= FINE.NZ; ++i) g->UOBS(i, 0) = g->USTART(i);
        PESTEP(*g, CWATER);
    }
};

FineModel& model()
{
    static FineModel m;
    return m;
}

void report(benchmark::State& state)
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
    state.counters["family_MiB"] = static_cast<double>(gridmod_bytes(FINE)) / 3.0 / (1 << 20);
}

void BM_fine_PESTEP(benchmark::State& state)
{
    FineModel& m = model();
    for (auto _ : state) {
        m.forward();
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_fine_PESTEP_D(benchmark::State& state)
{
    FineModel& m = model();
    for (auto _ : state) {
        PESTEP_D(*m.g, m.CWATER, m.CWATERD);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_fine_PESTEP_B(benchmark::State& state)
{
    FineModel& m = model();
    Gridmod& g = *m.g;
    for (auto _ : state) {
        state.PauseTiming();
        for (int j = 20; j <= 420; j += 4) g.POBSB(j, FINE.NR) = g.POBS(j, FINE.NR);
        m.CWATERB.fill(0.0);
        state.ResumeTiming();
        PESTEP_B(g, m.CWATER, m.CWATERB);
        benchmark::ClobberMemory();
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_fine_PESTEP)->Apply(repeated<5>);
BENCHMARK(BM_fine_PESTEP_D)->Apply(repeated<5>);
BENCHMARK(BM_fine_PESTEP_B)->Apply(repeated<5>);

}  // namespace pemarch::bench
