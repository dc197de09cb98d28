# -*- coding: utf-8 -*-
"""Calls every function of _PyDBAccessMgr with hostile arguments.

The functions come from the module's own description of its table
(`_FUNCTIONS`), so a new function is fuzzed without a change here. Each batch
runs in a child interpreter: a crash, a hang, or an exception other than the
ones the binding raises for bad arguments fails the batch. A batch is
reproducible from its seed; a failing one is shrunk to a short call sequence
that still fails, and printed.

    python fuzz.py [--calls N] [--batch N] [--seed S] [--jobs J]

with the build's folder on PYTHONPATH (./run fuzz does that for every
interpreter). Runs under Python 2.7 and 3.
"""
from __future__ import print_function

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from child_support import communicate_within

# What the binding raises for arguments it refuses; anything else is a fault.
ALLOWED = ('TypeError', 'OverflowError', 'NotImplementedError', 'ValueError',
           'UnicodeEncodeError', 'UnicodeDecodeError')
BATCH_TIMEOUT = 300

INTS = [0, 1, -1, 2, 7, 42, 2 ** 31 - 1, -2 ** 31, 2 ** 31, -2 ** 31 - 1, 2 ** 63, -2 ** 70,
        True, False, 1000, 1002]
TEXTS = [u'', u'a.db', u'b.db', u'sub', u'caf\u00e9 \U0001F3AC.db', u"it's \"q\".db", u'x' * 100000,
         u'\ud800', u'a\udfffb', u'line\nbreak', u'.', u'..', u'nul\u0000in']
BYTES = [b'', b'\x00', b'\x00\xff' * 4096, b'abc', b'\xff\xfe\xfd']
LISTS = [[], [1, 2, 3], [5], list(range(200)), [None, u'x', 1.5, 2 ** 40], [(1.0, 2.0, 3.0)],
         [(1, 2)], [(1.0, 2.0, 3.0, 4.0)], [u'1', b'2'], [-1, -2 ** 31]]
DICTS = [{}, {u'Rating': 3}, {1: 2}, {u'A': None}, {u'Name': u'n', u'Value': 2.5},
         {u'FileType': b'\x00bytes', u'Pick': True}, {u'k': {u'nested': [1]}}, {u'x' * 1000: 1}]
OTHERS = [None, 1.5, float('nan'), float('inf'), object(), (), (1,)]
CALLBACK_KINDS = ['record', 'raise', 'reenter', 'replace', 'destroy', 'delete']

KIND_VALUES = {
    'int': INTS, 'INT': INTS, 'BOOL': INTS, 'SETTING_TYPE': INTS, 'LONGLONG': INTS,
    'ULONG_PTR': [0, 1, 2 ** 64 - 1, -1, 0xdeadbeef], 'bool': [True, False, 0, 1],
    'WCHAR *': TEXTS, 'WCHAR const *': TEXTS, 'char *': BYTES, 'void *': [None, 0],
}


def describe_functions(native):
    return [(name, [list(v) for v in variants]) for name, variants, _ in native._FUNCTIONS
            if not name.endswith('_swigregister')]


# --- Call specs: plain data, drawn from the seed before anything runs ---------

GOOD_INTS = [0, 1, -1, 2, 7, 42, 2 ** 31 - 1, -2 ** 31, True, 1000, 3]
GOOD_TEXTS = [u'', u'a.db', u'b.db', u'sub', u'caf\u00e9 \U0001F3AC.db', u"it's \"q\".db",
              u'x' * 100000, u'line\nbreak', u'.']
GOOD_VALUES = dict((k, GOOD_INTS) for k in ('int', 'INT', 'BOOL', 'SETTING_TYPE', 'LONGLONG'))
GOOD_VALUES.update({'WCHAR *': GOOD_TEXTS, 'WCHAR const *': GOOD_TEXTS})


def plausible_spec(rng, type_name):
    """An argument of the kind the function expects."""
    if type_name in GOOD_VALUES:
        return ('g', type_name, rng.randrange(len(GOOD_VALUES[type_name])))
    if type_name in KIND_VALUES:
        return ('k', type_name, rng.randrange(len(KIND_VALUES[type_name])))
    if type_name == 'PyObject *':
        pool = rng.choice(['LISTS', 'LISTS', 'DICTS', 'CB'])
        if pool == 'CB':
            return ('cb', rng.choice(CALLBACK_KINDS))
        return ('v', pool, rng.randrange(len(globals()[pool])))
    return ('ptr', type_name, rng.randrange(4))


def value_spec(rng, type_name):
    """A symbolic argument: ('v', pool, index) or ('ptr', kind, index) or ('cb', kind)."""
    roll = rng.random()
    if type_name.endswith(' *') and type_name not in KIND_VALUES and type_name != 'PyObject *':
        if roll < 0.7:
            return ('ptr', type_name, rng.randrange(4))
        if roll < 0.85:
            return ('stale', type_name, rng.randrange(4))
    if type_name == 'PyObject *':
        pools = ['LISTS', 'DICTS', 'OTHERS', 'CB', 'PTR', 'TEXTS', 'BYTES', 'INTS']
        pool = rng.choice(pools)
        if pool == 'CB':
            return ('cb', rng.choice(CALLBACK_KINDS))
        if pool == 'PTR':
            return ('ptr', None, rng.randrange(8))
        return ('v', pool, rng.randrange(len(globals()[pool])))
    if roll < 0.75 and type_name in KIND_VALUES:
        values = KIND_VALUES[type_name]
        return ('k', type_name, rng.randrange(len(values)))
    pool = rng.choice(['INTS', 'TEXTS', 'BYTES', 'LISTS', 'OTHERS'])
    if rng.random() < 0.1:
        return ('ptr', None, rng.randrange(8))
    return ('v', pool, rng.randrange(len(globals()[pool])))


def call_spec(rng, functions):
    name, variants = rng.choice(functions)
    types = list(rng.choice(variants))
    roll = rng.random()
    if roll < 0.5:
        return (name, [plausible_spec(rng, t) for t in types])
    if roll < 0.55:
        types = types[:-1] if types else ['int']
    elif roll < 0.6:
        types = types + [rng.choice(['int', 'WCHAR *', 'PyObject *'])]
    return (name, [value_spec(rng, t) for t in types])


def batch_specs(seed, calls, functions):
    rng = random.Random(seed)
    specs = [('new', rng.randrange(3))]
    while len(specs) < calls:
        roll = rng.random()
        if roll < 0.04:
            specs.append(('new', rng.randrange(3)))
        elif roll < 0.07:
            specs.append(('threads', [call_spec(rng, functions) for _ in range(rng.randrange(2, 9))]))
        else:
            specs.append(call_spec(rng, functions))
    return specs


# --- The child: resolves the specs against live objects and runs them ----------

class Child(object):
    def __init__(self, native, log):
        self.native = native
        self.log = log
        self.managers = []     # pointer objects of managers, live or destroyed
        self.pointers = {}     # native type name -> pointer objects seen
        self.stale = {}        # native type name -> pointer objects deleted
        self.outcomes = {}
        self.lock = threading.Lock()

    def count(self, outcome):
        with self.lock:
            self.outcomes[outcome] = self.outcomes.get(outcome, 0) + 1

    def remember(self, result):
        kind = getattr(result, '__class__', None)
        if kind is not None and kind.__name__ == 'SwigPyObject':
            text = repr(result)
            start = text.find("of type '")
            if start >= 0:
                type_name = text[start + 9:text.find("'", start + 9)]
                with self.lock:
                    self.pointers.setdefault(type_name, []).append(result)

    def pointer(self, type_name, index):
        with self.lock:
            if type_name is None:
                everything = self.managers + [p for ps in self.pointers.values() for p in ps]
                return everything[index % len(everything)] if everything else None
            if type_name == 'PyDBAccessMgr *':
                pool = self.managers
            else:
                pool = self.pointers.get(type_name, [])
            return pool[index % len(pool)] if pool else None

    def callback(self, kind, owner):
        native = self.native

        def record(*args):
            return None

        def raising(*args):
            raise RuntimeError('callback raised')

        def reenter(*args):
            if owner is not None:
                native.PyDBAccessMgr_GetPlaylistFocusID(owner)
                native.PyDBAccessMgr_AsyncSync(owner)

        def replace(*args):
            if owner is not None:
                native.PyDBAccessMgr_SetPyCallback(owner, None)

        def destroy(*args):
            if owner is not None:
                native.PyDBAccessMgr_Destroy(owner)

        def delete(*args):
            if owner is not None:
                native.delete_PyDBAccessMgr(owner)
                self.forget('PyDBAccessMgr *', owner)

        return {'record': record, 'raise': raising, 'reenter': reenter, 'replace': replace,
                'destroy': destroy, 'delete': delete}[kind]

    def resolve(self, spec, first):
        tag = spec[0]
        if tag == 'v':
            pool = globals()[spec[1]]
            return pool[spec[2] % len(pool)]
        if tag == 'k':
            values = KIND_VALUES[spec[1]]
            return values[spec[2] % len(values)]
        if tag == 'g':
            values = GOOD_VALUES[spec[1]]
            return values[spec[2] % len(values)]
        if tag == 'ptr':
            return self.pointer(spec[1], spec[2])
        if tag == 'stale':
            with self.lock:
                pool = self.stale.get(spec[1], [])
                return pool[spec[2] % len(pool)] if pool else None
        if tag == 'cb':
            owner = first if self.is_manager(first) else None
            return self.callback(spec[1], owner)
        raise AssertionError(spec)

    def is_manager(self, value):
        with self.lock:
            return any(value is m for m in self.managers)

    def run_call(self, spec):
        name, arg_specs = spec
        fn = getattr(self.native, name)
        args = []
        for s in arg_specs:
            args.append(self.resolve(s, args[0] if args else None))
        try:
            result = fn(*args)
        except Exception as e:
            kind = type(e).__name__
            if kind not in ALLOWED:
                raise
            self.count(kind)
            return
        self.count('ok')
        self.remember(result)
        if name.startswith('delete_') and args:
            self.forget(name[len('delete_'):] + ' *', args[0])

    def forget(self, type_name, pointer):
        """`pointer` was deleted: from now on only a stale argument."""
        with self.lock:
            pool = self.managers if type_name == 'PyDBAccessMgr *' else self.pointers.get(type_name, [])
            pool[:] = [p for p in pool if p is not pointer]
            self.stale.setdefault(type_name, []).append(pointer)

    def run(self, index, spec):
        self.log.write('%d %s\n' % (index, json.dumps(spec)))
        self.log.flush()
        if spec[0] == 'new':
            args = [(), (1,), (4,)][spec[1] % 3]
            with self.lock:
                self.managers.append(self.native.new_PyDBAccessMgr(*args))
            self.count('ok')
        elif spec[0] == 'threads':
            failures = []

            def body(sub):
                try:
                    self.run_call(tuple(sub))
                except BaseException as e:  # reported by the main thread
                    failures.append('%s: %s' % (type(e).__name__, e))

            threads = [threading.Thread(target=body, args=(sub,)) for sub in spec[1]]
            for t in threads:
                t.daemon = True
                t.start()
            for t in threads:
                t.join(BATCH_TIMEOUT)
                if t.is_alive():
                    raise RuntimeError('a thread of the burst hangs')
            if failures:
                raise RuntimeError('in a thread: ' + failures[0])
        else:
            self.run_call(tuple(spec))


def child_main(argv):
    seed, calls, log_path = int(argv[0]), int(argv[1]), argv[2]
    keep = None
    if len(argv) > 3:
        with open(argv[3]) as f:
            keep = set(json.load(f))
    import _PyDBAccessMgr as native
    functions = describe_functions(native)
    specs = batch_specs(seed, calls, functions)
    # The harness's own test: a crash at this index.
    crash_at = int(os.environ.get('DBACCESS_FUZZ_CRASH_AT', '-1'))
    with open(log_path, 'w') as log:
        child = Child(native, log)
        for index, spec in enumerate(specs):
            if keep is not None and index not in keep:
                continue
            if index == crash_at:
                log.write('%d %s\n' % (index, json.dumps(spec)))
                log.flush()
                os.kill(os.getpid(), signal.SIGSEGV)
            try:
                child.run(index, spec)
            except BaseException as e:
                log.write('FAULT %d %s: %s\n' % (index, type(e).__name__, e))
                log.flush()
                print(json.dumps({'fault': '%s: %s' % (type(e).__name__, e), 'index': index}))
                sys.stdout.flush()
                os._exit(3)
        print(json.dumps({'outcomes': child.outcomes, 'calls': len(specs)}))
        sys.stdout.flush()
    # Live managers are left for the interpreter's exit to destroy.
    return 0


# --- The parent: batches in children, shrinking on failure --------------------

def run_child(seed, calls, keep=None, timeout=BATCH_TIMEOUT):
    """(status, summary, log lines): status 'ok', 'fault', 'crash' or 'hang'."""
    folder = tempfile.mkdtemp(prefix='dbaccess-fuzz-')
    try:
        log_path = os.path.join(folder, 'calls.log')
        cmd = [sys.executable, os.path.abspath(__file__), '--child', str(seed), str(calls), log_path]
        if keep is not None:
            keep_path = os.path.join(folder, 'keep.json')
            with open(keep_path, 'w') as f:
                json.dump(sorted(keep), f)
            cmd.append(keep_path)
        work = os.path.join(folder, 'work')
        os.mkdir(work)
        env = dict(os.environ)
        env['PYTHONPATH'] = os.pathsep.join(
            os.path.abspath(p) for p in env.get('PYTHONPATH', '').split(os.pathsep) if p)
        child = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        out, err, hung = communicate_within(child, timeout)
        lines = []
        if os.path.exists(log_path):
            with open(log_path) as f:
                lines = f.read().splitlines()
        summary = {}
        for line in out.decode('utf-8', 'replace').splitlines():
            if line.startswith('{'):
                summary = json.loads(line)
        if hung:
            status = 'hang'
        elif child.returncode == 3:
            status = 'fault'
        elif child.returncode != 0:
            status = 'crash'
            summary['returncode'] = child.returncode
            summary['stderr'] = err.decode('utf-8', 'replace')[-2000:]
        else:
            status = 'ok'
        return status, summary, lines
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def executed_indices(lines):
    out = []
    for line in lines:
        head = line.split(' ', 1)[0]
        if head.isdigit():
            out.append(int(head))
    return out


def shrink(seed, calls, lines, status, budget=60):
    """A short list of call indices that still fails with `status`."""
    current = executed_indices(lines)
    chunk = max(1, len(current) // 2)
    tries = 0
    while chunk >= 1 and tries < budget:
        changed = False
        start = 0
        while start < len(current) and tries < budget:
            candidate = current[:start] + current[start + chunk:]
            if not candidate:
                start += chunk
                continue
            tries += 1
            got, _, got_lines = run_child(seed, calls, set(candidate), timeout=60)
            if got == status:
                current = [i for i in executed_indices(got_lines) if i in set(candidate)] or candidate
                changed = True
            else:
                start += chunk
        if not changed:
            chunk //= 2
    return current


def fuzz(total_calls, batch, seed, jobs=1, report=print):
    """Runs `total_calls` in batches; returns (outcome counts, failures)."""
    seeds = [seed + k for k in range(max(1, (total_calls + batch - 1) // batch))]
    outcomes = {}
    failures = []
    lock = threading.Lock()

    def one(s):
        status, summary, lines = run_child(s, batch)
        with lock:
            for k, v in summary.get('outcomes', {}).items():
                outcomes[k] = outcomes.get(k, 0) + v
            outcomes['batches_' + status] = outcomes.get('batches_' + status, 0) + 1
        if status != 'ok':
            keep = shrink(s, batch, lines, status)
            specs = dict((int(l.split(' ', 1)[0]), l.split(' ', 1)[1]) for l in lines
                         if l.split(' ', 1)[0].isdigit())
            failure = {'seed': s, 'status': status, 'summary': summary,
                       'calls': [specs.get(i, '?') for i in keep], 'indices': keep}
            with lock:
                failures.append(failure)
            report('FAILED batch seed=%d (%s): %s' % (s, status, json.dumps(summary)[:500]))
            for c in failure['calls'][:40]:
                report('    ' + c[:300])

    pending = list(seeds)

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                s = pending.pop(0)
            one(s)

    threads = [threading.Thread(target=worker) for _ in range(max(1, jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return outcomes, failures


def main(argv):
    if argv[:1] == ['--child']:
        return child_main(argv[1:])
    opts = {'--calls': 20000, '--batch': 2000, '--seed': 1, '--jobs': 4}
    i = 0
    while i < len(argv):
        if argv[i] in opts and i + 1 < len(argv):
            opts[argv[i]] = int(argv[i + 1])
            i += 2
        else:
            print(__doc__)
            return 2
    start = time.time()
    outcomes, failures = fuzz(opts['--calls'], opts['--batch'], opts['--seed'], opts['--jobs'])
    calls = sum(v for k, v in outcomes.items() if not k.startswith('batches_'))
    print('Python %s: %d calls in %.0f s, outcomes %s' % (
        sys.version.split()[0], calls, time.time() - start, json.dumps(outcomes, sort_keys=True)))
    print('%d passed, %d failed' % (outcomes.get('batches_ok', 0), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
