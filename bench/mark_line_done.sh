#!/usr/bin/env bash
# Runs the MarkLineDone benchmark (release build) and prints the per-line cost of the
# 100,000-line section divided by that of the 1,000-line section (flat: at most 1.5), and the
# seal and verify throughput.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target mark_line_done_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The machine may be busy: the median of three repetitions of each run counts.
build/release/bench/mark_line_done_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$out" >/dev/null
python3 - "$out" <<'PY'
import json, sys
benchmarks = json.load(open(sys.argv[1]))["benchmarks"]
errors = [b for b in benchmarks if b.get("error_occurred")]
if errors:
    sys.exit("%s: %s" % (errors[0]["name"], errors[0]["error_message"]))
runs = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}
def per_line(family, count):
    run = next(b for n, b in runs.items() if n.startswith("%s/%d/" % (family, count)))
    return run["us_per_line"]
small, large = per_line("BM_MarkLineDone", 1000), per_line("BM_MarkLineDone", 100000)
ratio = large / small
print("MarkLineDone per line: 1,000 lines %.2f us, 100,000 lines %.2f us, ratio %.2f" % (small, large, ratio))
base_small, base_large = per_line("BM_MarkLineDoneFromHeader", 1000), per_line("BM_MarkLineDoneFromHeader", 10000)
print("baseline without the hint: 1,000 lines %.2f us, 10,000 lines %.2f us per line, ratio %.2f"
      % (base_small, base_large, base_large / base_small))
for name in ("BM_SealLine", "BM_VerifySeal"):
    print("%s: %.0f lines per second" % (name[3:], runs[name]["lines_per_second"]))
sys.exit(0 if ratio <= 1.5 else 1)
PY
