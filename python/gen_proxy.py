# Writes the proxy module PyDBAccessMgr.py from the built _PyDBAccessMgr,
# and on Python 3 its stub PyDBAccessMgr.pyi for editors and type checkers.
#
#   python gen_proxy.py <folder holding _PyDBAccessMgr> <proxy file> [<stub file>]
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
#
# Docstrings: each module function's docstring, made by the module from the
# same declaration as the function, starts with its typed lines, one per
# signature ("PyDBAccessMgr_CreateDB(self: PyDBAccessMgr, path: str, kind:
# int = 0) -> int"), after the text signature Python 3 reads. Proxy methods
# get the docstring with the method's own name; the stub is made of the
# typed lines.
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


# --- Docstrings ---------------------------------------------------------------

def split_doc(doc):
    """(typed lines, the rest) of a module function's docstring."""
    doc = doc or ''
    head = doc.find('\n--\n\n')
    if head >= 0 and '\n' not in doc[:head]:
        doc = doc[head + 5:]  # the text signature, when __doc__ kept it
    lines = doc.split('\n')
    typed = []
    while lines and lines[0].strip():
        typed.append(lines.pop(0))
    return typed, '\n'.join(lines).strip('\n')


def split_top(text):
    """`text` split at the commas outside brackets."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == '[':
            depth += 1
        elif c == ']':
            depth -= 1
        elif c == ',' and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:])
    return [p.strip() for p in parts]


def parse_typed(line):
    """(name, [(argument, kind, default or None)], result kind) of a typed line."""
    open_ = line.index('(')
    close = line.rindex(') -> ')
    params = []
    for part in split_top(line[open_ + 1:close]):
        name, rest = part.split(':', 1)
        default = None
        if ' = ' in rest:
            rest, default = rest.split(' = ', 1)
        params.append((name.strip(), rest.strip(), default))
    return line[:open_], params, line[close + 5:].strip()


def signatures(function):
    """The parsed typed lines of a module function."""
    return [parse_typed(line) for line in split_doc(function.__doc__)[0]]


def param_text(params, annotate=True):
    out = []
    for name, kind, default in params:
        text = name + (': ' + kind if annotate and kind else '')
        if default is not None:
            text += ' = ' + default
        out.append(text)
    return out


def member_doc(function, shown, method=False):
    """The docstring of a proxy member that forwards to `function`, under
    the name `shown`; a method's instance is its own `self`."""
    typed, rest = split_doc(function.__doc__)
    lines = []
    for name, params, result in (parse_typed(line) for line in typed):
        head = []
        if method and params and params[0][0] == 'self':
            head, params = ['self'], params[1:]
        lines.append('%s(%s) -> %s' % (shown, ', '.join(head + param_text(params)), result))
    if method:
        rest = '\n'.join(l for l in rest.split('\n') if not l.startswith('  self '))
    text = '\n'.join(lines) + ('\n\n' + rest if rest else '')
    return text


def doc_lines(text, indent):
    """A docstring as source lines at `indent`."""
    if '"""' in text or '\\' in text or text.endswith('"'):
        return [indent + repr(text)]
    body = text.split('\n')
    if len(body) == 1:
        return [indent + '"""%s"""' % text]
    return ([indent + '"""' + body[0]] + [(indent + line) if line else '' for line in body[1:]] +
            [indent + '"""'])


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


def field_doc(module, cls, field):
    """"<field>: <kind>" and, when it can be set, what the setter accepts."""
    _, _, kind = signatures(getattr(module, '%s_%s_get' % (cls, field)))[0]
    text = '%s: %s' % (field, kind)
    setter = getattr(module, '%s_%s_set' % (cls, field), None)
    if setter is not None:
        lines = [l for l in split_doc(setter.__doc__)[1].split('\n')
                 if l.startswith('  ') and not l.startswith('  self ') and ': ' in l]
        if lines:
            text += '; set to ' + lines[0].split(': ', 1)[1].strip()
    return text


def class_text(module, cls, names, functions):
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
        out.append('        %s = _swig_property(%s%s, doc=%r)'
                   % (field, get, ', ' + put if has_set else ', None', field_doc(module, cls, field)))
        out.append('')
    if 'new_' + cls in names:
        out += ['    def __init__(self, *args):']
        out += doc_lines(member_doc(getattr(module, 'new_' + cls), cls), '        ')
        out += ['        this = _PyDBAccessMgr.new_%s(*args)' % cls,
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
        out += ['    def %s(self, *args):' % method]
        out += doc_lines(member_doc(getattr(module, '%s_%s' % (cls, method)), method, method=True),
                         '        ')
        out += ['        return _PyDBAccessMgr.%s_%s(self.this, *args)' % (cls, method),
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
        full = '%s_%s' % (cls, static)
        out += ['def %s(*args):' % full]
        out += doc_lines(member_doc(getattr(module, full), full), '    ')
        out += ['    return _PyDBAccessMgr.%s(*args)' % full,
                '', '']
    return out


def module_parts(module):
    """The module's functions, their names, its proxy classes (those with a
    registration call) and the functions that belong to one of them."""
    functions = list(module._FUNCTIONS)
    names = set(entry[0] for entry in functions)
    classes = [name[:-len("_swigregister")] for name, _, _ in functions
               if name.endswith('_swigregister')]
    owned = set()
    for cls in classes:
        owned.update(n for n in names if n.startswith(cls + '_') or n in ('new_' + cls, 'delete_' + cls))
    return functions, names, classes, owned


def proxy_text(module):
    functions, names, classes, owned = module_parts(module)
    out = [HEADER]
    for name, _, _ in functions:
        if name not in owned:
            out += ['def %s(*args):' % name]
            out += doc_lines(member_doc(getattr(module, name), name), '    ')
            out += ['    return _PyDBAccessMgr.%s(*args)' % name, '', '']
    for cls in classes:
        out += class_text(module, cls, names, functions)
    out.append('# Constants.')
    out += ['%s = _PyDBAccessMgr.%s' % (c, c) for c in module._CONSTANTS]
    return '\n'.join(out) + '\n'


# --- The stub -----------------------------------------------------------------

STUB_HEADER = """\
# Types of the proxy module PyDBAccessMgr, for editors and type checkers.
# Generated from the module's own function table by python/gen_proxy.py at
# build time: do not edit. Arguments are positional only.
"""

POINTER_CLASS = """\
class SwigPyObject:
    \"\"\"A native object's address, type and ownership (what `this` holds).\"\"\"
    def own(self, *args: Any) -> bool: ...
    def append(self, other: SwigPyObject, /) -> None: ...
    def next(self) -> Optional[SwigPyObject]: ...
    def __int__(self) -> int: ..."""


def stub_def(name, params, result, indent='', static=False, overload=False):
    args = param_text(params)
    if [p for p in params if p[0] != 'self' or p[1]]:
        args.append('/')
    out = []
    if overload:
        out.append(indent + '@overload')
    if static:
        out.append(indent + '@staticmethod')
    out.append('%sdef %s(%s) -> %s: ...' % (indent, name, ', '.join(args), result))
    return out


def stub_defs(function, name, indent='', method=False, static=False, constructor=False):
    sigs = signatures(function)
    out = []
    for _, params, result in sigs:
        if method and params and params[0][0] == 'self':
            params = params[1:]
        if method or constructor:
            params = [('self', '', None)] + params
        out += stub_def(name, params, 'None' if constructor else result, indent, static,
                        overload=len(sigs) > 1)
    return out


def annotation_names(text):
    names, word = [], ''
    for c in text + ' ':
        if c.isalnum() or c == '_':
            word += c
        else:
            if word and not word[0].isdigit():
                names.append(word)
            word = ''
    return names


def stub_text(module):
    import builtins
    import typing
    functions, names, classes, owned = module_parts(module)

    body = []
    for name, _, _ in functions:
        if name not in owned:
            body += stub_defs(getattr(module, name), name)
    for cls in classes:
        methods, statics, fields = class_members(cls, functions)
        body += ['', '', 'class %s:' % cls, '    this: SwigPyObject', '    thisown: bool']
        for field in fields:
            _, _, kind = signatures(getattr(module, '%s_%s_get' % (cls, field)))[0]
            body.append('    %s: %s' % (field, kind))
        if 'new_' + cls in names:
            body += stub_defs(getattr(module, 'new_' + cls), '__init__', '    ', constructor=True)
        for method in methods:
            body += stub_defs(getattr(module, '%s_%s' % (cls, method)), method, '    ', method=True)
        for static in statics:
            body += stub_defs(getattr(module, '%s_%s' % (cls, static)), static, '    ', static=True)
    body += ['', '']
    for cls in classes:
        body += stub_defs(getattr(module, cls + '_swigregister'), cls + '_swigregister')
        for static in class_members(cls, functions)[1]:
            body += stub_defs(getattr(module, '%s_%s' % (cls, static)), '%s_%s' % (cls, static))
    body += ['', '', '# Constants.']
    for c in module._CONSTANTS:
        body.append('%s: %s' % (c, type(getattr(module, c)).__name__))

    # What the annotations name: typing's names are imported; native classes
    # without a proxy class arrive as pointer objects.
    used = set()
    for function in (getattr(module, n) for n in names):
        for _, params, result in signatures(function):
            for _, kind, _ in params:
                used.update(annotation_names(kind))
            used.update(annotation_names(result))
    imports = set(n for n in used if n in typing.__all__) | set(['Any', 'Optional', 'overload'])
    pointers = sorted(n for n in used if n not in typing.__all__ and not hasattr(builtins, n)
                      and n not in classes and n != 'SwigPyObject')
    out = [STUB_HEADER + 'from typing import %s' % ', '.join(sorted(imports)), '', '', POINTER_CLASS, '']
    out += ['%s = SwigPyObject' % p for p in pointers]
    out += ['', ''] + body
    return '\n'.join(out).rstrip('\n') + '\n'


def write_if_changed(target, text):
    old = None
    if os.path.exists(target):
        with open(target) as f:
            old = f.read()
    if old != text:  # keep the file's time when nothing changed
        with open(target, 'w') as f:
            f.write(text)


def main(argv):
    folder, target = argv[1], argv[2]
    sys.path.insert(0, folder)
    import _PyDBAccessMgr
    write_if_changed(target, proxy_text(_PyDBAccessMgr))
    if len(argv) > 3:
        write_if_changed(argv[3], stub_text(_PyDBAccessMgr))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
