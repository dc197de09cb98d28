// Database and identity methods.
#include "manager/method_support.h"  // Python.h first
#include "diag/log.h"
#include "manager/value_convert.h"

using methods::OutputAs;
using methods::RunOnMain;

int32_t PyDBAccessMgr::CreateDB(const char16_t* path, int32_t kind) {
  if (!IsReady()) return 0;
  CreateDBInput input{path, kind};
  // Only an output of exactly 1 counts as failure; 0 or any other number gives 1.
  return RunOnMain(this, "CreateDB Task", &TaskCreateDB, &input).output.n != 1 ? 1 : 0;
}

int32_t PyDBAccessMgr::OpenDB(const char16_t* path) {
  if (!IsReady()) return 0;
  // A null path becomes the empty text. The input can live on the stack because RunOnMain waits
  // for the task.
  TextValue input{path ? path : u""};
  return RunOnMain(this, "OpenDB Task", &TaskOpenDB, &input).output.n != 1 ? 1 : 0;
}

int32_t PyDBAccessMgr::CloseDB() {
  if (!IsReady()) return 0;
  // The task's output is not looked at, so the 1 returned below means that the call was made, not
  // that the task reported success.
  RunOnMain(this, "CloseDB Task", &TaskCloseDB);
  return 1;
}

int32_t PyDBAccessMgr::Sync() {
  if (!IsReady()) return 0;
  RunOnMain(this, "Sync Task", &TaskSync);
  return 1;
}

PyObject* PyDBAccessMgr::GetDBGUID() {
  DBACCESS_RETURN_NONE_UNLESS_READY();
  return TakeTextOutput(OutputAs<TextValue>(RunOnMain(this, "GetDBGUID Task", &TaskGetDBGUID)));
}

int32_t PyDBAccessMgr::IsDBValid() {
  // Not ready: "GUID broken" rather than 0, which would claim a valid file.
  if (!IsReady()) return kDBInvalidGuidBroken;
  // Hands back the task's code unchanged, unlike CreateDB and OpenDB, which reduce theirs to 1 or
  // 0.
  return RunOnMain(this, "CheckDBValid Task", &TaskCheckDBValid).output.n;
}

int32_t PyDBAccessMgr::UpdateDBCompatible() {
  if (!IsReady()) return 0;
  RunOnMain(this, "UpdateDBCompatible Task", &TaskUpdateDBCompatible);
  return 1;
}
