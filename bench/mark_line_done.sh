#!/usr/bin/env bash
# Runs the MarkLineDone benchmark (release build) and prints the per-line cost of the
# 100,000-line section divided by that of the 1,000-line section (goal: flat, at most 1.5), and
# the seal and verify throughput. Timings here are noisy: the verdict is printed, the exit code is
# 0 unless the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_steps.sh
# The machine may be busy: the median of three repetitions of each run counts.
bench_json mark_line_done_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "bench")
from bench_results import load, verdict
runs = {b["run_name"]: b for b in load(sys.argv[1]) if b.get("aggregate_name") == "median"}
def per_line(family, count):
    run = next(b for n, b in runs.items() if n.startswith("%s/%d/" % (family, count)))
    return run["us_per_line"]
goal = 1.5
small, large = per_line("BM_MarkLineDone", 1000), per_line("BM_MarkLineDone", 100000)
ratio = large / small
print("MarkLineDone per line: 1,000 lines %.2f us, 100,000 lines %.2f us, ratio %.2f, goal %.1f: %s"
      % (small, large, ratio, goal, verdict(ratio <= goal)))
base_small, base_large = per_line("BM_MarkLineDoneFromHeader", 1000), per_line("BM_MarkLineDoneFromHeader", 10000)
print("baseline without the hint: 1,000 lines %.2f us, 10,000 lines %.2f us per line, ratio %.2f"
      % (base_small, base_large, base_large / base_small))
for name in ("BM_SealLine", "BM_VerifySeal"):
    print("%s: %.0f lines per second" % (name[3:], runs[name]["lines_per_second"]))
PY
