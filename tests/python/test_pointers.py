# Pointer objects and proxies: ownership, chains, and native objects that are
# gone staying unreachable.
import gc
import re
import threading
import unittest

from dbtest_support import TestCase, Trace, arg_message, native, proxy

MGR = 'PyDBAccessMgr *'
DESTROY_ENTER = 'PyDBAccessMgr::Destroy() enter'


def refused(test, pointer, function='PyDBAccessMgr_Sync'):
    test.assertRaisesExactly(TypeError, arg_message(function, 1, MGR),
                             getattr(native, function), pointer)


class PointerObjectTest(TestCase):
    def test_shape(self):
        p = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, p)
        self.assertEqual(type(p).__name__, 'SwigPyObject')
        self.assertTrue(re.match(r"^<Swig Object of type 'PyDBAccessMgr \*' at 0x[0-9a-f]+>$",
                                 repr(p)), repr(p))
        self.assertNotEqual(int(p), 0)
        a = native.PyDBAccessMgr_GetIZNTinyDB(p)
        b = native.PyDBAccessMgr_GetIZNTinyDB(p)
        self.assertIsNot(a, b)
        self.assertEqual(a, b)
        self.assertEqual(hash(a), hash(b))
        self.assertNotEqual(a, p)

    def test_python_cannot_make_or_extend_pointer_objects(self):
        p = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, p)
        with self.assertRaises(TypeError):
            type(p)()
        with self.assertRaises(TypeError):
            type('Forged', (type(p),), {})

    def test_own_disown_acquire(self):
        p = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, p)
        self.assertIs(p.own(), True)
        self.assertIs(p.own(False), True)  # the old flag
        self.assertIs(p.own(), False)
        self.assertIs(p.own(1), False)
        self.assertIs(p.own(), True)
        self.assertIsNone(p.disown())
        self.assertIs(p.own(), False)
        self.assertIsNone(p.acquire())
        self.assertIs(p.own(), True)
        with self.assertRaises(TypeError):
            p.own(1, 2)

    def test_append_chains_and_conversion_searches_the_chain(self):
        p = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, p)
        db = native.PyDBAccessMgr_GetIZNTinyDB(p)
        self.assertIsNone(db.next())
        self.assertIsNone(db.append(p))
        self.assertIs(db.next(), p)
        # The chain holds a manager pointer: db now serves as the instance.
        self.assertEqual(native.PyDBAccessMgr_Sync(db), 1)
        self.assertRaisesExactly(TypeError, 'Attempt to append a non SwigPyObject', db.append, 5)
        with self.assertRaises(ValueError):
            p.append(db)  # would close a circle
        with self.assertRaises(ValueError):
            p.append(p)

    def test_owned_pointer_destroys_its_object_when_collected(self):
        trace = Trace(self)
        with trace.on() as lines:
            kept = native.new_PyDBAccessMgr(1)
            kept.disown()
            dropped = native.new_PyDBAccessMgr(1)
            del dropped
            gc.collect()
            marker = native.new_PyDBAccessMgr(1)
            native.PyDBAccessMgr_Sync(marker)
        # One destruction for `dropped`; `kept` is still there and usable.
        sync_line = next(i for i, l in enumerate(lines) if 'TaskName - Sync Task' in l)
        self.assertEqual(sum(1 for l in lines[:sync_line] if DESTROY_ENTER in l), 1)
        self.assertEqual(native.PyDBAccessMgr_Sync(kept), 1)
        native.delete_PyDBAccessMgr(kept)
        native.delete_PyDBAccessMgr(marker)


class DestroyedObjectTest(TestCase):
    def test_delete_then_use_raises_type_error(self):
        p = native.new_PyDBAccessMgr(1)
        self.assertIsNone(native.delete_PyDBAccessMgr(p))
        self.assertFalse(p.own())  # taken over by the delete
        for function in ('PyDBAccessMgr_Sync', 'PyDBAccessMgr_Destroy', 'PyDBAccessMgr_GetIZNTinyDB',
                         'delete_PyDBAccessMgr'):
            with self.subTest(function=function):
                refused(self, p, function)
        self.assertRaisesExactly(TypeError, arg_message('PyDBAccessMgr_SetPlaylistFocusID', 1, MGR),
                                 native.PyDBAccessMgr_SetPlaylistFocusID, p, 1)
        p.acquire()
        del p  # owning a destroyed object destroys nothing
        gc.collect()

    def test_delete_of_none_does_nothing(self):
        self.assertIsNone(native.delete_PyDBAccessMgr(None))

    def test_disowned_pointer_is_destroyed_by_an_explicit_delete(self):
        p = native.new_PyDBAccessMgr(1)
        p.disown()
        native.delete_PyDBAccessMgr(p)
        refused(self, p)

    def test_a_new_object_at_a_reused_address_is_not_reached_by_old_pointers(self):
        old = []
        for _ in range(40):
            p = native.new_PyDBAccessMgr(1)
            for q in old:
                if int(q) == int(p):
                    refused(self, q)
            native.delete_PyDBAccessMgr(p)
            old.append(p)
        for q in old:
            refused(self, q)

    def test_lent_objects_follow_their_manager(self):
        p = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, p)
        first = native.PyDBAccessMgr_GetIZNTinyDB(p)
        native.PyDBAccessMgr_CreateNewIZNTinyDB(p)
        second = native.PyDBAccessMgr_GetIZNTinyDB(p)
        self.assertIsNotNone(second)
        native.PyDBAccessMgr_Destroy(p)
        self.assertIsNone(native.PyDBAccessMgr_GetIZNTinyDB(p))
        # Nothing takes these as arguments; that they become unreachable is
        # checked by the module's C++ tests.
        self.assertNotEqual(first, second)


class ThreadTest(TestCase):
    def test_delete_while_other_threads_call_the_manager(self):
        # Their calls wait on the database thread with the interpreter lock
        # released; the delete lands between or during them.
        for round in range(5):
            p = native.new_PyDBAccessMgr(1)
            native.PyDBAccessMgr_CreateDB(p, self.temp_db_path('round%d.db' % round))
            errors = []

            calling = threading.Semaphore(0)

            def call_until_refused():
                n = 0
                try:
                    while n < 1000000:
                        native.PyDBAccessMgr_SetPlaylistFocusID(p, n)
                        if n == 0:
                            calling.release()
                        n += 1
                except TypeError as e:
                    errors.append(str(e))

            threads = [threading.Thread(target=call_until_refused) for _ in range(3)]
            for t in threads:
                t.start()
            for t in threads:
                calling.acquire()  # every thread is calling
            native.delete_PyDBAccessMgr(p)
            for t in threads:
                t.join(60)
            self.assertEqual(errors, [arg_message('PyDBAccessMgr_SetPlaylistFocusID', 1, MGR)] * 3)


class ProxyTest(TestCase):
    def test_proxy_owns_its_manager(self):
        mgr = proxy.PyDBAccessMgr(1)
        self.assertIsInstance(mgr, proxy.PyDBAccessMgr)
        self.assertEqual(type(mgr.this).__name__, 'SwigPyObject')
        self.assertTrue(mgr.thisown)
        mgr.thisown = 0
        self.assertFalse(mgr.this.own())
        mgr.thisown = 1
        self.assertIn('proxy of <Swig Object of type', repr(mgr))
        with self.assertRaises(AttributeError):
            mgr.NoSuchMethod

    def test_explicit_delete_through_the_proxy(self):
        mgr = proxy.PyDBAccessMgr()
        self.assertIsNone(mgr.__swig_destroy__(mgr))
        refused(self, mgr)
        self.assertRaisesExactly(TypeError, arg_message('PyDBAccessMgr_Sync', 1, MGR), mgr.Sync)
        del mgr
        gc.collect()

    def test_registered_class_wraps_returned_pointers(self):
        class Wrapper(object):
            def __init__(self):
                raise AssertionError('not called for returned pointers')
        mgr = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, mgr)
        self.assertIsNone(native.PyDBAccessMgr_swigregister(proxy.PyDBAccessMgr))
        self.assertIsNone(native.PyThumbnailInfoMgr_swigregister(Wrapper))
        self.addCleanup(native.PyThumbnailInfoMgr_swigregister, proxy.PyThumbnailInfoMgr)
        # No class is registered for the database: a bare pointer object.
        self.assertEqual(type(native.PyDBAccessMgr_GetIZNTinyDB(mgr)).__name__, 'SwigPyObject')

    def test_thumbnail_proxies_own_what_their_constructors_build(self):
        for cls, args in ((proxy.PyThumbnailInfo, ()), (proxy.PyThumbnailInfoMgr, (None,))):
            with self.subTest(cls=cls):
                instance = cls(*args)
                self.assertTrue(instance.thisown)
                self.assertIn("of type '%s *'" % cls.__name__, repr(instance.this))


if __name__ == '__main__':
    unittest.main()
