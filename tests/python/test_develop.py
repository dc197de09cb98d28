# -*- coding: utf-8 -*-
"""Develop history steps and develop settings, synchronous and asynchronous."""
from __future__ import print_function

import sys
import threading
import unittest

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase

AWKWARD_TEXTS = (
    u"O'Brien's ''grade''",
    u"say \"cheese\"; DROP TABLE Video; --",
    u"two\nlines\r\n\ttabbed \x01\x1f",
    u"caf\u00e9 \u4e2d\u6587 \U0001F3AC\U0001D11E",
    u"\ufeffa mark first, \u00ff\u0100 \ud7ff\ue000 \uffff",
    u"",
)

HISTORY_FIELDS = (
    dbam.PY_HISTORY_IDLOCAL, dbam.PY_HISTORY_DATECREATED, dbam.PY_HISTORY_HASDEVELOPADJUSTMENTS,
    dbam.PY_HISTORY_ISBLACKWHITE, dbam.PY_HISTORY_FORMATING, dbam.PY_HISTORY_NAME,
    dbam.PY_HISTORY_RELVALUESTRING, dbam.PY_HISTORY_TEXT, dbam.PY_HISTORY_VALUESTRING,
)
EVENT = "Async function callback event"
TIMEOUT = 30  # a safety net only: every wait ends on its event


def step_texts(text):
    """The five texts AddHistoryStep is given for `text`, in its order."""
    return text, u"F:" + text, u"N:" + text, u"R:" + text, u"V:" + text


class DevelopTestCase(CatalogueTestCase):
    def setUp(self):
        super(DevelopTestCase, self).setUp()
        self.db = self.new_catalogue()

    def add(self, clip, text=u"step", has_adjust=1, black_white=0):
        t, f, n, r, v = step_texts(text)
        return self.mgr.AddHistoryStep(clip, t, f, n, has_adjust, black_white, r, v)

    def stored(self, sql, *params):
        self.mgr.Sync()
        return self.query(self.db, sql, *params)


class History(DevelopTestCase):
    def test_add_history_step_returns_the_new_id_and_the_texts(self):
        self.assertEqual(self.add(5, u"first"),
                         [2, u"F:first", u"N:first", u"first", u"R:first", u"V:first"])
        self.assertEqual(self.add(5, u"second", 0, 1)[0], 3)
        self.assertEqual(
            self.stored("SELECT id_local, ImageID, HasDevelopAdjustments, IsBlackWhite, Text "
                        "FROM ImageDevelopHistoryStep ORDER BY id_local"),
            [(2, 5, 1, 0, u"first"), (3, 5, 0, 1, u"second")])

    def test_add_history_step_without_an_id_counter_returns_none(self):
        self.mgr.CloseDB()
        self.execute(self.db, "DELETE FROM VariableTable WHERE Name = 'LocalID_Counter'")
        self.mgr.OpenDB(self.db)
        self.assertIsNone(self.add(5))
        self.assertEqual(self.stored("SELECT count(*) FROM ImageDevelopHistoryStep"), [(0,)])

    def test_texts_round_trip_exactly(self):
        ids = [self.add(7, text)[0] for text in AWKWARD_TEXTS]
        history = self.mgr.ReadHistory(7)
        self.assertEqual(len(history), len(AWKWARD_TEXTS))
        for step_id, text, row in zip(ids, AWKWARD_TEXTS, history):
            with self.subTest(text=text):
                t, f, n, r, v = step_texts(text)
                self.assertEqual(row, [step_id, f, n, t, r, v])
                self.assertEqual(self.mgr.GetHistoryTextByHistoryID(step_id), (7, text))
        self.assertEqual(self.mgr.GetLatestHistoryTextByImageID(7), AWKWARD_TEXTS[-1])
        # Through the file too, after closing and opening it again.
        self.mgr.CloseDB()
        self.mgr.OpenDB(self.db)
        self.assertEqual([row[3] for row in self.mgr.ReadHistory(7, True)], list(AWKWARD_TEXTS))
        self.assertEqual(self.query(self.db, "SELECT Text FROM ImageDevelopHistoryStep "
                                             "ORDER BY id_local"),
                         [(t,) for t in AWKWARD_TEXTS])

    def test_texts_cross_to_and_from_the_module_as_the_codec_carries_them(self):
        # AddHistoryStep hands its texts back from its own UTF-16 record: both
        # conversions, with nothing stored between. Lengths around 64 units
        # and single characters take the different ways through; a lone
        # surrogate comes back as the codec decodes it (U+FFFD).
        surrogates = "surrogatepass" if sys.version_info[0] >= 3 else "strict"

        def codec(text):
            return text.encode("utf-16-le", surrogates).decode("utf-16-le", "replace")

        cases = [u"", u"5", u"\u00e9", u"\u0100", u"\U0001F3AC", u"x" * 63, u"y" * 64,
                 u"z" * 65, u"\u4e2d" * 200, u"a" * 63 + u"\U0001F3AC", u"b" * 70 + u"\ud800",
                 u"\ud800", u"lone low \udc00 inside", u"\udbff", u"\ud83d\ude00",
                 u"c" * 80 + u"\udfff\ud800", u"\U0001F3AC then \u00e9 and \U0001D11E after"]
        for text in cases:
            with self.subTest(text=repr(text)):
                expected = codec(text)
                step = self.add(9, text)
                self.assertEqual(step[1:], [u"F:" + expected, u"N:" + expected, expected,
                                            u"R:" + expected, u"V:" + expected])
                for value in step[1:]:
                    self.assertIs(type(value), type(u""))
                if u"\ufffd" not in expected:
                    self.assertEqual(self.mgr.ReadHistory(9)[-1][3], expected)

    def test_read_history_with_and_without_text(self):
        a = self.add(4, u"a")[0]
        self.add(5, u"other clip")
        b = self.add(4, u"b")[0]
        self.assertEqual(self.mgr.ReadHistory(4, False),
                         [[a, u"F:a", u"N:a", u"R:a", u"V:a"], [b, u"F:b", u"N:b", u"R:b", u"V:b"]])
        self.assertEqual([len(row) for row in self.mgr.ReadHistory(4, True)], [6, 6])
        self.assertIsNone(self.mgr.ReadHistory(6))
        self.assertIsNone(self.mgr.GetHistoryTextByHistoryID(999))
        # A clip without steps has an empty latest text, not None.
        self.assertEqual(self.mgr.GetLatestHistoryTextByImageID(6), u"")

    def test_read_history_ex_nests_clip_step_and_fields(self):
        a = self.add(5, u"a", 1, 0)[0]
        b = self.add(5, u"b", 0, 1)[0]
        self.add(6, u"not asked for")
        c = self.add(9, u"c'd", 1, 1)[0]
        got = self.mgr.ReadHistoryEx([5, 9, 12], [dbam.PY_HISTORY_NAME,
                                                  dbam.PY_HISTORY_HASDEVELOPADJUSTMENTS])
        self.assertEqual(got, {
            5: {a: {u"HasDevelopAdjustments": 1, u"Name": u"N:a"},
                b: {u"HasDevelopAdjustments": 0, u"Name": u"N:b"}},
            9: {c: {u"HasDevelopAdjustments": 1, u"Name": u"N:c'd"}},
            12: {},
        })
        # Every field; the step id is the key and never a value.
        every = self.mgr.ReadHistoryEx([9], list(HISTORY_FIELDS))
        self.assertEqual(every, {9: {c: {
            u"DateCreated": 0, u"HasDevelopAdjustments": 1, u"IsBlackWhite": 1,
            u"Formating": u"F:c'd", u"Name": u"N:c'd", u"RelValueString": u"R:c'd",
            u"Text": u"c'd", u"ValueString": u"V:c'd"}}})

    def test_read_history_ex_orders_keys_integers_first_then_texts(self):
        a = self.add(5, u"a", 1, 0)[0]
        b = self.add(5, u"b", 0, 1)[0]
        # Name asked for as a text and as an integer: it keeps the integers'
        # place and takes the text. Clips and steps come in list and id order.
        name_as_int = dbam.PY_HISTORY_FIELD | dbam.PY_FIELD_TYPE_INT | 5
        got = self.mgr.ReadHistoryEx([6, 5], [dbam.PY_HISTORY_VALUESTRING, dbam.PY_HISTORY_NAME,
                                              dbam.PY_HISTORY_ISBLACKWHITE, name_as_int,
                                              dbam.PY_HISTORY_DATECREATED])
        steps = got[5]
        expected = [(u"DateCreated", 0), (u"IsBlackWhite", 1), (u"Name", u"N:b"),
                    (u"ValueString", u"V:b")]
        self.assertEqual(sorted(got), [5, 6])
        self.assertEqual(sorted(steps[b].items()), expected)
        if sys.version_info >= (3, 7):  # dictionaries keep their order
            self.assertEqual(list(got), [6, 5])
            self.assertEqual(list(steps), [a, b])
            self.assertEqual(list(steps[b].items()), expected)

    def test_read_history_ex_with_odd_field_and_id_lists(self):
        a = self.add(5)[0]
        cases = (
            ("develop-setting field", [dbam.PY_DEVSETTING_TEXT]),
            ("index past the table", [dbam.PY_HISTORY_FIELD | dbam.PY_FIELD_TYPE_WSTRING | 9]),
            ("no type flag", [dbam.PY_HISTORY_FIELD | 5]),
            ("a non-integer field", [u"Name"]),
        )
        for label, fields in cases:
            with self.subTest(label=label):
                self.assertEqual(self.mgr.ReadHistoryEx([5], fields), {5: {a: {}}})
        # Items that are not integers read as clip 0.
        self.assertEqual(self.mgr.ReadHistoryEx([u"5", None], [dbam.PY_HISTORY_NAME]), {0: {}})
        for ids, fields in (([], [dbam.PY_HISTORY_NAME]), ([5], []), (None, [1]), ((5,), [1])):
            with self.subTest(ids=ids, fields=fields):
                self.assertIsNone(self.mgr.ReadHistoryEx(ids, fields))

    def test_update_history_text_only_for_a_step_of_the_clip(self):
        a = self.add(5, u"a")[0]
        b = self.add(6, u"b")[0]
        self.assertEqual(self.mgr.UpdateHistoryText(5, b, u"steal"), 0)
        self.assertEqual(self.mgr.UpdateHistoryText(5, 999, u"nothing"), 0)
        for text in AWKWARD_TEXTS:
            with self.subTest(text=text):
                self.assertEqual(self.mgr.UpdateHistoryText(5, a, text), 1)
                self.assertEqual(self.mgr.GetHistoryTextByHistoryID(a), (5, text))
        self.assertEqual(self.mgr.GetHistoryTextByHistoryID(b), (6, u"b"))

    def test_update_latest_history_text_reports_a_clip_without_steps(self):
        self.add(5, u"one")
        self.add(5, u"two")
        self.assertEqual(self.mgr.UpdateLatestHistoryText(5, u"it's two"), 1)
        self.assertEqual([row[3] for row in self.mgr.ReadHistory(5)], [u"one", u"it's two"])
        self.assertEqual(self.mgr.UpdateLatestHistoryText(8, u"none"), 0)
        self.assertEqual(self.stored("SELECT count(*) FROM ImageDevelopHistoryStep"), [(2,)])

    def test_undo_then_a_new_edit_drops_the_redo_tail(self):
        s = [self.add(5, u"edit %d" % i)[0] for i in range(4)]
        other = self.add(6)[0]
        # Undo to the second step, then edit: the two later steps go.
        self.assertEqual(self.mgr.DeleteHistory(5, s[1]), 1)
        new = self.add(5, u"new edit")[0]
        self.assertEqual([row[0] for row in self.mgr.ReadHistory(5)], [s[0], s[1], new])
        self.assertGreater(new, other)
        # The latest step: nothing goes; 0: everything goes.
        self.mgr.DeleteHistory(5, new)
        self.assertEqual(len(self.mgr.ReadHistory(5)), 3)
        self.mgr.DeleteHistory(5, 0)
        self.assertIsNone(self.mgr.ReadHistory(5))
        self.assertEqual([row[0] for row in self.mgr.ReadHistory(6)], [other])


class DevelopSettings(DevelopTestCase):
    def test_the_two_fillings_of_the_setting_result(self):
        s1 = self.add(5, u"Exposure +1", 1, 0)[0]
        s2 = self.add(5, u"B&W 'mono'", 0, 1)[0]
        setting = self.mgr.UpdateDevelopSetting(5, s1, u"2026-12-24 10:00")
        # [setting row id, HasDevelopAdjustments, Text, IsBlackWhite]
        self.assertEqual(setting, [4, 1, u"Exposure +1", 0])
        # [HasDevelopAdjustments, HistorySettingsID, Text, IsBlackWhite]
        self.assertEqual(self.mgr.GetDevelopSetting(5), [1, s1, u"Exposure +1", 0])
        # The same row again, now naming the second step.
        self.assertEqual(self.mgr.UpdateDevelopSetting(5, s2, u"later \U0001F600"),
                         [4, 0, u"B&W 'mono'", 1])
        self.assertEqual(self.mgr.GetDevelopSetting(5), [0, s2, u"B&W 'mono'", 1])
        self.assertEqual(self.stored("SELECT id_local, HistorySettingsID, LastEditDate "
                                     "FROM ImageDevelopSetting"),
                         [(4, s2, u"later \U0001F600")])

    def test_unknown_step_or_clip(self):
        self.assertIsNone(self.mgr.UpdateDevelopSetting(5, 99, u"d"))
        self.assertIsNone(self.mgr.GetDevelopSetting(5))
        self.assertEqual(self.mgr.UpdateExistDevelopSetting(5, {u"IsBlackWhite": 1}), 0)
        self.assertEqual(self.stored("SELECT count(*) FROM ImageDevelopSetting"), [(0,)])
        self.assertEqual(self.stored("SELECT Value FROM VariableTable "
                                     "WHERE Name = 'LocalID_Counter'"), [(1,)])

    def test_update_exist_develop_setting_changes_only_what_it_is_given(self):
        step = self.add(5, u"Base", 1, 0)[0]
        self.mgr.UpdateDevelopSetting(5, step, u"d")
        cases = (
            ("empty", {}, [1, step, u"Base", 0]),
            ("not a dictionary", [(u"IsBlackWhite", 1)], [1, step, u"Base", 0]),
            ("IsBlackWhite only", {u"IsBlackWhite": True}, [1, step, u"Base", 1]),
            ("a byte string", {"HasDevelopAdjustments": 0, b"Text": u"caf\u00e9 \U0001F600".encode("utf-8")},
             [0, step, u"caf\u00e9 \U0001F600", 1]),
            ("a unicode text", {u"Text": u"it's \U0001D11E"}, [0, step, u"it's \U0001D11E", 1]),
            ("wrong value types", {u"IsBlackWhite": 0.0, u"HasDevelopAdjustments": u"1",
                                   u"Text": 5, 7: u"x", u"HistorySettingsID": 99,
                                   u"LastEditDate": u"never"},
             [0, step, u"it's \U0001D11E", 1]),
        )
        for label, values, expected in cases:
            with self.subTest(label=label):
                self.assertEqual(self.mgr.UpdateExistDevelopSetting(5, values), 1)
                self.assertEqual(self.mgr.GetDevelopSetting(5), expected)
        self.assertEqual(self.stored("SELECT HistorySettingsID, LastEditDate "
                                     "FROM ImageDevelopSetting"), [(step, u"d")])

    def test_get_develop_setting_ex_reports_every_requested_clip(self):
        self.mgr.UpdateDevelopSetting(5, self.add(5, u"T5", 1, 1)[0], u"when")
        self.mgr.UpdateDevelopSetting(6, self.add(6, u"T6", 0, 0)[0], u"then")
        self.mgr.Sync()
        self.execute(self.db, "UPDATE ImageDevelopSetting SET Grayscale = 1, "
                              "BeforeSettingsIDCache = 'cache' WHERE ImageID = 5")
        fields = [dbam.PY_DEVSETTING_GRAYSCALE, dbam.PY_DEVSETTING_BEFORESETTINGIDCACHE,
                  dbam.PY_DEVSETTING_ISBLACKWHITE, dbam.PY_DEVSETTING_TEXT,
                  dbam.PY_DEVSETTING_LASTEDITDATE, dbam.PY_HISTORY_NAME]
        self.assertEqual(self.mgr.GetDevelopSettingEx([5, 6, 7], fields), {
            # The Grayscale column, under the key callers know.
            5: {u"GrayScale": u"1", u"BeforeSettingsIDCache": u"cache", u"IsBlackWhite": 1,
                u"Text": u"T5", u"LastEditDate": u"when"},
            6: {u"GrayScale": u"", u"BeforeSettingsIDCache": u"", u"IsBlackWhite": 0,
                u"Text": u"T6", u"LastEditDate": u"then"},
            7: {},
        })
        self.assertIsNone(self.mgr.GetDevelopSettingEx([], fields))
        self.assertIsNone(self.mgr.GetDevelopSettingEx([5], []))


class Asynchronous(DevelopTestCase):
    def setUp(self):
        super(Asynchronous, self).setUp()
        self.events = []
        self.cond = threading.Condition()
        self.mgr.SetPyCallback(self.callback)

    def callback(self, *args):
        with self.cond:
            self.events.append(args)
            self.cond.notify_all()

    def wait_until(self, done, what):
        """The events once `done(events)` holds; waits for the callbacks."""
        with self.cond:
            waited = 0
            while not done(self.events):
                self.assertLess(waited, TIMEOUT, "no %s: %r" % (what, self.events))
                self.cond.wait(1)
                waited += 1
            return list(self.events)

    def wait_for(self, param1):
        """The events up to the one whose first caller value is `param1`."""
        return self.wait_until(lambda events: any(e[1] == param1 for e in events),
                               "callback for %r" % (param1,))

    def test_read_history_ex_arrives_as_a_four_tuple_under_514(self):
        a = self.add(5, u"x'y")[0]
        fields = [dbam.PY_HISTORY_TEXT, dbam.PY_HISTORY_ISBLACKWHITE]
        expected = self.mgr.ReadHistoryEx([5, 8], fields)
        self.assertEqual(expected, {5: {a: {u"IsBlackWhite": 0, u"Text": u"x'y"}}, 8: {}})
        self.assertEqual(self.mgr.AsyncReadHistoryEx(7, 9, [5, 8], fields), 1)
        self.assertEqual(self.wait_for(7), [(EVENT, 7, 9, {514: expected})])
        self.assertIs(type(self.events[0][0]), str)

    def test_develop_setting_ex_arrives_under_512(self):
        self.mgr.UpdateDevelopSetting(5, self.add(5, u"T")[0], u"d")
        fields = [dbam.PY_DEVSETTING_TEXT, dbam.PY_DEVSETTING_HISTORYSETTINGID,
                  dbam.PY_DEVSETTING_GRAYSCALE]
        expected = self.mgr.GetDevelopSettingEx([5, 6], fields)
        self.assertEqual(expected, {5: {u"Text": u"T", u"HistorySettingsID": 2,
                                        u"GrayScale": u""}, 6: {}})
        self.assertEqual(self.mgr.AsyncGetDevelopSettingEx(-1, 2, [5, 6], fields), 1)
        self.assertEqual(self.wait_for(-1), [(EVENT, -1, 2, {512: expected})])

    def test_refused_calls_queue_nothing_and_each_result_comes_once(self):
        self.add(5)
        for ids, fields in (([], [dbam.PY_HISTORY_TEXT]), ([5], []), (None, None)):
            with self.subTest(ids=ids, fields=fields):
                self.assertEqual(self.mgr.AsyncReadHistoryEx(1, 1, ids, fields), 0)
                self.assertEqual(self.mgr.AsyncGetDevelopSettingEx(1, 1, ids, fields), 0)
        # Queue order is delivery order: a refused call would have come first.
        for n in range(2, 6):
            self.mgr.AsyncReadHistoryEx(n, 0, [5], [dbam.PY_HISTORY_TEXT])
            self.mgr.AsyncGetDevelopSettingEx(n, 1, [5], [dbam.PY_DEVSETTING_TEXT])
        events = self.wait_until(lambda events: len(events) >= 8, "eight callbacks")
        self.assertEqual([(e[1], e[2], list(e[3])) for e in events],
                         [(n, k, [514 if k == 0 else 512]) for n in range(2, 6) for k in (0, 1)])

    def test_after_destroy_the_methods_return_their_failure_values(self):
        self.mgr.Destroy()
        self.assertIsNone(self.add(5))
        self.assertIsNone(self.mgr.ReadHistory(5))
        self.assertIsNone(self.mgr.ReadHistoryEx([5], [dbam.PY_HISTORY_TEXT]))
        self.assertIsNone(self.mgr.GetDevelopSetting(5))
        self.assertIsNone(self.mgr.GetDevelopSettingEx([5], [dbam.PY_DEVSETTING_TEXT]))
        self.assertEqual(self.mgr.UpdateHistoryText(5, 2, u"t"), 0)
        self.assertEqual(self.mgr.DeleteHistory(5, 0), 0)
        self.assertEqual(self.mgr.AsyncReadHistoryEx(1, 2, [5], [dbam.PY_HISTORY_TEXT]), 0)
        self.assertEqual(self.mgr.AsyncGetDevelopSettingEx(1, 2, [5], [dbam.PY_DEVSETTING_TEXT]), 0)


if __name__ == "__main__":
    unittest.main()
