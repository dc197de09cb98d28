"""Media import, deletion and the id list through the module, beside the
interpreter's own sqlite3 module running the statement sequence of the
operations as written (one statement per execute, values in the text, one
explicit transaction), on the same machine and the same kind of file.

Import of N clips (half library, half timeline; most files shared by a library
clip and a timeline clip): the module at N = 5,000, 20,000 and 100,000; the
stdlib at 20,000, once with the existence test as SQLite plans it as written
(on idx_File_FileExtension) and once planned on the path index as the module
does. DeleteVideoList of 10% of the clips at the same sizes, with the File rows
left compared against the clip-by-clip algorithm. GetAllVideoID over 100,000
clips against fetching the same ids into a list. Peak memory of a 20,000-clip
import, each in a child process.

Goals: import <= 0.25x stdlib and <= 0.5x the well-planned stdlib at 20,000;
deletion <= 0.1x stdlib at 20,000; time per clip at 100,000 <= 1.3x that at
5,000 for both; GetAllVideoID <= 0.8x; peak memory <= the stdlib's.
    PYTHONPATH=build/python3 python3 bench/media_bench.py [--quick] [--import]

--import times the import alone: the module's runs alternate with the
well-planned stdlib's at every size (five of each), and the ratio is printed
per size; nothing else runs.
"""
from __future__ import print_function

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402

clock = bs._clock

INT_KEYS = ("TSAliasIdx", "TSIdx", "LutID", "IsHaveEffect", "IsSceneDetected", "IsValid",
            "ShareTo", "Rating", "Colors", "AudioChannels", "AudioBitrate", "AudioSamplingRate",
            "IsHasAudio", "AVCHDProfile", "FrameType", "AspectRatioY", "AspectRatioX",
            "VideoBitrate", "VideoRotation", "FileWidth", "FileHeight")
TEXT_KEYS = ("AutoDenoiseInfoCache", "AutoToneInfoCache", "RefreshModifiedTime", "ColorLabel",
             "Temperature", "AudioType", "MarkOut", "MarkIn", "OriginalDurationCNS",
             "OriginalDuration", "VideoType", "FileType", "ModifiedTime", "PresetCommand")
# (column, metadata key, kind) after id_local and FileID, in statement order.
CLIP_COLUMNS = (
    ("PresetCommand", "PresetCommand", "t"), ("FileHeight", "FileHeight", "i"),
    ("FileWidth", "FileWidth", "i"), ("ModifiedTime", "ModifiedTime", "t"),
    ("FileType", "FileType", "t"), ("VideoType", "VideoType", "t"),
    ("OriginalDuration", "OriginalDuration", "t"),
    ("OriginalDurationCNS", "OriginalDurationCNS", "t"), ("MarkIn", "MarkIn", "t"),
    ("MarkOut", "MarkOut", "t"), ("VideoRotation", "VideoRotation", "i"),
    ("VideoBitrate", "VideoBitrate", "i"), ("FrameRate", "FrameRate", "f"),
    ("AspectRatioX", "AspectRatioX", "i"), ("AspectRatioY", "AspectRatioY", "i"),
    ("FrameType", "FrameType", "i"), ("AVCHDProfile", "AVCHDProfile", "i"),
    ("IsHasAudio", "IsHasAudio", "i"), ("AudioType", "AudioType", "t"),
    ("AudioSamplingRate", "AudioSamplingRate", "i"), ("AudioBitrate", "AudioBitrate", "i"),
    ("AudioChannels", "AudioChannels", "i"), ("Colors", "Colors", "i"),
    ("Rating", "Rating", "i"), ("Temperature", "Temperature", "t"),
    ("Colorlabel", "ColorLabel", "t"), ("RefreshModifiedTime", "RefreshModifiedTime", "t"),
    ("ShareTo", "ShareTo", "i"), ("IsValid", "IsValid", "i"),
    ("IsSceneDetected", "IsSceneDetected", "i"), ("IsHaveEffect", "IsHaveEffect", "i"),
    ("LutID", "LutID", "i"), ("TSIdx", "TSIdx", "i"), ("TSAliasIdx", "TSAliasIdx", "i"),
    ("AutoToneInfoCache", "AutoToneInfoCache", "t"),
    ("AutoDenoiseInfoCache", "AutoDenoiseInfoCache", "t"),
)
CLIP_COLUMN_LIST = "id_local, FileID, " + ", ".join(c for c, _, _ in CLIP_COLUMNS)


def workload(n):
    """(path, name, metadata, to_library) per clip. Pairs of clips share a
    file (a library clip and a timeline clip); every fifth pair has a file of
    its own per clip. Mostly one extension, as in a real catalogue."""
    clips = []
    for i in range(n):
        pair = i // 2
        ext = u"mov" if pair % 7 == 0 else u"mp4"
        key = pair if pair % 5 else u"%d_%d" % (pair, i % 2)
        name = u"clip %s.%s" % (key, ext)
        path = u"/media/volume/project/%s" % name
        md = dict((k, (i * 7 + j) % 1000) for j, k in enumerate(INT_KEYS))
        md["IsValid"] = 1
        md.update((k, u"%s %d" % (k, i)) for k in TEXT_KEYS)
        md["FrameRate"] = 25.0 + (i % 4) * 0.5
        md["LastModifiedTime"] = u"2026-12-24 10:%02d" % (i % 60)
        clips.append((path, name, md, i % 2))
    return clips


def quote(text):
    return u"'" + text.replace(u"'", u"''") + u"'"


def render_float(value):
    text = "%f" % value
    return text.rstrip("0").rstrip(".") if "." in text else text


class StdlibCatalogue(object):
    """The operations as written, on sqlite3."""

    def __init__(self, path, planned):
        self.conn = sqlite3.connect(path, isolation_level=None)
        self.cur = self.conn.cursor()
        self.planned = planned
        self.cur.execute("BEGIN TRANSACTION")

    def one(self, sql):
        self.cur.execute(sql)
        return self.cur.fetchall()

    def next_id(self):
        rows = self.one("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'")
        return int(rows[0][0]) + 1

    def set_counter(self, value):
        rows = self.one("SELECT id_local FROM VariableTable WHERE Name = 'LocalID_Counter'")
        self.cur.execute("UPDATE VariableTable SET Value = %d WHERE id_local = %d"
                         % (value, rows[0][0]))

    def import_clip(self, path, name, md, to_library):
        last = name.rsplit(u"/", 1)[-1]
        ext = last.rsplit(u".", 1)[1] if u"." in last else u""
        plus = u"+" if self.planned else u""
        if not self.one(u"SELECT id_local FROM File WHERE %sFileName = %s and %sFileExtension = %s"
                        u" and RobustRepresentation = %s"
                        % (plus, quote(name), plus, quote(ext), quote(path))):
            file_id = self.next_id()
            self.cur.execute(u"INSERT INTO File (id_local, FileName, FileExtension, "
                             u"RobustRepresentation, LastModifiedTime) VALUES (%d,%s,%s,%s,%s)"
                             % (file_id, quote(name), quote(ext), quote(path),
                                quote(md.get("LastModifiedTime", u""))))
            self.set_counter(file_id)
        rows = self.one(u"SELECT id_local FROM File WHERE RobustRepresentation = %s" % quote(path))
        file_id = rows[0][0]
        clip = self.next_id()
        values = [str(clip), str(file_id)]
        for _, key, kind in CLIP_COLUMNS:
            if kind == "i":
                values.append(str(md.get(key, 0)))
            elif kind == "f":
                values.append(render_float(md.get(key, 0.0)))
            else:
                values.append(quote(md.get(key, u"")))
        self.cur.execute(u"INSERT INTO %s (%s) VALUES (%s)"
                         % ("LibraryVideo" if to_library else "Video", CLIP_COLUMN_LIST,
                            u",".join(values)))
        self.set_counter(clip)
        return clip

    def delete_video_list(self, ids):
        text = "(" + ",".join(str(i) for i in ids) + ")"
        for file_id, master, clip in self.one("SELECT FileID, MasterID, id_local FROM Video "
                                              "WHERE id_local IN " + text):
            if master is None or master == "":
                users = (len(self.one("SELECT id_local FROM LibraryVideo WHERE FileID = %d"
                                      % file_id)) +
                         len(self.one("SELECT id_local FROM Video WHERE FileID = %d" % file_id)))
                if users == 1:
                    self.cur.execute("DELETE FROM File WHERE id_local = %d" % file_id)
            self.cur.execute("DELETE FROM Video WHERE id_local = %d" % clip)
        for table in ("ImageDevelopSetting", "ImageDevelopHistoryStep", "Stroke",
                      "SelectionMask", "MagicMask", "TrackResult"):
            self.cur.execute("DELETE FROM %s WHERE ImageID IN %s" % (table, text))

    def sync(self):
        self.cur.execute("END TRANSACTION")
        self.cur.execute("BEGIN TRANSACTION")

    def close(self):
        self.cur.execute("END TRANSACTION")
        self.conn.close()


def empty_catalogue(folder, name):
    """A fresh catalogue file made by the module. Its base name carries the
    process id: the module's cross-process locks are named after base names
    and shared by every process of the user, and another process's test or
    benchmark must not hold this one's."""
    stem, ext = os.path.splitext(name)
    path = os.path.join(folder, u"%s_%d%s" % (stem, os.getpid(), ext))
    mgr = dbam.PyDBAccessMgr(1)
    assert mgr.CreateDB(path, 0) == 1
    mgr.Destroy()
    return path


def timeline_ids(clips, first_id=1):
    """The ids the import gives to timeline clips, from the counter's order."""
    ids, next_id, files = [], first_id, set()
    for path, name, _, to_library in clips:
        if (path, name) not in files:
            files.add((path, name))
            next_id += 1
        next_id += 1
        if not to_library:
            ids.append(next_id)
    return ids


def import_module(folder, clips, tag):
    path = empty_catalogue(folder, u"module_%s.db" % tag)
    mgr = dbam.PyDBAccessMgr(1)
    mgr.OpenDB(path)
    t0 = clock()
    for path_, name, md, lib in clips:
        mgr.ImportVideoIntoDB(path_, name, md, lib)
    mgr.Sync()
    elapsed = clock() - t0
    mgr.Destroy()
    os.remove(path)
    return elapsed


def import_stdlib(folder, clips, tag):
    path = empty_catalogue(folder, u"stdlib_%s.db" % tag)
    cat = StdlibCatalogue(path, True)
    t0 = clock()
    for path_, name, md, lib in clips:
        cat.import_clip(path_, name, md, lib)
    cat.sync()
    elapsed = clock() - t0
    cat.close()
    os.remove(path)
    return elapsed


def import_only(folder, sizes, rounds=5):
    """The import alone, at every size against the well-planned stdlib."""
    print("media_bench --import (%s), load %s" % (sys.version.split()[0], bs.load()))
    for n in sizes:
        clips = workload(n)
        mod, ref = [], []
        for r in range(rounds):
            mod.append(import_module(folder, clips, "%d_%d" % (n, r)))
            ref.append(import_stdlib(folder, clips, "%d_%d" % (n, r)))
        m, s = bs.median(mod), bs.median(ref)
        print("  N=%-7d module %7.3f s (%5.1f us/clip)  planned stdlib %7.3f s (%5.1f us/clip)  "
              "ratio %.3fx (goal <= 0.5x)  runs %s" % (n, m, m / n * 1e6, s, s / n * 1e6, m / s,
                                                       " ".join("%.3f" % (a / b) for a, b
                                                                in zip(mod, ref))))
    print("  load %s" % bs.load())


def run_module(folder, clips, tag):
    path = empty_catalogue(folder, u"module_%s.db" % tag)
    mgr = dbam.PyDBAccessMgr(1)
    mgr.OpenDB(path)
    t0 = clock()
    for path_, name, md, lib in clips:
        mgr.ImportVideoIntoDB(path_, name, md, lib)
    mgr.Sync()
    t_import = clock() - t0
    victims = timeline_ids(clips)[::5]
    t0 = clock()
    mgr.DeleteVideoList(len(victims), victims)
    mgr.Sync()
    t_delete = clock() - t0
    mgr.Destroy()
    return t_import, t_delete, path


def run_stdlib(folder, clips, tag, planned):
    path = empty_catalogue(folder, u"stdlib_%s.db" % tag)
    cat = StdlibCatalogue(path, planned)
    t0 = clock()
    for path_, name, md, lib in clips:
        cat.import_clip(path_, name, md, lib)
    cat.sync()
    t_import = clock() - t0
    victims = timeline_ids(clips)[::5]
    t0 = clock()
    cat.delete_video_list(victims)
    cat.sync()
    t_delete = clock() - t0
    cat.close()
    return t_import, t_delete, path


def rows(path, sql):
    conn = sqlite3.connect(path)
    try:
        return conn.execute(sql).fetchall()
    finally:
        conn.close()


def same_catalogue(a, b):
    for sql in ("SELECT id_local FROM File ORDER BY id_local",
                "SELECT id_local, FileID FROM Video ORDER BY id_local",
                "SELECT id_local, FileID FROM LibraryVideo ORDER BY id_local"):
        if rows(a, sql) != rows(b, sql):
            return False
    return True


def get_all_video_id(folder, n, repeats):
    path = empty_catalogue(folder, u"ids.db")
    conn = sqlite3.connect(path)
    conn.executemany("INSERT INTO Video (id_local, FileID, IsValid) VALUES (?, 1, ?)",
                     ((i, 0 if i % 10 == 0 else 1) for i in range(10, 10 + n)))
    conn.commit()
    mgr = dbam.PyDBAccessMgr(1)
    mgr.OpenDB(path)
    cur = conn.cursor()
    sql = "SELECT id_local FROM Video Where IsValid == 1"

    def stdlib():
        cur.execute(sql)
        return [r[0] for r in cur.fetchall()]

    assert mgr.GetAllVideoID() == stdlib()
    mod, ref = [], []
    for _ in range(repeats):
        t0 = clock()
        mgr.GetAllVideoID()
        mod.append(clock() - t0)
        t0 = clock()
        stdlib()
        ref.append(clock() - t0)
    mgr.Destroy()
    conn.close()
    return bs.median(mod), bs.median(ref)


def child(kind, n, folder):
    """One 20,000-clip import in this process; prints the growth of the
    resident set over the import (peak minus start), in kB."""
    clips = workload(n)
    path = empty_catalogue(folder, u"memory_%s.db" % kind)
    start_kb = bs.status_kb("VmRSS")
    # The peak is read after the import's commit and before closing, which
    # for the module also reindexes and vacuums the file.
    if kind == "module":
        mgr = dbam.PyDBAccessMgr(1)
        mgr.OpenDB(path)
        for path_, name, md, lib in clips:
            mgr.ImportVideoIntoDB(path_, name, md, lib)
        mgr.Sync()
        peak_kb = bs.status_kb("VmHWM")
        mgr.Destroy()
    else:
        cat = StdlibCatalogue(path, kind == "planned")
        for path_, name, md, lib in clips:
            cat.import_clip(path_, name, md, lib)
        cat.sync()
        peak_kb = bs.status_kb("VmHWM")
        cat.close()
    # VmHWM, not ru_maxrss: the latter keeps the parent's peak across exec.
    print(peak_kb - start_kb)


def peak_growth(kind, n, folder):
    out = subprocess.check_output([sys.executable, os.path.abspath(__file__), "--child", kind,
                                   str(n), folder])
    return int(out.decode("ascii").split()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    quick = "--quick" in sys.argv
    sizes = (1000, 2000, 5000) if quick else (5000, 20000, 100000)
    small, mid, big = sizes
    folder = tempfile.mkdtemp(prefix="dbaccess-bench-")
    if "--import" in sys.argv:
        try:
            import_only(folder, sizes)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return
    try:
        results = {}
        for n in sizes:
            clips = workload(n)
            # Medians of several runs; at the middle size the module's runs
            # alternate with the stdlib's, so that load on the machine falls
            # on both alike.
            runs, planned = [], []
            for r in range(1 if n == big else 5):
                runs.append(run_module(folder, clips, "%d_%d" % (n, r)))
                if n == mid:
                    planned.append(run_stdlib(folder, clips, "planned_%d" % r, True))
            results[n] = (bs.median([r[0] for r in runs]), bs.median([r[1] for r in runs]))
            if n == mid:
                written = run_stdlib(folder, clips, "written", False)
                results["planned"] = (bs.median([r[0] for r in planned]),
                                      bs.median([r[1] for r in planned]))
                results["written"] = written[:2]
                results["same"] = (same_catalogue(runs[0][2], written[2]) and
                                   same_catalogue(runs[0][2], planned[0][2]))
                for r in planned + [written]:
                    os.remove(r[2])
            for r in runs:
                os.remove(r[2])
        print("media_bench (%s)" % sys.version.split()[0])
        for n in sizes:
            imp, dele = results[n]
            print("  module  N=%-7d import %8.3f s (%6.1f us/clip)   delete 10%% %7.3f s "
                  "(%6.1f us/clip)" % (n, imp, imp / n * 1e6, dele, dele / (n / 10.0) * 1e6))
        for key, label in (("written", "stdlib as written"), ("planned", "stdlib planned")):
            imp, dele = results[key]
            print("  %-17s N=%-7d import %8.3f s (%6.1f us/clip)   delete 10%% %7.3f s"
                  % (label, mid, imp, imp / mid * 1e6, dele))
        imp_mid, del_mid = results[mid]
        print("  import ratio at %d: %.3fx stdlib (goal <= 0.25x), %.3fx planned stdlib "
              "(goal <= 0.5x)" % (mid, imp_mid / results["written"][0],
                                  imp_mid / results["planned"][0]))
        print("  delete ratio at %d: %.4fx stdlib (goal <= 0.1x)"
              % (mid, del_mid / results["written"][1]))
        print("  per clip at %d vs %d: import %.2fx, delete %.2fx (goal <= 1.3x)"
              % (big, small, (results[big][0] / big) / (results[small][0] / small),
                 (results[big][1] / big) / (results[small][1] / small)))
        print("  same File, Video and LibraryVideo rows as the statements as written: %s"
              % results["same"])
        mod, ref = get_all_video_id(folder, big, 7)
        print("  GetAllVideoID over %d clips: %.2f ms, stdlib list %.2f ms, ratio %.2fx "
              "(goal <= 0.8x)" % (big, mod * 1e3, ref * 1e3, mod / ref))
        mem_mod = peak_growth("module", mid, folder)
        mem_ref = peak_growth("planned", mid, folder)
        print("  peak memory growth of a %d-clip import: module %d kB, stdlib %d kB, "
              "ratio %.2fx (goal <= 1x)" % (mid, mem_mod, mem_ref, float(mem_mod) / max(mem_ref, 1)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
