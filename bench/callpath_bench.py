"""The synchronous call path against the interpreter's own sqlite3 module doing
the same statements on the same file under the same transaction regime (the
stdlib connection keeps a transaction open, as the module does between Syncs).
Every figure is the median of interleaved rounds; ratios are printed beside
both figures. The worker figures pool several fresh managers per round (see
section_workers).

    PYTHONPATH=build/python3 python3 bench/callpath_bench.py [--rounds N]
        [--calls N] [--memory-calls N] [--sizes 1,50,300] [--only a,b,...]

Sections (--only): getter, setter, sync, busy, workers, open, memory.
Goals:
    getter   p50 <= 1.5x stdlib, p99 <= 2x
    setter   <= 0.6x stdlib;  sync <= 0.3x stdlib COMMIT + BEGIN of an empty transaction
    busy     >= 50,000 calls/s beside a busy pure-Python thread, which keeps >= 80% of its
             speed (Python 3; Python 2 prints the figures only)
    workers  one caller: 4 and 16 workers >= 0.95x the calls/s of 1 worker, <= 1.2x its CPU
             time per call; 8 callers on 4 workers >= the calls/s of one caller, both
             counted from their start and counted only while all are calling
    open     OpenDB <= 1.1x stdlib connect + PRAGMA quick_check at each size
    memory   no growth over 1,000,000 calls of each kind
"""
from __future__ import print_function

import argparse
import os
import resource
import shutil
import sqlite3
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402

clock = bs._clock

try:
    steps = xrange  # Python 2: range would build a list of a million ints
except NameError:
    steps = range


def line(name, mod, ref, unit, goal, mod_label="module", ref_label="stdlib"):
    ratio = mod / ref if ref else float("inf")
    print("  %-34s %s %10.2f %-6s %s %10.2f %-6s ratio %6.2fx  (goal %s)"
          % (name, mod_label, mod, unit, ref_label, ref, unit, ratio, goal))
    return ratio


def cpu_seconds():
    # Every thread of the process, to the microsecond.
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def rss_kb():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") // 1024


class Catalogue(object):
    """A catalogue made by the module, and stdlib connections to copies of it
    that keep a transaction open like the module."""

    def __init__(self, folder, name, workers=1):
        self.path = os.path.join(folder, name)
        self.mgr = dbam.PyDBAccessMgr(workers)
        assert self.mgr.CreateDB(self.path, 0) == 1
        self.mgr.SetPlaylistFocusID(42)
        self.mgr.Sync()
        assert self.mgr.GetPlaylistFocusID() == 42

    def stdlib(self):
        # A copy of the file: a write transaction of either side would keep
        # the other from writing to the same file.
        self.mgr.Sync()
        copy = self.path + u"-stdlib.db"
        shutil.copyfile(self.path, copy)
        conn = sqlite3.connect(copy, isolation_level=None, check_same_thread=False)
        conn.execute("BEGIN")
        return conn

    def close(self):
        self.mgr.Destroy()


GETTER_SQL = "SELECT FocusID FROM PlaylistOrder WHERE id_local = 0"


def stdlib_getter(conn):
    cur = conn.cursor()

    def call():
        cur.execute(GETTER_SQL)
        return cur.fetchone()[0]
    return call


def stdlib_setter(conn):
    # The statements SetPlaylistFocusID runs, values rendered into the text.
    cur = conn.cursor()

    def call(value):
        cur.execute("SELECT id_local FROM PlaylistOrder")
        cur.fetchall()
        cur.execute("UPDATE PlaylistOrder SET FocusID = %d WHERE id_local = 0" % value)
    return call


def section_getter(cat, args):
    print("getter: GetPlaylistFocusID against the same SELECT")
    conn = cat.stdlib()
    ref_call = stdlib_getter(conn)
    assert ref_call() == 42
    mod, ref = [], []
    for _ in range(args.rounds):
        mod.append(bs.measure(cat.mgr.GetPlaylistFocusID, args.calls, args.calls // 10))
        ref.append(bs.measure(ref_call, args.calls, args.calls // 10))
    r50 = line("p50", bs.median([m[0] for m in mod]), bs.median([r[0] for r in ref]), "us", "<= 1.5x")
    r99 = line("p99", bs.median([m[1] for m in mod]), bs.median([r[1] for r in ref]), "us", "<= 2x")
    conn.close()
    return {"getter p50": r50 <= 1.5, "getter p99": r99 <= 2.0}


def per_call_us(fn, calls):
    t0 = clock()
    for i in steps(calls):
        fn(i)
    return (clock() - t0) * 1e6 / calls


def section_setter(cat, args):
    print("setter: SetPlaylistFocusID (two alternating values) against its two statements")
    conn = cat.stdlib()
    ref_call = stdlib_setter(conn)
    mgr = cat.mgr
    mod, ref = [], []
    for _ in range(args.rounds):
        mod.append(per_call_us(lambda i: mgr.SetPlaylistFocusID(41 + (i & 1)), args.calls))
        ref.append(per_call_us(lambda i: ref_call(41 + (i & 1)), args.calls))
    r = line("per call", bs.median(mod), bs.median(ref), "us", "<= 0.6x")
    conn.close()
    return {"setter": r <= 0.6}


def section_sync(cat, args):
    print("sync: Sync against stdlib COMMIT + BEGIN of an empty transaction")
    conn = cat.stdlib()
    mgr = cat.mgr

    def ref_call(_):
        conn.execute("COMMIT")
        conn.execute("BEGIN")
    mod, ref = [], []
    calls = max(1000, args.calls // 4)
    for _ in range(args.rounds):
        mod.append(per_call_us(lambda i: mgr.Sync(), calls))
        ref.append(per_call_us(ref_call, calls))
    r = line("per call", bs.median(mod), bs.median(ref), "us", "<= 0.3x")
    conn.close()
    return {"sync": r <= 0.3}


def beside_busy_thread(call, seconds):
    """(calls/s of `call` in a loop, busy thread's count/s) over `seconds`."""
    stop = []
    counted = [0]

    def busy():
        n = 0
        while not stop:
            n += 1
        counted[0] = n
    t = threading.Thread(target=busy)
    t.start()
    n = 0
    t0 = clock()
    if call is None:
        # The busy thread alone (this thread sleeps in a blocking wait).
        threading.Event().wait(seconds)
    else:
        end = t0 + seconds
        while clock() < end:
            call()
            n += 1
    elapsed = clock() - t0
    stop.append(True)
    t.join()
    return n / elapsed, counted[0] / elapsed


def section_busy(cat, args):
    print("busy: synchronous getter beside one busy pure-Python thread")
    conn = cat.stdlib()
    ref_call = stdlib_getter(conn)
    seconds = 1.0
    mod_calls, mod_busy, ref_calls, ref_busy, alone = [], [], [], [], []
    for _ in range(args.rounds):
        alone.append(beside_busy_thread(None, seconds)[1])
        c, b = beside_busy_thread(cat.mgr.GetPlaylistFocusID, seconds)
        mod_calls.append(c)
        mod_busy.append(b)
        c, b = beside_busy_thread(ref_call, seconds)
        ref_calls.append(c)
        ref_busy.append(b)
    # Both goals are set for Python 3, whose interpreter lock has a switch
    # interval; Python 2 prints its figures for comparison only.
    py3 = sys.version_info[0] >= 3
    mc = bs.median(mod_calls)
    line("calls/s", mc, bs.median(ref_calls), "/s", ">= 50000/s" if py3 else "- on Python 2")
    busy_share = bs.median(mod_busy) / bs.median(alone)
    print("  %-34s module %9.0f%%        stdlib %9.0f%%        (goal %s)"
          % ("busy thread speed vs alone", 100 * busy_share, 100 * bs.median(ref_busy) / bs.median(alone),
             ">= 80%" if py3 else "- on Python 2"))
    conn.close()
    if not py3:
        return {}
    return {"busy calls/s": mc >= 50000, "busy thread speed": busy_share >= 0.8}


def callers_run(mgr, callers, calls_each):
    """(calls/s, CPU seconds per call) of `callers` threads each making
    `calls_each` synchronous getter calls."""
    start = threading.Event()

    def caller():
        start.wait()
        get = mgr.GetPlaylistFocusID
        for _ in steps(calls_each):
            get()
    threads = [threading.Thread(target=caller) for _ in range(callers)]
    for t in threads:
        t.start()
    c0 = cpu_seconds()
    t0 = clock()
    start.set()
    for t in threads:
        t.join()
    wall = clock() - t0
    total = callers * calls_each
    return total / wall, (cpu_seconds() - c0) / total


def running_callers_run(mgr, callers, window):
    """(calls/s, CPU seconds per call) of `callers` threads that are calling
    already: counted over `window` seconds once each has made its first
    calls, so starting and joining the threads are not in the figure."""
    counts = [0] * callers
    running = [True]

    def caller(i):
        get = mgr.GetPlaylistFocusID
        n = 0
        while running[0]:
            for _ in steps(50):
                get()
            n += 50
            counts[i] = n
    threads = [threading.Thread(target=caller, args=(i,)) for i in range(callers)]
    for t in threads:
        t.start()
    try:
        while min(counts) < 1000:
            if not all(t.is_alive() for t in threads):
                raise RuntimeError("a caller thread ended before its first calls")
            time.sleep(0.001)
        c0, cpu0, t0 = sum(counts), cpu_seconds(), clock()
        time.sleep(window)
        c1, cpu1, t1 = sum(counts), cpu_seconds(), clock()
    finally:
        running[0] = False
        for t in threads:
            t.join()
    return (c1 - c0) / (t1 - t0), (cpu1 - cpu0) / (c1 - c0)


def section_workers(folder, args):
    print("workers: one caller on 1, 4 and 16 workers; 8 callers on 4 workers")
    runs = [("1", 1, 1), ("4", 4, 1), ("16", 16, 1), ("8x4", 4, 8)]
    rate = dict((k, []) for k, _, _ in runs)
    cpu = dict((k, []) for k, _, _ in runs)
    made = [0]

    def on_fresh(workers, measure, *params):
        # `measure` of a manager of its own, made for it and closed after.
        made[0] += 1
        cat = Catalogue(folder, u"workers%d-%d.db" % (workers, made[0]), workers)
        try:
            return measure(cat.mgr, *params)
        finally:
            cat.close()

    # Where the scheduler (and, on a virtual machine, the host) puts a
    # manager's workers against the caller changes its speed by a factor of
    # up to two for as long as they stay there, and a fresh manager lands on
    # either side about as often. So each run gives every kind many fresh
    # managers (enough for a median of five runs to tell a 5% difference),
    # the kinds interleaved in a rotating order, and counts their calls and
    # time together: the median of such runs compares the kinds over the
    # same mix of placements, where the median of single placements falls on
    # either side by chance.
    placements = 16
    calls = max(2000, args.calls // 2)

    def pooled(samples):
        # Equal calls per sample: total calls over total time, and the mean
        # processor time per call.
        return (len(samples) / sum(1.0 / r for r, _ in samples),
                sum(c for _, c in samples) / len(samples))

    def pooled_windows(samples):
        # Equal time per sample: the mean rate, and processor time per call
        # weighted by each sample's calls.
        return (sum(r for r, _ in samples) / len(samples),
                sum(r * c for r, c in samples) / sum(r for r, _ in samples))

    for r in range(args.rounds):
        samples = dict((k, []) for k, _, _ in runs)
        for p in range(placements):
            for i in range(len(runs)):
                key, workers, callers = runs[(r * placements + p + i) % len(runs)]
                samples[key].append(on_fresh(workers, callers_run, callers, calls // callers))
        for key in samples:
            got_rate, got_cpu = pooled(samples[key])
            rate[key].append(got_rate)
            cpu[key].append(got_cpu)
    # The same one and eight callers, counted only while all of them are
    # calling: the runs above also time starting eight threads at once.
    running = {1: ([], []), 8: ([], [])}
    for r in range(args.rounds):
        samples = {1: [], 8: []}
        for p in range(placements // 2):
            for callers in ((1, 8) if (r + p) % 2 == 0 else (8, 1)):
                samples[callers].append(on_fresh(4, running_callers_run, callers, 0.1))
        for callers in samples:
            got_rate, got_cpu = pooled_windows(samples[callers])
            running[callers][0].append(got_rate)
            running[callers][1].append(got_cpu)
    one_rate, one_cpu = bs.median(rate["1"]), bs.median(cpu["1"]) * 1e6
    met = {}
    for w in ("4", "16"):
        rr = line("%s workers calls/s" % w, bs.median(rate[w]), one_rate, "/s", ">= 0.95x",
                  "%2s workers" % w, "1 worker")
        rc = line("%s workers CPU per call" % w, bs.median(cpu[w]) * 1e6, one_cpu, "us", "<= 1.2x",
                  "%2s workers" % w, "1 worker")
        met["%s workers calls/s" % w] = rr >= 0.95
        met["%s workers CPU" % w] = rc <= 1.2
    r4 = bs.median(rate["4"])
    rr = line("8 callers on 4 workers calls/s", bs.median(rate["8x4"]), r4, "/s", ">= 1x",
              "8 callers", "1 caller")
    line("8 callers on 4 workers CPU/call", bs.median(cpu["8x4"]) * 1e6, bs.median(cpu["4"]) * 1e6, "us",
         "-", "8 callers", "1 caller")
    met["8 callers from thread start"] = rr >= 1.0
    rs = line("8 callers already calling calls/s", bs.median(running[8][0]),
              bs.median(running[1][0]), "/s", ">= 1x", "8 callers", "1 caller")
    line("8 callers already calling CPU/call", bs.median(running[8][1]) * 1e6,
         bs.median(running[1][1]) * 1e6, "us", "-", "8 callers", "1 caller")
    met["8 callers already calling"] = rs >= 1.0
    return met


def fill(path, megabytes):
    conn = sqlite3.connect(path)
    conn.execute("CREATE TABLE IF NOT EXISTS BenchFiller (b BLOB)")
    chunk = os.urandom(64 * 1024)
    for _ in range(megabytes * 16):
        conn.execute("INSERT INTO BenchFiller VALUES (?)", (sqlite3.Binary(chunk),))
    conn.commit()
    conn.close()


def section_open(folder, args):
    print("open: OpenDB against stdlib connect + PRAGMA quick_check")
    met = {}
    mgr = dbam.PyDBAccessMgr(1)
    other = os.path.join(folder, u"switch.db")
    try:
        assert mgr.CreateDB(other, 0) == 1
        for mb in args.sizes:
            path = os.path.join(folder, u"open%d.db" % mb)
            assert mgr.CreateDB(path, 0) == 1
            assert mgr.OpenDB(other) == 1  # closes `path` without the work of CloseDB
            fill(path, mb)
            mod, ref = [], []
            # Pages faulted in by each open (all threads), read outside the
            # timed span.
            mod_faults, ref_faults = [], []
            for _ in range(args.rounds):
                # Nothing open, so the open closes nothing first.
                mgr.CloseDB()
                f0 = minor_faults()
                t0 = clock()
                ok = mgr.OpenDB(path)
                mod.append(clock() - t0)
                mod_faults.append(minor_faults() - f0)
                assert ok == 1, ok
                # Opening the small file closes this one without CloseDB's
                # VACUUM; CloseDB then closes the small one.
                assert mgr.OpenDB(other) == 1
                f0 = minor_faults()
                t0 = clock()
                conn = sqlite3.connect(path)
                rows = conn.execute("PRAGMA quick_check").fetchall()
                ref.append(clock() - t0)
                ref_faults.append(minor_faults() - f0)
                assert rows == [("ok",)], rows
                conn.close()
            r = line("%d MB" % mb, bs.median(mod) * 1e3, bs.median(ref) * 1e3, "ms", "<= 1.1x")
            print("  %-34s module %10d        stdlib %10d        (pages faulted in per open)"
                  % ("", bs.median(mod_faults), bs.median(ref_faults)))
            met["open %d MB" % mb] = r <= 1.1
            os.remove(path)
    finally:
        mgr.Destroy()
    return met


def section_memory(cat, args):
    print("memory: resident size over %d calls of each kind" % args.memory_calls)
    mgr = cat.mgr
    kinds = [
        ("GetPlaylistFocusID", lambda i: mgr.GetPlaylistFocusID()),
        ("SetPlaylistFocusID", lambda i: mgr.SetPlaylistFocusID(i % 1000)),
        ("GetDBGUID", lambda i: mgr.GetDBGUID()),
        ("Sync", lambda i: mgr.Sync()),
    ]
    met = {}
    for name, call in kinds:
        # Warm up: caches and allocator pools reach their steady size.
        for i in steps(min(20000, args.memory_calls)):
            call(i)
        before = rss_kb()
        for i in steps(args.memory_calls):
            call(i)
        after = rss_kb()
        growth = after - before
        print("  %-34s before %8d kB  after %8d kB  growth %6d kB  (goal: none)"
              % (name, before, after, growth))
        # A page or two of allocator noise is not growth; a leak of a few
        # bytes per call would show as megabytes here.
        met["memory %s" % name] = growth <= 256
    return met


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--memory-calls", type=int, default=1000000)
    parser.add_argument("--sizes", default="1,50,300")
    parser.add_argument("--only", default="getter,setter,sync,busy,workers,open,memory")
    args = parser.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    only = set(args.only.split(","))
    print("Python %s, %d rounds, medians" % (sys.version.split()[0], args.rounds))
    folder = tempfile.mkdtemp(prefix="dbaccess-callpath-")
    met = {}
    try:
        cat = Catalogue(folder, u"bench.db")
        try:
            if "getter" in only:
                met.update(section_getter(cat, args))
            if "setter" in only:
                met.update(section_setter(cat, args))
            if "sync" in only:
                met.update(section_sync(cat, args))
            if "busy" in only:
                met.update(section_busy(cat, args))
        finally:
            cat.close()
        if "workers" in only:
            met.update(section_workers(folder, args))
        if "open" in only:
            met.update(section_open(folder, args))
        if "memory" in only:
            cat = Catalogue(folder, u"memory.db")
            try:
                met.update(section_memory(cat, args))
            finally:
                cat.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("goals met: %s" % ", ".join(sorted(k for k, v in met.items() if v)))
    print("goals NOT met: %s" % ", ".join(sorted(k for k, v in met.items() if not v)))


if __name__ == "__main__":
    main()
