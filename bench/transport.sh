#!/usr/bin/env bash
# Builds the release transport benchmark, runs it and prints GetFile and PutFile throughput as a
# share of the plain TCP copy measured in the same run (goal: at least 0.7), and the median
# time of connect + ExecuteMethod + close. REPETITIONS (default 5) sets the number of rounds.
# Timings here are noisy: the verdict is printed, the exit code is 0 unless the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target transport_bench
out=build/release/transport_bench.json
# Several rounds, interleaved at random, so a burst of load elsewhere hits the baseline and the
# transfers alike; the ratios use the medians.
uptime
build/release/bench/transport_bench --benchmark_repetitions="${REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json
uptime
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
plain = runs["BM_PlainTcpCopy"]["bytes_per_second"]
goal = 0.7
for name in ("BM_GetFile", "BM_PutFile"):
    ratio = runs[name]["bytes_per_second"] / plain
    print(f"{name}: {runs[name]['bytes_per_second']/2**20:.0f} MiB/s, {ratio:.2f} of plain TCP "
          f"({plain/2**20:.0f} MiB/s), goal {goal}: {'met' if ratio >= goal else 'not met'}")
print(f"connect + ExecuteMethod + close: median {runs['BM_ConnectExecuteClose']['median_us']:.0f} us")
PY
