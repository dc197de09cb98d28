"""Timing helpers shared by the Python benchmarks (both interpreters)."""
from __future__ import print_function

import os
import time

try:
    _clock = time.perf_counter
except AttributeError:  # Python 2.7
    _clock = time.time


def percentiles(samples_us):
    s = sorted(samples_us)
    return s[len(s) // 2], s[min(len(s) - 1, int(len(s) * 0.99))]


def measure(fn, iterations=20000, warmup=2000):
    """p50 and p99 of one call of fn, in microseconds."""
    for _ in range(warmup):
        fn()
    samples = []
    clock = _clock
    for _ in range(iterations):
        t0 = clock()
        fn()
        samples.append((clock() - t0) * 1e6)
    return percentiles(samples)


def report(name, p50, p99):
    print("%-44s p50 %8.2f us   p99 %8.2f us" % (name, p50, p99))


def median(values):
    s = sorted(values)
    n = len(s)
    return s[n // 2] if n % 2 else 0.5 * (s[n // 2 - 1] + s[n // 2])


def status_kb(field):
    """A size field of /proc/self/status (VmRSS, VmHWM) in kB; 0 without it."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def thread_faults():
    """Minor page faults so far per thread of this process, {thread id:
    count}, from /proc/self/task; {} where that is not available."""
    counts = {}
    try:
        tasks = os.listdir("/proc/self/task")
    except OSError:
        return counts
    for tid in tasks:
        try:
            with open("/proc/self/task/%s/stat" % tid) as f:
                # After the parenthesised name: state, ppid, ... minflt is the 8th.
                counts[int(tid)] = int(f.read().rsplit(")", 1)[1].split()[7])
        except (IOError, OSError, IndexError, ValueError):
            pass  # the thread ended meanwhile
    return counts


def fault_split(before, after):
    """Faults between two thread_faults() readings: (this process's main
    thread, all other threads)."""
    main = os.getpid()
    mine = after.get(main, 0) - before.get(main, 0)
    others = sum(n - before.get(tid, 0) for tid, n in after.items() if tid != main)
    return mine, others


def load():
    """The load averages, printed beside the figures they may have swayed."""
    try:
        return " ".join("%.1f" % v for v in os.getloadavg())
    except (AttributeError, OSError):
        return "?"
