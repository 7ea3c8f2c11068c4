#!/usr/bin/env bash
# Runs the software search benchmark (release build) and prints the time of
# SearchSoftwareEntries over 100,000 files next to `find` over the same tree, once with a stat per
# file (as the search needs) and once with `find -iname` alone, against the goal of 1.2 for both.
# Timings here are noisy: the verdict is printed, the exit code is 0 unless the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_steps.sh
bench_json software_search_bench
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "bench")
from bench_results import load, verdict
runs = {b["name"]: b for b in load(sys.argv[1])}
goal = 1.2
search = runs["BM_SearchSoftwareEntries/min_time:2.000/real_time"]["real_time"]
print("SearchSoftwareEntries %.1f ms over 100,000 files" % search)
for label, name in (("find with a stat per file", "FindBaseline/stat"), ("find -iname", "FindBaseline/iname")):
    base = runs[name + "/min_time:2.000/real_time"]["real_time"]
    ratio = search / base
    print("  against %-26s %7.1f ms: ratio %.2f, goal %.1f: %s" % (label, base, ratio, goal, verdict(ratio <= goal)))
PY
