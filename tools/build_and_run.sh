#!/usr/bin/env bash
# Builds the program alone (Release, no tests, so no GoogleTest needed) in build/ and runs it on
# the shipped example in run/. An input.inp already in run/ (one the user edited) is kept.
# As root, installs what a fresh Debian machine lacks; otherwise prints the apt-get line.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/debian_packages.sh
need_packages "tools/build_and_run.sh" cmake g++ make
jobs=$(bounded_jobs 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPEMARCH_BUILD_TESTS=OFF
cmake --build build -j "$jobs" --target pemarch
mkdir -p run
if [ -e run/input.inp ]; then
  echo "tools/build_and_run.sh: keeping run/input.inp (remove it to start again from the example)" >&2
else
  cp examples/input.inp run/input.inp
fi
cd run
exec ../build/pemarch
