/*
 * Turns a video metadata result into nested Python dictionaries. The entry point takes ownership
 * of the result, builds one inner dictionary for each part that exists and stores it under its
 * key. A null from any conversion passes up through SetItem, so the caller gets either a complete
 * dictionary or null.
 */
#include "manager/media_values.h"

#include <memory>

#include "module/py_compat.h"

namespace {

// Consumes `value` on every path, even when the key cannot be made, so callers can pass a fresh
// conversion directly; a null value simply gives false.
bool SetItem(PyObject* dict, const char16_t* key, PyObject* value) {
  PyObject* name = pycompat::UnicodeFromUtf16(key);
  bool ok = name && value && PyDict_SetItem(dict, name, value) == 0;
  Py_XDECREF(name);
  Py_XDECREF(value);
  return ok;
}

PyObject* FileDict(const FileMetadataRecord& file) {
  PyObject* dict = PyDict_New();
  if (dict && !(SetItem(dict, u"FileName", pycompat::UnicodeFromUtf16(file.FileName)) &&
                SetItem(dict, u"RobustRepresentation",
                        pycompat::UnicodeFromUtf16(file.RobustRepresentation)) &&
                SetItem(dict, u"LastModifiedTime",
                        pycompat::UnicodeFromUtf16(file.LastModifiedTime)))) {
    Py_CLEAR(dict);
  }
  return dict;
}

PyObject* VideoDict(const VideoMetadataRecord& video) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  // The first non-null member pointer of a field decides its Python type: text, then int,
  // otherwise float.
  for (const VideoMetadataField& field : kVideoMetadataFields) {
    PyObject* value = field.pText    ? pycompat::UnicodeFromUtf16(video.*field.pText)
                      : field.pInt   ? pycompat::IntFrom(video.*field.pInt)
                                     : PyFloat_FromDouble(video.*field.pFloat);
    if (!SetItem(dict, field.pwzColumn, value)) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

}  // namespace

PyObject* TakeVideoMetadataOutput(VideoMetadataResult* result) {
  std::unique_ptr<VideoMetadataResult> owned(result);
  if (!owned) Py_RETURN_NONE;
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  // A missing part leaves its key out, while a part that fails to convert arrives as null and
  // drops the whole dictionary.
  if ((owned->file && !SetItem(dict, u"FileMetadata", FileDict(*owned->file))) ||
      (owned->video && !SetItem(dict, u"VideoMetadata", VideoDict(*owned->video)))) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}
