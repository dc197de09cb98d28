// Life of a database object: construction with its own load of SQLite,
// reference counting, opening, creating and closing a database file, and the
// path query.
//
// Locks taken by the operations of this object (the statement operations
// take theirs in sql_exec.cc and zn_tiny_db_commands.cc):
//   shared     ReadSQLCommand (both), ReadBlobCommand, CopyTableResult (source)
//   exclusive  CloseDatabase, Begin/EndTransaction, WriteSQLCommand (both),
//              WriteBlobCommand, WriteColumnDataCommand
//   none       OpenDatabase, CreateDatabase (its statements lock for
//              themselves), Backup, QuickCheck, GetDatabasePath, the view
//              factories, AddRef, Release
// Every operation but the view factories, AddRef and Release also holds the
// object's own m_csUse, taken first.
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/block_pool.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "platform/named_rwlock.h"
#include "platform/utf.h"
#include "views/zn_tiny_view.h"

namespace {

// The file name of `path` without folder and extension.
std::u16string_view BaseNameOf(std::u16string_view path) {
  size_t slash = path.rfind(u'/');
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? name : name.substr(0, dot);
}

// Database objects that exist now. The blocks kept for reads to come are
// given back when the last one goes: nothing is left to read them.
std::atomic<int32_t> g_nLiveObjects{0};

}  // namespace

CZNTinyDB::CZNTinyDB() {
  g_nLiveObjects.fetch_add(1, std::memory_order_relaxed);
  m_sqlite.Load(GetSQLiteDllPath());
  m_bReuseStatements = m_sqlite.m_psqlite3_exec && m_sqlite.m_psqlite3_prepare_v2 &&
                       m_sqlite.m_psqlite3_step && m_sqlite.m_psqlite3_reset &&
                       m_sqlite.m_psqlite3_finalize && m_sqlite.m_psqlite3_column_count &&
                       m_sqlite.m_psqlite3_column_name && m_sqlite.m_psqlite3_column_text &&
                       m_sqlite.m_psqlite3_column_type && m_sqlite.m_psqlite3_errmsg &&
                       m_sqlite.m_psqlite3_errstr;
  if (m_bReuseStatements) m_Statements.SetFinalizer(m_sqlite.m_psqlite3_finalize);
}

CZNTinyDB::~CZNTinyDB() {
  // Owners close first; one that forgot must not leak the connection and
  // its file locks past the library's unload.
  if (IsOpen()) CloseDatabase();
  m_Statements.Clear();
  m_sqlite.Unload();
  if (g_nLiveObjects.fetch_sub(1, std::memory_order_acq_rel) == 1) platform::ReleaseCachedBlocks();
}

void CZNTinyDB::AddRef() { m_nRef.fetch_add(1, std::memory_order_relaxed); }

void CZNTinyDB::Release() {
  if (m_nRef.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool CZNTinyDB::ReleaseUnlessLast() {
  int32_t count = m_nRef.load(std::memory_order_relaxed);
  while (count > 1) {
    if (m_nRef.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                     std::memory_order_relaxed))
      return true;
  }
  return false;
}

bool ReleaseUnlessLast(IZNTinyDB* db) {
  auto* imp = dynamic_cast<CZNTinyDB*>(db);
  return imp != nullptr && imp->ReleaseUnlessLast();
}

void CZNTinyDB::ResetClosedState() {
  m_pDB = nullptr;
  m_LargeBlobTables.clear();
  m_strLastLargeBlobSql.clear();
  m_bOutputFile = false;
  ForgetTransaction();
  m_wstrPath.clear();
  m_strPathUtf8.clear();
  m_strBaseName.clear();
  m_strJournalPath.clear();
  m_pLock.reset();
}

HRESULT CZNTinyDB::OpenDatabase(const char16_t* path) {
  if (!path) return E_POINTER;
  UseGuard use(m_csUse);
  LogA("[CZNTinyDB] OpenDatabase(%S)\n", path);

  std::u16string_view wanted(path, platform::WStrLen(path));
  if (IsOpen() && wanted == m_wstrPath) {
    LogA("[CZNTinyDB] Open the same DB, ignore it!!\n");
    return S_OK;
  }

  // Refused before anything changes: the open database, if any, stays open.
  std::u16string_view base = BaseNameOf(wanted);
  if (wanted.size() > kMaxPath || base.size() > kMaxBaseName) {
    LogA("[CZNTinyDB] Error : path of %d characters (file name %d) is too long\n",
         static_cast<int>(wanted.size()), static_cast<int>(base.size()));
    return E_INVALIDARG;
  }

  if (IsOpen()) CloseDatabase();

  m_wstrPath.assign(wanted);
  m_strBaseName = platform::Utf16ToUtf8(base);

  m_pLock = platform::NamedRWLock::Open(base);
  if (!m_pLock) {
    LogA("[CZNTinyDB] Error : Fail to call CreateMutex\n");
    ResetClosedState();
    return E_FAIL;
  }

  m_strPathUtf8 = platform::Utf16ToUtf8(wanted);
  m_strJournalPath = m_strPathUtf8 + "-journal";

  ConfigureThreadMode();

  LogA("[CZNTinyDB] Open database : %s\n", m_strPathUtf8.c_str());
  int rc = SQLITE_CALL(m_sqlite, sqlite3_open, m_strPathUtf8.c_str(), &m_pDB);
  if (rc != SQLITE_OK) {
    // sqlite3_open hands out a connection even on failure; it must be closed.
    if (IsOpen())
      CloseDatabase();
    else
      ResetClosedState();
    return MapSQLiteResult(rc);
  }
  if (!IsOpen()) {
    // No sqlite3_open in the library: nothing was opened, so say so.
    ResetClosedState();
    return E_FAIL;
  }
  // A transaction left unended by an earlier file must not keep the new
  // file's journal from being hidden.
  m_bHideJournal = true;
  ForgetTransaction();
  InstallBusyHandler();
  return S_OK;
}

void CZNTinyDB::MapFileForReads() {
  UseGuard use(m_csUse);
  if (m_bFileMapped || !IsOpen() || !m_sqlite.m_psqlite3_exec) return;
  // The mapping stays with the connection, so each page is mapped in once.
  m_bFileMapped = m_sqlite.m_psqlite3_exec(m_pDB, kMapSizePragma, nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
}

HRESULT CZNTinyDB::CreateDatabase(const char16_t* path, int32_t kind) {
  return Create(path, kind, false);
}

HRESULT CZNTinyDB::CreateOutputDatabase(const char16_t* path, int32_t kind) {
  return Create(path, kind, true);
}

bool CZNTinyDB::UseOutputFileMode() {
  // Both before the first write: the schema build is the file's first
  // transaction. Run unlogged; with the trace on this mode is not used.
  if (SQLITE_CALL(m_sqlite, sqlite3_exec, m_pDB, "PRAGMA journal_mode=MEMORY", nullptr, nullptr,
                  nullptr) != SQLITE_OK)
    return false;
  if (SQLITE_CALL(m_sqlite, sqlite3_exec, m_pDB, "PRAGMA synchronous=OFF", nullptr, nullptr,
                  nullptr) != SQLITE_OK) {
    SQLITE_CALL(m_sqlite, sqlite3_exec, m_pDB, "PRAGMA journal_mode=DELETE", nullptr, nullptr,
                nullptr);
    return false;
  }
  return true;
}

HRESULT CZNTinyDB::Create(const char16_t* path, int32_t kind, bool output) {
  UseGuard use(m_csUse);
  // Only a file that is not there yet is private to this process. With the
  // trace on, the file is written as any other, so the trace shows the
  // journal being kept as always.
  output = output && path && !diag::Enabled() &&
           !platform::FileExists(platform::Utf16ToUtf8(
               std::u16string_view(path, platform::WStrLen(path)))) &&
           !(IsOpen() && std::u16string_view(path, platform::WStrLen(path)) == m_wstrPath);
  HRESULT hr = OpenDatabase(path);
  if (FAILED(hr)) return hr;
  m_bOutputFile = output && UseOutputFileMode();
  if (FAILED(BuildSchema(kind))) {
    CloseDatabase();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CZNTinyDB::CloseDatabase() {
  UseGuard use(m_csUse);
  if (!IsOpen()) return E_FAIL;
  int rc;
  {
    ExclusiveLock lock(m_pLock.get());
    LogA("[CZNTinyDB] Close database : %s\n", m_strBaseName.c_str());
    // sqlite3_close refuses a connection with statements left.
    m_Statements.Clear();
    // The next connection on this thread allocates a page cache again: the
    // memory of this one stays with the thread instead of being faulted in
    // anew.
    platform::KeepThreadHeap();
    rc = SQLITE_CALL(m_sqlite, sqlite3_close, m_pDB);
    // What the unsynced commits left to the system is on the disk before
    // the file is reported closed.
    if (std::exchange(m_bOutputFile, false) && rc == SQLITE_OK &&
        !platform::SyncFileAndFolder(m_strPathUtf8)) {
      LogA("[CZNTinyDB] Error!! cannot sync %s\n", m_strBaseName.c_str());
      rc = SQLITE_IOERR;
    }
    m_pDB = nullptr;
    m_bFileMapped = false;
    ForgetTransaction();
    m_wstrPath.clear();
    m_strPathUtf8.clear();
    m_strBaseName.clear();
    m_strJournalPath.clear();
  }
  m_pLock.reset();
  return rc == SQLITE_OK ? S_OK : MapSQLiteResult(rc);
}

HRESULT CZNTinyDB::GetDatabasePath(char16_t* buffer, uint32_t capacity) {
  if (!buffer) return E_POINTER;
  UseGuard use(m_csUse);
  size_t length = m_wstrPath.size();
  if (capacity <= length) {
    if (capacity > 0) buffer[0] = u'\0';
    return E_INVALIDARG;
  }
  std::memcpy(buffer, m_wstrPath.data(), length * sizeof(char16_t));
  buffer[length] = u'\0';
  return S_OK;
}

IZNTinyView* CZNTinyDB::CreateView() { return CreateZNTinyView(this); }

IZNTinyViewEx* CZNTinyDB::CreateViewEx() { return CreateZNTinyViewEx(this); }

IZNTinyDB* CreateZNTinyDB() { return new (std::nothrow) CZNTinyDB(); }

std::u16string CreateGuidString() {
  std::u16string guid;
  if (!platform::NewGuidString(&guid)) guid.clear();
  return guid;
}
