# -*- coding: utf-8 -*-
"""Export, split, library copy and clean-up, checked by opening every file
they write with the interpreter's sqlite3 module."""
from __future__ import print_function

import os
import shutil
import sqlite3
import threading
import unittest

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase, fs_path

E_FAIL = -2147467259  # 0x80004005 as a signed 32-bit result
TIMEOUT = 60  # a safety net only: every wait ends on its event
PROGRESS = "Export As Project Progress"

# Clips 4 and 9 on the timeline (9 without LUT), 11 invalid; a library with
# one more file; clip 4's setting names step 51 as current; regional effects
# of clips 4 and 9; project settings; a playlist the copies leave out.
PROJECT_ROWS = (
    "UPDATE VariableTable SET Value = 100 WHERE Name = 'LocalID_Counter'",
    "INSERT INTO VariableTable (id_local, Name, Value) VALUES (4, 'DB_BACKUP_PATH', '/b')",
    u"INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES (20, 'a.mp4', '/m/a.mp4'),"
    u" (21, 'b''s \u00e9.mp4', '/m/b''s.mp4'), (22, 'c.mp4', '/m/c.mp4')",
    "INSERT INTO Video (id_local, FileID, LutID, IsValid, FrameRate, CopyName) VALUES"
    " (4, 20, 5, 1, 29.97, 'clip four'), (9, 21, NULL, 1, 25.0, NULL), (11, 20, NULL, 0, 1.0, 'gone')",
    "INSERT INTO LibraryVideo (id_local, FileID, LutID) VALUES (30, 20, 5), (31, 21, NULL), (32, 22, NULL)",
    "INSERT INTO LUT (id_local, Data, FilePath) VALUES (0, X'', 'reserved'), (5, X'00FF00', '/l/5.cube')",
    "INSERT INTO ImageDevelopSetting (id_local, ImageID, HistorySettingsID, Text, HasDevelopAdjustments,"
    " IsBlackWhite, CroppedHeight) VALUES (40, 4, 51, 'set', 1, 0, 720), (41, 11, 0, 'x', 0, 0, NULL)",
    "INSERT INTO ImageDevelopHistoryStep (id_local, DateCreated, HasDevelopAdjustments, ImageID,"
    " Formating, Name, RelValueString, Text, ValueString) VALUES"
    " (50, 700000001, 1, 4, 'f0', 'n0', 'r0', 't0', 'v0'),"
    " (51, 700000002, 1, 4, 'f1', 'n''1', 'r1', 't1', 'v1'),"
    " (52, 700000003, 1, 4, 'f2', 'redo', 'r2', 't2', 'v2')",
    "INSERT INTO Stroke (id_local, StrokeID, ImageID, Type, Parameter, StrokePoints) VALUES"
    " (60, 1, 4, 0, 'p', '1,2')",
    "INSERT INTO TrackResult (id_local, TrackingID, ImageID, MaskID, KeyFramePos, Mask, CenterX, CenterY)"
    " VALUES (1, 1, 4, 2, 0, X'AA00', 0.25, 0.5), (2, 7, 4, 3, 0, X'BB', 1.0, 1.0),"
    " (3, 1, 9, 2, 0, X'CC', 2.0, 2.0)",
    "INSERT INTO SelectionMask (id_local, SelectionMaskID, ImageID, SelectionMaskInfo) VALUES"
    " (1, 8, 4, X'0001'), (2, 9, 4, X'02'), (3, 8, 9, 'text')",
    "INSERT INTO MagicMask (id_local, SelectionID, ImageID, MaskID, IncrementalID, StrokeStep,"
    " SelectionStroke, SelectionMask, ReferenceID, RefOffset) VALUES"
    " (1, 3, 4, 2, 1, 1, X'01', X'0200', 0, 0)",
    "INSERT INTO TrackHistoryStream (id_local, ImageID, MaskID, HistoryStream) VALUES (1, 4, 2, X'FF')",
    "INSERT INTO Settings (SettingType, Text) VALUES (1, 'one'), (2, 't''wo')",
    "INSERT INTO PlaylistOrder (id_local, OrderList, FocusID) VALUES (0, '[4,9]', 4)",
)

ALL_COPIED = ("File", "Video", "LibraryVideo", "ImageDevelopSetting", "ImageDevelopHistoryStep",
              "Stroke", "SelectionMask", "MagicMask", "TrackResult", "Settings", "LUT")
TABLES = ALL_COPIED + ("VariableTable", "PlaylistOrder", "TrackHistoryStream")


class Blocker(object):
    """Occupies the manager's one worker inside the callback of an
    asynchronous call until released, so that what other threads queue
    meanwhile is held in the queue. Records every other callback."""

    def __init__(self, test, mgr):
        self.blocked = threading.Event()
        self.release = threading.Event()
        self.events = []
        self.lock = threading.Lock()
        mgr.SetPyCallback(self.callback)
        test.blockers.append(self)
        self.mgr = mgr

    def callback(self, *args):
        if args and args[0] == "Async function callback event":
            self.blocked.set()
            self.release.wait(TIMEOUT)
            return
        with self.lock:
            self.events.append(args)

    def block(self):
        self.mgr.AsyncReadHistoryEx(0, 0, [4], [dbam.PY_HISTORY_TEXT])
        return self.blocked.wait(TIMEOUT)


def run_in_thread(finished, fn, *args):
    """Starts fn(*args) on a thread; the thread's `result` list receives its
    return value, then its `done` and the shared `finished` are set."""
    done = threading.Event()
    result = []

    def body():
        try:
            result.append(fn(*args))
        finally:
            done.set()
            finished.set()
    thread = threading.Thread(target=body)
    thread.daemon = True
    thread.start()
    thread.done = done
    thread.result = result
    return thread


class CompositeTestCase(CatalogueTestCase):
    def setUp(self):
        super(CompositeTestCase, self).setUp()
        if isinstance(self.folder, bytes):  # 2.7: the methods take unicode
            self.addCleanup(shutil.rmtree, self.folder, True)
            self.folder = self.folder.decode("utf-8")
        self.blockers = []
        # Locks are named after the file's base name and shared by every
        # process of the user: names of this process's own.
        self.tag = u"c%d_" % os.getpid()
        self.project = self.new_catalogue(self.tag + u"project.db")
        self.mgr.CloseDB()
        self.execute(self.project, *PROJECT_ROWS)
        self.assertEqual(self.mgr.OpenDB(self.project), 1)
        self.before = self.snapshot(self.project)

    def tearDown(self):
        # A worker left blocked would hold up Destroy.
        for blocker in self.blockers:
            blocker.release.set()
        super(CompositeTestCase, self).tearDown()

    def snapshot(self, path):
        """Every row of every table, for telling a file unchanged."""
        def plain(value):  # 2.7 reads blobs as buffers
            return bytes(value) if type(value).__name__ in ("buffer", "memoryview") else value
        with self.inspect(fs_path(path)) as conn:
            return dict((t, sorted((tuple(plain(v) for v in row)
                                    for row in conn.execute("SELECT * FROM " + t)), key=repr))
                        for t in TABLES)

    def assert_project_unchanged(self):
        self.mgr.Sync()
        self.assertEqual(self.snapshot(self.project), self.before)

    def difference(self, copy, table, where="1"):
        """(source rows the copy lacks, copy rows beyond them) of a table."""
        with self.inspect(fs_path(self.project)) as conn:
            conn.execute("ATTACH ? AS d", (copy,))
            source = "SELECT * FROM main.%s WHERE %s" % (table, where)
            copied = "SELECT * FROM d.%s" % table
            return (conn.execute("SELECT count(*) FROM (%s EXCEPT %s)" % (source, copied)).fetchone()[0],
                    conn.execute("SELECT count(*) FROM (%s EXCEPT %s)" % (copied, source)).fetchone()[0])

    def assert_catalogue(self, path):
        self.assertTrue(os.path.exists(fs_path(path)), path)
        rows = self.query(fs_path(path), "PRAGMA integrity_check")
        self.assertEqual(rows, [(u"ok",)])
        self.assertEqual(self.query(fs_path(path), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
                         [(14,)])

    def counter(self, path):
        return self.query(fs_path(path), "SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'")[0][0]


class ExportWholeDB(CompositeTestCase):
    def test_export_copies_every_table_and_continues_the_counter(self):
        names = (self.tag + u"export.db", self.tag + u"it's \u00e9t\u00e9 \u4e2d.db")
        for name in names:
            with self.subTest(name=name):
                self.assertEqual(self.mgr.ExportWholeDB(self.folder, name, 1), 0)
                copy = self.path(name)
                self.assert_catalogue(copy)
                for table in ALL_COPIED:
                    self.assertEqual(self.difference(copy, table), (0, 0), table)
                self.assertEqual(self.query(fs_path(copy), "SELECT count(*) FROM PlaylistOrder"), [(0,)])
                self.assertEqual(self.query(fs_path(copy), "SELECT count(*) FROM TrackHistoryStream"), [(0,)])
                self.assertEqual(self.query(fs_path(copy), "SELECT Value FROM VariableTable"
                                                           " WHERE Name = 'DB_BACKUP_PATH'"), [(u"/b",)])
                self.assertEqual(self.counter(copy), 101)
        self.assert_project_unchanged()

    def test_folder_is_joined_with_one_slash(self):
        self.assertEqual(self.mgr.ExportWholeDB(self.folder + u"/", self.tag + u"a.db", 1), 0)
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"b.db", 1), 0)
        self.assert_catalogue(self.path(self.tag + u"a.db"))
        self.assert_catalogue(self.path(self.tag + u"b.db"))

    def test_failures_report_their_code_and_leave_the_project_alone(self):
        blocker = Blocker(self, self.mgr)
        existing = self.path(self.tag + u"existing.db")
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"existing.db", 3), 0)
        with open(fs_path(existing), "rb") as f:
            existing_bytes = f.read()
        cases = (
            (u"missing folder", self.path(u"no such folder"), self.tag + u"x.db", dbam.ERR_CANNOT_PERPARE_VIDEO_DB),
            (u"existing catalogue", self.folder, self.tag + u"existing.db", dbam.ERR_CANNOT_PERPARE_VIDEO_DB),
        )
        for label, folder, name, code in cases:
            with self.subTest(case=label):
                del blocker.events[:]
                self.assertEqual(self.mgr.ExportWholeDB(folder, name, 5), code)
                self.assertEqual(blocker.events, [(PROGRESS, 5, 100, None)])
        with open(fs_path(existing), "rb") as f:
            self.assertEqual(f.read(), existing_bytes)
        self.assertFalse(os.path.exists(fs_path(os.path.join(self.path(u"no such folder"), self.tag + u"x.db"))))
        self.assert_project_unchanged()

    def test_a_failed_copy_is_reported(self):
        # A project that lost a table cannot be copied whole.
        self.mgr.CloseDB()
        self.execute(self.project, "DROP TABLE Stroke")
        self.assertEqual(self.mgr.OpenDB(self.project), 1)
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"broken.db", 1), E_FAIL)
        # The id is free again.
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"broken2.db", 1), E_FAIL)
        # Nothing cut short is left for a complete export.
        self.assertEqual(sorted(n for n in os.listdir(fs_path(self.folder)) if u"broken" in n), [])

    def test_what_a_killed_export_left_is_cleared(self):
        name = self.tag + u"again.db"
        partial = self.path(u"." + name + u".partial")
        # A catalogue half filled and its hot journal, as a kill leaves them.
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"half.db", 1), 0)
        shutil.copyfile(fs_path(self.path(self.tag + u"half.db")), fs_path(partial))
        self.execute(fs_path(partial), "DELETE FROM Video")
        with open(fs_path(partial + u"-journal"), "wb") as f:
            f.write(b"\xd9\xd5\x05\xf9\x20\xa1\x63\xd7" + b"\x00" * 1000)
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, name, 1), 0)
        self.assertFalse(os.path.exists(fs_path(partial)))
        self.assertFalse(os.path.exists(fs_path(partial + u"-journal")))
        for table in ALL_COPIED:
            self.assertEqual(self.difference(self.path(name), table), (0, 0), table)

    def test_not_ready_manager(self):
        self.mgr.Destroy()
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"x.db", 1), E_FAIL)
        self.assertEqual(self.mgr.StopExportDB(1), 1)
        self.assertFalse(os.path.exists(fs_path(self.path(self.tag + u"x.db"))))

    def test_two_exports_from_two_threads_both_complete(self):
        blocker = Blocker(self, self.mgr)
        self.assertTrue(blocker.block())
        # Both are queued behind the blocked worker, then run in turn.
        finished = threading.Event()
        threads = [run_in_thread(finished, self.mgr.ExportWholeDB, self.folder, self.tag + u"t%d.db" % i, i)
                   for i in (1, 2)]
        blocker.release.set()
        for t in threads:
            self.assertTrue(t.done.wait(TIMEOUT))
            self.assertEqual(t.result, [0])
        for i in (1, 2):
            copy = self.path(self.tag + u"t%d.db" % i)
            self.assert_catalogue(copy)
            for table in ALL_COPIED:
                self.assertEqual(self.difference(copy, table), (0, 0), table)
        self.assertEqual(blocker.events, [])

    def test_same_id_answers_at_once_and_stop_ends_with_the_progress_event(self):
        blocker = Blocker(self, self.mgr)
        self.assertTrue(blocker.block())
        # Whichever comes second finds the id running and returns while the
        # other still waits for the blocked worker.
        finished = threading.Event()
        threads = [run_in_thread(finished, self.mgr.ExportWholeDB, self.folder, name, 7)
                   for name in (self.tag + u"s1.db", self.tag + u"s2.db")]
        self.assertTrue(finished.wait(TIMEOUT))
        first = [t for t in threads if t.done.is_set()]
        self.assertEqual(len(first), 1)
        first = first[0]
        self.assertEqual(first.result, [E_FAIL])
        other = threads[1] if first is threads[0] else threads[0]
        self.assertFalse(other.done.is_set())
        self.assertEqual(self.mgr.StopExportDB(7), 1)
        self.assertEqual(self.mgr.StopExportDB(8), 1)  # not running: nothing
        blocker.release.set()
        self.assertTrue(other.done.wait(TIMEOUT))
        self.assertEqual(other.result, [0])
        self.assertEqual(blocker.events, [(PROGRESS, 7, 100, None)])
        written = [n for n in (self.tag + u"s1.db", self.tag + u"s2.db") if os.path.exists(fs_path(self.path(n)))]
        self.assertEqual(len(written), 1)
        self.assert_catalogue(self.path(written[0]))
        # A stop asked for an id that was not running is not remembered.
        del blocker.events[:]
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"s3.db", 8), 0)
        self.assertEqual(blocker.events, [])


class ExportEffectDB(CompositeTestCase):
    def test_effect_export_holds_the_clip_and_its_effects(self):
        self.assertEqual(self.mgr.ExportEffectDB(self.folder, self.tag + u"effect.db", u"3.5", 4), 1)
        copy = self.path(self.tag + u"effect.db")
        self.assert_catalogue(copy)
        for table, where in (("Video", "id_local = 4"), ("File", "id_local = 20"),
                             ("LibraryVideo", "FileID = 20"), ("LUT", "id_local = 5"),
                             ("ImageDevelopSetting", "1"), ("TrackResult", "ImageID = 4"),
                             ("SelectionMask", "ImageID = 4"), ("MagicMask", "ImageID = 4")):
            self.assertEqual(self.difference(copy, table, where), (0, 0), table)
        self.assertEqual(self.query(fs_path(copy), "SELECT Value FROM VariableTable WHERE Name = 'Version'"),
                         [(u"3.5",)])
        # Above the copied ids (develop setting 41 the largest).
        self.assertEqual(self.counter(copy), 41)
        self.assert_project_unchanged()

    def test_effect_export_into_a_missing_folder_fails(self):
        self.assertEqual(self.mgr.ExportEffectDB(self.path(u"nope"), self.tag + u"e.db", u"1", 4), 0)
        self.assert_project_unchanged()


class SeparateDBByClip(CompositeTestCase):
    def test_one_file_per_valid_clip(self):
        self.assertEqual(self.mgr.SeparateDBByClip(self.folder, u"db3", u"2.0"), 1)
        for clip, file_id in ((4, 20), (9, 21)):
            path = self.path(u"interop_%d.db3" % clip)
            with self.subTest(clip=clip):
                self.assert_catalogue(path)
                self.assertEqual(self.difference(path, "Video", "id_local = %d" % clip), (0, 0))
                self.assertEqual(self.difference(path, "File", "id_local = %d" % file_id), (0, 0))
                self.assertEqual(self.difference(path, "Settings"), (0, 0))
                self.assertEqual(self.difference(path, "TrackResult", "ImageID = %d" % clip), (0, 0))
                self.assertEqual(self.query(fs_path(path), "SELECT OrderList, FocusID FROM PlaylistOrder"),
                                 [(u"[%d]" % clip, clip)])
                self.assertEqual(self.query(fs_path(path),
                                            "SELECT Value FROM VariableTable WHERE Name = 'Version'"),
                                 [(u"2.0",)])
                # Never below a copied id.
                ids = self.query(fs_path(path), "SELECT max(id_local) FROM (SELECT id_local FROM Video"
                                 " UNION ALL SELECT id_local FROM LibraryVideo UNION ALL SELECT id_local"
                                 " FROM File UNION ALL SELECT id_local FROM ImageDevelopHistoryStep)")[0][0]
                self.assertGreaterEqual(self.counter(path), ids)
        # Clip 4's setting and its current step only.
        path = self.path(u"interop_4.db3")
        self.assertEqual(self.query(fs_path(path), "SELECT id_local, CroppedHeight FROM ImageDevelopSetting"),
                         [(40, 720)])
        self.assertEqual(self.query(fs_path(path), "SELECT id_local, DateCreated, Name"
                                                   " FROM ImageDevelopHistoryStep"),
                         [(51, 700000002, u"n'1")])
        self.assertFalse(os.path.exists(fs_path(self.path(u"interop_11.db3"))))
        self.assert_project_unchanged()

    def test_a_clip_whose_file_cannot_be_made_is_skipped(self):
        # interop_4.db3 exists already as a catalogue: it is not overwritten.
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, u"interop_4.db3", 1), 0)
        before = self.snapshot(self.path(u"interop_4.db3"))
        self.assertEqual(self.mgr.SeparateDBByClip(self.folder, u"db3", u"2.0"), 0)
        self.assertEqual(self.snapshot(self.path(u"interop_4.db3")), before)
        self.assert_catalogue(self.path(u"interop_9.db3"))
        self.assertEqual(self.mgr.SeparateDBByClip(self.path(u"missing"), u"db3", u"2.0"), 0)
        self.assert_project_unchanged()


class CopyLibrayVideoDB(CompositeTestCase):
    def test_library_rows_go_into_the_other_catalogue(self):
        other = self.path(self.tag + u"library.db")
        helper = dbam.PyDBAccessMgr(1)
        try:
            self.assertEqual(helper.CreateDB(other, 0), 1)
            helper.CloseDB()
        finally:
            helper.Destroy()
        self.execute(fs_path(other), "UPDATE VariableTable SET Value = 500 WHERE Name = 'LocalID_Counter'")
        self.assertEqual(self.mgr.CopyLibrayVideoDB(other), 1)
        self.assertEqual(self.difference(other, "LibraryVideo"), (0, 0))
        self.assertEqual(self.difference(other, "File"), (0, 0))
        self.assertEqual(self.query(fs_path(other), "SELECT count(*) FROM Video"), [(0,)])
        # The library's own counter is not lowered to the project's.
        self.assertEqual(self.counter(other), 500)
        self.assert_project_unchanged()

    def test_a_path_that_names_no_catalogue_is_refused(self):
        text_file = self.path(u"notes.txt")
        with open(fs_path(text_file), "wb") as f:
            f.write(b"not a database at all, just some text" * 100)
        missing = self.path(self.tag + u"missing.db")
        for path in (missing, text_file, self.folder):
            with self.subTest(path=path):
                self.assertEqual(self.mgr.CopyLibrayVideoDB(path), 0)
        self.assertFalse(os.path.exists(fs_path(missing)))
        with open(fs_path(text_file), "rb") as f:
            self.assertEqual(f.read(), b"not a database at all, just some text" * 100)
        self.assert_project_unchanged()


class ClearInvalidData(CompositeTestCase):
    def rows(self, path, sql):
        self.mgr.Sync()
        return self.query(fs_path(path), sql)

    def test_empty_dictionaries_still_drop_invalid_clips_and_undo_history(self):
        self.assertEqual(self.mgr.ClearInvalidData({}, {}, {}), 1)
        self.assertEqual(self.rows(self.project, "SELECT id_local FROM Video ORDER BY id_local"), [(4,), (9,)])
        self.assertEqual(self.rows(self.project, "SELECT id_local FROM ImageDevelopHistoryStep"), [(51,)])
        # Nothing is listed for any clip, so no mask is touched.
        self.assertEqual(self.rows(self.project, "SELECT count(*) FROM TrackResult"), [(3,)])

    def test_masks_not_listed_go(self):
        tracking = {4: {2: [1]}}          # clip 4 keeps tracking 1 of mask 2
        magic = {4: {2: [3]}}             # and magic selection 3 of mask 2
        selection = {4: {0: 8}}           # and selection mask 8
        self.assertEqual(self.mgr.ClearInvalidData(tracking, magic, selection), 1)
        self.assertEqual(self.rows(self.project, "SELECT id_local FROM TrackResult ORDER BY id_local"),
                         [(1,), (3,)])
        self.assertEqual(self.rows(self.project, "SELECT id_local FROM SelectionMask ORDER BY id_local"),
                         [(1,), (3,)])
        self.assertEqual(self.rows(self.project, "SELECT id_local FROM MagicMask"), [(1,)])
        self.assertEqual(self.rows(self.project, "SELECT id_local FROM TrackHistoryStream"), [(1,)])

    def test_a_dictionary_of_the_wrong_shape_refuses_the_whole_clean_up(self):
        for label, args in (
                ("inner not a dict", ({4: [1, 2]}, {}, {})),
                ("list of texts", ({4: {2: [u"1"]}}, {}, {})),
                ("list not a list", ({}, {4: {2: 3}}, {})),
                ("key not an int", ({}, {}, {u"4": {0: 8}})),
                ("value not an int", ({}, {}, {4: {0: None}})),
                ("id out of range", ({4: {2: [2 ** 40]}}, {}, {}))):
            with self.subTest(case=label):
                self.assertEqual(self.mgr.ClearInvalidData(*args), 0)
                self.assert_project_unchanged()

    def test_arguments_that_are_not_dictionaries_skip_their_step(self):
        self.assertEqual(self.mgr.ClearInvalidData(None, [1], u"x"), 1)
        self.assertEqual(self.rows(self.project, "SELECT count(*) FROM TrackResult"), [(3,)])
        self.assertEqual(self.rows(self.project, "SELECT count(*) FROM SelectionMask"), [(3,)])
        self.assertEqual(self.rows(self.project, "SELECT id_local FROM Video ORDER BY id_local"), [(4,), (9,)])

    def test_clean_up_of_another_file(self):
        self.assertEqual(self.mgr.ExportWholeDB(self.folder, self.tag + u"other.db", 1), 0)
        other = self.path(self.tag + u"other.db")
        self.assertEqual(self.mgr.ClearInvalidData({4: {2: [1]}}, {}, {}, other), 1)
        self.assertEqual(self.query(fs_path(other), "SELECT id_local FROM Video ORDER BY id_local"),
                         [(4,), (9,)])
        self.assertEqual(self.query(fs_path(other), "SELECT id_local FROM TrackResult ORDER BY id_local"),
                         [(1,), (3,)])
        self.assert_project_unchanged()
        missing = self.path(self.tag + u"missing.db")
        self.assertEqual(self.mgr.ClearInvalidData({}, {}, {}, missing), 0)
        self.assertFalse(os.path.exists(fs_path(missing)))
        self.assert_project_unchanged()

    def test_overloads(self):
        import _PyDBAccessMgr as native
        from dbtest_support import overload_message
        message = overload_message("PyDBAccessMgr_ClearInvalidData", (
            "ClearInvalidData(PyObject *,PyObject *,PyObject *,WCHAR *)",
            "ClearInvalidData(PyObject *,PyObject *,PyObject *)"))
        with self.assertRaises(NotImplementedError) as raised:
            native.PyDBAccessMgr_ClearInvalidData(self.mgr.this, {}, {})
        self.assertEqual(str(raised.exception), message)


if __name__ == "__main__":
    unittest.main()
