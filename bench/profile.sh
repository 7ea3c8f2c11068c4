#!/usr/bin/env bash
# Runs the profile benchmark (release build) and prints, per file size, the profile functions'
# read of the last key and change of a key in a big section next to the same lookup and change
# on the file parsed into a plain map (the reference, same run). No goal is set: the ratio shows
# where the functions stand; the exit code is 0 unless the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_steps.sh
bench_json profile_bench
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "bench")
from bench_results import load
runs = {b["name"]: b for b in load(sys.argv[1]) if b.get("run_type") == "iteration"}
for label, own, ref in (("read last key", "BM_ReadLastKeyOfBigSection", "BM_ReadLastKeyReference"),
                        ("add/delete key", "BM_AddKeyToBigSection", "BM_AddKeyReference")):
    for name, run in runs.items():
        if not name.startswith(own + "/"):
            continue
        lines = name.split("/")[1]
        reference = runs[ref + "/" + lines]
        print("%-15s %7s lines: %9.0f us, parsed map %9.0f us, ratio %.2f"
              % (label, lines, run["real_time"] / 1e3, reference["real_time"] / 1e3,
                 run["real_time"] / reference["real_time"]))
PY
