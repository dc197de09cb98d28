# Running out of memory: under a small address-space limit every function of
# the table fails by its failure value or MemoryError, never by a crash, a
# hang or another exception, and the process ends normally.
import os
import subprocess
import sys
import textwrap
import unittest

from child_support import communicate_within
from dbtest_support import TestCase

HERE = os.path.dirname(os.path.abspath(__file__))
HANG_GUARD_SECONDS = 120

CHILD = textwrap.dedent(r'''
    import os, resource, sys
    sys.path.insert(0, sys.argv[1])
    folder, headroom = sys.argv[2], int(sys.argv[3])
    import _PyDBAccessMgr as native
    from test_neutrality import Arguments, SKIPPED

    def vm_size():
        with open('/proc/self/status') as f:
            for line in f:
                if line.startswith('VmSize:'):
                    return int(line.split()[1]) * 1024

    args = Arguments(folder)
    mgr = native.new_PyDBAccessMgr(1)
    native.PyDBAccessMgr_CreateDB(mgr, os.path.join(folder, u'p.db'))
    calls = []
    for name, variants, arguments in native._FUNCTIONS:
        if name in SKIPPED or name.endswith('_swigregister') or name == 'InitSQLiteDllPath':
            continue
        for types, names in zip(variants, arguments):
            try:
                values = tuple(mgr if t == 'PyDBAccessMgr *' else args.one(t, a)
                               for t, a in zip(types, names))
            except LookupError:
                continue
            calls.append((getattr(native, name), values))
    big = u'x' * (1 << 20)
    limit = vm_size() + headroom
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    outcomes = {}
    for round in range(3):
        for fn, values in calls:
            try:
                fn(*values)
                native.PyDBAccessMgr_SetAllBookmarksToDB(mgr, big)
                other = native.new_PyDBAccessMgr(1)
                native.PyDBAccessMgr_GetPlaylistFocusID(other)
                native.delete_PyDBAccessMgr(other)
                outcome = 'ok'
            except MemoryError:
                outcome = 'MemoryError'
            except (TypeError, OverflowError, ValueError) as e:
                outcome = 'refused'
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
    native.PyDBAccessMgr_Destroy(mgr)
    print(sorted(outcomes.items()))
''')


# The sanitizers' shadow memory does not fit under a small address-space limit.
UNDER_SANITIZER = 'libasan' in os.environ.get('LD_PRELOAD', '')


@unittest.skipIf(UNDER_SANITIZER, 'address-space limits and the sanitizer runtime exclude each other')
class ExhaustionTest(TestCase):
    def run_child(self, headroom):
        folder = self.temp_dir()
        child = subprocess.Popen([sys.executable, '-c', CHILD, HERE, folder, str(headroom)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err, hung = communicate_within(child, HANG_GUARD_SECONDS)
        if hung:
            self.fail('hangs with %d bytes of headroom' % headroom)
        return child.returncode, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace')

    def test_every_function_survives_a_small_address_space(self):
        # From too little for a worker's stack to enough for most calls.
        for headroom in (1 << 20, 6 << 20, 24 << 20, 64 << 20):
            with self.subTest(headroom=headroom):
                code, out, err = self.run_child(headroom)
                self.assertEqual(code, 0, 'ended with %d: %s' % (code, err[-1500:]))
                self.assertNotIn('SystemError', err)
                self.assertIn('[(', out)


if __name__ == '__main__':
    unittest.main()
