#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a few seconds over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
build_root=${BUILD_ROOT:-$(pwd)/build}
dir=$build_root/fuzz
seconds=${FUZZ_SECONDS:-10}
cmake --preset fuzz -B "$dir" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
for source in $(find fuzz -name '*_fuzz.cpp' | sort); do
  name=$(basename "$source" .cpp)
  corpus=fuzz/corpus/$name
  work=$dir/corpus-$name
  mkdir -p "$work"
  [[ -d $corpus ]] && cp -r "$corpus"/. "$work"/
  echo "--- $name (${seconds}s)"
  "$dir/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>&1 | tail -3
done
