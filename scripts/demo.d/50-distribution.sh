#!/usr/bin/env bash
# Demo step: the agent's main job. The manager authors a distribution with `fleetmgr seal`/`insert`
# into the station's master script; the agent service, woken by event 38, fetches it, runs it
# line by line, reports its status, sends its log and inventory back; then what it left.
set -euo pipefail
: "${BIN:?BIN must name the build folder}" "${DESKWARD_STATION:?DESKWARD_STATION must name the station}"
here=$(cd "$(dirname "$0")/../.." && pwd)
station=$BIN/station
name="Vantorix Workstation Service"
# The manager's root stays in DEMO_MANAGER (demo.sh) to be looked at after; run alone, the step
# works in a temporary directory that it removes.
if [ -n "${DEMO_MANAGER:-}" ]; then
  work=$DEMO_MANAGER/main-job
  rm -rf "$work"
  keep_work=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/demo-main-job-XXXXXX")
  keep_work=
fi
mkdir -p "$work"
manager_pid=
service_started=
cleanup() {
  if [ -n "$service_started" ]; then timeout 30 "$station" service stop "$name" >/dev/null 2>&1 || true; fi
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  if [ -z "$keep_work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
export DESKWARD_LAN_DIR=$work/lan
mkdir -p "$DESKWARD_LAN_DIR"

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

[ -f "$DESKWARD_STATION/station.ini" ] || "$station" init --computer WS17 --user j.smith --messagebox-file boxes.txt
drive_c=$DESKWARD_STATION/drives/C
dir=$drive_c/DESKWARD

cp "$here/resources/site/DWSITE.INI" "$work/DWSITE.INI"
root=$work/manager

echo "-- the agent, its archive and inventory modules installed in the station"
"$station" install-program "$BIN/deskward" 'C:\DESKWARD\DESKWD32.EXE'
"$station" install-program "$BIN/bin/PAKLIB32.DLL" 'C:\WINDOWS\SYSTEM32\PAKLIB32.DLL'
"$station" install-program "$BIN/bin/ASSETS32.DLL" 'C:\WINDOWS\SYSTEM32\ASSETS32.DLL'
source "$(dirname "$0")/agent-installation.inc"
write_agent_installation
rm -f "$dir"/WSAGENT.LOG "$dir"/WSAGENT.QUE "$dir"/WSAGENT.INV "$dir"/WSAGENT.UND
# Its master script lies at the manager; the inventory lists the programs and libraries of C:.
master='\\FLEETMGR\\C:\SCRIPTS\WS17.INI'
sed -i "s/^\[Variables\]\r\$/RemoteSource=${master//\\/\\\\}\r\n&\r\nInventoryItems=*.EXE,*.DLL\r/" "$dir/WSAGENT.INI"
sed -i '/^\r$/d' "$dir/WSAGENT.INI"
# Every line of [Commands] is sealed, the COPYMARK that ends the running distribution too.
printf '[Commands]\r\n' >>"$dir/WSAGENT.INI"
printf 'COPYMARK\n' | "$BIN/fleetmgr" seal --root "$root" --site "$work/DWSITE.INI" --in - --out - >>"$dir/WSAGENT.INI"
tr -d '\r' <"$dir/WSAGENT.INI"

echo "-- the manager on the LAN emulation, with the files it distributes"
dist=$root/files/C/DIST
mkdir -p "$dist" "$root/files/C/SCRIPTS" "$work/archive/TOOLS"
printf 'Read me: installed by the main-job distribution.\r\n' >"$dist/README.TXT"
printf '[Settings]\r\nColour=blue\r\n' >"$dist/APP.CFG"
cp "$here/tests/fixtures/pe/new/SAMPLE.DLL" "$dist/SAMPLE.DLL"
printf 'tool one\r\n' >"$work/archive/TOOLS/ONE.TXT"
printf 'tool two\r\n' >"$work/archive/TOOLS/TWO.TXT"
(cd "$work/archive" && zip -q -r "$dist/TOOLS.ZIP" TOOLS)
"$BIN/fleetmgr" serve --root "$root" --site "$work/DWSITE.INI" --transport XPNBIOS.DLL \
  >"$work/serve.out" 2>"$work/serve.err" &
manager_pid=$!
wait_until 100 grep -q '^listening ' "$work/serve.out" || { echo "fleetmgr did not start:"; cat "$work/serve.err"; exit 1; }
echo "fleetmgr $(cat "$work/serve.out")"
fleet() { "$BIN/fleetmgr" "$1" --root "$root" --site "$work/DWSITE.INI" "${@:2}"; }
record() { "$BIN/fleetmgr" "$1" "${@:2}" --root "$root"; }
event() { fleet event --transport XPNBIOS.DLL --to _WS17 --event "$1"; }

echo "-- the distribution, authored at the manager: sealed with the site's seed and inserted"
# The master script starts as a copy of the station's script, its [Commands] empty.
cp "$dir/WSAGENT.INI" "$root/files/C/SCRIPTS/WS17.INI"
lines=$root/files/C/SCRIPTS/MAINJOB.TXT
cat "$(dirname "$0")/main-job.lines" | sed 's/$/\r/' >"$lines"
tr -d '\r' <"$lines"
fleet insert --script "$root/files/C/SCRIPTS/WS17.INI" --lines "$lines" --id 1701 --name MainJob --time 202601010000
echo "-- the master script at the manager (seals shortened)"
tr -d '\r' <"$root/files/C/SCRIPTS/WS17.INI" | sed -n '/^\[Commands\]/,$p' | cut -c1-110

echo "-- the agent service starts and listens as _WS17"
"$dir/DESKWD32.EXE" -i
"$station" service start "$name"
service_started=1
wait_until 300 event 38 || { echo "the agent did not answer event 38"; exit 1; }
echo "-- event 38 (run now) was answered: the agent runs the distribution"
reported() { record status --method StatusDatabase | grep -q '^call'; }
wait_until 1200 reported || { echo "no status report within two minutes"; tr -d '\r' <"$dir/WSAGENT.LOG"; exit 1; }
wait_until 300 test -s "$root/files/C/SCRIPTS/WSAGENT.INV" || true

echo "-- WSAGENT.LOG"
tr -d '\r' <"$dir/WSAGENT.LOG"
echo "-- the inventory the manager received (fleetmgr inventory WS17, without its system lines)"
record inventory WS17 | grep -v '^system' | head -n 12 || true
echo "-- the service stops"
"$station" service stop "$name"
service_started=
"$dir/DESKWD32.EXE" -u >/dev/null
# What the main job left; demo.sh shows it again as its last words.
{
  echo "-- the distribution's status row at the manager (fleetmgr status: id, partner, method, status, arguments)"
  record status --method StatusDatabase | grep '^call' | cut -f2,4-7
  echo "-- the files the distribution left on the station"
  for f in README.TXT APP.CFG; do
    if [ -f "$drive_c/$f" ]; then printf '%8d  C:\\%s\n' "$(stat -c %s "$drive_c/$f")" "$f"; fi
  done
  echo "-- where the log and the inventory are"
  echo "  the agent's log        $dir/WSAGENT.LOG"
  echo "                         at the manager: $root/files/C/SCRIPTS/WSAGENT.LOG"
  echo "  the inventory          $dir/WSAGENT.INV"
  echo "                         at the manager: $root/files/C/SCRIPTS/WSAGENT.INV (fleetmgr inventory WS17 --root $root)"
} | tee "$work/summary.txt"
