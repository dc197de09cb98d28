"""Timing helpers shared by the Python benchmarks (both interpreters)."""
from __future__ import print_function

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
