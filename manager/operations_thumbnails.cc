#include "manager/operations_thumbnails.h"

#include "module/py_compat.h"

namespace ops {
namespace thumbnails {
namespace {

// dict[key] = value, taking over `value`; false when either is null or the
// store fails.
bool SetItem(PyObject* dict, PyObject* key, PyObject* value) {
  bool ok = key && value && PyDict_SetItem(dict, key, value) == 0;
  Py_XDECREF(key);
  Py_XDECREF(value);
  return ok;
}

bool SetField(PyObject* dict, const char16_t* name, PyObject* value) {
  return SetItem(dict, pycompat::UnicodeFromUtf16(std::u16string_view(name)), value);
}

PyObject* Description(const ThumbnailRecord& record) {
  PyObject* d = PyDict_New();
  if (d && SetField(d, u"Color", pycompat::UnicodeFromUtf16(record.Color)) &&
      SetField(d, u"Width", pycompat::IntFrom(record.Width)) &&
      SetField(d, u"Height", pycompat::IntFrom(record.Height)) &&
      SetField(d, u"Quality", pycompat::UnicodeFromUtf16(record.Quality)))
    return d;
  Py_XDECREF(d);
  return nullptr;
}

}  // namespace

PyObject* MetadataDict(const ThumbnailMap& map) {
  PyObject* result = PyDict_New();
  if (!result) return nullptr;
  for (const auto& [id, record] : map.records) {
    if (!SetItem(result, pycompat::IntFrom(id), Description(record))) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

int32_t FreeInfoMgr(PyDBAccessMgr&, PyThumbnailInfoMgr* mgr) {
  if (!mgr) return 0;
  // The manager forgets itself and its records as it goes, so the pointer
  // object passed in (and any other naming it) is refused from now on.
  delete mgr;
  return 1;
}

}  // namespace thumbnails
}  // namespace ops
