/*
 * Converts mask and stroke data between the task outputs and Python objects. Each Take function
 * owns its output from the first statement, returns None for a null one, and otherwise builds a
 * new object, giving null when a step fails. Payloads leave as bytes, text or lists of point
 * tuples, depending on the function and, for some, on the record's blob flag. The opposite
 * direction reads a Python list into points and tolerates malformed items.
 */
#include "manager/mask_convert.h"

#include <cstring>
#include <memory>

#include "module/py_compat.h"
#include "platform/utf.h"

namespace {

// Owns a new reference until it is handed on.
struct PyRef {
  PyObject* p;
  explicit PyRef(PyObject* object) : p(object) {}
  ~PyRef() { Py_XDECREF(p); }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  // Gives up ownership without touching the count, so the destructor then has nothing to drop.
  PyObject* release() {
    PyObject* out = p;
    p = nullptr;
    return out;
  }
};

// Stores a new reference under `key`; false (and the reference dropped)
// when either is missing or the store fails.
bool SetItem(PyObject* dict, PyObject* key, PyObject* value) {
  // The dictionary adds its own references, so the two held here are dropped on success as well as
  // on failure.
  PyRef k(key), v(value);
  return k.p && v.p && PyDict_SetItem(dict, k.p, v.p) == 0;
}

bool SetString(PyObject* dict, const char* key, PyObject* value) {
  PyRef v(value);
  return v.p && PyDict_SetItemString(dict, key, v.p) == 0;
}

// The text of a narrow text block (its terminator included): up to the
// first zero byte.
std::u16string TextOf(const PayloadBlock& block) {
  // A block without data counts as length zero, so its size is not used. With data, the bytes
  // "ab", a zero and "c" (size 4) give length 2, and a block without a zero byte is taken whole.
  const size_t limit = block.data() ? static_cast<size_t>(block.size()) : 0;
  const void* end = limit ? std::memchr(block.data(), 0, limit) : nullptr;
  const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - block.data()) : limit;
  return platform::Utf8ToUtf16(std::string_view(block.data(), length));
}

PyObject* NarrowText(const PayloadBlock& block) {
  if (!block.data()) Py_RETURN_NONE;
  return pycompat::UnicodeFromUtf16(TextOf(block));
}

PyObject* BlockBytes(const PayloadBlock& block) {
  if (!block.data()) Py_RETURN_NONE;
  return pycompat::BytesFrom(block.data(), block.size());
}

PyObject* Payload(const PayloadBlock& block, bool bytes) {
  return bytes ? BlockBytes(block) : NarrowText(block);
}

PyObject* PointTuples(const PayloadBlock& mask_text) {
  PointList points;
  // Text that does not parse yields an empty list, not a Python error, and points read before the
  // failure are discarded.
  if (mask_text.data() && !ParsePointList(TextOf(mask_text), &points)) points.points.clear();
  PyRef list(PyList_New(static_cast<Py_ssize_t>(points.points.size())));
  if (!list.p) return nullptr;
  for (size_t i = 0; i < points.points.size(); ++i) {
    const MaskPoint& p = points.points[i];
    PyObject* tuple = Py_BuildValue("fff", p.x, p.y, p.z);
    if (!tuple) return nullptr;
    // The list takes over the tuple's reference, so it is not dropped here. If a later tuple
    // fails, freeing the list also frees those already stored.
    PyList_SET_ITEM(list.p, static_cast<Py_ssize_t>(i), tuple);
  }
  return list.release();
}

// The fields both magic-mask dictionaries share.
bool FillMagicDict(PyObject* dict, const MagicMaskRecord& r, PyObject* stroke, PyObject* mask) {
  return SetString(dict, "ImageID", pycompat::IntFrom(r.nImageID)) &&
         SetString(dict, "MaskID", pycompat::IntFrom(r.nMaskID)) &&
         SetString(dict, "IncrementalID", pycompat::IntFrom(r.nIncrementalID)) &&
         SetString(dict, "StrokeStep", pycompat::IntFrom(r.nStrokeStep)) &&
         SetString(dict, "SelectionStroke", stroke) && SetString(dict, "SelectionMask", mask) &&
         SetString(dict, "ReferenceID", pycompat::IntFrom(r.nReferenceID)) &&
         SetString(dict, "RefOffset", pycompat::IntFrom(r.nRefOffset));
}

}  // namespace

PyObject* IntToPython(int32_t value) { return pycompat::IntFrom(value); }

// False only when the argument is null or not a list. A malformed item does not fail the call: it
// stays at (0, 0, 0), so positions match the input. For example, [(1, 2, 3), "x", (4, 5, 6)] gives
// three points with zeros in the middle.
bool ListToPointList(PyObject* list, PointList* out) {
  if (!list || !PyList_Check(list)) return false;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out->points.assign(static_cast<size_t>(n), MaskPoint{0.0f, 0.0f, 0.0f});
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) continue;
    float coords[3];
    bool numbers = true;
    for (Py_ssize_t k = 0; k < 3 && numbers; ++k) {
      // Numbers only: float() would also read a numeric text.
      PyObject* value = PyTuple_GET_ITEM(item, k);
      numbers = PyFloat_Check(value) || pycompat::IsInteger(value);
      if (numbers) {
        const double d = PyFloat_AsDouble(value);
        // -1.0 is both a valid coordinate and the error value of PyFloat_AsDouble, so only a
        // pending Python error tells them apart, as with an integer too large for a double.
        numbers = !(d == -1.0 && PyErr_Occurred());
        coords[k] = static_cast<float>(d);
      }
    }
    if (!numbers) {
      // The item is skipped, so its error must not stay pending while later items are converted
      // and the call reports success.
      PyErr_Clear();
      continue;
    }
    out->points[static_cast<size_t>(i)] = {coords[0], coords[1], coords[2]};
  }
  return true;
}

PyObject* TakeStrokeListOutput(StrokeList* list) {
  std::unique_ptr<StrokeList> owned(list);
  if (!owned) Py_RETURN_NONE;
  PyRef dict(PyDict_New());
  if (!dict.p) return nullptr;
  for (const StrokeRecord& s : owned->strokes) {
    // "N" hands the new text references to the list. If one of them is null, the build fails and
    // SetItem then reports the missing value.
    PyObject* value = Py_BuildValue("[iiNN]", s.nImageID, s.nType,
                                    pycompat::UnicodeFromUtf16(s.wstrParameter),
                                    pycompat::UnicodeFromUtf16(s.wstrStrokePoints));
    if (!SetItem(dict.p, pycompat::IntFrom(s.nStrokeID), value)) return nullptr;
  }
  return dict.release();
}

PyObject* TakeSelectionMaskListOutput(SelectionMaskList* list) {
  std::unique_ptr<SelectionMaskList> owned(list);
  if (!owned) Py_RETURN_NONE;
  PyRef dict(PyDict_New());
  if (!dict.p) return nullptr;
  for (const StoredSelectionMask& m : owned->masks) {
    // The record's own flag decides the form, so one result can hold bytes for some masks and text
    // for others.
    PyObject* value = Py_BuildValue("[iN]", m.nImageID, Payload(m.payload, m.bSaveInBlob != 0));
    if (!SetItem(dict.p, pycompat::IntFrom(m.nSelectionMaskID), value)) return nullptr;
  }
  return dict.release();
}

PyObject* TakeReferenceMaskOutput(MagicMaskRecord* record) {
  std::unique_ptr<MagicMaskRecord> owned(record);
  if (!owned) Py_RETURN_NONE;
  PyRef dict(PyDict_New());
  if (!dict.p) return nullptr;
  const bool bytes = owned->bSaveInBlob != 0;
  if (!FillMagicDict(dict.p, *owned, Payload(owned->selectionStroke, bytes),
                     Payload(owned->selectionMask, bytes)))
    return nullptr;
  return dict.release();
}

// Unlike the single-record conversion, this one ignores the blob flag: the stroke is always read
// as text and the mask always as point tuples.
PyObject* TakeMagicMaskMapOutput(MagicMaskMap* map) {
  std::unique_ptr<MagicMaskMap> owned(map);
  if (!owned) Py_RETURN_NONE;
  PyRef dict(PyDict_New());
  if (!dict.p) return nullptr;
  for (const auto& [selection, record] : *owned) {
    PyRef inner(PyDict_New());
    // The inner dictionary is released only once it is filled, and SetItem then owns it. A failure
    // before that leaves it to the PyRef.
    if (!inner.p ||
        !FillMagicDict(inner.p, record, NarrowText(record.selectionStroke),
                       PointTuples(record.selectionMask)) ||
        !SetItem(dict.p, pycompat::IntFrom(selection), inner.release()))
      return nullptr;
  }
  return dict.release();
}

PyObject* TakeTrackHistoryOutput(TrackHistoryStream* stream) {
  std::unique_ptr<TrackHistoryStream> owned(stream);
  if (!owned) Py_RETURN_NONE;
  // A null data pointer is replaced by an empty literal, so BytesFrom always gets a valid address.
  return pycompat::BytesFrom(owned->stream.data() ? owned->stream.data() : "",
                             owned->stream.size());
}
