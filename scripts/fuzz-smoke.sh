#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a few seconds over its corpus,
# JOBS targets at a time (each is one process on one core). Every target
# runs; those that fail are named at the end, with their output, and make
# the script exit 1. A failing input is kept in the build tree
# (<build>/fuzz/<target>-crash-...), never in the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
build_root=${BUILD_ROOT:-$(pwd)/build}
dir=$build_root/fuzz
seconds=${FUZZ_SECONDS:-10}
jobs=${JOBS:-$(nproc)}
cmake --preset fuzz -B "$dir" >/dev/null
cmake --build "$dir" -j "$jobs"

mapfile -t names < <(find fuzz -name '*_fuzz.cpp' -exec basename {} .cpp \; | sort)
status=()
# Runs the targets names[from..to) at once; their exit statuses go to status.
run_batch() {
  local from=$1 to=$2 pids=() i
  for ((i = from; i < to; i++)); do
    local name=${names[$i]} work=$dir/corpus-${names[$i]}
    mkdir -p "$work"
    if [[ -d fuzz/corpus/$name ]]; then cp -r "fuzz/corpus/$name"/. "$work"/; fi
    "$dir/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$dir/$name-" "$work" >"$dir/$name.log" 2>&1 &
    pids+=($!)
  done
  for ((i = from; i < to; i++)); do
    status[i]=0
    wait "${pids[i - from]}" || status[i]=$?
  done
}
for ((at = 0; at < ${#names[@]}; at += jobs)); do
  run_batch "$at" "$((at + jobs < ${#names[@]} ? at + jobs : ${#names[@]}))"
done

failed=()
for i in "${!names[@]}"; do
  echo "--- ${names[$i]} (${seconds}s)"
  if ((status[i] == 0)); then
    tail -3 "$dir/${names[$i]}.log"
  else
    tail -60 "$dir/${names[$i]}.log"
    failed+=("${names[$i]}")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
