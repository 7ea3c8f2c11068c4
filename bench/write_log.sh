#!/usr/bin/env bash
# Runs the WriteLog benchmark (release build) and prints WriteLog's cost per line against the bare
# open-append-close loop and against the platform's share-checked open of the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target write_log_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
./build/release/bench/write_log_bench --benchmark_format=csv "$@" 2>/dev/null >"$out"
cat "$out"
# Medians over the alternating rounds, in ns of CPU time per line.
awk -F, '
  /^"BM_/ { gsub(/"/, "", $1); t[$1] = t[$1] " " $4 }
  function median(list,   n, a, i, j, x) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    bare = median(t["BM_BareOpenAppendClose"]); wl = median(t["BM_WriteLog"]); plat = median(t["BM_PlatformOpenAppendClose"])
    printf "bare open-append-close: %.0f ns/line\n", bare
    printf "platform CreateFile:    %.0f ns/line\n", plat
    printf "WriteLog:               %.0f ns/line\n", wl
    printf "ratio WriteLog / bare loop:     %.2f (target 1.30)\n", wl / bare
    printf "ratio WriteLog / platform open: %.2f\n", wl / plat
  }' "$out"
