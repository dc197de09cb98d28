"""Payload round trips through the module beside the interpreter's own sqlite3
module running the same statements on a catalogue of its own, in one run:
a 1 MB selection mask (InsertSelectionMask, GetSelectionMaskByIDs) and a 4 MB
tracking history stream (UpdateTrackHistoryStream, GetTrackHistoryStream).

Goals: the module's median time at most 1.2x the stdlib's; at most one copy
of the payload inside the module on each way, seen as the peak memory the
module's call needs above what the stdlib's call needs (in payloads), and
counted: with the copy_count library built, a child of each interpreter
counts the bytes every call copies (SQLite, module and interpreter alike).
With ClearInvalidData in the build, also the clean-up over growing catalogues
(time per row, which stays flat when the cost is linear); the task-level
clean-up benchmark is bench_mask_cleanup.

Runs under the interpreter that starts it, then again under Python 2.7 when
the build has that module:
    PYTHONPATH=build/python3 python3 bench/mask_bench.py
"""
from __future__ import print_function

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402

ROUNDS = 25


def peak_extra_kb(fn):
    """Peak resident memory during fn() above the resident memory before it."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the peak to the current size
    except (IOError, OSError):
        return float("nan")
    before = bs.status_kb("VmRSS")
    fn()
    return bs.status_kb("VmHWM") - before


try:
    import resource
except ImportError:  # not on this system
    resource = None


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt if resource else 0


def timed(fn, faults=None):
    f0 = minor_faults()
    t0 = bs._clock()
    fn()
    elapsed = (bs._clock() - t0) * 1e6
    if faults is not None:
        faults.append(minor_faults() - f0)
    return elapsed


def payload(size, seed):
    return bytes(bytearray((i * 131 + seed + (i >> 11)) % 256 for i in range(size)))


class Side(object):
    """One way of running the statements, on its own catalogue."""

    def __init__(self, name, store, read, commit):
        self.name, self.store, self.read, self.commit = name, store, read, commit
        self.times = {"store": [], "read": []}
        self.peaks = {"store": [], "read": []}
        self.faults = {"store": [], "read": []}


def compare(title, sides, data, rounds=ROUNDS, short_call=None):
    """Interleaved rounds: each side stores then reads the payload once."""
    for r in range(rounds):
        for side in (sides if r % 2 == 0 else sides[::-1]):
            key = r + 1
            side.times["store"].append(timed(lambda: side.store(key, data), side.faults["store"]))
            got = []
            side.times["read"].append(timed(lambda: got.append(side.read(key)),
                                            side.faults["read"]))
            assert got[0] == data, side.name
            side.peaks["store"].append(peak_extra_kb(lambda: side.store(key + 1000, data)))
            side.peaks["read"].append(peak_extra_kb(lambda: side.read(key + 1000)))
            side.commit()
    mod, ref = sides
    size_kb = len(data) / 1024.0
    print("%s (%d bytes), medians of %d rounds:" % (title, len(data), rounds))
    for way in ("store", "read"):
        m, s = bs.median(mod.times[way]), bs.median(ref.times[way])
        mp, sp = bs.median(mod.peaks[way]), bs.median(ref.peaks[way])
        print("  %-5s module %9.0f us  stdlib %9.0f us  ratio %.2fx   pages faulted in: "
              "module %d  stdlib %d" % (way, m, s, m / s, bs.median(mod.faults[way]),
                                        bs.median(ref.faults[way])))
        print("        peak above start: module %7.0f kB  stdlib %7.0f kB  "
              "module extra %+.2f payloads (goal <= 1)" % (mp, sp, (mp - sp) / size_kb))
    trip = [a + b for a, b in zip(mod.times["store"], mod.times["read"])]
    ref_trip = [a + b for a, b in zip(ref.times["store"], ref.times["read"])]
    print("  store + read back: module %9.0f us  stdlib %9.0f us  ratio %.2fx (goal <= 1.2x)"
          % (bs.median(trip), bs.median(ref_trip), bs.median(trip) / bs.median(ref_trip)))
    # Right after a store, a read finds the heap as that store left it: the
    # stdlib's store copies the payload and frees the copy, so its read gets
    # warm memory, while the module's store copies nothing. Reads of a stored
    # payload over and over compare the reads alone, each side in its steady
    # state.
    again = {"module": [], "stdlib": []}
    faults = {"module": [], "stdlib": []}
    for r in range(rounds):
        for side in (sides if r % 2 == 0 else sides[::-1]):
            got = []
            again[side.name].append(timed(lambda: got.append(side.read(1)), faults[side.name]))
            assert got[0] == data, side.name
            del got[:]
    m, s = bs.median(again["module"]), bs.median(again["stdlib"])
    print("  read again: module %9.0f us  stdlib %9.0f us  ratio %.2fx (goal <= 1.2x)   "
          "pages faulted in: module %d  stdlib %d"
          % (m, s, m / s, bs.median(faults["module"]), bs.median(faults["stdlib"])))
    if short_call is not None:
        # What the hand-off alone costs when the worker has parked meanwhile
        # (as before every module read above) and when it has not.
        parked, hot = [], []
        for r in range(rounds):
            ref.read(1)
            t0 = bs._clock()
            short_call()
            t1 = bs._clock()
            short_call()
            t2 = bs._clock()
            parked.append((t1 - t0) * 1e6)
            hot.append((t2 - t1) * 1e6)
        print("  one short module call: %7.1f us after a stdlib read, %5.1f us straight after "
              "another" % (bs.median(parked), bs.median(hot)))


def new_catalogue(folder, name):
    """A catalogue file made by the module, closed again."""
    path = os.path.join(folder, name)
    mgr = dbam.PyDBAccessMgr(1)
    assert mgr.CreateDB(path, 0) == 1
    mgr.Destroy()
    return path


def selection_mask_sides(mgr, conn):
    def mod_store(key, data):
        assert mgr.InsertSelectionMask(key, 7, data, len(data)) == 1

    def mod_read(key):
        return mgr.GetSelectionMaskByIDs([key])[key][1]

    def ref_store(key, data):
        conn.execute("INSERT INTO SelectionMask(SelectionMaskID,ImageID,SelectionMaskInfo) "
                     "values (%d,%d,?)" % (key, 7), (sqlite3.Binary(data),))

    def ref_read(key):
        rows = conn.execute("SELECT * FROM SelectionMask WHERE SelectionMaskID IN (%d)" % key)
        out = {}
        for _, mask_id, image, info in rows:
            out[mask_id] = [image, bytes(info)]
        return out[key][1]

    return [Side("module", mod_store, mod_read, mgr.Sync),
            Side("stdlib", ref_store, ref_read, conn.commit)]


def track_stream_sides(mgr, conn):
    def mod_store(key, data):
        assert mgr.UpdateTrackHistoryStream(key, 1, data, len(data)) == 1

    def mod_read(key):
        return mgr.GetTrackHistoryStream(key, 1)

    def ref_store(key, data):
        where = "ImageID = %d AND MaskID = %d" % (key, 1)
        if conn.execute("SELECT id_local FROM TrackHistoryStream WHERE " + where).fetchall():
            conn.execute("UPDATE TrackHistoryStream SET HistoryStream = ? WHERE ImageID = %d "
                         "and MaskID = %d" % (key, 1), (sqlite3.Binary(data),))
        else:
            conn.execute("INSERT INTO TrackHistoryStream(ImageID,MaskID,HistoryStream) "
                         "values (%d,%d,?)" % (key, 1), (sqlite3.Binary(data),))

    def ref_read(key):
        row = conn.execute("SELECT * FROM TrackHistoryStream WHERE ImageID = %d AND MaskID = %d"
                           % (key, 1)).fetchmany(1)
        return bytes(row[0][3]) if len(row) == 1 else None

    return [Side("module", mod_store, mod_read, mgr.Sync),
            Side("stdlib", ref_store, ref_read, conn.commit)]


def cleanup_growth(folder):
    """ClearInvalidData over catalogues of growing size: time per row."""
    print("ClearInvalidData over N clips (2 masks, 3 tracking rows, 3 selections, "
          "2 streams, 3 selection masks per clip; a third of each clip unused):")
    per_row = []
    for clips in (5000, 10000, 20000):
        path = new_catalogue(folder, u"cleanup%d.db" % clips)
        conn = sqlite3.connect(path)
        tr, mm, ths, sm = [], [], [], []
        for c in range(1, clips + 1):
            for m in (1, 2):
                ths.append((c, m))
            tr += [(t, c, 1) for t in (1, 2, 3)]
            mm += [(s, c, 1 + s % 2) for s in (1, 2, 3)]
            sm += [(c * 10 + k, c) for k in (1, 2, 3)]
        conn.executemany("INSERT INTO TrackResult(TrackingID,ImageID,MaskID) VALUES (?,?,?)", tr)
        conn.executemany("INSERT INTO MagicMask(SelectionID,ImageID,MaskID) VALUES (?,?,?)", mm)
        conn.executemany("INSERT INTO TrackHistoryStream(ImageID,MaskID) VALUES (?,?)", ths)
        conn.executemany("INSERT INTO SelectionMask(SelectionMaskID,ImageID) VALUES (?,?)", sm)
        conn.commit()
        conn.close()
        rows = len(tr) + len(mm) + len(ths) + len(sm)
        tracking = dict((c, {1: [1, 2]}) for c in range(1, clips + 1))
        selections = dict((c, {1: [1, 3], 2: []}) for c in range(1, clips + 1))
        masks = dict((c, {0: c * 10 + 1, 1: c * 10 + 2}) for c in range(1, clips + 1))
        mgr = dbam.PyDBAccessMgr(1)
        try:
            assert mgr.OpenDB(path) == 1
            us = timed(lambda: mgr.ClearInvalidData(tracking, selections, masks))
        finally:
            mgr.Destroy()
        per_row.append(us / rows)
        print("  %6d clips %7d rows  %9.0f us  %6.2f us/row" % (clips, rows, us, us / rows))
    print("  per-row cost at 20000 clips / at 5000 clips: %.2fx (linear: about 1x)"
          % (per_row[-1] / per_row[0]))


def run():
    print("== Python %d.%d" % sys.version_info[:2])
    folder = tempfile.mkdtemp(prefix="dbaccess-maskbench-")
    mgr = dbam.PyDBAccessMgr(1)
    conn = None
    try:
        mod_path = new_catalogue(folder, u"module.db")
        ref_path = new_catalogue(folder, u"stdlib.db")
        assert mgr.OpenDB(mod_path) == 1
        conn = sqlite3.connect(ref_path)
        short_call = mgr.GetAvailableMaxSelectionMaskID
        compare("selection mask", selection_mask_sides(mgr, conn), payload(1 << 20, 1),
                short_call=short_call)
        compare("tracking stream", track_stream_sides(mgr, conn), payload(4 << 20, 2),
                short_call=short_call)
        conn.close()
        conn = None
        mgr.Destroy()
        if hasattr(mgr, "ClearInvalidData"):
            cleanup_growth(folder)
        else:
            print("(ClearInvalidData is not in this build; see bench_mask_cleanup)")
    finally:
        if conn is not None:
            conn.close()
        mgr.Destroy()
        shutil.rmtree(folder, ignore_errors=True)


def copy_counts():
    """Times each side copies the payload per call, counted by the preloaded
    copy_count library: all bytes moved in blocks of 1 KB or more (SQLite,
    the module, the interpreter) divided by the payload's size."""
    import ctypes
    counter = ctypes.CDLL(None).copy_count_bytes
    counter.restype = ctypes.c_ulonglong
    folder = tempfile.mkdtemp(prefix="dbaccess-maskcopies-")
    mgr = dbam.PyDBAccessMgr(1)
    conn = None
    try:
        assert mgr.OpenDB(new_catalogue(folder, u"module.db")) == 1
        conn = sqlite3.connect(new_catalogue(folder, u"stdlib.db"))
        print("Copies of the payload per call (Python %d.%d; the goal: the module's read copies "
              "no more than the stdlib's):" % sys.version_info[:2])
        for title, make, data in (("selection mask", selection_mask_sides, payload(1 << 20, 1)),
                                  ("tracking stream", track_stream_sides, payload(4 << 20, 2))):
            for side in make(mgr, conn):
                counts = {"store": [], "read": [], "read after commit": []}
                for key in (1, 2, 3):
                    got = []
                    for way, fn in (("store", lambda: side.store(key, data)),
                                    ("read", lambda: got.append(side.read(key))),
                                    ("read after commit", lambda: (side.commit(),
                                                                   got.append(side.read(key))))):
                        c0 = counter()
                        fn()
                        counts[way].append((counter() - c0) / float(len(data)))
                    assert got == [data, data], side.name
                print("  %-15s %-6s  store %.2f  read %.2f  read after commit %.2f"
                      % (title, side.name, bs.median(counts["store"]), bs.median(counts["read"]),
                         bs.median(counts["read after commit"])))
    finally:
        if conn is not None:
            conn.close()
        mgr.Destroy()
        shutil.rmtree(folder, ignore_errors=True)


def run_copy_counts(build):
    """copy_counts() in a child of this interpreter with the counter preloaded."""
    lib = os.path.join(build, "bench", "libcopy_count.so")
    if not os.path.exists(lib):
        print("(copy counts: build the copy_count target)")
        return
    env = dict(os.environ, MASK_BENCH_COPIES="1", LD_PRELOAD=lib)
    sys.stdout.flush()
    subprocess.call([sys.executable, os.path.abspath(__file__)], env=env)


def main():
    if os.environ.get("MASK_BENCH_COPIES"):
        copy_counts()
        return
    build = os.path.dirname(os.path.dirname(os.path.abspath(dbam.__file__)))
    run()
    run_copy_counts(build)
    if os.environ.get("MASK_BENCH_CHILD"):
        return
    # Again under the other interpreter of the build.
    exe_file = os.path.join(build, "python2.exe")
    if sys.version_info[0] >= 3 and os.path.exists(exe_file):
        with open(exe_file) as f:
            exe = f.read().strip()
        env = dict(os.environ, MASK_BENCH_CHILD="1", PYTHONPATH=os.path.join(build, "python2"))
        sys.stdout.flush()
        subprocess.call([exe, os.path.abspath(__file__)], env=env)


if __name__ == "__main__":
    main()
