"""The composite operations through the module beside the interpreter's own
sqlite3 module doing the same statement sequence on the same files, in one
run, interleaved, medians of several runs.

  ExportWholeDB of 5,000 / 10,000 / 20,000 clips (10 history steps each, a
    develop setting, a tracking result, a selection mask and a magic mask
    per clip): goal at most 0.5x the stdlib time, linear in the clips. SQLite's
    own backup API on the same file is printed as the floor per copied row.
  SeparateDBByClip of 100 / 200 clips: goal at most 1.0x, linear.
  ClearInvalidData over 5,000 / 20,000 clips (a tenth invalid, the undo
    history of the rest): goal at most 1.0x, linear. The stdlib replays the
    statements the module ran, as its trace lines name them.

    PYTHONPATH=build/python3 python3 bench/composite_bench.py [--quick]
"""
from __future__ import print_function

import os
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402

RUNS = 3
STEPS = 10
COPIED = ("File", "Video", "LibraryVideo", "ImageDevelopSetting", "ImageDevelopHistoryStep",
          "VariableTable", "Stroke", "SelectionMask", "MagicMask", "TrackResult", "Settings", "LUT")
SQL_MARK = "(SQL) "
# The module takes cross-process locks named after each file's base name,
# which every process of the user shares (the stdlib takes none): files and
# clip ids (SeparateDBByClip names its files after them) of this run are
# its own, so a test or benchmark of another process cannot hold them.
PID = os.getpid()
ID_BASE = (PID % 9000) * 200000
# Bytes as a blob on both Pythons (a 2.7 str would be refused as text).
BLOB = sqlite3.Binary


def text(path):
    """A path as unicode text, which the module's path arguments take."""
    return path if isinstance(path, type(u"")) else path.decode(sys.getfilesystemencoding())


def build_project(folder, clips, name=u"project_%d.db" % PID):
    """A catalogue made by the module, filled with the stdlib; returns its
    path and its row count over the copied tables. One clip in 1,000 is
    invalid."""
    path = os.path.join(folder, name)
    mgr = dbam.PyDBAccessMgr(1)
    try:
        assert mgr.CreateDB(path, 0) == 1
        mgr.CloseDB()
    finally:
        mgr.Destroy()
    conn = sqlite3.connect(path)
    step_id = ID_BASE + 10 * clips + 10
    files, videos, settings, steps, tracks, masks, magic = [], [], [], [], [], [], []
    for i in range(clips):
        file_id, clip = ID_BASE + 2 + 2 * i, ID_BASE + 3 + 2 * i
        files.append((file_id, u"clip%05d.mov" % i, u"/media/clip%05d.mov" % i, u".mov"))
        videos.append((clip, file_id, 1 if i % 1000 else 0, 25.0, u"2026-12-24 10:00:00"))
        first = step_id
        for s in range(STEPS):
            steps.append((step_id, 700000000 + s, 1, clip, u"%s", u"Exposure", u"r%d" % s,
                          u"Exposure +%d" % s, u"v%d" % s))
            step_id += 1
        settings.append((step_id + i, clip, first + STEPS - 1, u"setting text", 1, 0, 1080, 1920))
        tracks.append((clip, 1, clip, 2, 0, BLOB(b"\x00\x01" * 32), 0.5, 0.5))
        masks.append((clip, 7, clip, BLOB(b"\xff" * 64)))
        magic.append((clip, 3, clip, 2, 1, 1, BLOB(b"stroke" * 8), BLOB(b"\x02" * 64), 0, 0))
    conn.executemany("INSERT INTO File (id_local, FileName, RobustRepresentation, FileExtension)"
                     " VALUES (?,?,?,?)", files)
    conn.executemany("INSERT INTO Video (id_local, FileID, IsValid, FrameRate, ModifiedTime)"
                     " VALUES (?,?,?,?,?)", videos)
    conn.executemany("INSERT INTO ImageDevelopHistoryStep (id_local, DateCreated,"
                     " HasDevelopAdjustments, ImageID, Formating, Name, RelValueString, Text,"
                     " ValueString) VALUES (?,?,?,?,?,?,?,?,?)", steps)
    conn.executemany("INSERT INTO ImageDevelopSetting (id_local, ImageID, HistorySettingsID, Text,"
                     " HasDevelopAdjustments, IsBlackWhite, CroppedHeight, CroppedWidth)"
                     " VALUES (?,?,?,?,?,?,?,?)", settings)
    conn.executemany("INSERT INTO TrackResult (id_local, TrackingID, ImageID, MaskID, KeyFramePos,"
                     " Mask, CenterX, CenterY) VALUES (?,?,?,?,?,?,?,?)", tracks)
    conn.executemany("INSERT INTO SelectionMask (id_local, SelectionMaskID, ImageID,"
                     " SelectionMaskInfo) VALUES (?,?,?,?)", masks)
    conn.executemany("INSERT INTO MagicMask (id_local, SelectionID, ImageID, MaskID, IncrementalID,"
                     " StrokeStep, SelectionStroke, SelectionMask, ReferenceID, RefOffset)"
                     " VALUES (?,?,?,?,?,?,?,?,?,?)", magic)
    conn.executemany("INSERT INTO Settings (SettingType, Text) VALUES (?,?)",
                     [(t, u"setting %d" % t) for t in range(8)])
    conn.execute("UPDATE VariableTable SET Value = ? WHERE Name = 'LocalID_Counter'",
                 (step_id + clips,))
    conn.commit()
    rows = sum(conn.execute("SELECT count(*) FROM " + t).fetchone()[0] for t in COPIED)
    conn.close()
    return path, rows


def schema_of(path):
    conn = sqlite3.connect(path)
    try:
        tables = [r[0] for r in conn.execute(
            "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid")]
        indexes = [r[0] for r in conn.execute(
            "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid")]
        seeds = conn.execute("SELECT id_local, Name, Value FROM VariableTable"
                             " WHERE id_local IN (1, 2, 3) ORDER BY id_local").fetchall()
    finally:
        conn.close()
    return tables, indexes, seeds


def create_like(path, schema):
    """What CreateDB does: page and cache size, the tables, the indexes and the
    seed rows in one transaction, then the transaction left open."""
    tables, indexes, seeds = schema
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("BEGIN TRANSACTION")
    conn.execute("PRAGMA page_size=4096")
    conn.execute("PRAGMA cache_size=2000")
    for sql in tables + indexes:
        conn.execute(sql)
    conn.executemany("INSERT INTO VariableTable (id_local, Name, Value) VALUES (?,?,?)", seeds)
    conn.execute("END TRANSACTION")
    conn.execute("BEGIN TRANSACTION")
    return conn


def copy_rows(source, destination, sql, table):
    """One CopyTableResult: the query's rows inserted one by one."""
    cur = source.execute(sql)
    columns = [d[0] for d in cur.description]
    insert = "INSERT INTO %s(%s) VALUES(%s)" % (table, ",".join(columns),
                                                ",".join("?" * len(columns)))
    for row in cur:
        try:
            destination.execute(insert, row)
        except sqlite3.IntegrityError:
            pass  # the module skips a row the destination refuses


def close_like(conn):
    """What CloseDB does: commit, REINDEX, VACUUM, close."""
    conn.execute("END TRANSACTION")
    conn.execute("REINDEX")
    conn.execute("VACUUM")
    conn.close()


def stdlib_export(project, target, schema):
    source = sqlite3.connect(project)
    next_id = source.execute("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"
                             ).fetchone()[0] + 1
    dest = create_like(target, schema)
    for table in COPIED:
        copy_rows(source, dest, "SELECT * FROM " + table, table)
    dest.execute("UPDATE VariableTable SET Value = ? WHERE Name = 'LocalID_Counter'", (next_id,))
    close_like(dest)
    source.close()


def stdlib_separate(project, folder, schema):
    source = sqlite3.connect(project)
    clips = [r[0] for r in source.execute("SELECT id_local FROM Video WHERE IsValid = 1")]
    for clip in clips:
        dest = create_like(os.path.join(folder, u"interop_%d.db3" % clip), schema)
        row = source.execute("SELECT * FROM ImageDevelopSetting WHERE ImageID = ?", (clip,)).fetchone()
        if row:
            dest.execute("INSERT INTO ImageDevelopSetting (id_local, ImageID, HistorySettingsID, Text)"
                         " VALUES (?,?,?,?)", (row[0], clip, row[8], row[10]))
            dest.execute("UPDATE ImageDevelopSetting SET CroppedHeight = ?, CroppedWidth = ?"
                         " WHERE id_local = ?", (row[2], row[3], row[0]))
            copy_rows(source, dest, "SELECT * FROM ImageDevelopHistoryStep WHERE ImageID = %d"
                      " AND id_local=%d" % (clip, row[8]), "ImageDevelopHistoryStep")
        copy_rows(source, dest, "SELECT * FROM Video WHERE id_local = %d" % clip, "Video")
        file_id = source.execute("SELECT FileID, LutID FROM Video WHERE id_local = ?", (clip,)).fetchone()[0]
        copy_rows(source, dest, "SELECT * FROM LibraryVideo WHERE FileID = %d" % file_id, "LibraryVideo")
        copy_rows(source, dest, "SELECT * FROM File WHERE id_local = %d" % file_id, "File")
        copy_rows(source, dest, "SELECT * FROM LUT WHERE id_local = 0", "LUT")
        for table in ("TrackResult", "SelectionMask", "MagicMask"):
            copy_rows(source, dest, "SELECT * FROM %s WHERE ImageID = %d" % (table, clip), table)
        dest.execute("UPDATE VariableTable SET Value = ? WHERE Name = 'LocalID_Counter'", (clip,))
        dest.execute("INSERT INTO PlaylistOrder (id_local, OrderList) values (0, ?)", (u"[%d]" % clip,))
        dest.execute("UPDATE PlaylistOrder SET FocusID = ? WHERE id_local = 0", (clip,))
        dest.execute("UPDATE VariableTable SET Value = '2.0' WHERE Name = 'Version'")
        copy_rows(source, dest, "SELECT * FROM Settings", "Settings")
        close_like(dest)
    source.close()


def traced_statements(project, work):
    """The statements ClearInvalidData runs on a copy of `project`, read from
    the module's trace lines (stderr), in order."""
    root = os.path.join(work, "registry")
    key = os.path.join(root, "SoftWare", "Norvane", "Palavera7", "PyDBAccessMgr")
    os.makedirs(key)
    with open(os.path.join(key, "DumpMsg"), "w") as f:
        f.write("1")
    copy = os.path.join(work, u"traced_%d.db" % PID)
    shutil.copy(project, copy)
    saved_root = os.environ.get("DBACCESS_HKLM_ROOT")
    os.environ["DBACCESS_HKLM_ROOT"] = root
    sys.stderr.flush()
    saved = os.dup(2)
    capture = tempfile.TemporaryFile()
    os.dup2(capture.fileno(), 2)
    try:
        mgr = dbam.PyDBAccessMgr(1)
        mgr.OpenDB(copy)
        mgr.Sync()
        capture.seek(0)
        capture.truncate()
        mgr.ClearInvalidData({}, {}, {})
        mgr.Destroy()
    finally:
        with open(os.path.join(key, "DumpMsg"), "w") as f:
            f.write("0")
        dbam.PyDBAccessMgr(1).Destroy()  # switches the trace off again
        os.dup2(saved, 2)
        os.close(saved)
        os.environ.pop("DBACCESS_HKLM_ROOT")
        if saved_root is not None:
            os.environ["DBACCESS_HKLM_ROOT"] = saved_root
    capture.seek(0)
    statements = []
    for line in capture.read().decode("utf-8", "replace").splitlines():
        at = line.find(SQL_MARK)
        if at < 0:
            continue
        sql = line[at + len(SQL_MARK):].split(" : ", 1)[1]
        # A trace line holds at most 1023 characters: a statement cut there
        # cannot be replayed, and the comparison would be void.
        assert len(line) < 1000, "statement too long to replay: " + line[:80]
        if sql.startswith(("COMMIT", "END", "BEGIN", "REINDEX", "VACUUM")):
            break  # Destroy's close, not the clean-up
        statements.append(sql)
    capture.close()
    return statements


def stdlib_replay(path, statements):
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("BEGIN TRANSACTION")
    for sql in statements:
        cur = conn.execute(sql)
        if sql.startswith("SELECT"):
            cur.fetchall()
    conn.execute("END TRANSACTION")
    conn.close()


def backup_floor(project, target):
    if not hasattr(sqlite3.Connection, "backup"):
        return None
    source = sqlite3.connect(project)
    dest = sqlite3.connect(target)
    t0 = bs._clock()
    source.backup(dest)
    elapsed = bs._clock() - t0
    source.close()
    dest.close()
    return elapsed


def timed(fn, *args):
    t0 = bs._clock()
    result = fn(*args)
    return bs._clock() - t0, result


def bench_export(work, sizes):
    print("== ExportWholeDB (goal <= 0.5x stdlib, linear)")
    per_clip = {}
    for clips in sizes:
        folder = text(tempfile.mkdtemp(dir=work))
        project, rows = build_project(folder, clips)
        schema = schema_of(project)
        mgr = dbam.PyDBAccessMgr(1)
        mod, ref, floor = [], [], []
        try:
            mgr.OpenDB(project)
            mgr.Sync()
            for run in range(RUNS):
                t, result = timed(mgr.ExportWholeDB, folder, u"m%d_%d.db" % (run, PID), run)
                assert result == 0, result
                mod.append(t)
                t, _ = timed(stdlib_export, project,
                             os.path.join(folder, u"s%d_%d.db" % (run, PID)), schema)
                ref.append(t)
                f = backup_floor(project, os.path.join(folder, u"b%d_%d.db" % (run, PID)))
                if f is not None:
                    floor.append(f)
                for name in (u"m%d_%d.db", u"s%d_%d.db", u"b%d_%d.db"):
                    p = os.path.join(folder, name % (run, PID))
                    if os.path.exists(p):
                        os.remove(p)
        finally:
            mgr.Destroy()
        m, s = bs.median(mod), bs.median(ref)
        per_clip[clips] = m / clips
        line = "%6d clips %7d rows  module %7.3f s  stdlib %7.3f s  ratio %.2fx  %.2f us/row" % (
            clips, rows, m, s, m / s, m / rows * 1e6)
        if floor:
            line += "  (backup API floor %.3f s, %.2f us/row)" % (bs.median(floor), bs.median(floor) / rows * 1e6)
        print(line)
        shutil.rmtree(folder, ignore_errors=True)
    lo, hi = min(sizes), max(sizes)
    print("linearity: time per clip at %d / at %d = %.2f (1.0 is linear)" %
          (hi, lo, per_clip[hi] / per_clip[lo]))


def bench_separate(work, sizes):
    print("== SeparateDBByClip (goal <= 1.0x stdlib, linear)")
    per_clip = {}
    for clips in sizes:
        folder = text(tempfile.mkdtemp(dir=work))
        project, _ = build_project(folder, clips)
        schema = schema_of(project)
        valid = clips - (clips + 999) // 1000
        mgr = dbam.PyDBAccessMgr(1)
        mod, ref = [], []
        try:
            mgr.OpenDB(project)
            mgr.Sync()
            for run in range(RUNS):
                out_m = text(tempfile.mkdtemp(dir=folder))
                t, result = timed(mgr.SeparateDBByClip, out_m, u"db3", u"2.0")
                assert result == 1, result
                assert len(os.listdir(out_m)) >= valid
                mod.append(t)
                out_s = tempfile.mkdtemp(dir=folder)
                t, _ = timed(stdlib_separate, project, out_s, schema)
                ref.append(t)
                shutil.rmtree(out_m, ignore_errors=True)
                shutil.rmtree(out_s, ignore_errors=True)
        finally:
            mgr.Destroy()
        m, s = bs.median(mod), bs.median(ref)
        per_clip[clips] = m / valid
        print("%6d clips (%d files)  module %7.3f s  stdlib %7.3f s  ratio %.2fx  %.2f ms/file" % (
            clips, valid, m, s, m / s, m / valid * 1e3))
        shutil.rmtree(folder, ignore_errors=True)
    lo, hi = min(sizes), max(sizes)
    print("linearity: time per file at %d / at %d = %.2f" % (hi, lo, per_clip[hi] / per_clip[lo]))


def bench_clear(work, sizes):
    print("== ClearInvalidData (goal <= 1.0x stdlib, linear)")
    per_clip = {}
    for clips in sizes:
        folder = text(tempfile.mkdtemp(dir=work))
        project, _ = build_project(folder, clips)
        statements = traced_statements(project, tempfile.mkdtemp(dir=folder))
        mod, ref = [], []
        for run in range(RUNS):
            copy = os.path.join(folder, u"m%d_%d.db" % (run, PID))
            shutil.copy(project, copy)
            mgr = dbam.PyDBAccessMgr(1)
            try:
                mgr.OpenDB(copy)
                mgr.Sync()
                t0 = bs._clock()
                assert mgr.ClearInvalidData({}, {}, {}) == 1
                mgr.Sync()
                mod.append(bs._clock() - t0)
            finally:
                mgr.Destroy()
            copy = os.path.join(folder, u"s%d_%d.db" % (run, PID))
            shutil.copy(project, copy)
            t, _ = timed(stdlib_replay, copy, statements)
            ref.append(t)
        m, s = bs.median(mod), bs.median(ref)
        per_clip[clips] = m / clips
        print("%6d clips  %6d statements  module %7.3f s  stdlib %7.3f s  ratio %.2fx" % (
            clips, len(statements), m, s, m / s))
        shutil.rmtree(folder, ignore_errors=True)
    lo, hi = min(sizes), max(sizes)
    print("linearity: time per clip at %d / at %d = %.2f" % (hi, lo, per_clip[hi] / per_clip[lo]))


def main():
    quick = "--quick" in sys.argv
    work = tempfile.mkdtemp(prefix="dbaccess-bench-")
    try:
        bench_export(work, (500, 2000) if quick else (5000, 10000, 20000))
        bench_separate(work, (20, 40) if quick else (100, 200))
        bench_clear(work, (500, 2000) if quick else (5000, 20000))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
