#!/usr/bin/env bash
# The main job: builds the release programs, makes a fresh station and shows the system at work in it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release
station_dir=$bin/demo-station
manager_dir=$bin/demo-manager
rm -rf "$station_dir" "$manager_dir"
export DESKWARD_STATION=$PWD/$station_dir
# The steps leave the station and the manager's root in place, so they can be looked at after.
export DEMO_MANAGER=$PWD/$manager_dir
for step in scripts/demo.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  BIN=$PWD/$bin bash "$step"
done

echo "demo: done. What it left to look at:"
echo "  the station                $station_dir   (export DESKWARD_STATION=$DESKWARD_STATION)"
for log in "$station_dir"/drives/C/DESKWARD/WSAGENT.LOG "$station_dir"/drives/C/INST/WSAGENT.LOG; do
  [ -f "$log" ] && echo "  the agent's log            $log"
done
echo "  the event log              $bin/station --root $station_dir eventlog"
[ -f "$station_dir/boxes.txt" ] && echo "  the message boxes shown    $station_dir/boxes.txt"
[ -f "$station_dir/peers.log" ] && echo "  what the stand-ins saw     $station_dir/peers.log"
[ -d "$manager_dir/manager" ] && echo "  the manager's status       $bin/fleetmgr status --root $manager_dir/manager"
# The main job's result last: the distribution's status row, the files it left, the log and inventory.
if [ -f "$manager_dir/main-job/summary.txt" ]; then
  echo "The main job:"
  cat "$manager_dir/main-job/summary.txt"
fi
true
