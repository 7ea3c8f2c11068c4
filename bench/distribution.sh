#!/usr/bin/env bash
# Runs the distribution benchmark (release build): the line interpreter over 100 and 10,000
# built-in method lines against the floor of the same run (one MarkLineDone and one WriteLog per
# line). Prints the per-line costs, the interpreter's cost over the floor (goal: at most 2), its
# growth from 100 to 10,000 lines (goal: at most 1.2) and the marginal cost of a line (the
# difference of the two runs over the 9,900 lines between them, which leaves out what a
# distribution costs once: its header's State, the settings read at the first load, the end).
# Timings here are noisy: the verdict is printed, the exit code is 0 unless the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_steps.sh
bench_json distribution_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "bench")
from bench_results import load, verdict
runs = {b["run_name"]: b for b in load(sys.argv[1]) if b.get("aggregate_name") == "median"}
def run(family, count):
    return next(b for n, b in runs.items() if n.startswith("%s/%d/" % (family, count)))
def per_line(family, count):
    return run(family, count)["us_per_line"]
def total_ms(family, count):
    b = run(family, count)
    return b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6
for count in (100, 10000):
    r, f = per_line("BM_RunCommands", count), per_line("BM_MarkAndLog", count)
    print("%6d lines: interpreter %.1f us per line, floor %.1f us, ratio %.2f, goal 2: %s"
          % (count, r, f, r / f, verdict(r / f <= 2.0)))
growth = per_line("BM_RunCommands", 10000) / per_line("BM_RunCommands", 100)
print("interpreter per line, 10,000 over 100 lines: %.2f, goal at most 1.2: %s" % (growth, verdict(growth <= 1.2)))
marginal = lambda family: (total_ms(family, 10000) - total_ms(family, 100)) * 1000.0 / 9900
mr, mf = marginal("BM_RunCommands"), marginal("BM_MarkAndLog")
print("marginal line: interpreter %.1f us, floor %.1f us, ratio %.2f" % (mr, mf, mr / mf))
PY
