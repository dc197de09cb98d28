"""A synchronous getter through the module beside the interpreter's own sqlite3
module running the same SELECT on a copy of the file inside an open
transaction (as the module runs it), in one run. bench/callpath_bench.py has
the fuller set.

Goal: the module's p50 at most 1.5x the stdlib's, p99 at most 2x.
    PYTHONPATH=build/python3 python3 bench/getter_bench.py
"""
from __future__ import print_function

import os
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402


def main():
    folder = tempfile.mkdtemp(prefix="dbaccess-bench-")
    path = os.path.join(folder, u"bench.db")
    mgr = dbam.PyDBAccessMgr(1)
    try:
        assert mgr.CreateDB(path, 0) == 1
        mgr.SetPlaylistFocusID(42)
        mgr.Sync()
        assert mgr.GetPlaylistFocusID() == 42

        # The same regime as the module: a transaction stays open (on a copy,
        # so that neither side's locks stand in the other's way).
        copy = path + u"-stdlib.db"
        shutil.copyfile(path, copy)
        conn = sqlite3.connect(copy, isolation_level=None)
        conn.execute("BEGIN")
        cur = conn.cursor()
        sql = "SELECT FocusID FROM PlaylistOrder WHERE id_local = 0"

        def stdlib():
            cur.execute(sql)
            return cur.fetchone()

        assert stdlib() == (42,)
        # Interleave rounds so machine noise hits both alike.
        mod, ref = [], []
        for _ in range(3):
            mod.append(bs.measure(mgr.GetPlaylistFocusID, 10000, 1000))
            ref.append(bs.measure(stdlib, 10000, 1000))
        m50 = min(r[0] for r in mod); m99 = min(r[1] for r in mod)
        s50 = min(r[0] for r in ref); s99 = min(r[1] for r in ref)
        bs.report("GetPlaylistFocusID (module)", m50, m99)
        bs.report("same SELECT (stdlib sqlite3)", s50, s99)
        print("ratio p50 %.2fx  p99 %.2fx  (goal <= 1.5x, 2x)" % (m50 / s50, m99 / s99))
        conn.close()
    finally:
        mgr.Destroy()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
