#!/usr/bin/env bash
# The unit tests and one whole run under AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Builds the "sanitize" preset (build-sanitize/: RelWithDebInfo with -fsanitize=address,undefined,
# every undefined-behaviour report fatal), runs the test suite there (the tests that run the
# program as a process run the sanitized program), then one whole run of the example
# environment, whose outputs must still equal the reference byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
tools/run_example.sh build-sanitize/pemarch build-sanitize/example tests/data/summer_thermocline
