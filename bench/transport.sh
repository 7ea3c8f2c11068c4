#!/usr/bin/env bash
# Builds the release transport benchmark, runs it and prints GetFile and PutFile throughput as a
# share of the plain TCP copy and against the rsync daemon (same direction), both measured in the
# same run (target: at least 0.7 of plain TCP and ahead of rsync), and the median time of
# connect + ExecuteMethod + close. REPETITIONS (default 5) sets the number of rounds. The rsync
# rows are skipped when rsync is not installed (bash scripts/setup.sh installs it). Timings here
# are noisy: the verdict is printed, the exit code is 0 unless the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target transport_bench
out=build/release/transport_bench.json
# Several rounds, interleaved at random, so a burst of load elsewhere hits the baselines and the
# transfers alike; the ratios use the medians.
uptime
build/release/bench/transport_bench --benchmark_repetitions="${REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json
uptime
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median" and not b.get("error_occurred")}
mib = lambda name: runs[name]["bytes_per_second"] / 2**20
plain = mib("BM_PlainTcpCopy")
ok = True
for name, rsync in (("BM_GetFile", "BM_RsyncGet"), ("BM_PutFile", "BM_RsyncPut")):
    ratio = mib(name) / plain
    line = f"{name}: {mib(name):.0f} MiB/s, {ratio:.2f} of plain TCP ({plain:.0f} MiB/s)"
    ok &= ratio >= 0.7
    if rsync in runs:
        line += f", {mib(name) / mib(rsync):.2f}x rsync daemon ({mib(rsync):.0f} MiB/s)"
        ok &= mib(name) > mib(rsync)
    else:
        line += ", rsync daemon not measured"
    print(line)
print(f"goal: at least 0.7 of plain TCP and ahead of the rsync daemon: {'met' if ok else 'not met'}")
print(f"connect + ExecuteMethod + close: median {runs['BM_ConnectExecuteClose']['median_us']:.0f} us")
PY
