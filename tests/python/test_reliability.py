# -*- coding: utf-8 -*-
"""Nothing acknowledged is lost: a Sync, CloseDB, OpenDB, CreateDB or setter
that returns 1 has put its data in the file; one that could not returns 0."""
from __future__ import print_function

import os
import subprocess
import sys
import textwrap
import threading

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase

# A second process on the file, through SQLite itself: it takes a read or
# write transaction, says "held", and ends it when told.
HOLDER = textwrap.dedent("""
    import sqlite3, sys
    conn = sqlite3.connect(sys.argv[1], isolation_level=None)
    conn.execute(sys.argv[2])
    conn.execute(sys.argv[3])
    print("held")
    sys.stdout.flush()
    sys.stdin.readline()
    conn.execute("COMMIT")
    print("done")
    """)


class Holder(object):
    def __init__(self, test, path, begin, statement):
        self.child = subprocess.Popen([sys.executable, "-c", HOLDER, path, begin, statement],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        test.addCleanup(self.close)
        test.assertEqual(self.child.stdout.readline().strip(), b"held")

    def release(self):
        self.child.stdin.write(b"go\n")
        self.child.stdin.flush()
        return self.child.stdout.readline().strip()

    def close(self):
        if self.child.poll() is None:
            self.child.kill()
        self.child.wait()
        self.child.stdin.close()
        self.child.stdout.close()


class Results(CatalogueTestCase):
    def test_nothing_open_writers_fail_while_sync_and_close_succeed(self):
        self.assertEqual(self.mgr.SetPlaylistFocusID(3), 0)
        self.assertEqual(self.mgr.SetAllBookmarksToDB(u"b"), 0)
        self.assertEqual(self.mgr.UpdateSettingData(1, u"s"), 0)
        self.assertEqual(self.mgr.Sync(), 1)
        self.assertEqual(self.mgr.CloseDB(), 1)
        self.assertEqual(self.mgr.CloseDB(), 1)  # a second close stays harmless

    def test_switching_files_keeps_what_was_not_synced(self):
        other = self.path(u"other.db")
        self.assertEqual(self.mgr.CreateDB(other, 0), 1)
        self.assertEqual(self.mgr.CloseDB(), 1)
        for name, switch in (("OpenDB", lambda: self.mgr.OpenDB(other)),
                             ("CreateDB", lambda: self.mgr.CreateDB(self.path(u"new.db"), 0))):
            with self.subTest(switch=name):
                p = self.new_catalogue(u"first-%s.db" % name)
                self.assertEqual(self.mgr.SetPlaylistFocusID(7), 1)
                self.assertEqual(switch(), 1)
                self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(7,)])
                self.assertEqual(self.mgr.CloseDB(), 1)

    def test_open_of_a_refused_path_fails_and_keeps_the_open_file(self):
        p = self.new_catalogue()
        self.assertEqual(self.mgr.SetPlaylistFocusID(4), 1)
        self.assertEqual(self.mgr.OpenDB(self.path(u"x" * 300 + u".db")), 0)
        self.assertEqual(self.mgr.SetAllBookmarksToDB(u"after"), 1)
        self.assertEqual(self.mgr.Sync(), 1)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(4,)])
        self.assertEqual(self.query(p, "SELECT Value FROM VariableTable WHERE Name = 'ALL_BOOKMARKS'"),
                         [(u"after",)])

    def test_sync_while_another_process_reads_fails_and_the_next_commits(self):
        p = self.new_catalogue()
        self.assertEqual(self.mgr.Sync(), 1)
        self.assertEqual(self.mgr.SetPlaylistFocusID(5), 1)
        holder = Holder(self, p, "BEGIN", "SELECT count(*) FROM VariableTable")
        self.assertEqual(self.mgr.Sync(), 0)  # waits, then gives up: nothing committed
        self.assertEqual(holder.release(), b"done")
        self.assertEqual(self.mgr.Sync(), 1)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(5,)])
        self.assertEqual(self.mgr.IsDBValid(), 0)

    def test_sync_after_reads_only_lets_another_process_commit(self):
        # A read leaves the file read-locked until the next Sync, which must
        # then commit (let go) even though nothing was written.
        for what, touch in ((u"a read", lambda: self.mgr.GetPlaylistFocusID()),
                            (u"an async read",
                             lambda: self.mgr.AsyncReadHistoryEx(0, 0, [4], [dbam.PY_HISTORY_TEXT])),
                            (u"nothing", lambda: None)):
            with self.subTest(what=what):
                p = self.new_catalogue(u"%s.db" % what.replace(u" ", u"-"))
                self.assertEqual(self.mgr.Sync(), 1)
                touch()
                self.assertEqual(self.mgr.Sync(), 1)
                holder = Holder(self, p, "BEGIN IMMEDIATE", "UPDATE VariableTable SET Value = Value")
                self.assertEqual(holder.release(), b"done")
                self.assertEqual(self.mgr.CloseDB(), 1)

    def test_setter_waits_for_a_writer_in_another_process(self):
        p = self.new_catalogue()
        self.assertEqual(self.mgr.Sync(), 1)
        # Exclusive, so that even the setter's first read waits for it.
        holder = Holder(self, p, "BEGIN EXCLUSIVE", "UPDATE VariableTable SET Value = Value")
        results = []
        setter = threading.Thread(target=lambda: results.append(self.mgr.SetPlaylistFocusID(6)))
        setter.start()
        self.assertEqual(holder.release(), b"done")
        setter.join()
        self.assertEqual(results, [1])
        self.assertEqual(self.mgr.Sync(), 1)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(6,)])

    def test_setter_after_a_read_waits_for_a_writer_and_runs_again(self):
        # Having read, this connection's write is refused by SQLite at once
        # while the other process holds the file for writing; the setter
        # then waits for it and runs again instead of failing.
        p = self.new_catalogue()
        self.assertEqual(self.mgr.Sync(), 1)
        holder = Holder(self, p, "BEGIN IMMEDIATE", "UPDATE VariableTable SET Value = Value")
        self.assertIsNone(self.mgr.GetSettingData(1))  # keeps a read lock
        results = []
        setter = threading.Thread(target=lambda: results.append(self.mgr.UpdateSettingData(1, u"v")))
        setter.start()
        self.assertEqual(holder.release(), b"done")
        setter.join()
        self.assertEqual(results, [1])
        self.assertEqual(self.mgr.Sync(), 1)
        self.assertEqual(self.query(p, "SELECT Text FROM Settings WHERE SettingType = 1"), [(u"v",)])

    def test_file_size_limit_loses_no_acknowledged_row(self):
        # In a child interpreter: the limit is the process's own.
        p = self.path(u"limited.db")
        code = textwrap.dedent("""
            import resource, signal, sys
            import PyDBAccessMgr as dbam
            path = sys.argv[1]
            if isinstance(path, bytes):
                path = path.decode(sys.getfilesystemencoding())
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            mgr = dbam.PyDBAccessMgr(1)
            assert mgr.CreateDB(path, 0) == 1 and mgr.Sync() == 1
            resource.setrlimit(resource.RLIMIT_FSIZE, (200 * 1024, 200 * 1024))
            refused = 0
            for i in range(2, 120):
                text = (u"%d:" % i) * 1000
                written = mgr.UpdateSettingData(i, text) == 1
                synced = mgr.Sync() == 1
                if written and synced:
                    print("acked %d" % i)
                refused += (not written) + (not synced)
            print("refused %d" % refused)
            mgr.Destroy()
            """)
        child = subprocess.Popen([sys.executable, "-c", code, p], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        out, err = child.communicate()
        self.assertEqual(child.returncode, 0, err)
        lines = out.decode("ascii").split()
        acked = [int(v) for k, v in zip(lines[::2], lines[1::2]) if k == "acked"]
        refused = int(lines[-1])
        self.assertGreater(refused, 0, "the limit was never reached")
        self.assertTrue(acked, "nothing was acknowledged")
        # Every value whose setter and Sync returned 1 is in the file, intact.
        self.assertEqual(self.query(p, "PRAGMA quick_check"), [(u"ok",)])
        stored = dict(self.query(p, "SELECT SettingType, Text FROM Settings"))
        for i in acked:
            self.assertEqual(stored.get(i), (u"%d:" % i) * 1000, i)
