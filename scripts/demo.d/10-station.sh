#!/usr/bin/env bash
# Demo step: make a fresh station, show its tree and what it claims to be, and export part of its registry.
set -euo pipefail
: "${BIN:?BIN must name the build folder}" "${DESKWARD_STATION:?DESKWARD_STATION must name the station}"
station=$BIN/station

"$station" init --family NT --version 4.0 --computer WS17 --user j.smith --messagebox-file boxes.txt
"$station" info
echo "-- station tree (directories, three levels below drive C:)"
(cd "$DESKWARD_STATION" && find . -maxdepth 1 | sort && find drives/C -maxdepth 3 -type d | sort)
echo "-- HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"
"$station" regedit export 'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon' | tr -d '\r'
echo "-- an editor registered by importing a REGEDIT4 file, read back through HKEY_CLASSES_ROOT"
reg=$DESKWARD_STATION/demo-editor.reg
printf 'REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\SystemEditor.NAS_Batch\\CLSID]\r\n@="{5D1A0C11-0000-4000-8000-00000000C0DE}"\r\n' >"$reg"
"$station" regedit import "$reg"
"$station" regedit export 'HKEY_CLASSES_ROOT\SystemEditor.NAS_Batch' | tr -d '\r'
echo "-- a second init changes nothing"
before=$("$station" regedit export HKEY_LOCAL_MACHINE | md5sum)
"$station" init >/dev/null
after=$("$station" regedit export HKEY_LOCAL_MACHINE | md5sum)
[ "$before" = "$after" ] && echo "registry unchanged"
