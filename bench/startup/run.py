#!/usr/bin/env python3
"""Start-up benchmark: process start to window shown with the caret in Edit4, and RSS then.

Runs the tool and its three floors alternately under the current display, N rounds, and prints
medians and the tool's ratios to the linked-but-no-view floor.
Usage: bench/startup/run.py <build-dir> [rounds]
"""
import os, statistics, subprocess, sys, time

build = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
here = os.path.join(build, "bench", "startup")
programs = {
    "tool": "bench_startup_tool",
    "floor: widgets only": "bench_startup_floor_widgets",
    "floor: links web engine, no view": "bench_startup_floor_linked",
    "floor: creates its view before showing": "bench_startup_floor_view",
}
results = {name: ([], []) for name in programs}

def once(exe):
    start = time.perf_counter()
    p = subprocess.Popen([exe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    elapsed = time.perf_counter() - start
    p.wait(timeout=60)
    if not line.startswith("shown "):
        raise SystemExit(f"{exe}: no 'shown' line")
    return elapsed, int(line.split()[1]) / 1024.0

for name, exe in programs.items():  # warm the file cache once
    once(os.path.join(here, exe))
for _ in range(rounds):
    for name, exe in programs.items():
        t, rss = once(os.path.join(here, exe))
        results[name][0].append(t)
        results[name][1].append(rss)

med = {n: (statistics.median(t), statistics.median(r)) for n, (t, r) in results.items()}
for n, (t, r) in med.items():
    print(f"{n:42s} {t*1000:7.1f} ms  {r:7.1f} MiB")
floor = med["floor: links web engine, no view"]
print(f"tool / linked floor: time {med['tool'][0]/floor[0]:.2f}x, RSS {med['tool'][1]/floor[1]:.2f}x"
      f"  (median of {rounds} rounds)")
