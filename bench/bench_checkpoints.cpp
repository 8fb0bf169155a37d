// Gradients under a memory limit: a model that keeps checkpoints of its forward march against one
// that stores the whole trajectory, through the public interface, on 480 depth points 0.5 m apart
// (240 m of water) with range steps of 5 m.
//
//   BM_gradient/<steps>/<limit MiB>: one gradient of a new profile (its forward march included,
//     the profile changed by a bit each iteration) after a first, untimed one; limit 0 for the
//     whole trajectory;
//   BM_loss/<steps>: the forward march alone, for the cost of the recomputation.
//
// Counters: model_MiB (what the model holds, Model::bytes), peak_rss_MiB (the process's peak
// resident memory since the benchmark began, where the system lets it be reset; else since the
// process began), stretch (W, steps between checkpoints), recomputed (range steps marched again
// per gradient, in units of NR: the stated recomputation). Pair the two gradients of one range in
// one run: taskset -c N bench_checkpoints --benchmark_filter='/8000/'
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "pemarch/pemarch.hpp"

namespace pemarch::bench {
namespace {

api::Environment summer()
{
    return api::Environment(150.0, 30.0, 1500.0, {0.0, 20.0, 40.0, 60.0, 100.0, 150.0, 240.0},
                            {1535.0, 1533.5, 1521.0, 1502.0, 1491.0, 1488.5, 1489.0}, 1.0, 0.0, 1650.0, 1.8,
                            0.8);
}

double status_mib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size() + 1)) / 1024.0;
    return 0.0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

api::Grid grid_of(int steps) { return api::Grid{480, 0.5, steps, 5.0}; }

void BM_gradient(benchmark::State& state)
{
    const int steps = static_cast<int>(state.range(0));
    const double limit = static_cast<double>(state.range(1)) * (1 << 20);
    reset_peak();
    api::Model m(summer(), grid_of(steps), api::ModelOptions{{}, 0, limit});
    std::vector<double> seed(static_cast<std::size_t>(480) * static_cast<std::size_t>(steps), 0.0);
    for (int i = 0; i < 480; i += 4) seed[static_cast<std::size_t>(steps - 1) * 480 + i] = 1.0;
    std::vector<double> c = m.profile();
    // One gradient first, untimed: the histories' pages are touched once, as in any later call.
    benchmark::DoNotOptimize(m.gradient(seed, c));
    long long recomputed = 0, gradients = 0;
    for (auto _ : state) {
        c[100] = std::nextafter(c[100], 2000.0);  // a new profile: its forward march too
        const long long before = m.recomputed_steps();
        benchmark::DoNotOptimize(m.gradient(seed, c));
        recomputed += m.recomputed_steps() - before;
        ++gradients;
    }
    state.counters["model_MiB"] = m.bytes() / (1 << 20);
    state.counters["peak_rss_MiB"] = status_mib("VmHWM:");
    state.counters["stretch"] = m.stretch_steps();
    state.counters["recomputed"] = static_cast<double>(recomputed) / static_cast<double>(gradients) / steps;
}

void BM_loss(benchmark::State& state)
{
    const int steps = static_cast<int>(state.range(0));
    api::Model m(summer(), grid_of(steps), api::ModelOptions{{}, 0, 1024.0 * (1 << 20)});
    std::vector<double> c = m.profile();
    benchmark::DoNotOptimize(m.loss(c));
    for (auto _ : state) {
        c[100] = std::nextafter(c[100], 2000.0);
        benchmark::DoNotOptimize(m.loss(c));
    }
}

// 40 km, where both fit: the whole trajectory (about 1.2 GB), a 1 GiB limit (one stretch) and a
// 128 MiB one (several); 200 km under a 1 GiB limit.
BENCHMARK(BM_gradient)
    ->Args({8000, 0})
    ->Args({8000, 1024})
    ->Args({8000, 128})
    ->Apply(repeated<5>)
    ->Iterations(1);
BENCHMARK(BM_loss)->Arg(8000)->Arg(40000)->Apply(repeated<5>)->Iterations(1);
BENCHMARK(BM_gradient)->Args({40000, 1024})->Apply(repeated<2, benchmark::kSecond>)->Iterations(1);
// The whole trajectory at 200 km, for the comparison where the machine has the memory (about 2.2
// GB resident for a gradient, 6 GB of address space): run it alone, --benchmark_filter='/40000/0/'.
BENCHMARK(BM_gradient)->Args({40000, 0})->Apply(repeated<2, benchmark::kSecond>)->Iterations(1);

}  // namespace
}  // namespace pemarch::bench
