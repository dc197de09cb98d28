# Argument conversion of every exposed function: counts, kinds, ranges,
# instances, overload dispatch, and the exact exceptions and messages.
import os
import unittest

from dbtest_support import (PY3, SYSTEM_SQLITE, UNICODE_EXPECTED, TestCase, Trace, arg_message,
                            count_message, native, overload_message, proxy, text_type)

MGR = 'PyDBAccessMgr *'

# The kind each native argument type is tested as.
KIND_OF_TYPE = {'WCHAR *': 'unicode', 'WCHAR const *': 'unicode', 'PyObject *': 'object'}


def kinds_of(types):
    return [KIND_OF_TYPE.get(t, t) for t in types]


def described_functions():
    """(name, kinds) of each function with one variant, from the module's own
    description of its table; methods have the instance first."""
    for name, variants, _ in native._FUNCTIONS:
        if len(variants) == 1:
            yield name, kinds_of(variants[0])


# Methods (instance first, not listed) with the kinds of their other
# arguments, in table order.
METHODS = [(name, kinds[1:]) for name, kinds in described_functions()
           if name.startswith('PyDBAccessMgr_') and kinds[:1] == [MGR]]
# Functions without an instance.
FREE_FUNCTIONS = [(name, kinds) for name, kinds in described_functions()
                  if (name, kinds[1:]) not in METHODS]

INT_KINDS = ('int', 'INT', 'BOOL', 'SETTING_TYPE')
# A value each kind accepts; none of these calls is ever completed.
VALID = {'int': 1, 'INT': 1, 'BOOL': 1, 'SETTING_TYPE': 1, 'unicode': u'unused',
         'object': None, 'ULONG_PTR': 0, MGR: None, 'LONGLONG': 0, 'bool': True,
         'char *': b'unused', 'void *': None}


# Instances of the thumbnail classes, made fresh for each use (the calls
# that get them are refused, and the objects go with their pointers).
LIVE = {'PyThumbnailInfo *': lambda: native.new_PyThumbnailInfo(),
        'PyThumbnailInfoMgr *': lambda: native.new_PyThumbnailInfoMgr(None)}


def valid(kind):
    """A value `kind` accepts; None for every other pointer type."""
    if kind in LIVE:
        return LIVE[kind]()
    if kind.endswith(' *') and kind not in VALID:
        return None
    return VALID[kind]

# Values each kind refuses, with the exception they raise.
REFUSED_INTS = [1.5, 2 ** 31, -2 ** 31 - 1, 2 ** 40, u'1', b'1', None, [1]]
REFUSED_TEXTS = [b'bytes', None, 5, 1.5, [u'x']]
if not PY3:
    REFUSED_TEXTS.append(str('native str'))  # a byte string on 2.7


def all_functions():
    for name, kinds in METHODS:
        yield name, [MGR] + kinds, True
    for name, kinds in FREE_FUNCTIONS:
        yield name, kinds, False


class BindingTest(TestCase):
    def setUp(self):
        self.mgr = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, self.mgr)

    def args_with(self, kinds, position, value):
        """Valid arguments for `kinds` (the instance is self.mgr), `value` at `position`."""
        args = [self.mgr if k == MGR else valid(k) for k in kinds]
        args[position] = value
        return tuple(args)

    def test_wrong_argument_count_raises_the_interpreters_type_error(self):
        for name, kinds, _ in all_functions():
            fn = getattr(native, name)
            full = self.args_with(kinds, 0, self.mgr if kinds[0] == MGR else valid(kinds[0])) \
                if kinds else ()
            # A function without arguments has no shorter call.
            shorter = (full[:-1],) if kinds else ()
            for args in shorter + (full + (1,), full + (1, 2)):
                with self.subTest(function=name, count=len(args)):
                    self.assertRaisesExactly(TypeError, count_message(name, len(kinds), len(args)),
                                             fn, *args)

    def test_keyword_arguments_are_refused(self):
        with self.assertRaises(TypeError):
            native.PyDBAccessMgr_OpenDB(self.mgr, path=u'x')

    def test_none_or_another_object_as_instance_raises_the_argument_1_message(self):
        other_pointer = native.PyDBAccessMgr_GetIZNTinyDB(self.mgr)
        for name, kinds, has_instance in all_functions():
            if not has_instance:
                continue
            fn = getattr(native, name)
            for instance in (None, 5, u'mgr', object(), other_pointer, proxy):
                with self.subTest(function=name, instance=instance):
                    self.assertRaisesExactly(TypeError, arg_message(name, 1, MGR),
                                             fn, *self.args_with(kinds, 0, instance))

    def test_integers_outside_32_bits_and_non_integers_raise_type_error(self):
        for name, kinds, _ in all_functions():
            for position, kind in enumerate(kinds):
                if kind not in INT_KINDS:
                    continue
                for value in REFUSED_INTS:
                    with self.subTest(function=name, argument=position + 1, value=value):
                        self.assertRaisesExactly(TypeError, arg_message(name, position + 1, kind),
                                                 getattr(native, name),
                                                 *self.args_with(kinds, position, value))

    def test_texts_accept_only_unicode(self):
        for name, kinds, _ in all_functions():
            for position, kind in enumerate(kinds):
                if kind != 'unicode':
                    continue
                for value in REFUSED_TEXTS:
                    with self.subTest(function=name, argument=position + 1, value=value):
                        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED,
                                                 getattr(native, name),
                                                 *self.args_with(kinds, position, value))

    def test_conversion_stops_at_the_first_refused_argument(self):
        # Both arguments are wrong: the instance is reported.
        self.assertRaisesExactly(TypeError, arg_message('PyDBAccessMgr_UpdateSettingData', 1, MGR),
                                 native.PyDBAccessMgr_UpdateSettingData, None, 1.5, b'x')
        self.assertRaisesExactly(TypeError,
                                 arg_message('PyDBAccessMgr_UpdateSettingData', 2, 'SETTING_TYPE'),
                                 native.PyDBAccessMgr_UpdateSettingData, self.mgr, 1.5, b'x')

    def test_32_bit_bounds_booleans_and_longs_are_accepted(self):
        values = [2 ** 31 - 1, -2 ** 31, True, False, 0]
        if not PY3:
            values.append(long(7))  # noqa: F821 (Python 2.7)
        # The setters report their write, so they need an open database.
        self.assertEqual(native.PyDBAccessMgr_CreateDB(self.mgr, self.temp_db_path(), 0), 1)
        for value in values:
            with self.subTest(value=value):
                self.assertEqual(native.PyDBAccessMgr_SetPlaylistFocusID(self.mgr, value), 1)
                self.assertEqual(native.PyDBAccessMgr_UpdateSettingData(self.mgr, value, u'v'), 1)

    def test_a_proxy_or_its_pointer_object_is_the_instance(self):
        mgr = self.new_manager(1)
        self.assertEqual(mgr.CreateDB(self.temp_db_path()), 1)
        self.assertEqual(native.PyDBAccessMgr_SetPlaylistFocusID(mgr, 3), 1)
        self.assertEqual(native.PyDBAccessMgr_SetPlaylistFocusID(mgr.this, 3), 1)

    def test_results_convert_by_type(self):
        self.assertIsNone(native.InitSQLiteDllPath(SYSTEM_SQLITE))
        self.assertIsNone(native.PyDBAccessMgr_CreateNewIZNTinyDB(self.mgr))
        self.assertIs(type(native.PyDBAccessMgr_Sync(self.mgr)), int)
        db = native.PyDBAccessMgr_GetIZNTinyDB(self.mgr)
        threads = native.PyDBAccessMgr_getDBAccessThreadMgr(self.mgr)
        self.assertEqual(type(db).__name__, 'SwigPyObject')
        self.assertIn("of type 'IZNTinyDB *'", repr(db))
        self.assertIn("of type 'CDBAccessThreadMgr *'", repr(threads))
        self.assertFalse(db.own())
        self.assertFalse(threads.own())
        self.assertEqual(native.PyDBAccessMgr_Destroy(self.mgr), 1)
        self.assertIsNone(native.PyDBAccessMgr_GetIZNTinyDB(self.mgr))
        self.assertIsNone(native.PyDBAccessMgr_getDBAccessThreadMgr(self.mgr))

    def test_texts_reach_the_manager_intact(self):
        mgr = self.new_open_manager()
        for text in (u'', u'plain', u'caf\u00e9 \u6f22\u5b57', u'\U0001F600 outside the BMP'):
            with self.subTest(text=text):
                self.assertEqual(mgr.SetProductVersion(text), 1)
                got = mgr.GetProductVersion()
                self.assertIs(type(got), text_type)
                self.assertEqual(got, text)

    def test_proxy_methods_forward_with_the_flat_functions_messages(self):
        mgr = self.new_manager(1)
        self.assertRaisesExactly(TypeError, count_message('PyDBAccessMgr_OpenDB', 2, 1), mgr.OpenDB)
        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED, mgr.OpenDB, b'x')
        self.assertRaisesExactly(TypeError, arg_message('PyDBAccessMgr_SetLibraryFocusID', 2, 'int'),
                                 mgr.SetLibraryFocusID, 2 ** 40)
        self.assertEqual(proxy.PyDBAccessMgr.CallbackManger(0), 0)
        self.assertEqual(proxy.PyDBAccessMgr_CallbackManger(0), 0)


class OverloadTest(TestCase):
    NEW = overload_message('new_PyDBAccessMgr', [
        'PyDBAccessMgr(int,WCHAR const *,WCHAR const *)', 'PyDBAccessMgr(int,WCHAR const *)',
        'PyDBAccessMgr(int)', 'PyDBAccessMgr()'])
    CREATE = overload_message('PyDBAccessMgr_CreateDB', ['CreateDB(WCHAR *,int)', 'CreateDB(WCHAR *)'])

    def test_messages_list_the_prototypes(self):
        self.assertEqual(self.NEW,
                         "Wrong number of arguments for overloaded function 'new_PyDBAccessMgr'.\n"
                         "  Possible C/C++ prototypes are:\n"
                         "    PyDBAccessMgr(int,WCHAR const *,WCHAR const *)\n"
                         "    PyDBAccessMgr(int,WCHAR const *)\n"
                         "    PyDBAccessMgr(int)\n"
                         "    PyDBAccessMgr()\n")

    def test_constructor_dispatch(self):
        refused = [(1, 2, 3, 4), (1.5,), (2 ** 31,), (u'1',), (None,), (1, None), (1, 5),
                   (1, u'lib', None), (1, u'lib', 5)]
        for args in refused:
            with self.subTest(args=args):
                self.assertRaisesExactly(NotImplementedError, self.NEW,
                                         native.new_PyDBAccessMgr, *args)
        # Byte strings pass the dispatcher and are refused by the variant.
        for args in ((1, b'lib'), (1, b'lib', u'key'), (1, SYSTEM_SQLITE, b'key')):
            with self.subTest(args=args):
                self.assertRaisesExactly(TypeError, UNICODE_EXPECTED, native.new_PyDBAccessMgr, *args)

    def test_every_constructor_variant_builds_an_owned_manager(self):
        for args in ((), (1,), (True,), (2, SYSTEM_SQLITE), (1, SYSTEM_SQLITE, u'SoftWare\\Elsewhere')):
            with self.subTest(args=args):
                pointer = native.new_PyDBAccessMgr(*args)
                self.assertIn("of type 'PyDBAccessMgr *'", repr(pointer))
                self.assertTrue(pointer.own())
                # Nothing open, nothing pending: a working manager syncs.
                self.assertEqual(native.PyDBAccessMgr_Sync(pointer), 1)
                self.assertIsNone(native.delete_PyDBAccessMgr(pointer))

    def test_create_db_dispatch(self):
        mgr = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, mgr)
        path = self.temp_db_path()
        for args in ((mgr,), (mgr, path, 1.5), (mgr, path, 2 ** 31), (mgr, path, 0, 0),
                     (mgr, None), (mgr, 5, 0), (5, path), (object(), path, 0)):
            with self.subTest(args=args):
                self.assertRaisesExactly(NotImplementedError, self.CREATE,
                                         native.PyDBAccessMgr_CreateDB, *args)
        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED,
                                 native.PyDBAccessMgr_CreateDB, mgr, b'/tmp/x.db')
        self.assertRaisesExactly(TypeError, UNICODE_EXPECTED,
                                 native.PyDBAccessMgr_CreateDB, mgr, b'/tmp/x.db', 0)
        # None as the instance passes the dispatcher; the variant refuses it.
        for args in ((None, path), (None, path, 0)):
            with self.subTest(args=args):
                self.assertRaisesExactly(TypeError, arg_message('PyDBAccessMgr_CreateDB', 1, MGR),
                                         native.PyDBAccessMgr_CreateDB, *args)
        self.assertFalse(os.path.exists(path))
        self.assertEqual(native.PyDBAccessMgr_CreateDB(mgr, path), 1)
        self.assertTrue(os.path.exists(path))


class CallbackMangerTest(TestCase):
    NAME = 'PyDBAccessMgr_CallbackManger'

    def test_negative_addresses_overflow(self):
        for value in (-1, -2 ** 63, -2 ** 70):
            with self.subTest(value=value):
                self.assertRaisesExactly(OverflowError, arg_message(self.NAME, 1, 'ULONG_PTR'),
                                         native.PyDBAccessMgr_CallbackManger, value)

    def test_non_addresses_raise_type_error(self):
        for value in (2 ** 64, 2 ** 70, 1.5, u'1', b'1', None, [0]):
            with self.subTest(value=value):
                self.assertRaisesExactly(TypeError, arg_message(self.NAME, 1, 'ULONG_PTR'),
                                         native.PyDBAccessMgr_CallbackManger, value)

    def test_zero_and_unknown_addresses_return_0(self):
        mgr = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, mgr)
        for value in (0, 1, 0xdeadbeef, 2 ** 64 - 1, id(object()), int(mgr), False):
            with self.subTest(value=value):
                self.assertEqual(native.PyDBAccessMgr_CallbackManger(value), 0)


class NothingQueuedTest(TestCase):
    """A refused call runs nothing: no task reaches the database thread."""

    def refused_calls(self, mgr):
        """Every refusal kind, on every function that has it."""
        for name, kinds, has_instance in all_functions():
            fn = getattr(native, name)
            args = [mgr if k == MGR else valid(k) for k in kinds]
            if has_instance:
                yield fn, tuple([None] + args[1:])
            if args:
                yield fn, tuple(args[:-1])
            yield fn, tuple(args) + (1,)
            for position, kind in enumerate(kinds):
                bad = {'unicode': b'bytes', 'ULONG_PTR': -1}.get(kind, 1.5 if kind in INT_KINDS else None)
                if bad is not None:
                    wrong = list(args)
                    wrong[position] = bad
                    yield fn, tuple(wrong)
        yield native.new_PyDBAccessMgr, (1.5,)
        yield native.new_PyDBAccessMgr, (1, b'lib')
        yield native.PyDBAccessMgr_CreateDB, (mgr, u'/nonexistent/x.db', 1.5)
        yield native.PyDBAccessMgr_CreateDB, (mgr, b'/nonexistent/x.db')

    def test_refused_calls_queue_nothing_and_leave_the_manager_usable(self):
        trace = Trace(self)
        path = self.temp_db_path()
        with trace.on() as lines:
            mgr = native.new_PyDBAccessMgr(1)
            native.PyDBAccessMgr_CreateDB(mgr, path)
            native.PyDBAccessMgr_SetPlaylistFocusID(mgr, 41)
            os.write(2, b'--- refused calls ---\n')
            refused = 0
            for fn, args in self.refused_calls(mgr):
                try:
                    fn(*args)
                except (TypeError, OverflowError, NotImplementedError):
                    refused += 1
                else:
                    self.fail('%s%r was accepted' % (fn.__name__, args))
            os.write(2, b'--- end ---\n')
            focus = native.PyDBAccessMgr_GetPlaylistFocusID(mgr)
            native.delete_PyDBAccessMgr(mgr)
        self.assertGreater(refused, 100)
        begin = lines.index('--- refused calls ---')
        end = lines.index('--- end ---')
        self.assertEqual(Trace.queued_tasks(lines[begin:end]), [])
        # The trace does show tasks, and the manager still works.
        self.assertIn('GetPlaylistFocusID Task', Trace.queued_tasks(lines[end:]))
        self.assertEqual(focus, 41)


if __name__ == '__main__':
    unittest.main()
