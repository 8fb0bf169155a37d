#!/usr/bin/env bash
# Builds the benchmarks (Release, warnings as errors) in build-bench/ and runs them: the marches,
# the operator set-up and the boundary history sum (bench_marches), then the whole program as a
# process (bench_program). Arguments go to both, e.g. --benchmark_filter=PESTEP_B or
# --benchmark_out=marches.json; set BENCH_ONLY=marches or BENCH_ONLY=program to run one.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f /usr/lib/x86_64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q libbenchmark-dev
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPEMARCH_WERROR=ON \
  -DPEMARCH_BUILD_BENCH=ON -DPEMARCH_BUILD_TESTS=OFF
cmake --build build-bench -j "$(nproc)" --target bench_marches bench_program

only=${BENCH_ONLY:-}
if [ -z "$only" ] || [ "$only" = marches ]; then build-bench/bench/bench_marches "$@"; fi
if [ -z "$only" ] || [ "$only" = program ]; then build-bench/bench/bench_program "$@"; fi
