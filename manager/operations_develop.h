// Develop history and develop settings.
#pragma once

#include <memory>

#include "manager/history_convert.h"
#include "manager/metadata_convert.h"
#include "manager/operation.h"
#include "module/py_compat.h"

namespace ops {
namespace develop {

// Text fields are filled through this because a std::u16string must not be assigned from a null
// pointer. The tasks therefore cannot tell a null text from an empty one.
inline const char16_t* OrEmpty(const char16_t* text) { return text ? text : u""; }

// The text comes as a view, so its length travels with it and no closing zero is needed. The
// characters have to stay alive until the call returns.
inline PyObject* Unicode(std::u16string_view text) { return pycompat::UnicodeFromUtf16(text); }

// Input half of the AddHistoryStep row. The filled record serves twice: the task reads it, and
// AddStepOut takes the returned strings from it afterwards.
struct AddStepIn {
  using Record = HistoryStep;
  // The parameters after the request follow the order of the signature string in the
  // AddHistoryStep row. Five of them share one pointer type, so a swap would still compile; change
  // both places together. The record's fields are assigned by name, which keeps this code
  // independent of their order in HistoryStep.
  static bool Fill(Request<HistoryStep>& r, int32_t image, const char16_t* text,
                   const char16_t* formating, const char16_t* name, int32_t has_adjustments,
                   int32_t black_white, const char16_t* rel_value, const char16_t* value) {
    HistoryStep& step = r.input;
    step.nImageID = image;
    step.nHasDevelopAdjustments = has_adjustments;
    step.nIsBlackWhite = black_white;
    step.wstrText = OrEmpty(text);
    step.wstrFormating = OrEmpty(formating);
    step.wstrName = OrEmpty(name);
    step.wstrRelValueString = OrEmpty(rel_value);
    step.wstrValueString = OrEmpty(value);
    return true;
  }
};

// [new step id, Formating, Name, Text, RelValueString, ValueString]; None
// when no step was added.
struct AddStepOut {
  static constexpr ResultText kResult = {
      "Optional[List[Union[int, str]]]",
      "[new step id, Formating, Name, Text, RelValueString, ValueString]; None when no step was added"};
  // The new id comes from the output, the five strings from the input record, so the cast of
  // pInput holds only while the row pairs this struct with AddStepIn. The status is ignored;
  // output.n alone decides between a list and None.
  static PyObject* Take(TaskArgs& args, int32_t) {
    // The test is for exactly -1, so any other number counts as an id: 7 gives [7, Formating,
    // Name, ...].
    if (args.output.n == -1) Py_RETURN_NONE;
    const auto& step = *static_cast<const HistoryStep*>(args.pInput);
    // The order differs from the call's arguments: Text is the first string passed in but the
    // third one returned. Python callers read by position, so keep it.
    return PackList({pycompat::IntFrom(args.output.n), Unicode(step.wstrFormating),
                     Unicode(step.wstrName), Unicode(step.wstrText),
                     Unicode(step.wstrRelValueString), Unicode(step.wstrValueString)});
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

struct ReadHistoryIn {
  using Record = ReadHistoryInput;
  // The flag is stored as a byte of exactly 1 or 0. ReadHistoryOut reads it back to choose the
  // shape of its rows, so the task and the conversion work from the same choice.
  static bool Fill(Request<ReadHistoryInput>& r, int32_t image, bool with_text) {
    r.input = {image, static_cast<uint8_t>(with_text ? 1 : 0)};
    return true;
  }
};

// One list per step: [id_local, Formating, Name, Text, RelValueString,
// ValueString], without Text when it was not asked for; None without steps.
struct ReadHistoryOut {
  static constexpr ResultText kResult = {
      "Optional[List[List[Union[int, str]]]]",
      "one [id_local, Formating, Name, Text, RelValueString, ValueString] per step, without Text when withText is false; None without steps or when they cannot be read"};
  // Builds the outer list row by row. A Python error on the way drops the whole result and returns
  // null, so the caller never gets a partial history.
  static PyObject* Take(TaskArgs& args, int32_t) {
    using List = HistoryStepList;
    // Takes over the task's list, so each return below frees it, the error paths included. Take
    // must therefore run once per result.
    std::unique_ptr<List> list(static_cast<List*>(args.output.p));
    // Only a null pointer becomes None here; a list object that holds no steps would become an
    // empty Python list.
    if (!list) Py_RETURN_NONE;
    // The result does not say whether Text was asked for, so the answer is taken from the request.
    const bool with_text = static_cast<const ReadHistoryInput*>(args.pInput)->bWithText != 0;
    PyObject* result = PyList_New(static_cast<Py_ssize_t>(list->steps.size()));
    if (!result) return nullptr;
    for (size_t i = 0; i < list->steps.size(); ++i) {
      // Texts are fetched by the step's index in the list, not by its id_local. The lambda
      // captures i by reference and must not outlive this turn of the loop.
      auto text = [&](List::Field field) { return Unicode(list->Text(i, field)); };
      const int32_t id = list->steps[i].nIdLocal;
      // Without Text the later entries move up by one: RelValueString is at index 4 of six entries
      // with it, and at index 3 of five without it.
      PyObject* item =
          with_text ? PackList({pycompat::IntFrom(id), text(List::kFormating), text(List::kName),
                                text(List::kText), text(List::kRelValueString),
                                text(List::kValueString)})
                    : PackList({pycompat::IntFrom(id), text(List::kFormating), text(List::kName),
                                text(List::kRelValueString), text(List::kValueString)});
      // Releasing a partly filled list is fine in CPython: slots not yet set are null and are
      // skipped, and rows already stored are released with it.
      if (!item) {
        Py_DECREF(result);
        return nullptr;
      }
      // The macro steals the reference to item, so there is no Py_DECREF for it. It suits a fresh
      // list only, as it does not release what a slot held before.
      PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i), item);
    }
    return result;
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// Both lists, refused (None, nothing queued) when either is empty.
struct IdListsIn {
  using Record = IdListPair;
  // Emptiness is judged after the conversion, by the ids that came out of it. Ids [5] with fields
  // [] returns false.
  static bool Fill(Request<IdListPair>& r, PyObject* ids, PyObject* fields) {
    ListToIdList(ids, &r.input.first);
    ListToIdList(fields, &r.input.second);
    return !r.input.first.ids.empty() && !r.input.second.ids.empty();
  }
};

// Both asynchronous readers share this code and differ in Flags, fixed at compile time by their
// rows. The checks match those of IdListsIn.
template <uint32_t Flags>
struct AsyncIdListsIn {
  // param1 and param2 pass through unchanged and are not validated. They come before the lists, as
  // in the signature strings of the two rows.
  static bool Fill(AsyncRequest& r, int32_t param1, int32_t param2, PyObject* ids,
                   PyObject* fields) {
    ListToIdList(ids, &r.call.lists.first);
    ListToIdList(fields, &r.call.lists.second);
    // An empty list refuses the call before the flags and parameters are set, so a refused request
    // is left half filled and must not be queued.
    if (r.call.lists.first.ids.empty() || r.call.lists.second.ids.empty()) return false;
    r.call.args.nFlags = Flags;
    r.nParam1 = param1;
    r.nParam2 = param2;
    return true;
  }
};

// The pointer borrows from the request's input and is valid no longer than that. It requires an
// IdListPair there, so output structs that use it belong in rows with IdListsIn; its first list
// holds the clip ids, the second the fields.
inline const IdList* RequestedIds(const TaskArgs& args) {
  return &static_cast<const IdListPair*>(args.pInput)->first;
}

// The requested ids go to the conversion along with the result, because the dictionary promises an
// entry for every requested clip.
struct HistoryFieldsOut {
  static constexpr ResultText kResult = {
      "Optional[Dict[int, Dict[int, Dict[str, Union[int, str]]]]]",
      "{clip id: {step id: {field name: value}}} for every requested clip; None when a list is empty or the steps cannot be read"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    return TakeHistoryOutput(static_cast<HistoryFieldResult*>(args.output.p), RequestedIds(args));
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// One level flatter than HistoryFieldsOut: a clip maps straight to its fields, with no step id
// between.
struct SettingFieldsOut {
  static constexpr ResultText kResult = {
      "Optional[Dict[int, Dict[str, Union[int, str]]]]",
      "{clip id: {field name: value}} for every requested clip; None when a list is empty or the settings cannot be read"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    return TakeMetadataOutput(static_cast<DevelopSettingFieldResult*>(args.output.p),
                              RequestedIds(args));
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// (ImageID, Text), or None.
struct HistoryTextOut {
  static constexpr ResultText kResult = {
      "Optional[Tuple[int, str]]",
      "(ImageID, Text) of the step; None without it or when it cannot be read"};
  // The lookup is by step id alone, so the ImageID in the pair tells the caller which clip the
  // step belongs to. The result object is freed on return.
  static PyObject* Take(TaskArgs& args, int32_t) {
    std::unique_ptr<HistoryTextResult> result(static_cast<HistoryTextResult*>(args.output.p));
    if (!result) Py_RETURN_NONE;
    return PackTuple({pycompat::IntFrom(result->nImageID), Unicode(result->wstrText)});
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// Names the step explicitly, unlike LatestTextIn. An empty text is passed on, not refused.
struct HistoryTextIn {
  using Record = HistoryTextInput;
  static bool Fill(Request<HistoryTextInput>& r, int32_t image, int32_t history,
                   const char16_t* text) {
    r.input.nImageID = image;
    r.input.nHistoryID = history;
    r.input.wstrText = OrEmpty(text);
    return true;
  }
};

// Carries no step id; finding the latest step is left to the task.
struct LatestTextIn {
  using Record = LatestHistoryTextInput;
  static bool Fill(Request<LatestHistoryTextInput>& r, int32_t image, const char16_t* text) {
    r.input.nImageID = image;
    r.input.wstrText = OrEmpty(text);
    return true;
  }
};

struct StepRefIn {
  using Record = HistoryStepRef;
  // Image first, then step. Both are int32_t, so the compiler would not notice a swap, and
  // DeleteHistory would be given the wrong pair.
  static bool Fill(Request<HistoryStepRef>& r, int32_t image, int32_t history) {
    r.input = {image, history};
    return true;
  }
};

struct UpdateSettingIn {
  using Record = DevelopSettingUpdateInput;
  // The date travels as plain text and is not parsed or checked here; null becomes empty.
  static bool Fill(Request<DevelopSettingUpdateInput>& r, int32_t image, int32_t history,
                   const char16_t* last_edit_date) {
    r.input.nImageID = image;
    r.input.nHistoryID = history;
    r.input.wstrLastEditDate = OrEmpty(last_edit_date);
    return true;
  }
};

// [nFirst, nSecond, Text, IsBlackWhite], or None.
struct SettingOut {
  static constexpr ResultText kResult = {
      "Optional[List[Union[int, str]]]",
      "[nFirst, nSecond, Text, IsBlackWhite] of the setting; None without one or when it cannot be read or written"};
  // Shared by UpdateDevelopSetting and GetDevelopSetting, so both give the same four entries in
  // the same order. Take owns the result object and frees it on each return.
  static PyObject* Take(TaskArgs& args, int32_t) {
    std::unique_ptr<DevelopSettingResult> result(static_cast<DevelopSettingResult*>(args.output.p));
    if (!result) Py_RETURN_NONE;
    return PackList({pycompat::IntFrom(result->nFirst), pycompat::IntFrom(result->nSecond),
                     Unicode(result->wstrText), pycompat::IntFrom(result->nIsBlackWhite)});
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

struct ExistSettingIn {
  using Record = ExistDevelopSettingInput;
  // Accepts the call whatever the dictionary held; unlike the id lists above, an empty set of
  // values is not refused here.
  static bool Fill(Request<ExistDevelopSettingInput>& r, int32_t image, PyObject* values) {
    r.input.nImageID = image;
    DictToFieldValueSet(values, &r.input.values);
    return true;
  }
};

// Delivered under key 514 (history) and key 512 (metadata) respectively.
constexpr uint32_t kAsyncHistoryFlags = kAsyncResultBit | kAsyncHistoryBit;        // 0x1020
// The result bit 0x1000 joined with 0x40 gives 0x1040; the history flags have 0x20 in that place,
// giving 0x1020. That difference separates the two deliveries.
constexpr uint32_t kAsyncDevelopSettingFlags = kAsyncResultBit | 0x40;             // 0x1040

}  // namespace develop

using DevelopOperations = OperationList<
    Op<"AddHistoryStep",
       "int ImageID,WCHAR * Text,WCHAR * Formating,WCHAR * Name,int HasDevelopAdjustments,"
       "int IsBlackWhite,WCHAR * RelValueString,WCHAR * ValueString",
       "AddHistoryStep Task", &TaskAddHistoryStep, develop::AddStepIn, develop::AddStepOut>,
    Op<"ReadHistory", "int ImageID,bool withText", "ReadHistory Task", &TaskReadHistory,
       develop::ReadHistoryIn, develop::ReadHistoryOut, kTaskPriorityNormal, Defaults<true>>,
    Op<"ReadHistoryEx", "PyObject * ids,PyObject * fields", "ReadHistoryEx Task",
       &TaskReadHistoryEx, develop::IdListsIn, develop::HistoryFieldsOut>,
    Op<"GetHistoryTextByHistoryID", "int HistoryID", "GetHistoryTextByHistoryID Task",
       &TaskGetHistoryTextByHistoryID, in::Int, develop::HistoryTextOut>,
    Op<"GetLatestHistoryTextByImageID", "int ImageID", "GetLatestHistoryTextByImageID Task",
       &TaskGetLatestHistoryTextByImageID, in::Int, out::Text>,
    Op<"UpdateHistoryText", "int ImageID,int HistoryID,WCHAR * Text", "UpdateHistoryText Task",
       &TaskUpdateHistoryText, develop::HistoryTextIn, out::FlagNot1>,
    // 0 when the clip has no step, as UpdateHistoryText reports a missing one.
    Op<"UpdateLatestHistoryText", "int ImageID,WCHAR * Text", "UpdateLatestHistoryText Task",
       &TaskUpdateLatestHistoryText, develop::LatestTextIn, out::FlagNot1>,
    Op<"DeleteHistory", "int ImageID,int HistoryID", "DeleteHistory Task", &TaskDeleteHistory,
       develop::StepRefIn, out::Succeeded>,
    Op<"UpdateDevelopSetting", "int ImageID,int HistoryID,WCHAR * LastEditDate",
       "UpdateDevelopSetting Task", &TaskUpdateDevelopSetting, develop::UpdateSettingIn,
       develop::SettingOut>,
    Op<"GetDevelopSetting", "int ImageID", "GetDevelopSetting Task", &TaskGetDevelopSetting, in::Int,
       develop::SettingOut>,
    Op<"GetDevelopSettingEx", "PyObject * ids,PyObject * fields", "GetDevelopSettingEx Task",
       &TaskGetDevelopSettingEx, develop::IdListsIn, develop::SettingFieldsOut>,
    Op<"UpdateExistDevelopSetting", "int ImageID,PyObject * values", "UpdateExistDevelopSetting Task",
       &TaskUpdateExistDevelopSetting, develop::ExistSettingIn, out::FlagNot1>,
    AsyncOp<"AsyncReadHistoryEx", "int param1,int param2,PyObject * ids,PyObject * fields",
            "ReadHistoryEx Task", &TaskReadHistoryEx,
            develop::AsyncIdListsIn<develop::kAsyncHistoryFlags>, AsyncOutputShape::kHistory>,
    AsyncOp<"AsyncGetDevelopSettingEx", "int param1,int param2,PyObject * ids,PyObject * fields",
            "GetDevelopSettingEx Task", &TaskGetDevelopSettingEx,
            develop::AsyncIdListsIn<develop::kAsyncDevelopSettingFlags>,
            AsyncOutputShape::kMetadata>>;

}  // namespace ops
