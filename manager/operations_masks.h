// Strokes, selection masks, magic masks and tracking data.
#pragma once

#include <algorithm>
#include <cstdint>

#include "manager/mask_convert.h"
#include "manager/operation.h"

namespace ops {
namespace masks {

// The caller chooses the stroke id; nothing here generates one, unlike the magic mask inserts,
// which return a new id.
struct StrokeIn {
  using Record = StrokeRecord;
  // Null texts become empty ones, so the record's strings are not built from a null pointer.
  static bool Fill(Request<StrokeRecord>& r, int32_t stroke, int32_t image, int32_t type,
                   const char16_t* parameter, const char16_t* points) {
    // The values are matched to the record by position. The three leading numbers share a type, so
    // reordering the fields of StrokeRecord would mix them up without a compile error.
    r.input = {stroke, image, type, parameter ? parameter : u"", points ? points : u""};
    return true;
  }
};

// Used both to read and to delete strokes, so a change to how the ids are turned into text affects
// both operations.
struct StrokeIDsIn {
  using Record = StrokeIDsInput;
  // The ids travel as one text rather than as an IdList. An empty list is not refused at this
  // point; the task still runs.
  static bool Fill(Request<StrokeIDsInput>& r, PyObject* ids, int32_t type) {
    r.input = {ListToIdText(ids), type};
    return true;
  }
};

// Selects strokes by clip and type, where StrokeIDsIn selects by stroke ids and type. Both reads
// return through StrokesOut.
struct StrokeImageIn {
  using Record = StrokeImageInput;
  static bool Fill(Request<StrokeImageInput>& r, int32_t image, int32_t type) {
    r.input = {image, type};
    return true;
  }
};

// The block form writes `size` bytes; the text form reads the text up to its
// first zero byte, within the byte string whatever `size` says.
struct SelectionMaskIn {
  using Record = SelectionMaskRecord;
  // One entry point for two payload forms, with blob choosing how size is treated. A refused call
  // returns before the record is touched.
  static bool Fill(Request<SelectionMaskRecord>& r, int32_t mask, int32_t image, ByteString data,
                   int32_t size, bool blob) {
    // The block form needs size to fit the byte string; the text form needs just a non-null
    // pointer. With 10 bytes and a size of 12, the block form is refused and the text form goes
    // on.
    if (blob ? !data.Holds(size) : !data.pData) return false;
    // The block form uses the stated size, so 4 of 10 bytes stores the first four. The text form
    // ignores it and takes the string's own length, 10, capped at INT32_MAX so that the cast
    // cannot overflow.
    const int32_t used = blob ? size : static_cast<int32_t>(std::min<Py_ssize_t>(data.nSize, INT32_MAX));
    r.input = {blob, mask, image, data.pData, used};
    return true;
  }
};

// The blob flag defaults to true in this row and in InsertSelectionMask, so calls that leave it
// out write and read the same form. A caller who passes false to one should do so to the other.
struct SelectionMaskQueryIn {
  using Record = SelectionMaskQuery;
  static bool Fill(Request<SelectionMaskQuery>& r, PyObject* ids, bool blob) {
    ListToIdList(ids, &r.input.selectionMaskIDs);
    r.input.bSaveInBlob = blob;
    return true;
  }
};

// Shared by InsertMagicSelectionStroke and InsertMagicSelectionMask. The fields come as a
// dictionary, and the selection id is not a parameter because the task reports it through
// IntObject.
struct MagicMaskIn {
  using Record = MagicMaskInput;
  static bool Fill(Request<MagicMaskInput>& r, int32_t image, PyObject* values) {
    r.input.nImageID = image;
    DictToFieldValueSet(values, &r.input.values);
    return true;
  }
};

struct MagicPointsIn {
  using Record = MagicPointsInput;
  // The conversion's own verdict is returned, so a points list it rejects refuses the call and the
  // existing mask is not updated.
  static bool Fill(Request<MagicPointsInput>& r, int32_t image, int32_t selection, PyObject* points) {
    r.input.nImageID = image;
    r.input.nSelectionID = selection;
    return ListToPointList(points, &r.input.points);
  }
};

// The blob flag decides whether the payloads in the answer are bytes or text; it does not take
// part in choosing the selection.
struct ReferenceMaskIn {
  using Record = ReferenceMaskQuery;
  static bool Fill(Request<ReferenceMaskQuery>& r, int32_t image, int32_t selection, bool blob) {
    r.input = {image, selection, blob};
    return true;
  }
};

struct MagicMaskQueryIn {
  using Record = MagicMaskQuery;
  // Passes the ids as text together with their number, so the task need not count them in the
  // text.
  static bool Fill(Request<MagicMaskQuery>& r, int32_t image, PyObject* ids) {
    // PyList_GET_SIZE does no type check of its own, hence the test first. Null or an object that
    // is not a list counts as 0.
    const Py_ssize_t count = ids && PyList_Check(ids) ? PyList_GET_SIZE(ids) : 0;
    r.input.nImageID = image;
    r.input.wstrSelectionIDs = ListToIdText(ids);
    // The count is the length of the Python list: [3, 5, 9] gives 3. It is capped before the cast
    // because Py_ssize_t can be wider than int32_t.
    r.input.nCount = static_cast<int32_t>(std::min<Py_ssize_t>(count, INT32_MAX));
    return true;
  }
};

// All three ids are int32_t and are matched by position: clip, selection, then the reference to
// store.
struct ReferenceIDIn {
  using Record = ReferenceIDInput;
  static bool Fill(Request<ReferenceIDInput>& r, int32_t image, int32_t selection, int32_t reference) {
    r.input = {image, selection, reference};
    return true;
  }
};

// Shared by the two maximum queries and GetTrackHistoryStream, each of which needs just a clip and
// a mask.
struct ClipMaskIn {
  using Record = ClipMaskInput;
  static bool Fill(Request<ClipMaskInput>& r, int32_t image, int32_t mask) {
    r.input = {image, mask};
    return true;
  }
};

struct TrackHistoryIn {
  using Record = TrackHistoryRecord;
  // Follows the block form of SelectionMaskIn: size may be smaller than the byte string but not
  // reach past it. The check comes first, so a refused call leaves the record unset. Insert and
  // update share it.
  static bool Fill(Request<TrackHistoryRecord>& r, int32_t image, int32_t mask, ByteString data,
                   int32_t size) {
    if (!data.Holds(size)) return false;
    r.input = {image, mask, data.pData, size};
    return true;
  }
};

// output.n as a Python int; None when the task failed (a new id it could
// not write, a maximum it could not read) and when the manager is gone.
struct IntObject {
  static constexpr ResultText kResult = {
      "Optional[int]",
      "the new selection id (0 when an equal row exists) or the largest id; None when it cannot be "
      "written or read"};
  // The status has to be checked before the number is used, since 0 is a valid answer here: it
  // means that an equal row exists. Judged by output.n alone, a failure could pass for a real id.
  static PyObject* Take(TaskArgs& args, int32_t status) {
    if (status != kTaskOk) Py_RETURN_NONE;
    return IntToPython(args.output.n);
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// 1 unless the task wrote a negative status into output.n.
struct NotNegative {
  static constexpr ResultText kResult = {
      "int", "1 when the row was updated, 0 when it is missing or cannot be read or written"};
  // The status is ignored and the sign of output.n decides: 0 and 5 give 1, -1 gives 0. A task
  // used with this struct must therefore report its failures as negative numbers.
  static int32_t Take(TaskArgs& args, int32_t) { return args.output.n >= 0 ? 1 : 0; }
  static int32_t Failure() { return 0; }
};

// An output object through its conversion; None without one.
template <typename T, PyObject* (*Convert)(T*)>
struct Object {
  // T must be the type the task stored in output.p, as the cast is unchecked. The conversion is
  // handed the pointer even when it is null, so it has to produce the None itself.
  static PyObject* Take(TaskArgs& args, int32_t) { return Convert(static_cast<T*>(args.output.p)); }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// Take and Failure are static and inherited; the derived struct adds the result text, which
// differs for each operation. The same pattern holds for the four structs that follow.
struct StrokesOut : Object<StrokeList, &TakeStrokeListOutput> {
  static constexpr ResultText kResult = {
      "Optional[Dict[int, List[Union[int, str]]]]",
      "{StrokeID: [ImageID, Type, Parameter, StrokePoints]}; None without strokes or when they "
      "cannot be read"};
};
// The type of the payload follows the flag given to SelectionMaskQueryIn, so callers must handle
// bytes and str according to what they asked for.
struct SelectionMasksOut : Object<SelectionMaskList, &TakeSelectionMaskListOutput> {
  static constexpr ResultText kResult = {
      "Optional[Dict[int, List[Union[int, bytes, str]]]]",
      "{SelectionMaskID: [ImageID, payload]}, the payload bytes or text as asked; None when the "
      "masks cannot be read"};
};
// Describes a single selection, so its fields form a flat dictionary, not one keyed by id as in
// MagicMasksOut.
struct ReferenceMaskOut : Object<MagicMaskRecord, &TakeReferenceMaskOutput> {
  static constexpr ResultText kResult = {
      "Optional[Dict[str, Union[int, bytes, str]]]",
      "the referred selection's fields by name, payloads as bytes or text as asked; None without "
      "a reference or when it cannot be read"};
};
// SelectionMask comes back as points here, the form that UpdateMagicSelectionMask also takes.
struct MagicMasksOut : Object<MagicMaskMap, &TakeMagicMaskMapOutput> {
  static constexpr ResultText kResult = {
      "Optional[Dict[int, Dict[str, Union[int, str, List[Tuple[float, float, float]]]]]]",
      "{SelectionID: fields by name, SelectionMask as a list of points}; None when the masks "
      "cannot be read"};
};
// Returns the stream as bare bytes, without the clip and mask ids, which the caller supplied in
// ClipMaskIn.
struct TrackHistoryOut : Object<TrackHistoryStream, &TakeTrackHistoryOutput> {
  static constexpr ResultText kResult = {
      "Optional[bytes]", "the stored stream; None without one or when it cannot be read"};
};

}  // namespace masks

// Writers give 0 when their task failed (a statement that did not reach the
// file, a table that cannot be read, no database open), 1 when it ran.
using MasksOperations = OperationList<
    Op<"InsertStroke",
       "int StrokeID,int ImageID,int Type,WCHAR * Parameter,WCHAR * StrokePoints",
       "InsertStroke Task", &TaskInsertStroke, masks::StrokeIn, out::Succeeded>,
    Op<"GetStrokesByStrokeIDs", "PyObject * ids,int Type", "GetStrokesByStrokeIDs Task",
       &TaskGetStrokesByStrokeIDs, masks::StrokeIDsIn,
       masks::StrokesOut>,
    Op<"GetStrokesByImageID", "int ImageID,int Type", "GetStrokesByImageID Task",
       &TaskGetStrokesByImageID, masks::StrokeImageIn,
       masks::StrokesOut>,
    Op<"DeleteStrokesByStrokeIDs", "PyObject * ids,int Type", "DeleteStrokesByStrokeIDs Task",
       &TaskDeleteStrokesByStrokeIDs, masks::StrokeIDsIn, out::Succeeded>,
    Op<"GetAvailableMaxSelectionMaskID", "", "GetAvailableMaxSelectionMaskID Task",
       &TaskGetAvailableMaxSelectionMaskID, in::None, masks::IntObject>,
    Op<"InsertSelectionMask",
       "int SelectionMaskID,int ImageID,char * data,int size,bool bSaveInBlob",
       "InsertSelectionMask Task", &TaskInsertSelectionMask, masks::SelectionMaskIn, out::Succeeded,
       kTaskPriorityNormal, Defaults<true>>,
    Op<"GetSelectionMaskByIDs", "PyObject * ids,bool bSaveInBlob", "GetSelectionMaskByIDs Task",
       &TaskGetSelectionMaskByIDs, masks::SelectionMaskQueryIn,
       masks::SelectionMasksOut, kTaskPriorityNormal,
       Defaults<true>>,
    Op<"InsertMagicSelectionStroke", "int ImageID,PyObject * values",
       "InsertMagicSelectionStroke Task", &TaskInsertMagicSelectionStroke, masks::MagicMaskIn,
       masks::IntObject>,
    Op<"InsertMagicSelectionMask", "int ImageID,PyObject * values", "InsertMagicSelectionMask Task",
       &TaskInsertMagicSelectionMask, masks::MagicMaskIn, masks::IntObject>,
    Op<"UpdateMagicSelectionMask", "int ImageID,int SelectionID,PyObject * points",
       "UpdateMagicSelectionMask Task", &TaskUpdateMagicSelectionMask, masks::MagicPointsIn,
       masks::NotNegative>,
    Op<"GetReferenceMaskBySelectionID", "int ImageID,int SelectionID,bool bSaveInBlob",
       "GetReferenceMaskBySelectionID Task", &TaskGetReferenceMaskBySelectionID,
       masks::ReferenceMaskIn, masks::ReferenceMaskOut,
       kTaskPriorityNormal, Defaults<true>>,
    Op<"GetMagicSelectionMaskBySelectionIDs", "int ImageID,PyObject * ids",
       "GetMagicSelectionMaskBySelectionIDs Task", &TaskGetMagicSelectionMaskBySelectionIDs,
       masks::MagicMaskQueryIn, masks::MagicMasksOut>,
    Op<"UpdateReferenceIDBySelectID", "int ImageID,int SelectionID,int ReferenceID",
       "UpdateReferenceIDBySelectID Task", &TaskUpdateReferenceIDBySelectID, masks::ReferenceIDIn,
       masks::NotNegative>,
    Op<"GetMaxIncrementalIDByMaskID", "int ImageID,int MaskID", "GetMaxIncrementalIDByMaskID Task",
       &TaskGetMaxIncrementalIDByMaskID, masks::ClipMaskIn, out::OutputInt<0>>,
    Op<"GetMaxStrokeStepByMaskID", "int ImageID,int MaskID", "GetMaxStrokeStepByMaskID Task",
       &TaskGetMaxStrokeStepByMaskID, masks::ClipMaskIn, out::OutputInt<0>>,
    Op<"InsertTrackHistoryStream", "int ImageID,int MaskID,char * data,int size",
       "InsertTrackHistoryStream Task", &TaskInsertTrackHistoryStream, masks::TrackHistoryIn,
       out::Succeeded>,
    Op<"UpdateTrackHistoryStream", "int ImageID,int MaskID,char * data,int size",
       "UpdateTrackHistoryStream Task", &TaskUpdateTrackHistoryStream, masks::TrackHistoryIn,
       out::Succeeded>,
    Op<"GetTrackHistoryStream", "int ImageID,int MaskID", "GetTrackHistoryStream Task",
       &TaskGetTrackHistoryStream, masks::ClipMaskIn,
       masks::TrackHistoryOut>>;

}  // namespace ops
