#!/usr/bin/env bash
# One whole run under ThreadSanitizer: the marches of the checks run side by side on the task
# pool, so a data race among them (or with the full march and the loss file) would be reported.
#
# Builds the program alone with -fsanitize=thread in build-tsan/ (RelWithDebInfo), runs it on the
# reference environment with at least two threads, and compares its outputs byte for byte with
# the reference. Any report of ThreadSanitizer fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMARCH_WERROR=ON -DPEMARCH_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target pemarch
export TSAN_OPTIONS=halt_on_error=1:exitcode=66
tools/run_example.sh build-tsan/pemarch build-tsan/example tests/data/summer_thermocline
