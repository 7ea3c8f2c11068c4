#!/usr/bin/env bash
# Builds the release copy benchmark and prints the engine's Copy against cp in the same run:
# a cached 1 GiB file (goal: at least 0.9 of cp's throughput) and a tree of 20,000 small files
# (goal: at least 0.8 of cp -r files/s). REPETITIONS (default 3) rounds, interleaved at random
# so a burst of load elsewhere hits both sides; the ratios use the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target copy_bench >/dev/null
out=build/release/copy_bench.json
echo "load before: $(uptime)"
build/release/bench/copy_bench --benchmark_repetitions="${REPETITIONS:-3}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json
echo "load after: $(uptime)"
python3 - "$out" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("error_occurred"):
        sys.exit("%s: %s" % (b["name"], b["error_message"]))
    # The median of the rounds; with one round, the run itself.
    if b.get("aggregate_name", "median") == "median":
        runs[b["run_name"].split("/")[0]] = b
ok = True
def verdict(what, engine, base, unit, scale, goal):
    global ok
    ratio = engine / base
    ok &= ratio >= goal
    print("%s: engine %.0f %s, baseline %.0f %s: %.2f (goal >= %.1f) %s"
          % (what, engine / scale, unit, base / scale, unit, ratio, goal, "met" if ratio >= goal else "NOT met"))
verdict("1 GiB file vs cp", runs["BM_EngineCopyBigFile"]["bytes_per_second"],
        runs["BM_CpBigFile"]["bytes_per_second"], "MiB/s", 2**20, 0.9)
verdict("20,000 files vs cp -r", runs["BM_EngineCopyTree"]["items_per_second"],
        runs["BM_CpTree"]["items_per_second"], "files/s", 1, 0.8)
sys.exit(0 if ok else 1)
PY
