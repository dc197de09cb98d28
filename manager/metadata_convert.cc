#include "manager/metadata_convert.h"

#include <memory>

#include "manager/async_call.h"
#include "module/py_compat.h"

namespace {

// Stores `value` (a new reference, possibly null) under `key`; false with a
// Python error set when either fails.
bool SetNew(PyObject* dict, PyObject* key, PyObject* value) {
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
  for (auto& entry : m_keys) Py_DECREF(entry.second);
}

PyObject* FieldDictBuilder::Key(const std::u16string& name) {
  auto it = m_keys.find(name);
  if (it != m_keys.end()) return it->second;
  PyObject* key = pycompat::UnicodeFromUtf16(name);
  if (!key) return nullptr;
  m_keys.emplace(name, key);
  return key;
}

PyObject* FieldDictBuilder::Build(const std::map<std::u16string, int32_t>* ints,
                                  const std::map<std::u16string, std::u16string>* texts) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  if (ints) {
    for (const auto& [name, value] : *ints) {
      if (!SetNew(dict, Key(name), pycompat::IntFrom(value))) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
  }
  if (texts) {
    for (const auto& [name, value] : *texts) {
      if (!SetNew(dict, Key(name), pycompat::UnicodeFromUtf16(value))) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
  }
  return dict;
}

PyObject* MetadataToPython(const MetadataExResult* output, const IdList* ids) {
  if (!output || !ids) Py_RETURN_NONE;
  PyObject* result = PyDict_New();
  if (!result) return nullptr;
  FieldDictBuilder fields;
  for (int32_t id : ids->ids) {
    PyObject* key = pycompat::IntFrom(id);
    bool ok = SetNew(result, key,
                     fields.Build(FindClip(output->intFields, id), FindClip(output->textFields, id)));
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
