# Docstrings and the stub against the module's own description: every
# function states its signature in Python terms, naming each argument of each
# variant; the proxy members carry it under their own names; the stub beside
# the proxy (Python 3) parses, is current and lists every proxy member; the
# failure values the docstrings state are the ones the methods return.
import ast
import os
import re
import sys
import unittest

from dbtest_support import PY3, TestCase, native, proxy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'python'))
import gen_proxy  # noqa: E402

TEXT = 'str' if PY3 else 'unicode'
BYTES = 'bytes' if PY3 else 'str'
# The Python kind each native type is documented with.
KIND_OF_TYPE = {
    'int': 'int', 'INT': 'int', 'BOOL': 'int', 'SETTING_TYPE': 'int', 'LONGLONG': 'int',
    'ULONG_PTR': 'int', 'bool': 'bool', 'WCHAR *': TEXT, 'WCHAR const *': TEXT,
    'char *': 'Optional[%s]' % BYTES, 'PyObject *': 'Any', 'void *': 'Any',
}
# A value of each kind that every argument conversion accepts.
SAMPLE_OF_KIND = {'int': 0, 'bool': False, TEXT: u'x', 'Optional[%s]' % BYTES: None, 'Any': None}


def shown_names(arguments):
    return [a or 'arg%d' % (i + 1) for i, a in enumerate(arguments)]


def accepted_counts(signature):
    _, params, _ = signature
    given = len([p for p in params if p[2] is None])
    return range(given, len(params) + 1)


class DocstringTest(TestCase):
    def test_every_function_states_each_variant_with_its_named_arguments(self):
        for name, variants, arguments in native._FUNCTIONS:
            with self.subTest(function=name):
                function = getattr(native, name)
                doc = function.__doc__ or ''
                signatures = gen_proxy.signatures(function)
                self.assertTrue(signatures, 'no signature in %r' % doc)
                self.assertEqual(set(s[0] for s in signatures), set([name]))
                for types, names in zip(variants, arguments):
                    shown = shown_names(names)
                    # A signature takes exactly this variant's arguments, in order.
                    fits = [s for s in signatures if len(shown) in accepted_counts(s)
                            and [p[0] for p in s[1]][:len(shown)] == shown]
                    self.assertTrue(fits, '%s%r not in %r' % (name, tuple(shown), signatures))
                    for arg, type_name, (_, kind, _) in zip(shown, types, fits[0][1]):
                        if type_name in KIND_OF_TYPE:
                            self.assertEqual(kind, KIND_OF_TYPE[type_name], arg)
                        # Its line: the name, the kind, the native type.
                        self.assertTrue(re.search(r'^  %s +%s.*\(%s\)' % (
                            re.escape(arg), re.escape(kind), re.escape(type_name)), doc, re.M),
                            '%s: no line for %s' % (name, arg))
                self.assertIn('\nReturns ', doc)

    def test_every_manager_method_says_what_its_result_is(self):
        # Its kind in Python terms, not "Any", and what the value means.
        for name, _, _ in native._FUNCTIONS:
            if not name.startswith('PyDBAccessMgr_') or name.endswith('_swigregister'):
                continue
            with self.subTest(function=name):
                function = getattr(native, name)
                for _, _, result in gen_proxy.signatures(function):
                    self.assertNotIn('Any', gen_proxy.annotation_names(result), result)
                    ast.parse(result, mode='eval')
                    self.assertTrue(re.search(r'^Returns %s: \S.*\.$' % re.escape(result),
                                              function.__doc__, re.M), function.__doc__)

    def test_leaving_arguments_out_is_stated_as_defaults_or_variants(self):
        for name, variants, _ in native._FUNCTIONS:
            with self.subTest(function=name):
                signatures = gen_proxy.signatures(getattr(native, name))
                counts = set(len(v) for v in variants)
                stated = set()
                for s in signatures:
                    stated.update(accepted_counts(s))
                self.assertEqual(stated, counts)

    @unittest.skipUnless(PY3, 'text signatures are read by Python 3 only')
    def test_inspect_reads_the_signature_of_every_function_with_one(self):
        import inspect
        for name, _, _ in native._FUNCTIONS:
            function = getattr(native, name)
            signatures = gen_proxy.signatures(function)
            if len(signatures) != 1:
                continue
            with self.subTest(function=name):
                read = inspect.signature(function)
                params = signatures[0][1]
                self.assertEqual(list(read.parameters), [p[0] for p in params])
                for (_, _, default), param in zip(params, read.parameters.values()):
                    self.assertEqual(param.kind, param.POSITIONAL_ONLY)
                    expected = param.empty if default is None else ast.literal_eval(default)
                    self.assertEqual(param.default, expected)

    def test_a_destroyed_manager_returns_the_stated_failure_values(self):
        mgr = proxy.PyDBAccessMgr(1)
        mgr.Destroy()
        checked = 0
        for name, _, _ in native._FUNCTIONS:
            if not name.startswith('PyDBAccessMgr_'):
                continue
            function = getattr(native, name)
            found = re.search(r'^Failure value: (.*?), when', function.__doc__ or '', re.M)
            if not found:
                continue
            with self.subTest(function=name):
                _, params, _ = gen_proxy.signatures(function)[0]
                args = [SAMPLE_OF_KIND.get(kind) for _, kind, _ in params[1:]]
                result = getattr(mgr, name[len('PyDBAccessMgr_'):])(*args)
                self.assertEqual(result, ast.literal_eval(found.group(1)))
                checked += 1
        self.assertGreater(checked, 10)

    def test_proxy_members_carry_the_docstring_under_their_own_name(self):
        cls = proxy.PyDBAccessMgr
        for name, variants, arguments in native._FUNCTIONS:
            if not name.startswith('PyDBAccessMgr_') or variants[0][:1] != ('PyDBAccessMgr *',):
                continue
            method = name[len('PyDBAccessMgr_'):]
            with self.subTest(method=method):
                doc = getattr(cls, method).__doc__ or ''
                self.assertTrue(doc.startswith(method + '('), doc)
                for names in arguments:
                    for arg in shown_names(names):
                        if arg != 'self':
                            self.assertTrue(re.search(r'\b%s: ' % re.escape(arg), doc), arg)
                self.assertIn('Returns ', doc)
        self.assertTrue(cls.__init__.__doc__.startswith('PyDBAccessMgr('))


def stub_path():
    return os.path.join(os.path.dirname(os.path.abspath(proxy.__file__)), 'PyDBAccessMgr.pyi')


@unittest.skipUnless(PY3, 'the stub is made for Python 3 tools')
class StubTest(TestCase):
    def setUp(self):
        with open(stub_path()) as f:
            self.text = f.read()
        self.tree = ast.parse(self.text)

    def test_the_installed_stub_is_the_one_the_module_describes(self):
        self.assertEqual(self.text, gen_proxy.stub_text(native))

    def defined(self, body):
        names = set()
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                names.add(node.name)
            elif isinstance(node, ast.AnnAssign):
                names.add(node.target.id)
            elif isinstance(node, ast.Assign):
                names.update(t.id for t in node.targets)
            elif isinstance(node, ast.ImportFrom):
                names.update(a.name for a in node.names)
        return names

    def test_the_stub_lists_every_member_of_the_proxy(self):
        top = self.defined(self.tree.body)
        public = [n for n in dir(proxy) if not n.startswith('_')]
        self.assertEqual(sorted(n for n in public if n not in top), [])
        classes = dict((node.name, node) for node in self.tree.body if isinstance(node, ast.ClassDef))
        for cls_name in ('PyDBAccessMgr', 'PyThumbnailInfoMgr', 'PyThumbnailInfo'):
            with self.subTest(cls=cls_name):
                members = self.defined(classes[cls_name].body)
                cls = getattr(proxy, cls_name)
                wanted = [n for n in vars(cls) if not n.startswith('_')]
                if 'new_' + cls_name in [f[0] for f in native._FUNCTIONS]:
                    wanted.append('__init__')
                self.assertEqual(sorted(n for n in wanted if n not in members), [])

    def test_every_overload_is_a_variant_and_every_name_is_defined(self):
        known = self.defined(self.tree.body) | set(dir(__import__('builtins')))
        used = set(node.id for node in ast.walk(self.tree)
                   if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load))
        self.assertEqual(sorted(used - known), [])
        overloads = {}
        for node in ast.walk(self.tree):
            if isinstance(node, ast.FunctionDef):
                marked = [d for d in node.decorator_list if isinstance(d, ast.Name) and d.id == 'overload']
                overloads[node.name] = overloads.get(node.name, 0) + len(marked)
        self.assertEqual(overloads['__init__'], len(gen_proxy.signatures(native.new_PyDBAccessMgr)))


if __name__ == '__main__':
    unittest.main()
