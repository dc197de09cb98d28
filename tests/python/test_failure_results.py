# -*- coding: utf-8 -*-
"""A write that did not reach the file is reported as failed: every writer of
the media, LUT, mask and thumbnail groups gives its failure value when its
statement is refused, its table is missing or nothing is open, and the file
is left as it was."""
from __future__ import print_function

import sys

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase

PY3 = sys.version_info[0] >= 3
BLOB_TYPES = (memoryview,) if PY3 else (memoryview, buffer)  # noqa: F821 (Python 2.7)

CATALOGUE, THUMBNAIL, THUMBNAIL_METADATA = 0, 1, 2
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
    return {"lib": lib, "tl": tl, "file": mgr.GetFileIDByVideoID(tl)}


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
    ("UpdateThumbnail", THUMBNAIL, "Thumbnail",
     lambda m, r: m.UpdateThumbnail(1, u"c2", 2, 2, u"q", r["buf"]), 1),
    ("RemoveThumbnail", THUMBNAIL, "Thumbnail", lambda m, r: m.RemoveThumbnail(1, u"q"), 1),
    ("UpdateThumbMetadata", THUMBNAIL_METADATA, "ThumbnailMetadata",
     lambda m, r: m.UpdateThumbMetadata(1, u"c2", 2, 2, u"q"), 1),
    ("RemoveDBThumbMetadata", THUMBNAIL_METADATA, "ThumbnailMetadata",
     lambda m, r: m.RemoveDBThumbMetadata(1, u"q"), 1),
]
GIVE_NONE = ("InsertMagicSelectionStroke", "InsertMagicSelectionMask")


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
        if kind == CATALOGUE:
            self.execute(path, "INSERT INTO ImageDevelopSetting (id_local, ImageID, "
                         "HasDevelopAdjustments) VALUES (900, %d, 0)" % rows["tl"])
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
                        self.assertEqual(result, success)
                        self.assertNotEqual(self.dump(path), before)  # the case writes
                    else:
                        self.assertEqual(result, None if name in GIVE_NONE else 0)
                        self.assertEqual(self.dump(path), before)


if __name__ == "__main__":
    import unittest
    unittest.main()
