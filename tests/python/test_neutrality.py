# Every function of the module's table, called many times with arguments it
# accepts, leaves nothing behind: no references held on its arguments, no
# Python objects piling up (results, deliveries to the callback included).
import gc
import os
import sys
import unittest

from dbtest_support import PY3, SYSTEM_SQLITE, TestCase, native

# Long enough for the interpreter's own caches to settle: functions that hand
# out proxy instances (GetThumbnail) grow its pools for a few hundred calls
# before they stay flat.
WARMUP = 300
# DBACCESS_NEUTRALITY_ROUNDS=10000 measures longer and prints each growth.
ROUNDS = int(os.environ.get('DBACCESS_NEUTRALITY_ROUNDS', '300'))
VERBOSE = 'DBACCESS_NEUTRALITY_ROUNDS' in os.environ
# Allocated blocks may move by a few (free lists, caches); a leak of one
# object per call moves them by ROUNDS.
ALLOWED_GROWTH = ROUNDS // 4

# Functions that end or replace what the others need, or that only the
# proxy calls; they are measured by their own tests below.
SKIPPED = set(['new_PyDBAccessMgr', 'delete_PyDBAccessMgr', 'PyDBAccessMgr_Destroy',
               'PyDBAccessMgr_CreateNewIZNTinyDB', 'PyDBAccessMgr_CreateDB', 'PyDBAccessMgr_OpenDB',
               'PyDBAccessMgr_CloseDB'])


def allocated():
    if PY3:
        return sys.getallocatedblocks()
    return len(gc.get_objects())


class Arguments(object):
    """Arguments a function accepts, by native type and argument name."""

    def __init__(self, folder):
        self.folder = folder
        self.callback_calls = []
        self.ids = [1, 2]
        self.fields = [native.PY_VIDEO_RATING, native.PY_HISTORY_TEXT]
        self.values = {u'Rating': 3, u'Colorlabel': u'red'}
        self.points = [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0)]

    def callback(self, *args):
        self.callback_calls.append(len(args))

    def one(self, type_name, name):
        lower = name.lower()
        if type_name in ('int', 'INT', 'BOOL', 'SETTING_TYPE'):
            if lower == 'count':
                return len(self.ids)
            if lower in ('mask', 'kinds'):
                return native.METADATA_ALL
            return 1
        if type_name == 'bool':
            return True
        if type_name == 'LONGLONG':
            return 10
        if type_name == 'ULONG_PTR':
            return 0
        if type_name in ('WCHAR *', 'WCHAR const *'):
            if 'path' in lower:
                return os.path.join(self.folder, u'file.bin')
            return u'text \u00e9'
        if type_name == 'char *':
            return b'\x00bytes\xff'
        if type_name == 'void *':
            return None
        if type_name == 'PyObject *':
            if lower == 'callback':
                return self.callback
            if lower == 'ids':
                return self.ids
            if lower == 'fields':
                return self.fields
            if lower in ('values', 'metadata'):
                return self.values
            if lower == 'points':
                return self.points
            return self.ids
        raise LookupError(type_name)


class NeutralityTest(TestCase):
    def setUp(self):
        self.folder = self.temp_dir()
        self.args = Arguments(self.folder)
        self.mgr = native.new_PyDBAccessMgr(1)
        self.addCleanup(native.delete_PyDBAccessMgr, self.mgr)
        self.assertEqual(native.PyDBAccessMgr_CreateDB(self.mgr, os.path.join(self.folder, u'p.db')), 1)
        native.PyDBAccessMgr_SetPyCallback(self.mgr, self.args.callback)

    def calls(self):
        """(name, args) for each function and variant that can be called here."""
        for name, variants, arguments in native._FUNCTIONS:
            if name in SKIPPED or name.endswith('_swigregister'):
                continue
            for types, names in zip(variants, arguments):
                args = []
                try:
                    for type_name, arg_name in zip(types, names):
                        if type_name == 'PyDBAccessMgr *':
                            args.append(self.mgr)
                        elif name == 'InitSQLiteDllPath':
                            args.append(SYSTEM_SQLITE)
                        else:
                            args.append(self.args.one(type_name, arg_name))
                except LookupError:
                    continue  # needs an object this test cannot make
                yield name, tuple(args)

    def release(self, result):
        """Frees what a call hands over to the caller (thumbnail managers)."""
        # A proxy instance when the proxy module registered its class.
        result = getattr(result, 'this', result)
        if type(result).__name__ != 'SwigPyObject' or result.own():
            return
        text = repr(result)
        if "'PyThumbnailInfoMgr *'" in text and hasattr(native, 'PyDBAccessMgr_FreePyThumbnailInfoMgr'):
            native.PyDBAccessMgr_FreePyThumbnailInfoMgr(self.mgr, result)

    def run_calls(self, fn, args, rounds):
        for _ in range(rounds):
            self.release(fn(*args))
        native.PyDBAccessMgr_Sync(self.mgr)  # behind every asynchronous delivery
        del self.args.callback_calls[:]

    def growth(self, fn, args, rounds):
        gc.collect()
        before = allocated()
        self.run_calls(fn, args, rounds)
        gc.collect()
        return allocated() - before

    def test_every_function_leaves_its_arguments_and_the_heap_as_they_were(self):
        measured = 0
        for name, args in self.calls():
            fn = getattr(native, name)
            with self.subTest(function=name, arguments=len(args)):
                self.run_calls(fn, args, WARMUP)
                # Small integers, booleans and None are shared with the whole
                # interpreter: other threads move their counts.
                owned = [a for a in args if not isinstance(a, (int, type(None)))
                         and not (not PY3 and isinstance(a, long))]  # noqa: F821
                refs = [sys.getrefcount(a) for a in owned]
                growth = self.growth(fn, args, ROUNDS)
                if growth >= ALLOWED_GROWTH:
                    # The interpreter's pools sometimes grow late under load;
                    # a leak grows again, in proportion, over twice as many calls.
                    growth = self.growth(fn, args, 2 * ROUNDS) // 2
                if VERBOSE:
                    sys.stderr.write('%-45s %3d args: %+d blocks / %d calls\n'
                                     % (name, len(args), growth, ROUNDS))
                self.assertEqual([sys.getrefcount(a) for a in owned], refs,
                                 'references held on the arguments')
                self.assertLess(growth, ALLOWED_GROWTH,
                                '%d blocks more after %d calls' % (growth, ROUNDS))
                measured += 1
        self.assertGreater(measured, 30)

    def test_managers_made_and_deleted_leave_nothing(self):
        def cycle():
            for _ in range(10):
                m = native.new_PyDBAccessMgr(1)
                native.PyDBAccessMgr_SetPyCallback(m, self.args.callback)
                native.PyDBAccessMgr_Destroy(m)
                native.delete_PyDBAccessMgr(m)
        cycle()
        gc.collect()
        before = allocated()
        for _ in range(5):
            cycle()
        gc.collect()
        self.assertLess(allocated() - before, 25)

    def test_reopening_a_catalogue_leaves_nothing(self):
        path = os.path.join(self.folder, u'p.db')

        def cycle():
            for _ in range(10):
                self.assertEqual(native.PyDBAccessMgr_CloseDB(self.mgr), 1)
                self.assertEqual(native.PyDBAccessMgr_OpenDB(self.mgr, path), 1)
        cycle()
        gc.collect()
        before = allocated()
        for _ in range(5):
            cycle()
        gc.collect()
        self.assertLess(allocated() - before, 25)


if __name__ == '__main__':
    unittest.main()
