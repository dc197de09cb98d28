// SQL text on the open connection: reads through a row callback, writes,
// transaction boundaries and the quick integrity check. Every statement runs
// under the file's cross-process lock and is logged with its duration.
#include <new>
#include <optional>
#include <string>
#include <vector>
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

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool OnlySpace(const char* text) {
  while (IsSpace(*text)) ++text;
  return *text == '\0';
}

// The first word of `text` (after white space) is `word`, in any case.
bool StartsWithWord(std::string_view text, std::string_view word) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (text.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    char c = text[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[k]) return false;
  }
  i += word.size();
  if (i == text.size()) return true;
  const char next = text[i];
  return !((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') ||
           (next >= '0' && next <= '9') || next == '_' || static_cast<unsigned char>(next) >= 0x80);
}

enum class Reuse { kKeep, kRunOnce, kRunAlone };

// kKeep for texts whose compiled form can be kept. A PRAGMA may act while it
// is compiled, ATTACH and DETACH change what names mean, and VACUUM and
// DETACH want no other statement on the connection (kRunAlone). Texts that
// do not start with a word (a comment) are not looked into.
Reuse ReuseOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size()) return Reuse::kRunOnce;
  const char c = text[i];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return Reuse::kRunOnce;
  if (StartsWithWord(text, "VACUUM") || StartsWithWord(text, "DETACH")) return Reuse::kRunAlone;
  if (StartsWithWord(text, "PRAGMA") || StartsWithWord(text, "ATTACH")) return Reuse::kRunOnce;
  return Reuse::kKeep;
}

}  // namespace

int CZNTinyDB::RunSql(const char* sql, RowCallback callback, void* context, std::string* error) {
  if (m_bReuseStatements) {
    const std::string_view text(sql);
    // A kept statement serves its text without a look at it: texts are kept
    // only where running the kept statement gives what running the text
    // would (here only kKeep texts; the schema-version read and the column
    // writes keep their own).
    StatementCache::Entry* entry =
        text.size() <= StatementCache::kMaxTextBytes ? m_Statements.Lease(text) : nullptr;
    const Reuse reuse = entry                                        ? Reuse::kKeep
                        : text.size() <= StatementCache::kMaxTextBytes ? ReuseOf(text)
                                                                       : Reuse::kRunOnce;
    if (reuse == Reuse::kRunAlone) m_Statements.Clear();
    if (reuse == Reuse::kKeep) {
      sqlite3_stmt* own = nullptr;
      if (!entry) {
        const char* tail = nullptr;
        int rc = m_sqlite.m_psqlite3_prepare_v2(m_pDB, sql, static_cast<int>(text.size() + 1), &own,
                                                &tail);
        // Failures, empty texts and texts of several statements go to
        // sqlite3_exec as they stand, for its exact results and messages.
        if (rc != SQLITE_OK || !own || !OnlySpace(tail)) {
          if (own) m_sqlite.m_psqlite3_finalize(own);
          own = nullptr;
        } else {
          entry = m_Statements.Add(text, own);
          if (entry) own = nullptr;
        }
      }
      if (entry) {
        bool keep = true;
        int rc = StepStatement(entry->pStmt, &entry->cells, callback, context, error, &keep);
        if (!keep) entry->pStmt = nullptr;
        m_Statements.Return(entry, keep);
        return rc;
      }
      if (own) {
        // The same text is running further up (a row callback ran it again).
        std::vector<char*> cells;
        bool keep = true;
        int rc = StepStatement(own, &cells, callback, context, error, &keep);
        if (keep) m_sqlite.m_psqlite3_finalize(own);
        return rc;
      }
    }
  }
  char* pszError = nullptr;
  int rc = SQLITE_CALL(m_sqlite, sqlite3_exec, m_pDB, sql, callback, context, &pszError);
  if (pszError) {
    error->assign(pszError);
    SQLITE_CALL(m_sqlite, sqlite3_free, pszError);
  }
  return rc;
}

namespace {

// Kept statements of shapes are filed under the shape behind a NUL, which no
// plain text starts with: a plain text with a "?" must not meet the bindings
// a shape's runs leave on its statement.
constexpr char kShapeKeyMark = '\0';

bool OnlySpace(std::string_view text) {
  for (char c : text) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// A value in a result column would name the column after the shape ("x = ?")
// instead of the text ("x = 5").
bool NamesCarryAMark(const SQLiteEntryPoints& api, sqlite3_stmt* stmt) {
  const int columns = api.m_psqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = api.m_psqlite3_column_name(stmt, i);
    if (!name || std::string_view(name).find('?') != std::string_view::npos) return true;
  }
  return false;
}

bool BindValues(const SQLiteEntryPoints& api, sqlite3_stmt* stmt, const IZNBoundSql& sql) {
  const size_t count = sql.ValueCount();
  for (size_t i = 0; i < count; ++i) {
    const IZNBoundSql::Value value = sql.ValueAt(i);
    const int index = static_cast<int>(i + 1);
    int rc;
    if (value.bText) {
      if (value.nText > static_cast<size_t>(INT32_MAX)) return false;
      // Static: every run binds every value again before it steps.
      rc = api.m_psqlite3_bind_text(stmt, index, value.pText ? value.pText : "",
                                    static_cast<int>(value.nText), SQLITE_STATIC);
    } else {
      rc = api.m_psqlite3_bind_int64(stmt, index, value.nInt);
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

}  // namespace

int CZNTinyDB::RunBound(const IZNBoundSql& sql, RowCallback callback, void* context,
                        std::string* error, std::string* rendered) {
  auto run_rendered = [&] {
    rendered->clear();
    sql.Render(rendered);
    return RunSql(rendered->c_str(), callback, context, error);
  };
  const std::string_view shape = sql.Shape();
  const SQLiteEntryPoints& api = m_sqlite;
  if (!m_bReuseStatements || !api.m_psqlite3_bind_int64 || !api.m_psqlite3_bind_text ||
      shape.size() >= StatementCache::kMaxTextBytes) {
    return run_rendered();
  }
  // The key is only needed until the statement is leased or added, before
  // any row callback could run another shape on this connection.
  std::string& key = m_strShapeKey;
  key.clear();
  key.push_back(kShapeKeyMark);
  key.append(shape);
  // Keys with the mark are added only below, after the look: a kept one
  // needs none.
  StatementCache::Entry* entry = m_Statements.Lease(key);
  sqlite3_stmt* own = nullptr;
  if (!entry) {
    if (ReuseOf(shape) != Reuse::kKeep) return run_rendered();
    const char* tail = nullptr;
    const int rc = api.m_psqlite3_prepare_v2(m_pDB, shape.data(), static_cast<int>(shape.size()),
                                             &own, &tail);
    // Whatever would not run as one statement, or would not name its
    // columns as the text does, goes as the text, for its exact outcome.
    if (rc != SQLITE_OK || !own || !tail ||
        !OnlySpace(shape.substr(static_cast<size_t>(tail - shape.data()))) ||
        NamesCarryAMark(api, own)) {
      if (own) api.m_psqlite3_finalize(own);
      return run_rendered();
    }
    entry = m_Statements.Add(key, own);
    if (entry) own = nullptr;
  }
  sqlite3_stmt* stmt = entry ? entry->pStmt : own;
  if (!BindValues(api, stmt, sql)) {
    if (entry)
      m_Statements.Return(entry, true);
    else
      api.m_psqlite3_finalize(own);
    return run_rendered();
  }
  bool keep = true;
  int rc;
  if (entry) {
    rc = StepStatement(stmt, &entry->cells, callback, context, error, &keep);
    if (!keep) entry->pStmt = nullptr;
    m_Statements.Return(entry, keep);
  } else {
    // The same shape is running further up (a row callback ran it again).
    std::vector<char*> cells;
    rc = StepStatement(stmt, &cells, callback, context, error, &keep);
    if (keep) api.m_psqlite3_finalize(own);
  }
  return rc;
}

// Mirrors sqlite3_exec for one statement: the callback gets the column names
// read at the first row and the row's texts; a callback asking to stop gives
// SQLITE_ABORT, a failed step the code and message of its finalization.
int CZNTinyDB::StepStatement(sqlite3_stmt* stmt, std::vector<char*>* cells, RowCallback callback,
                             void* context, std::string* error, bool* keep) {
  const SQLiteEntryPoints& api = m_sqlite;
  bool bNamed = false;
  int nColumns = 0;
  for (;;) {
    const int step = api.m_psqlite3_step(stmt);
    if (step == SQLITE_ROW) {
      if (!callback) continue;
      int rc = SQLITE_OK;
      if (!bNamed) {
        nColumns = api.m_psqlite3_column_count(stmt);
        try {
          cells->resize(2 * static_cast<size_t>(nColumns) + 1);
        } catch (const std::bad_alloc&) {
          rc = SQLITE_NOMEM;
        }
        for (int i = 0; rc == SQLITE_OK && i < nColumns; ++i)
          (*cells)[i] = const_cast<char*>(api.m_psqlite3_column_name(stmt, i));
        bNamed = true;
      }
      char** values = cells->data() + nColumns;
      for (int i = 0; rc == SQLITE_OK && i < nColumns; ++i) {
        values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(api.m_psqlite3_column_text(stmt, i)));
        if (!values[i] && api.m_psqlite3_column_type(stmt, i) != SQLITE_NULL) rc = SQLITE_NOMEM;
      }
      if (rc == SQLITE_OK) {
        values[nColumns] = nullptr;
        if (callback(context, nColumns, values, cells->data()) == 0) continue;
        rc = SQLITE_ABORT;
      }
      // Stopped by the callback, or out of memory: the statement itself is sound.
      api.m_psqlite3_reset(stmt);
      error->assign(api.m_psqlite3_errstr(rc));
      return rc;
    }
    if (step == SQLITE_DONE) return api.m_psqlite3_reset(stmt);
    // As sqlite3_exec: the code and text its finalization leaves.
    *keep = false;
    const int rc = api.m_psqlite3_finalize(stmt);
    const char* text = api.m_psqlite3_errmsg(m_pDB);
    error->assign(text ? text : "");
    return rc;
  }
}

HRESULT CZNTinyDB::ExecLocked(const char* sql, RowCallback callback, void* context,
                              const char* op, bool exclusive, const IZNBoundSql* bound) {
  if (exclusive && WritesHeldForRetry()) return E_ACCESSDENIED;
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
  std::string strError;
  std::string strRendered;
  int rc = bound ? RunBound(*bound, callback, context, &strError, &strRendered)
                 : RunSql(sql, callback, context, &strError);
  const int nElapsed = bTimed ? static_cast<int>(platform::TickCountMs() - nStart) : 0;
  if (bound) {
    // The lines show the statement as its text, values in place.
    if (strRendered.empty() && diag::Enabled()) bound->Render(&strRendered);
    sql = strRendered.c_str();
  }
  if (bTimed) LogA("[CZNTinyDB] (SQL) %05d : %s\n", nElapsed, sql);
  if (rc != SQLITE_OK) {
    LogA("[CZNTinyDB] Error SQL : %s\n", sql);
    LogA("[CZNTinyDB] Error : %s\n", strError.c_str());
  }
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

HRESULT CZNTinyDB::ReadBoundCommand(const IZNBoundSql& sql, RowCallback callback, void* context) {
  UseGuard use(m_csUse);
  if (!IsOpen() || sql.Shape().empty()) return E_FAIL;
  return ExecLocked(nullptr, callback, context, "ReadSQLCommand", false, &sql);
}

HRESULT CZNTinyDB::WriteBoundCommand(const IZNBoundSql& sql) {
  UseGuard use(m_csUse);
  if (!IsOpen() || sql.Shape().empty()) return E_FAIL;
  HRESULT hr = ExecLocked(nullptr, nullptr, nullptr, "WriteSQLCommand", true, &sql);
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
    std::string strError;
    rc = RunSql(statement, nullptr, nullptr, &strError);
    if (bTimed) {
      LogA("[CZNTinyDB] (SQL) %05d : %s\n", static_cast<int>(platform::TickCountMs() - nStart),
           statement);
    }
    if (rc != SQLITE_OK) {
      LogA("[CZNTinyDB] Error SQL : %s\n", statement);
      LogA("[CZNTinyDB] Error : %s\n", strError.c_str());
    }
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
