// Operations on the database as a whole: create, open, close, commit, and
// its identity and schema checks.
#include <cmath>

#include "diag/log.h"
#include "tasks/task_common.h"

int32_t TaskCreateDB(TaskArgs* args) {
  if (!args) return kTaskMissingObject;
  auto* in = InputOf<CreateDBInput>(args);
  if (!args->pDB || !in || !in->pwzPath) {
    args->output.n = 1;
    return kTaskMissingObject;
  }
  if (FAILED(args->pDB->CreateDatabase(in->pwzPath, in->nKind))) {
    args->output.n = 1;
    return kTaskOk;
  }
  args->pDB->BeginTransaction();
  return kTaskOk;
}

int32_t TaskOpenDB(TaskArgs* args) {
  if (!args) return kTaskMissingObject;
  auto* in = InputOf<TextValue>(args);
  if (!args->pDB || !in) {
    args->output.n = 1;
    return kTaskMissingObject;
  }
  // A failed open shows in the quick check.
  args->pDB->OpenDatabase(in->wstrText.c_str());
  if (FAILED(args->pDB->QuickCheck())) {
    args->pDB->CloseDatabase();
    args->output.n = 1;
    return kTaskOk;
  }
  args->pDB->BeginTransaction();
  return kTaskOk;
}

int32_t TaskCloseDB(TaskArgs* args) {
  if (!HasDatabase(args)) return kTaskMissingObject;
  IZNTinyDB* db = args->pDB;
  HRESULT commit = db->EndTransaction();
  db->WriteSQLCommand("REINDEX");
  db->WriteSQLCommand("VACUUM");
  HRESULT close = db->CloseDatabase();
  args->output.n = (FAILED(commit) || FAILED(close)) ? 1 : 0;
  return kTaskOk;
}

int32_t TaskSync(TaskArgs* args) {
  if (!HasDatabase(args)) return kTaskMissingObject;
  args->pDB->EndTransaction();
  args->pDB->BeginTransaction();
  return kTaskOk;
}

int32_t TaskGetDBGUID(TaskArgs* args) {
  if (!HasDatabase(args)) return kTaskMissingObject;
  return GuardTask([&] {
    TaskQuery query(args->pDB, u"SELECT Value FROM VariableTable WHERE Name = 'DB_GUID'");
    if (!query.HasRows()) return kTaskOk;
    return StoreTextOutput(args, query.Text(0, u"Value"));
  });
}

int32_t TaskCheckDBValid(TaskArgs* args) {
  if (!HasDatabase(args)) return kTaskMissingObject;
  return GuardTask([&] {
    TaskQuery query(args->pDB, u"SELECT Value FROM VariableTable WHERE Name = 'DB_GUID'");
    if (!query.HasRows()) {
      args->output.n = kDBInvalidGuidBroken;
      LogA("[IsDBValid] Can't get DB GUID!");
      return kTaskOk;
    }
    query.Run(u"SELECT name FROM sqlite_master WHERE type = 'table'");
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
