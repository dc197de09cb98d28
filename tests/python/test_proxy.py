# The generated proxy module against the module it was generated from: every
# function of the table is reachable through it, and nothing else is there.
import os
import sys
import types
import unittest

from dbtest_support import TestCase, native, proxy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'python'))
import gen_proxy  # noqa: E402

CLASSES = ('PyThumbnailInfo', 'PyThumbnailInfoMgr', 'PyDBAccessMgr')


def native_functions():
    return sorted(n for n in dir(native)
                  if isinstance(getattr(native, n), types.BuiltinFunctionType)
                  and not n.startswith('_'))


class ProxyTest(TestCase):
    def test_the_description_covers_every_function_of_the_module(self):
        described = [entry[0] for entry in native._FUNCTIONS]
        self.assertEqual(len(described), len(set(described)))
        self.assertEqual(sorted(described), native_functions())
        for name, variants, _ in native._FUNCTIONS:
            with self.subTest(function=name):
                self.assertTrue(variants)
                for variant in variants:
                    self.assertIsInstance(variant, tuple)

    def test_arguments_are_named_per_variant(self):
        for name, variants, arguments in native._FUNCTIONS:
            with self.subTest(function=name):
                self.assertEqual([len(v) for v in variants], [len(a) for a in arguments])
                for types in variants:
                    for type_name in types:
                        self.assertNotIn(' ', type_name.replace('WCHAR const *', 'WCHAR*')
                                         .replace(' *', '*'), 'a name left in a type')

    def test_every_function_is_reachable_through_the_proxy(self):
        for name, variants, _ in native._FUNCTIONS:
            with self.subTest(function=name):
                owner = [c for c in CLASSES if name.startswith(c + '_')
                         and not name.endswith('_swigregister')]
                if owner:
                    cls = getattr(proxy, owner[0])
                    member = name[len(owner[0]) + 1:]
                    if member.endswith(('_get', '_set')):
                        member = member[:-4]
                    self.assertTrue(hasattr(cls, member), '%s.%s missing' % (owner[0], member))
                elif name.startswith('new_') or name.startswith('delete_'):
                    cls = name.split('_', 1)[1]
                    if cls in CLASSES:
                        self.assertTrue(hasattr(getattr(proxy, cls), '__init__'))
                    else:
                        self.assertTrue(hasattr(proxy, name))
                else:
                    self.assertTrue(hasattr(proxy, name), name)

    def test_methods_forward_to_their_function(self):
        mgr = proxy.PyDBAccessMgr(1)
        self.addCleanup(mgr.Destroy)
        for name, variants, _ in native._FUNCTIONS:
            if not name.startswith('PyDBAccessMgr_') or variants[0][:1] != ('PyDBAccessMgr *',):
                continue
            method = name[len('PyDBAccessMgr_'):]
            with self.subTest(method=method):
                # A wrong count names the flat function: the method reached it.
                extra = (0,) * (max(len(v) for v in variants) + 1)
                with self.assertRaises((TypeError, NotImplementedError)) as caught:
                    getattr(mgr, method)(*extra)
                self.assertIn(name, str(caught.exception))

    def test_a_class_without_constructor_refuses_to_be_built(self):
        functions = [('Bare_swigregister', (('PyObject *',),), (('cls',),))]
        recorded = []

        class FakeModule(object):
            Bare_swigregister = staticmethod(recorded.append)
        text = '\n'.join(gen_proxy.class_text(FakeModule, 'Bare', set(f[0] for f in functions),
                                               functions))
        scope = {'_PyDBAccessMgr': FakeModule, '_object': object, '_newclass': 1}
        for name in ('_swig_setattr', '_swig_getattr', '_swig_repr', '_swig_property'):
            scope[name] = getattr(proxy, name)
        exec(text, scope)
        self.assertEqual(recorded, [scope['Bare']])
        with self.assertRaises(AttributeError):
            scope['Bare']()

    def test_every_constant_is_in_the_proxy_in_table_order(self):
        self.assertEqual(len(native._CONSTANTS), 187)
        for name in native._CONSTANTS:
            with self.subTest(constant=name):
                self.assertEqual(getattr(proxy, name), getattr(native, name))

    def test_the_built_proxy_is_the_one_the_module_describes(self):
        path = proxy.__file__
        if path.endswith(('.pyc', '.pyo')):
            path = path[:-1]
        with open(path) as f:
            self.assertEqual(f.read(), gen_proxy.proxy_text(native))


if __name__ == '__main__':
    unittest.main()
