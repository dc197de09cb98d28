# -*- coding: utf-8 -*-
"""Creating, opening, syncing, closing, validating and upgrading catalogues."""
from __future__ import print_function

import os
import re
import unittest

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase, fs_path
import dbtest_support
from dbtest_support import Trace

GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$")


class SyncTrace(dbtest_support.TestCase):
    def test_sync_with_nothing_to_commit_still_logs_its_statements(self):
        trace = Trace(self)
        p = self.temp_db_path(u"traced.db")
        with trace.on() as lines:
            mgr = dbam.PyDBAccessMgr(1)
            self.assertEqual(mgr.CreateDB(p, 0), 1)
            self.assertEqual(mgr.Sync(), 1)
            os.write(2, b"--- untouched ---\n")
            self.assertEqual(mgr.Sync(), 1)
            os.write(2, b"--- end ---\n")
            mgr.Destroy()
        untouched = lines[lines.index("--- untouched ---"):lines.index("--- end ---")]
        self.assertEqual(Trace.queued_tasks(untouched), ["Sync Task"])
        for statement in ("END TRANSACTION", "BEGIN TRANSACTION"):
            timed = re.compile(r"\(SQL\) \d{5} : %s$" % statement)
            self.assertEqual(sum(1 for l in untouched if timed.search(l)), 1, statement)


class CreateOpenClose(CatalogueTestCase):
    def test_create_builds_the_catalogue_and_close_commits_it(self):
        p = self.new_catalogue()
        self.assertEqual(self.mgr.SetProductVersion(u"2.0"), 1)
        self.assertEqual(self.mgr.CloseDB(), 1)
        tables = self.query(p, "SELECT count(*) FROM sqlite_master WHERE type='table'")
        self.assertEqual(tables, [(14,)])
        rows = self.query(p, "SELECT id_local, Name FROM VariableTable ORDER BY id_local")
        self.assertEqual([r[1] for r in rows], [u"LocalID_Counter", u"DB_GUID", u"Version"])

    def test_sync_commits_while_the_database_stays_open(self):
        p = self.new_catalogue()
        self.mgr.SetPlaylistFocusID(5)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [])
        self.assertEqual(self.mgr.Sync(), 1)
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(5,)])
        # Still open: later writes land after the next sync.
        self.mgr.SetPlaylistFocusID(6)
        self.mgr.Sync()
        self.assertEqual(self.query(p, "SELECT FocusID FROM PlaylistOrder"), [(6,)])

    def test_reopen_reads_what_was_stored(self):
        p = self.new_catalogue()
        guid = self.mgr.GetDBGUID()
        self.mgr.SetAllBookmarksToDB(u"marks")
        self.assertEqual(self.mgr.CloseDB(), 1)
        self.assertEqual(self.mgr.OpenDB(p), 1)
        self.assertEqual(self.mgr.GetDBGUID(), guid)
        self.assertEqual(self.mgr.GetAllBookmarksFromDB(), u"marks")

    def test_destroy_closes_and_keeps_the_data(self):
        p = self.new_catalogue()
        self.mgr.SetLibraryFocusID(3)
        self.assertEqual(self.mgr.Destroy(), 1)
        self.assertEqual(self.query(p, "SELECT LibraryFocusID FROM PlaylistOrder"), [(3,)])
        self.assertEqual(self.mgr.Destroy(), 1)

    def test_guids_of_two_databases_differ(self):
        self.new_catalogue(u"a.db")
        first = self.mgr.GetDBGUID()
        self.mgr.CloseDB()
        self.new_catalogue(u"b.db")
        second = self.mgr.GetDBGUID()
        for g in (first, second):
            self.assertTrue(GUID.match(g), g)
        self.assertNotEqual(first, second)

    def test_thumbnail_kinds_and_no_schema(self):
        for kind, tables in ((1, [u"Thumbnail", u"VariableTable"]),
                             (2, [u"ThumbnailMetadata", u"VariableTable"]),
                             (3, [])):
            p = self.path(u"kind%d.db" % kind)
            self.assertEqual(self.mgr.CreateDB(p, kind), 1)
            self.mgr.CloseDB()
            names = [r[0] for r in self.query(
                p, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid")]
            self.assertEqual(names, tables)

    def test_paths_that_cannot_be_created_or_opened(self):
        missing = os.path.join(self.folder, u"no", u"such", u"dir", u"x.db")
        self.assertEqual(self.mgr.CreateDB(missing, 0), 0)
        self.assertEqual(self.mgr.OpenDB(missing), 0)
        self.assertIsNone(self.mgr.GetDBGUID())
        self.assertFalse(os.path.exists(missing))

    def test_a_file_that_is_not_a_database_is_refused_and_left_intact(self):
        p = self.path(u"notes.txt")
        content = b"this is not a database, just some text\n" * 100
        with open(p, "wb") as f:
            f.write(content)
        self.assertEqual(self.mgr.OpenDB(p), 0)
        self.assertIsNone(self.mgr.GetDBGUID())
        self.assertEqual(self.mgr.IsDBValid(), dbam.PY_DB_INVALID_GUID_BROKEN)
        with open(p, "rb") as f:
            self.assertEqual(f.read(), content)

    def test_creating_over_an_existing_catalogue_fails_and_keeps_it(self):
        p = self.new_catalogue()
        self.mgr.SetProductVersion(u"2.5")
        self.mgr.CloseDB()
        self.assertEqual(self.mgr.CreateDB(p, 0), 0)
        self.assertEqual(self.query(p, "SELECT Value FROM VariableTable WHERE Name='Version'"),
                         [(u"2.5",)])

    def test_non_ascii_path(self):
        p = self.new_catalogue(u"proj\u00e9t \U0001F3AC.db")
        self.mgr.CloseDB()
        self.assertTrue(os.path.exists(fs_path(p)))
        self.assertEqual(self.mgr.OpenDB(p), 1)
        self.assertEqual(self.mgr.IsDBValid(), dbam.PY_DB_VALID)


class Validity(CatalogueTestCase):
    def test_the_three_codes(self):
        p = self.new_catalogue()
        self.assertEqual(self.mgr.IsDBValid(), dbam.PY_DB_VALID)
        self.mgr.CloseDB()

        self.execute(p, "DROP TABLE LUT")  # 13 tables
        self.assertEqual(self.mgr.OpenDB(p), 1)
        self.assertEqual(self.mgr.IsDBValid(), dbam.PY_DB_INVALID_TABLE_COUNT)
        self.mgr.CloseDB()

        self.execute(p, "CREATE TABLE LUT (id_local INTEGER PRIMARY KEY, Data TEXT, FilePath TEXT)",
                     "CREATE TABLE Extra (x)")  # 15 tables
        self.mgr.OpenDB(p)
        self.assertEqual(self.mgr.IsDBValid(), dbam.PY_DB_INVALID_TABLE_COUNT)
        self.mgr.CloseDB()

        self.execute(p, "DROP TABLE Extra", "DELETE FROM VariableTable WHERE Name='DB_GUID'")
        self.mgr.OpenDB(p)
        self.assertEqual(self.mgr.IsDBValid(), dbam.PY_DB_INVALID_GUID_BROKEN)
        self.assertIsNone(self.mgr.GetDBGUID())


class Compatibility(CatalogueTestCase):
    NEW = (u"LutID", u"TSIdx", u"TSAliasIdx")

    def columns(self, p, table):
        return [r[1] for r in self.query(p, "PRAGMA table_info(%s)" % table)]

    def make_old_catalogue(self, version):
        p = self.new_catalogue()
        self.mgr.CloseDB()
        statements = ["ALTER TABLE %s DROP COLUMN %s" % (t, c)
                      for t in ("Video", "LibraryVideo") for c in self.NEW]
        if version is None:
            statements.append("DELETE FROM VariableTable WHERE Name='Version'")
        else:
            statements.append("UPDATE VariableTable SET Value='%s' WHERE Name='Version'" % version)
        self.execute(p, *statements)
        self.assertEqual(len(self.columns(p, "Video")), 43)
        return p

    def test_old_versions_get_the_three_columns_once(self):
        for version in (u"1.0", u"1.9", None):
            p = self.make_old_catalogue(version)
            self.assertEqual(self.mgr.OpenDB(p), 1)
            self.assertEqual(self.mgr.UpdateDBCompatible(), 1)
            self.assertEqual(self.mgr.UpdateDBCompatible(), 1)  # harmless the second time
            self.mgr.CloseDB()
            for table in ("Video", "LibraryVideo"):
                cols = self.columns(p, table)
                self.assertEqual(tuple(cols[-3:]), self.NEW, (version, table))
                self.assertEqual(len(cols), 46)
            os.remove(p)

    def test_current_version_is_left_alone(self):
        p = self.make_old_catalogue(u"2.0")
        self.mgr.OpenDB(p)
        self.mgr.UpdateDBCompatible()
        self.mgr.CloseDB()
        self.assertEqual(len(self.columns(p, "Video")), 43)


if __name__ == "__main__":
    unittest.main()
