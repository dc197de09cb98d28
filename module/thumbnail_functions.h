// The module functions of the thumbnail classes and of IEncodeBuffer.
//
// Ownership as Python sees it:
// - new_PyThumbnailInfo makes a free-standing record that Python owns;
//   records of a PyThumbnailInfoMgr are only lent (GetThumbnailInfo) and are
//   never destroyed from Python (delete_PyThumbnailInfo, or a collected
//   pointer object that acquire() made an owner, only makes that pointer
//   unreachable).
// - A PyThumbnailInfoMgr is destroyed by delete_PyThumbnailInfoMgr or
//   PyDBAccessMgr_FreePyThumbnailInfoMgr, once: a second call names a dead
//   object and raises TypeError.
// - Python holds one reference to each buffer new_IEncodeBuffer made, until
//   its pointer object goes, delete_IEncodeBuffer, or a PyThumbnailInfo's
//   pIEncodeBuffer setter takes it over. A buffer that Python reaches only
//   through a record is lent: deleting it from Python releases nothing.
// - Every buffer, record and manager that is destroyed is forgotten at once,
//   so pointer objects still naming it raise TypeError instead of touching
//   freed memory.
#pragma once

#include <Python.h>

#include <cstdint>

#include "encodebuffer/encode_buffer.h"
#include "manager/thumbnail_info_mgr.h"
#include "module/arg_convert.h"
#include "module/function_wrap.h"

namespace thumbnail_functions {

// What new_PyThumbnailInfoMgr accepts as its map: None only, since Python has
// no way to make a thumbnail map.
struct NoThumbnailMap {};

class NoThumbnailMapArg {
 public:
  static bool Accepts(PyObject* o) { return o == Py_None; }
  bool Convert(PyObject* o, const argconv::ArgRef& ref);
  NoThumbnailMap get() const { return {}; }
};

// A byte string with its length (images hold NUL bytes).
struct ByteBlock {
  const char* data;
  int32_t size;
};

// A byte string only (bytes on 3, str on 2.7); else TypeError. Borrowed for
// the call.
class ByteBlockArg {
 public:
  static bool Accepts(PyObject* o);
  bool Convert(PyObject* o, const argconv::ArgRef& ref);
  ByteBlock get() const { return block_; }

 private:
  ByteBlock block_{nullptr, 0};
};

// PyThumbnailInfo fields.
void SetImageID(PyThumbnailInfo& info, int32_t value);
int32_t GetImageID(PyThumbnailInfo& info);
void SetColor(PyThumbnailInfo& info, const char16_t* text);
PyObject* GetColor(PyThumbnailInfo& info);  // None when null
void SetWidth(PyThumbnailInfo& info, int32_t value);
int32_t GetWidth(PyThumbnailInfo& info);
void SetHeight(PyThumbnailInfo& info, int32_t value);
int32_t GetHeight(PyThumbnailInfo& info);
void SetQuality(PyThumbnailInfo& info, const char16_t* text);
PyObject* GetQuality(PyThumbnailInfo& info);  // None when null
// Takes the buffer over from Python (or adds the record's own reference when
// Python holds none); None clears the field.
void SetEncodeBuffer(PyThumbnailInfo& info, argconv::Disowned<IEncodeBuffer> buffer);
IEncodeBuffer* GetEncodeBuffer(PyThumbnailInfo& info);

fnwrap::Owned<PyThumbnailInfoMgr> NewThumbnailInfoMgr(NoThumbnailMap);

// IEncodeBuffer.
fnwrap::Owned<IEncodeBuffer> NewEncodeBuffer(ByteBlock bytes);
PyObject* GetBufferBytes(IEncodeBuffer& buffer);
int32_t GetBufferSize(IEncodeBuffer& buffer);

// Destroyers of the three types and the buffers' forget hook.
void InstallDestroyers();

}  // namespace thumbnail_functions

namespace fnwrap {

template <>
struct ArgKind<thumbnail_functions::NoThumbnailMap> {
  using Converter = thumbnail_functions::NoThumbnailMapArg;
  static constexpr bool Allows(std::string_view n) { return n == "void *"; }
};
template <>
struct ArgKind<thumbnail_functions::ByteBlock> {
  using Converter = thumbnail_functions::ByteBlockArg;
  static constexpr bool Allows(std::string_view n) { return n == "char *"; }
};

// PyThumbnailInfo and PyThumbnailInfoMgr in the interface's table order.
// The text fields' getters.
using TextField = Says<"Optional[str]", "the text; None when the record holds none">;

using ThumbnailClassFunctions = FunctionList<
    Function<"PyThumbnailInfo_nImageID_set", "int nImageID", &thumbnail_functions::SetImageID>,
    Function<"PyThumbnailInfo_nImageID_get", "", &thumbnail_functions::GetImageID>,
    Function<"PyThumbnailInfo_pwzColor_set", "WCHAR * pwzColor", &thumbnail_functions::SetColor>,
    Function<"PyThumbnailInfo_pwzColor_get", "", &thumbnail_functions::GetColor, TextField>,
    Function<"PyThumbnailInfo_nWidth_set", "int nWidth", &thumbnail_functions::SetWidth>,
    Function<"PyThumbnailInfo_nWidth_get", "", &thumbnail_functions::GetWidth>,
    Function<"PyThumbnailInfo_nHeight_set", "int nHeight", &thumbnail_functions::SetHeight>,
    Function<"PyThumbnailInfo_nHeight_get", "", &thumbnail_functions::GetHeight>,
    Function<"PyThumbnailInfo_pwzQuality_set", "WCHAR * pwzQuality",
             &thumbnail_functions::SetQuality>,
    Function<"PyThumbnailInfo_pwzQuality_get", "", &thumbnail_functions::GetQuality, TextField>,
    Function<"PyThumbnailInfo_pIEncodeBuffer_set", "IEncodeBuffer * pIEncodeBuffer",
             &thumbnail_functions::SetEncodeBuffer>,
    Function<"PyThumbnailInfo_pIEncodeBuffer_get", "", &thumbnail_functions::GetEncodeBuffer>,
    Function<"new_PyThumbnailInfo", "", &New<PyThumbnailInfo>>,
    Function<"delete_PyThumbnailInfo", "PyThumbnailInfo * self", &Delete<PyThumbnailInfo>>,
    Function<"new_PyThumbnailInfoMgr", "void * pThumbnailMap",
             &thumbnail_functions::NewThumbnailInfoMgr>,
    Function<"delete_PyThumbnailInfoMgr", "PyThumbnailInfoMgr * self",
             &Delete<PyThumbnailInfoMgr>>,
    Function<"PyThumbnailInfoMgr_GetThumbnailInfo", "INT nImageID",
             &PyThumbnailInfoMgr::GetThumbnailInfo>>;

// The encode-buffer functions beside the interface's table.
using EncodeBufferFunctions = FunctionList<
    Function<"new_IEncodeBuffer", "char * data", &thumbnail_functions::NewEncodeBuffer>,
    Function<"IEncodeBuffer_GetBytes", "", &thumbnail_functions::GetBufferBytes,
             Says<"bytes", "a copy of the buffer's bytes">>,
    Function<"IEncodeBuffer_GetSize", "", &thumbnail_functions::GetBufferSize>,
    Function<"delete_IEncodeBuffer", "IEncodeBuffer * self", &Delete<IEncodeBuffer>>>;

}  // namespace fnwrap
