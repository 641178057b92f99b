#!/usr/bin/env bash
# Checks a built add-in: it exports exactly the four entry points, and (for
# builds without sanitizers) NEEDED lists only glibc libraries.
# Usage: check_deliverable.sh <file.so> [sanitizers]
set -euo pipefail
so=$1
sanitize=${2:-}
status=0

exports=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TtWwDdBbRrVviu]$/ {print $3}' | sed 's/@.*//' | sort -u)
expected=$(printf '%s\n' DestroyObject GetAttachType GetClassNames GetClassObject | sort)
if [[ "$exports" != "$expected" ]]; then
  echo "FAIL: exported symbols differ from the four entry points:"
  diff <(echo "$expected") <(echo "$exports") || true
  status=1
else
  echo "exports: $(echo $exports)"
fi

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
if [[ -z $sanitize ]]; then
  for lib in $needed; do
    case $lib in
      libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1 | libresolv.so.2 | ld-linux*.so.* ) ;;
      *)
        echo "FAIL: $so needs $lib (only glibc libraries allowed)"
        status=1
        ;;
    esac
  done
fi
exit $status
