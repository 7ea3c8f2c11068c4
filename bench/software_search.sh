#!/usr/bin/env bash
# Runs the software search benchmark (release build) and prints the time of
# SearchSoftwareEntries over 100,000 files divided by that of find over the same tree
# (target: at most 2).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target software_search_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
build/release/bench/software_search_bench --benchmark_format=json --benchmark_out="$out" >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for run in runs.values():
    if run.get("error_occurred"):
        sys.exit("%s: %s" % (run["name"], run["error_message"]))
search = runs["BM_SearchSoftwareEntries/min_time:2.000/real_time"]["real_time"]
find = runs["BM_FindBaseline/min_time:2.000/real_time"]["real_time"]
ratio = search / find
print("SearchSoftwareEntries %.1f ms, find %.1f ms over 100,000 files: ratio %.2f" % (search, find, ratio))
sys.exit(0 if ratio <= 2.0 else 1)
PY
