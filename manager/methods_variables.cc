// Project variables, playlist order and settings.
#include "manager/method_support.h"  // Python.h first
#include "diag/log.h"
#include "manager/value_convert.h"
#include "module/py_compat.h"

using methods::OutputAs;
using methods::RunOnMain;

namespace {

// Runs a task that takes no input and passes its text output on to TakeTextOutput. Callers check
// IsReady() first, since neither this helper nor RunOnMain does.
PyObject* TextGetter(PyDBAccessMgr* m, const char* name, TaskFn fn) {
  return TakeTextOutput(OutputAs<TextValue>(RunOnMain(m, name, fn)));
}

// Stores a null text as the empty text, so null clears a value instead of being refused. The
// result is 1 whatever the task's status, because RunOnMain does not return it.
int32_t TextSetter(PyDBAccessMgr* m, const char* name, TaskFn fn, const char16_t* text) {
  TextValue input{text ? text : u""};
  RunOnMain(m, name, fn, &input);
  return 1;
}

// `absent` is the number handed back when the task leaves no IntValue, so each caller picks one
// that suits its setting.
PyObject* IntGetter(PyDBAccessMgr* m, const char* name, TaskFn fn, long absent) {
  return TakeIntOutput(OutputAs<IntValue>(RunOnMain(m, name, fn)), absent);
}

int32_t IntSetter(PyDBAccessMgr* m, const char* name, TaskFn fn, int32_t value) {
  IntValue input{value};
  RunOnMain(m, name, fn, &input);
  return 1;
}

}  // namespace

// These macros define whole member functions, so each method used with them must be declared in
// PyDBAccessMgr with the matching signature. The readiness check sits here because the failure
// value depends on the kind of method: None for a getter, 0 for a setter.
#define DBACCESS_TEXT_GETTER(Method, TaskName, Fn) \
  PyObject* PyDBAccessMgr::Method() {              \
    DBACCESS_RETURN_NONE_UNLESS_READY();           \
    return TextGetter(this, TaskName, &Fn);        \
  }
#define DBACCESS_TEXT_SETTER(Method, TaskName, Fn)           \
  int32_t PyDBAccessMgr::Method(const char16_t* text) {      \
    return IsReady() ? TextSetter(this, TaskName, &Fn, text) : 0; \
  }
#define DBACCESS_INT_SETTER(Method, TaskName, Fn)            \
  int32_t PyDBAccessMgr::Method(int32_t value) {             \
    return IsReady() ? IntSetter(this, TaskName, &Fn, value) : 0; \
  }

// Each row gives the method, the task name passed to the queue and the task function. The first
// two can differ: GetAllBookmarksFromDB runs as "GetAllBookmarks Task".
DBACCESS_TEXT_GETTER(GetBackupDBPath, "GetBackupDBPath Task", TaskGetBackupDBPath)
DBACCESS_TEXT_SETTER(UpdateBackupDBPath, "UpdateBackupDBPath Task", TaskUpdateBackupDBPath)
DBACCESS_TEXT_GETTER(GetAllBookmarksFromDB, "GetAllBookmarks Task", TaskGetAllBookmarks)
DBACCESS_TEXT_SETTER(SetAllBookmarksToDB, "SetAllBookmarks Task", TaskSetAllBookmarks)
DBACCESS_TEXT_GETTER(GetPlaylistOrderList, "GetPlaylistOrderList Task", TaskGetPlaylistOrderList)
DBACCESS_TEXT_SETTER(SetPlaylistOrderList, "SetPlaylistOrderList Task", TaskSetPlaylistOrderList)
DBACCESS_TEXT_GETTER(GetProductVersion, "GetProductVersion Task", TaskGetProductVersion)
DBACCESS_TEXT_SETTER(SetProductVersion, "SetProductVersion Task", TaskSetProductVersion)
DBACCESS_TEXT_GETTER(GetVCacheFilePath, "GetVCacheFilePath Task", TaskGetVCacheFilePath)
DBACCESS_TEXT_SETTER(SetVCacheFilePath, "SetVCacheFilePath Task", TaskSetVCacheFilePath)
DBACCESS_TEXT_GETTER(GetACacheFilePath, "GetACacheFilePath Task", TaskGetACacheFilePath)
DBACCESS_TEXT_SETTER(SetACacheFilePath, "SetACacheFilePath Task", TaskSetACacheFilePath)
DBACCESS_INT_SETTER(SetPlaylistFocusID, "SetPlaylistFocusID Task", TaskSetPlaylistFocusID)
DBACCESS_INT_SETTER(SetLibraryFocusID, "SetLibraryFocusID Task", TaskSetLibraryFocusID)
DBACCESS_INT_SETTER(SetIsPackedPrj, "SetIsPackedPrj Task", TaskSetIsPackedPrj)

PyObject* PyDBAccessMgr::GetPlaylistFocusID() {
  // The same -1 stands for a manager that is not ready and for a missing value, so callers cannot
  // tell the two apart.
  if (!IsReady()) return pycompat::IntFrom(-1);
  return IntGetter(this, "GetPlaylistFocusID Task", &TaskGetPlaylistFocusID, -1);
}

PyObject* PyDBAccessMgr::GetLibraryFocusID() {
  if (!IsReady()) return pycompat::IntFrom(-1);
  return IntGetter(this, "GetLibraryFocusID Task", &TaskGetLibraryFocusID, -1);
}

PyObject* PyDBAccessMgr::GetIsPackedPrj() {
  // Here the fallback is 0 rather than -1, so a project without a stored value reads the same as
  // one stored as 0.
  if (!IsReady()) return pycompat::IntFrom(0);
  return IntGetter(this, "GetIsPackedPrj Task", &TaskGetIsPackedPrj, 0);
}

int32_t PyDBAccessMgr::UpdateSettingData(int32_t type, const char16_t* text) {
  if (!IsReady()) return 0;
  // Unlike the setters above, a null text is refused and logged, and nothing is queued, so the
  // stored setting keeps its value. An empty text is not null and goes through.
  if (!text) {
    LogW(u"UpdateSettingData, Error. pwzText is NULL!");
    return 0;
  }
  SettingDataInput input{type, text};
  RunOnMain(this, "UpdateSettingData", &TaskUpdateSettingData, &input);
  return 1;
}

PyObject* PyDBAccessMgr::GetSettingData(int32_t type) {
  DBACCESS_RETURN_NONE_UNLESS_READY();
  // The type is the only input; it selects which setting the task reads, matching the type given
  // to UpdateSettingData.
  SettingTypeInput input{type};
  return TakeTextOutput(
      OutputAs<TextValue>(RunOnMain(this, "GetSettingData", &TaskGetSettingData, &input)));
}
