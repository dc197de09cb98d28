# -*- coding: utf-8 -*-
"""Strokes, selection masks, magic masks and tracking data: every payload
form byte for byte, the sizes that come with byte strings, the magic-mask
rules and the clean-up of what nothing uses."""
from __future__ import print_function

import hashlib
import random
import sys
import unittest

import PyDBAccessMgr as dbam
from catalogue_support import CatalogueTestCase

PY3 = sys.version_info[0] >= 3
text_type = str if PY3 else unicode  # noqa: F821 (Python 2.7)
# What the interpreter's sqlite3 gives for a blob (a buffer on 2.7).
BLOB_TYPES = (bytes, memoryview) if PY3 else (bytes, buffer)  # noqa: F821


def byte_range(n):
    return bytes(bytearray(i % 256 for i in range(n)))


def random_bytes(n, seed):
    r = random.Random(seed)
    return bytes(bytearray(r.getrandbits(8) for _ in range(n)))


# Byte payloads that must come back exactly: zero bytes, bytes that are no
# UTF-8, every byte value, nothing, a megabyte.
BYTE_PAYLOADS = (
    b"",
    b"\x00",
    b"\x00\x01\x00\x00",
    b"\xff\xfe not UTF-8 \xc3\x28 \x80",
    byte_range(256),
    random_bytes(1 << 20, 7),
)

# Text payloads as stored (UTF-8 bytes) and read back (unicode).
TEXT_PAYLOADS = (
    (b"plain", u"plain"),
    (u"caf\u00e9 \u20ac 5 \U0001F3AC, it's \"quoted\"".encode("utf-8"),
     u"caf\u00e9 \u20ac 5 \U0001F3AC, it's \"quoted\""),
    (b"", u""),
    (b"cut\x00here", u"cut"),
    # What is no UTF-8 becomes U+FFFD on the way in.
    (b"bad \xff byte", u"bad \ufffd byte"),
    (b"'); DROP TABLE SelectionMask; --", u"'); DROP TABLE SelectionMask; --"),
)


class MaskTestCase(CatalogueTestCase):
    def setUp(self):
        super(MaskTestCase, self).setUp()
        self.db = self.new_catalogue()

    def rows(self, sql, *params):
        """Rows of the file as the module last committed it, blobs as bytes."""
        self.mgr.Sync()
        return [tuple(bytes(v) if isinstance(v, BLOB_TYPES) else v for v in row)
                for row in self.query(self.db, sql, *params)]

    def count(self, table):
        return self.rows("SELECT count(*) FROM " + table)[0][0]


class StrokeTest(MaskTestCase):
    def test_strokes_round_trip_by_clip_and_by_id(self):
        brush, tooth = dbam.STROKE_TYPE_BRUSH, dbam.STROKE_TYPE_TOOTH
        parameter = u"size=3; it's \"soft\"\n\U0001F600"
        points = u"1,2;3,4'); DROP TABLE Stroke; --"
        self.assertEqual(self.mgr.InsertStroke(11, 5, brush, parameter, points), 1)
        self.assertEqual(self.mgr.InsertStroke(12, 5, brush, u"", u""), 1)
        self.assertEqual(self.mgr.InsertStroke(13, 5, tooth, u"t", u""), 1)
        self.assertEqual(self.mgr.InsertStroke(14, 6, brush, u"other clip", u""), 1)
        got = self.mgr.GetStrokesByImageID(5, brush)
        self.assertEqual(got, {11: [5, brush, parameter, points], 12: [5, brush, u"", u""]})
        self.assertIsInstance(got[11][2], text_type)
        self.assertEqual(self.mgr.GetStrokesByStrokeIDs([11, 13, 14], brush),
                         {11: [5, brush, parameter, points], 14: [6, brush, u"other clip", u""]})
        for none in ((self.mgr.GetStrokesByImageID, 5, dbam.STROKE_TYPE_WRINKLE),
                     (self.mgr.GetStrokesByImageID, 99, brush),
                     (self.mgr.GetStrokesByStrokeIDs, [], brush),
                     (self.mgr.GetStrokesByStrokeIDs, [77], brush),
                     (self.mgr.GetStrokesByStrokeIDs, u"(11)", brush)):
            with self.subTest(call=none):
                self.assertIsNone(none[0](*none[1:]))

    def test_delete_takes_the_listed_strokes_of_the_type(self):
        for stroke in (1, 2, 3):
            self.mgr.InsertStroke(stroke, 5, 2048, u"p", u"s")
        self.mgr.InsertStroke(2, 5, 2050, u"same id, other type", u"")
        self.assertEqual(self.mgr.DeleteStrokesByStrokeIDs([], 2048), 1)
        self.assertEqual(self.mgr.DeleteStrokesByStrokeIDs(u"(1) OR 1=1", 2048), 1)
        self.assertEqual(self.count("Stroke"), 4)
        self.assertEqual(self.mgr.DeleteStrokesByStrokeIDs([1, 2], 2048), 1)
        self.assertEqual(self.rows("SELECT StrokeID, Type FROM Stroke ORDER BY id_local"),
                         [(3, 2048), (2, 2050)])


class SelectionMaskTest(MaskTestCase):
    def test_blocks_round_trip_byte_for_byte(self):
        for mask_id, payload in enumerate(BYTE_PAYLOADS, 1):
            with self.subTest(size=len(payload)):
                self.assertEqual(self.mgr.InsertSelectionMask(mask_id, 7, payload, len(payload)), 1)
                got = self.mgr.GetSelectionMaskByIDs([mask_id])
                self.assertEqual(got, {mask_id: [7, payload]})
                self.assertIs(type(got[mask_id][1]), bytes)
        # The flag given explicitly.
        self.assertEqual(self.mgr.InsertSelectionMask(50, 8, b"\x00x", 2, True), 1)
        self.assertEqual(self.mgr.GetSelectionMaskByIDs([50], True), {50: [8, b"\x00x"]})
        self.assertEqual(self.rows("SELECT DISTINCT typeof(SelectionMaskInfo) FROM SelectionMask"),
                         [(u"blob",)])

    def test_texts_round_trip_as_unicode(self):
        for mask_id, (stored, read) in enumerate(TEXT_PAYLOADS, 1):
            with self.subTest(stored=stored):
                self.assertEqual(
                    self.mgr.InsertSelectionMask(mask_id, 7, stored, len(stored), False), 1)
                got = self.mgr.GetSelectionMaskByIDs([mask_id], False)
                self.assertEqual(got, {mask_id: [7, read]})
                self.assertIsInstance(got[mask_id][1], text_type)
        self.assertEqual(self.rows("SELECT DISTINCT typeof(SelectionMaskInfo) FROM SelectionMask"),
                         [(u"text",)])

    def test_sizes_beyond_the_bytes_or_negative_write_nothing(self):
        for args in ((1, 7, b"abc", 4), (2, 7, b"abc", -1), (3, 7, b"", 1), (4, 7, None, 3),
                     (5, 7, None, 0, False), (6, 7, b"abc", 2 ** 31 - 1)):
            with self.subTest(args=args):
                self.assertEqual(self.mgr.InsertSelectionMask(*args), 0)
        self.assertEqual(self.count("SelectionMask"), 0)
        # A shorter size stores that many bytes; the text form reads the
        # whole text whatever the size says.
        self.assertEqual(self.mgr.InsertSelectionMask(1, 7, b"abcdef", 2), 1)
        self.assertEqual(self.mgr.InsertSelectionMask(2, 7, b"whole text", 0, False), 1)
        self.assertEqual(self.mgr.InsertSelectionMask(3, 7, None, 0), 1)
        self.assertEqual(self.mgr.GetSelectionMaskByIDs([1, 3]), {1: [7, b"ab"], 3: [7, b""]})
        self.assertEqual(self.mgr.GetSelectionMaskByIDs([2], False), {2: [7, u"whole text"]})

    def test_reading_in_the_other_form_gives_the_stored_bytes(self):
        self.mgr.InsertSelectionMask(1, 7, b"stored as text", 14, False)
        self.mgr.InsertSelectionMask(2, 7, b"as\x00block", 8)
        self.assertEqual(self.mgr.GetSelectionMaskByIDs([1, 2]),
                         {1: [7, b"stored as text"], 2: [7, b"as\x00block"]})
        self.assertEqual(self.mgr.GetSelectionMaskByIDs([1, 2], False),
                         {1: [7, u"stored as text"], 2: [7, u"as"]})

    def test_ids_and_the_largest_id(self):
        self.assertEqual(self.mgr.GetAvailableMaxSelectionMaskID(), 0)
        self.mgr.InsertSelectionMask(3, 1, b"a", 1)
        self.mgr.InsertSelectionMask(7, 2, b"b", 1, False)
        self.assertEqual(self.mgr.GetAvailableMaxSelectionMaskID(), 7)
        self.assertEqual(self.mgr.GetSelectionMaskByIDs([7, 3, 7]), {3: [1, b"a"], 7: [2, b"b"]})
        for ids in ([], [99], None, u"(3)", {3: 3}):
            with self.subTest(ids=ids):
                self.assertEqual(self.mgr.GetSelectionMaskByIDs(ids), {})

    def test_a_hundred_megabytes(self):
        payload = b"\x00\xff" * (50 << 20)
        self.assertEqual(self.mgr.InsertSelectionMask(1, 1, payload, len(payload)), 1)
        got = self.mgr.GetSelectionMaskByIDs([1])[1][1]
        self.assertEqual(len(got), len(payload))
        self.assertEqual(hashlib.sha1(got).hexdigest(), hashlib.sha1(payload).hexdigest())


def selection(mask=1, incremental=0, step=0, blob=1, **more):
    values = {"MaskID": mask, "IncrementalID": incremental, "StrokeStep": step,
              "SaveInBlob": blob}
    for name in ("SelectionStroke", "SelectionMask"):
        if name in more:
            values[name] = more.pop(name)
            values[name + "Length"] = len(values[name])
    values.update(more)
    return values


class MagicMaskTest(MaskTestCase):
    def test_equal_rows_are_refused_and_ids_count_per_clip(self):
        self.assertEqual(self.mgr.InsertMagicSelectionStroke(5, selection(SelectionStroke=b"s")), 1)
        self.assertEqual(
            self.mgr.InsertMagicSelectionStroke(5, selection(step=1, SelectionStroke=b"s")), 2)
        self.assertEqual(self.mgr.InsertMagicSelectionStroke(6, selection(SelectionStroke=b"s")), 1)
        # The same clip, mask, incremental id and step, whatever else differs.
        again = selection(step=1, SelectionStroke=b"other", SelectionMask=b"m", ReferenceID=4)
        self.assertEqual(self.mgr.InsertMagicSelectionStroke(5, again), 0)
        self.assertEqual(self.mgr.InsertMagicSelectionMask(5, again), 0)
        self.assertEqual(self.rows("SELECT ImageID, SelectionID, SelectionStroke, SelectionMask "
                                   "FROM MagicMask ORDER BY id_local"),
                         [(5, 1, b"s", None), (5, 2, b"s", None), (6, 1, b"s", None)])
        # Another incremental id is another row.
        self.assertEqual(self.mgr.InsertMagicSelectionMask(5, selection(incremental=1)), 3)

    def test_blocks_round_trip_through_the_reference(self):
        stroke, mask = b"st\x00roke \xff", b"\x00mask\x00"
        target = selection(mask=4, incremental=2, step=3, SelectionStroke=stroke,
                           SelectionMask=mask, RefOffset=-6)
        self.assertEqual(self.mgr.InsertMagicSelectionMask(9, target), 1)
        self.assertEqual(self.mgr.InsertMagicSelectionStroke(9, selection(step=9, ReferenceID=1)), 2)
        expected = {"ImageID": 9, "MaskID": 4, "IncrementalID": 2, "StrokeStep": 3,
                    "SelectionStroke": stroke, "SelectionMask": mask, "ReferenceID": 0,
                    "RefOffset": -6}
        got = self.mgr.GetReferenceMaskBySelectionID(9, 2)
        self.assertEqual(got, expected)
        self.assertIs(type(got["SelectionStroke"]), bytes)
        self.assertEqual(self.mgr.GetReferenceMaskBySelectionID(9, 2, True), expected)
        # Read as texts: up to the first zero byte.
        as_text = dict(expected, SelectionStroke=u"st", SelectionMask=u"")
        self.assertEqual(self.mgr.GetReferenceMaskBySelectionID(9, 2, False), as_text)

    def test_lengths_choose_the_bytes_and_never_reach_past_them(self):
        values = selection(SelectionStroke=b"ab\x00cd\x00\x00ef", SelectionMask=b"mask")
        values["SelectionStrokeLength"] = 5
        self.assertEqual(self.mgr.InsertMagicSelectionMask(1, values), 1)
        self.assertEqual(self.rows("SELECT SelectionStroke, SelectionMask FROM MagicMask"),
                         [(b"ab\x00cd", b"mask")])
        refused = (("SelectionStrokeLength", 100), ("SelectionStrokeLength", -1),
                   ("SelectionMaskLength", 5), ("SelectionMaskLength", -2 ** 31))
        for step, (name, length) in enumerate(refused, 1):
            with self.subTest(name=name, length=length):
                values = selection(step=step, SelectionStroke=b"abc", SelectionMask=b"mask")
                values[name] = length
                self.assertEqual(self.mgr.InsertMagicSelectionMask(1, values), 0)
        # A stroke insert does not look at the mask's length.
        values = selection(step=20, SelectionStroke=b"abc", SelectionMaskLength=99)
        self.assertEqual(self.mgr.InsertMagicSelectionStroke(1, values), 2)
        self.assertEqual(self.count("MagicMask"), 2)

    def test_texts_round_trip_and_the_mask_comes_back_as_points(self):
        values = selection(blob=0, SelectionStroke=u"stroke \u20ac'".encode("utf-8"),
                           SelectionMask=b"2,0.5,1,2,3,4.25,0,")
        self.assertEqual(self.mgr.InsertMagicSelectionMask(3, values), 1)
        self.assertEqual(self.rows("SELECT typeof(SelectionStroke), typeof(SelectionMask) "
                                   "FROM MagicMask"), [(u"text", u"text")])
        got = self.mgr.GetMagicSelectionMaskBySelectionIDs(3, [1, 2])
        self.assertEqual(got, {1: {"ImageID": 3, "MaskID": 1, "IncrementalID": 0,
                                   "StrokeStep": 0, "SelectionStroke": u"stroke \u20ac'",
                                   "SelectionMask": [(0.5, 1.0, 2.0), (3.0, 4.25, 0.0)],
                                   "ReferenceID": 0, "RefOffset": 0}})
        self.assertIsInstance(got[1]["SelectionStroke"], text_type)
        for ids in ([], [5], None, {1: 1}):
            with self.subTest(ids=ids):
                self.assertEqual(self.mgr.GetMagicSelectionMaskBySelectionIDs(3, ids), {})
        self.assertEqual(self.mgr.GetMagicSelectionMaskBySelectionIDs(4, [1]), {})

    def test_mask_texts_parse_into_points(self):
        cases = (
            (b"2,0.5,1,2,3,4.25,0,", [(0.5, 1.0, 2.0), (3.0, 4.25, 0.0)]),
            (b"1,1,2,3,4,5,6", [(1.0, 2.0, 3.0)]),      # reading stops at the count
            (b"2,1,2", []),                              # not whole points
            (b"2,1,2,3", []),                            # a point short
            (b"0", []),
            (b",,,", []),
            (b"1,,1,,,2,3,,", [(1.0, 2.0, 3.0)]),        # empty tokens skipped
            (b"", []),
            (b"-1,1,2,3", []),
            (b"junk", []),
            (b"1,x,2y,-3e2", [(0.0, 2.0, -300.0)]),
            (b"2147483647,1,2,3", []),                   # a count the text cannot hold
            (b"99999999999999999999999,1,2,3", []),
            (b"1,1,2,3\x00,4,5,6", [(1.0, 2.0, 3.0)]),
        )
        for step, (text, points) in enumerate(cases):
            with self.subTest(text=text):
                self.assertEqual(self.mgr.InsertMagicSelectionMask(
                    8, selection(step=step, blob=0, SelectionMask=text)), step + 1)
                got = self.mgr.GetMagicSelectionMaskBySelectionIDs(8, [step + 1])
                self.assertEqual(got[step + 1]["SelectionMask"], points)

    def test_update_mask_stores_the_point_text(self):
        self.mgr.InsertMagicSelectionMask(2, selection(SelectionMask=b"old"))
        self.assertEqual(self.mgr.UpdateMagicSelectionMask(2, 1, [(0.5, 1, 2), (3, 4.25, 0.0)]), 1)
        self.assertEqual(self.rows("SELECT SelectionMask FROM MagicMask"),
                         [(u"2,0.5,1,2,3,4.25,0,",)])
        # Items that are not three numbers are the point (0, 0, 0).
        self.assertEqual(self.mgr.UpdateMagicSelectionMask(
            2, 1, [(1.0, 2.0), [1, 2, 3], (u"1", 2, 3), (None, 1, 1), 7, (1, 2, 3)]), 1)
        self.assertEqual(self.rows("SELECT SelectionMask FROM MagicMask"),
                         [(u"6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,2,3,",)])
        self.assertEqual(self.mgr.UpdateMagicSelectionMask(2, 1, []), 1)
        self.assertEqual(self.rows("SELECT SelectionMask FROM MagicMask"), [(u"",)])
        # No such selection, or points that are no list: nothing written.
        self.assertEqual(self.mgr.UpdateMagicSelectionMask(2, 9, [(1, 2, 3)]), 0)
        for points in (None, ((1, 2, 3),), {1: (1, 2, 3)}):
            with self.subTest(points=points):
                self.assertEqual(self.mgr.UpdateMagicSelectionMask(2, 1, points), 0)
        self.assertEqual(self.rows("SELECT SelectionMask FROM MagicMask"), [(u"",)])

    def test_reference_ids_and_maxima(self):
        for incremental, step in ((1, 4), (7, 2), (3, 9)):
            self.mgr.InsertMagicSelectionStroke(1, selection(mask=3, incremental=incremental,
                                                             step=step))
        self.assertEqual(self.mgr.GetMaxIncrementalIDByMaskID(1, 3), 7)
        self.assertEqual(self.mgr.GetMaxStrokeStepByMaskID(1, 3), 9)
        self.assertEqual(self.mgr.GetMaxIncrementalIDByMaskID(1, 4), 0)
        self.assertEqual(self.mgr.GetMaxStrokeStepByMaskID(2, 3), 0)
        self.assertIsNone(self.mgr.GetReferenceMaskBySelectionID(1, 2))  # refers to nothing
        self.assertEqual(self.mgr.UpdateReferenceIDBySelectID(1, 2, 3), 1)
        self.assertEqual(self.mgr.UpdateReferenceIDBySelectID(1, 8, 3), 0)
        self.assertEqual(self.mgr.GetReferenceMaskBySelectionID(1, 2)["IncrementalID"], 3)
        self.assertIsNone(self.mgr.GetReferenceMaskBySelectionID(1, 8))
        # A reference to a selection that is gone: a record of zeros.
        self.assertEqual(self.mgr.UpdateReferenceIDBySelectID(1, 1, 40), 1)
        self.assertEqual(self.mgr.GetReferenceMaskBySelectionID(1, 1),
                         {"ImageID": 0, "MaskID": 0, "IncrementalID": 0, "StrokeStep": 0,
                          "SelectionStroke": None, "SelectionMask": None, "ReferenceID": 0,
                          "RefOffset": 0})

    def test_values_of_other_types_read_as_missing(self):
        values = {"MaskID": u"3", "StrokeStep": 2.0, "SaveInBlob": 1,
                  "SelectionStroke": u"unicode is no byte string", "SelectionStrokeLength": 0}
        self.assertEqual(self.mgr.InsertMagicSelectionStroke(1, values), 1)
        self.assertEqual(self.rows("SELECT MaskID, StrokeStep, typeof(SelectionStroke) "
                                   "FROM MagicMask"), [(0, 0, u"null")])
        values["SelectionStrokeLength"] = 3
        values["IncrementalID"] = 1
        self.assertEqual(self.mgr.InsertMagicSelectionStroke(1, values), 0)


class TrackHistoryTest(MaskTestCase):
    def test_streams_round_trip_and_are_replaced(self):
        self.assertIsNone(self.mgr.GetTrackHistoryStream(1, 2))
        big = random_bytes(4 << 20, 3)
        self.assertEqual(self.mgr.UpdateTrackHistoryStream(1, 2, big, len(big)), 1)
        got = self.mgr.GetTrackHistoryStream(1, 2)
        self.assertIs(type(got), bytes)
        self.assertEqual(got, big)
        for payload in BYTE_PAYLOADS[:5]:
            with self.subTest(payload=payload):
                self.assertEqual(self.mgr.UpdateTrackHistoryStream(1, 2, payload, len(payload)), 1)
                self.assertEqual(self.mgr.GetTrackHistoryStream(1, 2), payload)
        self.assertEqual(self.count("TrackHistoryStream"), 1)
        self.assertEqual(self.mgr.InsertTrackHistoryStream(1, 3, b"\x00", 1), 1)
        self.assertEqual(self.mgr.GetTrackHistoryStream(1, 3), b"\x00")
        self.assertIsNone(self.mgr.GetTrackHistoryStream(2, 2))

    def test_sizes_beyond_the_bytes_or_negative_write_nothing(self):
        for call in (self.mgr.InsertTrackHistoryStream, self.mgr.UpdateTrackHistoryStream):
            for data, size in ((b"abc", 4), (b"abc", -1), (None, 1), (b"", 2 ** 31 - 1)):
                with self.subTest(call=call, data=data, size=size):
                    self.assertEqual(call(1, 1, data, size), 0)
        self.assertEqual(self.count("TrackHistoryStream"), 0)
        self.assertEqual(self.mgr.UpdateTrackHistoryStream(1, 1, b"abcdef", 2), 1)
        self.assertEqual(self.mgr.GetTrackHistoryStream(1, 1), b"ab")
        self.assertEqual(self.mgr.UpdateTrackHistoryStream(1, 1, None, 0), 1)
        self.assertEqual(self.mgr.GetTrackHistoryStream(1, 1), b"")

    def test_a_hundred_megabytes(self):
        payload = byte_range(256) * (400 << 10)
        self.assertEqual(self.mgr.InsertTrackHistoryStream(1, 1, payload, len(payload)), 1)
        got = self.mgr.GetTrackHistoryStream(1, 1)
        self.assertEqual(len(got), len(payload))
        self.assertEqual(hashlib.sha1(got).hexdigest(), hashlib.sha1(payload).hexdigest())


@unittest.skipUnless(hasattr(dbam.PyDBAccessMgr, "ClearInvalidData"),
                     "ClearInvalidData is not in this build")
class CleanupTest(MaskTestCase):
    """The clean-up keeps exactly the rows its maps name as in use."""

    def fill(self):
        self.mgr.Sync()
        self.execute(
            self.db,
            "INSERT INTO TrackResult(TrackingID, ImageID, MaskID) VALUES "
            "(1,5,2), (2,5,2), (3,5,3), (1,5,4), (7,5,NULL), (NULL,5,2), (1,6,9), (1,7,1)",
            "INSERT INTO MagicMask(SelectionID, ImageID, MaskID) VALUES "
            "(1,5,2), (2,5,2), (3,5,2), (4,5,3), (1,6,2), (1,7,1)",
            "INSERT INTO TrackHistoryStream(ImageID, MaskID) VALUES (5,2), (5,3), (5,4), (6,1), (7,1)",
            "INSERT INTO SelectionMask(SelectionMaskID, ImageID) VALUES "
            "(3,1), (4,1), (9,1), (NULL,1), (5,2), (6,2), (7,3)")

    def table(self, sql):
        return sorted(self.rows(sql), key=repr)

    def test_keeps_exactly_the_rows_in_use(self):
        self.fill()
        tracking = {5: {2: [], 3: [1]}, 6: {}}
        selections = {5: {2: [1, 3]}, 6: {}}
        masks = {1: {0: 4, 1: 9}, 2: {}}
        self.assertEqual(self.mgr.ClearInvalidData(tracking, selections, masks), 1)
        self.assertEqual(self.table("SELECT TrackingID, ImageID, MaskID FROM TrackResult"),
                         sorted([(1, 5, 2), (7, 5, None), (None, 5, 2), (1, 7, 1)], key=repr))
        self.assertEqual(self.table("SELECT SelectionID, ImageID, MaskID FROM MagicMask"),
                         sorted([(1, 5, 2), (3, 5, 2), (1, 7, 1)], key=repr))
        self.assertEqual(self.table("SELECT ImageID, MaskID FROM TrackHistoryStream"),
                         sorted([(5, 2), (7, 1)], key=repr))
        self.assertEqual(self.table("SELECT SelectionMaskID, ImageID FROM SelectionMask"),
                         sorted([(4, 1), (9, 1), (None, 1), (7, 3)], key=repr))

    def test_maps_of_another_shape_delete_nothing(self):
        self.fill()
        before = [self.count(t) for t in ("TrackResult", "MagicMask", "TrackHistoryStream",
                                          "SelectionMask")]
        for bad in ({5: [1]}, {u"5": {2: [1]}}, {5: {2: [u"x"]}}, {5: {2: (1,)}}, {5: None}):
            with self.subTest(bad=bad):
                self.mgr.ClearInvalidData(bad, bad, {1: {0: u"4"}})
                self.assertEqual([self.count(t) for t in ("TrackResult", "MagicMask",
                                                          "TrackHistoryStream", "SelectionMask")],
                                 before)


if __name__ == "__main__":
    unittest.main()
