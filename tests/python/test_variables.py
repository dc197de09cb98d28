# -*- coding: utf-8 -*-
"""Named project values, the playlist-order row and the settings texts."""
from __future__ import print_function

import unittest

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase

AWKWARD_TEXTS = (
    u"O'Brien's \"quoted\" path",
    u"line one\nline two\r\n\ttabbed",
    u"caf\u00e9 \u4e2d\u6587 \U0001F3AC\U0001F600",
    u"'); DROP TABLE Video; --",
    u"",
)

# (getter, setter, value without a row)
TEXT_VALUES = (
    ("GetBackupDBPath", "UpdateBackupDBPath", None),
    ("GetAllBookmarksFromDB", "SetAllBookmarksToDB", None),
    ("GetProductVersion", "SetProductVersion", u"2.0"),  # seeded by CreateDB
    ("GetVCacheFilePath", "SetVCacheFilePath", u""),
    ("GetACacheFilePath", "SetACacheFilePath", u""),
    ("GetPlaylistOrderList", "SetPlaylistOrderList", None),
)


class TextValues(CatalogueTestCase):
    def test_defaults_without_a_row(self):
        self.new_catalogue()
        for getter, _, default in TEXT_VALUES:
            with self.subTest(getter=getter):
                self.assertEqual(getattr(self.mgr, getter)(), default)

    def test_awkward_texts_round_trip_through_the_file(self):
        p = self.new_catalogue()
        for getter, setter, _ in TEXT_VALUES:
            for text in AWKWARD_TEXTS:
                with self.subTest(setter=setter, text=text):
                    self.assertEqual(getattr(self.mgr, setter)(text), 1)
                    self.assertEqual(getattr(self.mgr, getter)(), text)
        self.mgr.CloseDB()
        self.mgr.OpenDB(p)
        for getter, _, _ in TEXT_VALUES:
            self.assertEqual(getattr(self.mgr, getter)(), AWKWARD_TEXTS[-1])
        # One row per name, whatever the number of updates.
        rows = self.query(p, "SELECT Name, count(*) FROM VariableTable GROUP BY Name")
        self.assertTrue(all(n == 1 for _, n in rows), rows)
        self.assertEqual(self.query(p, "SELECT count(*) FROM Video"), [(0,)])

    def test_product_version_missing_reads_1_0_and_is_reinserted_as_row_3(self):
        p = self.new_catalogue()
        self.mgr.CloseDB()
        self.execute(p, "DELETE FROM VariableTable WHERE Name='Version'")
        self.mgr.OpenDB(p)
        self.assertEqual(self.mgr.GetProductVersion(), u"1.0")
        self.mgr.SetProductVersion(u"2.0")
        self.assertEqual(self.mgr.GetProductVersion(), u"2.0")
        self.mgr.Sync()
        self.assertEqual(self.query(p, "SELECT id_local FROM VariableTable WHERE Name='Version'"),
                         [(3,)])


class PlaylistOrder(CatalogueTestCase):
    # (getter, setter, value without a row, ignored values, accepted values)
    CASES = (
        ("GetPlaylistFocusID", "SetPlaylistFocusID", -1, (-1, -5), (0, 7, 2 ** 31 - 1)),
        ("GetLibraryFocusID", "SetLibraryFocusID", -1, (0,), (-3, 9)),
        ("GetIsPackedPrj", "SetIsPackedPrj", 0, (2, -1, 5), (1, 0)),
    )

    def test_defaults_ignore_rules_and_updates(self):
        self.new_catalogue()
        for getter, setter, default, ignored, accepted in self.CASES:
            with self.subTest(getter=getter):
                get = getattr(self.mgr, getter)
                put = getattr(self.mgr, setter)
                self.assertEqual(get(), default)
                for v in ignored:
                    self.assertEqual(put(v), 1)
                    self.assertEqual(get(), default, v)
                for v in accepted:
                    put(v)
                    self.assertEqual(get(), v)
                last = accepted[-1]
                for v in ignored:
                    put(v)
                    self.assertEqual(get(), last, v)

    def test_first_setter_inserts_row_0_with_the_other_columns_null(self):
        p = self.new_catalogue()
        self.mgr.SetPlaylistFocusID(4)
        self.assertIsNone(self.mgr.GetPlaylistOrderList())
        self.assertEqual(self.mgr.GetLibraryFocusID(), -1)
        self.mgr.SetPlaylistOrderList(u"1,2")
        self.mgr.Sync()
        self.assertEqual(self.query(p, "SELECT id_local, OrderList, FocusID, LibraryFocusID, "
                                       "IsPackedPrj FROM PlaylistOrder"),
                         [(0, u"1,2", 4, None, None)])


class Settings(CatalogueTestCase):
    def test_one_row_per_type_holding_the_last_text(self):
        p = self.new_catalogue()
        self.assertIsNone(self.mgr.GetSettingData(dbam.GLOBAL_SETTING))
        self.assertEqual(self.mgr.UpdateSettingData(dbam.GLOBAL_SETTING, u"first"), 1)
        self.assertEqual(self.mgr.UpdateSettingData(dbam.GLOBAL_SETTING, AWKWARD_TEXTS[0]), 1)
        self.assertEqual(self.mgr.UpdateSettingData(7, AWKWARD_TEXTS[2]), 1)
        self.assertEqual(self.mgr.GetSettingData(dbam.GLOBAL_SETTING), AWKWARD_TEXTS[0])
        self.assertEqual(self.mgr.GetSettingData(7), AWKWARD_TEXTS[2])
        self.assertIsNone(self.mgr.GetSettingData(2))
        self.mgr.Sync()
        self.assertEqual(self.query(p, "SELECT SettingType FROM Settings ORDER BY 1"), [(1,), (7,)])


class WithoutAnOpenDatabase(CatalogueTestCase):
    def test_getters_give_their_failure_values(self):
        # Nothing could be read: no stand-in ("1.0", "") for a missing row.
        for getter, _, _ in TEXT_VALUES:
            self.assertIsNone(getattr(self.mgr, getter)(), getter)
        self.assertEqual(self.mgr.GetPlaylistFocusID(), -1)
        self.assertEqual(self.mgr.GetIsPackedPrj(), 0)
        self.assertIsNone(self.mgr.GetSettingData(1))

    def test_after_destroy_every_method_returns_its_failure_value(self):
        self.new_catalogue()
        self.mgr.Destroy()
        for getter, setter, _ in TEXT_VALUES:
            self.assertIsNone(getattr(self.mgr, getter)())
            self.assertEqual(getattr(self.mgr, setter)(u"x"), 0)
        self.assertEqual(self.mgr.GetPlaylistFocusID(), -1)
        self.assertEqual(self.mgr.GetLibraryFocusID(), -1)
        self.assertEqual(self.mgr.GetIsPackedPrj(), 0)
        self.assertEqual(self.mgr.SetPlaylistFocusID(1), 0)
        self.assertEqual(self.mgr.UpdateSettingData(1, u"x"), 0)
        self.assertEqual(self.mgr.CreateDB(self.path(u"other.db")), 0)
        self.assertEqual(self.mgr.Sync(), 0)
        self.assertEqual(self.mgr.AsyncSync(), 0)


if __name__ == "__main__":
    unittest.main()
