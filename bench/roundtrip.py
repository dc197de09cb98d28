"""The synchronous round trip of a task that does almost nothing, from Python,
beside the plain blocking hand-off (mutex + condition variable queue, a fresh
completion event per call) that bench_roundtrip measures in C++ in this run.

The task is IsDBValid on a manager whose database is not open: the task
returns after one failed view query, without SQL. Goal: p50 at most 0.5x the
plain hand-off.
    PYTHONPATH=build/python3 python3 bench/roundtrip.py [path/to/bench_roundtrip]
"""
from __future__ import print_function

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402


def plain_handoff_p50(binary):
    out = subprocess.check_output([binary, "--plain-only"]).decode()
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == "plain_handoff":
            return float(parts[1]), float(parts[2])
    raise RuntimeError("no plain_handoff line from %s" % binary)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "build", "bench", "bench_roundtrip")
    mgr = dbam.PyDBAccessMgr(1)
    try:
        p50, p99 = bs.measure(mgr.IsDBValid, 20000, 2000)
    finally:
        mgr.Destroy()
    bs.report("module round trip from Python", p50, p99)
    if os.path.exists(binary):
        h50, h99 = plain_handoff_p50(binary)
        bs.report("plain blocking hand-off (C++)", h50, h99)
        print("ratio p50 %.2fx (goal <= 0.5x)" % (p50 / h50))
    else:
        print("(build bench_roundtrip for the plain hand-off figure)")


if __name__ == "__main__":
    main()
