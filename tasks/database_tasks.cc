// Operations on the database as a whole: create, open, close, commit, and
// its identity and schema checks.
#include <cmath>
#include <string_view>

#include "diag/log.h"
#include "tasks/task_common.h"

namespace {

// True when `db` has another file than `path` open: switching to `path`
// must commit it first, or what was written since the last Sync is lost.
bool OpenOnAnotherPath(IZNTinyDB* db, const char16_t* path) {
  char16_t open[kDBMaxPath + 1] = {};
  if (FAILED(db->GetDatabasePath(open, kDBMaxPath + 1)) || open[0] == u'\0') return false;
  return std::u16string_view(open) != std::u16string_view(path);
}

// The commit before a switch. False (and output.n 1) when it failed: the
// database then stays open as it was.
bool CommitBeforeSwitch(TaskArgs* args, const char16_t* path, bool* committed) {
  *committed = false;
  if (!OpenOnAnotherPath(args->pDB, path)) return true;
  if (FAILED(args->pDB->EndTransaction())) {
    LogA("[CDBTaskImp] Error!! cannot commit the open database; it stays open\n");
    args->output.n = 1;
    args->pDB->BeginTransaction();  // goes on with the open one, or a new one
    return false;
  }
  *committed = true;
  return true;
}

// After an open that failed: a refused path left the previous database open,
// and it goes back into a transaction.
void ResumeAfterFailedSwitch(IZNTinyDB* db, bool committed) {
  if (committed && IsDatabaseOpen(db)) db->BeginTransaction();
}

}  // namespace

int32_t TaskCreateDB(TaskArgs* args) {
  if (!args) return kTaskMissingObject;
  auto* in = InputOf<CreateDBInput>(args);
  if (!args->pDB || !in || !in->pwzPath) {
    args->output.n = 1;
    return kTaskMissingObject;
  }
  IZNTinyDB* db = args->pDB;
  bool committed;
  if (!CommitBeforeSwitch(args, in->pwzPath, &committed)) return kTaskOk;
  const HRESULT created = in->bOutputFile ? db->CreateOutputDatabase(in->pwzPath, in->nKind)
                                           : db->CreateDatabase(in->pwzPath, in->nKind);
  if (FAILED(created)) {
    args->output.n = 1;
    ResumeAfterFailedSwitch(db, committed);
    return kTaskOk;
  }
  if (FAILED(db->BeginTransaction())) args->output.n = 1;
  return kTaskOk;
}

int32_t TaskOpenDB(TaskArgs* args) {
  if (!args) return kTaskMissingObject;
  auto* in = InputOf<TextValue>(args);
  if (!args->pDB || !in) {
    args->output.n = 1;
    return kTaskMissingObject;
  }
  IZNTinyDB* db = args->pDB;
  bool committed;
  if (!CommitBeforeSwitch(args, in->wstrText.c_str(), &committed)) return kTaskOk;
  // A refused or unopenable path fails here, not in a check of whatever
  // file is still open.
  if (FAILED(db->OpenDatabase(in->wstrText.c_str()))) {
    args->output.n = 1;
    ResumeAfterFailedSwitch(db, committed);
    return kTaskOk;
  }
  if (FAILED(db->QuickCheck())) {
    db->CloseDatabase();
    args->output.n = 1;
    return kTaskOk;
  }
  // Without a transaction every write would be committed on its own.
  if (FAILED(db->BeginTransaction())) {
    db->CloseDatabase();
    args->output.n = 1;
  }
  return kTaskOk;
}

int32_t TaskCloseDB(TaskArgs* args) {
  if (!HasDatabase(args)) return kTaskMissingObject;
  IZNTinyDB* db = args->pDB;
  // Nothing open, nothing pending: a second CloseDB is harmless.
  if (!IsDatabaseOpen(db)) return kTaskOk;
  HRESULT commit = db->EndTransaction();
  if (FAILED(commit) && db->InTransaction()) {
    // Closing now would drop the transaction: it stays for a later try.
    LogA("[CDBTaskImp] Error!! CloseDB cannot commit; the database stays open\n");
    args->output.n = 1;
    return kTaskOk;
  }
  db->WriteSQLCommand("REINDEX");
  db->WriteSQLCommand("VACUUM");
  HRESULT close = db->CloseDatabase();
  args->output.n = (FAILED(commit) || FAILED(close)) ? 1 : 0;
  return kTaskOk;
}

int32_t TaskSync(TaskArgs* args) {
  if (!HasDatabase(args)) return kTaskMissingObject;
  IZNTinyDB* db = args->pDB;
  if (!IsDatabaseOpen(db)) return kTaskOk;
  HRESULT commit = db->EndTransaction();
  // After a failed commit this goes on with the transaction still open, or
  // begins a new one when SQLite gave it up.
  HRESULT begin = db->BeginTransaction();
  if (FAILED(commit) || FAILED(begin)) {
    args->output.n = 1;
    return kTaskFailed;
  }
  return kTaskOk;
}

int32_t TaskGetDBGUID(TaskArgs* args) {
  return WithDatabase(args, [&] {
    TaskQuery query(args->pDB, u"SELECT Value FROM VariableTable WHERE Name = 'DB_GUID'");
    if (!query.HasRows()) return query.NoRowStatus();
    return StoreTextOutput(args, query.Text(0, u"Value"));
  });
}

namespace {

int32_t CheckFailed(TaskArgs* args) {
  LogA("[IsDBValid] Can't read the database!");
  args->output.n = kDBCheckFailed;
  return kTaskFailed;
}

}  // namespace

int32_t TaskCheckDBValid(TaskArgs* args) {
  return WithDatabase(args, [&] {
    TaskQuery query(args->pDB, u"SELECT Value FROM VariableTable WHERE Name = 'DB_GUID'");
    // An open file that could not be read (busy) is not a broken one.
    if (FAILED(query.status()) && IsDatabaseOpen(args->pDB)) return CheckFailed(args);
    if (!query.HasRows()) {
      args->output.n = kDBInvalidGuidBroken;
      LogA("[IsDBValid] Can't get DB GUID!");
      return kTaskOk;
    }
    query.Run(u"SELECT name FROM sqlite_master WHERE type = 'table'");
    if (FAILED(query.status())) return CheckFailed(args);
    int32_t tables = query.RowCount();
    if (tables != kCatalogueTableCount) {
      args->output.n = kDBInvalidTableCount;
      LogA("[IsDBValid] Table count doesn't match! need %d get %d", kCatalogueTableCount, tables);
    }
    return kTaskOk;
  });
}

int32_t TaskUpdateDBCompatible(TaskArgs* args) {
  if (!HasDatabase(args)) return kTaskMissingObject;
  // The version is read exactly as GetProductVersion reads it; its output
  // slot is only borrowed.
  args->output.p = nullptr;
  TaskGetProductVersion(args);
  if (auto* version = static_cast<TextValue*>(args->output.p)) {
    double number = ParseLeadingDouble(version->wstrText);
    delete version;
    args->output.p = nullptr;
    if (std::trunc(number) != 1.0) return kTaskOk;
  }
  // Catalogues of version 1 lack these columns. A column that is already
  // there makes its ALTER fail (logged by the execution layer); the rest
  // still run.
  static const char* const kAddColumns[] = {
      "ALTER TABLE Video        ADD COLUMN LutID INTEGER",
      "ALTER TABLE LibraryVideo ADD COLUMN LutID INTEGER",
      "ALTER TABLE Video        ADD COLUMN TSIdx INTEGER",
      "ALTER TABLE LibraryVideo ADD COLUMN TSIdx INTEGER",
      "ALTER TABLE Video        ADD COLUMN TSAliasIdx INTEGER",
      "ALTER TABLE LibraryVideo ADD COLUMN TSAliasIdx INTEGER",
  };
  for (const char* statement : kAddColumns) args->pDB->WriteSQLCommand(statement);
  return kTaskOk;
}
