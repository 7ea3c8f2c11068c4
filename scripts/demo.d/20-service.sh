#!/usr/bin/env bash
# Demo step: the agent as a service of the station: install, boot, control code 128, stop, remove.
set -euo pipefail
: "${BIN:?BIN must name the build folder}" "${DESKWARD_STATION:?DESKWARD_STATION must name the station}"
station=$BIN/station
name="Vantorix Workstation Service"
key="HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\$name"

"$station" install-program "$BIN/deskward" 'C:\DESKWARD\DESKWD32.EXE'
agent=$DESKWARD_STATION/drives/C/DESKWARD/DESKWD32.EXE
# What the agent needs to start: the site file, its settings file and its security file.
source "$(dirname "$0")/agent-installation.inc"
write_agent_installation

# Waits up to ten seconds until `station service list` shows the state, then shows the list.
wait_for_state() {
  for _ in $(seq 100); do
    "$station" service list | grep -q "$1" && break
    sleep 0.1
  done
  "$station" service list
}

echo "-- deskward -i"
"$agent" -i
echo "-- the service key and the WinLogon Shell list"
"$station" regedit export "$key" | tr -d '\r'
"$station" regedit export 'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon' | tr -d '\r' | grep Shell
echo "-- station boot"
"$station" boot
wait_for_state running
echo "-- control code 128 saves the status counter"
"$station" service control "$name" 128
"$station" regedit export "$key\\Status" | tr -d '\r'
echo "-- control code 129 is not handled (event 106)"
"$station" service control "$name" 129
echo "-- deskward -x"
"$agent" -x
wait_for_state stopped
echo "-- deskward -u"
"$agent" -u
"$station" regedit export 'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon' | tr -d '\r' | grep Shell
echo "-- deskward -v (the message box line)"
"$agent" -v 2>&1
echo "-- the event log"
"$station" eventlog
