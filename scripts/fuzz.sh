#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side for a bounded time each
# (FUZZ_SECONDS, default 30), starting from the seeds and the corpus kept in tests/fuzz/.
# Exits non-zero when any target finds something.
#   --update-corpus  after the runs, replace tests/fuzz/corpus/<target> by the smallest set of
#                    inputs (of at most 8 KB each) that reaches every edge reached so far
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
update=0
[ "${1:-}" = --update-corpus ] && update=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_targets
shopt -s nullglob
targets=(build/fuzz/tests/fuzz/*_fuzz)
# The inputs a target starts from: its hand-written seeds and what earlier runs found.
inputs_of() {
  local name=$1 dir
  for dir in tests/fuzz/seeds/"$name" tests/fuzz/corpus/"$name"; do
    [ -d "$dir" ] && echo "$dir"
  done
  return 0
}
pids=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "== fuzz $name for ${seconds}s"
  # shellcheck disable=SC2046
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" $(inputs_of "$name") >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  log=build/fuzz/$name.log
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'DONE *cov: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "fuzz $name: $runs runs, ${cov:-?} edges, no finding"
  else
    echo "fuzz $name: finding"; tail -40 "$log"; status=1
  fi
done
if [ $status -eq 0 ] && [ $update -eq 1 ]; then
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    seeds=(tests/fuzz/seeds/"$name"/*)
    pool=build/fuzz/pool/$name
    rm -rf "$pool" && mkdir -p "$pool"
    find build/fuzz/corpus/"$name" tests/fuzz/corpus/"$name" -type f -size -8193c -exec cp -t "$pool" {} + \
      2>/dev/null || true
    # The merge keeps what its first folder holds (the seeds) and adds the fewest inputs that reach
    # further, counting edges only (no hit counts, no compared values), so the corpus stays small.
    fresh=build/fuzz/fresh/$name
    rm -rf "$fresh" && mkdir -p "$fresh"
    [ ${#seeds[@]} -eq 0 ] || cp "${seeds[@]}" "$fresh"/
    "$target" -set_cover_merge=1 -use_counters=0 -use_value_profile=0 -timeout=10 -rss_limit_mb=2048 \
      "$fresh" "$pool" >"build/fuzz/$name.merge.log" 2>&1
    for seed in "${seeds[@]}"; do rm -f "$fresh/$(basename "$seed")"; done
    rm -rf tests/fuzz/corpus/"$name" && mkdir -p tests/fuzz/corpus/"$name"
    found=("$fresh"/*)
    [ ${#found[@]} -eq 0 ] || cp "${found[@]}" tests/fuzz/corpus/"$name"/
    echo "corpus $name: $(find tests/fuzz/corpus/"$name" -type f | wc -l) inputs"
  done
fi
[ $status -eq 0 ] && echo "fuzz: no findings"
exit $status
