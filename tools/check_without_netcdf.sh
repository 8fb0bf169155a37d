#!/usr/bin/env bash
# The build without the NetCDF library: configured with -DPEMARCH_NETCDF=OFF (as on a machine
# without libnetcdf-dev), the program builds, runs, and refuses --netcdf with the message that
# names the library (exit status 2), touching no file.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/debian_packages.sh
build=${1:-build-without-netcdf}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPEMARCH_WERROR=ON -DPEMARCH_NETCDF=OFF >/dev/null
cmake --build "$build" -j "$(bounded_jobs 6)" --target pemarch
program=$(realpath "$build/pemarch")
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp tests/data/summer_thermocline/input.inp "$run/"
status=0
(cd "$run" && "$program" --netcdf 2>"$run/err") || status=$?
first=$(head -n 1 "$run/err")
want='pemarch: --netcdf: this pemarch was built without the NetCDF library (libnetcdf; on Debian the package libnetcdf-dev), so it cannot write "loss.nc"; build it where the library is installed'
if [ "$status" -ne 2 ] || [ "$first" != "$want" ] || [ "$(ls "$run")" != "$(printf 'err\ninput.inp')" ]; then
  echo "check_without_netcdf: --netcdf gave status $status and: $first" >&2
  exit 1
fi
# Without --netcdf the program runs as ever: the loss alone, the reference bytes.
(cd "$run" && "$program" --loss-only)
gzip -dc tests/data/summer_thermocline/loss.out.gz | cmp - "$run/loss.out"
echo "check_without_netcdf: the build without NetCDF refuses --netcdf and runs as ever"
