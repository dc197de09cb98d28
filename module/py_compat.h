// The one place where Python 2.7 and Python 3 differ for this module.
// Wide text is UTF-16 on both sides of the boundary, whatever the
// interpreter's internal unicode width.
#pragma once

#include <Python.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf.h"

#if PY_MAJOR_VERSION >= 3
#define DBACCESS_PY3 1
#else
#define DBACCESS_PY3 0
#endif

namespace pycompat {

// Byte strings: `str` on 2.7, `bytes` on 3.
inline bool IsBytes(PyObject* o) {
#if DBACCESS_PY3
  return PyBytes_Check(o);
#else
  return PyString_Check(o);
#endif
}
inline bool IsBytesExact(PyObject* o) {
#if DBACCESS_PY3
  return PyBytes_CheckExact(o);
#else
  return PyString_CheckExact(o);
#endif
}
inline char* BytesData(PyObject* o) {
#if DBACCESS_PY3
  return PyBytes_AS_STRING(o);
#else
  return PyString_AS_STRING(o);
#endif
}
inline Py_ssize_t BytesSize(PyObject* o) {
#if DBACCESS_PY3
  return PyBytes_GET_SIZE(o);
#else
  return PyString_GET_SIZE(o);
#endif
}
inline PyObject* BytesFrom(const void* data, Py_ssize_t size) {
#if DBACCESS_PY3
  return PyBytes_FromStringAndSize(static_cast<const char*>(data), size);
#else
  return PyString_FromStringAndSize(static_cast<const char*>(data), size);
#endif
}

// The interpreter's `str`: bytes on 2.7, unicode on 3 (event names, "s").
inline PyObject* NativeStrFrom(const char* text) {
#if DBACCESS_PY3
  return PyUnicode_FromString(text);
#else
  return PyString_FromString(text);
#endif
}

// Integers: int and long on 2.7, int on 3 (bool is a subtype of both).
inline bool IsInteger(PyObject* o) {
#if DBACCESS_PY3
  return PyLong_Check(o);
#else
  return PyInt_Check(o) || PyLong_Check(o);
#endif
}
// Exactly the plain integer type (not bool, not long on 2.7).
inline bool IsPlainIntExact(PyObject* o) {
#if DBACCESS_PY3
  return PyLong_CheckExact(o);
#else
  return PyInt_CheckExact(o);
#endif
}
inline bool IsLongExact(PyObject* o) {
#if DBACCESS_PY3
  return false;  // one integer type on Python 3
#else
  return PyLong_CheckExact(o);
#endif
}
// The low bits of an integer (int or long), as a C cast would keep them.
inline unsigned long long IntegerMask(PyObject* o) {
#if DBACCESS_PY3
  unsigned long long v = PyLong_AsUnsignedLongLongMask(o);
#else
  unsigned long long v = PyInt_AsUnsignedLongLongMask(o);
#endif
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) PyErr_Clear();
  return v;
}
inline PyObject* IntFrom(long value) {
#if DBACCESS_PY3
  return PyLong_FromLong(value);
#else
  return PyInt_FromLong(value);
#endif
}

// UTF-16 in and out, as the interpreter's own codec reads and writes it
// (little-endian, no BOM, a lone surrogate read as U+FFFD).
inline PyObject* UnicodeFromUtf16(const char16_t* text, size_t length) {
  // Without surrogates each code unit is one code point: the object is made
  // straight from them (the usual case: every result text passes here).
#if DBACCESS_PY3
  bool surrogates = false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
      surrogates = true;
      break;
    }
  }
  if (!surrogates)
    return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, text, static_cast<Py_ssize_t>(length));
#else
  // Widened and checked in one pass into a buffer on the stack when the text
  // is short, then made by the interpreter from its own units: it hands out
  // its shared objects for the empty text and single Latin-1 characters.
  constexpr size_t kShort = 64;
  Py_UNICODE stack[kShort];
  PyObject* made = nullptr;
  Py_UNICODE* out = stack;
  if (length > kShort) {
    made = PyUnicode_FromUnicode(nullptr, static_cast<Py_ssize_t>(length));
    if (!made) return nullptr;
    out = PyUnicode_AS_UNICODE(made);
  }
  size_t i = 0;
  for (; i < length; ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) break;
    out[i] = static_cast<Py_UNICODE>(c);
  }
  if (i == length)
    return made ? made : PyUnicode_FromUnicode(stack, static_cast<Py_ssize_t>(length));
  Py_XDECREF(made);
#endif
  int byteorder = -1;  // little-endian, no BOM expected
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text),
                               static_cast<Py_ssize_t>(length * 2), "replace", &byteorder);
}
inline PyObject* UnicodeFromUtf16(std::u16string_view text) {
  return UnicodeFromUtf16(text.data(), text.size());
}
// Returns a new bytes/str object holding the UTF-16LE form (no BOM), or null
// with a Python error set.
inline PyObject* UnicodeToUtf16Bytes(PyObject* unicode) {
#if DBACCESS_PY3
  return PyUnicode_AsEncodedString(unicode, "utf-16-le", "surrogatepass");
#else
  return PyUnicode_AsEncodedString(unicode, "utf-16-le", "strict");
#endif
}

// Unicode text: `unicode` on 2.7, `str` on 3.
inline bool IsUnicode(PyObject* o) { return PyUnicode_Check(o); }

// The UTF-16 form of a unicode object, through the interpreter's codec, into
// a buffer of the caller's (NUL-terminated by std::u16string). False with a
// Python error set when encoding fails.
inline bool UnicodeToUtf16(PyObject* unicode, std::u16string* out) {
#if DBACCESS_PY3
  // Straight from the object's code points, as "utf-16-le" with
  // "surrogatepass" would give them, without a codec lookup and a bytes
  // object per text.
  if (PyUnicode_Check(unicode) && PyUnicode_READY(unicode) == 0) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(unicode);
    const void* data = PyUnicode_DATA(unicode);
    switch (PyUnicode_KIND(unicode)) {
      case PyUnicode_1BYTE_KIND: {
        out->resize(static_cast<size_t>(length));
        platform::WidenLatin1(static_cast<const Py_UCS1*>(data), static_cast<size_t>(length),
                              out->data());
        return true;
      }
      case PyUnicode_2BYTE_KIND: {
        const auto* chars = static_cast<const Py_UCS2*>(data);
        out->assign(chars, chars + length);
        return true;
      }
      default: {
        const auto* chars = static_cast<const Py_UCS4*>(data);
        out->clear();
        out->reserve(static_cast<size_t>(length) + 8);
        for (Py_ssize_t i = 0; i < length; ++i) {
          const Py_UCS4 c = chars[i];
          if (c < 0x10000) {
            out->push_back(static_cast<char16_t>(c));
          } else {
            out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
          }
        }
        return true;
      }
    }
  }
#else
  // 2.7 keeps its unicode as Py_UNICODE units: UTF-16 in a narrow build,
  // code points in a wide one.
  if (PyUnicode_Check(unicode)) {
    const Py_UNICODE* chars = PyUnicode_AS_UNICODE(unicode);
    const Py_ssize_t length = PyUnicode_GET_SIZE(unicode);
    if (sizeof(Py_UNICODE) == 2) {
      out->assign(chars, chars + length);
      return true;
    }
    // Written in place while every code point is in the BMP (the usual
    // case); from the first beyond it, pairs are appended. Anything beyond
    // U+10FFFF is left to the codec's error below.
    out->resize(static_cast<size_t>(length));
    char16_t* d = out->data();
    Py_ssize_t i = 0;
    for (; i < length; ++i) {
      const unsigned long c = static_cast<unsigned long>(chars[i]);
      if (c >= 0x10000) break;
      d[i] = static_cast<char16_t>(c);
    }
    out->resize(static_cast<size_t>(i));
    for (; i < length; ++i) {
      const unsigned long c = static_cast<unsigned long>(chars[i]);
      if (c > 0x10FFFF) break;
      if (c < 0x10000) {
        out->push_back(static_cast<char16_t>(c));
      } else {
        out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      }
    }
    if (i == length) return true;
  }
#endif
  PyObject* bytes = UnicodeToUtf16Bytes(unicode);
  if (!bytes) return false;
  out->assign(reinterpret_cast<const char16_t*>(BytesData(bytes)),
              static_cast<size_t>(BytesSize(bytes)) / 2);
  Py_DECREF(bytes);
  return true;
}

// The value of an integer (int or long, bool included) when it fits the
// range; false for anything else, with no Python error left behind.
inline bool IntegerToInt64(PyObject* o, long long* out) {
#if !DBACCESS_PY3
  if (PyInt_Check(o)) {
    *out = PyInt_AS_LONG(o);
    return true;
  }
#endif
  if (!PyLong_Check(o)) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  *out = v;
  return true;
}
// Unsigned 64-bit: *negative tells a negative integer apart from one that
// is too large or not an integer at all.
inline bool IntegerToUint64(PyObject* o, unsigned long long* out, bool* negative) {
  *negative = false;
  long long small = 0;
  if (IntegerToInt64(o, &small)) {
    if (small < 0) {
      *negative = true;
      return false;
    }
    *out = static_cast<unsigned long long>(small);
    return true;
  }
  if (!PyLong_Check(o)) return false;
  // Beyond the signed range: either above 2^63 or below -2^63.
  PyObject* zero = IntFrom(0);
  int below = zero ? PyObject_RichCompareBool(o, zero, Py_LT) : -1;
  Py_XDECREF(zero);
  if (below != 0) {
    PyErr_Clear();
    *negative = below > 0;
    return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  *out = v;
  return true;
}

// Python classes that instances can be made of without running __init__:
// new-style classes, and on 2.7 also classic ones.
inline bool IsClass(PyObject* o) {
#if DBACCESS_PY3
  return PyType_Check(o);
#else
  return PyType_Check(o) || PyClass_Check(o);
#endif
}
// An instance of `cls` whose `this` attribute (`name`, interned) is
// `pointer`, made without calling __init__ (the way a proxy wraps a returned
// pointer). New reference, or null with a Python error set.
inline PyObject* NewInstanceWithThis(PyObject* cls, PyObject* name, PyObject* pointer) {
  if (!name) return nullptr;
#if !DBACCESS_PY3
  if (PyClass_Check(cls)) {
    PyObject* dict = PyDict_New();
    PyObject* inst = nullptr;
    if (dict && PyDict_SetItem(dict, name, pointer) == 0) inst = PyInstance_NewRaw(cls, dict);
    Py_XDECREF(dict);
    return inst;
  }
#endif
  // What cls.__new__(cls) does, without looking the method up and packing
  // its arguments on every returned record.
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  static PyObject* no_args = nullptr;  // kept for the life of the process
  if (!no_args) no_args = PyTuple_New(0);
  if (!no_args) return nullptr;
  if (!type->tp_new) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
  }
  PyObject* inst = type->tp_new(type, no_args, nullptr);
  if (inst && PyObject_GenericSetAttr(inst, name, pointer) != 0) Py_CLEAR(inst);
  return inst;
}

// The interpreter's `str` from a C string: see NativeStrFrom.
inline PyObject* NativeStrFromSize(const char* text, Py_ssize_t size) {
#if DBACCESS_PY3
  return PyUnicode_FromStringAndSize(text, size);
#else
  return PyString_FromStringAndSize(text, size);
#endif
}

// Slot differences of the pointer type.
#if DBACCESS_PY3
typedef Py_hash_t HashValue;
#else
typedef long HashValue;
#endif
// Integer conversion of an object: nb_int, and nb_long on 2.7.
inline void SetIntegerSlot(PyNumberMethods* methods, unaryfunc to_integer) {
  methods->nb_int = to_integer;
#if !DBACCESS_PY3
  methods->nb_long = to_integer;
#endif
}

// The hash of an address: public from 3.13, private before.
inline HashValue HashPointer(void* address) {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_HashPointer(address);
#else
  return _Py_HashPointer(address);
#endif
}

// Keeps the pending exception, if any, across code that may raise and clear
// its own; puts it back when the scope ends. 3.12 deprecates the
// type/value/traceback triple for the exception object alone.
class SavedError {
 public:
  SavedError() {
#if PY_VERSION_HEX >= 0x030C0000
    exception_ = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&type_, &value_, &traceback_);
#endif
  }
  ~SavedError() {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception_);
#else
    PyErr_Restore(type_, value_, traceback_);
#endif
  }
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;

 private:
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* exception_ = nullptr;
#else
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
#endif
};

// Adds `value` to the module under `name`, taking the reference in every
// case (PyModule_AddObject takes it on success only); a null value fails.
// 0 on success, -1 with a Python error set.
inline int ModuleAdd(PyObject* module, const char* name, PyObject* value) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyModule_Add(module, name, value);
#else
  if (!value) return -1;
  if (PyModule_AddObject(module, name, value) == 0) return 0;
  Py_DECREF(value);
  return -1;
#endif
}

// True when the calling thread holds the interpreter lock (2.7 has no
// PyGILState_Check).
inline bool ThisThreadHoldsLock() {
#if DBACCESS_PY3
  return PyGILState_Check() != 0;
#else
  PyThreadState* current = _PyThreadState_Current;
  return current != nullptr && current == PyGILState_GetThisThreadState();
#endif
}

#if !DBACCESS_PY3
// Read without the lock: true while some thread holds the interpreter lock
// (on 2.7 the current thread state is set by whoever takes it and cleared
// as it lets go).
inline bool SomeThreadHoldsLock() {
  return __atomic_load_n(&_PyThreadState_Current, __ATOMIC_RELAXED) != nullptr;
}
#endif

// Docstrings: Python 3 reads a leading "name(args)\n--\n\n" as the text
// signature of a built-in function; 2.7 would show it as it stands.
constexpr bool kTextSignatures = DBACCESS_PY3 != 0;

// A kind written as a Python 3 annotation, spelt for this interpreter: on
// 2.7 unicode text is `unicode` and a byte string `str`.
inline std::string KindText(std::string_view kind) {
#if DBACCESS_PY3
  return std::string(kind);
#else
  std::string out;
  size_t i = 0;
  while (i < kind.size()) {
    size_t j = i;
    while (j < kind.size() && (std::isalnum(static_cast<unsigned char>(kind[j])) || kind[j] == '_')) ++j;
    if (j == i) {
      out += kind[i++];
      continue;
    }
    std::string_view word = kind.substr(i, j - i);
    out += word == "str" ? std::string_view("unicode") : word == "bytes" ? std::string_view("str") : word;
    i = j;
  }
  return out;
#endif
}

// repr(o) as UTF-8; "?" when it cannot be had (the error is cleared).
inline std::string ReprText(PyObject* o) {
  PyObject* r = PyObject_Repr(o);
  std::string text = "?";
#if DBACCESS_PY3
  const char* utf8 = r ? PyUnicode_AsUTF8(r) : nullptr;
  if (utf8) text = utf8;
#else
  if (r && PyString_Check(r)) text = PyString_AS_STRING(r);
#endif
  Py_XDECREF(r);
  if (PyErr_Occurred()) PyErr_Clear();
  return text;
}

// Module creation (new reference): Python 3 runs `on_unload` when the module
// object is freed (m_free); 2.7 has no module teardown, so it runs at
// interpreter exit.
inline PyObject* CreateModule(const char* name, PyMethodDef* methods, void (*on_unload)()) {
#if DBACCESS_PY3
  static void (*s_unload)() = nullptr;
  static PyModuleDef def = {PyModuleDef_HEAD_INIT,
                            name,
                            nullptr,  // no documentation text
                            -1,
                            methods,
                            nullptr,
                            nullptr,
                            nullptr,
                            [](void*) {
                              if (s_unload) s_unload();
                            }};
  s_unload = on_unload;
  return PyModule_Create2(&def, PYTHON_API_VERSION);
#else
  // Workers take the interpreter lock from their own threads: before 3.7
  // the lock exists only once threads were initialised.
  PyEval_InitThreads();
  // A borrowed reference on 2.7; made a new one like Python 3's.
  PyObject* module = Py_InitModule4(name, methods, nullptr, nullptr, PYTHON_API_VERSION);
  if (!module) return nullptr;
  if (on_unload) Py_AtExit(on_unload);
  Py_INCREF(module);
  return module;
#endif
}

}  // namespace pycompat

// The module's entry point: PyInit_<name> returning the module on Python 3,
// init<name> returning nothing on 2.7.
#if DBACCESS_PY3
#define DBACCESS_MODULE_ENTRY(name) PyMODINIT_FUNC PyInit_##name(void)
#define DBACCESS_MODULE_RETURN(module) return (module)
#else
#define DBACCESS_MODULE_ENTRY(name) PyMODINIT_FUNC init##name(void)
#define DBACCESS_MODULE_RETURN(module) \
  do {                                 \
    PyObject* created_ = (module);     \
    Py_XDECREF(created_);              \
    return;                            \
  } while (0)
#endif
