# -*- coding: utf-8 -*-
"""A write that did not reach the file is reported as failed: every writer of
the media, LUT, mask, thumbnail and develop groups gives its failure value when its
statement is refused, its table is missing or nothing is open, and the file
is left as it was. A read that could not run is not "nothing found": the
getters give their failure value, not an empty or default answer."""
from __future__ import print_function

import sys

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase

PY3 = sys.version_info[0] >= 3
BLOB_TYPES = (memoryview,) if PY3 else (memoryview, buffer)  # noqa: F821 (Python 2.7)

CATALOGUE, THUMBNAIL, THUMBNAIL_METADATA = 0, 1, 2
ANY = object()  # in the tables: a value that is neither None nor empty
MAGIC_VALUES = {"MaskID": 1, "IncrementalID": 0, "StrokeStep": 0, "SaveInBlob": 0,
                "SelectionStroke": b"stroke", "SelectionMask": b"mask"}


def populate(mgr, kind, keep):
    """Rows for every writer to change; `keep` holds what must be kept
    alive meanwhile (the thumbnail buffer). Returns the ids of the rows."""
    if kind == THUMBNAIL:
        buf = dbam.new_IEncodeBuffer(b"jpeg")
        keep.append(buf)
        assert mgr.UpdateThumbnail(1, u"c", 1, 1, u"q", buf) == 1
        return {"buf": buf}
    if kind == THUMBNAIL_METADATA:
        assert mgr.UpdateThumbMetadata(1, u"c", 1, 1, u"q") == 1
        return {}
    lib = mgr.ImportVideoIntoDB(u"/m/lib.mp4", u"lib.mp4", {"IsValid": 1}, 1)
    tl = mgr.ImportVideoIntoDB(u"/m/tl.mp4", u"tl.mp4", {"IsValid": 1})
    assert mgr.AddLUTInfo(1, u"/l/one.cube", 1, b"1") == 1
    assert mgr.AddLUTInfo(2, u"/l/unused.cube", 1, b"2") == 1
    assert mgr.SetLUTID([tl], 1) == 1
    assert mgr.InsertStroke(11, tl, 2048, u"p", u"s") == 1
    assert mgr.InsertSelectionMask(1, tl, b"abc", 3) == 1
    assert mgr.InsertTrackHistoryStream(tl, 1, b"abc", 3) == 1
    assert mgr.InsertMagicSelectionMask(tl, MAGIC_VALUES) == 1
    assert mgr.UpdateReferenceIDBySelectID(tl, 1, 1) == 1
    step = mgr.AddHistoryStep(tl, u"t", u"f", u"n", 0, 0, u"r", u"v")[0]
    assert mgr.UpdateDevelopSetting(tl, step, u"d") is not None
    return {"lib": lib, "tl": tl, "file": mgr.GetFileIDByVideoID(tl), "step": step}


# Writer, database kind, the table it writes (dropped for "table missing"),
# the call, and its value on success. On failure the writers give 0, those
# that answer with a new id None.
WRITERS = [
    ("AddVideosToTimelineTable", CATALOGUE, "Video",
     lambda m, r: m.AddVideosToTimelineTable(1, [r["lib"]]), 1),
    ("SetVideoValidFlag", CATALOGUE, "Video", lambda m, r: m.SetVideoValidFlag(1, [r["tl"]], 0), 1),
    ("SetSceneDetectFlag", CATALOGUE, "Video", lambda m, r: m.SetSceneDetectFlag(1, [r["tl"]], 1), 1),
    ("UpdateHasAdjustValue", CATALOGUE, "ImageDevelopSetting",
     lambda m, r: m.UpdateHasAdjustValue(r["tl"], 1), 1),
    ("DeleteVideoList", CATALOGUE, "Video", lambda m, r: m.DeleteVideoList(1, [r["tl"]]), 1),
    ("DeleteVideoListFromLibrary", CATALOGUE, "LibraryVideo",
     lambda m, r: m.DeleteVideoListFromLibrary(1, [r["lib"]]), 1),
    ("UpdateVideoFilepath", CATALOGUE, "File",
     lambda m, r: m.UpdateVideoFilepath(r["file"], u"/moved/tl.mp4"), 1),
    ("UpdateVideoFileInfo", CATALOGUE, "Video",
     lambda m, r: m.UpdateVideoFileInfo(r["tl"], {"Rating": 3}), 1),
    ("UpdateFilePath", CATALOGUE, "File",
     lambda m, r: m.UpdateFilePath(r["tl"], u"new.mp4", u"/moved/new.mp4"), 1),
    ("AddLUTInfo", CATALOGUE, "LUT", lambda m, r: m.AddLUTInfo(3, u"/l/three.cube", 1, b"3"), 1),
    ("UpdateLUTInfo", CATALOGUE, "LUT", lambda m, r: m.UpdateLUTInfo(1, u"/l/new.cube", 1, b"n"), 1),
    ("SetLUTID", CATALOGUE, "Video", lambda m, r: m.SetLUTID([r["tl"]], 2), 1),
    # Without the clips' uses nothing may go: unread uses are not "no uses".
    ("ClearUnusedLutInfo", CATALOGUE, "Video", lambda m, r: m.ClearUnusedLutInfo(), 1),
    ("InsertStroke", CATALOGUE, "Stroke", lambda m, r: m.InsertStroke(12, r["tl"], 2048, u"p", u""), 1),
    ("DeleteStrokesByStrokeIDs", CATALOGUE, "Stroke",
     lambda m, r: m.DeleteStrokesByStrokeIDs([11], 2048), 1),
    ("InsertSelectionMask", CATALOGUE, "SelectionMask",
     lambda m, r: m.InsertSelectionMask(2, r["tl"], b"xyz", 3), 1),
    ("InsertTrackHistoryStream", CATALOGUE, "TrackHistoryStream",
     lambda m, r: m.InsertTrackHistoryStream(r["tl"], 2, b"xyz", 3), 1),
    ("UpdateTrackHistoryStream", CATALOGUE, "TrackHistoryStream",
     lambda m, r: m.UpdateTrackHistoryStream(r["tl"], 1, b"xyz", 3), 1),
    ("InsertMagicSelectionStroke", CATALOGUE, "MagicMask",
     lambda m, r: m.InsertMagicSelectionStroke(r["tl"], dict(MAGIC_VALUES, StrokeStep=1)), 2),
    ("InsertMagicSelectionMask", CATALOGUE, "MagicMask",
     lambda m, r: m.InsertMagicSelectionMask(r["tl"], dict(MAGIC_VALUES, StrokeStep=2)), 2),
    ("UpdateMagicSelectionMask", CATALOGUE, "MagicMask",
     lambda m, r: m.UpdateMagicSelectionMask(r["tl"], 1, [(1.0, 2.0, 3.0)]), 1),
    ("UpdateReferenceIDBySelectID", CATALOGUE, "MagicMask",
     lambda m, r: m.UpdateReferenceIDBySelectID(r["tl"], 1, 5), 1),
    ("UpdateHistoryText", CATALOGUE, "ImageDevelopHistoryStep",
     lambda m, r: m.UpdateHistoryText(r["tl"], r["step"], u"new"), 1),
    ("UpdateLatestHistoryText", CATALOGUE, "ImageDevelopHistoryStep",
     lambda m, r: m.UpdateLatestHistoryText(r["tl"], u"latest"), 1),
    ("DeleteHistory", CATALOGUE, "ImageDevelopHistoryStep", lambda m, r: m.DeleteHistory(r["tl"], 0), 1),
    ("UpdateExistDevelopSetting", CATALOGUE, "ImageDevelopSetting",
     lambda m, r: m.UpdateExistDevelopSetting(r["tl"], {"Text": u"z"}), 1),
    # The step made current again: a second setting row when the first
    # cannot be read.
    ("UpdateDevelopSetting", CATALOGUE, "ImageDevelopSetting",
     lambda m, r: m.UpdateDevelopSetting(r["tl"], r["step"], u"later"), ANY),
    ("UpdateThumbnail", THUMBNAIL, "Thumbnail",
     lambda m, r: m.UpdateThumbnail(1, u"c2", 2, 2, u"q", r["buf"]), 1),
    ("RemoveThumbnail", THUMBNAIL, "Thumbnail", lambda m, r: m.RemoveThumbnail(1, u"q"), 1),
    ("UpdateThumbMetadata", THUMBNAIL_METADATA, "ThumbnailMetadata",
     lambda m, r: m.UpdateThumbMetadata(1, u"c2", 2, 2, u"q"), 1),
    ("RemoveDBThumbMetadata", THUMBNAIL_METADATA, "ThumbnailMetadata",
     lambda m, r: m.RemoveDBThumbMetadata(1, u"q"), 1),
]
# Getter, database kind, the table it reads (dropped for "table missing"),
# the call, and what it gives on the populated file; a read that cannot run
# gives None, or 0 for the yes/no answers. Getters whose failure value is
# also one of their answers (the focus ids, the maxima) are left out.
READERS = [
    ("GetAllVideoID", CATALOGUE, "Video", lambda m, r: m.GetAllVideoID(), lambda r: [r["tl"]]),
    ("GetAllLibraryVideoID", CATALOGUE, "LibraryVideo", lambda m, r: m.GetAllLibraryVideoID(),
     lambda r: [r["lib"]]),
    ("GetFileIDByVideoID", CATALOGUE, "Video", lambda m, r: m.GetFileIDByVideoID(r["tl"]),
     lambda r: r["file"]),
    ("GetFileNameByVideoID", CATALOGUE, "File", lambda m, r: m.GetFileNameByVideoID(r["tl"]),
     lambda r: u"tl.mp4"),
    ("GetFilePathByVideoID", CATALOGUE, "File", lambda m, r: m.GetFilePathByVideoID(r["tl"]),
     lambda r: u"/m/tl.mp4"),
    ("GetVideoMetadata", CATALOGUE, "Video", lambda m, r: m.GetVideoMetadata(r["tl"], 3),
     lambda r: ANY),
    ("GetMetadataEx", CATALOGUE, "File",
     lambda m, r: m.GetMetadataEx([r["tl"]], dbam.METADATA_FILE, [dbam.PY_FILE_FILENAME]),
     lambda r: {r["tl"]: {u"FileName": u"tl.mp4"}}),
    ("IsAlreadyImported", CATALOGUE, "File", lambda m, r: m.IsAlreadyImported(u"/m/tl.mp4"),
     lambda r: 1),
    ("GenerateLUTID", CATALOGUE, "LUT", lambda m, r: m.GenerateLUTID(u"/l/one.cube"),
     lambda r: [1, 0]),
    ("GetLUTFilePath", CATALOGUE, "LUT", lambda m, r: m.GetLUTFilePath(1), lambda r: u"/l/one.cube"),
    ("GetLUTInfo", CATALOGUE, "LUT", lambda m, r: m.GetLUTInfo(1), lambda r: b"1"),
    ("GetStrokesByImageID", CATALOGUE, "Stroke", lambda m, r: m.GetStrokesByImageID(r["tl"], 2048),
     lambda r: {11: [r["tl"], 2048, u"p", u"s"]}),
    ("GetStrokesByStrokeIDs", CATALOGUE, "Stroke", lambda m, r: m.GetStrokesByStrokeIDs([11], 2048),
     lambda r: {11: [r["tl"], 2048, u"p", u"s"]}),
    ("GetAvailableMaxSelectionMaskID", CATALOGUE, "SelectionMask",
     lambda m, r: m.GetAvailableMaxSelectionMaskID(), lambda r: 1),
    ("GetSelectionMaskByIDs", CATALOGUE, "SelectionMask", lambda m, r: m.GetSelectionMaskByIDs([1]),
     lambda r: {1: [r["tl"], b"abc"]}),
    ("GetReferenceMaskBySelectionID", CATALOGUE, "MagicMask",
     lambda m, r: m.GetReferenceMaskBySelectionID(r["tl"], 1, False), lambda r: ANY),
    ("GetMagicSelectionMaskBySelectionIDs", CATALOGUE, "MagicMask",
     lambda m, r: sorted(m.GetMagicSelectionMaskBySelectionIDs(r["tl"], [1]) or []) or None,
     lambda r: [1]),
    ("GetTrackHistoryStream", CATALOGUE, "TrackHistoryStream",
     lambda m, r: m.GetTrackHistoryStream(r["tl"], 1), lambda r: b"abc"),
    ("GetDBGUID", CATALOGUE, "VariableTable", lambda m, r: m.GetDBGUID(), lambda r: ANY),
    ("GetProductVersion", CATALOGUE, "VariableTable", lambda m, r: m.GetProductVersion(),
     lambda r: ANY),
    ("GetVCacheFilePath", CATALOGUE, "VariableTable", lambda m, r: m.GetVCacheFilePath(),
     lambda r: u""),
    ("ReadHistory", CATALOGUE, "ImageDevelopHistoryStep", lambda m, r: m.ReadHistory(r["tl"]),
     lambda r: [[r["step"], u"f", u"n", u"t", u"r", u"v"]]),
    ("ReadHistoryEx", CATALOGUE, "ImageDevelopHistoryStep",
     lambda m, r: m.ReadHistoryEx([r["tl"]], [dbam.PY_HISTORY_NAME]),
     lambda r: {r["tl"]: {r["step"]: {u"Name": u"n"}}}),
    ("GetHistoryTextByHistoryID", CATALOGUE, "ImageDevelopHistoryStep",
     lambda m, r: m.GetHistoryTextByHistoryID(r["step"]), lambda r: (r["tl"], u"t")),
    ("GetLatestHistoryTextByImageID", CATALOGUE, "ImageDevelopHistoryStep",
     lambda m, r: m.GetLatestHistoryTextByImageID(r["tl"]), lambda r: u"t"),
    ("GetDevelopSetting", CATALOGUE, "ImageDevelopSetting",
     lambda m, r: m.GetDevelopSetting(r["tl"]), lambda r: ANY),
    ("GetDevelopSettingEx", CATALOGUE, "ImageDevelopSetting",
     lambda m, r: m.GetDevelopSettingEx([r["tl"]], [dbam.PY_DEVSETTING_TEXT]),
     lambda r: {r["tl"]: {u"Text": u"t"}}),
    ("GetThumbnail", THUMBNAIL, "Thumbnail", lambda m, r: m.GetThumbnail([1]), lambda r: ANY),
    ("IsThumbnailExist", THUMBNAIL, "Thumbnail", lambda m, r: m.IsThumbnailExist(1), lambda r: 1),
    ("GetThumbMetadata", THUMBNAIL_METADATA, "ThumbnailMetadata",
     lambda m, r: m.GetThumbMetadata([1]),
     lambda r: {1: {u"Color": u"c", u"Width": 1, u"Height": 1, u"Quality": u"q"}}),
]
ANSWER_0 = ("IsAlreadyImported", "IsThumbnailExist")

GIVE_NONE = ("InsertMagicSelectionStroke", "InsertMagicSelectionMask", "UpdateDevelopSetting")


def refuse_writes(conn):
    """Every INSERT, UPDATE and DELETE on any table of the file is refused,
    while reads still work."""
    tables = [t for (t,) in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    for table in tables:
        for op in ("INSERT", "UPDATE", "DELETE"):
            conn.execute('CREATE TRIGGER "refuse_%s_%s" BEFORE %s ON "%s" '
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END" % (table, op, op, table))


class FailureResults(CatalogueTestCase):
    def dump(self, path):
        """Every row of every table, blobs as bytes."""
        with self.inspect(path) as conn:
            tables = sorted(t for (t,) in conn.execute(
                "SELECT name FROM sqlite_master WHERE type = 'table'"))
            return dict((t, sorted(tuple(bytes(v) if isinstance(v, BLOB_TYPES) else v for v in row)
                                   for row in conn.execute('SELECT * FROM "%s"' % t)))
                        for t in tables)

    def prepared(self, name, kind, table, condition):
        """A populated file of `kind`, reopened under `condition`; returns
        its path and the ids of its rows."""
        path = self.path(u"%s-%s.db" % (name, condition.replace(" ", "-")))
        self.assertEqual(self.mgr.CreateDB(path, kind), 1)
        keep = []
        self.addCleanup(lambda: [dbam.delete_IEncodeBuffer(b) for b in keep])
        rows = populate(self.mgr, kind, keep)
        self.assertEqual(self.mgr.CloseDB(), 1)
        if condition == "writes refused":
            with self.inspect(path) as conn:
                refuse_writes(conn)
                conn.commit()
        elif condition == "table missing":
            self.execute(path, 'DROP TABLE "%s"' % table)
        if condition != "nothing open":
            self.assertEqual(self.mgr.OpenDB(path), 1)
        return path, rows

    def test_writers_report_a_write_that_did_not_happen(self):
        for name, kind, table, call, success in WRITERS:
            for condition in ("healthy", "writes refused", "table missing", "nothing open"):
                with self.subTest(writer=name, condition=condition):
                    path, rows = self.prepared(name, kind, table, condition)
                    before = self.dump(path)
                    result = call(self.mgr, rows)
                    self.assertEqual(self.mgr.CloseDB(), 1)
                    if condition == "healthy":
                        if success is ANY:
                            self.assertTrue(result, result)
                        else:
                            self.assertEqual(result, success)
                        self.assertNotEqual(self.dump(path), before)  # the case writes
                    else:
                        self.assertEqual(result, None if name in GIVE_NONE else 0)
                        self.assertEqual(self.dump(path), before)

    def test_readers_report_a_read_that_could_not_run(self):
        for name, kind, table, call, expected in READERS:
            for condition in ("healthy", "table missing", "nothing open"):
                with self.subTest(reader=name, condition=condition):
                    path, rows = self.prepared(name, kind, table, condition)
                    result = call(self.mgr, rows)
                    if isinstance(result, dbam.PyThumbnailInfoMgr):
                        self.assertEqual(self.mgr.FreePyThumbnailInfoMgr(result), 1)
                    self.assertEqual(self.mgr.CloseDB(), 1)
                    if condition != "healthy":
                        self.assertEqual(result, 0 if name in ANSWER_0 else None)
                    elif expected(rows) is ANY:
                        self.assertTrue(result, result)
                    else:
                        self.assertEqual(result, expected(rows))


if __name__ == "__main__":
    import unittest
    unittest.main()
