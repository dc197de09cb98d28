/*
 * Implements the Python-callable accessors, constructors and destroyers for thumbnail records,
 * their manager and encode buffers. Its main work is reference accounting: a locked set records
 * which buffers Python owns a reference to. Creating a buffer adds it, and storing it in a record
 * or destroying it from Python removes it, so that one reference is handed on or released once.
 * InstallDestroyers connects this to live_objects.
 */
#include "module/thumbnail_functions.h"

#include <limits>
#include <mutex>
#include <unordered_set>

#include "module/live_objects.h"
#include "module/py_compat.h"

namespace thumbnail_functions {
namespace {

// The buffers Python holds a reference to (one each): made by
// new_IEncodeBuffer and not yet released or taken over.
struct PythonReferences {
  std::mutex mutex;
  std::unordered_set<const void*> buffers;
};

PythonReferences& References() {
  static PythonReferences* references = new PythonReferences();  // outlives exit-time collection
  return *references;
}

void NotePythonReference(const IEncodeBuffer* buffer) {
  PythonReferences& r = References();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.buffers.insert(buffer);
}

// True (and forgotten) when Python held a reference to `buffer`.
bool TakePythonReference(const void* buffer) {
  PythonReferences& r = References();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Test and removal happen under one lock, so of two competing callers only one gets true and may
  // use up the reference.
  return r.buffers.erase(buffer) > 0;
}

// Text must be NUL-terminated, as the view measures its length; an empty string is still
// converted, and only null gives None.
PyObject* TextOrNone(const char16_t* text) {
  if (!text) Py_RETURN_NONE;
  return pycompat::UnicodeFromUtf16(std::u16string_view(text));
}

}  // namespace

bool NoThumbnailMapArg::Convert(PyObject* o, const argconv::ArgRef& ref) {
  if (Accepts(o)) return true;
  argconv::RaiseArgError(PyExc_TypeError, ref);
  return false;
}

bool ByteBlockArg::Accepts(PyObject* o) { return pycompat::IsBytes(o); }

bool ByteBlockArg::Convert(PyObject* o, const argconv::ArgRef& ref) {
  // The type is checked before the size is read. The limit keeps the cast below from narrowing:
  // 2147483648 bytes raise TypeError instead of becoming a negative size.
  if (!Accepts(o) || pycompat::BytesSize(o) > std::numeric_limits<int32_t>::max()) {
    argconv::RaiseArgError(PyExc_TypeError, ref);
    return false;
  }
  block_ = {pycompat::BytesData(o), static_cast<int32_t>(pycompat::BytesSize(o))};
  return true;
}

void SetImageID(PyThumbnailInfo& info, int32_t value) { info.nImageID = value; }
int32_t GetImageID(PyThumbnailInfo& info) { return info.nImageID; }
void SetColor(PyThumbnailInfo& info, const char16_t* text) { info.SetColor(text); }
PyObject* GetColor(PyThumbnailInfo& info) { return TextOrNone(info.Color()); }
void SetWidth(PyThumbnailInfo& info, int32_t value) { info.nWidth = value; }
int32_t GetWidth(PyThumbnailInfo& info) { return info.nWidth; }
void SetHeight(PyThumbnailInfo& info, int32_t value) { info.nHeight = value; }
int32_t GetHeight(PyThumbnailInfo& info) { return info.nHeight; }
void SetQuality(PyThumbnailInfo& info, const char16_t* text) { info.SetQuality(text); }
PyObject* GetQuality(PyThumbnailInfo& info) { return TextOrNone(info.Quality()); }

// For a buffer fresh from new_IEncodeBuffer the count stays the same: its entry leaves the set and
// the record inherits that reference, so a later delete from Python releases nothing. Null skips
// the counting and clears the field.
void SetEncodeBuffer(PyThumbnailInfo& info, argconv::Disowned<IEncodeBuffer> buffer) {
  IEncodeBuffer* b = buffer.object;
  // The record needs a reference of its own: Python's, or a new one when
  // Python holds none (a buffer lent by another record).
  if (b && !TakePythonReference(b)) b->AddRef();
  info.AdoptEncodeBuffer(b);
}

IEncodeBuffer* GetEncodeBuffer(PyThumbnailInfo& info) { return info.pIEncodeBuffer; }

fnwrap::Owned<PyThumbnailInfoMgr> NewThumbnailInfoMgr(NoThumbnailMap) {
  return {new (std::nothrow) PyThumbnailInfoMgr(nullptr)};
}

fnwrap::Owned<IEncodeBuffer> NewEncodeBuffer(ByteBlock bytes) {
  IEncodeBuffer* buffer = encodebuffer::NewBufferWithCopy(bytes.data, bytes.size);
  // Without this entry the destroyer would take the buffer for a lent one and never release it.
  if (buffer) NotePythonReference(buffer);
  return {buffer};
}

PyObject* GetBufferBytes(IEncodeBuffer& buffer) {
  return pycompat::BytesFrom(buffer.GetData(), buffer.GetSize());
}

int32_t GetBufferSize(IEncodeBuffer& buffer) { return buffer.GetSize(); }

void InstallDestroyers() {
  live_objects::SetDestroyer(NativeType::kThumbnailInfoMgr,
                             [](void* p) { delete static_cast<PyThumbnailInfoMgr*>(p); });
  // A manager's record goes with its manager.
  live_objects::SetDestroyer(NativeType::kThumbnailInfo, [](void* p) {
    auto* info = static_cast<PyThumbnailInfo*>(p);
    if (!info->IsHeldByManager()) delete info;
  });
  // Drops Python's reference, if it holds one.
  live_objects::SetDestroyer(NativeType::kEncodeBuffer, [](void* p) {
    // The entry goes before Release, which may free the buffer, and the set's mutex is no longer
    // held by then.
    if (TakePythonReference(p)) static_cast<IEncodeBuffer*>(p)->Release();
  });
  encodebuffer::SetDestroyHook([](const IEncodeBuffer* b) { live_objects::Unregister(b); });
}

}  // namespace thumbnail_functions
