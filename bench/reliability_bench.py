"""Nothing acknowledged is lost: figures for several processes on one
catalogue, writers killed at random, a full disk and a file-size limit.

A value counts as acknowledged when its setter and the Sync after it both
returned 1; every acknowledged value must be in the file afterwards. A
failure must show as a 0 (the setter's own, else the Sync's).

    PYTHONPATH=build/python3 python3 bench/reliability_bench.py [--seconds 30] [--kills 1000]

The default run is short (8 s per process count, 100 kills); the full
measurement takes the options above. The full-disk part needs root (a
400 KiB tmpfs) and is skipped otherwise.
"""
from __future__ import print_function

import argparse
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import time

try:
    _clock = time.perf_counter
except AttributeError:  # Python 2.7
    _clock = time.time

# Settings rows carry the values: SettingType = writer * STRIDE + sequence.
STRIDE = 10 ** 6
HANG_SECONDS = 60

# One writer process: writes, syncs and reads back its own values until
# killed or told to stop; appends every acknowledged sequence number to its
# log (flushed at once, so what the log holds was acknowledged).
WRITER = textwrap.dedent("""
    import os, sys, time
    import PyDBAccessMgr as dbam
    try:
        clock = time.perf_counter
    except AttributeError:
        clock = time.time
    path, writer, first, log_path, until = sys.argv[1:6]
    if isinstance(path, bytes):
        path = path.decode(sys.getfilesystemencoding())
    writer, seq, until = int(writer), int(first), float(until)
    log = open(log_path, "a")
    def note(text):
        log.write(text + "\\n")
        log.flush()
    mgr = dbam.PyDBAccessMgr(1)
    t = clock()
    opened = mgr.OpenDB(path)
    note("wait %%.6f" %% (clock() - t))
    if opened != 1:
        note("refused")
        sys.exit(3)
    valid = mgr.IsDBValid()
    note("valid %%d" %% valid)
    note("open")
    while time.time() < until:
        key = writer * %(stride)d + seq
        text = u"w%%d-%%d" %% (writer, seq)
        t = clock()
        written = mgr.UpdateSettingData(key, text)
        t1 = clock()
        synced = mgr.Sync()
        t2 = clock()
        back = mgr.GetSettingData(key)
        t3 = clock()
        note("wait %%.6f" %% max(t1 - t, t2 - t1, t3 - t2))
        note("set %%d" %% written)
        note("sync %%d" %% synced)
        if written == 1 and synced == 1:
            note("ack %%d" %% seq)
        if written == 1 and back != text:
            note("badread %%d" %% seq)
        seq += 1
    note("closed %%d" %% mgr.CloseDB())
    mgr.Destroy()
    """ % {"stride": STRIDE})


def new_catalogue(path):
    import PyDBAccessMgr as dbam
    mgr = dbam.PyDBAccessMgr(1)
    assert mgr.CreateDB(path, 0) == 1
    assert mgr.CloseDB() == 1
    mgr.Destroy()


def stored_keys(path):
    conn = sqlite3.connect(path, timeout=60)
    try:
        keys = set(r[0] for r in conn.execute("SELECT SettingType FROM Settings"))
        ok = conn.execute("PRAGMA quick_check").fetchone()[0] == "ok"
    finally:
        conn.close()
    return keys, ok


class Log(object):
    """What the writers' logs say, summed over every run of every writer."""

    def __init__(self):
        self.acked = {}
        self.counts = dict(set=0, set0=0, sync=0, sync0=0, refused=0, alarms=0, unchecked=0,
                           badread=0, opens=0, closed0=0)
        self.longest = 0.0

    def read(self, writer, log_path):
        if not os.path.exists(log_path):
            return -1
        last = -1
        with open(log_path) as f:
            lines = f.read().split("\n")
        if lines and lines[-1] != "":
            lines = lines[:-1]  # cut short by the kill
        for line in lines:
            if not line:
                continue
            kind, _, value = line.partition(" ")
            c = self.counts
            if kind == "ack":
                self.acked.setdefault(writer, set()).add(int(value))
                last = max(last, int(value))
            elif kind == "set":
                c["set"] += 1
                c["set0"] += value == "0"
            elif kind == "sync":
                c["sync"] += 1
                c["sync0"] += value == "0"
            elif kind == "wait":
                self.longest = max(self.longest, float(value))
            elif kind == "refused":
                c["refused"] += 1
            elif kind == "valid":
                c["alarms"] += value in ("1", "2")
                c["unchecked"] += value == "-1"
            elif kind == "badread":
                c["badread"] += 1
            elif kind == "open":
                c["opens"] += 1
            elif kind == "closed":
                c["closed0"] += value == "0"
        return last

    def lost(self, keys):
        return sum(1 for w, seqs in self.acked.items() for s in seqs if w * STRIDE + s not in keys)

    def acked_count(self):
        return sum(len(s) for s in self.acked.values())


def spawn(path, writer, first, log_path, until, env):
    return subprocess.Popen([sys.executable, "-c", WRITER, path, str(writer), str(first), log_path,
                             repr(until)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def several_processes(folder, count, seconds, rng, env):
    """`count` writers on one file for `seconds`, one killed and restarted
    every 0.5-2 s."""
    path = os.path.join(folder, u"shared-%d.db" % count)
    new_catalogue(path)
    end = time.time() + seconds
    log = Log()
    procs, firsts, runs, kills, hangs = {}, {}, {}, 0, 0
    for w in range(count):
        firsts[w], runs[w] = 0, 0
        procs[w] = spawn(path, w, 0, os.path.join(folder, "log-%d-%d-0" % (count, w)), end, env)
    next_kill = time.time() + rng.uniform(0.5, 2.0)
    while procs:
        time.sleep(0.02)
        now = time.time()
        if now < end and now >= next_kill:
            w = rng.choice(sorted(procs))
            procs[w].kill()
            procs[w].communicate()
            kills += 1
            log.read(w, os.path.join(folder, "log-%d-%d-%d" % (count, w, runs[w])))
            # A restarted writer goes on after anything its predecessor may
            # have written, acknowledged or not.
            firsts[w] = firsts[w] + 100000
            runs[w] += 1
            procs[w] = spawn(path, w, firsts[w], os.path.join(folder, "log-%d-%d-%d" % (count, w, runs[w])),
                             end, env)
            next_kill = now + rng.uniform(0.5, 2.0)
        for w in list(procs):
            if procs[w].poll() is not None:
                procs[w].communicate()
                log.read(w, os.path.join(folder, "log-%d-%d-%d" % (count, w, runs[w])))
                del procs[w]
            elif now > end + HANG_SECONDS:
                procs[w].kill()
                procs[w].communicate()
                hangs += 1
                del procs[w]
    keys, ok = stored_keys(path)
    c = log.counts
    print("%d processes, %.0f s, %d kills: %d values acknowledged, %d lost, integrity %s, "
          "%d hangs" % (count, seconds, kills, log.acked_count(), log.lost(keys), "ok" if ok else "FAILED",
                        hangs))
    print("    Syncs returning 0: %d of %d (%.1f%%); setters returning 0: %d of %d (%.1f%%)"
          % (c["sync0"], c["sync"], 100.0 * c["sync0"] / max(1, c["sync"]), c["set0"], c["set"],
             100.0 * c["set0"] / max(1, c["set"])))
    print("    longest wait in one call: %.2f s; IsDBValid after %d opens: %d false alarms, "
          "%d could not check; refused opens %d; wrong read-backs %d"
          % (log.longest, c["opens"], c["alarms"], c["unchecked"], c["refused"], c["badread"]))


def kills_on_one_file(folder, kills, rng, env):
    """One writer at a time on one reused file, killed at a random moment."""
    path = os.path.join(folder, u"killed.db")
    new_catalogue(path)
    log = Log()
    integrity_failures = 0
    for k in range(kills):
        log_path = os.path.join(folder, "kill-log-%d" % k)
        proc = spawn(path, k, 0, log_path, time.time() + HANG_SECONDS, env)
        time.sleep(rng.uniform(0.0, 0.4))
        proc.kill()
        proc.communicate()
        log.read(k, log_path)
        if os.path.exists(log_path):  # killed before it began
            os.remove(log_path)
        if k % 10 == 9 or k == kills - 1:
            _, ok = stored_keys(path)
            integrity_failures += not ok
    keys, ok = stored_keys(path)
    integrity_failures += not ok
    print("%d SIGKILLs of a writer on one file: %d opens, %d refused, %d values acknowledged, "
          "%d lost, %d integrity failures (checked every 10th kill)"
          % (kills, log.counts["opens"], log.counts["refused"], log.acked_count(), log.lost(keys),
             integrity_failures))


# A writer that fills its disk: large values, each followed by a Sync.
FILLER = textwrap.dedent("""
    import resource, signal, sys
    import PyDBAccessMgr as dbam
    path, limit = sys.argv[1], int(sys.argv[2])
    if isinstance(path, bytes):
        path = path.decode(sys.getfilesystemencoding())
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    mgr = dbam.PyDBAccessMgr(1)
    if mgr.CreateDB(path, 0) != 1 or mgr.Sync() != 1:
        print("refused")
        sys.exit(0)
    if limit:
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    for i in range(1, 121):
        written = mgr.UpdateSettingData(i, (u"%d;" % i) * 1500)
        synced = mgr.Sync()
        print("%s %d %d" % ("ack" if written == 1 and synced == 1 else "fail", i, written + 2 * synced))
    print("closed %d" % mgr.CloseDB())
    """)


def filler(path, limit, env):
    out = subprocess.check_output([sys.executable, "-c", FILLER, path, str(limit)], env=env)
    acked, failed = [], []
    for line in out.decode("ascii").splitlines():
        parts = line.split()
        if parts[0] == "ack":
            acked.append(int(parts[1]))
        elif parts[0] == "fail":
            failed.append(int(parts[1]))
    conn = sqlite3.connect(path)
    stored = dict(conn.execute("SELECT SettingType, Text FROM Settings").fetchall())
    ok = conn.execute("PRAGMA quick_check").fetchone()[0] == "ok"
    conn.close()
    lost = sum(1 for i in acked if stored.get(i) != (u"%d;" % i) * 1500)
    return len(acked), len(failed), lost, ok


def full_disk(folder, env):
    limited = os.path.join(folder, u"limited.db")
    acked, failed, lost, ok = filler(limited, 200 * 1024, env)
    print("file-size limit 200 KiB: 120 rows of 3 KB, %d acknowledged, %d reported failed, %d "
          "acknowledged lost, integrity %s" % (acked, failed, lost, "ok" if ok else "FAILED"))
    if os.geteuid() != 0:
        print("full disk: skipped (mounting a tmpfs needs root)")
        return
    mount = os.path.join(folder, "tmpfs")
    os.mkdir(mount)
    if subprocess.call(["mount", "-t", "tmpfs", "-o", "size=400k", "tmpfs", mount]) != 0:
        print("full disk: skipped (mount failed)")
        return
    try:
        acked, failed, lost, ok = filler(os.path.join(mount, u"full.db"), 0, env)
        print("full disk (400 KiB tmpfs): 120 rows of 3 KB, %d acknowledged, %d reported failed, "
              "%d acknowledged lost, integrity %s" % (acked, failed, lost, "ok" if ok else "FAILED"))
    finally:
        subprocess.call(["umount", mount])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    rng = random.Random(options.seed)
    env = dict(os.environ)
    folder = tempfile.mkdtemp(prefix="dbaccess-reliability-")
    try:
        for count in (4, 8):
            several_processes(folder, count, options.seconds, rng, env)
        kills_on_one_file(folder, options.kills, rng, env)
        full_disk(folder, env)
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
