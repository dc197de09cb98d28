// The one place where Python 2.7 and Python 3 differ for this module.
// Wide text is UTF-16 on both sides of the boundary, whatever the
// interpreter's internal unicode width.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// UTF-16 in and out, through the interpreter's own codec.
inline PyObject* UnicodeFromUtf16(const char16_t* text, size_t length) {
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

}  // namespace pycompat
