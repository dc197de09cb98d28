// IZNTinyDB: one SQLite connection to one database file, guarded by the
// file's cross-process reader/writer lock. Every catalogue task works only
// through this interface. Objects are reference counted (AddRef/Release,
// atomic: a queued task holds its own reference, dropped on its worker).
// The workers of one manager may run tasks on one object at the same time:
// its operations take turns.
//
// Statuses: 0 on success; E_FAIL when no database is open or the text is
// empty; E_POINTER for null arguments; otherwise the mapped SQLite result
// (see MapSQLiteResult). Reads take the shared lock, writes and transaction
// boundaries the exclusive lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

class IZNTinyView;
class IZNTinyViewEx;

// The kinds of schema CreateDatabase builds; any other value builds nothing.
enum DBKind : int32_t {
  DB_KIND_CATALOGUE = 0,
  DB_KIND_THUMBNAIL = 1,
  DB_KIND_THUMBNAIL_METADATA = 2,
  DB_KIND_NO_SCHEMA = 3,
};

// sqlite3_exec's row callback: values and names are UTF-8, valid during the
// call only; a NULL value arrives as a null pointer. Nonzero stops the query.
typedef int (*RowCallback)(void* context, int argc, char** argv, char** column_names);

// Kinds of a typed cell (vt).
enum : uint16_t {
  VT_INT32 = 1,
  VT_DOUBLE = 2,
  VT_TEXT = 3,    // UTF-8; a null pointer stands for NULL
  VT_BLOB = 4,
  VT_NONE = 5,    // no value: the column is left out
  VT_INT64 = 6,
};

struct ColumnValue {
  uint16_t vt;
  char szName[32];  // UTF-8 column name, NUL-terminated
  union {
    int32_t nValue;
    double dValue;
    char* pszText;
    struct {
      int32_t nSize;
      void* pData;
    } blob;
    int64_t llValue;
  };
};

struct RowValues {
  int32_t nCount;
  ColumnValue* pColumns;
};

// Frees what ReadBlobCommand delivered: `count` rows of the array, their
// cells' texts and blobs, and the array itself. Null is accepted.
void FreeRowValues(RowValues* rows, int32_t count);
// Frees a binary block taken over from a ReadBlobCommand cell. The cell is
// left with vt VT_NONE so that FreeRowValues passes it by. Blocks are not
// new[] arrays: a reader keeping one as the final home of its bytes frees it
// only through this (its memory serves the next read; platform/block_pool.h).
void FreeBlobData(void* data);
// For owners of such blocks: std::unique_ptr<uint8_t, BlobDataFree>.
struct BlobDataFree {
  void operator()(void* data) const { FreeBlobData(data); }
};

// The columns of one table whose blobs may be large, for
// IZNTinyDB::ReadLargeBlobCommand. The table's rows have rowids.
struct LargeBlobColumns {
  const char* pszTable;            // UTF-8, as the statement names it
  const char* const* ppszColumns;  // UTF-8 column names
  int32_t nColumns;
};

// A statement given as its shape and its values, so that one compiled form
// serves every value (IZNTinyDB::ReadBoundCommand). It stands for its
// rendered text: the values written into their places, which is what is
// logged and what runs whenever the shape cannot. The owner guarantees that
// the shape binds exactly as the rendered text reads: each value sits where
// a literal would, and the shape has no parameter mark of its own.
class IZNBoundSql {
 public:
  struct Value {
    bool bText;
    int64_t nInt;       // when !bText
    const char* pText;  // UTF-8 (when bText), nText bytes, valid with the object
    size_t nText;
  };
  // UTF-8, one "?" in the place of each value.
  virtual std::string_view Shape() const = 0;
  virtual size_t ValueCount() const = 0;
  virtual Value ValueAt(size_t index) const = 0;
  // Appends the rendered text (UTF-8).
  virtual void Render(std::string* out) const = 0;

 protected:
  ~IZNBoundSql() = default;
};

class IZNTinyDB {
 public:
  virtual void AddRef() = 0;
  // Destroys the object when the count reaches 0 (owners close it first;
  // a database still open is closed then).
  virtual void Release() = 0;

  // Opens (creating when missing) the file and its named mutexes. Opening
  // the path that is already open (exact comparison) is a no-op returning 0;
  // another path closes the current database first. E_POINTER for null;
  // E_INVALIDARG, with the open database left as it is, for a path of 260
  // characters or more or a file name (without extension) of 256 or more;
  // E_FAIL when no connection results (no usable SQLite library).
  virtual HRESULT OpenDatabase(const char16_t* path) = 0;
  // OpenDatabase, then the schema of `kind`; a failed build closes the file.
  virtual HRESULT CreateDatabase(const char16_t* path, int32_t kind) = 0;
  // E_FAIL when nothing is open.
  virtual HRESULT CloseDatabase() = 0;
  // Copies this database into the open `destination` (E_INVALIDARG for null).
  virtual HRESULT Backup(IZNTinyDB* destination) = 0;
  // 0 when "PRAGMA quick_check" answers "ok", else E_FAIL.
  virtual HRESULT QuickCheck() = 0;
  // Copies the open path (empty when closed) into `buffer`; E_POINTER for a
  // null buffer, E_INVALIDARG when `capacity` cannot hold the path and its NUL.
  virtual HRESULT GetDatabasePath(char16_t* buffer, uint32_t capacity) = 0;

  virtual HRESULT BeginTransaction() = 0;
  virtual HRESULT EndTransaction() = 0;

  // Runs `sql` delivering rows to `callback` (may be null) under the shared lock.
  virtual HRESULT ReadSQLCommand(const char16_t* sql, RowCallback callback, void* context) = 0;
  virtual HRESULT ReadSQLCommand(const char* sql_utf8, RowCallback callback, void* context) = 0;
  // Runs `sql` under the exclusive lock, then hides the rollback journal.
  virtual HRESULT WriteSQLCommand(const char16_t* sql) = 0;
  virtual HRESULT WriteSQLCommand(const char* sql_utf8) = 0;

  // Binds `data` to the parameter "@pa1" and runs the statement.
  virtual HRESULT WriteBlobCommand(const char16_t* sql, const void* data, int32_t size) = 0;
  // Reads at most *count rows as typed cells; *rows is allocated before the
  // first row is read and belongs to the caller (FreeRowValues); *count
  // becomes the number of rows read.
  virtual HRESULT ReadBlobCommand(const char16_t* sql, RowValues** rows, int32_t* count) = 0;
  // Binds the cells in order to "?" parameters (VT_NONE cells are skipped).
  virtual HRESULT WriteColumnDataCommand(const char16_t* sql, ColumnValue* values, int32_t count) = 0;
  // Inserts every row of the query `sql` on this database into
  // `destination_table` of `destination`, column by column (only columns the
  // catalogue schema has for that table, less `skip_names`, with `overrides`).
  virtual HRESULT CopyTableResult(const char16_t* sql, const char16_t* destination_table,
                                  IZNTinyDB* destination, const RowValues* overrides,
                                  const char* const* skip_names, int32_t skip_count) = 0;

  // New views bound to this database (no reference is added); null when
  // memory runs out. Release the view before the database.
  virtual IZNTinyView* CreateView() = 0;
  virtual IZNTinyViewEx* CreateViewEx() = 0;

  // Beyond the fixed slots above. True while SQLite holds a transaction open
  // on the connection: after a failed EndTransaction, whether it can still
  // be committed (false when SQLite rolled it back by itself).
  virtual bool InTransaction() { return false; }
  // A write refused because another connection was writing, while this one
  // had only read in its transaction, makes the object end that transaction
  // (nothing was written) and begin another that holds the file for writing,
  // once the writer let go. True once after that: the task that met the
  // refusal can run again from its start, reading afresh. With `bRunAgain`
  // the refusal is forgotten (the task runs again and reports for itself);
  // without it, it stays for the next commit to report. Until this is
  // called, writes are refused. False when nothing of the kind happened.
  virtual bool TakeRetry(bool bRunAgain) { return false; }
  // CreateDatabase for a file this process writes out and nobody reads
  // before it is closed (an export's result). When the file is new and the
  // trace is off, its rollback journal is kept in memory and its commits are
  // not synced one by one; CloseDatabase then syncs the file once before it
  // reports success; whole tables copied into it may be committed as soon as
  // they are copied. The stored content is the same as CreateDatabase's.
  virtual HRESULT CreateOutputDatabase(const char16_t* path, int32_t kind) {
    return CreateDatabase(path, kind);
  }

  // ReadBlobCommand of `sql`, with the same rows, cells, statuses and log
  // lines (the text of `sql` is the one logged), for a text that reads every
  // column of rows of one table: "SELECT * FROM <table>", alone or followed
  // by " WHERE ..." (ORDER BY, LIMIT as the text has them). The blobs the
  // named columns hold are read from the file straight into their cells'
  // blocks instead of through the stepped row, which copies each of them
  // once more; a change made earlier in the transaction reads back as it
  // stands. Any other text, or a table whose rowid the text cannot name, is
  // read as ReadBlobCommand reads it. Here: ReadBlobCommand.
  virtual HRESULT ReadLargeBlobCommand(const char16_t* sql, const LargeBlobColumns& large,
                                       RowValues** rows, int32_t* count) {
    (void)large;
    return ReadBlobCommand(sql, rows, count);
  }

  // Lets the open connection read its file through a memory mapping from now
  // until it is closed: a value spanning many pages (an image) is then
  // copied out of the mapping instead of one read call per page. Silent;
  // nothing changes where the mapping cannot be had. The mapped pages count
  // in the process's resident size, and a disk error on one ends the process
  // (SIGBUS) where a read call would fail, so only readers of such values
  // ask for it. Here: nothing.
  virtual void MapFileForReads() {}

  // ReadSQLCommand and WriteSQLCommand of the rendered text of `sql`, with
  // the same rows, statuses and log lines; the implementation may run the
  // shape with its values bound instead of compiling each rendered text.
  // Here: the rendered text.
  virtual HRESULT ReadBoundCommand(const IZNBoundSql& sql, RowCallback callback, void* context) {
    std::string text;
    sql.Render(&text);
    return ReadSQLCommand(text.c_str(), callback, context);
  }
  virtual HRESULT WriteBoundCommand(const IZNBoundSql& sql) {
    std::string text;
    sql.Render(&text);
    return WriteSQLCommand(text.c_str());
  }

 protected:
  ~IZNTinyDB() = default;
};

// Longest path OpenDatabase takes, in UTF-16 code units.
constexpr uint32_t kDBMaxPath = 259;

// A new, unopened database object holding one reference. It loads the SQLite
// library named by the process-wide path (InitSQLiteDllPath) now.
IZNTinyDB* CreateZNTinyDB();

// Sets the process-wide SQLite library path; null selects the default:
// <folder of the host executable>/Vesk/libsqlite3.so.0 when that file exists,
// else "libsqlite3.so.0" for the system's library. Affects database objects
// constructed afterwards. A path of 260 characters or more is refused (logged)
// and the previous path kept.
void InitSQLiteDllPath(const char16_t* path);

// Gives up one reference to `db` unless it is the last one; false, with
// nothing done, when it is the last or `db` is not made by CreateZNTinyDB.
// Lets a thread that took a reference give it back without closing the
// database on that thread.
bool ReleaseUnlessLast(IZNTinyDB* db);

// True when ending the running transaction and beginning the next
// (EndTransaction, BeginTransaction) would change nothing, in the file or in
// the object: the transaction has neither read nor written, nothing failed
// in it, and no statement is running on the object now (it is not waited
// for: false instead). False when `db` is not made by CreateZNTinyDB. Says
// nothing about the log lines those calls write.
bool CommitWouldChangeNothing(IZNTinyDB* db);

// A new GUID in registry form, 38 characters with braces; empty on failure.
std::u16string CreateGuidString();
