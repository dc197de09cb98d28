// The project's named values, playlist order and settings.
#pragma once

#include "diag/log.h"
#include "manager/operation.h"

namespace ops {
namespace variables {

// Fills the record for UpdateSettingData from a setting type and its new text. Null text is
// refused here, before a task exists, unlike in the media inputs, where null is turned into empty
// text and queued. Empty text is not null, so it passes and reaches the task as the new value.
struct SettingText {
  using Record = SettingDataInput;
  // `type` is not checked against a range, so the task receives whatever number the caller gave.
  static bool Fill(Request<SettingDataInput>& r, int32_t type, const char16_t* text) {
    if (!text) {
      LogW(u"UpdateSettingData, Error. pwzText is NULL!");
      // False keeps the request from being queued, so the stored setting stays as it is. The log
      // line above is what tells this case from a write that failed.
      return false;
    }
    // Reached only with a non-null pointer, which building the record's text relies on. The order
    // is type, then text.
    r.input = {type, text};
    return true;
  }
};

// Fills the record for GetSettingData, the reading side of SettingText. Both use the same type
// number to name a setting, so a text stored under type 2 is asked for with type 2.
struct SettingType {
  using Record = SettingTypeInput;
  static bool Fill(Request<SettingTypeInput>& r, int32_t type) {
    r.input.nSettingType = type;
    // There is no pointer to test, so every call is queued, whatever the number.
    return true;
  }
};

}  // namespace variables

// Setters give 0 when their write failed (a busy file, a full disk, no
// database open), 1 when it was made.
using VariableOperations = OperationList<
    Op<"GetBackupDBPath", "", "GetBackupDBPath Task", &TaskGetBackupDBPath, in::None, out::Text>,
    Op<"UpdateBackupDBPath", "WCHAR * path", "UpdateBackupDBPath Task", &TaskUpdateBackupDBPath,
       in::Text, out::Succeeded>,
    Op<"GetAllBookmarksFromDB", "", "GetAllBookmarks Task", &TaskGetAllBookmarks, in::None,
       out::Text>,
    Op<"SetAllBookmarksToDB", "WCHAR * text", "SetAllBookmarks Task", &TaskSetAllBookmarks, in::Text,
       out::Succeeded>,
    Op<"GetPlaylistOrderList", "", "GetPlaylistOrderList Task", &TaskGetPlaylistOrderList,
       in::None, out::Text>,
    Op<"SetPlaylistOrderList", "WCHAR * text", "SetPlaylistOrderList Task", &TaskSetPlaylistOrderList,
       in::Text, out::Succeeded>,
    Op<"GetPlaylistFocusID", "", "GetPlaylistFocusID Task", &TaskGetPlaylistFocusID, in::None,
       out::Int<-1>>,
    Op<"SetPlaylistFocusID", "int id", "SetPlaylistFocusID Task", &TaskSetPlaylistFocusID, in::Int,
       out::Succeeded>,
    Op<"GetProductVersion", "", "GetProductVersion Task", &TaskGetProductVersion, in::None,
       out::Text>,
    Op<"SetProductVersion", "WCHAR * text", "SetProductVersion Task", &TaskSetProductVersion, in::Text,
       out::Succeeded>,
    Op<"GetVCacheFilePath", "", "GetVCacheFilePath Task", &TaskGetVCacheFilePath, in::None,
       out::Text>,
    Op<"SetVCacheFilePath", "WCHAR * path", "SetVCacheFilePath Task", &TaskSetVCacheFilePath, in::Text,
       out::Succeeded>,
    Op<"GetACacheFilePath", "", "GetACacheFilePath Task", &TaskGetACacheFilePath, in::None,
       out::Text>,
    Op<"SetACacheFilePath", "WCHAR * path", "SetACacheFilePath Task", &TaskSetACacheFilePath, in::Text,
       out::Succeeded>,
    Op<"GetLibraryFocusID", "", "GetLibraryFocusID Task", &TaskGetLibraryFocusID, in::None,
       out::Int<-1>>,
    Op<"SetLibraryFocusID", "int id", "SetLibraryFocusID Task", &TaskSetLibraryFocusID, in::Int,
       out::Succeeded>,
    Op<"GetIsPackedPrj", "", "GetIsPackedPrj Task", &TaskGetIsPackedPrj, in::None, out::Int<0>>,
    Op<"SetIsPackedPrj", "int value", "SetIsPackedPrj Task", &TaskSetIsPackedPrj, in::Int, out::Succeeded>,
    Op<"UpdateSettingData", "SETTING_TYPE type,WCHAR * text", "UpdateSettingData", &TaskUpdateSettingData,
       variables::SettingText, out::Succeeded>,
    Op<"GetSettingData", "SETTING_TYPE type", "GetSettingData", &TaskGetSettingData,
       variables::SettingType, out::Text>>;

}  // namespace ops
