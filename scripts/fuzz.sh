#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side for a bounded time each
# (FUZZ_SECONDS, default 30). Exits non-zero when any target finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
shopt -s nullglob
targets=(build/fuzz/tests/fuzz/*_fuzz)
pids=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=tests/fuzz/seeds/$name
  [ -d "$seeds" ] || seeds=
  echo "== fuzz $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" $seeds >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  if wait "${pids[$i]}"; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: finding"; tail -40 "build/fuzz/$name.log"; status=1
  fi
done
[ $status -eq 0 ] && echo "fuzz: no findings"
exit $status
