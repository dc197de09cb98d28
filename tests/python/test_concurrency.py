# -*- coding: utf-8 -*-
"""Several threads and managers at once: final values, Destroy racing calls,
callbacks replaced under asynchronous work, deletion and interpreter exit with
work still queued, and a thread beside many callers. Every thread is joined
with a generous bound, so a hang fails the test instead of stopping the run;
no assertion depends on timing (the one beside many callers counts their
calls instead) and no sleep decides a race."""
from __future__ import print_function

import gc
import os
import subprocess
import sys
import textwrap
import threading
import time

import _PyDBAccessMgr as native
import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase
from child_support import communicate_within

# Far beyond what any of these tests needs; only a hang reaches it.
HANG_GUARD_SECONDS = 60

# Failure values after Destroy (and the methods' ordinary results before).
SETTER_RESULTS = (0, 1)
# IsDBValid: valid, or the "GUID broken" it answers once destroyed or closed.
DB_VALID = 0
DB_INVALID_GUID_BROKEN = 1


def run_threads(targets):
    """Starts one thread per callable, releases them together, joins them.
    Returns the exceptions they raised and the threads that never ended."""
    start = threading.Event()
    errors = []

    def wrap(fn):
        def body():
            start.wait()
            try:
                fn()
            except Exception as e:  # reported by the caller
                errors.append(e)
        return body

    threads = [threading.Thread(target=wrap(fn)) for fn in targets]
    for t in threads:
        t.daemon = True
        t.start()
    start.set()
    deadline = time.time() + HANG_GUARD_SECONDS
    for t in threads:
        t.join(max(0.0, deadline - time.time()))
    return errors, [t for t in threads if t.is_alive()]


class ConcurrencyTestCase(CatalogueTestCase):
    def run_all(self, targets):
        errors, stuck = run_threads(targets)
        self.assertEqual(stuck, [], "threads still running: calls hang")
        self.assertEqual(errors, [])

    def manager(self, workers, name):
        mgr = dbam.PyDBAccessMgr(workers)
        self.addCleanup(mgr.Destroy)
        p = self.path(name)
        self.assertEqual(mgr.CreateDB(p, 0), 1)
        return mgr, p


# One field per thread: (setter, getter, value of round i for thread k).
OWN_FIELDS = (
    ("SetPlaylistFocusID", "GetPlaylistFocusID", lambda i: 100 + i),
    ("SetLibraryFocusID", "GetLibraryFocusID", lambda i: 200 + i),
    ("SetAllBookmarksToDB", "GetAllBookmarksFromDB", lambda i: u"marks %d \u00e9" % i),
    ("SetProductVersion", "GetProductVersion", lambda i: u"7.%d" % i),
    ("SetVCacheFilePath", "GetVCacheFilePath", lambda i: u"/v/%d" % i),
    ("SetACacheFilePath", "GetACacheFilePath", lambda i: u"/a/%d" % i),
)
ROUNDS = 40


class OneManagerManyThreads(ConcurrencyTestCase):
    def check_own_fields(self, workers):
        mgr, p = self.manager(workers, u"shared%d.db" % workers)
        seen = {}

        def owner(setter, getter, value):
            def body():
                mine = []
                for i in range(ROUNDS):
                    self.assertEqual(getattr(mgr, setter)(value(i)), 1)
                    mine.append(getattr(mgr, getter)())
                    if i % 10 == 0:
                        self.assertEqual(mgr.Sync(), 1)
                    if i % 7 == 0:
                        self.assertEqual(mgr.AsyncSync(), 1)
                seen[setter] = mine
            return body

        self.run_all([owner(*f) for f in OWN_FIELDS])
        # Every read saw its own thread's last write, whatever ran between.
        for setter, getter, value in OWN_FIELDS:
            with self.subTest(setter=setter):
                self.assertEqual(seen[setter], [value(i) for i in range(ROUNDS)])
                self.assertEqual(getattr(mgr, getter)(), value(ROUNDS - 1))
        self.assertEqual(mgr.Sync(), 1)
        last = ROUNDS - 1
        self.assertEqual(self.query(p, "SELECT FocusID, LibraryFocusID FROM PlaylistOrder"),
                         [(100 + last, 200 + last)])
        names = dict(self.query(p, "SELECT Name, count(*) FROM VariableTable GROUP BY Name"))
        self.assertTrue(all(n == 1 for n in names.values()), names)

    def test_each_thread_reads_its_own_writes_with_one_worker(self):
        self.check_own_fields(1)

    def test_each_thread_reads_its_own_writes_with_four_workers(self):
        self.check_own_fields(4)

    def test_threads_writing_one_value_leave_one_row_holding_a_written_value(self):
        for workers in (1, 4):
            mgr, p = self.manager(workers, u"same%d.db" % workers)
            written = [u"thread %d" % k for k in range(6)]

            def writer(text):
                def body():
                    for _ in range(10):
                        self.assertEqual(mgr.SetAllBookmarksToDB(text), 1)
                        self.assertEqual(mgr.UpdateSettingData(3, text), 1)
                return body

            self.run_all([writer(t) for t in written])
            with self.subTest(workers=workers):
                self.assertIn(mgr.GetAllBookmarksFromDB(), written)
                self.assertIn(mgr.GetSettingData(3), written)
                mgr.Sync()
                self.assertEqual(
                    self.query(p, "SELECT count(*) FROM VariableTable WHERE Name='ALL_BOOKMARKS'"),
                    [(1,)])
                self.assertEqual(self.query(p, "SELECT count(*) FROM Settings WHERE SettingType=3"),
                                 [(1,)])


class ThreadsBesideCallers(ConcurrencyTestCase):
    # Callers hand the interpreter lock on among themselves; a thread that
    # lets the lock go in a blocking call and wants it back must still get it
    # as the interpreter gives it. Turns of one switch interval each kept such
    # a thread out for seconds, while eight callers made millions of calls:
    # the callers' count, not a clock, tells whether it got its share.
    CALLERS = 8
    RETURNS = 20
    CALLS_BEFORE_GIVING_UP = 5000000

    def test_a_thread_back_from_blocking_calls_is_not_starved_by_eight_callers(self):
        mgr, _ = self.manager(4, u"beside.db")
        counts = [0] * self.CALLERS
        stop = [False]
        started = threading.Semaphore(0)

        def caller(i):
            get = mgr.GetPlaylistFocusID
            n = 0
            try:
                while not stop[0] and sum(counts) < self.CALLS_BEFORE_GIVING_UP:
                    for _ in range(50):
                        get()
                    n += 50
                    counts[i] = n
                    if n == 50:
                        started.release()
            finally:
                if n == 0:
                    started.release()  # ended before its first calls

        # A read of bytes already written lets the lock go and wants it
        # straight back, without waiting for anything.
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        self.addCleanup(os.close, w)
        os.write(w, b"x" * self.RETURNS)
        threads = [threading.Thread(target=caller, args=(i,)) for i in range(self.CALLERS)]
        for t in threads:
            t.daemon = True
            t.start()
        try:
            for _ in threads:
                started.acquire()
            at_start = sum(counts)
            returns = 0
            while returns < self.RETURNS and sum(counts) < self.CALLS_BEFORE_GIVING_UP:
                os.read(r, 1)
                returns += 1
            calls_meanwhile = sum(counts) - at_start
        finally:
            stop[0] = True
            for t in threads:
                t.join(HANG_GUARD_SECONDS)
        self.assertFalse(any(t.is_alive() for t in threads), "callers hang")
        self.assertEqual(returns, self.RETURNS,
                         "%d of %d blocking reads came back while the callers made %d calls"
                         " (%d in all)" % (returns, self.RETURNS, calls_meanwhile, sum(counts)))


class ManyManagers(ConcurrencyTestCase):
    def test_managers_on_different_files_work_at_once(self):
        managers = [self.manager(1 + k % 2, u"m%d.db" % k) for k in range(5)]

        def work(k, mgr):
            def body():
                for i in range(30):
                    self.assertEqual(mgr.SetPlaylistFocusID(k * 1000 + i), 1)
                    self.assertEqual(mgr.SetAllBookmarksToDB(u"file %d round %d" % (k, i)), 1)
                    self.assertEqual(mgr.GetPlaylistFocusID(), k * 1000 + i)
                    if i % 8 == 0:
                        mgr.AsyncSync()
                self.assertEqual(mgr.Destroy(), 1)
            return body

        self.run_all([work(k, m) for k, (m, _) in enumerate(managers)])
        for k, (_, p) in enumerate(managers):
            self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(k * 1000 + 29,)])
            self.assertEqual(
                self.query(p, "SELECT Value FROM VariableTable WHERE Name='ALL_BOOKMARKS'"),
                [(u"file %d round 29" % k,)])


class DestroyWhileCalling(ConcurrencyTestCase):
    def race(self, workers, destroyers):
        self.rounds = getattr(self, "rounds", 0) + 1
        mgr, p = self.manager(workers, u"race%d.db" % self.rounds)
        self.assertEqual(mgr.SetPlaylistFocusID(5), 1)
        results = []
        # Destroy lands inside the callers' loops: once every caller is past
        # its first rounds.
        started = []
        under_way = threading.Event()

        def caller(k):
            def body():
                for i in range(60):
                    r = (mgr.SetPlaylistFocusID(k), mgr.GetPlaylistFocusID(),
                         mgr.SetAllBookmarksToDB(u"b%d" % k), mgr.GetAllBookmarksFromDB(),
                         mgr.Sync(), mgr.AsyncSync(), mgr.IsDBValid())
                    results.append(r)
                    if i == 2:
                        started.append(k)
                        if len(started) == 4:
                            under_way.set()
            return body

        def destroyer():
            under_way.wait(HANG_GUARD_SECONDS)
            self.assertEqual(mgr.Destroy(), 1)

        self.run_all([caller(k) for k in range(4)] + [destroyer] * destroyers)
        focus_ids = (-1, 5, 0, 1, 2, 3)
        for setf, getf, setb, getb, sync, async_sync, valid in results:
            self.assertIn(setf, SETTER_RESULTS)
            self.assertIn(getf, focus_ids)
            self.assertIn(setb, SETTER_RESULTS)
            self.assertIn(getb, (None, u"b0", u"b1", u"b2", u"b3"))
            self.assertIn(sync, SETTER_RESULTS)
            self.assertIn(async_sync, SETTER_RESULTS)
            self.assertIn(valid, (DB_VALID, DB_INVALID_GUID_BROKEN))
        # Destroyed for good: failure values, nothing queued, nothing blocks.
        self.assertEqual(mgr.SetPlaylistFocusID(9), 0)
        self.assertEqual(mgr.GetPlaylistFocusID(), -1)
        self.assertIsNone(mgr.GetAllBookmarksFromDB())
        self.assertEqual(mgr.AsyncSync(), 0)
        # What was written before Destroy closed the file is in it.
        self.assertIn(self.query(p, "SELECT FocusID FROM PlaylistOrder")[0][0], focus_ids[1:])

    def test_one_destroy_with_one_worker(self):
        for _ in range(3):
            self.race(1, 1)

    def test_one_destroy_with_four_workers(self):
        for _ in range(3):
            self.race(4, 1)

    def test_several_destroys_at_once(self):
        for workers in (1, 4, 1, 4):
            self.race(workers, 3)


class ReplaceDatabaseWhileCalling(ConcurrencyTestCase):
    def test_new_database_object_while_other_threads_use_the_old_one(self):
        for workers in (1, 4):
            mgr, p = self.manager(workers, u"replaced%d.db" % workers)
            results = []

            def caller():
                for _ in range(60):
                    results.append((mgr.SetPlaylistFocusID(3), mgr.GetPlaylistFocusID(),
                                    mgr.GetAllBookmarksFromDB(), mgr.AsyncSync()))

            def replacer():
                for i in range(30):
                    self.assertIsNone(mgr.CreateNewIZNTinyDB())
                    if i % 2 == 0:
                        # An older object still has queued work, so this
                        # process has two connections to the file for a
                        # while, and SQLite may find it busy.
                        self.assertIn(mgr.OpenDB(p), (0, 1))

            self.run_all([caller, caller, caller, replacer])
            with self.subTest(workers=workers):
                # Each call saw either the open file or a new, unopened object
                # (where a setter has nowhere to write and says so).
                for setf, getf, getb, async_sync in results:
                    self.assertEqual(async_sync, 1)
                    self.assertIn(setf, (0, 1))
                    self.assertIn(getf, (-1, 3))
                    self.assertIsNone(getb)
                self.assertEqual(mgr.Destroy(), 1)
                self.assertEqual(self.query(p, "PRAGMA quick_check"), [(u"ok",)])
                again = dbam.PyDBAccessMgr(1)
                self.assertEqual(again.OpenDB(p), 1)
                self.assertEqual(again.IsDBValid(), DB_VALID)
                again.Destroy()


class CallbackUnderAsyncWork(ConcurrencyTestCase):
    def test_replacing_and_clearing_the_callback_while_syncing_asynchronously(self):
        mgr, p = self.manager(2, u"cb.db")
        calls = []
        callbacks = [lambda *a, **k: calls.append(a) for _ in range(3)]
        before = [sys.getrefcount(cb) for cb in callbacks]

        def switcher(cb):
            def body():
                for _ in range(200):
                    self.assertEqual(mgr.SetPyCallback(cb), 1)
                    self.assertEqual(mgr.SetPyCallback(None), 1)
                self.assertEqual(mgr.SetPyCallback(cb), 1)
            return body

        def syncer():
            for i in range(100):
                self.assertEqual(mgr.AsyncSync(), 1)
                if i % 20 == 0:
                    self.assertEqual(mgr.SetPlaylistFocusID(i), 1)

        self.run_all([switcher(cb) for cb in callbacks] + [syncer, syncer])
        self.assertEqual(mgr.Sync(), 1)
        self.assertEqual(mgr.Destroy(), 1)
        # AsyncSync delivers nothing, and Destroy let go of the callback.
        self.assertEqual(calls, [])
        self.assertEqual([sys.getrefcount(cb) for cb in callbacks], before)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(80,)])


class DeletionWithQueuedWork(ConcurrencyTestCase):
    def fill(self, workers, name):
        mgr = dbam.PyDBAccessMgr(workers)
        p = self.path(name)
        self.assertEqual(mgr.CreateDB(p, 0), 1)
        self.assertEqual(mgr.SetPlaylistFocusID(42), 1)
        for _ in range(200):
            self.assertEqual(mgr.AsyncSync(), 1)
        return mgr, p

    def test_delete_runs_the_queued_work_and_closes_the_file(self):
        for workers in (1, 4):
            mgr, p = self.fill(workers, u"del%d.db" % workers)
            native.delete_PyDBAccessMgr(mgr)
            self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(42,)])
            self.assertFalse(os.path.exists(p + u"-journal"))

    def test_collecting_a_manager_in_a_cycle_with_queued_work(self):
        p = self.collectable_cycle()
        gc.collect()
        # The cycle runs through the native manager, which the collector
        # cannot see, so the manager may live on; either way its queued
        # AsyncSyncs run and commit the value.
        deadline = time.time() + HANG_GUARD_SECONDS
        while (self.query(p, "SELECT FocusID FROM PlaylistOrder") != [(42,)]
               and time.time() < deadline):
            time.sleep(0.01)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(42,)])

    def collectable_cycle(self):
        """A manager whose callback refers back to it, with work queued;
        nothing outside refers to either once this returns."""
        mgr, p = self.fill(2, u"gc.db")
        holder = {"mgr": mgr}
        mgr.SetPyCallback(lambda *a: holder)
        return p

    def test_delete_from_another_thread_while_calls_are_running(self):
        mgr, p = self.fill(2, u"deleted_under_calls.db")
        results = []
        refused = []
        calling = threading.Semaphore(0)

        def caller():
            for i in range(50):
                try:
                    results.append(mgr.SetPlaylistFocusID(7))
                    results.append(mgr.AsyncSync())
                except TypeError as e:
                    # A deleted manager's pointer is refused from then on.
                    refused.append(str(e))
                    return
                finally:
                    if i == 0:
                        calling.release()

        def deleter():
            # While both callers are calling.
            calling.acquire()
            calling.acquire()
            native.delete_PyDBAccessMgr(mgr)

        self.run_all([caller, caller, deleter])
        self.assertTrue(set(results) <= set(SETTER_RESULTS), set(results))
        self.assertTrue(all("argument 1 of type 'PyDBAccessMgr *'" in e for e in refused), refused)
        self.assertRaises(TypeError, mgr.GetPlaylistFocusID)
        self.assertIn(self.query(p, "SELECT FocusID FROM PlaylistOrder"), ([(7,)], [(42,)]))


CHILD_PROLOGUE = textwrap.dedent("""
    import sys, threading
    import PyDBAccessMgr as dbam
    path = sys.argv[1]
    if isinstance(path, bytes):  # Python 2.7
        path = path.decode(sys.getfilesystemencoding())
    """)


class InterpreterExit(ConcurrencyTestCase):
    def run_child(self, body, *args, **kwargs):
        # `before`: code that runs before the module is imported.
        code = textwrap.dedent(kwargs.get("before", "")) + CHILD_PROLOGUE + textwrap.dedent(body)
        child = subprocess.Popen([sys.executable, "-c", code] + list(args),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err, hung = communicate_within(child, HANG_GUARD_SECONDS)
        if hung:
            self.fail("the interpreter did not exit")
        return child.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def test_exit_with_a_live_manager_and_pending_async_syncs(self):
        p = self.path(u"exit.db")
        rc, out, err = self.run_child("""
            mgr = dbam.PyDBAccessMgr(1)
            assert mgr.CreateDB(path, 0) == 1
            mgr.SetPyCallback(lambda *a: None)
            mgr.SetPlaylistFocusID(11)
            for _ in range(300):
                mgr.AsyncSync()
            print("queued")
            """, p)
        self.assertEqual((rc, out.strip()), (0, "queued"), err)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(11,)])

    def test_exit_destroys_each_manager_once_whatever_their_callbacks_hold(self):
        # Destroying b drops the last reference to a, which its callback
        # held; the exit hook must not destroy a again afterwards, and the
        # managers after that point must still be closed, their writes kept.
        cases = [
            ("callback holds the other", """
                a = dbam.PyDBAccessMgr(1)
                b = dbam.PyDBAccessMgr(1)
                b.SetPyCallback(a)
                del a
                """),
            ("a chain of callbacks", """
                managers = [dbam.PyDBAccessMgr(1) for _ in range(4)]
                for holder, held in zip(managers[1:], managers[:-1]):
                    holder.SetPyCallback(held)
                del holder, held
                managers = managers[-1:]
                """),
            ("a manager holding itself", """
                a = dbam.PyDBAccessMgr(1)
                a.SetPyCallback(a)
                del a
                """),
        ]
        for name, body in cases:
            with self.subTest(msg=name):
                paths = [self.path(u"exit-%s-%d.db" % (name.replace(" ", "-"), i)) for i in range(3)]
                rc, out, err = self.run_child(textwrap.dedent(body) + textwrap.dedent("""
                    writers = []
                    for i, p in enumerate(sys.argv[1:]):
                        if isinstance(p, bytes):
                            p = p.decode(sys.getfilesystemencoding())
                        w = dbam.PyDBAccessMgr(1)
                        assert w.CreateDB(p, 0) == 1
                        w.SetPlaylistFocusID(20 + i)
                        if i == 1:
                            w.SetPyCallback(writers[0])  # holds another writer
                        writers.append(w)
                    del w
                    writers = writers[1:]
                    print("done")
                    """), *paths)
                self.assertEqual((rc, out.strip()), (0, "done"), err)
                for i, p in enumerate(paths):
                    self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(20 + i,)])

    def test_exit_while_daemon_threads_are_calling(self):
        # Python 3 ends a daemon thread that wants the interpreter lock back
        # during finalisation; that must not abort the process. Several
        # rounds, as the thread must be caught inside a call.
        for round in range(6):
            p = self.path(u"daemon%d.db" % round)
            rc, out, err = self.run_child("""
                mgr = dbam.PyDBAccessMgr(2)
                assert mgr.CreateDB(path, 0) == 1
                mgr.SetPlaylistFocusID(12)
                mgr.Sync()
                running = threading.Event()
                def loop():
                    while True:
                        mgr.GetPlaylistFocusID()
                        mgr.AsyncSync()
                        running.set()
                for _ in range(4):
                    t = threading.Thread(target=loop)
                    t.daemon = True
                    t.start()
                running.wait()
                print("calling")
                """, p)
            self.assertEqual((rc, out.strip()), (0, "calling"), err)
            self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(12,)])

    def test_a_call_waiting_through_the_exit_never_takes_the_lock_back(self):
        # Stopping the managers at exit completes the waits of calls still in
        # progress on daemon threads. Such a thread must not come back into
        # the interpreter that is being torn down (Python 3.10 crashed on the
        # freed interpreter in its lock wait; Python 3 ends it by unwinding
        # its stack without the lock). Here the call is certain to be
        # waiting: the only worker is held in a callback until the hook just
        # before the module's own, and needs the interpreter lock to go on,
        # which the exiting thread lets go only inside the module's hook. A
        # hook registered before the module runs after its hook and waits
        # with the lock released: a caller that came back would report
        # there, at once.
        for round in range(2):
            p = self.path(u"waiting%d.db" % round)
            rc, out, err = self.run_child("""
                go = threading.Event()
                stalled = threading.Event()
                def callback(*a):
                    stalled.set()
                    go.wait(60)
                mgr = dbam.PyDBAccessMgr(1)
                assert mgr.CreateDB(path, 0) == 1
                mgr.SetPlaylistFocusID(12)
                mgr.Sync()
                mgr.SetPyCallback(callback)
                assert mgr.AsyncReadHistoryEx(0, 0, [1], [dbam.PY_HISTORY_TEXT]) == 1
                assert stalled.wait(60)
                calling = threading.Event()
                def caller():
                    calling.set()
                    got = mgr.GetPlaylistFocusID()
                    outcome.append("came back with %r" % got)
                    came_back.set()
                t = threading.Thread(target=caller)
                t.daemon = True
                t.start()
                assert calling.wait(60)
                atexit.register(go.set)
                print("exiting")
                """, p, before="""
                import atexit, os, sys, threading
                # The caller keeps the lock from telling it calls until its
                # call lets it go.
                if hasattr(sys, "setswitchinterval"):
                    sys.setswitchinterval(1.0)
                came_back = threading.Event()
                outcome = []
                def after_the_module():
                    came_back.wait(1.0)
                    for line in outcome:
                        os.write(1, (line + "\\n").encode("ascii"))
                atexit.register(after_the_module)
                """)
            self.assertEqual((rc, out.strip()), (0, "exiting"), err)
            self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(12,)])


if __name__ == "__main__":
    import unittest
    unittest.main()
