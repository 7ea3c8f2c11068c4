#!/usr/bin/env python3
"""Per-thread CPU of one transport benchmark: runs build/release/bench/transport_bench with the
filter given (default BM_GetFile), samples /proc/<pid>/task/*/schedstat every 10 ms and prints the
CPU seconds of every thread that used more than 20 ms, in the order the threads started, with the
total and the wall time. Usage: python3 bench/transport_threads.py [filter] [repetitions]"""
import os, subprocess, sys, time

filt = sys.argv[1] if len(sys.argv) > 1 else "BM_GetFile"
reps = sys.argv[2] if len(sys.argv) > 2 else "1"
exe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release", "bench", "transport_bench")
start = time.time()
p = subprocess.Popen([exe, f"--benchmark_filter=^{filt}/", f"--benchmark_repetitions={reps}"],
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
cpu, comm, order, ticks = {}, {}, [], {}
while p.poll() is None:
    try:
        tids = os.listdir(f"/proc/{p.pid}/task")
    except FileNotFoundError:
        break
    for t in tids:
        try:
            with open(f"/proc/{p.pid}/task/{t}/schedstat") as f:
                ns = int(f.read().split()[0])
            if t not in cpu:
                order.append(t)
                with open(f"/proc/{p.pid}/task/{t}/comm") as f:
                    comm[t] = f.read().strip()
            cpu[t] = max(cpu.get(t, 0), ns)
            with open(f"/proc/{p.pid}/task/{t}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[t] = (int(fields[11]), int(fields[12]))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
    time.sleep(0.01)
out = p.communicate()[0]
wall = time.time() - start
print("\n".join(l for l in out.splitlines() if l.startswith("BM_")))
total = 0
for t in order:
    total += cpu[t]
    if cpu[t] > 20e6:
        hz = os.sysconf("SC_CLK_TCK")
        print(f"  tid {t:>8} {comm[t]:<16} {cpu[t] / 1e9:6.2f} s (user {ticks[t][0] / hz:.2f}, system {ticks[t][1] / hz:.2f})")
print(f"  total {total / 1e9:.2f} s CPU, {wall:.1f} s wall (with setup), load {os.getloadavg()[0]:.0f}")
