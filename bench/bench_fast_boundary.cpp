// The exact boundary convolution against the fast one (32 exponentials) through the public
// interface: a forward march (Model::loss, the trajectory dropped before each) and an adjoint
// march (Model::gradient on the stored trajectory) at 20, 50, 100 and 200 km, 240 x 1 m depth
// points and 5 m range steps. The counters give the time per range step: the exact march's grows
// with NR (its history sum has n terms at step n), the fast one's should not.
//
// One model at a time (the exact 200 km model reserves about 3 GB); each benchmark makes its own
// and marches once before the timing, so that no first touch of a history's pages is timed, and
// the results are served from the heap (below).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "pemarch/pemarch.hpp"

namespace {

constexpr int FAST_TERMS = 32;

// The loss a call returns (NZ x NR doubles: 77 MB at 200 km) is above the C library's largest
// threshold for mapping an allocation of its own, so each call would map fresh pages and fault
// on every one of them (about 19,000 at 200 km), a cost of the result's size, not of the march.
// Served from the heap instead, a call reuses the pages of the one before.
[[maybe_unused]] const bool results_from_the_heap = [] {
    // (The threshold itself cannot be raised beyond 32 MiB: no mapping at all, and no trimming.)
    return mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
}();

struct Case {
    std::unique_ptr<pemarch::Model> model;
    std::vector<double> profile, other, seed;
};

Case make_case(int range_steps, int terms)
{
    const pemarch::Environment e = pemarch::read_input(PEMARCH_BENCH_INPUT);
    const pemarch::Grid grid{240, 1.0, range_steps, 5.0};
    pemarch::ModelOptions options;
    options.boundary_terms = terms;
    Case c;
    c.model = std::make_unique<pemarch::Model>(e, grid, options);
    c.profile = c.model->profile();
    c.other = c.profile;
    c.other[100] += 1e-3;  // a second profile, so that every loss() marches
    c.seed.assign(static_cast<std::size_t>(240) * static_cast<std::size_t>(range_steps), 0.0);
    for (std::size_t k = 0; k < c.seed.size(); k += 97) c.seed[k] = 1.0;
    return c;
}

void per_step(benchmark::State& state, int range_steps)
{
    state.counters["ns_per_step"] =
        benchmark::Counter(static_cast<double>(range_steps) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_forward(benchmark::State& state)
{
    const int nr = static_cast<int>(state.range(0));
    Case c = make_case(nr, static_cast<int>(state.range(1)));
    // The histories' pages touched once before the timing.
    c.model->loss(c.other);
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        benchmark::DoNotOptimize(c.model->loss(odd ? c.other : c.profile));
    }
    per_step(state, nr);
}

void BM_gradient(benchmark::State& state)
{
    const int nr = static_cast<int>(state.range(0));
    Case c = make_case(nr, static_cast<int>(state.range(1)));
    c.model->loss(c.profile);              // the trajectory, stored once
    c.model->gradient(c.seed, c.profile);  // the adjoint's pages touched once before the timing
    for (auto _ : state) benchmark::DoNotOptimize(c.model->gradient(c.seed, c.profile));
    per_step(state, nr);
}

void arguments(benchmark::internal::Benchmark* b)
{
    for (int terms : {0, FAST_TERMS})
        for (int nr : {4000, 10000, 20000, 40000}) b->Args({nr, terms});
    b->ArgNames({"NR", "terms"})->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
    b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_forward)->Apply(arguments);
BENCHMARK(BM_gradient)->Apply(arguments);

}  // namespace
