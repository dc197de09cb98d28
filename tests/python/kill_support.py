# -*- coding: utf-8 -*-
"""Kills during composite operations and bulk writes.

A child interpreter opens a prepared project, makes one write and Syncs it
(acknowledged), then runs one operation, Syncs again and destroys its
manager. The parent kills it with SIGKILL at a point drawn from the
operation's measured course in trace lines (seeded: a seed gives the same
points), then checks a copy of what the dead child left:
  - the project and every file the operation changes in place open, pass
    "PRAGMA integrity_check" and the module's IsDBValid;
  - each of them holds either its state before the operation or its state
    after it (never a mix), and the state after once the child reported the
    operation's result (or its Sync);
  - each result file the operation creates (export, split) is absent, or
    refused by IsDBValid, or equal to the file an uninterrupted run writes;
then runs the operation again, to its end, on the very files the kill left
(journals, temporary files and the dead process's named locks included):
it must give the uninterrupted run's result and files. A result file that is
already complete is removed first (a caller asking again would do that: an
existing catalogue is never overwritten), as is the project's change when it
was already made (the operation is then run on its state before).

Run as a program it is the long run (every operation, N kills each, under
the interpreter that runs it):
    PYTHONPATH=build/python3 python3 tests/python/kill_support.py --kills 300 [--jobs 2]
Where a kill lands is an event too: the child runs with the trace lines on,
and the parent kills it once the chosen trace line of the operation's course
has come (a line is written before the work it names). Every wait for the
child is for one of its output lines or its end.
"""
from __future__ import print_function

import argparse
import collections
import fcntl
import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

PY2 = sys.version_info[0] == 2
if PY2:
    text = unicode  # noqa: F821
    BLOB_TYPES = (buffer, bytearray)  # noqa: F821 (what sqlite3 reads blobs as)
else:
    text = str
    BLOB_TYPES = (bytearray, memoryview)

TIMEOUT = 120  # a safety net for each child: every wait ends on its event
MARKER = u"acknowledged before the operation"

# --- the prepared projects ---------------------------------------------------


def fill_big(conn, clips):
    """A project of `clips` timeline clips with files, library entries,
    develop settings and history, strokes, masks and tracking; every fifth
    clip invalid; some LUTs in use."""
    f, v, lib = 100000, 200000, 300000
    rows = {k: [] for k in ("File", "Video", "LibraryVideo", "Setting", "Step", "Stroke",
                             "Track", "Selection", "Magic", "Stream")}
    step = 500000
    other = 600000
    for i in range(clips):
        rows["File"].append((f + i, u"clip %d.mp4" % i, u"/media/clip %d.mp4" % i))
        rows["Video"].append((v + i, f + i, (i % 7) if i % 3 else None, 0 if i % 5 == 4 else 1,
                              25.0 + i % 4, u"copy %d" % i))
        rows["LibraryVideo"].append((lib + i, f + i, None))
        last = None
        for s in range(3):
            last = step
            rows["Step"].append((step, 700000000 + step, 1, v + i, u"f", u"step %d" % s, u"r",
                                 u"t" * 40, u"v" * 60))
            step += 1
        rows["Setting"].append((other, v + i, last - 1, u"setting %d" % i, 1, 0, 720))
        other += 1
        for sid in (1, 2):
            rows["Stroke"].append((other, sid, v + i, sid % 2, u"p", u"1,2,3,4"))
            other += 1
        for tid in (1, 7):
            rows["Track"].append((other, tid, v + i, 2, 0, b"\xaa\x00" * 64, 0.25, 0.5))
            other += 1
        for mid in (8, 9):
            rows["Selection"].append((other, mid, v + i, b"\x01\x02" * 128))
            other += 1
        rows["Magic"].append((other, 3, v + i, 2, 1, 1, b"\x01" * 32, b"\x02" * 64, 0, 0))
        rows["Stream"].append((other, v + i, 2, b"\xff" * 96))
        other += 1
    for i in range(clips // 4):  # library-only files
        rows["File"].append((f + clips + i, u"lib %d.mov" % i, u"/media/lib %d.mov" % i))
        rows["LibraryVideo"].append((lib + clips + i, f + clips + i, 3))
    c = conn.executemany
    c("INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES (?,?,?)", rows["File"])
    c("INSERT INTO Video (id_local, FileID, LutID, IsValid, FrameRate, CopyName) VALUES (?,?,?,?,?,?)",
      rows["Video"])
    c("INSERT INTO LibraryVideo (id_local, FileID, LutID) VALUES (?,?,?)", rows["LibraryVideo"])
    c("INSERT INTO ImageDevelopHistoryStep (id_local, DateCreated, HasDevelopAdjustments, ImageID,"
      " Formating, Name, RelValueString, Text, ValueString) VALUES (?,?,?,?,?,?,?,?,?)", rows["Step"])
    c("INSERT INTO ImageDevelopSetting (id_local, ImageID, HistorySettingsID, Text,"
      " HasDevelopAdjustments, IsBlackWhite, CroppedHeight) VALUES (?,?,?,?,?,?,?)", rows["Setting"])
    c("INSERT INTO Stroke (id_local, StrokeID, ImageID, Type, Parameter, StrokePoints)"
      " VALUES (?,?,?,?,?,?)", rows["Stroke"])
    c("INSERT INTO TrackResult (id_local, TrackingID, ImageID, MaskID, KeyFramePos, Mask, CenterX,"
      " CenterY) VALUES (?,?,?,?,?,?,?,?)", [r[:5] + (blob(r[5]),) + r[6:] for r in rows["Track"]])
    c("INSERT INTO SelectionMask (id_local, SelectionMaskID, ImageID, SelectionMaskInfo)"
      " VALUES (?,?,?,?)", [r[:3] + (blob(r[3]),) for r in rows["Selection"]])
    c("INSERT INTO MagicMask (id_local, SelectionID, ImageID, MaskID, IncrementalID, StrokeStep,"
      " SelectionStroke, SelectionMask, ReferenceID, RefOffset) VALUES (?,?,?,?,?,?,?,?,?,?)",
      [r[:6] + (blob(r[6]), blob(r[7])) + r[8:] for r in rows["Magic"]])
    c("INSERT INTO TrackHistoryStream (id_local, ImageID, MaskID, HistoryStream) VALUES (?,?,?,?)",
      [r[:3] + (blob(r[3]),) for r in rows["Stream"]])
    c("INSERT INTO LUT (id_local, Data, FilePath) VALUES (?,?,?)",
      [(i, u"lut data %d " % i * 20, u"/luts/%d.cube" % i) for i in range(12)])
    conn.execute("INSERT INTO Settings (SettingType, Text) VALUES (1, 'one'), (2, 'two')")
    conn.execute("INSERT INTO PlaylistOrder (id_local, OrderList, FocusID) VALUES (0, '[]', 0)")
    conn.execute("UPDATE VariableTable SET Value = ? WHERE Name = 'LocalID_Counter'", (other + 1,))
    return {"clips": [v + i for i in range(clips)], "library": [lib + i for i in range(clips)],
            "strokes": [1], "source_clip": v + 1}


def blob(data):
    return buffer(data) if PY2 else data  # noqa: F821


def fill_small(conn, clips, first_id):
    """A few clips whose ids are this process's own (each clip's split file,
    interop_<id>, names a cross-process lock)."""
    info = fill_big(conn, clips)
    ids = [first_id + i for i in range(clips)]
    for old, new in zip(info["clips"], ids):
        for table, column in (("Video", "id_local"), ("ImageDevelopSetting", "ImageID"),
                              ("ImageDevelopHistoryStep", "ImageID"), ("Stroke", "ImageID"),
                              ("TrackResult", "ImageID"), ("SelectionMask", "ImageID"),
                              ("MagicMask", "ImageID"), ("TrackHistoryStream", "ImageID")):
            conn.execute("UPDATE %s SET %s = ? WHERE %s = ?" % (table, column, column), (new, old))
    info["clips"] = ids
    info["source_clip"] = ids[1]
    return info


def make_catalogue(path, fill=None, kind=0):
    """A database of `kind` (a catalogue by default) made by the module, then
    filled with the stdlib."""
    import PyDBAccessMgr as dbam
    mgr = dbam.PyDBAccessMgr(1)
    try:
        if mgr.CreateDB(path, kind) != 1 or mgr.CloseDB() != 1:
            raise RuntimeError("cannot create %s" % path)
    finally:
        mgr.Destroy()
    info = {}
    if fill:
        conn = sqlite3.connect(fs(path))
        try:
            info = fill(conn)
            conn.commit()
        finally:
            conn.close()
    return info


DB_KIND_THUMBNAIL = 1
THUMBNAILS = 400  # written by the bulk write, ids 1 to 400
THUMBNAIL_BYTES = 6000


def thumbnail_image(clip, generation):
    """Bytes standing for an encoded image, different per clip and write."""
    seed = hashlib.md5(("%d %d" % (clip, generation)).encode("ascii")).digest()
    return (b"\xff\xd8\x00" + seed * (THUMBNAIL_BYTES // len(seed) + 1))[:THUMBNAIL_BYTES]


def fill_thumbnails(conn):
    """Every other clip of the bulk write already has an older thumbnail."""
    conn.executemany("INSERT INTO Thumbnail (JpegSize, ImageID, Color, Width, Height, Quality,"
                     " JpegRawData) VALUES (?,?,?,?,?,?,?)",
                     [(THUMBNAIL_BYTES, clip, u"sRGB", 160, 90, u"Low", blob(thumbnail_image(clip, 0)))
                      for clip in range(2, THUMBNAILS + 1, 2)])
    return {}


def fs(path):
    if PY2 and isinstance(path, text):
        return path.encode("utf-8")
    return path


# --- the operations (run in the child) --------------------------------------

def _masks_in_use(clips):
    # Every other clip keeps its first tracking result, magic selection and
    # selection mask; the rest of their masks are unused.
    kept = clips[::2]
    return ({c: {2: [1]} for c in kept}, {c: {2: [3]} for c in kept}, {c: {0: 8} for c in kept})


def op_export_whole(mgr, s):
    return mgr.ExportWholeDB(s["folder"], s["export"], 1)


def op_export_effect(mgr, s):
    return mgr.ExportEffectDB(s["folder"], s["export"], u"3.5", s["source_clip"])


def op_separate(mgr, s):
    return mgr.SeparateDBByClip(s["split"], u"db3", u"2.0")


def op_copy_library(mgr, s):
    return mgr.CopyLibrayVideoDB(s["library_db"])


def op_clear(mgr, s):
    return mgr.ClearInvalidData(*_masks_in_use(s["clips"]))


def op_clear_file(mgr, s):
    return mgr.ClearInvalidData(*(_masks_in_use(s["clips"]) + (s["other_db"],)))


def op_copy_regional(mgr, s):
    return [mgr.CopyRegionalDataFromOtherVideo(s["source_clip"], to) for to in s["clips"][2:40]]


def op_delete_timeline(mgr, s):
    ids = s["clips"][::2]
    return mgr.DeleteVideoList(len(ids), ids)


def op_delete_library(mgr, s):
    ids = s["library"][1::2]
    return mgr.DeleteVideoListFromLibrary(len(ids), ids)


def op_import(mgr, s):
    ids = [mgr.ImportVideoIntoDB(u"/import/new %d.mp4" % i, u"new %d.mp4" % i,
                                 {"IsValid": 1, "FrameRate": 30.0, "FileWidth": 1920}, 1)
           for i in range(s["imports"])]
    return [ids, mgr.AddVideosToTimelineTable(len(ids), ids)]


def op_thumbnails(mgr, s):
    """Many thumbnails into the thumbnail database, through a manager of its
    own, then Synced: the result counts the updates that succeeded."""
    import PyDBAccessMgr as dbam
    thumbs = dbam.PyDBAccessMgr(1)
    try:
        if thumbs.OpenDB(s["thumbs_db"]) != 1:
            return None
        done = 0
        for clip in range(1, THUMBNAILS + 1):
            buf = dbam.new_IEncodeBuffer(thumbnail_image(clip, 1))
            try:
                done += thumbs.UpdateThumbnail(clip, u"Rec709", 320, 180, u"High", buf)
            finally:
                dbam.delete_IEncodeBuffer(buf)
        return [done, thumbs.Sync()]
    finally:
        thumbs.Destroy()


def op_cleanups(mgr, s):
    return [mgr.DeleteStrokesByStrokeIDs(s["strokes"], 1), mgr.ClearUnusedLutInfo()]


# name: (function, template, files changed in place, result files)
# Result files are names in the run folder; "split/" stands for every file
# the split writes there.
OPERATIONS = (
    ("ExportWholeDB", op_export_whole, "big", (), ("export",)),
    ("ExportEffectDB", op_export_effect, "big", (), ("export",)),
    ("SeparateDBByClip", op_separate, "small", (), ("split/",)),
    ("CopyLibrayVideoDB", op_copy_library, "big", ("library_db",), ()),
    ("ClearInvalidData", op_clear, "big", (), ()),
    ("ClearInvalidData(file)", op_clear_file, "big", ("other_db",), ()),
    ("CopyRegionalDataFromOtherVideo", op_copy_regional, "big", (), ()),
    ("DeleteVideoList", op_delete_timeline, "big", (), ()),
    ("DeleteVideoListFromLibrary", op_delete_library, "big", (), ()),
    ("ImportVideoIntoDB+AddVideosToTimelineTable", op_import, "big", (), ()),
    ("DeleteStrokesByStrokeIDs+ClearUnusedLutInfo", op_cleanups, "big", (), ()),
    ("UpdateThumbnail(many)", op_thumbnails, "small", ("thumbs_db",), ()),
)
BY_NAME = dict((o[0], o) for o in OPERATIONS)


F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)  # Linux
START_MARK = b"@kill-support START\n"
RESULT_MARK = b"@kill-support RESULT\n"
# The key a manager built without one reads its switches under.
TRACE_KEY = ("SoftWare", "Norvane", "Palavera7", "PyDBAccessMgr")


def trace_registry(root):
    """A private registry folder under `root` that switches the trace lines
    on (DBACCESS_HKLM_ROOT of the children)."""
    folder = os.path.join(root, u"registry")
    key = os.path.join(folder, *TRACE_KEY)
    if not os.path.isdir(fs(key)):
        os.makedirs(fs(key))
        with open(fs(os.path.join(key, u"DumpMsg")), "w") as f:
            f.write("1")
    return folder


def child_main(spec_text):
    """The child: acknowledged write, then the operation, Sync, Destroy;
    each step announced on its own line."""
    spec = json.loads(spec_text)
    import PyDBAccessMgr as dbam
    out = sys.stdout

    def say(*words):
        out.write(" ".join(words) + "\n")
        out.flush()
    mgr = dbam.PyDBAccessMgr(1)
    opened = mgr.OpenDB(spec["project"])
    if opened != 1:
        say("FAILED open", str(opened), str(mgr.IsDBValid()))
        return 3
    if mgr.SetAllBookmarksToDB(MARKER) != 1 or mgr.Sync() != 1:
        say("FAILED ack", str(mgr.IsDBValid()), str(mgr.Sync()))
        return 3
    say("ACK")
    if spec.get("ack_only"):
        mgr.Destroy()
        return 0
    say("START")
    # On stderr too, where the trace lines go, one write each: the parent
    # counts the operation's lines from here.
    os.write(2, START_MARK)
    result = BY_NAME[spec["operation"]][1](mgr, spec)
    os.write(2, RESULT_MARK)
    say("RESULT", json.dumps(result))
    say("SYNCED", str(mgr.Sync()))
    mgr.Destroy()
    say("DONE")
    return 0


# --- the parent ---------------------------------------------------------------

class Child(object):
    """A child interpreter running one operation; its lines with the time
    each arrived."""

    def __init__(self, registry, spec):
        env = dict(os.environ)
        env["DBACCESS_HKLM_ROOT"] = fs(registry)
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", json.dumps(spec)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = []
        self.events = {}
        self.cond = threading.Condition()
        # The end of stderr, for messages; the trace lines only counted.
        self.err = collections.deque(maxlen=60)
        self.traced = None  # trace lines since the operation started
        self.traced_op = None  # of those, the operation's own
        self.reader = threading.Thread(target=self._read)
        self.reader.daemon = True
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err)
        self.err_reader.daemon = True
        self.err_reader.start()
        # The safety net: a child still running after TIMEOUT is killed, which
        # ends its output and so every wait. The waits themselves have no
        # time-out: on 2.7 a wait with one polls, and would learn of a line
        # up to 50 ms late.
        self.hung = False
        self.watchdog = threading.Timer(TIMEOUT, self._hang)
        self.watchdog.daemon = True
        self.watchdog.start()

    def _hang(self):
        self.hung = True
        try:
            os.kill(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append(line)
                self.events.setdefault(line.split(" ", 1)[0], (time.time(), line))
                self.cond.notify_all()
        with self.cond:
            self.events.setdefault("EOF", (time.time(), ""))
            self.cond.notify_all()

    def _read_err(self):
        fd = self.proc.stderr.fileno()
        try:
            # The child writes at most a pipe's worth ahead of what was read:
            # the smallest pipe keeps a kill close behind its chosen line.
            fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
        except (IOError, OSError):
            pass
        rest = b""
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            with self.cond:
                for line in lines:
                    if line == START_MARK[:-1]:
                        self.traced = 0
                    elif line == RESULT_MARK[:-1]:
                        self.traced_op = self.traced
                    elif self.traced is not None:
                        self.traced += 1
                    self.err.append(line + b"\n")
                self.cond.notify_all()
        with self.cond:
            self.err.append(rest)
        with self.cond:
            self.events.setdefault("ERR-EOF", (time.time(), ""))
            self.cond.notify_all()

    def wait_for_trace(self, count):
        """Waits until `count` trace lines of the operation's course have
        come, or the child's stderr has ended."""
        with self.cond:
            while (self.traced is None or self.traced < count) and "ERR-EOF" not in self.events:
                self.cond.wait()

    def wait_for(self, word):
        """(time, line) of the first line starting with `word`; None when the
        child's output ended without it."""
        with self.cond:
            while word not in self.events and "EOF" not in self.events:
                self.cond.wait()
            return self.events.get(word)

    def finish(self):
        """Waits for the end; True when it ended by itself (not by the
        safety net)."""
        self.wait_for("EOF")
        self._reap()
        return not self.hung

    def kill(self):
        try:
            os.kill(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass
        self._reap()

    def _reap(self):
        self.proc.wait()
        self.watchdog.cancel()
        self.reader.join()
        self.err_reader.join()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def seen(self, word):
        with self.cond:
            return word in self.events

    def result(self):
        with self.cond:
            found = self.events.get("RESULT")
        return json.loads(found[1].split(" ", 1)[1]) if found else None

    def stderr(self):
        with self.cond:
            return b"".join(self.err).decode("utf-8", "replace")


def digest(path, skip_guid):
    """A digest of every row of every table; the file's own GUID left out
    when asked (a new catalogue's GUID is new each time)."""
    conn = sqlite3.connect(fs(path))
    try:
        h = hashlib.md5()
        tables = [r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'"
                                             " ORDER BY name")]
        for t in tables:
            h.update(("table %s\n" % t).encode("utf-8"))
            where = " WHERE Name IS NOT 'DB_GUID'" if skip_guid and t == "VariableTable" else ""
            rows = sorted(repr(tuple(bytes(v) if isinstance(v, BLOB_TYPES) else v for v in row))
                          for row in conn.execute("SELECT * FROM %s%s" % (t, where)))
            for r in rows:
                h.update(r if isinstance(r, bytes) else r.encode("utf-8"))
                h.update(b"\n")
        return h.hexdigest()
    finally:
        conn.close()


def integrity(path):
    """True when the file passes "PRAGMA integrity_check"."""
    try:
        conn = sqlite3.connect(fs(path))
        try:
            return [tuple(r) for r in conn.execute("PRAGMA integrity_check")] == [(u"ok",)]
        finally:
            conn.close()
    except sqlite3.DatabaseError:
        return False


class Checker(object):
    """IsDBValid through the module on a manager of the parent's own."""

    def __init__(self):
        import PyDBAccessMgr as dbam
        self.dbam = dbam
        self.mgr = dbam.PyDBAccessMgr(1)

    def valid(self, path):
        """True when the module opens `path` and IsDBValid says valid."""
        if not os.path.exists(fs(path)):
            return False
        try:
            if self.mgr.OpenDB(path) != 1:
                return False
            return self.mgr.IsDBValid() == 0
        finally:
            self.mgr.CloseDB()

    def thumbnails_readable(self, path):
        """True when the module opens the thumbnail database at `path` and
        reads back every thumbnail it holds, each of its stored size (a
        thumbnail database has no GUID for IsDBValid to find)."""
        if not os.path.exists(fs(path)):
            return False
        try:
            conn = sqlite3.connect(fs(path))
            try:
                stored = dict(conn.execute("SELECT ImageID, JpegSize FROM Thumbnail").fetchall())
            finally:
                conn.close()
        except sqlite3.DatabaseError:
            return False
        try:
            if self.mgr.OpenDB(path) != 1:
                return False
            infos = self.mgr.GetThumbnail(list(range(1, THUMBNAILS + 1)))
            if infos is None:
                return False
            try:
                for clip, size in stored.items():
                    info = infos.GetThumbnailInfo(clip)
                    if info is None or self.dbam.IEncodeBuffer_GetSize(info.pIEncodeBuffer) != size:
                        return False
            finally:
                self.mgr.FreePyThumbnailInfoMgr(infos)
            return True
        finally:
            self.mgr.CloseDB()

    def close(self):
        self.mgr.Destroy()


class Figures(object):
    KINDS = ("damaged", "false_complete", "lost", "later_failed")

    def __init__(self):
        self.per_op = {}
        self.failures = []

    def op(self, name):
        return self.per_op.setdefault(name, dict((k, 0) for k in
                                                 ("kills", "before_result", "after_result", "finished")
                                                 + self.KINDS))

    def fault(self, name, kind, seed, detail):
        self.op(name)[kind] += 1
        self.failures.append((name, kind, seed, detail))

    def totals(self):
        return dict((k, sum(o[k] for o in self.per_op.values())) for k in
                    ("kills", "before_result", "after_result", "finished") + self.KINDS)

    def table(self):
        cols = ("kills", "before_result", "after_result", "finished") + self.KINDS
        lines = ["%-44s %s" % ("operation", " ".join("%14s" % c for c in cols))]
        for name in sorted(self.per_op):
            lines.append("%-44s %s" % (name, " ".join("%14d" % self.per_op[name][c] for c in cols)))
        t = self.totals()
        lines.append("%-44s %s" % ("total", " ".join("%14d" % t[c] for c in cols)))
        return "\n".join(lines)


class Harness(object):
    """Kills for one job slot: its own folder and file base names, reused
    from kill to kill (the dead process's locks on them must not matter)."""

    def __init__(self, root, slot=0, clips=600, small_clips=8, imports=300, log=None):
        self.root = root
        self.slot = slot
        self.tag = u"k%ds%d_" % (os.getpid(), slot)
        self.clips = clips
        self.small_clips = small_clips
        self.imports = imports
        self.log = log or (lambda *a: None)
        self.templates = {}
        self.reference = {}
        self.checker = Checker()
        self.figures = Figures()
        self.keep = os.environ.get("DBACCESS_KILLS_KEEP")  # a folder for what each kill left
        self.registry = trace_registry(root)

    def close(self):
        self.checker.close()

    # files ---------------------------------------------------------------
    def names(self):
        t = self.tag
        return {"project": t + u"project.db", "export": t + u"export.db", "library_db": t + u"library.db",
                "other_db": t + u"other.db", "thumbs_db": t + u"thumbs.db", "split": u"split"}

    def template(self, kind):
        if kind not in self.templates:
            folder = os.path.join(self.root, u"template-" + kind)
            os.makedirs(fs(folder))
            n = self.names()
            project = os.path.join(folder, n["project"])
            if kind == "big":
                info = make_catalogue(project, lambda c: fill_big(c, self.clips))
            else:
                first = (os.getpid() % 20000000) * 100 + self.slot * self.small_clips
                info = make_catalogue(project, lambda c: fill_small(c, self.small_clips, first))
            make_catalogue(os.path.join(folder, n["library_db"]))
            make_catalogue(os.path.join(folder, n["thumbs_db"]), fill_thumbnails, DB_KIND_THUMBNAIL)
            shutil.copyfile(fs(project), fs(os.path.join(folder, n["other_db"])))
            self.templates[kind] = (folder, info)
        return self.templates[kind]

    def prepare(self, run, kind):
        """A fresh run folder holding the template's files."""
        if os.path.exists(fs(run)):
            shutil.rmtree(fs(run))
        folder, info = self.template(kind)
        shutil.copytree(fs(folder), fs(run))
        os.makedirs(fs(os.path.join(run, u"split")))
        return info

    def spec(self, name, run, info, **extra):
        n = self.names()
        spec = {"operation": name, "folder": run, "export": n["export"],
                "project": os.path.join(run, n["project"]),
                "library_db": os.path.join(run, n["library_db"]),
                "other_db": os.path.join(run, n["other_db"]),
                "thumbs_db": os.path.join(run, n["thumbs_db"]),
                "split": os.path.join(run, n["split"]), "imports": self.imports}
        spec.update(info)
        spec.update(extra)
        return spec

    def in_place(self, name):
        return ("project",) + BY_NAME[name][3]

    def result_files(self, name, run):
        """{name in the run folder: path} of the result files there now."""
        found = {}
        for entry in BY_NAME[name][4]:
            if entry.endswith("/"):
                folder = os.path.join(run, entry[:-1])
                for f in sorted(os.listdir(fs(folder))):
                    f = f.decode("utf-8") if isinstance(f, bytes) else f
                    if f.startswith(u"interop_") and f.endswith(u".db3"):
                        found[entry + f] = os.path.join(folder, f)
            else:
                path = os.path.join(run, self.names()[entry])
                if os.path.exists(fs(path)):
                    found[entry] = path
        return found

    def states(self, name, run):
        n = self.names()
        return dict((k, digest(os.path.join(run, n[k]), False)) for k in self.in_place(name))

    # the uninterrupted runs ------------------------------------------------
    def measure(self, name):
        """Result, states and result files of an uninterrupted run, and its
        course in trace lines; twice, to know the outcome is the same each
        time."""
        if name in self.reference:
            return self.reference[name]
        kind = BY_NAME[name][2]
        run = os.path.join(self.root, u"run")
        info = self.prepare(run, kind)
        child = Child(self.registry, self.spec(name, run, info, ack_only=True))
        if not child.finish() or not child.seen("ACK"):
            raise RuntimeError("%s: the acknowledged write failed: %s" % (name, child.stderr()))
        before = self.states(name, run)
        outcomes = []
        for _ in range(2):
            info = self.prepare(run, kind)
            child = Child(self.registry, self.spec(name, run, info))
            start = child.wait_for("START")
            result = child.wait_for("RESULT")
            done = child.wait_for("DONE")
            if not child.finish() or not start or not result or not done:
                raise RuntimeError("%s: the uninterrupted run failed: %s" % (name, child.stderr()))
            results = dict((k, digest(p, True)) for k, p in self.result_files(name, run).items())
            if child.traced_op is None:
                raise RuntimeError("%s: no trace lines from the child: %s" % (name, child.stderr()))
            outcomes.append(((child.result(), self.states(name, run), results),
                             (child.traced_op, child.traced - child.traced_op,
                              result[0] - start[0], done[0] - result[0])))
        if outcomes[0][0] != outcomes[1][0]:
            raise RuntimeError("%s: two uninterrupted runs differ" % name)
        result, after, results = outcomes[0][0]
        ref = {"result": result, "before": before, "after": after, "results": results,
               # Trace lines of the operation, and of its Sync and Destroy.
               "operation": min(o[1][0] for o in outcomes), "tail": min(o[1][1] for o in outcomes)}
        self.reference[name] = ref
        self.log("%s: operation %d trace lines (%.3f s), Sync and Destroy %d (%.3f s), %d result files" %
                 (name, ref["operation"], min(o[1][2] for o in outcomes), ref["tail"],
                  min(o[1][3] for o in outcomes), len(results)))
        return ref

    # one kill --------------------------------------------------------------
    def moment(self, ref, point, rng):
        """The trace line after START to kill at, for a point in [0, 1): the
        first three quarters spread over the operation itself, the last over
        its Sync, the Destroy that closes the project, and a little beyond
        (the child's end)."""
        if point < 0.75:
            line = point / 0.75 * ref["operation"]
        else:
            line = ref["operation"] + (point - 0.75) / 0.25 * ref["tail"] * 1.15
        return int(round(line * rng.uniform(0.9, 1.1)))

    def kill_once(self, name, seed, point):
        """Kills the operation at `point` of its measured course and checks
        what is left; records the faults."""
        ref = self.measure(name)
        rng = random.Random(seed)
        figures = self.figures
        op = figures.op(name)
        op["kills"] += 1
        kind = BY_NAME[name][2]
        run = os.path.join(self.root, u"run")
        info = self.prepare(run, kind)
        child = Child(self.registry, self.spec(name, run, info))
        if child.wait_for("START") is None:
            child.kill()
            figures.fault(name, "later_failed", seed, "the child did not start: " + child.stderr())
            return
        # The child has begun the work the chosen line names when it comes;
        # what the kill hit is read afterwards from the lines the child
        # flushed before it died, all read once it is reaped.
        child.wait_for_trace(self.moment(ref, point, rng))
        child.kill()
        completed = child.seen("RESULT")
        op["finished" if child.seen("DONE") else "after_result" if completed else "before_result"] += 1
        if completed and child.result() != ref["result"]:
            figures.fault(name, "later_failed", seed, "result %r, uninterrupted %r" %
                          (child.result(), ref["result"]))
        # What the kill left, checked on a copy; the run folder keeps it for
        # the later run.
        check = os.path.join(self.root, u"check")
        if os.path.exists(fs(check)):
            shutil.rmtree(fs(check))
        shutil.copytree(fs(run), fs(check))
        made, complete = self.inspect(name, check, completed, child.seen("SYNCED"), seed)
        self.later_run(name, run, made, complete, seed)

    def inspect(self, name, folder, completed, synced, seed):
        """Checks the files in `folder` after a kill; returns (in-place files
        holding their state after the operation, complete result files)."""
        ref = self.reference[name]
        figures = self.figures
        n = self.names()
        made = set()
        for k in self.in_place(name):
            path = os.path.join(folder, n[k])
            # The stdlib's check first: the module's CloseDB reindexes.
            ok_integrity = integrity(path)
            ok_valid = (self.checker.thumbnails_readable(path) if k == "thumbs_db"
                        else self.checker.valid(path))
            if not (ok_valid and ok_integrity):
                figures.fault(name, "damaged", seed, "%s: IsDBValid %s, integrity %s" %
                              (k, ok_valid, ok_integrity))
                continue
            state = digest(path, False)
            if state == ref["after"][k]:
                made.add(k)
            if state not in (ref["before"][k], ref["after"][k]):
                figures.fault(name, "lost", seed, "%s holds neither its state before nor after" % k)
            elif (synced or (completed and k != "project")) and state != ref["after"][k]:
                figures.fault(name, "lost", seed, "%s lost the acknowledged operation" % k)
        complete = set()
        for k, path in sorted(self.result_files(name, folder).items()):
            if k not in ref["results"]:
                figures.fault(name, "false_complete", seed, "unexpected result file %s" % k)
            elif not self.checker.valid(path):
                continue
            elif digest(path, True) != ref["results"][k]:
                figures.fault(name, "false_complete", seed, "%s is cut short but passes IsDBValid" % k)
            else:
                complete.add(k)
        if completed and complete != set(ref["results"]):
            figures.fault(name, "lost", seed, "the completed call's result files are missing: %s" %
                          sorted(set(ref["results"]) - complete))
        return made, complete

    def later_run(self, name, run, made, complete, seed):
        """The same operation again on the files the kill left, to its end.
        Complete result files are removed first, and files whose change was
        made are set back to their state before it."""
        ref = self.reference[name]
        figures = self.figures
        n = self.names()
        folder, info = self.template(BY_NAME[name][2])
        for k in complete:
            os.remove(fs(self.result_files(name, run)[k]))
        for k in made:
            if ref["before"][k] != ref["after"][k]:
                # A journal left beside it belongs to the file replaced (a
                # later transaction, the VACUUM of Destroy).
                path = os.path.join(run, n[k])
                shutil.copyfile(fs(os.path.join(folder, n[k])), fs(path))
                if os.path.exists(fs(path + u"-journal")):
                    os.remove(fs(path + u"-journal"))
        kept = self.keep and os.path.join(self.keep, u"%s-%d" % (name, seed))
        if kept:
            shutil.copytree(fs(run), fs(kept))
        later = Child(self.registry, self.spec(name, run, info))
        ended = later.finish()
        if not ended or not later.seen("DONE") or later.result() != ref["result"]:
            figures.fault(name, "later_failed", seed, "later run: ended %s, lines %r, result %r, %s" %
                          (ended, later.lines[:4], later.result(), later.stderr()[-2000:]))
            return
        if self.states(name, run) != ref["after"]:
            figures.fault(name, "later_failed", seed, "later run left other states")
        results = dict((k, digest(p, True)) for k, p in self.result_files(name, run).items())
        if results != ref["results"]:
            figures.fault(name, "later_failed", seed, "later run's result files differ: %s" %
                          sorted(set(results) ^ set(ref["results"])))

    def kills(self, names, per_op, seed, share=(0, 1)):
        """`per_op` kills of each operation, spread evenly over its course
        (one in each of `per_op` equal stretches, at a seeded point); of
        those, the stretches i with i % share[1] == share[0]."""
        for name in names:
            rng = random.Random("%s %d" % (name, seed))
            plan = [(i, rng.randrange(1 << 30), (i + rng.random()) / per_op) for i in range(per_op)]
            rng.shuffle(plan)
            for i, kill_seed, point in plan:
                if i % share[1] == share[0]:
                    self.kill_once(name, kill_seed, point)
        return self.figures


def run_kills(root, names, per_op, seed, jobs=1, clips=600, log=None):
    """Figures of `per_op` kills of each operation, on `jobs` threads each
    with a harness (folder and file names) of its own."""
    figures = Figures()
    errors = []

    def job(slot):
        harness = Harness(os.path.join(root, u"job%d" % slot), slot=slot, clips=clips, log=log)
        try:
            harness.kills(names, per_op, seed, (slot, jobs))
        except Exception as e:  # reported, not lost with the thread
            errors.append(repr(e))
        finally:
            harness.close()
        for name, counts in harness.figures.per_op.items():
            mine = figures.op(name)
            for k, v in counts.items():
                mine[k] += v
        figures.failures.extend(harness.figures.failures)
    threads = [threading.Thread(target=job, args=(slot,)) for slot in range(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(errors))
    return figures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--child")
    parser.add_argument("--kills", type=int, default=300, help="kills in all, spread over the operations")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--clips", type=int, default=1500, help="clips of the large project")
    parser.add_argument("--jobs", type=int, default=2, help="kills run side by side")
    parser.add_argument("--only", action="append", help="operation names (default: all)")
    args = parser.parse_args(argv)
    if args.child:
        return child_main(args.child)
    names = args.only or [o[0] for o in OPERATIONS]
    per_op = max(1, -(-args.kills // len(names)))
    root = tempfile.mkdtemp(prefix="dbaccess-kills-")
    lock = threading.Lock()

    def log(message):
        with lock:
            print(message)
            sys.stdout.flush()
    try:
        started = time.time()
        figures = run_kills(root, names, per_op, args.seed, args.jobs, args.clips, log)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("Python %s, seed %d, %d kills in %.0f s" % (sys.version.split()[0], args.seed,
                                                     figures.totals()["kills"], time.time() - started))
    print(figures.table())
    for failure in figures.failures:
        print("FAULT %s %s seed %d: %s" % failure)
    return 1 if figures.failures else 0


if __name__ == "__main__":
    sys.exit(main())
