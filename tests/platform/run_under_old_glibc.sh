#!/usr/bin/env bash
# Runs the minimal host under Debian bullseye's glibc 2.31 and its own loader:
# it loads the deliverable, creates CServer and calls WriteLog, unloads it and
# forks, once with the log switched off and once on. Exit 77 (skipped) only
# when the package registry cannot be reached; any other failure to fetch
# the old C library fails, with the fetch's reason. Where the library can
# make no log (as <no-log probe> says) the host must still run both times,
# and then the log checks are skipped with the probe's reason (exit 77).
# Usage: run_under_old_glibc.sh <fetch script> <host> <library.so> <x86_64-linux-gnu|i386-linux-gnu> <no-log probe>
set -uo pipefail
fetch=$1 host=$2 library=$3 triplet=$4 no_log_probe=$5

errors=$(mktemp "${TMPDIR:-/tmp}/old_glibc_fetch.XXXXXX")
root=$("$fetch" 2>"$errors")
status=$?
reason=$(tail -n 1 "$errors")
# The skip reason stays the same text whatever the network said, so the
# summary groups both architectures' skips.
if ((status == 77)); then
  rm -f "$errors"
  echo "$reason"
  echo "SKIPPED: the package registry cannot be reached"
  exit 77
fi
if ((status != 0)); then
  head -n -1 "$errors"
  rm -f "$errors"
  echo "FAIL: ${reason:-$fetch failed ($status)}"
  exit 1
fi
rm -f "$errors"

libdir=$root/$triplet/lib/$triplet
loader=$(compgen -G "$libdir/ld-*.so" | head -1)
[[ -x $loader ]] || { echo "FAIL: no loader in $libdir"; exit 1; }
echo "loader: $loader"

no_log=$("$no_log_probe") || { echo "FAIL: $no_log_probe failed"; exit 1; }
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
  elif [[ -n $no_log ]]; then
    echo "log $mode: the host ran; its log is not checked"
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
  ((failed)) || [[ -n $no_log ]] || echo "log $mode: ok"
  rm -rf "$home"
done
if ((!failed)) && [[ -n $no_log ]]; then
  echo "SKIPPED: $no_log"
  exit 77
fi
exit $failed
