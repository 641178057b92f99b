#!/usr/bin/env bash
# Fails, naming each offender, when a built library references a glibc symbol
# version newer than the oldest glibc it must load on.
# Usage: check_glibc_floor.sh <file.so> <floor, e.g. 2.17>
set -euo pipefail
so=$1
floor=$2

report=$(objdump -T "$so" | awk -v floor="$floor" '
  function newer(a, b,   pa, pb, n, i, x, y) {
    n = split(a, pa, "."); split(b, pb, ".")
    if (length(pb) > n) n = length(pb)
    for (i = 1; i <= n; i++) {
      x = (i in pa) ? pa[i] + 0 : 0; y = (i in pb) ? pb[i] + 0 : 0
      if (x != y) return x > y
    }
    return 0
  }
  {
    for (i = 1; i < NF; i++) {
      v = $i; gsub(/[()]/, "", v)
      if (v !~ /^GLIBC_[0-9.]+$/) continue
      v = substr(v, 7)
      if (newer(v, floor)) print "offender " $NF "@GLIBC_" v
      if (newest == "" || newer(v, newest)) newest = v
    }
  }
  END { print "newest " newest }')

newest=$(sed -n 's/^newest //p' <<<"$report")
offenders=$(sed -n 's/^offender //p' <<<"$report" | sort -u)
if [[ -z $newest ]]; then
  echo "FAIL: $so references no glibc symbol version: not a dynamic library?"
  exit 1
fi
if [[ -n $offenders ]]; then
  echo "FAIL: $so needs symbols newer than glibc $floor (newest: $newest):"
  echo "$offenders"
  exit 1
fi
echo "newest glibc version referenced: $newest (floor $floor)"
