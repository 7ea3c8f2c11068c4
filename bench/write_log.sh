#!/usr/bin/env bash
# Runs the WriteLog benchmark (release build) and prints WriteLog's cost per line against the bare
# open-append-close loop (goal 1.2, first bar 1.5) and against the platform's share-checked open of
# the same bytes, and the floor: WriteLog's system calls issued directly. Timings here are noisy:
# the verdict is printed, the exit code is 0 unless the run fails. "--strace" instead counts the
# system calls per line of both (strace -c over fixed runs); "--against OLD" compares an earlier
# build (below).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_steps.sh
bench_build write_log_bench
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bench=./build/release/bench/write_log_bench
if [[ "${1:-}" == "--strace" ]]; then
  lines=2000
  # System calls of a fixed run, less those of a run of no lines (start-up and the station).
  count() { strace -f -c -o "$out" "$bench" --bare_lines="$1" --log_lines="$2" >/dev/null; awk '$NF == "total" { print $4 }' "$out"; }
  base=$(count 0 0)
  echo "system calls per line: bare loop $(( ($(count "$lines" 0) - base) / lines )), WriteLog $(( ($(count 0 "$lines") - base) / lines ))"
  echo "one WriteLog line:"
  strace -f -o "$out" "$bench" --bare_lines=0 --log_lines=3 >/dev/null
  # The last line's calls: from its open of the log to its close.
  awk '/open(at2)?\(.*WSAGENT\.LOG/ { inside = 1; block = "" }
       inside { block = block $0 "\n" }
       inside && /close\(/ { inside = 0; last = block }
       END { printf "%s", last }' "$out" | sed 's/^[0-9]* *//'
  exit 0
fi
# Medians over the alternating rounds of one run's csv, in ns of CPU time per line: prints the
# figures, or with "short" one line of them.
figures() {
  awk -F, -v short="${2:-}" '
    /^"BM_/ { gsub(/"/, "", $1); t[$1] = t[$1] " " $4 }
    function median(list,   n, a, i, j, x) {
      n = split(list, a, " ")
      for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
      bare = median(t["BM_BareOpenAppendClose"]); wl = median(t["BM_WriteLog"]); plat = median(t["BM_PlatformOpenAppendClose"])
      sys = median(t["BM_WriteLogSystemCalls"])
      ratio = wl / bare
      if (short != "") { printf "bare %.0f ns, WriteLog %.0f ns, ratio %.2f\n", bare, wl, ratio; exit }
      printf "bare open-append-close: %.0f ns/line\n", bare
      if (sys > 0) printf "WriteLog system calls:  %.0f ns/line\n", sys
      printf "platform CreateFile:    %.0f ns/line\n", plat
      printf "WriteLog:               %.0f ns/line\n", wl
      printf "ratio WriteLog / bare loop:     %.2f, goal 1.2: %s (first bar 1.5: %s)\n", ratio,
             ratio <= 1.2 ? "met" : "not met", ratio <= 1.5 ? "met" : "not met"
      printf "ratio WriteLog / platform open: %.2f\n", wl / plat
      if (sys > 0) printf "ratio system calls / bare loop: %.2f (the floor of a share-checked append)\n", sys / bare
    }' "$1"
}

# "--against OLD" runs an earlier build of the benchmark (a copy of its binary) and this one in
# turn, RUNS times each (default 3), and prints the ratio of every run and the median of each.
if [[ "${1:-}" == "--against" ]]; then
  old=$2
  filter='--benchmark_filter=BM_BareOpenAppendClose|BM_WriteLog$'
  for ((run = 1; run <= ${RUNS:-3}; run++)); do
    for which in old new; do
      binary=$bench
      [[ $which == old ]] && binary=$old
      "$binary" --benchmark_format=csv "$filter" 2>/dev/null >"$out"
      echo "$which: $(figures "$out" short), load $(cut -d' ' -f1 /proc/loadavg)"
    done
  done | tee "$out.runs"
  for which in old new; do
    grep "^$which:" "$out.runs" | sed 's/.*ratio \([0-9.]*\).*/\1/' | sort -n |
      awk -v w="$which" '{ r[NR] = $1 } END { printf "median ratio %s: %.2f over %d runs\n", w, r[int((NR + 1) / 2)], NR }'
  done
  rm -f "$out.runs"
  exit 0
fi
bench_load
"$bench" --benchmark_format=csv "$@" 2>/dev/null >"$out"
cat "$out"
figures "$out"
