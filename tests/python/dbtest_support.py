# Shared fixtures of the Python tests; they run under Python 2.7 and 3.
import contextlib
import os
import shutil
import sys
import tempfile
import unittest

import _PyDBAccessMgr as native
import PyDBAccessMgr as proxy

PY3 = sys.version_info[0] >= 3
if PY3:
    text_type = str
    integer_types = (int,)
else:
    text_type = unicode  # noqa: F821 (Python 2.7)
    integer_types = (int, long)  # noqa: F821 (Python 2.7)
bytes_type = bytes
# The interpreter's `str`: bytes on 2.7, text on 3.
native_str = str


def count_message(function, expected, got):
    """The interpreter's own TypeError text for a wrong argument count."""
    plural = 's' if (expected != 1 or not PY3) else ''
    return '%s expected %d argument%s, got %d' % (function, expected, plural, got)


def arg_message(function, index, type_name):
    return "in method '%s', argument %d of type '%s'" % (function, index, type_name)


UNICODE_EXPECTED = 'Unicode string expected'
# The system's SQLite library, for calls that must name one.
SYSTEM_SQLITE = u'libsqlite3.so.0'


def overload_message(function, prototypes):
    return ("Wrong number of arguments for overloaded function '%s'.\n"
            "  Possible C/C++ prototypes are:\n" % function +
            ''.join('    %s\n' % p for p in prototypes))


class TestCase(unittest.TestCase):
    """unittest.TestCase with what the tests use on both interpreters."""

    if not hasattr(unittest.TestCase, 'subTest'):
        @contextlib.contextmanager
        def subTest(self, msg=None, **params):
            try:
                yield
            except self.failureException as e:
                raise self.failureException('%s [%s %r]' % (e, msg or '', params))

    if not hasattr(unittest.TestCase, 'assertRaisesRegex'):
        assertRaisesRegex = unittest.TestCase.assertRaisesRegexp

    def assertRaisesExactly(self, exception, message, fn, *args):
        """fn(*args) raises exactly `exception` (not a subclass) with exactly `message`."""
        try:
            fn(*args)
        except Exception as e:
            self.assertIs(type(e), exception, 'raised %r' % (e,))
            self.assertEqual(str(e), message)
        else:
            self.fail('%s(%r) did not raise %s' % (getattr(fn, '__name__', fn), args,
                                                    exception.__name__))

    def temp_dir(self):
        path = tempfile.mkdtemp(prefix='dbtest-')
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def temp_db_path(self, name='project.db'):
        return text_type(os.path.join(self.temp_dir(), name))

    def new_manager(self, *args):
        """A proxy manager, destroyed when the test ends."""
        mgr = proxy.PyDBAccessMgr(*args)
        self.addCleanup(mgr.Destroy)
        return mgr

    def new_open_manager(self):
        """A proxy manager with a new catalogue database open."""
        mgr = self.new_manager(1)
        self.assertEqual(mgr.CreateDB(self.temp_db_path()), 1)
        return mgr


class Trace(object):
    """Switches the trace lines on for managers built inside `on()` and
    captures what the process writes to stderr meanwhile.

    The switches live in a private registry folder (DBACCESS_HKLM_ROOT); the
    key "Quiet" holds DumpMsg=0, so building a manager under it switches the
    lines off again.
    """

    def __init__(self, test):
        self.root = test.temp_dir()
        for key, value in (('SoftWare/Norvane/Palavera7/PyDBAccessMgr', '1'),
                           ('Quiet/PyDBAccessMgr', '0')):
            folder = os.path.join(self.root, *key.split('/'))
            os.makedirs(folder)
            with open(os.path.join(folder, 'DumpMsg'), 'w') as f:
                f.write(value)
        self.lines = []

    @contextlib.contextmanager
    def on(self):
        """Yields the list that receives the captured lines at the end."""
        saved_root = os.environ.get('DBACCESS_HKLM_ROOT')
        os.environ['DBACCESS_HKLM_ROOT'] = self.root
        sys.stderr.flush()
        saved_fd = os.dup(2)
        capture = tempfile.TemporaryFile()
        os.dup2(capture.fileno(), 2)
        try:
            yield self.lines
        finally:
            # Back to quiet before stderr is restored.
            native.delete_PyDBAccessMgr(native.new_PyDBAccessMgr(1, SYSTEM_SQLITE, u'Quiet'))
            os.dup2(saved_fd, 2)
            os.close(saved_fd)
            if saved_root is None:
                del os.environ['DBACCESS_HKLM_ROOT']
            else:
                os.environ['DBACCESS_HKLM_ROOT'] = saved_root
            capture.seek(0)
            text = capture.read().decode('utf-8', 'replace')
            capture.close()
            self.lines[:] = text.splitlines()

    @staticmethod
    def queued_tasks(lines):
        """Names of the tasks the workers took, from their queue dumps."""
        marker = 'TaskName - '
        return [l.split(marker, 1)[1].strip() for l in lines if marker in l]
