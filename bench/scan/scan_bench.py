#!/usr/bin/env python3
"""The check window's whole scan beside the plain read floor, warm and cold, and the peak
memory a scan adds. Each run is a fresh process; a figure is the best of its runs, floor and
window runs taking turns so that other work on the machine weighs on both alike.

usage: scan_bench.py BIN_DIR DATA_DIR PLATFORM [RUNS]
BIN_DIR holds scan_floor and scan_window; DATA_DIR keeps the generated folders between runs;
PLATFORM is the Qt platform the window runs on (xcb needs DISPLAY). Cold runs drop the page
cache before each run and need root."""
import os
import re
import subprocess
import sys

SIZES = (3000, 30000)
RSS_FILES = 50000
ENTRIES = 100
GOAL = {"warm": 2.0, "cold": 1.2}
RSS_GOAL_KIB = 20 * 1024


def folder(data, files):
    path = os.path.join(data, "%d-files-%d-entries" % (files, ENTRIES))
    done = os.path.join(path, ".complete")
    if not os.path.exists(done):
        subprocess.run([os.path.join(bin_dir, "scan_floor"), "generate", path, str(files),
                        str(ENTRIES)], check=True)
        open(done, "w").close()
    return path


def run(args, env=None):
    out = subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout
    return {k: float(v) for k, v in re.findall(r"(\w+)=([0-9.\-]+)", out)}


def floor(path, cold):
    return run([os.path.join(bin_dir, "scan_floor"), "floor", path] + (["--cold"] if cold else []))


def window(path, variant, cold):
    env = dict(os.environ, QT_QPA_PLATFORM=platform)
    return run([os.path.join(bin_dir, "scan_window"), path, variant] + (["--cold"] if cold else []),
               env)


bin_dir, data, platform = sys.argv[1], sys.argv[2], sys.argv[3]
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
can_drop = os.access("/proc/sys/vm/drop_caches", os.W_OK)
os.makedirs(data, exist_ok=True)

print("%-36s %11s %11s %7s %9s %6s %12s" % ("whole scan (%s)" % platform, "time", "floor",
                                               "ratio", "CPU ratio", "goal", "longest wait"))
for cache in ("warm", "cold"):
    if cache == "cold" and not can_drop:
        print("cold: skipped (dropping the page cache needs root)")
        continue
    for files in SIZES:
        path = folder(data, files)
        if cache == "warm":
            floor(path, False)  # bring the files into memory
        best = {"floor": None, "ansi": None, "unicode": None}
        cpu = {"floor": None, "ansi": None, "unicode": None}  # the least CPU time of the runs
        wait = {"ansi": 0.0, "unicode": 0.0}
        for _ in range(runs):
            for name in best:
                r = floor(path, cache == "cold") if name == "floor" else \
                    window(path, name, cache == "cold")
                if best[name] is None or r["ms"] < best[name]["ms"]:
                    best[name] = r
                cpu[name] = r["cpu_ms"] if cpu[name] is None else min(cpu[name], r["cpu_ms"])
                if name != "floor":
                    wait[name] = max(wait[name], r["max_wait_ms"])
        for variant in ("ansi", "unicode"):
            ms, floor_ms = best[variant]["ms"], best["floor"]["ms"]
            print("%-36s %8.1f ms %8.1f ms %6.2fx %8.2fx %5.1fx %9.1f ms" % (
                "%s %s, %d files" % (variant, cache, files), ms, floor_ms, ms / floor_ms,
                cpu[variant] / cpu["floor"], GOAL[cache], wait[variant]))

path = folder(data, RSS_FILES)
for variant in ("ansi", "unicode"):
    kib = min(window(path, variant, False)["rss_added_kib"] for _ in range(runs))
    print("%-36s %8.1f MiB %7.1f MiB %6.2fx (peak resident size the scan adds; limit)" % (
        "%s peak RSS, %d files" % (variant, RSS_FILES), kib / 1024, RSS_GOAL_KIB / 1024,
        kib / RSS_GOAL_KIB))
