// Media import, file records, clip records and metadata.
#pragma once

#include "diag/log.h"
#include "manager/media_values.h"
#include "manager/metadata_convert.h"
#include "manager/operation.h"
#include "module/py_compat.h"

namespace ops {
namespace media {

// A list argument: the ids of a list (an item that does not convert is 0);
// false for anything that is not a list, so nothing is queued.
inline bool FillIds(PyObject* list, IdList* ids) {
  // Null is tested first because PyList_Check reads the object it is given. On false `ids` is left
  // as it was.
  if (!list || !PyList_Check(list)) return false;
  // An empty list still counts as a list, so true can come back with no ids in `ids`. A method
  // that needs at least one id has to test for that itself, as FillIdPair does.
  ListToIdList(list, ids);
  return true;
}

// A std::u16string must not be built from a null pointer, so null becomes empty text here. From
// then on a task cannot tell a null argument from an empty one.
inline std::u16string TextOrEmpty(const char16_t* text) { return text ? text : u""; }

// Fills the record for ImportVideoIntoDB. NewClipId turns the task's output into the Python
// result.
struct ImportIn {
  using Record = ImportVideoInput;
  static bool Fill(Request<ImportVideoInput>& r, const char16_t* path, const char16_t* name,
                   PyObject* metadata, int32_t to_library) {
    LogW(u"[PyDBAccessMgr::ImportVideoIntoDB] begin: file path = %s, bToLibraryTable=%d",
         path ? path : u"", to_library);
    // Path and name are stored as strings of the record's own, so the task does not depend on the
    // caller's pointers.
    r.input.wstrFilePath = TextOrEmpty(path);
    r.input.wstrFileName = TextOrEmpty(name);
    // Not a dictionary: imported without field values.
    DictToFieldValueSet(metadata, &r.input.metadata);
    r.input.bToLibraryTable = to_library;
    // Nothing is refused here: a null path or name is queued as empty text, and missing metadata
    // does not stop the import either.
    return true;
  }
};

// The methods that take a count and a list: nothing is queued when the
// count is 0 or the list is no list.
struct CountedIds {
  using Record = IdList;
  // `count` is only compared with 0, and the ids come from the list itself. A count of 5 with a
  // list of two items passes on two ids, and a count of 0 leaves the list unread.
  static bool Fill(Request<IdList>& r, int32_t count, PyObject* ids) {
    return count != 0 && FillIds(ids, &r.input);
  }
};

// Shared by SetVideoValidFlag and SetSceneDetectFlag. The record does not say which flag is meant;
// the task function named in the operation list decides that.
struct FlagIn {
  using Record = VideoFlagInput;
  static bool Fill(Request<VideoFlagInput>& r, int32_t count, PyObject* ids, int32_t flag) {
    // So 1 and 257 both store 1, 256 stores 0 and -1 stores 255.
    r.input.nFlag = static_cast<uint8_t>(flag);  // the low byte is the flag
    // The same test as in CountedIds. The flag is already set by now, which does no harm when
    // false is returned, since the request is then not queued.
    return count != 0 && FillIds(ids, &r.input.ids);
  }
};

// The name and size that IsDuplicateImage looks for. A null name is searched for as empty text
// instead of being refused.
struct DuplicateIn {
  using Record = DuplicateImageInput;
  static bool Fill(Request<DuplicateImageInput>& r, const char16_t* name, long size) {
    r.input.wstrFileName = TextOrEmpty(name);
    r.input.nFileSize = size;
    return true;
  }
};

// Takes the clip's video id and sets both name and path, whereas UpdateVideoFilepathIn takes a
// file id and a path alone.
struct UpdateFilePathIn {
  using Record = UpdateFilePathInput;
  static bool Fill(Request<UpdateFilePathInput>& r, int32_t video, const char16_t* name,
                   const char16_t* path) {
    // The values must follow the field order of the record. Name and path are both strings, so
    // swapping them would still compile.
    r.input = {video, TextOrEmpty(name), TextOrEmpty(path)};
    return true;
  }
};

// The first argument is a file id, the kind GetFileIDByVideoID returns, not a video id.
struct UpdateVideoFilepathIn {
  using Record = UpdateVideoFilepathInput;
  static bool Fill(Request<UpdateVideoFilepathInput>& r, int32_t file, const char16_t* path) {
    r.input = {file, TextOrEmpty(path)};
    return true;
  }
};

struct HasAdjustIn {
  using Record = HasAdjustInput;
  static bool Fill(Request<HasAdjustInput>& r, int32_t image, int32_t value) {
    // Both values are int32_t, so the compiler would not notice if they changed places. The order
    // is image, then value.
    r.input = {image, value};
    return true;
  }
};

// `kinds` goes to the task unchanged and selects which of the two inner dictionaries the result
// may hold.
struct VideoMetadataIn {
  using Record = VideoMetadataInput;
  static bool Fill(Request<VideoMetadataInput>& r, int32_t video, int32_t kinds) {
    r.input = {video, kinds};
    return true;
  }
};

struct FileInfoIn {
  using Record = VideoFileInfoInput;
  static bool Fill(Request<VideoFileInfoInput>& r, int32_t video, PyObject* values) {
    // The id is set apart from the values, so a call whose `values` is no dictionary still queues
    // a task with a valid record.
    r.input.nVideoID = video;
    // Not a dictionary: an empty set, which writes nothing.
    DictToFieldValueSet(values, &r.input.values);
    return true;
  }
};

// Clip ids and field ids; refused (None, nothing queued) when either is no
// list or empty.
inline bool FillIdPair(IdListPair* lists, PyObject* ids, PyObject* fields) {
  // Stops at the first failure, so `fields` is not read when `ids` is no list. Ids [3, 5] with
  // fields [] give false. An item that does not convert still counts as an entry, so it does not
  // make a list empty.
  return FillIds(ids, &lists->first) && FillIds(fields, &lists->second) &&
         !lists->first.ids.empty() && !lists->second.ids.empty();
}

// Clip ids go into `first` and field ids into `second`. MetadataExOut reads `first` again when it
// builds the result, so the two types must agree on this order.
struct MetadataExIn {
  using Record = IdListPair;
  static bool Fill(Request<IdListPair>& r, PyObject* ids, int32_t mask, PyObject* fields) {
    // The cast keeps the bits, so a mask of -1 becomes 0xFFFFFFFF.
    r.nFlags = static_cast<uint32_t>(mask);
    return FillIdPair(&r.input, ids, fields);
  }
};

// The asynchronous counterpart of MetadataExIn, for the same task function. It fills the argument
// record and lists inside the call itself instead of a Request.
struct AsyncMetadataExIn {
  static bool Fill(AsyncRequest& r, int32_t param1, int32_t param2, PyObject* ids, int32_t mask,
                   PyObject* fields) {
    // Both parameters are stored as given and play no part in whether the call is refused.
    r.nParam1 = param1;
    r.nParam2 = param2;
    // Delivered under key 512 alone, whatever else the mask holds.
    r.call.args.nFlags = static_cast<uint32_t>(mask) | kAsyncResultBit;
    // The lists are converted now, into storage held by the call, so the task does not work on the
    // Python lists later.
    return FillIdPair(&r.call.lists, ids, fields);
  }
};

// The new clip id, None when the import failed.
struct NewClipId {
  static constexpr ResultText kResult = {"Optional[int]", "the new clip's id; None when the import failed"};
  // The id arrives in the number member of the output, not through a pointer, and 0 stands for no
  // clip.
  static PyObject* Take(TaskArgs& args, int32_t) {
    if (args.output.n == 0) Py_RETURN_NONE;
    return pycompat::IntFrom(args.output.n);
  }
  // The same None that Take gives for id 0, so Python cannot tell the two cases apart.
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// An IntValue as int, None without one.
struct IntOrNone {
  static constexpr ResultText kResult = {"Optional[int]",
                                         "the file id; None without one or when it cannot be read"};
  // Null is answered before TakeIntOutput is reached, so a missing value becomes None and not a
  // number.
  static PyObject* Take(TaskArgs& args, int32_t) {
    auto* value = static_cast<IntValue*>(args.output.p);
    if (!value) Py_RETURN_NONE;
    return TakeIntOutput(value, 0);
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// Works only with an operation whose input record is IdListPair and whose task leaves a
// MetadataExResult, because Take casts both without a check.
struct MetadataExOut {
  static constexpr ResultText kResult = {
      "Optional[Dict[int, Dict[str, Union[int, str]]]]",
      "{clip id: {field name: value}} for every requested clip ({} without data); None when a "
      "list is empty or the clips cannot be read"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    // The requested clip ids are passed along with the result so that every one of them gets an
    // entry, even a clip without data.
    return TakeMetadataOutput(static_cast<MetadataExResult*>(args.output.p),
                                &static_cast<IdListPair*>(args.pInput)->first);
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// Used with VideoMetadataIn. An unknown clip gives an empty dictionary, while None is kept for a
// clip that cannot be read, so callers should test for None and not just for a false value.
struct VideoMetadataOut {
  static constexpr ResultText kResult = {
      "Optional[Dict[str, Dict[str, Union[int, float, str]]]]",
      "FileMetadata and VideoMetadata as the kinds ask and the clip has them ({} for an unknown "
      "clip); None when the clip cannot be read"};
  // The cast is unchecked: the task paired with this type must leave a VideoMetadataResult in the
  // output pointer.
  static PyObject* Take(TaskArgs& args, int32_t) {
    return TakeVideoMetadataOutput(static_cast<VideoMetadataResult*>(args.output.p));
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

}  // namespace media

// Writers give 0 when their task failed (a statement that did not reach the
// file, a table that cannot be read, no database open), 1 when it ran.
using MediaOperations = OperationList<
    Op<"ImportVideoIntoDB", "WCHAR * FilePath,WCHAR * FileName,PyObject * metadata,BOOL bToLibraryTable",
       "ImportVideoIntoDB Task", &TaskImportVideoIntoDB, media::ImportIn, media::NewClipId,
       kTaskPriorityHigh, Defaults<0>>,
    Op<"AddVideosToTimelineTable", "INT count,PyObject * ids", "AddVideosToTimelineTable Task",
       &TaskAddVideosToTimelineTable, media::CountedIds, out::Succeeded>,
    Op<"IsAlreadyImported", "WCHAR * FilePath", "IsAlreadyImported Task", &TaskIsAlreadyImported,
       in::Text, out::OutputInt<0>>,
    Op<"IsDuplicateImage", "WCHAR * FileName,LONGLONG FileSize", "IsDuplicateImage Task",
       &TaskIsDuplicateImage, media::DuplicateIn, out::OutputInt<0>>,
    Op<"GetAllVideoID", "", "GetAllVideoID Task", &TaskGetAllVideoID, in::None,
       out::IdListOrEmpty>,
    Op<"GetAllLibraryVideoID", "", "GetAllLibraryVideoID Task", &TaskGetAllLibraryVideoID,
       in::None, out::IdListOrEmpty>,
    Op<"SetVideoValidFlag", "INT count,PyObject * ids,int flag", "SetVideoValidFlag Task",
       &TaskSetVideoValidFlag, media::FlagIn, out::Succeeded>,
    Op<"SetSceneDetectFlag", "INT count,PyObject * ids,int flag", "SetSceneDetectFlag Task",
       &TaskSetSceneDetectFlag, media::FlagIn, out::Succeeded>,
    Op<"UpdateHasAdjustValue", "INT ImageID,int value", "UpdateHasAdjustValue Task",
       &TaskUpdateHasAdjustValue, media::HasAdjustIn, out::Succeeded>,
    Op<"DeleteVideoList", "INT count,PyObject * ids", "DeleteVideoList Task",
       &TaskDeleteVideoList, media::CountedIds, out::Succeeded>,
    Op<"DeleteVideoListFromLibrary", "INT count,PyObject * ids",
       "DeleteVideoListFromLibrary Task", &TaskDeleteVideoListFromLibrary, media::CountedIds,
       out::Succeeded>,
    Op<"UpdateVideoFilepath", "INT FileID,WCHAR * FilePath", "UpdateVideoFilepath Task",
       &TaskUpdateVideoFilepath, media::UpdateVideoFilepathIn, out::Succeeded>,
    Op<"GetFileIDByVideoID", "int VideoID", "GetFileIDByVideoID Task", &TaskGetFileIDByVideoID,
       in::Int, media::IntOrNone>,
    Op<"GetFileNameByVideoID", "int VideoID", "GetFileNameByVideoID Task",
       &TaskGetFileNameByVideoID, in::Int, out::Text>,
    Op<"GetFilePathByVideoID", "int VideoID", "GetFilePathByVideoID Task",
       &TaskGetFilePathByVideoID, in::Int, out::Text>,
    Op<"GetMetadataEx", "PyObject * ids,int mask,PyObject * fields", "GetMetadataEx Task",
       &TaskGetMetadataEx, media::MetadataExIn, media::MetadataExOut>,
    Op<"UpdateVideoFileInfo", "int VideoID,PyObject * values", "UpdateVideoFileInfo Task",
       &TaskUpdateVideoFileInfo, media::FileInfoIn, out::Succeeded>,
    Op<"UpdateFilePath", "int VideoID,WCHAR * FileName,WCHAR * FilePath", "UpdateFilePath Task",
       &TaskUpdateFilePath, media::UpdateFilePathIn, out::Succeeded>,
    Op<"GetVideoMetadata", "int VideoID,int kinds", "GetVideoMetadata Task",
       &TaskGetVideoMetadata, media::VideoMetadataIn, media::VideoMetadataOut>,
    AsyncOp<"AsyncGetMetadataEx", "int param1,int param2,PyObject * ids,int mask,PyObject * fields",
            "GetMetadataEx Task", &TaskGetMetadataEx, media::AsyncMetadataExIn,
            AsyncOutputShape::kMetadata>>;

}  // namespace ops
