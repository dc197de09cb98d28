# -*- coding: utf-8 -*-
"""Media import, file records, clip records and metadata from Python."""
from __future__ import print_function

import os
import threading
import unittest

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase, fs_path

EVENT = "Async function callback event"
TIMEOUT = 30  # a safety net only: every wait ends on its event

AWKWARD_NAMES = (
    u"O'Brien's \"take\".mp4",
    u"two\nlines\r\n.mov",
    u"caf\u00e9 \u4e2d\u6587 \U0001F3AC.m2ts",
    u"'); DROP TABLE File; --.avi",
    u"no extension",
)

FILE_FIELDS = [dbam.PY_FILE_FILENAME, dbam.PY_FILE_FILEEXTENSION,
               dbam.PY_FILE_ROBUSTREPRESENTATION, dbam.PY_FILE_LASTMODIFIEDTIME]

VIDEO_KEYS = [
    "FileID", "FileType", "VideoType", "AudioType", "MasterID", "PresetCommand", "FileHeight",
    "FileWidth", "OriginalDuration", "OriginalDurationCNS", "MarkIn", "MarkOut", "VideoRotation",
    "VideoBitrate", "FrameRate", "AspectRatioX", "AspectRatioY", "FrameType", "AVCHDProfile",
    "IsHasAudio", "AudioSamplingRate", "AudioBitrate", "AudioChannels", "Rating", "Pick",
    "Colorlabel", "CaptureTime", "ModifiedTime", "Colors", "CopyName", "Temperature",
    "RefreshModifiedTime", "ShareTo", "IsValid", "IsSceneDetected", "IsHaveEffect", "LutID",
    "TSIdx", "TSAliasIdx", "AutoToneInfoCache", "AutoDenoiseInfoCache",
]


class MediaTestCase(CatalogueTestCase):
    def setUp(self):
        super(MediaTestCase, self).setUp()
        self.db = self.new_catalogue()

    def look(self, sql, *params):
        """Rows of the committed catalogue, read with the sqlite3 module."""
        self.mgr.Sync()
        return self.query(self.db, sql, *params)


class Import(MediaTestCase):
    def test_awkward_names_round_trip(self):
        for n, name in enumerate(AWKWARD_NAMES):
            with self.subTest(name=name):
                path = u"/media/%d/%s" % (n, name)
                self.assertEqual(self.mgr.IsAlreadyImported(path), 0)
                clip = self.mgr.ImportVideoIntoDB(path, name, {"IsValid": 1})
                self.assertIsInstance(clip, int)
                self.assertEqual(self.mgr.IsAlreadyImported(path), 1)
                self.assertEqual(self.mgr.GetFileNameByVideoID(clip), name)
                self.assertEqual(self.mgr.GetFilePathByVideoID(clip), path)
                file_id = self.mgr.GetFileIDByVideoID(clip)
                self.assertEqual(self.look("SELECT FileName, RobustRepresentation FROM File "
                                           "WHERE id_local = ?", file_id), [(name, path)])
        self.assertEqual(len(self.mgr.GetAllVideoID()), len(AWKWARD_NAMES))
        self.assertEqual(self.look("SELECT count(*) FROM File"), [(len(AWKWARD_NAMES),)])

    def test_library_and_timeline_share_one_file_row(self):
        lib = self.mgr.ImportVideoIntoDB(u"/m/a.mp4", u"a.mp4", {"IsValid": 1}, 1)
        tl = self.mgr.ImportVideoIntoDB(u"/m/a.mp4", u"a.mp4", {"IsValid": 1})
        self.assertEqual(self.mgr.GetAllLibraryVideoID(), [lib])
        self.assertEqual(self.mgr.GetAllVideoID(), [tl])
        self.assertEqual(self.mgr.GetFileIDByVideoID(lib), self.mgr.GetFileIDByVideoID(tl))
        # Library clips have no name or path through these two.
        self.assertIsNone(self.mgr.GetFileNameByVideoID(lib))
        self.assertIsNone(self.mgr.GetFilePathByVideoID(lib))
        self.assertEqual(self.mgr.AddVideosToTimelineTable(1, [lib, tl, 12345]), 1)
        rows = self.look("SELECT id_local, FileID FROM Video ORDER BY id_local")
        self.assertEqual(len(rows), 2)
        self.assertEqual(rows[0][0], tl)  # the timeline id passed by mistake stays
        self.assertTrue(rows[1][0] > tl)
        self.assertEqual(rows[0][1], rows[1][1])

    def test_metadata_values_by_type(self):
        metadata = {
            "FileWidth": 1920, u"FileHeight": 1080, "IsValid": True, "Rating": 2 ** 32 + 3,
            "FrameRate": 25.5, "ColorLabel": u"r\u00e9d", "MarkIn": b"00:01",
            "LastModifiedTime": u"yesterday", "VideoBitrate": None, "Colors": [1],
            1: "integer key", (2,): "tuple key", "TSIdx": float("nan"),
        }
        clip = self.mgr.ImportVideoIntoDB(u"/m/b.mp4", u"b.mp4", metadata, 1)
        self.assertEqual(self.look(
            "SELECT FileWidth, FileHeight, IsValid, Rating, FrameRate, Colorlabel, MarkIn, "
            "VideoBitrate, Colors, typeof(TSIdx) FROM LibraryVideo WHERE id_local = ?", clip),
            [(1920, 1080, 1, 3, 25.5, u"r\u00e9d", u"00:01", 0, 0, "integer")])
        data = self.mgr.GetVideoMetadata(clip, dbam.METADATA_FILE | dbam.METADATA_VIDEO)
        self.assertEqual(data["FileMetadata"], {u"FileName": u"b.mp4",
                                                u"RobustRepresentation": u"/m/b.mp4",
                                                u"LastModifiedTime": u"yesterday"})
        video = data["VideoMetadata"]
        self.assertEqual(sorted(video), sorted(VIDEO_KEYS))
        if hasattr(dict, "__reversed__"):  # insertion order is kept (3.8+)
            self.assertEqual(list(video), VIDEO_KEYS)
        self.assertEqual(video["FrameRate"], 25.5)
        self.assertEqual(video["Colorlabel"], u"r\u00e9d")
        self.assertEqual(video["CaptureTime"], u"")
        self.assertEqual(self.mgr.GetVideoMetadata(clip, dbam.METADATA_FILE).keys(),
                         {"FileMetadata": 0}.keys())
        self.assertEqual(self.mgr.GetVideoMetadata(-4, 3), {})

    def test_non_finite_frame_rate_is_stored_as_null(self):
        for value in (float("nan"), float("inf"), float("-inf")):
            with self.subTest(value=value):
                clip = self.mgr.ImportVideoIntoDB(u"/m/n.mp4", u"n.mp4", {"FrameRate": value})
                self.assertIsInstance(clip, int)
                self.assertEqual(self.look("SELECT typeof(FrameRate) FROM Video "
                                           "WHERE id_local = ?", clip), [("null",)])
                self.mgr.UpdateVideoFileInfo(clip, {"FrameRate": 2.5, "Rating": 4})
                self.mgr.UpdateVideoFileInfo(clip, {"FrameRate": value})
                self.assertEqual(self.look("SELECT typeof(FrameRate), Rating FROM Video "
                                           "WHERE id_local = ?", clip), [("null", 4)])

    def test_is_duplicate_image_reads_real_files(self):
        big = os.path.join(self.folder, u"clip \u00e9.mp4")
        with open(fs_path(big), "wb") as f:
            f.write(b"x" * 4321)
        folder = os.path.join(self.folder, u"folder")
        os.mkdir(fs_path(folder))
        for path in (folder, os.path.join(self.folder, u"gone.mp4"), big):
            self.mgr.ImportVideoIntoDB(path, u"clip \u00e9.mp4", {})
        for name, size, expected in ((u"clip \u00e9.mp4", 4321, 1),
                                     (u"clip \u00e9.mp4", 4320, 0),
                                     (u"clip \u00e9.mp4", 0, 0),
                                     (u"clip \u00e9.mp4", 2 ** 40, 0),
                                     (u"other.mp4", 4321, 0)):
            with self.subTest(name=name, size=size):
                self.assertEqual(self.mgr.IsDuplicateImage(name, size), expected)

    def test_update_paths(self):
        clip = self.mgr.ImportVideoIntoDB(u"/m/old.mp4", u"old.mp4", {})
        file_id = self.mgr.GetFileIDByVideoID(clip)
        self.assertEqual(self.mgr.UpdateFilePath(clip, u"n'ew.mp4", u"/n/n'ew.mp4"), 1)
        self.assertEqual(self.mgr.GetFilePathByVideoID(clip), u"/n/n'ew.mp4")
        self.assertEqual(self.mgr.UpdateVideoFilepath(file_id, u"/z/\U0001F600.mp4"), 1)
        self.assertEqual(self.mgr.GetFilePathByVideoID(clip), u"/z/\U0001F600.mp4")
        self.assertEqual(self.mgr.UpdateFilePath(-1, u"x", u"/x"), 1)
        self.assertEqual(self.look("SELECT FileName, RobustRepresentation FROM File"),
                         [(u"n'ew.mp4", u"/z/\U0001F600.mp4")])


class Flags(MediaTestCase):
    def test_valid_and_scene_flags(self):
        a = self.mgr.ImportVideoIntoDB(u"/m/a", u"a", {})
        b = self.mgr.ImportVideoIntoDB(u"/m/b", u"b", {})
        self.assertEqual(self.mgr.GetAllVideoID(), [])
        self.assertEqual(self.mgr.SetVideoValidFlag(2, [a, b], 1), 1)
        self.assertEqual(self.mgr.GetAllVideoID(), [a, b])
        self.assertEqual(self.mgr.SetVideoValidFlag(1, [b], 256), 1)  # low byte: 0
        self.assertEqual(self.mgr.GetAllVideoID(), [a])
        self.assertEqual(self.mgr.SetSceneDetectFlag(1, [a], 1), 1)
        self.assertEqual(self.look("SELECT id_local, IsSceneDetected FROM Video ORDER BY 1"),
                         [(a, 1), (b, 0)])
        self.assertEqual(self.mgr.UpdateHasAdjustValue(a, 5), 1)


class Deletion(MediaTestCase):
    """Both deletions on a catalogue built by hand with the sqlite3 module."""

    DEPENDENTS = ("ImageDevelopSetting", "ImageDevelopHistoryStep", "Stroke", "SelectionMask",
                  "MagicMask", "TrackResult")

    def build(self):
        self.mgr.CloseDB()
        statements = ["INSERT INTO File (id_local, FileName, RobustRepresentation) "
                      "VALUES (%d, 'f%d', '/f%d')" % (f, f, f) for f in (100, 101, 102, 103, 104)]
        clips = (("Video", 1, 100, None), ("Video", 2, 100, None),    # masters sharing 100
                 ("LibraryVideo", 3, 101, None), ("Video", 4, 101, None),  # library + copy
                 ("Video", 5, 102, 9),                                 # not a master
                 ("LibraryVideo", 6, 103, None), ("LibraryVideo", 7, 104, None))
        for table, clip, file_id, master in clips:
            statements.append("INSERT INTO %s (id_local, FileID, MasterID) VALUES (%d, %d, %s)"
                              % (table, clip, file_id, "NULL" if master is None else master))
        for clip in (1, 2, 3, 4, 5, 6, 8, 9):
            for table in self.DEPENDENTS:
                statements.append("INSERT INTO %s (ImageID) VALUES (%d)" % (table, clip))
        statements.append("INSERT INTO PlaylistOrder (id_local, LibraryFocusID, FocusID) "
                          "VALUES (0, 6, 4)")
        self.execute(self.db, *statements)
        self.assertEqual(self.mgr.OpenDB(self.db), 1)

    def dependents(self, clip):
        return sum(self.look("SELECT count(*) FROM %s WHERE ImageID = ?" % t, clip)[0][0]
                   for t in self.DEPENDENTS)

    def test_timeline_deletion_cascade(self):
        self.build()
        self.assertEqual(self.mgr.DeleteVideoList(6, [2, 8, 1, 4, 5, -3]), 1)
        self.assertEqual(self.look("SELECT id_local FROM File ORDER BY 1"),
                         [(101,), (102,), (103,), (104,)])
        self.assertEqual(self.look("SELECT id_local FROM Video"), [])
        self.assertEqual(self.look("SELECT id_local FROM LibraryVideo ORDER BY 1"),
                         [(3,), (6,), (7,)])
        for clip in (1, 2, 4, 5, 8):
            self.assertEqual(self.dependents(clip), 0, clip)
        for clip in (3, 6, 9):
            self.assertEqual(self.dependents(clip), len(self.DEPENDENTS), clip)
        self.assertEqual(self.look("SELECT FocusID FROM PlaylistOrder"), [(4,)])

    def test_library_deletion_cascade(self):
        self.build()
        self.assertEqual(self.mgr.DeleteVideoListFromLibrary(3, [3, 6, 7]), 1)
        # 101 still has its timeline copy; 103 and 104 had only their clip.
        self.assertEqual(self.look("SELECT id_local FROM File ORDER BY 1"),
                         [(100,), (101,), (102,)])
        self.assertEqual(self.look("SELECT id_local FROM LibraryVideo"), [])
        self.assertEqual(self.look("SELECT LibraryFocusID FROM PlaylistOrder"), [(-1,)])
        # Library clips keep their edit data.
        self.assertEqual(self.dependents(3), len(self.DEPENDENTS))
        self.assertEqual(self.dependents(6), len(self.DEPENDENTS))
        # The timeline copy alone now holds 101: deleting it takes the file.
        self.mgr.DeleteVideoList(1, [4])
        self.assertEqual(self.look("SELECT id_local FROM File ORDER BY 1"), [(100,), (102,)])


class BadInput(MediaTestCase):
    NOT_LISTS = (None, (1, 2), {1: 2}, 7, u"1,2", b"12", 1.5)

    def test_list_arguments_that_are_not_lists_queue_nothing(self):
        clip = self.mgr.ImportVideoIntoDB(u"/m/a", u"a", {"IsValid": 1})
        for bad in self.NOT_LISTS:
            with self.subTest(bad=bad):
                self.assertEqual(self.mgr.DeleteVideoList(1, bad), 0)
                self.assertEqual(self.mgr.DeleteVideoListFromLibrary(1, bad), 0)
                self.assertEqual(self.mgr.AddVideosToTimelineTable(1, bad), 0)
                self.assertEqual(self.mgr.SetVideoValidFlag(1, bad, 0), 0)
                self.assertEqual(self.mgr.SetSceneDetectFlag(1, bad, 1), 0)
                self.assertIsNone(self.mgr.GetMetadataEx(bad, 2, FILE_FIELDS))
                self.assertIsNone(self.mgr.GetMetadataEx([clip], 2, bad))
                self.assertEqual(self.mgr.AsyncGetMetadataEx(1, 2, bad, 2, FILE_FIELDS), 0)
        # A count of 0 or an empty list: nothing either.
        self.assertEqual(self.mgr.DeleteVideoList(0, [clip]), 0)
        self.assertEqual(self.mgr.DeleteVideoList(1, []), 1)
        self.assertIsNone(self.mgr.GetMetadataEx([], 2, FILE_FIELDS))
        self.assertIsNone(self.mgr.GetMetadataEx([clip], 2, []))
        self.assertEqual(self.mgr.GetAllVideoID(), [clip])

    def test_items_that_are_not_ints_count_as_0(self):
        clip = self.mgr.ImportVideoIntoDB(u"/m/a", u"a", {"IsValid": 1})
        junk = [u"x", None, 2 ** 40, [1], object()]
        self.assertEqual(self.mgr.SetVideoValidFlag(1, junk, 0), 1)
        self.assertEqual(self.mgr.DeleteVideoList(len(junk), junk), 1)
        self.assertEqual(self.mgr.GetAllVideoID(), [clip])
        self.assertEqual(self.mgr.GetMetadataEx(junk + [clip], 2, [dbam.PY_FILE_FILENAME]),
                         {0: {}, clip: {u"FileName": u"a"}})
        # Nothing left pending: the next calls work as usual.
        self.assertEqual(self.mgr.IsAlreadyImported(u"/m/a"), 1)

    def test_metadata_that_is_not_a_dictionary_imports_no_values(self):
        for bad in (None, [("IsValid", 1)], u"IsValid=1", 5):
            with self.subTest(bad=bad):
                clip = self.mgr.ImportVideoIntoDB(u"/m/x", u"x", bad)
                self.assertIsInstance(clip, int)
                self.assertEqual(self.look("SELECT IsValid FROM Video WHERE id_local = ?",
                                           clip), [(0,)])
                self.assertEqual(self.mgr.UpdateVideoFileInfo(clip, bad), 1)
        self.assertEqual(self.look("SELECT count(*) FROM File"), [(1,)])

    def test_unknown_and_negative_ids(self):
        for clip in (-1, 0, 999999, -2 ** 31):
            with self.subTest(clip=clip):
                self.assertIsNone(self.mgr.GetFileIDByVideoID(clip))
                self.assertIsNone(self.mgr.GetFileNameByVideoID(clip))
                self.assertEqual(self.mgr.GetVideoMetadata(clip, 3), {})
                self.assertEqual(self.mgr.GetMetadataEx([clip], 2, FILE_FIELDS), {clip: {}})
                self.assertEqual(self.mgr.UpdateVideoFileInfo(clip, {"Rating": 1}), 1)
        # A name that is no column fails the whole update.
        self.assertEqual(self.mgr.UpdateVideoFileInfo(1, {"No such column": 1, "x'y": u"z"}), 0)

    def test_after_destroy_the_failure_values(self):
        self.mgr.Destroy()
        self.assertIsNone(self.mgr.ImportVideoIntoDB(u"/m/a", u"a", {}))
        self.assertEqual(self.mgr.GetAllVideoID(), None)
        self.assertEqual(self.mgr.DeleteVideoList(1, [1]), 0)
        self.assertEqual(self.mgr.IsAlreadyImported(u"/m/a"), 0)
        self.assertIsNone(self.mgr.GetMetadataEx([1], 2, FILE_FIELDS))
        self.assertEqual(self.mgr.AsyncGetMetadataEx(1, 2, [1], 2, FILE_FIELDS), 0)


class Metadata(MediaTestCase):
    def setUp(self):
        super(Metadata, self).setUp()
        self.events = []
        self.cond = threading.Condition()
        self.mgr.SetPyCallback(self.callback)
        self.a = self.mgr.ImportVideoIntoDB(u"/m/s.mov", u"s.mov", {"LastModifiedTime": u"t"})
        self.b = self.mgr.ImportVideoIntoDB(u"/m/s.mov", u"s.mov", {})
        self.lib = self.mgr.ImportVideoIntoDB(u"/m/l.mp4", u"l.mp4", {}, 1)
        shared = {u"FileName": u"s.mov", u"FileExtension": u"mov",
                  u"RobustRepresentation": u"/m/s.mov", u"LastModifiedTime": u"t"}
        self.expected = {self.a: shared, self.b: shared, 77: {},
                         self.lib: {u"FileName": u"l.mp4", u"FileExtension": u"mp4",
                                    u"RobustRepresentation": u"/m/l.mp4",
                                    u"LastModifiedTime": u""}}

    def callback(self, *args):
        with self.cond:
            self.events.append(args)
            self.cond.notify_all()

    def wait_for(self, param1):
        with self.cond:
            waited = 0
            while not any(e[1] == param1 for e in self.events):
                self.assertLess(waited, TIMEOUT, "no callback: %r" % (self.events,))
                self.cond.wait(1)
                waited += 1
            return list(self.events)

    def test_every_clip_gets_its_own_files_fields(self):
        ids = [self.b, self.a, 77, self.lib]
        self.assertEqual(self.mgr.GetMetadataEx(ids, dbam.METADATA_FILE, FILE_FIELDS),
                         self.expected)
        for mask in (0, dbam.METADATA_IMAGE, dbam.METADATA_ALL):
            with self.subTest(mask=mask):
                self.assertEqual(self.mgr.GetMetadataEx(ids, mask, FILE_FIELDS),
                                 dict((i, {}) for i in ids))

    def test_asynchronous_result_arrives_once_under_512(self):
        ids = [self.b, self.a, 77, self.lib]
        # Other group bits in the mask change nothing about the delivery.
        extra = dbam.METADATA_TAG | dbam.METADATA_HISTORY | dbam.METADATA_ACCESSORDER | 0x2000
        self.assertEqual(self.mgr.AsyncGetMetadataEx(5, 6, ids, dbam.METADATA_FILE | extra,
                                                     FILE_FIELDS), 1)
        self.assertEqual(self.mgr.AsyncGetMetadataEx(7, 8, ids, 0x10, FILE_FIELDS), 1)
        events = self.wait_for(7)
        self.assertEqual(events, [(EVENT, 5, 6, {512: self.expected}),
                                  (EVENT, 7, 8, {512: dict((i, {}) for i in ids)})])


if __name__ == "__main__":
    unittest.main()
