#!/usr/bin/env bash
# The main job: builds the release programs, makes a fresh station and shows the system at work in it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release
station_dir=$bin/demo-station
rm -rf "$station_dir"
export DESKWARD_STATION=$PWD/$station_dir
for step in scripts/demo.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  BIN=$PWD/$bin bash "$step"
done
echo "demo: done (station in $station_dir)"
