#!/usr/bin/env bash
# Checks a built add-in: it exports exactly the four entry points, hands glibc
# no code to call later without the library's DSO handle, and (for builds
# without sanitizers) NEEDED lists only glibc libraries.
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

# These register handlers for the whole process with no DSO handle: glibc
# would keep them past dlclose and call into the unloaded code (at the next
# fork, at exit). Their DSO-aware forms come from libc_nonshared.a.
undefined=$(nm -D --undefined-only "$so" | awk '{print $2}' | sed 's/@.*//')
for name in pthread_atfork atexit on_exit at_quick_exit; do
  if grep -qx "$name" <<<"$undefined"; then
    echo "FAIL: $so imports $name, whose handlers outlive dlclose"
    status=1
  fi
done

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
