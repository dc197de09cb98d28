// Thumbnails and the thumbnail information manager.
#pragma once

// Python.h (through operation.h) comes before any system header.
#include "manager/operation.h"

#include <new>

#include "encodebuffer/encode_buffer.h"
#include "manager/thumbnail_info_mgr.h"

namespace ops {
namespace thumbnails {

// The task reads the caller's buffer in place; the input record holds a
// reference to it meanwhile, so another thread releasing its own reference
// (freeing a thumbnail manager, replacing a record's buffer) cannot free
// the bytes under the task.
struct UpdateIn {
  using Record = UpdateThumbnailInput;
  static bool Fill(Request<UpdateThumbnailInput>& r, int32_t id, const char16_t* color,
                   int32_t width, int32_t height, const char16_t* quality, IEncodeBuffer* buffer) {
    if (!buffer) return false;
    ThumbnailRecord& thumb = r.input.thumb;
    r.input.nImageID = id;
    thumb.Color = color ? color : u"";
    thumb.Width = width;
    thumb.Height = height;
    thumb.Quality = quality ? quality : u"";
    buffer->AddRef();
    thumb.block = ImageBlock(buffer->GetData(),
                             ImageBlockFree{[](void* b) { static_cast<IEncodeBuffer*>(b)->Release(); },
                                            buffer});
    thumb.pData = buffer->GetData();
    thumb.nSize = buffer->GetSize();
    return true;
  }
};

// The caller's ids; an empty list (or anything but a list) queues nothing.
struct IdsIn {
  using Record = IdList;
  static bool Fill(Request<IdList>& r, PyObject* ids) {
    ListToIdList(ids, &r.input);
    return !r.input.ids.empty();
  }
};

struct IdTextIn {
  using Record = TextValue;
  static bool Fill(Request<TextValue>& r, PyObject* ids) {
    if (!PyList_Check(ids) || PyList_GET_SIZE(ids) == 0) return false;
    r.input.wstrText = ListToIdText(ids);
    return true;
  }
};

struct QualityIn {
  using Record = ThumbnailQualityInput;
  static bool Fill(Request<ThumbnailQualityInput>& r, int32_t id, const char16_t* quality) {
    r.input = {id, quality ? quality : u""};
    return true;
  }
};

struct MetadataIn {
  using Record = ThumbnailMetadataInput;
  static bool Fill(Request<ThumbnailMetadataInput>& r, int32_t id, const char16_t* color,
                   int32_t width, int32_t height, const char16_t* quality) {
    r.input = {id, color ? color : u"", width, height, quality ? quality : u""};
    return true;
  }
};

// A new thumbnail information manager that Python frees; None without a map.
struct InfoMgrOut {
  static constexpr ResultText kResult = {
      "Optional[PyThumbnailInfoMgr]",
      "a new thumbnail manager holding the clips' thumbnails, freed with FreePyThumbnailInfoMgr; "
      "None when the list is empty or the thumbnails cannot be read"};
  static PyThumbnailInfoMgr* Take(TaskArgs& args, int32_t) {
    auto* map = static_cast<ThumbnailMap*>(args.output.p);
    if (!map) return nullptr;
    auto* mgr = new (std::nothrow) PyThumbnailInfoMgr(map);
    delete map;
    return mgr;
  }
  static PyThumbnailInfoMgr* Failure() { return nullptr; }
};

// {clip id: {"Color": text, "Width": int, "Height": int, "Quality": text}};
// None without a map.
PyObject* MetadataDict(const ThumbnailMap& map);
struct MetadataOut {
  static constexpr ResultText kResult = {
      "Optional[Dict[int, Dict[str, Union[int, str]]]]",
      "{clip id: {Color, Width, Height, Quality}} of the clips with a record; None when the "
      "list is empty or the records cannot be read"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    std::unique_ptr<ThumbnailMap> map(static_cast<ThumbnailMap*>(args.output.p));
    if (!map) Py_RETURN_NONE;
    return MetadataDict(*map);
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// 1 after destroying the manager, 0 for None. Needs no database: a
// manager that was destroyed can still free what it handed out.
int32_t FreeInfoMgr(PyDBAccessMgr&, PyThumbnailInfoMgr* mgr);

}  // namespace thumbnails

// Writers give 0 when their task failed (a statement that did not reach the
// file, a table that cannot be read, no database open), 1 when it ran.
using ThumbnailsOperations = OperationList<
    Op<"UpdateThumbnail",
       "INT ImageID,WCHAR * Color,INT Width,INT Height,WCHAR * Quality,IEncodeBuffer * buffer",
       "UpdateThumbnail Task", &TaskUpdateThumbnail, thumbnails::UpdateIn, out::Succeeded>,
    Op<"GetThumbnail", "PyObject * ids", "GetThumbnail Task", &TaskGetThumbnail, thumbnails::IdsIn,
       thumbnails::InfoMgrOut>,
    Op<"RemoveThumbnail", "INT ImageID,WCHAR * Quality", "RemoveThumbnail Task",
       &TaskRemoveThumbnail, thumbnails::QualityIn, out::Succeeded>,
    MgrFn<"FreePyThumbnailInfoMgr", "PyThumbnailInfoMgr * manager", &thumbnails::FreeInfoMgr,
          Says<"int", "1 after freeing the thumbnail manager, 0 for None">>,
    Op<"IsThumbnailExist", "INT ImageID", "IsThumbnailExist Task", &TaskIsThumbnailExist, in::Int,
       out::OutputInt<0>>,
    Op<"UpdateThumbMetadata", "INT ImageID,WCHAR * Color,INT Width,INT Height,WCHAR * Quality",
       "UpdateThumbnailMetadata Task", &TaskUpdateThumbnailMetadata, thumbnails::MetadataIn,
       out::Succeeded>,
    Op<"GetThumbMetadata", "PyObject * ids", "GetThumbnailMetadata Task",
       &TaskGetThumbnailMetadata, thumbnails::IdTextIn, thumbnails::MetadataOut>,
    Op<"RemoveDBThumbMetadata", "INT ImageID,WCHAR * Quality", "RemoveThumbnailMetadata Task",
       &TaskRemoveThumbnailMetadata, thumbnails::QualityIn, out::Succeeded>>;

}  // namespace ops
