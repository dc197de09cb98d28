"""Develop history and develop settings through the module beside the
interpreter's own sqlite3 module executing the same statements, in one run.

Both work on copies of one catalogue (20,000 clips with 10 history steps and
one develop-setting row each, plus one clip with 50 steps), each inside one
open transaction that is committed at the same points. Rounds alternate
between the two so machine noise hits both alike; figures are the medians of
the rounds.

Goals: AddHistoryStep, ReadHistory (50 steps), UpdateDevelopSetting and
GetDevelopSetting at most 0.9x the stdlib's p50 and 1.5x its p99 per call;
ReadHistoryEx of 1,000 clips with all fields at most 1.0x the stdlib running
the same SELECT and building the same nested dictionaries in Python.

    PYTHONPATH=build/python3 python3 bench/develop_bench.py
    PYTHONPATH=build/python2 "$(cat build/python2.exe)" bench/develop_bench.py
"""
from __future__ import print_function

import itertools
import operator
import os
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402

CLIPS = 20000
STEPS = 10
LONG_CLIP = CLIPS + 1  # the clip with 50 steps
LONG_STEPS = 50
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))

HISTORY_COLUMNS = ("id_local", "DateCreated", "HasDevelopAdjustments", "IsBlackWhite",
                   "Formating", "Name", "RelValueString", "Text", "ValueString")
HISTORY_FIELDS = [dbam.PY_HISTORY_IDLOCAL, dbam.PY_HISTORY_DATECREATED,
                  dbam.PY_HISTORY_HASDEVELOPADJUSTMENTS, dbam.PY_HISTORY_ISBLACKWHITE,
                  dbam.PY_HISTORY_FORMATING, dbam.PY_HISTORY_NAME,
                  dbam.PY_HISTORY_RELVALUESTRING, dbam.PY_HISTORY_TEXT,
                  dbam.PY_HISTORY_VALUESTRING]
TEXT_BIT = dbam.PY_FIELD_TYPE_WSTRING
INT_BIT = dbam.PY_FIELD_TYPE_INT


def populate(path):
    """Fills a fresh catalogue; returns the last step of every clip."""
    conn = sqlite3.connect(path)
    next_id = [2]

    def new_id():
        next_id[0] += 1
        return next_id[0] - 1

    steps, settings, last_steps = [], [], {}
    for clip in range(1, CLIPS + 2):
        count = LONG_STEPS if clip == LONG_CLIP else STEPS
        last = None
        for n in range(count):
            last = new_id()
            steps.append((last, 1766570000 + n, clip, 1, n % 2, u"Exposure %+d" % n, u"%s",
                          u"Exposure", u"%d" % n, u"%d" % n))
        last_steps[clip] = last
        settings.append((new_id(), clip, 1, 0, last, u"Exposure", u"2026-12-24 10:00"))
    conn.executemany("INSERT INTO ImageDevelopHistoryStep (id_local, DateCreated, ImageID, "
                     "HasDevelopAdjustments, IsBlackWhite, Text, Formating, Name, "
                     "RelValueString, ValueString) VALUES (?,?,?,?,?,?,?,?,?,?)", steps)
    conn.executemany("INSERT INTO ImageDevelopSetting (id_local, ImageID, HasDevelopAdjustments, "
                     "IsBlackWhite, HistorySettingsID, Text, LastEditDate) "
                     "VALUES (?,?,?,?,?,?,?)", settings)
    conn.execute("UPDATE VariableTable SET Value = ? WHERE Name = 'LocalID_Counter'",
                 (str(next_id[0] - 1),))
    conn.commit()
    conn.close()
    return last_steps


def quote(text):
    return u"'" + text.replace(u"'", u"''") + u"'"


class Reference(object):
    """The statements the module runs, executed through sqlite3 as written."""

    COUNTER = u"SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"
    COUNTER_ROW = u"SELECT id_local FROM VariableTable WHERE Name = 'LocalID_Counter'"

    def __init__(self, path):
        self.conn = sqlite3.connect(path, isolation_level=None)
        self.conn.execute("BEGIN")
        self.cur = self.conn.cursor()

    def sync(self):
        self.conn.execute("COMMIT")
        self.conn.execute("BEGIN")

    def close(self):
        self.conn.execute("COMMIT")
        self.conn.close()

    def _next_id(self):
        row = self.cur.execute(self.COUNTER).fetchone()
        return -1 if row is None or int(row[0]) == -1 else int(row[0]) + 1

    def _set_counter(self, value):
        row = self.cur.execute(self.COUNTER_ROW).fetchone()
        if row is not None:
            self.cur.execute(u"UPDATE VariableTable SET Value = %d WHERE id_local = %d"
                             % (value, row[0]))

    def AddHistoryStep(self, clip, text, formating, name, has_adjust, black_white, rel, value):
        new = self._next_id()
        if new == -1:
            return None
        self.cur.execute(
            u"INSERT INTO ImageDevelopHistoryStep (id_local, ImageID, HasDevelopAdjustments, "
            u"IsBlackWhite, Text,\t\t\t\t\t\t\t\tFormating, Name, RelValueString, ValueString) "
            u"VALUES (%d, %d, %d, %d, %s, %s, %s, %s, %s)"
            % (new, clip, has_adjust, black_white, quote(text), quote(formating), quote(name),
               quote(rel), quote(value)))
        self._set_counter(new)
        return [new, formating, name, text, rel, value]

    def ReadHistory(self, clip):
        rows = self.cur.execute(u"SELECT id_local, Formating, Name, Text, RelValueString, "
                                u"ValueString FROM ImageDevelopHistoryStep WHERE ImageID = %d"
                                % clip).fetchall()
        return [list(r) for r in rows] or None

    def UpdateDevelopSetting(self, clip, step, date):
        row = self.cur.execute(u"SELECT HasDevelopAdjustments, IsBlackWhite, Text FROM "
                               u"ImageDevelopHistoryStep WHERE id_local = %d" % step).fetchone()
        if row is None:
            return None
        has_adjust, black_white, text = row
        setting = self.cur.execute(u"SELECT id_local FROM ImageDevelopSetting WHERE ImageID = %d"
                                   % clip).fetchone()
        if setting is not None:
            setting = setting[0]
            self.cur.execute(u"UPDATE ImageDevelopSetting SET HasDevelopAdjustments = %d, "
                             u"IsBlackWhite = %d, HistorySettingsID = %d, Text = %s, "
                             u"LastEditDate = %s WHERE id_local = %d"
                             % (has_adjust, black_white, step, quote(text), quote(date), setting))
        else:
            setting = self._next_id()
            self.cur.execute(u"INSERT INTO ImageDevelopSetting (id_local, ImageID, "
                             u"HasDevelopAdjustments,IsBlackWhite, HistorySettingsID, Text, "
                             u"LastEditDate) VALUES (%d,%d, %d, %d, %d, %s, %s)"
                             % (setting, clip, has_adjust, black_white, step, quote(text),
                                quote(date)))
            self._set_counter(setting)
        return [setting, has_adjust, text, black_white]

    def GetDevelopSetting(self, clip):
        row = self.cur.execute(u"SELECT HasDevelopAdjustments, HistorySettingsID, Text, "
                               u"IsBlackWhite FROM ImageDevelopSetting WHERE ImageID = %d"
                               % clip).fetchone()
        return None if row is None else [row[0], row[1], row[2], row[3]]

    def ReadHistoryEx(self, ids, fields):
        if not ids or not fields:
            return None
        columns = [HISTORY_COLUMNS[f & 0xfff] for f in fields if (f & 0xfff) < 9]
        if dbam.PY_HISTORY_IDLOCAL not in fields:
            columns.append("id_local")
        positions = dict((name, i + 1) for i, name in reversed(list(enumerate(columns))))
        sql = (u"SELECT ImageID , " + u", ".join(columns) +
               u" FROM ImageDevelopHistoryStep WHERE ImageID IN (" +
               u",".join(u"%d" % i for i in ids) + u")")
        ints, texts = [], []
        for f in fields:
            index = f & 0xfff
            if (f & 0xf0000000) != dbam.PY_HISTORY_FIELD or not 1 <= index <= 8:
                continue
            name = HISTORY_COLUMNS[index]
            if f & TEXT_BIT:
                texts.append((name, positions[name]))
            elif f & INT_BIT:
                ints.append((name, positions[name]))
        step_at = positions["id_local"]
        # Integers first, then texts: a name in both ends with the text.
        names = [name for name, _ in ints + texts]
        at = [i for _, i in ints + texts]
        if len(at) > 1:
            pick = operator.itemgetter(*at)
        else:
            pick = lambda row: tuple(row[i] for i in at)  # noqa: E731
        clips = {}
        for row in self.cur.execute(sql):
            clips.setdefault(row[0], {})[row[step_at]] = dict(zip(names, pick(row)))
        return dict((i, clips.get(i, {})) for i in ids)


def compare(name, module_fn, stdlib_fn, iterations, warmup, sync, goal50, goal99):
    mod, ref = [], []
    for _ in range(ROUNDS):
        mod.append(bs.measure(module_fn, iterations, warmup))
        ref.append(bs.measure(stdlib_fn, iterations, warmup))
        sync()
    m50, m99 = bs.median([r[0] for r in mod]), bs.median([r[1] for r in mod])
    s50, s99 = bs.median([r[0] for r in ref]), bs.median([r[1] for r in ref])
    bs.report(name + " (module)", m50, m99)
    bs.report(name + " (stdlib sqlite3)", s50, s99)
    ok = m50 / s50 <= goal50 and (goal99 is None or m99 / s99 <= goal99)
    print("    ratio p50 %.2fx (goal <= %.1fx)  p99 %.2fx%s  %s"
          % (m50 / s50, goal50, m99 / s99,
             "" if goal99 is None else " (goal <= %.1fx)" % goal99, "ok" if ok else "MISSED"))
    return ok


def main():
    print("Python %d.%d, SQLite %s" % (sys.version_info[0], sys.version_info[1],
                                        sqlite3.sqlite_version))
    folder = tempfile.mkdtemp(prefix="dbaccess-bench-")
    module_path = os.path.join(folder, u"module.db")
    stdlib_path = os.path.join(folder, u"stdlib.db")
    mgr = dbam.PyDBAccessMgr(1)
    ref = None
    try:
        assert mgr.CreateDB(module_path, 0) == 1
        mgr.CloseDB()
        last_steps = populate(module_path)
        shutil.copyfile(module_path, stdlib_path)
        assert mgr.OpenDB(module_path) == 1
        ref = Reference(stdlib_path)
        print("catalogue: %d clips x %d steps, one clip with %d steps"
              % (CLIPS, STEPS, LONG_STEPS))

        def sync():
            mgr.Sync()
            ref.sync()

        # Both sides must answer alike before they are timed.
        assert mgr.ReadHistory(LONG_CLIP) == ref.ReadHistory(LONG_CLIP)
        assert mgr.GetDevelopSetting(7) == ref.GetDevelopSetting(7)
        sample = list(range(1, 1001))
        assert mgr.ReadHistoryEx(sample, HISTORY_FIELDS) == ref.ReadHistoryEx(sample,
                                                                                HISTORY_FIELDS)

        def adder(target):
            clips = itertools.cycle(range(1, CLIPS + 1))
            return lambda: target.AddHistoryStep(next(clips), u"Contrast +5 'soft'", u"%s",
                                                 u"Contrast", 1, 0, u"5", u"5")

        # Clip after clip, as the editor's clips are graded: no statement text
        # comes back soon enough for either side's statement cache to keep it.
        def setter(target):
            clips = itertools.cycle(range(1, CLIPS + 1))

            def update():
                clip = next(clips)
                return target.UpdateDevelopSetting(clip, last_steps[clip], u"2026-12-24 11:00")
            return update

        def getter(target):
            clips = itertools.cycle(range(1, CLIPS + 1))
            return lambda: target.GetDevelopSetting(next(clips))

        results = [
            compare("AddHistoryStep", adder(mgr), adder(ref), 4000, 400, sync, 0.9, 1.5),
            compare("ReadHistory, 50 steps", lambda: mgr.ReadHistory(LONG_CLIP),
                    lambda: ref.ReadHistory(LONG_CLIP), 4000, 400, sync, 0.9, 1.5),
            compare("UpdateDevelopSetting", setter(mgr), setter(ref), 4000, 400, sync, 0.9, 1.5),
            compare("GetDevelopSetting", getter(mgr), getter(ref), 4000, 400, sync, 0.9, 1.5),
            compare("ReadHistoryEx, 1,000 clips, all fields",
                    lambda: mgr.ReadHistoryEx(sample, HISTORY_FIELDS),
                    lambda: ref.ReadHistoryEx(sample, HISTORY_FIELDS), 20, 3, sync, 1.0, None),
        ]
        print("all goals met" if all(results) else "some goals MISSED")
    finally:
        mgr.Destroy()
        if ref is not None:
            ref.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
