#!/usr/bin/env bash
# Builds everything (Release, warnings as errors) and runs the whole test suite.
# As root, installs what a fresh Debian machine lacks; otherwise prints the apt-get line.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/debian_packages.sh
# The build, objdump (a test reads the machine code), GoogleTest and zlib; then Debian's Python with what the plotting tool, the Python
# module (xarray and NetCDF for Model.to_xarray) and the validation need, and the NetCDF C library (--netcdf; the build goes
# without it) with ncdump, which reads its file back (their tests are skipped without them).
need_packages "tools/test.sh" cmake g++ make binutils gzip libgtest-dev zlib1g-dev
need_packages "tools/test.sh" python3-numpy python3-scipy python3-matplotlib python3-pytest \
  pybind11-dev python3-pybind11 python3-dask python3-distributed python3-xarray python3-netcdf4 \
  libnetcdf-dev netcdf-bin ||
  echo "tools/test.sh: going on; the tests that need them are skipped" >&2
jobs=$(bounded_jobs 6)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPEMARCH_WERROR=ON -DPEMARCH_BUILD_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
