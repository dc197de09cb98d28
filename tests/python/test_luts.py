# -*- coding: utf-8 -*-
"""LUT records and the copy of a clip's regional effects onto another clip."""
from __future__ import print_function

import os
import unittest

from catalogue_support import CatalogueTestCase, fs_path

PATHS = (u"/luts/a.cube", u"it's \u00e9t\u00e9 \u4e2d.cube", u"x' OR '1'='1")


class LutTestCase(CatalogueTestCase):
    def setUp(self):
        super(LutTestCase, self).setUp()
        # Locks are named after the file's base name and shared by every
        # process of the user: a name of this process's own.
        self.db = self.new_catalogue(u"luts%d.db" % os.getpid())

    def shape(self, *statements):
        """Writes rows with the manager's file closed, then reopens it."""
        self.mgr.CloseDB()
        self.execute(fs_path(self.db), *statements)
        self.assertEqual(self.mgr.OpenDB(self.db), 1)

    def stored(self, sql):
        self.mgr.Sync()
        return self.query(fs_path(self.db), sql)


class Luts(LutTestCase):
    def test_generate_lut_id(self):
        self.assertEqual(self.mgr.GenerateLUTID(PATHS[0]), [1, 1])
        self.shape("INSERT INTO LUT (id_local, FilePath) VALUES (0, '/luts/a.cube')")
        self.assertEqual(self.mgr.GenerateLUTID(PATHS[0]), [1, 1])
        self.shape(u"INSERT INTO LUT (id_local, FilePath) VALUES (3, '/luts/a.cube'), (7, 'b'),"
                   u" (5, '/luts/a.cube'), (6, 'it''s \u00e9t\u00e9 \u4e2d.cube')")
        cases = ((PATHS[0], [5, 0]), (PATHS[1], [6, 0]), (PATHS[2], [8, 1]), (u"", [8, 1]))
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(self.mgr.GenerateLUTID(path), expected)
        self.assertEqual(self.stored("SELECT count(*) FROM LUT"), [(5,)])

    def test_file_path_and_data_by_the_cells_kind(self):
        self.shape(u"INSERT INTO LUT (id_local, Data, FilePath) VALUES"
                   u" (1, X'00FF0001', 'it''s \u00e9t\u00e9 \u4e2d.cube'), (2, X'', 'empty'),"
                   " (3, NULL, 'null'), (4, 'LUT_3D_SIZE 2', 'text')")
        self.assertEqual(self.mgr.GetLUTFilePath(1), PATHS[1])
        self.assertIsNone(self.mgr.GetLUTFilePath(99))
        cases = ((1, b"\x00\xff\x00\x01"), (2, b""), (3, b""), (4, b"LUT_3D_SIZE 2"), (99, None))
        for lut, expected in cases:
            with self.subTest(lut=lut):
                data = self.mgr.GetLUTInfo(lut)
                self.assertEqual(data, expected)
                if expected is not None:
                    self.assertIs(type(data), bytes)

    def test_add_and_update_round_trip_byte_for_byte(self):
        blobs = (b"\x00LUT\x00\xff\x00", b"", bytes(bytearray(range(256))) * 4096)
        for lut, data in enumerate(blobs, 1):
            with self.subTest(size=len(data)):
                self.assertEqual(self.mgr.AddLUTInfo(lut, PATHS[lut - 1], len(data), data), 1)
                self.assertEqual(self.mgr.GetLUTInfo(lut), data)
                self.assertEqual(self.mgr.GetLUTFilePath(lut), PATHS[lut - 1])
        self.assertEqual(self.stored("SELECT id_local, typeof(Data), length(Data) FROM LUT"
                                     " ORDER BY id_local"),
                         [(1, u"blob", 7), (2, u"blob", 0), (3, u"blob", 256 * 4096)])
        # A taken id is not overwritten by an add (which says so); an update
        # rewrites it.
        self.assertEqual(self.mgr.AddLUTInfo(1, u"/other", 2, b"zz"), 0)
        self.assertEqual(self.mgr.GetLUTInfo(1), blobs[0])
        self.assertEqual(self.mgr.UpdateLUTInfo(1, u"/new", 3, b"new"), 1)
        self.assertEqual((self.mgr.GetLUTFilePath(1), self.mgr.GetLUTInfo(1)), (u"/new", b"new"))
        # The reserved row is made on demand; other missing ids stay missing.
        self.assertEqual(self.mgr.UpdateLUTInfo(0, u"/zero", 1, b"0"), 1)
        self.assertEqual(self.mgr.UpdateLUTInfo(0, u"/zero2", 2, b"00"), 1)
        self.assertEqual(self.mgr.UpdateLUTInfo(40, u"/forty", 1, b"4"), 1)
        self.assertEqual(self.stored("SELECT id_local, FilePath FROM LUT WHERE id_local IN (0, 40)"),
                         [(0, u"/zero2")])

    def test_a_size_that_disagrees_with_the_bytes(self):
        # A shorter size stores that many bytes; a longer or negative one
        # would read past the caller's bytes: refused, nothing written.
        self.assertEqual(self.mgr.AddLUTInfo(1, u"/short", 2, b"abcdef"), 1)
        self.assertEqual(self.mgr.GetLUTInfo(1), b"ab")
        for fn in (self.mgr.AddLUTInfo, self.mgr.UpdateLUTInfo):
            for lut, size, data in ((1, 7, b"abcdef"), (2, -1, b"abc"), (0, 1, None), (1, 2 ** 31 - 1, b"")):
                with self.subTest(fn=fn.__name__, size=size):
                    self.assertEqual(fn(lut, u"/bad", size, data), 0)
        self.assertEqual(self.mgr.AddLUTInfo(5, u"/none", 0, None), 1)
        self.assertEqual(self.mgr.GetLUTInfo(5), b"")
        self.assertEqual(self.stored("SELECT id_local, FilePath, typeof(Data) FROM LUT ORDER BY id_local"),
                         [(1, u"/short", u"blob"), (5, u"/none", u"null")])

    def test_set_lut_id_and_clear_unused(self):
        self.shape("INSERT INTO LUT (id_local, FilePath) VALUES (0, 'r'), (1, 'a'), (2, 'b'), (3, 'c')",
                   "INSERT INTO Video (id_local, FileID, LutID) VALUES (10, 1, NULL), (11, 1, NULL),"
                   " (12, 1, 3)",
                   "INSERT INTO LibraryVideo (id_local, FileID, LutID) VALUES (10, 1, 1)")
        self.assertEqual(self.mgr.SetLUTID([10, 99], 2), 1)
        self.assertEqual(self.mgr.SetLUTID(u"not a list", 1), 1)
        self.assertEqual(self.stored("SELECT LutID FROM Video ORDER BY id_local"), [(2,), (None,), (3,)])
        self.assertEqual(self.mgr.ClearUnusedLutInfo(), 1)
        # LUT 1 is named only by the library: it goes.
        self.assertEqual(self.stored("SELECT id_local FROM LUT ORDER BY id_local"), [(0,), (2,), (3,)])

    def test_copy_regional_data_from_other_video(self):
        self.shape("INSERT INTO TrackResult (id_local, TrackingID, ImageID, MaskID, Mask, CenterX)"
                   " VALUES (1, 1, 4, 2, X'AA00', 0.5)",
                   "INSERT INTO SelectionMask (id_local, SelectionMaskID, ImageID, SelectionMaskInfo)"
                   " VALUES (1, 8, 4, X'0001')",
                   "INSERT INTO MagicMask (id_local, SelectionID, ImageID, MaskID, SelectionMask)"
                   " VALUES (1, 3, 4, 2, X'02')")
        self.assertIsNone(self.mgr.CopyRegionalDataFromOtherVideo(4, 9))
        self.assertIsNone(self.mgr.CopyRegionalDataFromOtherVideo(77, 9))  # nothing to copy
        self.assertIsNone(self.mgr.CopyRegionalDataFromOtherVideo(4, 4))  # onto itself: nothing
        self.assertEqual(self.stored("SELECT id_local, ImageID, hex(Mask), CenterX FROM TrackResult"
                                     " ORDER BY id_local"),
                         [(1, 4, u"AA00", 0.5), (2, 9, u"AA00", 0.5)])
        self.assertEqual(self.stored("SELECT ImageID, hex(SelectionMaskInfo) FROM SelectionMask"
                                     " ORDER BY id_local"), [(4, u"0001"), (9, u"0001")])
        self.assertEqual(self.stored("SELECT ImageID, SelectionID FROM MagicMask ORDER BY id_local"),
                         [(4, 3), (9, 3)])

    def test_not_ready_manager_gives_the_failure_values(self):
        self.mgr.Destroy()
        self.assertIsNone(self.mgr.GenerateLUTID(PATHS[0]))
        self.assertIsNone(self.mgr.GetLUTFilePath(1))
        self.assertIsNone(self.mgr.GetLUTInfo(1))
        self.assertEqual(self.mgr.AddLUTInfo(1, u"/a", 1, b"a"), 0)
        self.assertEqual(self.mgr.UpdateLUTInfo(1, u"/a", 1, b"a"), 0)
        self.assertEqual(self.mgr.SetLUTID([1], 1), 0)
        self.assertEqual(self.mgr.ClearUnusedLutInfo(), 0)
        self.assertIsNone(self.mgr.CopyRegionalDataFromOtherVideo(1, 2))


if __name__ == "__main__":
    unittest.main()
