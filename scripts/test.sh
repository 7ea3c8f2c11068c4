#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the sanitizer build, then the
# ThreadSanitizer build, then the bounded fuzz runs. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

stage_start=$SECONDS
stage_done() { echo "== $1 took $((SECONDS - stage_start))s"; stage_start=$SECONDS; }

for preset in release asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" --timeout 600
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
