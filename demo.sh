#!/usr/bin/env bash
# Builds both deliverables and loads each into the platform double, printing
# the road of one call.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build_root=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh

for preset in x86_64 i386; do
  dir=$build_root/$preset
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs" --target quenxa platform_demo >/dev/null
done

for preset in x86_64 i386; do
  dir=$build_root/$preset
  echo "================ $preset: $(ls "$dir"/libquenxa*.so)"
  "$dir/tests/platform/platform_demo" "$dir"/libquenxa*.so
done
