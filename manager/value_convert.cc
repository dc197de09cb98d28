#include "manager/value_convert.h"

#include <memory>

#include "manager/py_db_access_mgr.h"
#include "module/py_compat.h"
#include "platform/utf.h"

namespace {

// The "i" conversion of one item; 0 (and no pending error) when it fails.
int32_t ItemAsInt(PyObject* item) {
  int value = 0;
  PyObject* args = PyTuple_Pack(1, item);
  if (!args || !PyArg_ParseTuple(args, "i", &value)) {
    PyErr_Clear();
    value = 0;
  }
  Py_XDECREF(args);
  return value;
}

// Narrow field name of a dictionary key; false when the key is neither a
// byte string nor a unicode string (or does not encode).
bool KeyName(PyObject* key, std::string* name) {
  if (pycompat::IsBytes(key)) {
    name->assign(pycompat::BytesData(key), static_cast<size_t>(pycompat::BytesSize(key)));
    return true;
  }
  if (PyUnicode_Check(key)) {
#if DBACCESS_PY3
    // The object's own UTF-8 form, made once per string.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) {
      PyErr_Clear();
      return false;
    }
    name->assign(utf8, static_cast<size_t>(size));
    return true;
#endif
    PyObject* encoded = PyUnicode_AsUTF8String(key);
    if (!encoded) {
      PyErr_Clear();
      return false;
    }
    name->assign(pycompat::BytesData(encoded), static_cast<size_t>(pycompat::BytesSize(encoded)));
    Py_DECREF(encoded);
    return true;
  }
  return false;
}

bool UnicodeToWide(PyObject* unicode, std::u16string* out) {
  if (pycompat::UnicodeToUtf16(unicode, out)) return true;
  PyErr_Clear();
  return false;
}

}  // namespace

void ListToIdList(PyObject* list, IdList* out) {
  if (!list || !PyList_Check(list)) return;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out->ids.reserve(out->ids.size() + static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out->ids.push_back(ItemAsInt(PyList_GET_ITEM(list, i)));
}

std::u16string ListToIdText(PyObject* list) {
  IdList ids;
  ListToIdList(list, &ids);
  std::u16string text;
  FormatIdList(&ids, &text);
  return text;
}

void DictToFieldValueSet(PyObject* dict, FieldValueSet* out) {
  if (!dict || !PyDict_CheckExact(dict)) return;
  // Room for metadata as the editor sends it (names of a dozen or two
  // characters, short texts) in one block per buffer.
  const size_t fields = static_cast<size_t>(PyDict_Size(dict));
  FieldValueSet::Builder set;
  set.Reserve(fields, fields * 32, fields * 16);
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  std::string name;
  std::u16string text;  // one conversion buffer for every wide text
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!KeyName(key, &name)) continue;
    // By exact type, as the caller's values are plain Python values; bool
    // is tested before the integers because it is an int subtype.
    if (PyBool_Check(value)) {
      set.Int(name, (value == Py_True) ? 1 : 0);
    } else if (pycompat::IsPlainIntExact(value) || pycompat::IsLongExact(value)) {
      // Wraps to 32 bits as a C cast of the value would.
      set.Int(name, static_cast<int32_t>(pycompat::IntegerMask(value)));
    } else if (pycompat::IsBytesExact(value)) {
      set.NarrowText(name, std::string_view(pycompat::BytesData(value),
                                            static_cast<size_t>(pycompat::BytesSize(value))));
    } else if (PyFloat_Check(value)) {
      set.Float(name, static_cast<float>(PyFloat_AsDouble(value)));
    } else if (PyUnicode_CheckExact(value)) {
      if (UnicodeToWide(value, &text)) set.WideText(name, text);
    }
  }
  *out = set.Build();
}

PyObject* TakeTextOutput(TextValue* value) {
  std::unique_ptr<TextValue> owned(value);
  if (!owned) Py_RETURN_NONE;
  return pycompat::UnicodeFromUtf16(owned->wstrText);
}

PyObject* TakeIntOutput(IntValue* value, long absent) {
  std::unique_ptr<IntValue> owned(value);
  return pycompat::IntFrom(owned ? owned->nValue : absent);
}

PyObject* TakeIdListOutput(IdList* value) {
  std::unique_ptr<IdList> owned(value);
  const size_t n = owned ? owned->ids.size() : 0;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (!list) return nullptr;
  for (size_t i = 0; i < n; ++i)
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pycompat::IntFrom(owned->ids[i]));
  return list;
}

namespace {

template <PyObject* (*New)(Py_ssize_t), int (*Set)(PyObject*, Py_ssize_t, PyObject*)>
PyObject* Pack(std::initializer_list<PyObject*> items) {
  bool complete = true;
  for (PyObject* item : items) complete = complete && item;
  PyObject* container = complete ? New(static_cast<Py_ssize_t>(items.size())) : nullptr;
  if (!container) {
    for (PyObject* item : items) Py_XDECREF(item);
    return nullptr;
  }
  Py_ssize_t i = 0;
  for (PyObject* item : items) Set(container, i++, item);  // steals the reference
  return container;
}

}  // namespace

PyObject* PackList(std::initializer_list<PyObject*> items) {
  return Pack<&PyList_New, &PyList_SetItem>(items);
}

PyObject* PackTuple(std::initializer_list<PyObject*> items) {
  return Pack<&PyTuple_New, &PyTuple_SetItem>(items);
}
