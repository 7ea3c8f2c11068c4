#!/usr/bin/env bash
# Demo step: start fleetmgr on loopback, check the line from the demo station with linetest and send
# it one file, show that the file arrived whole and what the manager recorded; stop fleetmgr.
set -euo pipefail
: "${BIN:?BIN must name the build folder}" "${DESKWARD_STATION:?DESKWARD_STATION must name the station}"
here=$(cd "$(dirname "$0")/../.." && pwd)
# The manager's root stays in DEMO_MANAGER (demo.sh), so its status can be read after the demo;
# run alone, the step works in a temporary directory that it removes.
if [ -n "${DEMO_MANAGER:-}" ]; then
  work=$DEMO_MANAGER
  mkdir -p "$work"
  remove_work=
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/demo-manager-XXXXXX")
  remove_work=1
fi
manager_pid=
cleanup() {
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  if [ -n "$remove_work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

[ -f "$DESKWARD_STATION/station.ini" ] || "$BIN/station" init --computer WS17 --user j.smith --messagebox-file boxes.txt
drive_c=$DESKWARD_STATION/drives/C
# The station and its manager share the site file.
cp "$here/resources/site/DWSITE.INI" "$drive_c/WINDOWS/DWSITE.INI"
cp "$here/resources/site/DWSITE.INI" "$work/DWSITE.INI"
root=$work/manager
mkdir -p "$root/files/C/INBOX"

"$BIN/fleetmgr" serve --root "$root" --site "$work/DWSITE.INI" >"$work/serve.out" 2>"$work/serve.err" &
manager_pid=$!
for _ in $(seq 1 100); do grep -q '^listening ' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
address=$(sed -n 's/^listening //p' "$work/serve.out")
[ -n "$address" ] || { echo "fleetmgr did not start:"; cat "$work/serve.err"; exit 1; }
echo "-- fleetmgr listening on $address"

mkdir -p "$drive_c/DESKWARD" "$drive_c/DATA"
printf '[Control]\r\nTransportType=XPTCP.DLL\r\n[XPTCP.DLL]\r\nClientNetworkAddress=%s\r\n' "$address" \
  >"$drive_c/DESKWARD/WSAGENT.INI"
head -c 200000 /dev/urandom >"$drive_c/DATA/REPORT.BIN"
echo "-- linetest -SC:\\DATA\\REPORT.BIN -DC:\\INBOX\\REPORT.BIN (boxes as the station shows them)"
DESKWARD_MODULE_DOS='C:\DESKWARD\LINETEST.EXE' "$BIN/linetest" '-SC:\DATA\REPORT.BIN' '-DC:\INBOX\REPORT.BIN' 2>&1
echo "-- SHA-256 at the station and at the manager"
sha256sum "$drive_c/DATA/REPORT.BIN" | cut -d' ' -f1
sha256sum "$root/files/C/INBOX/REPORT.BIN" | cut -d' ' -f1

echo "-- a distribution inserted into the station's master script at the manager"
printf 'COPYFILE, C:\\A.TXT, C:\\B.TXT\r\n' >"$root/files/C/INBOX/LINES.TXT"
printf '[Control]\r\nPassword=\r\n[Commands]\r\n' >"$root/files/C/INBOX/WS17.INI"
"$BIN/fleetmgr" insert --root "$root" --site "$work/DWSITE.INI" --script "$root/files/C/INBOX/WS17.INI" \
  --lines "$root/files/C/INBOX/LINES.TXT" --id 17 --name Setup --time 202601010000
tr -d '\r' <"$root/files/C/INBOX/WS17.INI"
echo "-- fleetmgr status (calls and names recorded, files held with their SHA-256)"
"$BIN/fleetmgr" status --root "$root"

kill "$manager_pid"
wait "$manager_pid" || true
manager_pid=
echo "-- fleetmgr stopped"
