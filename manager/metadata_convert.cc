/*
 * Converts per-clip field maps into a dictionary of dictionaries, for direct callers and for
 * asynchronous delivery. Both routes end in MetadataToPython, which runs one FieldDictBuilder over
 * all ids so that the key objects are shared between clips. The asynchronous route is set up
 * during static initialization, by registering a converter and a deleter for the output shape.
 */
#include "manager/metadata_convert.h"

#include <memory>

#include "manager/async_call.h"
#include "module/py_compat.h"

namespace {

// Stores `value` (a new reference, possibly null) under `key`; false with a
// Python error set when either fails.
bool SetNew(PyObject* dict, PyObject* key, PyObject* value) {
  // A null value comes from a failed conversion and a null key from a failed key creation. The
  // value is released here, but the key stays the caller's.
  if (!key || !value) {
    Py_XDECREF(value);
    return false;
  }
  const int rc = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

template <typename Map>
const typename Map::mapped_type* FindClip(const Map& map, int32_t id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

PyObject* ConvertMetadata(void* output, const IdList* ids) {
  return MetadataToPython(static_cast<const MetadataExResult*>(output), ids);
}

// The asynchronous delivery under key 512 converts outputs of this shape.
const bool g_registered = [] {
  RegisterAsyncShape(AsyncOutputShape::kMetadata, &ConvertMetadata,
                     [](void* output) { delete static_cast<MetadataExResult*>(output); });
  return true;
}();

}  // namespace

FieldDictBuilder::~FieldDictBuilder() {
  // Drops only the builder's own references; finished dictionaries hold theirs, so they outlive
  // it.
  for (auto& entry : m_keys) Py_DECREF(entry.second);
}

PyObject* FieldDictBuilder::IntValue(int32_t value) { return pycompat::IntFrom(value); }

PyObject* FieldDictBuilder::TextValue(std::u16string_view value) {
  return pycompat::UnicodeFromUtf16(value);
}

PyObject* FieldDictBuilder::Key(std::u16string_view name) {
  // Most records have the names of the one before, in the same order.
  if (m_nNext < m_keys.size() && m_keys[m_nNext].first == name) return m_keys[m_nNext++].second;
  // With A, B, C cached, a record of A and C matches A by position, misses at B, finds C here at
  // index 2 and expects index 3 next.
  for (size_t i = 0; i < m_keys.size(); ++i) {
    if (m_keys[i].first == name) {
      m_nNext = i + 1;
      return m_keys[i].second;
    }
  }
  PyObject* key = pycompat::UnicodeFromUtf16(name);
  if (!key) return nullptr;
  m_keys.emplace_back(std::u16string(name), key);
  m_nNext = m_keys.size();
  return key;
}

bool FieldDictBuilder::Store(PyObject* dict, std::u16string_view name, PyObject* value) {
  return SetNew(dict, Key(name), value);
}

PyObject* MetadataToPython(const MetadataExResult* output, const IdList* ids) {
  if (!output || !ids) Py_RETURN_NONE;
  PyObject* result = PyDict_New();
  if (!result) return nullptr;
  FieldDictBuilder fields;
  // An id listed twice is built twice, and the second dictionary replaces the equal first one.
  for (int32_t id : ids->ids) {
    PyObject* key = pycompat::IntFrom(id);
    bool ok = SetNew(result, key,
                     fields.Build(FindClip(output->intFields, id), FindClip(output->textFields, id)));
    // The dictionary took its own reference to the key, so this one is released whether or not the
    // store worked.
    Py_XDECREF(key);
    if (!ok) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

PyObject* TakeMetadataOutput(MetadataExResult* output, const IdList* ids) {
  std::unique_ptr<MetadataExResult> owned(output);
  return MetadataToPython(owned.get(), ids);
}
