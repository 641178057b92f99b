#!/usr/bin/env bash
# Builds and runs every test: x86-64, i386, AddressSanitizer (+UBSan), the
# threads tests under ThreadSanitizer, the lock rules under clang, short
# fuzz runs and the demo.
# BUILD_ROOT chooses where the build trees go (default: build/).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build_root=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh

failed=0
summary=()

run_preset() {
  local preset=$1 label=${2:-}
  local dir=$build_root/$preset
  echo "=== $preset: configure and build"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $preset: tests"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600)
  if [[ -n $label ]]; then args+=(-L "$label"); fi
  if ctest "${args[@]}" | tee "$dir/ctest.log"; then
    summary+=("$preset: $(grep -E 'tests passed|No tests were found' "$dir/ctest.log" | tail -1)")
  else
    failed=1
    summary+=("$preset: FAILED: $(grep -E 'tests passed' "$dir/ctest.log" | tail -1)")
  fi
}

run_preset x86_64
run_preset i386
run_preset asan
run_preset tsan threads

echo "=== bundle: pack both deliverables, check the manifest, load each from the archive"
if BUILD_ROOT=$build_root scripts/package.sh >/dev/null &&
   tests/platform/check_bundle.sh "$build_root/quenxa-addin.zip" \
     "$build_root/x86_64/tests/platform/platform_demo" "$build_root/i386/tests/platform/platform_demo"; then
  summary+=("bundle: packed, checked and loaded on both architectures")
else
  failed=1
  summary+=("bundle: FAILED")
fi

# The lock rules (rtl/thread_annotations.h) checked by clang: the layers and
# the deliverable build with -Wthread-safety as an error.
echo "=== tsa: build with clang's lock checks"
if cmake --preset tsa -B "$build_root/tsa" >/dev/null && cmake --build "$build_root/tsa" -j "$jobs"; then
  summary+=("tsa: built, lock rules hold")
else
  failed=1
  summary+=("tsa: FAILED to build")
fi

echo "=== bench: build only (run build/bench/bench/quenxa_bench to measure)"
if cmake --preset bench -B "$build_root/bench" >/dev/null && cmake --build "$build_root/bench" -j "$jobs"; then
  summary+=("bench: built")
else
  failed=1
  summary+=("bench: FAILED to build")
fi

if [[ -n $(find fuzz -name '*_fuzz.cpp' 2>/dev/null) ]]; then
  echo "=== fuzz: short runs"
  if BUILD_ROOT=$build_root scripts/fuzz-smoke.sh; then
    summary+=("fuzz: short runs passed")
  else
    failed=1
    summary+=("fuzz: FAILED")
  fi
fi

echo "=== demo (smoke test)"
if BUILD_ROOT=$build_root ./demo.sh >"$build_root/demo.log" 2>&1; then
  summary+=("demo: ran")
else
  failed=1
  cat "$build_root/demo.log"
  summary+=("demo: FAILED")
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $failed
