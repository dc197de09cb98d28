#include "manager/metadata_convert.h"

#include <memory>

#include "manager/async_call.h"
#include "module/py_compat.h"

namespace {

// Stores `value` (a new reference, may be null) under `key` in `dict`.
bool SetItem(PyObject* dict, PyObject* key, PyObject* value) {
  bool ok = key && value && PyDict_SetItem(dict, key, value) == 0;
  Py_XDECREF(key);
  Py_XDECREF(value);
  return ok;
}

template <typename Map, typename MakeValue>
bool AddFields(PyObject* dict, const Map& fields, int32_t clip, MakeValue make_value) {
  auto it = fields.find(clip);
  if (it == fields.end()) return true;
  for (const auto& [name, value] : it->second) {
    if (!SetItem(dict, pycompat::UnicodeFromUtf16(name), make_value(value))) return false;
  }
  return true;
}

PyObject* ClipDict(const MetadataExResult& result, int32_t clip) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  const bool ok =
      AddFields(dict, result.intFields, clip, [](int32_t v) { return pycompat::IntFrom(v); }) &&
      AddFields(dict, result.textFields, clip,
                [](const std::u16string& v) { return pycompat::UnicodeFromUtf16(v); });
  if (!ok) Py_CLEAR(dict);
  return dict;
}

PyObject* ConvertAsync(void* output, const IdList* ids) {
  return MetadataExToDict(static_cast<const MetadataExResult*>(output), ids);
}

void FreeAsync(void* output) { delete static_cast<MetadataExResult*>(output); }

struct Registration {
  Registration() { RegisterAsyncShape(AsyncOutputShape::kMetadata, &ConvertAsync, &FreeAsync); }
} g_registration;

}  // namespace

PyObject* MetadataExToDict(const MetadataExResult* result, const IdList* ids) {
  if (!result || !ids) Py_RETURN_NONE;
  PyObject* out = PyDict_New();
  if (!out) return nullptr;
  for (int32_t clip : ids->ids) {
    if (!SetItem(out, pycompat::IntFrom(clip), ClipDict(*result, clip))) {
      Py_DECREF(out);
      return nullptr;
    }
  }
  return out;
}

PyObject* TakeMetadataExOutput(MetadataExResult* result, const IdList* ids) {
  std::unique_ptr<MetadataExResult> owned(result);
  return MetadataExToDict(owned.get(), ids);
}
