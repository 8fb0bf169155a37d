#!/usr/bin/env bash
# A Release and a Debug build give byte-identical outputs.
#
# Builds the "release" preset (build/) and the "debug" preset (build-debug/, -O0, program
# only), makes one whole run of the example environment with each and compares the five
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
tools/run_example.sh build/pemarch build-debug/example-release
tools/run_example.sh build-debug/pemarch build-debug/example-debug build-debug/example-release
