// Develop history steps and develop settings.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
//
// Every edit of a clip's grade is one row of ImageDevelopHistoryStep, keyed
// by an id from LocalID_Counter, so a larger id is a later step of the same
// clip. The clip's one row of ImageDevelopSetting names its current step in
// HistorySettingsID and carries that step's flags and text. Input records
// hold their values; ids are 32-bit; numbers reach SQL through FormatInt and
// texts through QuoteText only.
#pragma once

#include <algorithm>
#include <utility>

#include "tasks/tasks.h"

// ---------------------------------------------------------------------------
// Records.

// One history step; each field is named after its column. A new step is all
// zero and empty.
struct HistoryStep {
  int32_t nIdLocal;
  int32_t nHasDevelopAdjustments;
  int32_t nIsBlackWhite;
  int32_t nImageID;
  std::u16string wstrFormating;
  std::u16string wstrName;
  std::u16string wstrRelValueString;
  std::u16string wstrText;
  std::u16string wstrValueString;
};

// ReadHistory's output, in the order the query delivers the rows: each
// step's id and texts (its Text only when asked for, else empty). The texts
// lie one after another in one buffer, so that a long history is a few
// allocations rather than five per step.
struct HistoryStepList {
  // The texts of a step, in the order the query reads them.
  enum Field : size_t { kFormating, kName, kText, kRelValueString, kValueString, kFieldCount };
  struct Step {
    int32_t nIdLocal;
    size_t nBegin[kFieldCount];  // where each text starts in wstrTexts
    size_t nLength[kFieldCount];
  };
  std::vector<Step> steps;
  std::u16string wstrTexts;

  std::u16string_view Text(size_t step, Field field) const {
    return std::u16string_view(wstrTexts).substr(steps[step].nBegin[field],
                                                 steps[step].nLength[field]);
  }
};

// ReadHistory.
struct ReadHistoryInput {
  int32_t nImageID;
  uint8_t bWithText;
};

// ReadHistoryEx's output: clip id -> step id -> its fields, flat. Every
// step reports the same fields, in the order of its dictionary: the integer
// fields by ascending name, then the text fields by ascending name (a name
// at most once per type). Keys are the history column table's own static
// texts. A clip is present when one of its steps was read.
struct HistoryFieldResult {
  struct Step {
    int32_t nClip;
    int32_t nStep;
    size_t nRow;  // its values: ints[nRow * intKeys.size() + i], texts likewise
  };
  std::vector<std::u16string_view> intKeys;
  std::vector<std::u16string_view> textKeys;
  // By clip, then step id, ascending; one per clip and step (the last row
  // read of it).
  std::vector<Step> steps;
  std::vector<int32_t> ints;
  std::vector<size_t> textBegin;   // in wstrTexts
  std::vector<size_t> textLength;
  std::u16string wstrTexts;

  int32_t Int(const Step& step, size_t i) const { return ints[step.nRow * intKeys.size() + i]; }
  std::u16string_view Text(const Step& step, size_t i) const {
    const size_t at = step.nRow * textKeys.size() + i;
    return std::u16string_view(wstrTexts).substr(textBegin[at], textLength[at]);
  }
  // The steps of `clip`, as [first, last) of `steps`.
  std::pair<const Step*, const Step*> StepsOf(int32_t clip) const {
    const Step* first = steps.data();
    const Step* last = first + steps.size();
    const Step* from = std::lower_bound(first, last, clip,
                                        [](const Step& s, int32_t c) { return s.nClip < c; });
    const Step* to = std::upper_bound(from, last, clip,
                                      [](int32_t c, const Step& s) { return c < s.nClip; });
    return {from, to};
  }
};

// GetHistoryTextByHistoryID's output.
struct HistoryTextResult {
  int32_t nImageID;
  std::u16string wstrText;
};

// UpdateHistoryText.
struct HistoryTextInput {
  int32_t nImageID;
  int32_t nHistoryID;
  std::u16string wstrText;
};

// DeleteHistory.
struct HistoryStepRef {
  int32_t nImageID;
  int32_t nHistoryID;
};

// UpdateLatestHistoryText.
struct LatestHistoryTextInput {
  int32_t nImageID;
  std::u16string wstrText;
};

// UpdateDevelopSetting.
struct DevelopSettingUpdateInput {
  int32_t nImageID;
  int32_t nHistoryID;
  std::u16string wstrLastEditDate;
};

// UpdateExistDevelopSetting: only the integers "HasDevelopAdjustments" and
// "IsBlackWhite" and the text "Text" are consulted.
struct ExistDevelopSettingInput {
  int32_t nImageID;
  FieldValueSet values;
};

// Output of UpdateDevelopSetting and GetDevelopSetting, which fill the first
// two fields differently (see the task functions).
struct DevelopSettingResult {
  int32_t nFirst;
  int32_t nSecond;
  int32_t nIsBlackWhite;
  std::u16string wstrText;
};

// GetDevelopSettingEx's output: clip id -> column name -> value.
using DevelopSettingFieldResult = MetadataExResult;

// Field ids of the *Ex reads (PY_HISTORY_*, PY_DEVSETTING_*): bits 28-31
// the category, bit 20 an integer field, bit 21 a text field (which wins
// when both are set), bits 0-11 the column's index. Ids of another category
// or without a type bit select a column but are not reported; indexes past
// the column table are skipped.
constexpr int32_t kHistoryIdLocalField = 0x60100000;  // PY_HISTORY_IDLOCAL

// ---------------------------------------------------------------------------
// Task functions. A null database or input record gives 0x80004005 with
// `output` untouched; texts round-trip exactly.

// in HistoryStep (its nIdLocal ignored); output.n the new step's id, or -1
// when LocalID_Counter is missing or holds -1 (nothing is written then).
int32_t TaskAddHistoryStep(TaskArgs* args);
// in ReadHistoryInput; output.p a new HistoryStepList, or null when the clip
// has no step; 2 when it cannot be allocated.
int32_t TaskReadHistory(TaskArgs* args);
// in IdListPair {clip ids, history field ids}; output.p a new
// HistoryFieldResult, also when nothing matched; 2 when it cannot be
// allocated. The step id is the key, never a value.
int32_t TaskReadHistoryEx(TaskArgs* args);
// in IntValue step id; output.p a new HistoryTextResult, or null when no
// step has that id (or the result cannot be allocated).
int32_t TaskGetHistoryTextByHistoryID(TaskArgs* args);
// in IntValue clip id; output.p a new TextValue with the text of the clip's
// latest step, empty without a step; 2 when it cannot be allocated.
int32_t TaskGetLatestHistoryTextByImageID(TaskArgs* args);
// in HistoryTextInput; output.n 1 when the clip has no step of that id
// (nothing is written), else 0.
int32_t TaskUpdateHistoryText(TaskArgs* args);
// in LatestHistoryTextInput; output.n 1 when the clip has no step (nothing
// is written), else 0.
int32_t TaskUpdateLatestHistoryText(TaskArgs* args);
// in HistoryStepRef; output unchanged. Deletes the clip's
// steps after nHistoryID (all of them for 0).
int32_t TaskDeleteHistory(TaskArgs* args);
// in IdList of clip ids; output unchanged. Keeps only the step each clip's
// develop setting names (none when it names no step of the clip); a clip
// without a setting row keeps all. Two indexed statements per clip.
int32_t TaskDeleteUndoHistory(TaskArgs* args);

// in DevelopSettingUpdateInput; makes the step current: updates the clip's
// setting row from the step, or inserts one with a new id. output.p a new
// DevelopSettingResult {setting row id, HasDevelopAdjustments, IsBlackWhite,
// Text}, or null when the step does not exist (nothing written); 2 when it
// cannot be allocated.
int32_t TaskUpdateDevelopSetting(TaskArgs* args);
// in ExistDevelopSettingInput; output.n 1 when the clip has no setting row
// (nothing written), else 0 and the flags and text are rewritten, each from
// the values when given there, else as they were.
int32_t TaskUpdateExistDevelopSetting(TaskArgs* args);
// in IntValue clip id; output.p a new DevelopSettingResult
// {HasDevelopAdjustments, HistorySettingsID, IsBlackWhite, Text}, or null
// when the clip has no setting row; 2 when it cannot be allocated.
int32_t TaskGetDevelopSetting(TaskArgs* args);
// in IdListPair {clip ids, develop-setting field ids}; output.p a new
// DevelopSettingFieldResult holding every clip with a row (in both maps),
// also when none matched; 2 when it cannot be allocated. PY_DEVSETTING_
// GRAYSCALE reads the Grayscale column and reports it as "GrayScale".
int32_t TaskGetDevelopSettingEx(TaskArgs* args);
