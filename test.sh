#!/usr/bin/env bash
# Builds and runs every test: x86-64 (with the benchmarks), i386,
# AddressSanitizer (+UBSan), the threads tests under ThreadSanitizer, the lock
# rules under clang, short fuzz runs, the bundle and the demo.
# Each tree's tests run in the background while the next tree builds; their
# output is printed, in order, once all have finished.
# BUILD_ROOT chooses where the build trees go (default: build/); JOBS how
# many compilers, tests and fuzz targets run at once (default: every core).
# A test that fails fails the run, even when it passes run once more; so
# does a tree whose tests ran none. The summary names every skipped test.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build_root=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
start=$SECONDS

scripts/install-deps.sh

failed=0
summary=()
failures=()
test_pids=()
test_presets=()

elapsed() { echo "$(((SECONDS - start) / 60))m$(((SECONDS - start) % 60))s"; }

echo "=== format: clang-format over the sources ($(elapsed))"
if scripts/check-format.sh; then
  summary+=("format: every source formatted")
else
  failed=1
  summary+=("format: FAILED (run scripts/check-format.sh --fix)")
fi

# Configures and builds a tree; extra arguments name the targets to build
# (default: all). Cache settings can go in CONFIGURE_ARGS.
build_tree() {
  local preset=$1 dir=$build_root/$1
  shift
  local targets=()
  if (($#)); then targets=(--target "$@"); fi
  echo "=== $preset: configure and build ($(elapsed))"
  cmake --preset "$preset" -B "$dir" ${CONFIGURE_ARGS:-} >/dev/null &&
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# Starts a tree's tests in the background; the output goes to its ctest.log.
start_tests() {
  local preset=$1 label=${2:-} dir=$build_root/$1
  local args=(--test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 600)
  if [[ -n $label ]]; then args+=(-L "$label"); fi
  echo "=== $preset: tests started in the background ($(elapsed))"
  ctest "${args[@]}" >"$dir/ctest.log" 2>&1 &
  test_pids+=($!)
  test_presets+=("$preset")
}

# Builds a tree and starts its tests; a failed build is reported and its
# tests are not run.
run_preset() {
  local preset=$1 label=$2
  shift 2
  if build_tree "$preset" "$@"; then
    start_tests "$preset" "$label"
  else
    failed=1
    summary+=("$preset: FAILED to build")
  fi
}

# The benchmarks build in the x86-64 tree: same compiler and flags as the
# bench preset, without compiling the library once more.
CONFIGURE_ARGS=-DQUENXA_BENCH=ON run_preset x86_64 ""
if [[ -x $build_root/x86_64/bench/quenxa_bench ]]; then
  summary+=("bench: built (run build/x86_64/bench/quenxa_bench to measure)")
else
  failed=1
  summary+=("bench: FAILED to build")
fi
run_preset i386 ""
run_preset asan ""
# ThreadSanitizer runs only the threads tests: build only their programs.
dir=$build_root/tsan
if cmake --preset tsan -B "$dir" >/dev/null; then
  mapfile -t thread_targets < <(cmake --build "$dir" --target help | sed -n 's/^\.\.\. \([a-z0-9_]*_threads_tests\)$/\1/p')
  run_preset tsan threads "${thread_targets[@]}"
else
  failed=1
  summary+=("tsan: FAILED to configure")
fi

# The fuzz build is clang's, so it also checks the lock rules
# (rtl/thread_annotations.h: -Wthread-safety as an error) over the layers and
# the deliverable; the tsa preset builds the same check on its own.
if [[ -n $(find fuzz -name '*_fuzz.cpp' 2>/dev/null) ]]; then
  echo "=== fuzz: build and short runs ($(elapsed))"
  mkdir -p "$build_root"
  if BUILD_ROOT=$build_root JOBS=$jobs scripts/fuzz-smoke.sh 2>&1 | tee "$build_root/fuzz-smoke.log"; then
    summary+=("tsa: lock rules hold (checked by clang in the fuzz build)")
    summary+=("fuzz: short runs passed")
  else
    failed=1
    fuzz_failed=$(sed -n 's/^fuzz targets that failed: //p' "$build_root/fuzz-smoke.log")
    summary+=("fuzz: FAILED (${fuzz_failed:-the build; it also checks the lock rules})")
  fi
else
  if build_tree tsa; then
    summary+=("tsa: built, lock rules hold")
  else
    failed=1
    summary+=("tsa: FAILED to build")
  fi
fi

echo "=== bundle: pack both deliverables, check the manifest, load each from the archive ($(elapsed))"
if BUILD_ROOT=$build_root scripts/package.sh >/dev/null &&
   tests/platform/check_bundle.sh "$build_root/quenxa-addin.zip" \
     "$build_root/x86_64/tests/platform/platform_demo" "$build_root/i386/tests/platform/platform_demo"; then
  summary+=("bundle: packed, checked and loaded on both architectures")
else
  failed=1
  summary+=("bundle: FAILED")
fi

echo "=== demo (smoke test) ($(elapsed))"
if BUILD_ROOT=$build_root ./demo.sh >"$build_root/demo.log" 2>&1; then
  summary+=("demo: ran")
else
  failed=1
  cat "$build_root/demo.log"
  summary+=("demo: FAILED")
fi

# The tests a ctest log names as failed, one "name (how it failed)" a line;
# nothing (and no error) when it names none.
failed_tests() {
  sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9][0-9]* - \(.*\)$/\1/p' "$1"
}
# ctest's count line ("97% tests passed, 3 tests failed out of 120"), or
# what stands for it when ctest printed none.
count_line() {
  grep -E 'tests passed|No tests were found' "$1" | tail -1 || echo "no count from ctest (see $1)"
}
# Whether the log shows that ctest found no test to run.
ran_none() { grep -qE 'No tests were found|tests passed.* out of 0$' "$1"; }
# The tests a ctest log says did not run (a gtest skip is one too:
# gtest_discover_tests reports it so), grouped by why: the reason the test
# printed (gtest's line under "file:line: Skipped", a script's
# "SKIPPED: reason"), found in `details` (ctest's LastTest.log of that run),
# else ctest's own ("Disabled"). One line per reason, each after a line break:
# "  skipped, <reason>: name, name"; nothing when none.
skipped_text() {
  local log=$1 details=$2
  sed -n '/^The following tests did not run:/,/^$/s/^[[:space:]]*[0-9][0-9]* - \(.*\)$/\1/p' "$log" |
    awk -v details="$details" '
      BEGIN {
        while ((getline line < details) > 0) {
          if (line ~ /^[0-9]+\/[0-9]+ Test: /) {
            sub(/^[0-9]+\/[0-9]+ Test: /, "", line)
            name = line
            reason_next = 0
          } else if (reason_next) {
            reason_next = 0
            if (line !~ /^\[  SKIPPED \]/ && !(name in why)) why[name] = line
          } else if (line ~ /: Skipped$/) {
            reason_next = 1
          } else if (line ~ /^SKIPPED: / && !(name in why)) {
            why[name] = substr(line, 10)
          }
        }
      }
      {
        kind = $0; sub(/.* \(/, "", kind); sub(/\)$/, "", kind)
        name = $0; sub(/ \([^()]*\)$/, "", name)
        reason = (name in why) ? why[name] : (kind == "Skipped" ? "no reason given" : kind)
        if (!(reason in names)) order[++groups] = reason
        names[reason] = names[reason] (names[reason] == "" ? "" : ", ") name
      }
      END { for (i = 1; i <= groups; ++i) printf "\n  skipped, %s: %s", order[i], names[order[i]] }'
}
joined() { paste -sd ';' | sed 's/;/; /g'; }

# Every tree's results, whatever failed before: a failed test fails the run.
# The tests ran while other trees were being built; the failed ones run once
# more on the quieter machine only to tell a test that fails every time from
# one that fails now and then. Both fail the run. A tree that skipped the
# very tests an earlier one skipped, for the same reasons, says so instead of
# listing them again.
declare -A skipped_by=()
for i in "${!test_pids[@]}"; do
  preset=${test_presets[$i]}
  log=$build_root/$preset/ctest.log
  status=0
  wait "${test_pids[$i]}" || status=$?
  echo "=== $preset: tests"
  cat "$log" || true
  # Before a rerun replaces ctest's record of this run.
  skipped=$(skipped_text "$log" "$build_root/$preset/Testing/Temporary/LastTest.log")
  if [[ -n $skipped && -n ${skipped_by[$skipped]:-} ]]; then
    skipped=$'\n'"  skipped: the same tests, for the same reasons, as ${skipped_by[$skipped]}"
  elif [[ -n $skipped ]]; then
    skipped_by[$skipped]=$preset
  fi
  if ((status == 0)) && ! ran_none "$log"; then
    summary+=("$preset: $(count_line "$log")$skipped")
    continue
  fi
  failed=1
  if ran_none "$log"; then
    failures+=("--- $preset: no test ran (ctest exited $status; see $log)")
    summary+=("$preset: FAILED: no test ran: $(count_line "$log")")
    continue
  fi
  first=$(failed_tests "$log")
  if [[ -z $first ]]; then
    failures+=("--- $preset: ctest exited $status and named no failed test (see $log)")
    summary+=("$preset: FAILED: $(count_line "$log"); ctest exited $status and named no failed test$skipped")
    continue
  fi
  failures+=("--- $preset: $(joined <<<"$first")")
  assertions=$(grep -A4 -E ': Failure$' "$log" | head -40 || true)
  [[ -z $assertions ]] || failures+=("$assertions")
  rerun_log=$build_root/$preset/ctest-rerun.log
  ctest --test-dir "$build_root/$preset" --rerun-failed --output-on-failure --timeout 600 >"$rerun_log" 2>&1 || true
  again=$(failed_tests "$rerun_log" | sed 's/ ([^()]*)$//')
  if ! grep -q 'tests passed' "$rerun_log"; then
    again=$(sed 's/ ([^()]*)$//' <<<"$first")  # nothing ran again: none is known to pass
  fi
  passed_then=()
  failed_again=()
  while IFS= read -r test; do
    if grep -qxF -- "${test% (*}" <<<"$again"; then failed_again+=("$test"); else passed_then+=("${test% (*}"); fi
  done <<<"$first"
  then_text=""
  if ((${#passed_then[@]})); then
    then_text+="; failed, then passed when run once more: $(printf '%s\n' "${passed_then[@]}" | joined)"
  fi
  if ((${#failed_again[@]})); then
    echo "=== $preset: the failed tests run once more"
    cat "$rerun_log" || true
    then_text+="; failed again when run once more: $(printf '%s\n' "${failed_again[@]}" | joined)"
  fi
  summary+=("$preset: FAILED: $(count_line "$log")$then_text$skipped")
done

echo
# Only the end of the output may be kept: the failed tests and their first
# assertions come just before the summary.
if ((${#failures[@]})); then
  echo "=== what failed"
  printf '%s\n' "${failures[@]}"
fi
echo "=== summary ($(elapsed))"
printf '%s\n' "${summary[@]}"
exit $failed
