#!/usr/bin/env bash
# Runs the path lookup benchmark (release build) and prints, for each benchmark, the cost in a
# directory of 20,000 entries against one of 10 (medians over the alternating rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The build's own messages only when it fails, so that a broken build is never a silent one.
if ! { cmake --preset release && cmake --build --preset release -j6 --target path_lookup_bench; } >"$out" 2>&1; then
  cat "$out" >&2
  exit 1
fi
./build/release/bench/path_lookup_bench --benchmark_format=csv "$@" >"$out"
cat "$out"
# Column 3 is real time, 4 CPU time; the real time counts, since the host does the work.
awk -F, '
  /^"BM_/ { gsub(/"/, "", $1); split($1, p, "/"); t[p[1] "/" p[2]] = t[p[1] "/" p[2]] " " $3; names[p[1]] = 1 }
  function median(list,   n, a, i, j, x) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    for (name in names) {
      small = median(t[name "/10"]); large = median(t[name "/20000"])
      printf "%-22s 10 entries: %9.0f ns   20000 entries: %9.0f ns   ratio %.2f (goal 1.50)\n", name, small, large, large / small
    }
  }' "$out"
