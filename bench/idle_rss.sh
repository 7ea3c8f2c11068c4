#!/usr/bin/env bash
# Resident memory of the installed agent service idle in a fresh station (release build), next
# to an empty C++ program measured in the same run. Goal: the agent at most 8 MB (exit 1 above).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target deskward station >/dev/null
bin=$PWD/build/release
work=$(mktemp -d)
baseline_pid=""
cleanup() {
  [ -n "$baseline_pid" ] && kill "$baseline_pid" 2>/dev/null || true
  DESKWARD_STATION=$work/station "$bin/station" service stop "Vantorix Workstation Service" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
export DESKWARD_STATION=$work/station DESKWARD_LAN_DIR=$work/lan
mkdir -p "$DESKWARD_LAN_DIR"
"$bin/station" init --computer WS17 --user j.smith >/dev/null
"$bin/station" install-program "$bin/deskward" 'C:\DESKWARD\DESKWD32.EXE' >/dev/null
dir=$DESKWARD_STATION/drives/C/DESKWARD
cp resources/site/DWSITE.INI "$DESKWARD_STATION/drives/C/WINDOWS/DWSITE.INI"
printf '[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\DESKWARD\r\nNetworkName=WS17\r\nNodeName=WS17\r\n[Variables]\r\nLogLevel=1\r\n[XPNBIOS.DLL]\r\nClientNetworkAddress=FLEETMGR\r\n' >"$dir/WSAGENT.INI"
printf 'C:\\PRIVATE\n' >"$dir/wssecure.dat"
"$dir/DESKWD32.EXE" -i >/dev/null
"$bin/station" service start "Vantorix Workstation Service" >/dev/null

# The service process is the one running the installed copy.
agent_pid=""
for _ in $(seq 200); do
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$dir/DESKWD32.EXE" ] && agent_pid=${p#/proc/} && break
  done
  [ -n "$agent_pid" ] && [ -e "$DESKWARD_LAN_DIR/xpnbios/_WS17.lock" ] && break
  sleep 0.05
done
[ -n "$agent_pid" ] || { echo "idle_rss: the agent service did not start" >&2; exit 2; }
[ -e "$DESKWARD_LAN_DIR/xpnbios/_WS17.lock" ] || { echo "idle_rss: the agent does not listen" >&2; exit 2; }

# The baseline: a C++ program that does nothing, built and started here.
cat >"$work/empty.cpp" <<'CPP'
#include <string>
#include <unistd.h>
int main() { std::string idle = "idle"; for (;;) pause(); }
CPP
c++ -O2 -o "$work/empty" "$work/empty.cpp"
"$work/empty" &
baseline_pid=$!

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Proportional share (shared library pages divided among their users) and private anonymous memory.
rollup() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/smaps_rollup"; }
# Idle for a while; the largest of the samples counts.
agent_kb=0 baseline_kb=0
for _ in $(seq 10); do
  sleep 0.5
  a=$(rss_kb "$agent_pid"); b=$(rss_kb "$baseline_pid")
  [ "$a" -gt "$agent_kb" ] && agent_kb=$a
  [ "$b" -gt "$baseline_kb" ] && baseline_kb=$b
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "idle agent service: ${agent_kb} kB resident, $(rollup "$agent_pid" Pss) kB proportional, $(rollup "$agent_pid" Anonymous) kB anonymous (threads: $(ls /proc/$agent_pid/task | wc -l))"
echo "empty C++ program:  ${baseline_kb} kB resident, $(rollup "$baseline_pid" Pss) kB proportional, $(rollup "$baseline_pid" Anonymous) kB anonymous"
echo "agent above the empty program: $((agent_kb - baseline_kb)) kB"
[ "$agent_kb" -le 8192 ] && echo "goal (at most 8 MB): met" || { echo "goal (at most 8 MB): not met"; exit 1; }
