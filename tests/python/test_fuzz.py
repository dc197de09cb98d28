# The fuzzer's harness, and a short fuzzing run of every function of the
# module (the long run is `./run fuzz`).
import os
import unittest

import fuzz
from dbtest_support import TestCase


class HarnessTest(TestCase):
    def test_a_crash_is_caught_and_shrunk_to_its_call(self):
        os.environ['DBACCESS_FUZZ_CRASH_AT'] = '37'
        try:
            status, summary, lines = fuzz.run_child(5, 60)
            self.assertEqual(status, 'crash')
            self.assertEqual(summary['returncode'], -11)
            self.assertEqual(fuzz.shrink(5, 60, lines, status), [37])
        finally:
            del os.environ['DBACCESS_FUZZ_CRASH_AT']

    def test_a_batch_is_reproducible_from_its_seed(self):
        functions = fuzz.describe_functions(fuzz_native())
        self.assertEqual(fuzz.batch_specs(9, 300, functions), fuzz.batch_specs(9, 300, functions))
        self.assertNotEqual(fuzz.batch_specs(9, 300, functions),
                            fuzz.batch_specs(10, 300, functions))

    def test_every_function_of_the_table_is_drawn(self):
        functions = fuzz.describe_functions(fuzz_native())
        drawn = set()
        for spec in fuzz.batch_specs(3, 20000, functions):
            if spec[0] == 'threads':
                drawn.update(s[0] for s in spec[1])
            elif spec[0] != 'new':
                drawn.add(spec[0])
        self.assertEqual(drawn, set(name for name, _ in functions))


class ShortFuzzTest(TestCase):
    def test_a_few_thousand_hostile_calls_end_well(self):
        reports = []
        outcomes, failures = fuzz.fuzz(4000, 500, seed=20261224, jobs=4, report=reports.append)
        self.assertEqual(failures, [], '\n'.join(reports))
        self.assertEqual(outcomes.get('batches_ok'), 8)
        self.assertGreater(outcomes.get('ok', 0), 1000)


def fuzz_native():
    import _PyDBAccessMgr
    return _PyDBAccessMgr


if __name__ == '__main__':
    unittest.main()
