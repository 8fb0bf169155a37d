#!/usr/bin/env bash
# Fuzzes the input reader (INITIAL) with libFuzzer for a bounded time.
#
#   tools/fuzz.sh [SECONDS]        default 120
#
# Builds fuzz/fuzz_initial with the "fuzz" preset (clang, build-fuzz/, address and
# undefined-behaviour sanitizers, coverage instrumentation) and runs it on a working copy of the
# seed corpus fuzz/corpus/ in build-fuzz/corpus/, which grows from run to run. A crash, a
# sanitizer report, an uncaught exception, a hang (-timeout) or an allocation above the limit
# leaves its input in build-fuzz/findings/ and makes the script exit non-zero; turn each into a
# case of tests/test_initial.cpp. Exits 2 without fuzzing when clang or its libFuzzer runtime
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
build=build-fuzz

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang and clang++ are needed (Debian: apt-get install clang)" >&2
  exit 2
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
  2>/dev/null; then
  echo "fuzz.sh: clang cannot link libFuzzer (Debian: apt-get install libclang-rt-dev)" >&2
  exit 2
fi

# A target that does not build is a failure, not a reason to skip (exit 1, not 2).
cmake --preset fuzz >/dev/null || { echo "fuzz.sh: configuring the fuzz build failed" >&2; exit 1; }
cmake --build --preset fuzz -j "$(nproc)" || { echo "fuzz.sh: the fuzz target does not build" >&2; exit 1; }

mkdir -p "$build/corpus" "$build/findings"
for seed in fuzz/corpus/*; do
  [ -e "$build/corpus/${seed##*/}" ] || cp "$seed" "$build/corpus/"
done
# Model state of about 300 MB plus the sanitizers' shadow: 2 GB of RSS is ample, and any single
# allocation of more than 512 MB (the model state is one of about 300 MB) is a finding.
# The fuzzer's progress goes to build-fuzz/fuzz.log; shown are its totals, or its end on a finding.
log="$build/fuzz.log"
status=0
"$build/fuzz/fuzz_initial" "$build/corpus" \
  -dict=fuzz/initial.dict -max_len=4096 -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/findings/" \
  >"$log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  tail -n 80 "$log" >&2
  echo "fuzz.sh: finding (exit status $status) in $build/findings/, log in $log" >&2
  [ $status -ne 2 ] || status=1  # 2 means "cannot fuzz" to the caller
  exit $status
fi
grep -E '^(Done|stat::)' "$log"
