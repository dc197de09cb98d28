# -*- coding: utf-8 -*-
"""Two processes copying between the same two catalogues in opposite
directions at the same time: each has one file open as its project, adds a
library clip to it and copies its library into the other file, round after
round. Both must finish; both files stay whole.

The children are started together and wait on one pipe; the parent closes
it, which releases both at once. DBACCESS_OPPOSITE_ROUNDS sets the rounds
per child; run as a program it is the long run:
    PYTHONPATH=build/python3 python3 tests/python/test_opposite_copies.py --rounds 100
"""
from __future__ import print_function

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

ROUNDS = int(os.environ.get("DBACCESS_OPPOSITE_ROUNDS", "4"))
LIBRARY_ROWS = 200
# A safety net only: every wait ends on the child's own end.
TIMEOUT = 60 + 3 * ROUNDS
PY2 = sys.version_info[0] == 2


def fs(path):
    if PY2 and not isinstance(path, bytes):
        return path.encode("utf-8")
    return path


def child_main(spec):
    """Opens `project`, waits for the release (end of stdin), then per round
    imports one library clip and copies the library into `other`; prints a
    JSON line of the results."""
    import PyDBAccessMgr as dbam
    mgr = dbam.PyDBAccessMgr(1)
    out = {"open": mgr.OpenDB(spec["project"]), "imports": [], "copies": [], "seconds": []}
    print("READY")
    sys.stdout.flush()
    while os.read(0, 1024):  # the release is the pipe's end
        pass
    for r in range(spec["rounds"]):
        started = time.time()
        out["imports"].append(mgr.ImportVideoIntoDB(u"/import/%s %d.mov" % (spec["name"], r),
                                                    u"%s %d.mov" % (spec["name"], r),
                                                    {"IsValid": 1, "FrameRate": 25.0}, 1))
        out["copies"].append(mgr.CopyLibrayVideoDB(spec["other"]))
        out["seconds"].append(time.time() - started)
    out["sync"] = mgr.Sync()
    out["valid"] = mgr.IsDBValid()
    mgr.Destroy()
    print(json.dumps(out))
    sys.stdout.flush()
    return 0


def make_catalogue(path, first_id, counter):
    """A catalogue with LIBRARY_ROWS library clips of ids from `first_id`."""
    import PyDBAccessMgr as dbam
    mgr = dbam.PyDBAccessMgr(1)
    try:
        if mgr.CreateDB(path, 0) != 1 or mgr.CloseDB() != 1:
            raise RuntimeError("cannot create %s" % path)
    finally:
        mgr.Destroy()
    conn = sqlite3.connect(fs(path))
    try:
        ids = range(first_id, first_id + LIBRARY_ROWS)
        conn.executemany("INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES (?,?,?)",
                         [(i, u"f%d.mp4" % i, u"/media/f%d.mp4" % i) for i in ids])
        conn.executemany("INSERT INTO LibraryVideo (id_local, FileID) VALUES (?,?)",
                         [(i + LIBRARY_ROWS, i) for i in ids])
        conn.execute("UPDATE VariableTable SET Value = ? WHERE Name = 'LocalID_Counter'", (counter,))
        conn.commit()
    finally:
        conn.close()
    return set(i + LIBRARY_ROWS for i in ids)


def query(path, sql):
    conn = sqlite3.connect(fs(path))
    try:
        return conn.execute(sql).fetchall()
    finally:
        conn.close()


def run_pair(folder, rounds, timeout=None):
    """Runs the two children on fresh files in `folder`; returns
    (outcomes, seconds, paths, own library ids): one outcome per child,
    its JSON result or a text saying how it failed."""
    from child_support import communicate_within
    timeout = timeout or 60 + 3 * rounds
    # Base names of this process's own: the cross-process locks are named
    # after them.
    tag = u"oc%d_" % os.getpid()
    paths = [os.path.join(folder, tag + u"a.db"), os.path.join(folder, tag + u"b.db")]
    own = [make_catalogue(paths[0], 100000, 1000000), make_catalogue(paths[1], 200000, 5000000)]
    release_r, release_w = os.pipe()
    children = []
    watchdog = None
    try:
        for me, name in ((0, u"a"), (1, u"b")):
            spec = {"project": paths[me], "other": paths[1 - me], "rounds": rounds, "name": name}
            children.append(subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--child", json.dumps(spec)],
                stdin=release_r, stdout=subprocess.PIPE, stderr=subprocess.PIPE, close_fds=True))
        os.close(release_r)
        release_r = None

        def kill_all():
            for c in children:
                try:
                    c.kill()
                except OSError:
                    pass
        # Until the release, a child that never gets ready is ended by this.
        watchdog = threading.Timer(timeout, kill_all)
        watchdog.daemon = True
        watchdog.start()
        ready = [c.stdout.readline().strip() == b"READY" for c in children]
        started = time.time()
        os.close(release_w)  # both go
        release_w = None
        outcomes = []
        for c, was_ready in zip(children, ready):
            out, err, hung = communicate_within(c, max(1.0, timeout - (time.time() - started)))
            if hung:
                outcomes.append("hung (killed by the safety net); stderr: %s" % err[-2000:])
            elif not was_ready or c.returncode != 0:
                outcomes.append("ended with %s; stderr: %s" % (c.returncode, err[-2000:]))
            else:
                outcomes.append(json.loads(out.decode("utf-8").strip().splitlines()[-1]))
        seconds = time.time() - started
    finally:
        if watchdog:
            watchdog.cancel()
        for fd in (release_r, release_w):
            if fd is not None:
                os.close(fd)
    return outcomes, seconds, paths, own


def faults(outcomes, paths, own, rounds):
    """What is wrong after a run: a child that did not finish, a copy or an
    import that failed, a file not whole or lacking rows it must hold."""
    found = []
    for me, outcome in enumerate(outcomes):
        if not isinstance(outcome, dict):
            found.append("child %d %s" % (me, outcome))
            continue
        if outcome["open"] != 1 or outcome["sync"] != 1 or outcome["valid"] != 0:  # 0: valid
            found.append("child %d: open %s, sync %s, IsDBValid %s" %
                         (me, outcome["open"], outcome["sync"], outcome["valid"]))
        if outcome["copies"] != [1] * rounds:
            found.append("child %d: copies %s" % (me, outcome["copies"]))
        if None in outcome["imports"] or len(outcome["imports"]) != rounds:
            found.append("child %d: imports %s" % (me, outcome["imports"]))
    for me, path in enumerate(paths):
        integrity = query(path, "PRAGMA integrity_check")
        if integrity != [(u"ok",)]:
            found.append("%s: integrity %s" % (path, integrity))
            continue
        library = set(r[0] for r in query(path, "SELECT id_local FROM LibraryVideo"))
        # Its own rows, every row the other file started with, and every clip
        # its child imported (acknowledged with Sync).
        imported = set(outcomes[me]["imports"]) if isinstance(outcomes[me], dict) else set()
        missing = (own[me] | own[1 - me] | imported) - library - set([None])
        if missing:
            found.append("%s lacks %d library rows" % (path, len(missing)))
    return found


class OppositeCopies(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dbaccess-opposite-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_copies_in_opposite_directions_both_finish(self):
        outcomes, seconds, paths, own = run_pair(self.folder, ROUNDS, TIMEOUT)
        self.assertEqual(faults(outcomes, paths, own, ROUNDS), [])

    def test_faults_are_found(self):
        # The checks themselves, on files a fault would leave.
        outcomes, seconds, paths, own = run_pair(self.folder, 1, TIMEOUT)
        self.assertEqual(faults(outcomes, paths, own, 1), [])
        failed = [dict(outcomes[0], copies=[0]), "hung (killed by the safety net)"]
        self.assertEqual(len(faults(failed, paths, own, 1)), 2)
        conn = sqlite3.connect(fs(paths[1]))
        conn.execute("DELETE FROM LibraryVideo WHERE id_local = ?", (min(own[0]),))
        conn.commit()
        conn.close()
        self.assertEqual(faults(outcomes, paths, own, 1), ["%s lacks 1 library rows" % paths[1]])


def main():
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else ROUNDS
    folder = tempfile.mkdtemp(prefix="dbaccess-opposite-")
    try:
        outcomes, seconds, paths, own = run_pair(folder, rounds)
        found = faults(outcomes, paths, own, rounds)
    finally:
        shutil.rmtree(folder, True)
    finished = [o for o in outcomes if isinstance(o, dict)]
    slowest = max([max(o["seconds"]) for o in finished if o["seconds"]] or [0])
    print("Python %s: %d rounds per child, %d of 2 children finished, %d faults, "
          "%.2f s in all, slowest round %.3f s" % (sys.version.split()[0], rounds, len(finished),
                                                   len(found), seconds, slowest))
    for f in found:
        print("FAULT:", f)
    return 1 if found else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        sys.exit(child_main(json.loads(sys.argv[2])))
    sys.exit(main())
