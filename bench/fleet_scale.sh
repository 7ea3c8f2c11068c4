#!/usr/bin/env bash
# The fleet at full size (release build): 500 stations, 5 minutes of 1 s, against one
# `fleetmgr serve`, first alone, then while 300 slow strangers (from 100 loopback addresses) hold
# connections. Extra arguments go to both runs (--stations=N --minutes=N --minute-ms=N
# --deadline-ms=N --stranger-addresses=N). Loopback only; each run ends by itself.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! { cmake --preset release && cmake --build --preset release -j6 --target fleet_scale_bench fleetmgr; } >"$out" 2>&1; then
  cat "$out" >&2
  exit 1
fi
bench=./build/release/bench/fleet_scale_bench
status=0
echo "== without strangers"
"$bench" "$@" || status=1
echo "== with 300 strangers"
"$bench" --strangers=300 "$@" || status=1
exit $status
