#!/usr/bin/env bash
# A Release and a Debug build give byte-identical outputs.
#
# Builds the "release" preset (build/) and the "debug" preset (build-debug/, -O0, program
# only), makes one whole run of the example and of the 3 kHz environment with each and compares the five
# outputs byte for byte. The same flags (-ffp-contract=off, no fast-math) hold for every build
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
