# Writes the proxy module PyDBAccessMgr.py from the built _PyDBAccessMgr.
#
#   python gen_proxy.py <folder holding _PyDBAccessMgr> <output file>
#
# The module describes its own function table (`_FUNCTIONS`: each function's
# name and the native argument types of each variant) and its constants
# (`_CONSTANTS`, in table order); the proxy is derived from those alone, so
# it cannot drift from the module. Classes are the ones with a
# "<Class>_swigregister" function: "new_<Class>" and "delete_<Class>" build
# and destroy one, "<Class>_<field>_get"/"_set" are its fields,
# "<Class>_<name>" with a "<Class> *" first argument its methods, and the
# other "<Class>_<name>" its static methods (also module functions). Every
# other function is a module function. Runs under Python 2.7 and 3.
import os
import sys

HEADER = """\
# Proxy classes over the flat functions of _PyDBAccessMgr, for Python 2.7 and 3.
# Generated from the module's own function table by python/gen_proxy.py at
# build time: do not edit.
#
# Each class keeps its native object in `this` (a pointer object) and forwards
# every method to the module function of the same name with self.this first.
# An instance built by its constructor owns the native object: when the last
# reference to `this` goes, the object is destroyed (`thisown` tells and sets
# the flag). Instances that the module returns (for example a thumbnail
# information manager) do not own theirs.

import _PyDBAccessMgr

try:
    _object = object
    _newclass = 1
except AttributeError:
    class _object:
        pass
    _newclass = 0


def _swig_setattr_nondynamic(self, class_type, name, value, static=1):
    if name == "thisown":
        return self.this.own(value)
    if name == "this":
        if type(value).__name__ == 'SwigPyObject':
            self.__dict__[name] = value
            return
    method = class_type.__swig_setmethods__.get(name, None)
    if method:
        return method(self, value)
    if not static:
        self.__dict__[name] = value
    else:
        raise AttributeError("You cannot add attributes to %s" % self)


def _swig_setattr(self, class_type, name, value):
    return _swig_setattr_nondynamic(self, class_type, name, value, 0)


def _swig_getattr(self, class_type, name):
    if name == "thisown":
        return self.this.own()
    method = class_type.__swig_getmethods__.get(name, None)
    if method:
        return method(self)
    raise AttributeError(name)


def _swig_repr(self):
    try:
        strthis = "proxy of " + self.this.__repr__()
    except Exception:
        strthis = ""
    return "<%s.%s; %s >" % (self.__class__.__module__, self.__class__.__name__, strthis,)

_swig_property = property
"""


def class_members(cls, functions):
    """(methods, statics, fields) of `cls`, in table order."""
    prefix = cls + '_'
    methods, statics, fields = [], [], []
    for name, variants, _ in functions:
        if not name.startswith(prefix) or name == prefix + 'swigregister':
            continue
        member = name[len(prefix):]
        instance = all(v and v[0] == cls + ' *' for v in variants)
        if instance and (member.endswith('_get') or member.endswith('_set')):
            field = member[:-4]
            if field not in fields:
                fields.append(field)
        elif instance:
            methods.append(member)
        else:
            statics.append(member)
    return methods, statics, fields


def class_text(cls, names, functions):
    methods, statics, fields = class_members(cls, functions)
    out = ['class %s(_object):' % cls,
           '    __swig_setmethods__ = {}',
           '    __setattr__ = lambda self, name, value: _swig_setattr(self, %s, name, value)' % cls,
           '    __swig_getmethods__ = {}',
           '    __getattr__ = lambda self, name: _swig_getattr(self, %s, name)' % cls,
           '    __repr__ = _swig_repr',
           '']
    for field in fields:
        get = '_PyDBAccessMgr.%s_%s_get' % (cls, field)
        put = '_PyDBAccessMgr.%s_%s_set' % (cls, field)
        has_set = '%s_%s_set' % (cls, field) in names
        if has_set:
            out.append('    __swig_setmethods__["%s"] = %s' % (field, put))
        out.append('    __swig_getmethods__["%s"] = %s' % (field, get))
        out.append('    if _newclass:')
        out.append('        %s = _swig_property(%s%s)' % (field, get, ', ' + put if has_set else ''))
        out.append('')
    if 'new_' + cls in names:
        out += ['    def __init__(self, *args):',
                '        this = _PyDBAccessMgr.new_%s(*args)' % cls,
                '        try:',
                '            self.this.append(this)',
                '        except Exception:',
                '            self.this = this',
                '']
    else:
        out += ['    def __init__(self, *args, **kwargs):',
                '        raise AttributeError("No constructor defined")',
                '']
    if 'delete_' + cls in names:
        out += ['    # The native object goes with its owning pointer object;',
                '    # delete_%s(instance) ends it at once.' % cls,
                '    __swig_destroy__ = _PyDBAccessMgr.delete_%s' % cls,
                '    __del__ = lambda self: None',
                '']
    out += ["    thisown = property(lambda x: x.this.own(), lambda x, v: x.this.own(v), "
            "doc='The membership flag')",
            '']
    for method in methods:
        out += ['    def %s(self, *args):' % method,
                '        return _PyDBAccessMgr.%s_%s(self.this, *args)' % (cls, method),
                '']
    for static in statics:
        full = '_PyDBAccessMgr.%s_%s' % (cls, static)
        out += ['    __swig_getmethods__["%s"] = lambda x: %s' % (static, full),
                '    if _newclass:',
                '        %s = staticmethod(%s)' % (static, full),
                '']
    out += ['%s_swigregister = _PyDBAccessMgr.%s_swigregister' % (cls, cls),
            '%s_swigregister(%s)' % (cls, cls),
            '', '']
    for static in statics:
        out += ['def %s_%s(*args):' % (cls, static),
                '    return _PyDBAccessMgr.%s_%s(*args)' % (cls, static),
                '', '']
    return out


def proxy_text(module):
    functions = list(module._FUNCTIONS)
    names = set(entry[0] for entry in functions)
    classes = [name[:-len("_swigregister")] for name, _, _ in functions
               if name.endswith('_swigregister')]
    owned = set()
    for cls in classes:
        owned.update(n for n in names if n.startswith(cls + '_') or n in ('new_' + cls, 'delete_' + cls))
    out = [HEADER]
    for name, _, _ in functions:
        if name not in owned:
            out += ['def %s(*args):' % name, '    return _PyDBAccessMgr.%s(*args)' % name, '', '']
    for cls in classes:
        out += class_text(cls, names, functions)
    out.append('# Constants.')
    out += ['%s = _PyDBAccessMgr.%s' % (c, c) for c in module._CONSTANTS]
    return '\n'.join(out) + '\n'


def main(argv):
    folder, target = argv[1], argv[2]
    sys.path.insert(0, folder)
    import _PyDBAccessMgr
    text = proxy_text(_PyDBAccessMgr)
    old = None
    if os.path.exists(target):
        with open(target) as f:
            old = f.read()
    if old != text:  # keep the file's time when nothing changed
        with open(target, 'w') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
