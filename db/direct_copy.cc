// The whole-table copy done by SQLite itself: the destination's connection
// attaches the source file and runs one INSERT ... SELECT, instead of one
// bound INSERT per row read through the source's connection.
//
// It stores exactly what the row-by-row copy stores, so it is only taken
// where that is certain:
//   - the source's connection holds no uncommitted write, so the file holds
//     what that connection would read;
//   - the destination's table is the catalogue's own definition, without
//     triggers: no column has a default (a NULL the row-by-row copy leaves
//     out is a NULL written), and the only constraints are the id and NOT
//     NULL, so "OR IGNORE" skips exactly the rows whose own INSERT would fail;
//     any other failure undoes the statement and the copy runs row by row;
//   - the destination holds no uncommitted write: the source file stays
//     read (attached) until the destination's transaction ends, so that
//     transaction is committed at once and begun again, and nothing but the
//     copied rows is committed with it;
//   - the destination is a new result file (CreateOutputDatabase), which no
//     one takes for complete before it is closed: committing each table on
//     its own would leave an existing file, killed between two copies of
//     one operation (the File and LibraryVideo rows of a library copy),
//     holding half of what that operation writes;
//   - the trace is off: with it on, every row's INSERT is traced as always.
// Like Backup, the read of the source file is left to SQLite's own locks;
// the destination is written under its exclusive lock.
#include <string>
#include <string_view>

#include "db/schema.h"
#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/files.h"
#include "platform/utf.h"

namespace {

constexpr char kSourceAlias[] = "dbaccess_copy_source";

}  // namespace

bool CZNTinyDB::CanCopyDirectlyInto(CZNTinyDB* target, const std::u16string& table) {
  if (diag::Enabled() || !target || target == this || !IsOpen() || !target->IsOpen() ||
      !target->m_bOutputFile)
    return false;
  // Both libraries must answer for their transactions, and the row-by-row
  // copy must be the one that copies REALs exactly.
  if (!m_sqlite.m_psqlite3_txn_state || !target->m_sqlite.m_psqlite3_txn_state ||
      !m_sqlite.m_psqlite3_column_double || !target->m_sqlite.m_psqlite3_prepare_v2 ||
      !target->m_sqlite.m_psqlite3_get_autocommit || !target->m_sqlite.m_psqlite3_bind_text ||
      !target->m_sqlite.m_psqlite3_exec)
    return false;
  if (m_sqlite.m_psqlite3_txn_state(m_pDB, "main") == SQLITE_TXN_WRITE) return false;
  if (target->m_sqlite.m_psqlite3_txn_state(target->m_pDB, nullptr) == SQLITE_TXN_WRITE ||
      target->m_bRetryPending)
    return false;
  if (platform::SameFile(m_strPathUtf8, target->m_strPathUtf8)) return false;

  const db_schema::TableDef* def = nullptr;
  for (const db_schema::TableDef& each : db_schema::TablesOfKind(DB_KIND_CATALOGUE))
    if (table == each.pwzName) def = &each;
  if (!def) return false;
  const std::string wanted = platform::Utf16ToUtf8(db_schema::CreateTableStatement(*def));
  const std::string name = platform::Utf16ToUtf8(table);

  // The destination's table as it is stored, and no trigger on it.
  sqlite3_stmt* stmt = nullptr;
  const char kDefinition[] =
      "SELECT sql, (SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger'"
      " AND tbl_name = ?1) FROM main.sqlite_master WHERE type = 'table' AND name = ?1";
  if (target->m_sqlite.m_psqlite3_prepare_v2(target->m_pDB, kDefinition, -1, &stmt, nullptr) !=
          SQLITE_OK ||
      !stmt)
    return false;
  target->m_sqlite.m_psqlite3_bind_text(stmt, 1, name.c_str(), static_cast<int>(name.size()),
                                        SQLITE_STATIC);
  bool same = false;
  if (SQLITE_CALL(target->m_sqlite, sqlite3_step, stmt) == SQLITE_ROW) {
    const char* sql = reinterpret_cast<const char*>(
        SQLITE_CALL(target->m_sqlite, sqlite3_column_text, stmt, 0));
    same = sql && wanted == sql && SQLITE_CALL(target->m_sqlite, sqlite3_column_int64, stmt, 1) == 0;
  }
  SQLITE_CALL(target->m_sqlite, sqlite3_finalize, stmt);
  return same;
}

bool CZNTinyDB::CopyTableDirectly(CZNTinyDB* target, const std::u16string& table,
                                  const std::vector<std::string>& columns) {
  if (columns.empty() || !target || !target->IsOpen()) return false;
  const std::string name = platform::Utf16ToUtf8(table);
  // Catalogue table and column names are plain words; quoted all the same.
  auto quoted = [](std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    return out;
  };
  std::string list;
  for (const std::string& column : columns) {
    if (!list.empty()) list += ',';
    list += quoted(column);
  }
  const std::string insert = "INSERT OR IGNORE INTO main." + quoted(name) + "(" + list + ") SELECT " +
                             list + " FROM " + kSourceAlias + "." + quoted(name);

  const SQLiteEntryPoints& api = target->m_sqlite;
  sqlite3* db = target->m_pDB;
  auto exec = [&](const std::string& sql) {
    return SQLITE_CALL(api, sqlite3_exec, db, sql.c_str(), nullptr, nullptr, nullptr);
  };

  ExclusiveLock lock(target->m_pLock.get());
  if (!CanCopyDirectlyInto(target, table)) return false;
  const bool in_transaction = api.m_psqlite3_get_autocommit(db) == 0;
  {
    // The path is bound, never spliced into the text.
    sqlite3_stmt* attach = nullptr;
    const std::string text = std::string("ATTACH DATABASE ?1 AS ") + kSourceAlias;
    if (api.m_psqlite3_prepare_v2(db, text.c_str(), -1, &attach, nullptr) != SQLITE_OK || !attach)
      return false;
    api.m_psqlite3_bind_text(attach, 1, m_strPathUtf8.c_str(), static_cast<int>(m_strPathUtf8.size()),
                             SQLITE_STATIC);
    SQLITE_CALL(api, sqlite3_step, attach);
    if (SQLITE_CALL(api, sqlite3_finalize, attach) != SQLITE_OK) return false;
  }
  int rc = exec(insert);
  if (rc == SQLITE_OK && in_transaction) rc = exec("COMMIT");
  if (rc != SQLITE_OK && api.m_psqlite3_get_autocommit(db) == 0) {
    // Nothing but this copy was in the transaction: undoing it loses nothing.
    exec("ROLLBACK");
  }
  // The kept statements go first: DETACH wants none on the connection.
  target->m_Statements.Clear();
  if (exec(std::string("DETACH DATABASE ") + kSourceAlias) != SQLITE_OK)
    LogA("[CZNTinyDB] Error!! cannot detach the copied database from %s\n",
         target->m_strBaseName.c_str());
  if (in_transaction && api.m_psqlite3_get_autocommit(db) != 0) {
    exec("BEGIN TRANSACTION");
    // The next transaction writes a new journal.
    target->m_bHideJournal = true;
  }
  return rc == SQLITE_OK;
}
