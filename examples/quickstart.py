# -*- coding: utf-8 -*-
"""End-to-end tour of the database access module.

Creates a project catalogue in a temporary folder, stores and reads back the
project's named values, syncs, closes, reopens and validates it. AsyncSync is
queued through the asynchronous path and, having no result group, delivers
nothing to the callback (the list of events stays empty).

Then it grades one clip in a few develop-history steps, undoes to an earlier
step, drops the redo tail with a new edit, and shows the history and the
current develop setting, once of them through the asynchronous path.

Then the clip's regional edits: a stroke, a selection mask in both forms,
two magic-mask states with points and a tracking stream, read back.

Then it imports a few files it writes into the media library, places them on
the timeline, lists, flags and reads their metadata, deletes the timeline
clips and some library clips, and shows the File rows that remain.

Then it builds a small project of its own (three clips, a LUT, history,
masks), exports it whole, splits it into one file per clip, exports one
clip's effects, cleans it up, and opens each result with the interpreter's
sqlite3 module to show what it holds.

Last it stores a few small generated PNG thumbnails in a thumbnail database
and their descriptions in a thumbnail-metadata database, reads them back
through GetThumbnail and GetThumbnailInfo, checks the bytes and frees the
thumbnail information manager.

Run with the build's folder on the path, e.g.
    PYTHONPATH=build/python3 python3 examples/quickstart.py
"""
from __future__ import print_function

import os
import shutil
import sys
import tempfile
import threading

import PyDBAccessMgr as dbam

# The kinds of database CreateDB builds besides the catalogue (0).
DB_KIND_THUMBNAIL = 1
DB_KIND_THUMBNAIL_METADATA = 2


def import_clip(mgr, path):
    """One clip in the catalogue at `path`; returns its id."""
    if hasattr(mgr, "ImportVideoIntoDB"):
        return mgr.ImportVideoIntoDB(u"/media/clip001.mp4", u"clip001.mp4",
                                     {"FileType": u"mp4", "Rating": 3})
    # This build has no import operation yet: the clip's rows go in with the
    # interpreter's own sqlite3, by the catalogue's id counter, while the
    # module has the file closed.
    import sqlite3
    print("(ImportVideoIntoDB is not in this build: the clip row is inserted with sqlite3)")
    mgr.CloseDB()
    conn = sqlite3.connect(path)
    try:
        (last,) = conn.execute("SELECT Value FROM VariableTable "
                               "WHERE Name = 'LocalID_Counter'").fetchone()
        file_id, clip_id = int(last) + 1, int(last) + 2
        conn.execute("INSERT INTO File (id_local, FileName, FileExtension, RobustRepresentation) "
                     "VALUES (?, 'clip001.mp4', 'mp4', '/media/clip001.mp4')", (file_id,))
        conn.execute("INSERT INTO Video (id_local, FileID, FileType, Rating, IsValid) "
                     "VALUES (?, ?, 'mp4', 3, 1)", (clip_id, file_id))
        conn.execute("UPDATE VariableTable SET Value = ? WHERE Name = 'LocalID_Counter'",
                     (str(clip_id),))
        conn.commit()
    finally:
        conn.close()
    mgr.OpenDB(path)
    return clip_id


def develop_tour(mgr, path):
    """Grades a clip, undoes, and reads the history back."""
    clip = import_clip(mgr, path)
    print("clip id   ->", clip)
    steps = []
    for name, text, value, black_white in ((u"Exposure", u"Exposure +0.5", u"0.5", 0),
                                           (u"Contrast", u"Contrast +20", u"20", 0),
                                           (u"Black & White", u"Treatment: B&W", u"1", 1)):
        step = mgr.AddHistoryStep(clip, text, u"%s", name, 1, black_white, value, value)
        mgr.UpdateDevelopSetting(clip, step[0], u"2026-12-24 10:%02d" % len(steps))
        steps.append(step[0])
        print("step      ->", step)
    print("setting   ->", mgr.GetDevelopSetting(clip),
          "[HasDevelopAdjustments, HistorySettingsID, Text, IsBlackWhite]")

    # Undo to the first step: it becomes current; the later ones stay for redo
    # until the next edit drops them.
    print("undo      ->", mgr.UpdateDevelopSetting(clip, steps[0], u"2026-12-24 10:10"),
          "[setting id, HasDevelopAdjustments, Text, IsBlackWhite]")
    mgr.DeleteHistory(clip, steps[0])
    step = mgr.AddHistoryStep(clip, u"Warmth +300K", u"%s", u"Temperature", 1, 0, u"300", u"300")
    mgr.UpdateDevelopSetting(clip, step[0], u"2026-12-24 10:11")
    print("new edit  ->", step)
    for row in mgr.ReadHistory(clip):
        print("history   ->", row)
    print("setting   ->", mgr.GetDevelopSetting(clip))
    print("settingEx ->", mgr.GetDevelopSettingEx(
        [clip], [dbam.PY_DEVSETTING_HISTORYSETTINGID, dbam.PY_DEVSETTING_TEXT,
                 dbam.PY_DEVSETTING_LASTEDITDATE]))

    # The same history, delivered to the callback under key 514.
    arrived = threading.Event()
    delivered = []

    def on_history(*args):
        delivered.append(args)
        arrived.set()

    mgr.SetPyCallback(on_history)
    mgr.AsyncReadHistoryEx(1, 2, [clip], [dbam.PY_HISTORY_NAME, dbam.PY_HISTORY_TEXT])
    arrived.wait(30)
    print("async     ->", delivered)
    return clip


def mask_tour(mgr, clip):
    """Regional edits of a clip: a brush stroke, a selection mask stored as a
    byte block and as a text, two magic-mask states with points, and a
    tracking history stream, each read back."""
    brush = dbam.STROKE_TYPE_BRUSH
    mgr.InsertStroke(1, clip, brush, u"size=12;hardness=0.5", u"10,10;12,14;15,19")
    print("strokes   ->", mgr.GetStrokesByImageID(clip, brush))

    # Payloads are byte strings; their size is given beside them and may not
    # reach past them. A block keeps every byte, a text reads back as unicode.
    block = b"\x00\x01mask\xff\x00"
    mask_id = mgr.GetAvailableMaxSelectionMaskID() + 1
    mgr.InsertSelectionMask(mask_id, clip, block, len(block))
    text = u"feather=2; r\u00e9gion".encode("utf-8")
    mgr.InsertSelectionMask(mask_id + 1, clip, text, len(text), False)
    print("mask block->", mgr.GetSelectionMaskByIDs([mask_id]))
    print("mask text ->", mgr.GetSelectionMaskByIDs([mask_id + 1], False))

    # Two states of magic mask 1: the second refers to the first. A state
    # that repeats (mask, incremental id, stroke step) is refused with 0.
    first = {"MaskID": 1, "IncrementalID": 1, "StrokeStep": 1, "SaveInBlob": 0,
             "SelectionStroke": b"stroke 1", "SelectionMask": b"1,0.5,0.5,0,"}
    second = dict(first, StrokeStep=2, SelectionStroke=b"stroke 2", SelectionMask=b"")
    one = mgr.InsertMagicSelectionMask(clip, first)
    two = mgr.InsertMagicSelectionMask(clip, second)
    print("magic ids ->", one, two, "again:", mgr.InsertMagicSelectionMask(clip, first))
    mgr.UpdateMagicSelectionMask(clip, two, [(0.25, 0.5, 0.0), (0.75, 0.5, 1.0)])
    mgr.UpdateReferenceIDBySelectID(clip, two, one)
    print("magic     ->", mgr.GetMagicSelectionMaskBySelectionIDs(clip, [one, two]))
    print("reference ->", mgr.GetReferenceMaskBySelectionID(clip, two, False))
    print("max step  ->", mgr.GetMaxStrokeStepByMaskID(clip, 1))

    stream = b"\x00track\x00" * 1000
    mgr.UpdateTrackHistoryStream(clip, 1, stream, len(stream))
    back = mgr.GetTrackHistoryStream(clip, 1)
    print("tracking  ->", len(back), "bytes, same:", back == stream)


def show_file(label, path):
    """Prints what a written catalogue holds, read with sqlite3."""
    import sqlite3
    conn = sqlite3.connect(path)
    try:
        counts = dict((t, conn.execute("SELECT count(*) FROM " + t).fetchone()[0])
                      for t in ("Video", "File", "LUT", "ImageDevelopHistoryStep", "TrackResult"))
        version = conn.execute("SELECT Value FROM VariableTable WHERE Name = 'Version'").fetchone()
        playlist = conn.execute("SELECT OrderList, FocusID FROM PlaylistOrder").fetchall()
    finally:
        conn.close()
    print("%-18s-> %s  rows %s  Version %s  playlist %s" % (
        label, os.path.basename(path), sorted(counts.items()), version[0], playlist))


def project_tour(folder):
    """Export whole, split per clip, export one clip's effects, clean up."""
    import sqlite3
    path = os.path.join(folder, u"tour.db")
    out = os.path.join(folder, u"out")
    os.mkdir(out)
    mgr = dbam.PyDBAccessMgr(1)
    try:
        mgr.CreateDB(path, 0)
        clips = [mgr.ImportVideoIntoDB(u"/media/take%d.mov" % i, u"take%d.mov" % i,
                                       {"FileType": u"mov"}) for i in (1, 2, 3)]
        mgr.SetVideoValidFlag(len(clips), clips, 1)
        lut, is_new = mgr.GenerateLUTID(u"/luts/warm.cube")
        print("GenerateLUTID     ->", [lut, is_new])
        print("AddLUTInfo        ->", mgr.AddLUTInfo(lut, u"/luts/warm.cube", 6, b"LUT\x003D"))
        mgr.SetLUTID(clips[:1], lut)
        for clip in clips:
            for name in (u"Exposure", u"Contrast"):
                step = mgr.AddHistoryStep(clip, name + u" +1", u"%s", name, 1, 0, u"1", u"1")
                mgr.UpdateDevelopSetting(clip, step[0], u"2026-12-24")
        print("GetLUTInfo        ->", repr(mgr.GetLUTInfo(lut)))
        # A tracking result for the first clip, written beside the module.
        mgr.CloseDB()
        conn = sqlite3.connect(path)
        conn.execute("INSERT INTO TrackResult (TrackingID, ImageID, MaskID, Mask) "
                     "VALUES (1, ?, 2, X'00FF'), (9, ?, 3, X'01')", (clips[0], clips[0]))
        conn.commit()
        conn.close()
        mgr.OpenDB(path)

        print("ExportWholeDB     ->", mgr.ExportWholeDB(out, u"whole.db", 1), "(0 is success)")
        print("SeparateDBByClip  ->", mgr.SeparateDBByClip(out, u"db3", u"2.0"))
        print("ExportEffectDB    ->", mgr.ExportEffectDB(out, u"effects.db", u"2.0", clips[0]))
        mgr.SetVideoValidFlag(1, clips[2:], 0)
        print("ClearInvalidData  ->", mgr.ClearInvalidData({clips[0]: {2: [1]}}, {}, {}),
              "(drops the invalid clip, the undo history, tracking mask 3)")
        mgr.Sync()
        for name in [u"whole.db"] + [u"interop_%d.db3" % c for c in clips] + [u"effects.db"]:
            show_file(name, os.path.join(out, name))
        show_file(u"cleaned project", path)
    finally:
        mgr.Destroy()


def media_tour(mgr, folder, path):
    """Imports a few real files into the library and the timeline, lists and
    flags the clips, reads their metadata, deletes some and shows the File
    rows that remain."""
    import sqlite3
    media = os.path.join(folder, u"media")
    os.mkdir(media.encode("utf-8") if bytes is str else media)
    files = ((u"beach day.mp4", 2000), (u"O'Brien's take.mov", 3000),
             (u"caf\u00e9 \U0001F3AC.m2ts", 1500))
    library = []
    for name, size in files:
        file_path = os.path.join(media, name)
        with open(file_path.encode("utf-8") if bytes is str else file_path, "wb") as f:
            f.write(b"\0" * size)
        metadata = {"FileType": name.rsplit(u".", 1)[1], "FileWidth": 1920, "FileHeight": 1080,
                    "FrameRate": 25.0, "IsValid": 1, "LastModifiedTime": u"2026-12-24 11:00"}
        library.append(mgr.ImportVideoIntoDB(file_path, name, metadata, 1))
    print("library   ->", mgr.GetAllLibraryVideoID())
    print("imported  ->", mgr.IsAlreadyImported(os.path.join(media, files[1][0])),
          "duplicate ->", mgr.IsDuplicateImage(files[1][0], files[1][1]))
    # Timeline copies of the library clips, and one clip imported straight
    # into the timeline without IsValid: it is listed once flagged valid.
    mgr.AddVideosToTimelineTable(len(library), library)
    extra = mgr.ImportVideoIntoDB(os.path.join(media, files[0][0]), files[0][0], {})
    print("timeline  ->", mgr.GetAllVideoID(), "(%d not valid yet)" % extra)
    mgr.SetVideoValidFlag(1, [extra], 1)
    timeline = mgr.GetAllVideoID()
    print("timeline  ->", timeline)
    print("files     ->", mgr.GetMetadataEx(timeline, dbam.METADATA_FILE,
                                            [dbam.PY_FILE_FILENAME, dbam.PY_FILE_FILEEXTENSION]))
    video = mgr.GetVideoMetadata(timeline[0], dbam.METADATA_VIDEO)["VideoMetadata"]
    print("metadata  ->", dict((k, video[k]) for k in ("FileID", "FileType", "FileWidth",
                                                      "FileHeight", "FrameRate", "IsValid")))
    # The timeline copies share their files with the library clips, so
    # deleting them keeps every File row; the library clips then take theirs.
    mgr.DeleteVideoList(len(timeline), timeline)
    mgr.DeleteVideoListFromLibrary(2, library[:2])
    mgr.Sync()
    conn = sqlite3.connect(path)
    try:
        for row in conn.execute("SELECT id_local, FileName FROM File ORDER BY id_local"):
            print("File row  ->", row)
    finally:
        conn.close()
def png_image(width, height, rgb):
    """A real PNG of one colour, made with the standard library."""
    import struct
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    row = b"\x00" + bytes(bytearray(rgb)) * width
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def thumbnail_tour(folder):
    """Stores thumbnails and their descriptions in their own databases and
    reads them back through the thumbnail information manager."""
    sizes = {101: (16, 9), 102: (32, 18), 103: (8, 8)}
    images = {101: png_image(16, 9, (200, 40, 40)), 102: png_image(32, 18, (40, 200, 40)),
              103: png_image(8, 8, (40, 40, 200))}
    thumbs = dbam.PyDBAccessMgr(1)
    meta = dbam.PyDBAccessMgr(1)
    try:
        print("thumbnail DB ->", thumbs.CreateDB(os.path.join(folder, u"thumbs.db"),
                                                 DB_KIND_THUMBNAIL))
        print("metadata DB  ->", meta.CreateDB(os.path.join(folder, u"thumbmeta.db"),
                                               DB_KIND_THUMBNAIL_METADATA))
        for clip, data in sorted(images.items()):
            # The buffer holds a copy of the bytes; the database reads it.
            buf = dbam.new_IEncodeBuffer(data)
            width, height = sizes[clip]
            thumbs.UpdateThumbnail(clip, u"sRGB", width, height, u"High", buf)
            dbam.delete_IEncodeBuffer(buf)
            meta.UpdateThumbMetadata(clip, u"sRGB", width, height, u"High")
        print("IsThumbnailExist(102) ->", thumbs.IsThumbnailExist(102))

        infos = thumbs.GetThumbnail([101, 102, 103, 999])
        for clip, data in sorted(images.items()):
            info = infos.GetThumbnailInfo(clip)
            got = dbam.IEncodeBuffer_GetBytes(info.pIEncodeBuffer)
            print("thumbnail %d -> %s %dx%d %s, %d bytes, %s" % (
                info.nImageID, info.pwzColor, info.nWidth, info.nHeight, info.pwzQuality,
                dbam.IEncodeBuffer_GetSize(info.pIEncodeBuffer),
                "same bytes" if got == data else "DIFFERENT BYTES"))
            assert got == data
        print("thumbnail 999 ->", infos.GetThumbnailInfo(999))
        # The caller frees what GetThumbnail made, exactly once.
        print("FreePyThumbnailInfoMgr ->", thumbs.FreePyThumbnailInfoMgr(infos))
        print("GetThumbMetadata ->", meta.GetThumbMetadata([101, 103]))
    finally:
        thumbs.Destroy()
        meta.Destroy()


def main():
    folder = tempfile.mkdtemp(prefix="dbaccess-quickstart-")
    path = os.path.join(folder, u"project.db")
    events = []
    done = threading.Event()

    def on_event(*args):
        events.append(args)
        done.set()

    mgr = dbam.PyDBAccessMgr(1)
    try:
        mgr.SetPyCallback(on_event)

        print("CreateDB ->", mgr.CreateDB(path, 0))
        print("GUID      ->", mgr.GetDBGUID())

        mgr.UpdateBackupDBPath(u"/backups/proj\u00e9ct's copy")
        mgr.SetAllBookmarksToDB(u"bookmarks: \U0001F3AC first cut")
        mgr.SetProductVersion(u"2.0")
        mgr.SetPlaylistOrderList(u"3,1,2")
        mgr.SetPlaylistFocusID(7)
        mgr.SetLibraryFocusID(9)
        mgr.SetIsPackedPrj(1)
        mgr.SetVCacheFilePath(u"/cache/video")
        mgr.UpdateSettingData(dbam.GLOBAL_SETTING, u'{"theme": "dark"}')

        print("Sync      ->", mgr.Sync())
        print("AsyncSync ->", mgr.AsyncSync(), "(delivers nothing: no result group)")
        print("CloseDB   ->", mgr.CloseDB())
        print("OpenDB    ->", mgr.OpenDB(path))
        print("IsDBValid ->", mgr.IsDBValid(), "(0 means valid)")

        for name in ("GetBackupDBPath", "GetAllBookmarksFromDB", "GetProductVersion",
                     "GetPlaylistOrderList", "GetPlaylistFocusID", "GetLibraryFocusID",
                     "GetIsPackedPrj", "GetVCacheFilePath", "GetACacheFilePath"):
            print("%-22s-> %r" % (name, getattr(mgr, name)()))
        print("%-22s-> %r" % ("GetSettingData", mgr.GetSettingData(dbam.GLOBAL_SETTING)))
        print("UpdateDBCompatible ->", mgr.UpdateDBCompatible())
        clip = develop_tour(mgr, path)
        mask_tour(mgr, clip)
        media_tour(mgr, folder, path)
        thumbnail_tour(folder)
        mgr.SetPyCallback(on_event)
        print("Destroy   ->", mgr.Destroy())
        print("after Destroy, GetDBGUID ->", mgr.GetDBGUID())
        project_tour(folder)
    finally:
        mgr.Destroy()
        shutil.rmtree(folder, ignore_errors=True)
    print("events delivered:", events)
    return 0


if __name__ == "__main__":
    sys.exit(main())
