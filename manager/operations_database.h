// Creating, opening, synchronising, checking and closing the catalogue.
#pragma once

#include "manager/operation.h"

namespace ops {
namespace database {

struct CreateIn {
  using Record = CreateDBInput;
  static bool Fill(Request<CreateDBInput>& r, const char16_t* path, int32_t kind) {
    r.input = {path, kind};
    return true;
  }
};

struct AsyncNone {
  static bool Fill(AsyncRequest&) { return true; }
};

// A Sync of a transaction that has touched nothing would commit nothing.
struct NothingToCommit {
  static bool Applies(PyDBAccessMgr& manager) { return manager.SyncWouldChangeNothing(); }
};

}  // namespace database

using DatabaseOperations = OperationList<
    Op<"CreateDB", "WCHAR * path,int kind", "CreateDB Task", &TaskCreateDB, database::CreateIn, out::FlagNot1,
       kTaskPriorityNormal, Defaults<0>>,
    Op<"OpenDB", "WCHAR * path", "OpenDB Task", &TaskOpenDB, in::Text, out::FlagNot1>,
    // 1 only when everything written since the last successful Sync is in
    // the file (also when nothing is open: nothing was pending).
    Op<"CloseDB", "", "CloseDB Task", &TaskCloseDB, in::None, out::FlagNot1>,
    Op<"Sync", "", "Sync Task", &TaskSync, in::None, out::Succeeded, kTaskPriorityNormal,
       NoDefaults, database::NothingToCommit>,
    AsyncOp<"AsyncSync", "", "AsyncSync Task", &TaskSync, database::AsyncNone,
            AsyncOutputShape::kNone>,
    Op<"GetDBGUID", "", "GetDBGUID Task", &TaskGetDBGUID, in::None, out::Text>,
    // Not ready: "GUID broken" rather than 0, which would claim a valid file.
    Op<"IsDBValid", "", "CheckDBValid Task", &TaskCheckDBValid, in::None,
       out::OutputInt<kDBInvalidGuidBroken>>,
    Op<"UpdateDBCompatible", "", "UpdateDBCompatible Task", &TaskUpdateDBCompatible, in::None,
       out::Done>>;

}  // namespace ops
