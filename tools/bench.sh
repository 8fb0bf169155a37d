#!/usr/bin/env bash
# Builds the benchmarks (Release, warnings as errors) in build-bench/ and runs them: the marches,
# the operator set-up and the boundary history sum (bench_marches), then the whole program as a
# process (bench_program): the program alone, the program against the run in its literal order
# (pemarch_literal) in interleaved pairs under `taskset -c 0` and `taskset -c 0,1`, and MAIN on
# 1..16 threads for the peak resident memory; then the batches of the public interface against its
# single calls under `taskset -c 0` (bench_batches); a band of 16 frequencies against 16 sequential
# models under `taskset -c 0-3` (bench_band). Arguments go to every benchmark run, e.g.
# --benchmark_filter=PESTEP_B or --benchmark_out=marches.json; set BENCH_ONLY=marches,
# BENCH_ONLY=program, BENCH_ONLY=pairs, BENCH_ONLY=batches or BENCH_ONLY=band to run one part.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f /usr/lib/x86_64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q libbenchmark-dev
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPEMARCH_WERROR=ON \
  -DPEMARCH_BUILD_BENCH=ON -DPEMARCH_BUILD_TESTS=OFF
cmake --build build-bench -j "$(nproc)" --target bench_marches bench_program bench_batches bench_formats bench_band pemarch pemarch_literal

only=${BENCH_ONLY:-}
if [ -z "$only" ] || [ "$only" = marches ]; then build-bench/bench/bench_marches "$@"; fi
if [ -z "$only" ] || [ "$only" = program ]; then
  build-bench/bench/bench_program --benchmark_filter='BM_program$|BM_threads' "$@"
fi
if [ -z "$only" ] || [ "$only" = program ] || [ "$only" = pairs ]; then
  for cpus in 0 0,1; do
    echo "== taskset -c $cpus"
    taskset -c "$cpus" build-bench/bench/bench_program --benchmark_filter=BM_program_vs_literal "$@"
  done
fi
if [ -z "$only" ] || [ "$only" = formats ]; then build-bench/bench/bench_formats "$@"; fi
if [ -z "$only" ] || [ "$only" = batches ]; then
  echo "== taskset -c 0"
  taskset -c 0 build-bench/bench/bench_batches "$@"
fi
if [ -z "$only" ] || [ "$only" = band ]; then
  echo "== taskset -c 0-3"
  taskset -c 0-3 build-bench/bench/bench_band "$@"
fi
