#!/usr/bin/env bash
# Runs the minimal host under Debian bullseye's glibc 2.31 and its own loader:
# it loads the deliverable, creates CServer and calls WriteLog, unloads it and
# forks, once with the log switched off and once on. Exit 77 (skipped) when the old C library
# cannot be downloaded.
# Usage: run_under_old_glibc.sh <fetch script> <host> <library.so> <x86_64-linux-gnu|i386-linux-gnu>
set -uo pipefail
fetch=$1 host=$2 library=$3 triplet=$4

root=$("$fetch")
status=$?
if ((status == 77)); then
  echo "SKIPPED: the old C library could not be downloaded"
  exit 77
fi
((status == 0)) || { echo "FAIL: $fetch failed ($status)"; exit 1; }

libdir=$root/$triplet/lib/$triplet
loader=$(compgen -G "$libdir/ld-*.so" | head -1)
[[ -x $loader ]] || { echo "FAIL: no loader in $libdir"; exit 1; }
echo "loader: $loader"

failed=0
for mode in off on; do
  home=$(mktemp -d "${TMPDIR:-/tmp}/old_glibc_home.XXXXXX")
  log=$home/.dovra/protection/log
  if [[ $mode == on ]]; then
    mkdir -p "$log"
    printf 'DovraAddIn=1\n' >"$log/LogOptional.ini"
  fi
  if ! HOME=$home "$loader" --library-path "$libdir" "$host" "$library"; then
    echo "FAIL: log $mode: the host failed under $loader"
    failed=1
  elif [[ $mode == off ]]; then
    entries=$(ls -A "$log" 2>/dev/null | tr '\n' ' ')
    if [[ $entries != "LogOptional.ini " || -s $log/LogOptional.ini ]]; then
      echo "FAIL: log off: the log folder holds: $entries"
      failed=1
    fi
  elif ! grep -rqF 'ЗаписатьЛог - Ok' "$log"; then
    echo "FAIL: log on: the call is not in the log"
    failed=1
  fi
  ((failed)) || echo "log $mode: ok"
  rm -rf "$home"
done
exit $failed
