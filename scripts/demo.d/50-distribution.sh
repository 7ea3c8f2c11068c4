#!/usr/bin/env bash
# Demo step: the agent's main job. The manager authors a distribution with `fleetmgr seal`/`insert`
# into the station's master script (make a directory, copy files from the manager, version-install
# a DLL, expand an archive, a conditional block, a log line); the agent service, woken by event
# 38, fetches the master, runs the distribution line by line, reports its status and sends its
# script, log and inventory back. The step ends with the status row, the files on the station and
# where the log and the inventory are. Every wait is bounded; the service and the manager stop.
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
sed -i '/^\r$/d; s/^LogLevel=1\r$/LogLevel=2\r/' "$dir/WSAGENT.INI"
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
# python3 is among the packages of scripts/setup.sh; zip is not.
(cd "$work/archive" && python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sys.argv[2:]: z.write(name)' "$dist/TOOLS.ZIP" TOOLS/ONE.TXT TOOLS/TWO.TXT)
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
# A method line: type, editor, method, version, a reserved field, the data's length, "-" and the data.
method() { printf 'OLE_OA1, %s, %s, 1.00.00, , %d, -%s\r\n' "$1" "$2" "${#3}" "$3"; }
conditional() { printf 'CONDITIONAL1, Conditional, %s, 1.00.00, , %d, -%s\r\n' "$1" "${#2}" "$2"; }
{
  method FileService MakeDirectory 'C:\APP'
  printf '%s\r\n' 'COPYFILE, \\FLEETMGR\\C:\DIST\README.TXT, C:\APP\README.TXT'
  method FileService CopyFile '\\FLEETMGR\\C:\DIST\APP.CFG, C:\APP\APP.CFG'
  method FileService VersionInstall '\\FLEETMGR\\C:\DIST\SAMPLE.DLL, C:\WINDOWS\SYSTEM32\SAMPLE.DLL'
  method FileService ExpandArchive '\\FLEETMGR\\C:\DIST\TOOLS.ZIP, C:\APP'
  conditional IF '%[WINCOMPUTERNAME] = "WS17"'
  method FileService CopyFile 'C:\APP\APP.CFG, C:\APP\WS17.CFG'
  conditional ELSE ''
  method FileService CopyFile 'C:\APP\APP.CFG, C:\APP\OTHER.CFG'
  conditional ENDIF ''
  method PackageEditor LogInformation 'MainJob is in C:\APP of %[WINCOMPUTERNAME]'
} >"$lines"
echo "   make C:\\APP; copy README.TXT from the manager (a COPYFILE line) and APP.CFG (FileService"
echo "   CopyFile); version-install SAMPLE.DLL into the system directory; expand TOOLS.ZIP into C:\\APP;"
echo "   IF the computer is WS17 copy APP.CFG to WS17.CFG, ELSE to OTHER.CFG; write a line to the log:"
tr -d '\r' <"$lines"
fleet insert --script "$root/files/C/SCRIPTS/WS17.INI" --lines "$lines" --id 1701 --name MainJob --time 202601010000
echo "-- the master script's [Commands] at the manager (long lines cut): each line sealed, queued below COPYMARK"
tr -d '\r' <"$root/files/C/SCRIPTS/WS17.INI" | sed -n '/^\[Commands\]/,$p' | cut -c1-110

echo "-- the agent service starts and listens as _WS17"
"$dir/DESKWD32.EXE" -i
"$station" service start "$name"
service_started=1
wait_until 300 event 38 || { echo "the agent did not answer event 38"; exit 1; }
echo "-- event 38 (run now) was answered: the agent runs the distribution"
reported() { record status --method StatusDatabase | grep -q '^call'; }
wait_until 1200 reported || { echo "no status report within two minutes"; tr -d '\r' <"$dir/WSAGENT.LOG"; exit 1; }
# The inventory follows the report in the same run.
wait_until 300 record inventory WS17 || echo "(no inventory received yet)"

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
  echo "-- the files the distribution left on the station (size, SHA-256, DOS path)"
  (cd "$drive_c" && { find APP WINDOWS/SYSTEM32/SAMPLE.DLL -type f 2>/dev/null || true; } | sort |
    while read -r f; do printf '%8d  %.16s  C:\\%s\n' "$(stat -c %s "$f")" "$(sha256sum "$f")" "${f//\//\\}"; done)
  echo "-- where the log and the inventory are"
  echo "  the agent's log        $dir/WSAGENT.LOG"
  echo "                         at the manager: $root/files/C/SCRIPTS/WSAGENT.LOG"
  echo "  the inventory          $dir/WSAGENT.INV"
  echo "                         at the manager: $root/files/C/SCRIPTS/WSAGENT.INV (fleetmgr inventory WS17 --root $root)"
} | tee "$work/summary.txt"
