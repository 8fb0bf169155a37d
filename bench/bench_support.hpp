// Shared settings of the benchmarks.
//
// Timings on a shared machine drift by up to a factor 2 between runs, so every benchmark is
// repeated and reports the minimum (the least disturbed repetition) and the median beside the
// mean, spread and maximum of its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace pemarch::bench {

inline double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
inline double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Repetitions of b in unit Unit, reported as their aggregates only (mean, median, stddev, cv,
// min, max): BENCHMARK(f)->Apply(repeated<10>).
template <int Repetitions, benchmark::TimeUnit Unit = benchmark::kMillisecond>
void repeated(benchmark::internal::Benchmark* b)
{
    b->Unit(Unit)
        ->Repetitions(Repetitions)
        ->ComputeStatistics("min", minimum)
        ->ComputeStatistics("max", maximum)
        ->ReportAggregatesOnly(true);
}

}  // namespace pemarch::bench
