#!/usr/bin/env bash
# A Release and a Debug build give byte-identical outputs.
#
# Builds the "release" preset (build/) and the "debug" preset (build-debug/, -O0, program
# only), makes one whole run of the example and of the 3 kHz environment with each and compares the five
# outputs byte for byte, and the loss file of the split-step forms' runs on a smaller grid. The same flags (-ffp-contract=off, no fast-math) hold for every build
# type, so a difference means behaviour that depends on optimisation: undefined behaviour, an
# uninitialised value, or a compiler that reorders floating-point arithmetic. The Debug run
# takes about 13 times as long as the Release run (about 3 minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in release debug; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target pemarch
done
# The example environment, and the badly conditioned one where every last-bit choice shows.
for case in summer_thermocline thermocline_3khz; do
  CASE=$case tools/run_example.sh build/pemarch "build-debug/$case-release"
  CASE=$case tools/run_example.sh build-debug/pemarch "build-debug/$case-debug" "build-debug/$case-release"
done
# The split-step Padé forms (their kernel, history sums in vector lanes and self-starter-free
# march) on a smaller grid: the loss file of each build byte for byte.
for terms in 2 4 8; do
  for preset_dir in build build-debug; do
    out="build-debug/split_step_$terms-$(basename "$preset_dir")"
    rm -rf "$out" && mkdir -p "$out"
    cp tests/data/summer_thermocline/input.inp "$out/"
    (cd "$out" && "../../$preset_dir/pemarch" --wide-angle="$terms" --grid 120,2,800,25 >/dev/null)
  done
  cmp "build-debug/split_step_$terms-build/loss.out" "build-debug/split_step_$terms-build-debug/loss.out"
  echo "--wide-angle=$terms: Release and Debug loss files identical"
done
