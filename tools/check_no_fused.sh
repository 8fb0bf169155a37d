#!/usr/bin/env bash
# Fails if any of the given binaries (libraries, programs, Python extension modules) contains a
# fused multiply-add instruction of the vfmadd/vfmsub/vfnmadd/vfnmsub families (their add-sub
# forms included). The model's arithmetic rounds each product and each sum separately; such an
# instruction, in any code path the processor may take, would round differently.
#
#   tools/check_no_fused.sh FILE...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
command -v objdump >/dev/null || { echo "$0: objdump not found (Debian: binutils)" >&2; exit 2; }
status=0
for f in "$@"; do
  [ -f "$f" ] || { echo "$0: $f: no such file" >&2; exit 2; }
  found=$(objdump -d --no-show-raw-insn "$f" | grep -E '^\s*[0-9a-f]+:\s+vfn?m(add|sub)' || true)
  if [ -n "$found" ]; then
    echo "$f: fused multiply-add instructions:" >&2
    echo "$found" | head -20 >&2
    status=1
  else
    echo "$f: no fused multiply-add instructions"
  fi
done
exit $status
