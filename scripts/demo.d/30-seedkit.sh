#!/usr/bin/env bash
# Demo step: the installation launcher stops the running agent service and the hook and starts the
# agent's installation run; from a removable disk it hands over to setup.exe instead.
set -euo pipefail
: "${BIN:?BIN must name the build folder}" "${DESKWARD_STATION:?DESKWARD_STATION must name the station}"
station=$BIN/station
name="Vantorix Workstation Service"
log=$DESKWARD_STATION/peers.log

"$station" install-program "$BIN/seedkit" 'C:\INST\SEEDKIT.EXE' >/dev/null
"$station" install-program "$BIN/kbhook32" 'C:\INST\KBHOOK32.EXE' >/dev/null
# The recording stand-in plays the agent and the meter, so the run shows what they were given.
"$station" install-program "$BIN/setup" 'C:\INST\DESKWD32.EXE' >/dev/null
"$station" install-program "$BIN/setup" 'C:\INST\APPTALLY.EXE' >/dev/null
"$station" install-program "$BIN/deskward" 'C:\DESKWARD\DESKWD32.EXE' >/dev/null
inst=$DESKWARD_STATION/drives/C/INST
agent=$DESKWARD_STATION/drives/C/DESKWARD/DESKWD32.EXE

# Waits up to ten seconds until the file holds a line with the text.
wait_for_line() {
  for _ in $(seq 100); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "not seen in $1: $2" >&2
  return 1
}

# Shows the records written since line $1, tabs as " | " (programs started at once record in any order).
show_records() {
  tail -n +"$(($1 + 1))" "$log" | tr '\t' '|' | sed 's/|/ | /g'
}

echo "-- the agent service is running and the hook is loaded"
source "$(dirname "$0")/agent-installation.inc"
write_agent_installation
"$agent" -i
"$station" boot
"$inst/KBHOOK32.EXE" &
wait_for_line "$log" "KBHOOK32.EXE	start"
for _ in $(seq 100); do "$station" service list | grep -q running && break; sleep 0.1; done
"$station" service list

echo "-- SEEDKIT.EXE -S -L C:\\INST\\SITE.INI"
before=$(wc -l <"$log")
code=0
"$inst/SEEDKIT.EXE" -S -L 'C:\INST\SITE.INI' || code=$?
echo "exit code $code"
wait_for_line "$log" "DESKWD32 -I C:\\INST\\INST32.INI -S -L C:\\INST\\SITE.INI"
wait_for_line "$log" "KBHOOK32.EXE	unload"
wait
show_records "$before"
for _ in $(seq 100); do "$station" service list | grep -q stopped && break; sleep 0.1; done
"$station" service list
"$agent" -u

echo "-- from a removable disk A: it only hands over to setup.exe"
sed -i 's/^\[Drives\]\r\?$/&\nA=removable,drives\/A,DISK1/' "$DESKWARD_STATION/station.ini"
"$station" install-program "$BIN/seedkit" 'A:\SEEDKIT.EXE' >/dev/null
"$station" install-program "$BIN/setup" 'A:\setup.exe' >/dev/null
before=$(wc -l <"$log")
code=0
"$DESKWARD_STATION/drives/A/SEEDKIT.EXE" /S || code=$?
echo "exit code $code"
wait_for_line "$log" "A:\\setup.exe /S"
show_records "$before"
