// CZNTinyDB, the implementation behind IZNTinyDB, and the pieces its sources
// share: the SQLite entry-point table with its guarded calls, the RAII guards
// over the file's cross-process lock, and the mapping of SQLite results.
//
// The sources are split by concern:
//   sqlite_binding.cc       library path, loading, thread mode, MapSQLiteResult
//   zn_tiny_db.cc           object life, open/create/close, path, views
//   schema.cc               BuildSchema and the schema tables (db/schema.h)
//   sql_exec.cc             Read/WriteSQLCommand, transactions, QuickCheck,
//                           HideRollbackJournal
//   zn_tiny_db_commands.cc  Backup, the blob write, typed-column and copy commands
//   row_cells.cc / .h       rows of a stepped statement as typed cells
//   blob_read.cc            ReadBlobCommand, ReadLargeBlobCommand
//
// SQLite is reached only through the entry-point table; sqlite3.h supplies
// the types, the constants and (through decltype) the pointer types.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/statement_cache.h"
#include "db/zn_tiny_db.h"
#include "diag/log.h"
#include "platform/named_rwlock.h"

// ---------------------------------------------------------------------------
// Entry-point table
// ---------------------------------------------------------------------------

// X(name, label): the entry points in table order. `label` is the name the
// missing-entry-point message uses ("[CZNTinyDB] Error!! <label> == NULL").
#define ZN_SQLITE_ENTRY_POINTS(X)                               \
  X(sqlite3_open, "sqlite3_open")                               \
  X(sqlite3_close, "sqlite3_close")                             \
  X(sqlite3_free, "sqlite3_free")                               \
  X(sqlite3_threadsafe, "sqlite3_threadsafe")                   \
  X(sqlite3_config, "sqlite3_config")                           \
  X(sqlite3_exec, "sqlite3_exec")                               \
  X(sqlite3_prepare, "sqlite3_prepare")                         \
  X(sqlite3_finalize, "sqlite3_finalize")                       \
  X(sqlite3_column_count, "sqlite3_column_count")               \
  X(sqlite3_step, "sqlite3_step")                               \
  X(sqlite3_bind_int, "sqlite3_bind_int")                       \
  X(sqlite3_bind_int64, "sqlite3_bind_int64")                   \
  X(sqlite3_bind_double, "sqlite3_bind_double")                 \
  X(sqlite3_bind_text, "sqlite3_bind_text")                     \
  X(sqlite3_bind_blob, "sqlite3_bind_blob")                     \
  X(sqlite3_bind_parameter_index, "sqlite3_bind_parameter_index") \
  X(sqlite3_column_bytes, "sqlite3_column_bytes")               \
  X(sqlite3_column_blob, "sqlite3_column_blob")                 \
  X(sqlite3_column_text, "sqlite3_column_text")                 \
  X(sqlite3_column_int64, "sqlite3_column_int64")               \
  X(sqlite3_column_name, "sqlite3_column_name")                 \
  X(sqlite3_column_type, "sqlite3_column_type")                 \
  X(sqlite3_backup_init, "m_psqlite3_backup_init")              \
  X(sqlite3_backup_step, "m_psqlite3_backup_step")              \
  X(sqlite3_backup_finish, "m_psqlite3_backup_finish")          \
  X(sqlite3_backup_remaining, "m_psqlite3_backup_remaining")    \
  X(sqlite3_backup_pagecount, "m_psqlite3_backup_pagecount")   \
  /* Beyond the 27 above, optional: the table copy reuses its INSERT */ \
  /* (reset) and copies REALs exactly; without them it works row by row. */ \
  X(sqlite3_reset, "sqlite3_reset")                             \
  X(sqlite3_column_double, "sqlite3_column_double")             \
  /* Optional too: statement reuse (db/statement_cache.h); without any */ \
  /* of them every text goes through sqlite3_exec. */           \
  X(sqlite3_prepare_v2, "sqlite3_prepare_v2")                   \
  X(sqlite3_errmsg, "sqlite3_errmsg")                           \
  X(sqlite3_errstr, "sqlite3_errstr")             \
  /* Optional too: a kept statement let go of its values in one call; */ \
  /* without it, by binding NULL to each parameter. */           \
  X(sqlite3_clear_bindings, "sqlite3_clear_bindings")           \
  /* Optional too: waiting for a file another connection holds, and */ \
  /* noticing a transaction SQLite rolled back by itself. */      \
  X(sqlite3_busy_handler, "sqlite3_busy_handler")               \
  X(sqlite3_get_autocommit, "sqlite3_get_autocommit")           \
  X(sqlite3_txn_state, "sqlite3_txn_state")                   \
  /* Optional too: blobs read straight into their blocks */   \
  /* (ReadLargeBlobCommand); without them through the row. */   \
  X(sqlite3_blob_open, "sqlite3_blob_open")                   \
  X(sqlite3_blob_reopen, "sqlite3_blob_reopen")               \
  X(sqlite3_blob_bytes, "sqlite3_blob_bytes")                 \
  X(sqlite3_blob_read, "sqlite3_blob_read")                   \
  X(sqlite3_blob_close, "sqlite3_blob_close")                 \
  X(sqlite3_stmt_status, "sqlite3_stmt_status")

// The loaded library and its resolved entry points. Every pointer is null
// until resolved and stays null when the library could not be loaded or does
// not export the name. Owned by one CZNTinyDB; constant after construction.
struct SQLiteEntryPoints {
  void* hModule = nullptr;
#define ZN_SQLITE_MEMBER(name, label) decltype(&::name) m_p##name = nullptr;
  ZN_SQLITE_ENTRY_POINTS(ZN_SQLITE_MEMBER)
#undef ZN_SQLITE_MEMBER

  // Loads the library at `path` (UTF-16) and resolves the table. On failure
  // logs "[CZNTinyDB] Error!! Sqlite3Init LoadLibraryEx(%S) fail" and leaves
  // everything null. An empty path always fails.
  void Load(const std::u16string& path);
  // Unloads the library (when loaded) and clears the table.
  void Unload();
};

// The fixed missing-entry-point messages, one constant per entry point:
// sqlite_missing::sqlite3_exec is "[CZNTinyDB] Error!! sqlite3_exec == NULL".
namespace sqlite_missing {
#define ZN_SQLITE_MESSAGE(name, label) \
  inline constexpr char name[] = "[CZNTinyDB] Error!! " label " == NULL";
ZN_SQLITE_ENTRY_POINTS(ZN_SQLITE_MESSAGE)
#undef ZN_SQLITE_MESSAGE
}  // namespace sqlite_missing

namespace sqlite_guard {

template <typename R>
inline R Neutral() {
  if constexpr (std::is_void_v<R>)
    return;
  else
    return R{};
}

template <typename R, typename... P, typename... A>
inline R Call(R (*fn)(P...), const char* missing, A&&... args) {
  if (__builtin_expect(fn != nullptr, 1)) return fn(std::forward<A>(args)...);
  LogA(missing);
  return Neutral<R>();
}

// sqlite3_config is a C variadic function.
template <typename R, typename... P, typename... A>
inline R Call(R (*fn)(P..., ...), const char* missing, A&&... args) {
  if (__builtin_expect(fn != nullptr, 1)) return fn(std::forward<A>(args)...);
  LogA(missing);
  return Neutral<R>();
}

}  // namespace sqlite_guard

// The one way to call SQLite: SQLITE_CALL(m_sqlite, sqlite3_exec, db, sql, ...)
// calls the resolved entry point, or logs its fixed message and yields the
// neutral value (0, SQLITE_OK, or a null pointer) when it is missing.
#define SQLITE_CALL(table, name, ...) \
  ::sqlite_guard::Call((table).m_p##name, ::sqlite_missing::name __VA_OPT__(, ) __VA_ARGS__)

// ---------------------------------------------------------------------------
// Library path, thread mode and result mapping (sqlite_binding.cc)
// ---------------------------------------------------------------------------

// The process-wide library path as set by InitSQLiteDllPath (empty before).
std::u16string GetSQLiteDllPath();

// Maps an SQLite result code (compared as it comes: extended codes are not
// masked) to a status, logging one of five messages for the known groups.
HRESULT MapSQLiteResult(int rc);

// ---------------------------------------------------------------------------
// Lock guards
// ---------------------------------------------------------------------------

// The file lock held by the calling thread's innermost statement. A busy
// wait lends it out (Suspend/Resume): the connection that holds the file in
// SQLite may need it to commit and let go.
class HeldFileLock {
 public:
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;

  // The innermost hold of this thread, or null.
  static HeldFileLock* Innermost() { return s_pInnermost; }
  // True when it is the only hold of this thread and on `lock`, so that
  // releasing it really lets others in.
  bool IsSoleHoldOf(const platform::NamedRWLock* lock) const {
    return m_pOuter == nullptr && m_pLock == lock;
  }
  void Suspend() { Unlock(); }
  void Resume() { Lock(); }

 protected:
  HeldFileLock(platform::NamedRWLock* lock, bool exclusive)
      : m_pLock(lock), m_bExclusive(exclusive), m_pOuter(s_pInnermost) {
    Lock();
    s_pInnermost = this;
  }
  ~HeldFileLock() {
    s_pInnermost = m_pOuter;
    Unlock();
  }

 private:
  void Lock() {
    if (m_bExclusive)
      m_pLock->LockExclusive();
    else
      m_nSlot = m_pLock->LockShared();
  }
  void Unlock() {
    if (m_bExclusive)
      m_pLock->UnlockExclusive();
    else
      m_pLock->UnlockShared(m_nSlot);
  }

  platform::NamedRWLock* m_pLock;
  bool m_bExclusive;
  int m_nSlot = -1;
  HeldFileLock* m_pOuter;
  static inline thread_local HeldFileLock* s_pInnermost = nullptr;
};

// Holds one shared slot of the file's lock for its scope.
class SharedLock : public HeldFileLock {
 public:
  explicit SharedLock(platform::NamedRWLock* lock) : HeldFileLock(lock, false) {}
};

// Holds the main mutex and all four slots for its scope.
class ExclusiveLock : public HeldFileLock {
 public:
  explicit ExclusiveLock(platform::NamedRWLock* lock) : HeldFileLock(lock, true) {}
};

// ---------------------------------------------------------------------------
// CZNTinyDB
// ---------------------------------------------------------------------------

class CZNTinyDB final : public IZNTinyDB {
 public:
  // Longest stored path and base name, in UTF-16 code units; longer ones are
  // refused by OpenDatabase with E_INVALIDARG.
  static constexpr size_t kMaxPath = kDBMaxPath;
  static constexpr size_t kMaxBaseName = 255;
  // How much of a file MapFileForReads maps (256 MB); pages beyond are read
  // as before.
  static constexpr char kMapSizePragma[] = "PRAGMA mmap_size=268435456";

  // Loads the library named by the process-wide path; the object is closed.
  CZNTinyDB();

  // --- zn_tiny_db.cc
  void AddRef() override;
  void Release() override;
  // See ::ReleaseUnlessLast.
  bool ReleaseUnlessLast();
  HRESULT OpenDatabase(const char16_t* path) override;
  HRESULT CreateDatabase(const char16_t* path, int32_t kind) override;
  HRESULT CreateOutputDatabase(const char16_t* path, int32_t kind) override;
  HRESULT CloseDatabase() override;
  void MapFileForReads() override;
  HRESULT GetDatabasePath(char16_t* buffer, uint32_t capacity) override;
  IZNTinyView* CreateView() override;
  IZNTinyViewEx* CreateViewEx() override;
  // --- transaction_guard.cc
  bool InTransaction() override;
  bool TakeRetry(bool bRunAgain) override;
  // See ::CommitWouldChangeNothing.
  bool CommitWouldChangeNothing();

  // --- sql_exec.cc
  HRESULT QuickCheck() override;
  HRESULT BeginTransaction() override;
  HRESULT EndTransaction() override;
  HRESULT ReadSQLCommand(const char16_t* sql, RowCallback callback, void* context) override;
  HRESULT ReadSQLCommand(const char* sql_utf8, RowCallback callback, void* context) override;
  HRESULT WriteSQLCommand(const char16_t* sql) override;
  HRESULT WriteSQLCommand(const char* sql_utf8) override;
  HRESULT ReadBoundCommand(const IZNBoundSql& sql, RowCallback callback, void* context) override;
  HRESULT WriteBoundCommand(const IZNBoundSql& sql) override;

  // --- zn_tiny_db_commands.cc
  HRESULT Backup(IZNTinyDB* destination) override;
  HRESULT WriteBlobCommand(const char16_t* sql, const void* data, int32_t size) override;
  HRESULT WriteColumnDataCommand(const char16_t* sql, ColumnValue* values, int32_t count) override;
  HRESULT CopyTableResult(const char16_t* sql, const char16_t* destination_table,
                          IZNTinyDB* destination, const RowValues* overrides,
                          const char* const* skip_names, int32_t skip_count) override;

  // --- blob_read.cc
  HRESULT ReadBlobCommand(const char16_t* sql, RowValues** rows, int32_t* count) override;
  HRESULT ReadLargeBlobCommand(const char16_t* sql, const LargeBlobColumns& large, RowValues** rows,
                               int32_t* count) override;

  // How long a statement waits for a file that another connection holds.
  static constexpr uint32_t kBusyTimeoutMs = 5000;

  // --- test hooks
  sqlite3* TEST_Connection() const { return m_pDB; }
  void TEST_SetBusyTimeout(uint32_t ms) { m_nBusyTimeoutMs = ms; }
  // Busy waits begun since the object was made.
  uint32_t TEST_BusyWaits() const { return m_nBusyWaits.load(); }
  bool TEST_JournalFlag() const { return m_bHideJournal; }
  const SQLiteEntryPoints& TEST_EntryPoints() const { return m_sqlite; }
  const StatementCache& TEST_Statements() const { return m_Statements; }
  // Reads whose large blobs came straight from the file (ReadLargeBlobCommand).
  uint32_t TEST_LargeBlobReads() const { return m_nLargeBlobReads; }

  // A wide statement converted to UTF-8 for the length of a scope. Uses the
  // object's reusable buffer, or a private one when that buffer is already
  // in use (a row callback re-entering the same object).
  class Utf8Sql {
   public:
    Utf8Sql(CZNTinyDB* db, const char16_t* sql);
    ~Utf8Sql();
    Utf8Sql(const Utf8Sql&) = delete;
    Utf8Sql& operator=(const Utf8Sql&) = delete;
    const char* c_str() const { return m_pText->c_str(); }
    int size() const { return static_cast<int>(m_pText->size()); }

   private:
    CZNTinyDB* m_pDB;
    std::string m_strOwn;
    std::string* m_pText;
  };

 private:
  // Destroyed only by Release; an open database is closed first.
  ~CZNTinyDB();

  bool IsOpen() const { return m_pDB != nullptr; }

  // --- direct_copy.cc
  // Copies the rows of this database's catalogue table `table` (its
  // `columns`, all of them catalogue columns) into the same table of
  // `target`, a result file (CreateOutputDatabase), with one INSERT ...
  // SELECT on the target's connection, storing
  // what the row-by-row copy would. False, with nothing changed, when that
  // cannot be assured (see the file's comment) or the statement failed: the
  // row-by-row copy must run. Called with both objects' m_csUse held and no
  // file lock.
  bool CopyTableDirectly(CZNTinyDB* target, const std::u16string& table,
                         const std::vector<std::string>& columns);
  // The conditions of the direct copy, read under the target's exclusive lock.
  bool CanCopyDirectlyInto(CZNTinyDB* target, const std::u16string& table);

  // --- blob_read.cc
  // Both ReadBlobCommand forms after the pointer checks: with `large`, the
  // blobs of its columns straight from the file where the text allows.
  HRESULT ReadCells(const char16_t* sql, const LargeBlobColumns* large, RowValues** rows,
                    int32_t* count);
  // The read of `sql` by its large blobs (see blob_read.cc); false when the
  // plain read must run, *original then being the statement of `sql` when
  // this compiled it (else null). Otherwise *rc is the read's result.
  bool ReadLargeBlobs(std::string_view sql, const LargeBlobColumns& large, sqlite3_stmt** original,
                      RowValues** rows, int32_t* count, int* rc);
  // "PRAGMA schema_version" on a kept statement; -1 when it cannot be read.
  int64_t ReadSchemaVersion();
  // Whether the file stores its texts as UTF-8.
  bool StoresUtf8();

  // --- sqlite_binding.cc
  // Serialized mode when the library supports threads; failures only log.
  void ConfigureThreadMode();

  // --- schema.cc
  // Builds the schema of `kind` on the freshly opened connection through the
  // statement operations only. 0 or the failure status of the build.
  HRESULT BuildSchema(int32_t kind);

  // --- sql_exec.cc
  // The frame shared by both ReadSQLCommand and both WriteSQLCommand forms,
  // after argument checks and conversion: lock, log, timed exec, error
  // lines, unlock, mapped status. `op` is "ReadSQLCommand" or
  // "WriteSQLCommand"; `exclusive` selects the lock. With `bound`, `sql` is
  // unused: the bound statement runs, and its text is rendered for the log
  // lines only when tracing is on.
  HRESULT ExecLocked(const char* sql, RowCallback callback, void* context, const char* op,
                     bool exclusive, const IZNBoundSql* bound = nullptr);
  // BEGIN / END TRANSACTION under the exclusive lock; `statement` is the text.
  HRESULT RunTransactionStatement(const char* statement);
  // Runs `sql` as sqlite3_exec does (rows to the callback, stop at the first
  // failure) and returns its result code; *error receives SQLite's error
  // text on failure. A text of one statement runs on a kept statement when
  // the library allows (see m_Statements).
  int RunSql(const char* sql, RowCallback callback, void* context, std::string* error);
  // RunSql of the rendered text of `sql`, but the shape is compiled once and
  // kept (apart from plain texts, whose statements never carry bindings) and
  // runs with the values bound. Whatever the shape cannot do as the text
  // would runs as the text: *rendered then holds it (else it is untouched).
  int RunBound(const IZNBoundSql& sql, RowCallback callback, void* context, std::string* error,
               std::string* rendered);
  // Runs one kept or own statement to its end for RunSql; *keep false when
  // the statement failed and was finalized.
  int StepStatement(sqlite3_stmt* stmt, std::vector<char*>* cells, RowCallback callback,
                    void* context, std::string* error, bool* keep);
  // True when nothing was left to do or the journal was hidden.
  bool HideRollbackJournal();

  // Releases the lock and forgets path, base name and connection.
  void ResetClosedState();
  // Both creations; `output` as CreateOutputDatabase.
  HRESULT Create(const char16_t* path, int32_t kind, bool output);
  // Puts the fresh connection of a new output file into its unsynced,
  // memory-journal mode; false (the file stays as any other) when SQLite
  // refused either setting.
  bool UseOutputFileMode();

  // --- transaction_guard.cc
  // Makes the fresh connection wait for a busy file (see OnBusy).
  void InstallBusyHandler();
  // SQLite's busy handler: sleeps, with the file lock lent out, until
  // m_nBusyTimeoutMs have passed since the statement's first busy answer.
  static int OnBusy(void* self, int count);
  // The status of a statement that ended with `rc`. A write that failed for
  // want of the file, memory or disk is kept for the next commit to report;
  // a transaction SQLite rolled back by itself is reported so too and begun
  // again at once, so no later write runs outside one.
  HRESULT StatementResult(int rc, bool bWrite);
  // Begins again the transaction that was asked for when SQLite ended it
  // (the begin after a rollback failed too); before every statement.
  void RestoreTransaction();
  // The status of EndTransaction given the END statement's: a commit that
  // succeeded still fails when writes were lost since the last one; a
  // failed one keeps the transaction open when SQLite did.
  HRESULT CommitResult(HRESULT hrEnd);
  // No transaction and nothing to report (a database opened or closed).
  void ForgetTransaction();
  // After a write refused for a busy file: true when this transaction had
  // only read, so it could end at no loss and begin again holding the file
  // for writing (waiting for the writer that held it). The task is then to
  // run again (TakeRetry); its other writes are refused until then.
  bool RestartToWrite(HRESULT hrRefused);
  // E_ACCESSDENIED while a task must run again before it writes.
  bool WritesHeldForRetry();
  // Ends a transaction that has only read, and begins a new one: the file
  // is no longer held for reading. Nothing is lost; a transaction that has
  // written, or none, is left as it is.
  void EndReadOnlyTransaction();

  // Constant after construction.
  SQLiteEntryPoints m_sqlite;

  // Held by every operation for its length: with more than one worker,
  // tasks on other threads use the object too, and a close must not take the
  // connection or the file lock from under their statements, nor two
  // statements share the buffer below. Recursive, as a row callback may call
  // back into the object. Taken before the file lock.
  std::recursive_mutex m_csUse;
  using UseGuard = std::lock_guard<std::recursive_mutex>;

  // State of the open database (guarded by m_csUse).
  sqlite3* m_pDB = nullptr;             // null: no database open
  std::u16string m_wstrPath;            // as given to OpenDatabase
  std::string m_strPathUtf8;            // UTF-8 form, given to sqlite3_open
  std::string m_strBaseName;            // UTF-8 file name without folder or extension
  std::string m_strJournalPath;         // m_strPathUtf8 + "-journal"
  std::unique_ptr<platform::NamedRWLock> m_pLock;  // the five named mutexes of the base name
  // On a line of its own: submitters count references while a worker
  // uses the state around it.
  alignas(64) std::atomic<int32_t> m_nRef{1};
  alignas(64) bool m_bHideJournal = true;           // hide the journal after the next write
  // An output file in its unsynced mode (CreateOutputDatabase): the close
  // syncs it.
  bool m_bOutputFile = false;
  // MapFileForReads was asked of this connection.
  bool m_bFileMapped = false;
  // BeginTransaction succeeded and no EndTransaction has committed since.
  bool m_bWantTransaction = false;
  // The first write failure since the last commit that lost data (fault of
  // file, memory or disk, or SQLite's own rollback); the next commit reports it.
  HRESULT m_hrLostWrites = S_OK;
  // RestartToWrite succeeded and the task has not been taken back yet.
  bool m_bRetryPending = false;
  uint32_t m_nBusyTimeoutMs = kBusyTimeoutMs;
  uint32_t m_nBusyStartMs = 0;          // tick of the current wait's first busy answer
  std::atomic<uint32_t> m_nBusyWaits{0};

  // Compiled statements by text (guarded by m_csUse). Emptied before
  // anything that wants no statement on the connection: close, backup,
  // VACUUM, DETACH.
  StatementCache m_Statements;
  // All the entry points reuse needs are there.
  bool m_bReuseStatements = false;

  // The columns "SELECT * FROM <table>" gives, per table read through
  // ReadLargeBlobCommand, as they stood at a schema version of the open
  // file (guarded by m_csUse; forgotten with the file): a read with the same
  // version needs not compile the caller's text to learn them.
  struct LargeBlobTable {
    std::string strTable;
    std::vector<std::string> columns;
    int64_t nSchemaVersion = -1;
    bool bUtf8 = false;
  };
  std::vector<LargeBlobTable> m_LargeBlobTables;
  // The text of the one large-blob statement kept in m_Statements.
  std::string m_strLastLargeBlobSql;
  // Reads whose large blobs came straight from the file (guarded by m_csUse).
  uint32_t m_nLargeBlobReads = 0;

  // Reused UTF-8 buffer of wide statements (see Utf8Sql).
  std::string m_strSqlBuffer;
  bool m_bSqlBufferBusy = false;
  // RunBound's cache key, kept for its capacity.
  std::string m_strShapeKey;
};
