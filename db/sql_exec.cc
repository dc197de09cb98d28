// SQL text on the open connection: reads through a row callback, writes,
// transaction boundaries and the quick integrity check. Every statement runs
// under the file's cross-process lock and is logged with its duration.
#include <optional>
#include <string>
#include <string_view>

#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/utf.h"

namespace {

// A statement buffer grown past this is given back after use.
constexpr size_t kKeptSqlBufferCapacity = 1 << 20;

}  // namespace

CZNTinyDB::Utf8Sql::Utf8Sql(CZNTinyDB* db, const char16_t* sql) : m_pDB(db) {
  if (db->m_bSqlBufferBusy) {
    m_pDB = nullptr;
    m_pText = &m_strOwn;
  } else {
    db->m_bSqlBufferBusy = true;
    m_pText = &db->m_strSqlBuffer;
    m_pText->clear();
  }
  platform::AppendUtf16ToUtf8(std::u16string_view(sql, platform::WStrLen(sql)), m_pText);
}

CZNTinyDB::Utf8Sql::~Utf8Sql() {
  if (!m_pDB) return;
  if (m_pText->capacity() > kKeptSqlBufferCapacity) std::string().swap(*m_pText);
  m_pDB->m_bSqlBufferBusy = false;
}

HRESULT CZNTinyDB::ExecLocked(const char* sql, RowCallback callback, void* context,
                              const char* op, bool exclusive) {
  RestoreTransaction();
  std::optional<SharedLock> shared;
  std::optional<ExclusiveLock> writer;
  if (exclusive)
    writer.emplace(m_pLock.get());
  else
    shared.emplace(m_pLock.get());

  LogA("[CZNTinyDB] Enter %s - %s\n", op, m_strBaseName.c_str());
  const bool bTimed = diag::Enabled();
  const uint32_t nStart = bTimed ? platform::TickCountMs() : 0;
  char* pszError = nullptr;
  int rc = SQLITE_CALL(m_sqlite, sqlite3_exec, m_pDB, sql, callback, context, &pszError);
  if (bTimed) {
    LogA("[CZNTinyDB] (SQL) %05d : %s\n", static_cast<int>(platform::TickCountMs() - nStart), sql);
  }
  if (rc != SQLITE_OK) {
    LogA("[CZNTinyDB] Error SQL : %s\n", sql);
    LogA("[CZNTinyDB] Error : %s\n", pszError ? pszError : "");
  }
  if (pszError) SQLITE_CALL(m_sqlite, sqlite3_free, pszError);
  LogA("[CZNTinyDB] Leave %s - %s\n", op, m_strBaseName.c_str());

  writer.reset();
  shared.reset();
  return StatementResult(rc, exclusive);
}

HRESULT CZNTinyDB::ReadSQLCommand(const char16_t* sql, RowCallback callback, void* context) {
  if (!sql) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql[0] == u'\0') return E_FAIL;
  Utf8Sql text(this, sql);
  return ExecLocked(text.c_str(), callback, context, "ReadSQLCommand", false);
}

HRESULT CZNTinyDB::ReadSQLCommand(const char* sql_utf8, RowCallback callback, void* context) {
  if (!sql_utf8) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql_utf8[0] == '\0') return E_FAIL;
  return ExecLocked(sql_utf8, callback, context, "ReadSQLCommand", false);
}

HRESULT CZNTinyDB::WriteSQLCommand(const char16_t* sql) {
  if (!sql) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql[0] == u'\0') return E_FAIL;
  HRESULT hr;
  {
    Utf8Sql text(this, sql);
    hr = ExecLocked(text.c_str(), nullptr, nullptr, "WriteSQLCommand", true);
  }
  HideRollbackJournal();
  return hr;
}

HRESULT CZNTinyDB::WriteSQLCommand(const char* sql_utf8) {
  if (!sql_utf8) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql_utf8[0] == '\0') return E_FAIL;
  HRESULT hr = ExecLocked(sql_utf8, nullptr, nullptr, "WriteSQLCommand", true);
  HideRollbackJournal();
  return hr;
}

HRESULT CZNTinyDB::RunTransactionStatement(const char* statement) {
  int rc;
  {
    ExclusiveLock lock(m_pLock.get());
    LogA("[CZNTinyDB] Enter %s - %s\n", statement, m_strBaseName.c_str());
    const bool bTimed = diag::Enabled();
    const uint32_t nStart = bTimed ? platform::TickCountMs() : 0;
    char* pszError = nullptr;
    rc = SQLITE_CALL(m_sqlite, sqlite3_exec, m_pDB, statement, nullptr, nullptr, &pszError);
    if (bTimed) {
      LogA("[CZNTinyDB] (SQL) %05d : %s\n", static_cast<int>(platform::TickCountMs() - nStart),
           statement);
    }
    if (rc != SQLITE_OK) {
      LogA("[CZNTinyDB] Error SQL : %s\n", statement);
      LogA("[CZNTinyDB] Error : %s\n", pszError ? pszError : "");
    }
    if (pszError) SQLITE_CALL(m_sqlite, sqlite3_free, pszError);
    LogA("[CZNTinyDB] Leave %s - %s\n", statement, m_strBaseName.c_str());
  }
  return rc == SQLITE_OK ? S_OK : MapSQLiteResult(rc);
}

HRESULT CZNTinyDB::BeginTransaction() {
  UseGuard use(m_csUse);
  if (!IsOpen()) return E_FAIL;
  // A commit that failed left its transaction open: it goes on.
  if (InTransaction()) {
    m_bWantTransaction = true;
    return S_OK;
  }
  HRESULT hr = RunTransactionStatement("BEGIN TRANSACTION");
  if (SUCCEEDED(hr)) m_bWantTransaction = true;
  return hr;
}

HRESULT CZNTinyDB::EndTransaction() {
  UseGuard use(m_csUse);
  if (!IsOpen()) return E_FAIL;
  HRESULT hr = RunTransactionStatement("END TRANSACTION");
  // The next transaction writes a new journal.
  m_bHideJournal = true;
  return CommitResult(hr);
}

bool CZNTinyDB::HideRollbackJournal() {
  if (!m_bHideJournal) return true;
  switch (platform::HideFile(m_strJournalPath)) {
    case platform::HideResult::kHidden:
      LogA("[CZNTinyDB] Hide rollback journal successfully\n");
      m_bHideJournal = false;
      return true;
    case platform::HideResult::kAlreadyHidden:
      // A listed name stays hidden when SQLite deletes and recreates the
      // journal, so there is nothing left to do in this transaction.
      m_bHideJournal = false;
      return true;
    case platform::HideResult::kMissing:
    case platform::HideResult::kFailed:
      break;
  }
  return false;
}

namespace {

struct QuickCheckRecord {
  int nArgc = -1;
  bool bHasValue = false;
  std::string strValue;
};

int QuickCheckRow(void* context, int argc, char** argv, char** /*column_names*/) {
  auto* record = static_cast<QuickCheckRecord*>(context);
  record->nArgc = argc;
  record->bHasValue = argc > 0 && argv && argv[0];
  if (record->bHasValue)
    record->strValue.assign(argv[0]);
  else
    record->strValue.clear();
  return 0;
}

}  // namespace

HRESULT CZNTinyDB::QuickCheck() {
  UseGuard use(m_csUse);
  QuickCheckRecord record;
  if (m_sqlite.m_psqlite3_exec && m_pDB) {
    m_sqlite.m_psqlite3_exec(m_pDB, "PRAGMA quick_check;", QuickCheckRow, &record, nullptr);
  } else if (!m_sqlite.m_psqlite3_exec) {
    LogA(sqlite_missing::sqlite3_exec);
  }
  LogA("[CZNTinyDB] Enter QuickCheck - argc = %d\n", record.nArgc);
  if (!record.bHasValue) return E_FAIL;
  LogA("[CZNTinyDB] Enter QuickCheck - argv = %s\n", record.strValue.c_str());
  return record.strValue == "ok" ? S_OK : E_FAIL;
}
