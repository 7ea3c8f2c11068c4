#!/usr/bin/env bash
# Demo step: the agent service alive with fleetmgr on the LAN emulation: it answers the status
# enquiry, works on "run now", and runs its pending method line and sends its queue when the
# password changed.
set -euo pipefail
: "${BIN:?BIN must name the build folder}" "${DESKWARD_STATION:?DESKWARD_STATION must name the station}"
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/demo-agent-XXXXXX")
station=$BIN/station
name="Vantorix Workstation Service"
manager_pid=
cleanup() {
  "$station" service stop "$name" >/dev/null 2>&1 || true
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export DESKWARD_LAN_DIR=$work/lan
mkdir -p "$DESKWARD_LAN_DIR"

[ -f "$DESKWARD_STATION/station.ini" ] || "$station" init --computer WS17 --user j.smith --messagebox-file boxes.txt
"$station" install-program "$BIN/deskward" 'C:\DESKWARD\DESKWD32.EXE' >/dev/null
source "$(dirname "$0")/agent-installation.inc"
write_agent_installation
dir=$DESKWARD_STATION/drives/C/DESKWARD
sed -i 's/^\[Variables\]\r$/RemoteSource=\\\\FLEETMGR\\SCRIPTS\\WS17.INI\r\n&/' "$dir/WSAGENT.INI"
rm -f "$dir/WSAGENT.LOG" "$dir/WSAGENT.QUE"
cp "$here/resources/site/DWSITE.INI" "$work/DWSITE.INI"
root=$work/manager
"$BIN/fleetmgr" serve --root "$root" --site "$work/DWSITE.INI" --transport XPNBIOS.DLL >"$work/serve.out" 2>"$work/serve.err" &
manager_pid=$!
for _ in $(seq 100); do grep -q '^listening ' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
echo "-- fleetmgr $(cat "$work/serve.out")"
event() { "$BIN/fleetmgr" event --root "$root" --site "$work/DWSITE.INI" --transport XPNBIOS.DLL --to _WS17 --event "$1" || true; }

echo "-- a pending method line for the manager, sealed by it"
printf 'OLE_OA1, Vantorix, SetKeyName, 1.00.00, , 16, -WS17,Colour,blue\n' >"$work/line.txt"
"$BIN/fleetmgr" seal --root "$root" --site "$work/DWSITE.INI" --in "$work/line.txt" --out "$dir/WSAGENT.OEX"
tr -d '\r' <"$dir/WSAGENT.OEX"

echo "-- the service starts and listens as _WS17"
"$dir/DESKWD32.EXE" -i
"$station" service start "$name"
for _ in $(seq 100); do [ "$(event 41)" = "event 41: status 0: 0" ] && break; sleep 0.1; done
echo "-- the manager's events"
event 41
event 38
event 59
for _ in $(seq 100); do
  "$BIN/fleetmgr" status --root "$root" --method ChangedPassword | grep -q '^call' && [ ! -e "$dir/WSAGENT.QUE" ] && break
  sleep 0.1
done
echo "-- WSAGENT.LOG"
tr -d '\r' <"$dir/WSAGENT.LOG"
echo "-- fleetmgr status: the pending line and the password acknowledgement arrived"
"$BIN/fleetmgr" status --root "$root" | cut -f1,4-7
echo "-- the service stops"
"$station" service stop "$name"
"$dir/DESKWD32.EXE" -u
