#!/usr/bin/env bash
# One whole run of a pemarch binary on the example environment of the reference outputs.
#
#   tools/run_example.sh BINARY OUT_DIR [COMPARE_DIR]
#
# Empties OUT_DIR, copies tests/data/$CASE/input.inp (CASE=summer_thermocline unless set) into it
# and runs BINARY there,
# standard output to OUT_DIR/stdout.txt; prints the elapsed time. With COMPARE_DIR, compares
# "loss.out" (or COMPARE_DIR/loss.out.gz decompressed), "tangent.dat", "adjoint.dat",
# "gradient.dat" and stdout.txt byte for byte and exits 1 naming the first file that differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BINARY OUT_DIR [COMPARE_DIR]" >&2; exit 2; }
binary=$(realpath "$1")
out=$2
compare=${3:-}

rm -rf "$out"
mkdir -p "$out"
cp "$root/tests/data/${CASE:-summer_thermocline}/input.inp" "$out/"
start=$(date +%s%N)
(cd "$out" && "$binary" >stdout.txt)
tenths=$((($(date +%s%N) - start) / 100000000))
echo "$1: whole run in $((tenths / 10)).$((tenths % 10)) s"

[ -n "$compare" ] || exit 0
status=0
for f in loss.out tangent.dat adjoint.dat gradient.dat stdout.txt; do
  if [ -f "$compare/$f" ]; then
    cmp "$out/$f" "$compare/$f" || status=1
  else
    gzip -dc "$compare/$f.gz" | cmp "$out/$f" - || status=1
  fi
done
[ $status -eq 0 ] && echo "$1: outputs identical to $compare"
exit $status
