#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the sanitizer build, then the
# ThreadSanitizer build, then the bounded fuzz runs. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

stage_start=$SECONDS
stage_done() { echo "== $1 took $((SECONDS - stage_start))s"; stage_start=$SECONDS; }

# LeakSanitizer's tracer has crashed at a test's exit ("Tracer caught signal 11 ...
# LeakSanitizer has encountered a fatal error") after the test itself had passed: the runtime's own
# failure, not a finding (docs/checks.md: the known cause is kept off by the asan preset's
# LSAN_OPTIONS). When every failed test of a run failed only that way, those tests run
# once more; a leak, an ASan or UBSan report, a failed expectation or a second crash fails the stage.
only_tracer_crashes() {
  local temp=build/$1/Testing/Temporary
  [ -s "$temp/LastTestsFailed.log" ] || return 1
  local name
  while IFS= read -r line; do
    name=${line#*:}
    awk -v name="$name" '
      index($0, " Testing: " name) && substr($0, index($0, " Testing: ") + 10) == name { inside = 1 }
      inside { print }
      inside && index($0, "\"" name "\" end time") == 1 { exit }' "$temp/LastTest.log" >"$temp/retry.section"
    grep -q "LeakSanitizer has encountered a fatal error" "$temp/retry.section" || return 1
    grep -q "Tracer caught signal" "$temp/retry.section" || return 1
    grep -q "^\[  PASSED  \]" "$temp/retry.section" || return 1
    if grep -q -E "ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:" "$temp/retry.section"; then
      return 1
    fi
    echo "$1: $name passed, then LeakSanitizer's tracer crashed at its exit; it runs once more"
  done <"$temp/LastTestsFailed.log"
}

run_tests() {
  rm -f "build/$1/Testing/Temporary/LastTestsFailed.log"
  ctest --preset "$1" -j "$jobs" --timeout 600 && return 0
  only_tracer_crashes "$1" || return 1
  ctest --preset "$1" -j "$jobs" --timeout 600 --rerun-failed
}

for preset in release asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  run_tests "$preset"
  stage_done "$preset"
done

# Tests that still meet a race whose fix is under way elsewhere; they run in the builds above.
# Drop a name here as soon as its fix has landed.
tsan_pending=(
)
tsan_exclude=()
if [ ${#tsan_pending[@]} -gt 0 ]; then
  names=$(IFS='|'; echo "${tsan_pending[*]}")
  tsan_exclude=(-E "^(${names//./\\.})\$")
fi
echo "== tsan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
echo "== tsan tests"
# Every process of the run, the programs the tests start included, writes its reports to
# build/tsan/tsan.<pid>: a race in a child fails the stage even when its test passed.
rm -f build/tsan/tsan.*
status=0
ctest --preset tsan -j "$jobs" --timeout 600 "${tsan_exclude[@]}" || status=1
shopt -s nullglob
reports=(build/tsan/tsan.*)
if [ ${#reports[@]} -gt 0 ]; then
  echo "tsan: ${#reports[@]} process(es) reported races:"
  for report in "${reports[@]}"; do echo "--- $report"; cat "$report"; done
  status=1
fi
[ $status -eq 0 ] || exit $status
stage_done tsan

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
  stage_done fuzz
fi
