# -*- coding: utf-8 -*-
"""Thumbnails through the proxy: thumbnail and thumbnail-metadata databases,
encode buffers, the thumbnail information manager and its records, and what
happens to them once they are freed (in a child interpreter, so that a crash
fails a test instead of ending the run)."""
from __future__ import print_function

import os
import random
import sqlite3
import subprocess
import sys
import textwrap
import unittest

import _PyDBAccessMgr as native
from child_support import communicate_within
import PyDBAccessMgr as proxy
from dbtest_support import (UNICODE_EXPECTED, TestCase, arg_message, bytes_type, text_type)

DB_KIND_THUMBNAIL = 1
DB_KIND_THUMBNAIL_METADATA = 2
# Far beyond what the child needs; only a hang reaches it.
CHILD_GUARD_SECONDS = 120

AWKWARD_TEXTS = [u'sRGB', u'\u00c9cran \u8272\u5f69 \U0001F600', u"O'Brien''s",
                 u"x'); DROP TABLE Thumbnail; --", u'']


def image(size, seed):
    """Bytes that look like an encoded image: a JPEG marker, NUL bytes."""
    rnd = random.Random(seed)
    body = bytearray(rnd.getrandbits(8) for _ in range(max(0, size - 3)))
    return bytes_type(bytearray(b'\xff\xd8\x00') + body)[:size]


def buffer_bytes(info):
    return proxy.IEncodeBuffer_GetBytes(info.pIEncodeBuffer)


class ThumbnailTestCase(TestCase):
    def open_db(self, kind, name):
        path = self.temp_db_path(name)
        mgr = self.new_manager(1)
        self.assertEqual(mgr.CreateDB(path, kind), 1)
        return mgr, path

    def setUp(self):
        self.thumbs, self.thumb_path = self.open_db(DB_KIND_THUMBNAIL, u'thumbs.db')

    def store(self, image_id, data, color=u'sRGB', width=160, height=90, quality=u'High',
              mgr=None):
        buf = proxy.new_IEncodeBuffer(data)
        self.addCleanup(proxy.delete_IEncodeBuffer, buf)
        return (mgr or self.thumbs).UpdateThumbnail(image_id, color, width, height, quality, buf)

    def get(self, ids, mgr=None):
        """GetThumbnail's manager, freed when the test ends."""
        infos = (mgr or self.thumbs).GetThumbnail(ids)
        if infos is not None:
            self.addCleanup((mgr or self.thumbs).FreePyThumbnailInfoMgr, infos)
        return infos

    def rows(self, path, sql):
        self.thumbs.Sync()
        conn = sqlite3.connect(path)
        try:
            return conn.execute(sql).fetchall()
        finally:
            conn.close()


class ThumbnailDatabaseTest(ThumbnailTestCase):
    def test_images_come_back_byte_for_byte_for_every_requested_clip(self):
        images = {3: image(20 * 1024, 1), 8: image(777, 2), 11: image(1, 3)}
        for image_id, data in images.items():
            self.assertEqual(self.store(image_id, data, width=image_id, height=2 * image_id), 1)
        infos = self.get([8, 5, 3, 11, 99])
        self.assertIsInstance(infos, proxy.PyThumbnailInfoMgr)
        self.assertFalse(infos.thisown)
        for image_id, data in images.items():
            with self.subTest(image_id=image_id):
                info = infos.GetThumbnailInfo(image_id)
                self.assertIsInstance(info, proxy.PyThumbnailInfo)
                self.assertFalse(info.thisown)
                self.assertEqual((info.nImageID, info.pwzColor, info.nWidth, info.nHeight,
                                  info.pwzQuality), (image_id, u'sRGB', image_id, 2 * image_id, u'High'))
                got = buffer_bytes(info)
                self.assertIs(type(got), bytes_type)
                self.assertTrue(got == data, 'the image differs')
                self.assertEqual(proxy.IEncodeBuffer_GetSize(info.pIEncodeBuffer), len(data))
                self.assertEqual(self.thumbs.IsThumbnailExist(image_id), 1)
        for missing in (5, 99):
            self.assertIsNone(infos.GetThumbnailInfo(missing))
            self.assertEqual(self.thumbs.IsThumbnailExist(missing), 0)

    def test_update_replaces_the_clips_row(self):
        self.assertEqual(self.store(7, image(100, 4), u'sRGB', 1, 2, u'Low'), 1)
        second = image(5000, 5)
        self.assertEqual(self.store(7, second, u'P3', 320, 180, u'High'), 1)
        self.assertEqual(self.rows(self.thumb_path,
                                   'SELECT JpegSize, Color, Width, Height, Quality, length(JpegRawData) '
                                   'FROM Thumbnail'),
                         [(5000, u'P3', 320, 180, u'High', 5000)])
        info = self.get([7]).GetThumbnailInfo(7)
        self.assertTrue(buffer_bytes(info) == second)
        self.assertEqual(info.pwzQuality, u'High')

    def test_a_zero_length_image_is_an_empty_image(self):
        self.assertEqual(self.store(4, b''), 1)
        self.assertEqual(self.rows(self.thumb_path,
                                   'SELECT typeof(JpegRawData), JpegSize FROM Thumbnail'),
                         [(u'blob', 0)])
        info = self.get([4]).GetThumbnailInfo(4)
        self.assertEqual(buffer_bytes(info), b'')
        self.assertEqual(proxy.IEncodeBuffer_GetSize(info.pIEncodeBuffer), 0)

    def test_a_clip_with_several_rows_does_not_crowd_out_later_clips(self):
        self.store(2, image(10, 6), quality=u'Low')
        self.thumbs.Sync()
        conn = sqlite3.connect(self.thumb_path)
        conn.execute("INSERT INTO Thumbnail(JpegSize,ImageID,Color,Width,Height,Quality,JpegRawData) "
                     "SELECT JpegSize,2,Color,Width,Height,'High',JpegRawData FROM Thumbnail")
        conn.commit()
        conn.close()
        last = image(300, 7)
        self.store(9, last)
        infos = self.get([2, 9])
        self.assertIsNotNone(infos.GetThumbnailInfo(2))
        self.assertIsNotNone(infos.GetThumbnailInfo(9), 'clip 9 was left out')
        self.assertTrue(buffer_bytes(infos.GetThumbnailInfo(9)) == last)

    def test_texts_read_back_unchanged(self):
        for image_id, text in enumerate(AWKWARD_TEXTS, 1):
            self.store(image_id, b'img', color=text, quality=text + u'|q')
        infos = self.get(list(range(1, len(AWKWARD_TEXTS) + 1)))
        for image_id, text in enumerate(AWKWARD_TEXTS, 1):
            with self.subTest(text=text):
                info = infos.GetThumbnailInfo(image_id)
                self.assertIs(type(info.pwzColor), text_type)
                self.assertEqual(info.pwzColor, text)
                self.assertEqual(info.pwzQuality, text + u'|q')

    def test_remove_needs_the_stored_quality(self):
        self.store(6, b'abc', quality=u'High')
        for other in (u'Low', u'high', u"High' OR '1'='1"):
            self.assertEqual(self.thumbs.RemoveThumbnail(6, other), 1)
            self.assertEqual(self.thumbs.IsThumbnailExist(6), 1, other)
        self.assertEqual(self.thumbs.RemoveThumbnail(6, u'High'), 1)
        self.assertEqual(self.thumbs.IsThumbnailExist(6), 0)
        self.assertIsNone(self.get([6]).GetThumbnailInfo(6))

    def test_empty_or_non_list_ids_give_none_and_unknown_ids_an_empty_manager(self):
        for ids in ([], (), None, 5, {1: 2}):
            with self.subTest(ids=ids):
                self.assertIsNone(self.thumbs.GetThumbnail(ids))
        infos = self.get([1, 2])
        self.assertIsInstance(infos, proxy.PyThumbnailInfoMgr)
        self.assertIsNone(infos.GetThumbnailInfo(1))

    def test_update_without_a_buffer_writes_nothing(self):
        update = native.PyDBAccessMgr_UpdateThumbnail
        self.assertEqual(update(self.thumbs, 1, u'c', 1, 1, u'q', None), 0)
        message = arg_message('PyDBAccessMgr_UpdateThumbnail', 7, 'IEncodeBuffer *')
        for not_a_buffer in (b'bytes', u'text', 5, proxy.PyThumbnailInfo(), self.thumbs,
                             native.PyDBAccessMgr_GetIZNTinyDB(self.thumbs)):
            with self.subTest(value=not_a_buffer):
                self.assertRaisesExactly(TypeError, message, update, self.thumbs, 1, u'c', 1, 1,
                                         u'q', not_a_buffer)
        self.assertEqual(self.rows(self.thumb_path, 'SELECT COUNT(*) FROM Thumbnail'), [(0,)])

    def test_arguments_are_checked_before_anything_runs(self):
        buf = proxy.new_IEncodeBuffer(b'x')
        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED, self.thumbs.UpdateThumbnail,
                                 1, b'colour', 1, 1, u'q', buf)
        self.assertRaisesExactly(TypeError, arg_message('PyDBAccessMgr_UpdateThumbnail', 4, 'INT'),
                                 self.thumbs.UpdateThumbnail, 1, u'c', 2 ** 40, 1, u'q', buf)
        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED, self.thumbs.RemoveThumbnail, 1, None)
        self.assertEqual(self.thumbs.FreePyThumbnailInfoMgr(None), 0)

    def test_a_destroyed_manager_returns_failure_values(self):
        self.store(1, b'abc')
        infos = self.thumbs.GetThumbnail([1])
        self.assertEqual(self.thumbs.Destroy(), 1)
        buf = proxy.new_IEncodeBuffer(b'x')
        self.assertEqual(self.thumbs.UpdateThumbnail(1, u'c', 1, 1, u'q', buf), 0)
        self.assertIsNone(self.thumbs.GetThumbnail([1]))
        self.assertEqual(self.thumbs.IsThumbnailExist(1), 0)
        self.assertIsNone(self.thumbs.GetThumbMetadata([1]))
        # What it handed out can still be read and freed.
        self.assertEqual(buffer_bytes(infos.GetThumbnailInfo(1)), b'abc')
        self.assertEqual(self.thumbs.FreePyThumbnailInfoMgr(infos), 1)


class ThumbnailMetadataTest(ThumbnailTestCase):
    def setUp(self):
        ThumbnailTestCase.setUp(self)
        self.meta, self.meta_path = self.open_db(DB_KIND_THUMBNAIL_METADATA, u'meta.db')

    def test_update_get_and_remove(self):
        self.assertEqual(self.meta.UpdateThumbMetadata(3, u'sRGB', 160, 90, u'Low'), 1)
        self.assertEqual(self.meta.UpdateThumbMetadata(8, u'P3', 320, 180, u'High'), 1)
        self.assertEqual(self.meta.UpdateThumbMetadata(3, u'Rec709', 640, 360, u'Mid'), 1)
        got = self.meta.GetThumbMetadata([3, 5, 8])
        self.assertEqual(got, {3: {u'Color': u'Rec709', u'Width': 640, u'Height': 360, u'Quality': u'Mid'},
                               8: {u'Color': u'P3', u'Width': 320, u'Height': 180, u'Quality': u'High'}})
        for key in got[3]:
            self.assertIs(type(key), text_type)
        self.assertEqual(self.meta.RemoveDBThumbMetadata(3, u'Low'), 1)
        self.assertEqual(list(self.meta.GetThumbMetadata([3])), [3])
        self.assertEqual(self.meta.RemoveDBThumbMetadata(3, u'Mid'), 1)
        self.assertEqual(self.meta.GetThumbMetadata([3]), {})
        self.assertEqual(self.meta.GetThumbMetadata([5]), {})

    def test_texts_read_back_unchanged(self):
        for image_id, text in enumerate(AWKWARD_TEXTS, 1):
            self.meta.UpdateThumbMetadata(image_id, text, 1, 2, text + u'|q')
        got = self.meta.GetThumbMetadata(list(range(1, len(AWKWARD_TEXTS) + 1)))
        for image_id, text in enumerate(AWKWARD_TEXTS, 1):
            self.assertEqual(got[image_id][u'Color'], text)
            self.assertEqual(got[image_id][u'Quality'], text + u'|q')

    def test_empty_or_non_list_ids_give_none(self):
        for ids in ([], (), None, 7):
            with self.subTest(ids=ids):
                self.assertIsNone(self.meta.GetThumbMetadata(ids))
        # Items that are not integers count as 0, as in every id list.
        self.meta.UpdateThumbMetadata(0, u'zero', 1, 1, u'q')
        self.assertEqual(list(self.meta.GetThumbMetadata([u'x', None])), [0])

    def test_each_kind_of_database_answers_for_its_own_table_only(self):
        catalogue = self.new_open_manager()
        buf = proxy.new_IEncodeBuffer(b'abc')
        # A setter has no table to write to and says so.
        self.assertEqual(catalogue.UpdateThumbnail(1, u'c', 1, 1, u'q', buf), 0)
        self.assertEqual(self.meta.UpdateThumbnail(1, u'c', 1, 1, u'q', buf), 0)
        self.assertEqual(catalogue.IsThumbnailExist(1), 0)
        # A read of a table the file lacks fails: None, not "no thumbnails".
        for mgr in (catalogue, self.meta):
            self.assertIsNone(mgr.GetThumbnail([1]))
        self.assertEqual(catalogue.UpdateThumbMetadata(1, u'c', 1, 1, u'q'), 0)
        self.assertEqual(self.thumbs.UpdateThumbMetadata(1, u'c', 1, 1, u'q'), 0)
        self.assertIsNone(catalogue.GetThumbMetadata([1]))
        self.assertIsNone(self.thumbs.GetThumbMetadata([1]))
        # Catalogue calls on a thumbnail database find no catalogue tables:
        # a setter has nowhere to write and says so.
        self.assertEqual(self.thumbs.SetPlaylistFocusID(4), 0)
        self.assertEqual(self.thumbs.GetPlaylistFocusID(), -1)
        tables = self.rows(self.thumb_path, "SELECT name FROM sqlite_master WHERE type = 'table'")
        self.assertEqual(sorted(t for (t,) in tables), [u'Thumbnail', u'VariableTable'])


class RecordTest(ThumbnailTestCase):
    def test_a_new_record_is_all_zero(self):
        info = proxy.PyThumbnailInfo()
        self.assertTrue(info.thisown)
        self.assertEqual((info.nImageID, info.pwzColor, info.nWidth, info.nHeight, info.pwzQuality,
                          info.pIEncodeBuffer), (0, None, 0, 0, None, None))

    def test_fields_are_readable_and_writable(self):
        info = proxy.PyThumbnailInfo()
        info.nImageID, info.nWidth, info.nHeight = 42, -1, 2 ** 31 - 1
        self.assertEqual((info.nImageID, info.nWidth, info.nHeight), (42, -1, 2 ** 31 - 1))
        for text in AWKWARD_TEXTS:
            info.pwzColor = text
            info.pwzQuality = text + u'!'
            self.assertEqual((info.pwzColor, info.pwzQuality), (text, text + u'!'))
        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED, setattr, info, 'pwzColor', b'x')
        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED, setattr, info, 'pwzQuality', None)
        self.assertRaisesExactly(TypeError, arg_message('PyThumbnailInfo_nWidth_set', 2, 'int'),
                                 setattr, info, 'nWidth', 2 ** 31)
        self.assertRaisesExactly(TypeError,
                                 arg_message('PyThumbnailInfo_pIEncodeBuffer_set', 2, 'IEncodeBuffer *'),
                                 setattr, info, 'pIEncodeBuffer', b'x')
        self.assertRaisesExactly(TypeError, arg_message('PyThumbnailInfo_nImageID_get', 1,
                                                        'PyThumbnailInfo *'),
                                 native.PyThumbnailInfo_nImageID_get, None)

    def test_the_buffer_setter_takes_the_buffer_over(self):
        info = proxy.PyThumbnailInfo()
        buf = proxy.new_IEncodeBuffer(b'\x00image\x00')
        self.assertTrue(buf.own())
        info.pIEncodeBuffer = buf
        self.assertFalse(buf.own(), 'the record owns it now')
        self.assertFalse(info.pIEncodeBuffer.own())
        del buf
        self.assertEqual(buffer_bytes(info), b'\x00image\x00')
        info.pIEncodeBuffer = None
        self.assertIsNone(info.pIEncodeBuffer)

    def test_a_lent_buffer_given_to_another_record_is_shared(self):
        self.store(1, b'shared bytes')
        infos = self.thumbs.GetThumbnail([1])
        other = proxy.PyThumbnailInfo()
        other.pIEncodeBuffer = infos.GetThumbnailInfo(1).pIEncodeBuffer
        self.assertEqual(self.thumbs.FreePyThumbnailInfoMgr(infos), 1)
        self.assertEqual(buffer_bytes(other), b'shared bytes')

    def test_a_thumbnail_manager_from_python_is_empty_and_takes_only_none(self):
        infos = proxy.PyThumbnailInfoMgr(None)
        self.assertTrue(infos.thisown)
        self.assertIsNone(infos.GetThumbnailInfo(0))
        message = arg_message('new_PyThumbnailInfoMgr', 1, 'void *')
        for value in (self.thumbs, proxy.PyThumbnailInfo(), proxy.new_IEncodeBuffer(b''), 5, b''):
            with self.subTest(value=value):
                self.assertRaisesExactly(TypeError, message, proxy.PyThumbnailInfoMgr, value)

    def test_encode_buffer_functions(self):
        for data in (b'', b'\x00', image(20 * 1024, 9)):
            buf = proxy.new_IEncodeBuffer(data)
            self.assertIn("of type 'IEncodeBuffer *'", repr(buf))
            self.assertTrue(proxy.IEncodeBuffer_GetBytes(buf) == data)
            self.assertEqual(proxy.IEncodeBuffer_GetSize(buf), len(data))
            self.assertIsNone(proxy.delete_IEncodeBuffer(buf))
        message = arg_message('new_IEncodeBuffer', 1, 'char *')
        for value in (u'text', None, 5, bytearray(b'x')):
            with self.subTest(value=value):
                self.assertRaisesExactly(TypeError, message, proxy.new_IEncodeBuffer, value)
        self.assertRaisesExactly(TypeError, arg_message('IEncodeBuffer_GetBytes', 1, 'IEncodeBuffer *'),
                                 proxy.IEncodeBuffer_GetBytes, None)
        self.assertIsNone(proxy.delete_IEncodeBuffer(None))


# Run in a child interpreter: each check prints its name once it passed; a
# crash ends the child early and the parent sees which check it was.
LIFETIME_CHILD = r'''
import gc, os, sys, threading
import _PyDBAccessMgr as native
import PyDBAccessMgr as proxy

folder = sys.argv[1]
if not isinstance(folder, type(u'')):
    folder = folder.decode('utf-8')

def refused(fn, *args):
    try:
        fn(*args)
    except TypeError:
        return True
    return False

def check(name, ok):
    if not ok:
        print('FAILED ' + name)
        sys.exit(1)
    print('ok ' + name)
    sys.stdout.flush()

db = proxy.PyDBAccessMgr(1)
assert db.CreateDB(os.path.join(folder, u'life.db'), 1) == 1
for i in (1, 2, 3):
    buf = proxy.new_IEncodeBuffer(b'image %d' % i)
    assert db.UpdateThumbnail(i, u'c', i, i, u'q', buf) == 1

def fresh():
    infos = db.GetThumbnail([1, 2, 3])
    assert infos is not None
    return infos

infos = fresh()
info = infos.GetThumbnailInfo(2)
buf = info.pIEncodeBuffer
check('readable before', native.IEncodeBuffer_GetBytes(buf) == b'image 2')
check('freed once', db.FreePyThumbnailInfoMgr(infos) == 1)
check('stale record field', refused(lambda: info.nImageID))
check('stale record setter', refused(setattr, info, 'pwzColor', u'x'))
check('stale buffer bytes', refused(native.IEncodeBuffer_GetBytes, buf))
check('stale buffer to UpdateThumbnail', refused(db.UpdateThumbnail, 9, u'c', 1, 1, u'q', buf))
check('stale manager lookup', refused(infos.GetThumbnailInfo, 1))
check('double free', refused(db.FreePyThumbnailInfoMgr, infos))
check('delete after free', refused(native.delete_PyThumbnailInfoMgr, infos))
check('delete of a stale record', refused(native.delete_PyThumbnailInfo, info))

infos = fresh()
record = infos.GetThumbnailInfo(1)
foreign = [record, record.pIEncodeBuffer, db, native.PyDBAccessMgr_GetIZNTinyDB(db),
           native.PyDBAccessMgr_getDBAccessThreadMgr(db), 5, u'x', object()]
check('foreign objects as thumbnail manager',
      all(refused(db.FreePyThumbnailInfoMgr, f) for f in foreign))
check('foreign objects as manager instance',
      all(refused(native.PyThumbnailInfoMgr_GetThumbnailInfo, f, 1) for f in foreign + [None]))
check('foreign objects as record',
      all(refused(native.PyThumbnailInfo_nWidth_get, f) for f in [infos, db, record.pIEncodeBuffer]))
check('foreign objects as buffer',
      all(refused(native.IEncodeBuffer_GetSize, f) for f in [infos, record, db]))

# Deleting what the manager owns releases nothing: the manager frees it.
native.delete_PyThumbnailInfo(record)
check('deleted lent record unreachable', refused(lambda: record.nWidth))
again = infos.GetThumbnailInfo(1)
check('the manager still has it', again.nWidth == 1 and
      native.IEncodeBuffer_GetBytes(again.pIEncodeBuffer) == b'image 1')
lent = again.pIEncodeBuffer
native.delete_IEncodeBuffer(lent)
check('deleting a lent buffer releases nothing',
      native.IEncodeBuffer_GetBytes(infos.GetThumbnailInfo(1).pIEncodeBuffer) == b'image 1')
taken = infos.GetThumbnailInfo(3)
taken.this.acquire()
del taken
gc.collect()
check('a collected acquired record is still the manager\'s',
      infos.GetThumbnailInfo(3).nHeight == 3)
check('freed after all that', db.FreePyThumbnailInfoMgr(infos) == 1)

own = proxy.new_IEncodeBuffer(b'mine')
native.delete_IEncodeBuffer(own)
check('own buffer deleted twice', refused(native.delete_IEncodeBuffer, own))
check('deleted own buffer unreachable', refused(native.IEncodeBuffer_GetBytes, own))

rec = proxy.PyThumbnailInfo()
kept = proxy.new_IEncodeBuffer(b'kept')
rec.pIEncodeBuffer = kept
native.delete_IEncodeBuffer(kept)
check('a taken-over buffer is the record\'s', native.IEncodeBuffer_GetBytes(rec.pIEncodeBuffer) == b'kept')
native.delete_PyThumbnailInfo(rec)
check('the record\'s buffer goes with it', refused(native.IEncodeBuffer_GetBytes, kept))
check('record deleted twice', refused(native.delete_PyThumbnailInfo, rec))

# One thread writes with a record's buffer while another frees the manager
# that holds it: the write holds its own reference.
infos = fresh()
shared = infos.GetThumbnailInfo(2).pIEncodeBuffer
results = []
def writer():
    for _ in range(200):
        try:
            results.append(db.UpdateThumbnail(7, u'c', 1, 1, u'q', shared))
        except TypeError:
            results.append('refused')
t = threading.Thread(target=writer)
t.start()
while not results:
    pass
db.FreePyThumbnailInfoMgr(infos)
t.join(60)
check('writer ended', not t.is_alive() and set(results) <= set([1, 'refused']))
check('the write stored whole bytes', (lambda i: native.IEncodeBuffer_GetBytes(i.GetThumbnailInfo(7).pIEncodeBuffer))(db.GetThumbnail([7])) == b'image 2')

db.Destroy()
del db
gc.collect()
print('END')
'''


class LifetimeTest(TestCase):
    def test_freed_objects_raise_instead_of_crashing(self):
        folder = self.temp_dir()
        child = subprocess.Popen([sys.executable, '-c', textwrap.dedent(LIFETIME_CHILD), folder],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err, _ = communicate_within(child, CHILD_GUARD_SECONDS)
        out = out.decode('utf-8', 'replace')
        err = err.decode('utf-8', 'replace')
        self.assertEqual(child.returncode, 0, 'child ended with %s after:\n%s\n%s'
                         % (child.returncode, out, err))
        self.assertTrue(out.rstrip().endswith('END'), out + err)
        self.assertNotIn('FAILED', out)


if __name__ == '__main__':
    unittest.main()
