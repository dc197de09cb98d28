// Statements that carry typed values: a blob bound to "@pa1", rows read as
// typed cells, typed parameters, the copy of a query's rows into a table of
// another database, and the whole-database backup.
//
// These statements are compiled with sqlite3_prepare and stepped. Values are
// bound static (SQLite keeps only the pointer), which is sound because every
// statement runs to its end before the data it points to is released.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/row_cells.h"
#include "db/schema.h"
#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/block_pool.h"
#include "platform/clock.h"
#include "platform/utf.h"

namespace {

using row_cells::CopyColumnName;
using row_cells::kNameCapacity;
using row_cells::Prepare;
using row_cells::StatementTimer;

// Texts of this many bytes or more do not fit SQLite's int lengths.
constexpr size_t kMaxTextLength = INT_MAX;

// The table's optional entry points: statement reuse in the copy (reset) and
// REAL values copied without the 15-digit round trip through text. Null when
// the library lacks them; the copy then works statement by statement.
struct CopyEntryPoints {
  decltype(&::sqlite3_reset) pReset = nullptr;
  decltype(&::sqlite3_column_double) pColumnDouble = nullptr;

  explicit CopyEntryPoints(const SQLiteEntryPoints& api)
      : pReset(api.m_psqlite3_reset), pColumnDouble(api.m_psqlite3_column_double) {}
};

void StepToEnd(const SQLiteEntryPoints& api, sqlite3_stmt* stmt) {
  while (SQLITE_CALL(api, sqlite3_step, stmt) == SQLITE_ROW) {
  }
}

// Binds the cells in order to the parameters numbered from 1. VT_NONE and
// unknown kinds take no parameter. A value that cannot be bound (a text of
// INT_MAX bytes or more, a blob of negative size) keeps its parameter and
// leaves it NULL; binding the NULL also clears a reused statement's old value.
void BindColumns(const SQLiteEntryPoints& api, sqlite3_stmt* stmt, const ColumnValue* values,
                 int32_t count) {
  int index = 1;
  for (int32_t i = 0; i < count; ++i) {
    const ColumnValue& value = values[i];
    switch (value.vt) {
      case VT_INT32:
        SQLITE_CALL(api, sqlite3_bind_int, stmt, index, value.nValue);
        break;
      case VT_DOUBLE:
        SQLITE_CALL(api, sqlite3_bind_double, stmt, index, value.dValue);
        break;
      case VT_INT64:
        SQLITE_CALL(api, sqlite3_bind_int64, stmt, index, static_cast<sqlite3_int64>(value.llValue));
        break;
      case VT_TEXT: {
        size_t length = value.pszText ? std::strlen(value.pszText) : 0;
        if (length >= kMaxTextLength) {
          LogA("[CZNTinyDB] WriteColumnDataCommand error - INT_MAX of string reached, skipped writing text\n");
          SQLITE_CALL(api, sqlite3_bind_text, stmt, index, nullptr, 0, SQLITE_STATIC);
        } else {
          SQLITE_CALL(api, sqlite3_bind_text, stmt, index, value.pszText, static_cast<int>(length),
                      SQLITE_STATIC);
        }
        break;
      }
      case VT_BLOB:
        // SQLite would read a negative size as "up to a terminator" and run
        // past the caller's bytes.
        if (value.blob.nSize < 0) {
          LogA("[CZNTinyDB] WriteColumnDataCommand error - negative blob size, skipped writing blob\n");
          SQLITE_CALL(api, sqlite3_bind_blob, stmt, index, nullptr, 0, SQLITE_STATIC);
        } else {
          SQLITE_CALL(api, sqlite3_bind_blob, stmt, index, value.blob.pData, value.blob.nSize,
                      SQLITE_STATIC);
        }
        break;
      default:
        continue;
    }
    ++index;
  }
}

bool OnlyBlanks(const char* text) {
  if (!text) return true;
  for (; *text; ++text) {
    if (*text != ' ' && (*text < '\t' || *text > '\r')) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CopyTableResult
// ---------------------------------------------------------------------------

// What a query column becomes in every row; fixed by its name, so decided
// once per query.
struct CopyColumn {
  enum class Rule : uint8_t { kLeftOut, kOverride, kByType };
  Rule rule = Rule::kLeftOut;
  bool bUnsupportedOverride = false;  // logged each row
  ColumnValue templ{};                // the name; for overrides the kind and value
};

// The cells of one row and the private copies of its texts and blobs. Texts
// and blobs are kept as offsets into `bytes` while the row is built and
// turned into pointers by Finish, so the buffer may grow meanwhile.
struct CopyRow {
  std::vector<ColumnValue> cells;
  std::vector<int64_t> offsets;  // -1: no private copy (null pointer)
  std::string bytes;
  std::string shape;  // per cell: 1 when the INSERT names it

  void Finish() {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (offsets[i] < 0) continue;
      char* p = bytes.data() + offsets[i];
      if (cells[i].vt == VT_TEXT)
        cells[i].pszText = p;
      else
        cells[i].blob.pData = p;
    }
  }
};

bool NameListed(const char* name, const char* const* names, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (names[i] && std::strcmp(names[i], name) == 0) return true;
  }
  return false;
}

const ColumnValue* FindOverride(const RowValues* overrides, const char* name) {
  if (!overrides || !overrides->pColumns) return nullptr;
  const size_t length = std::strlen(name);
  for (int32_t i = 0; i < overrides->nCount; ++i) {
    const ColumnValue& candidate = overrides->pColumns[i];
    if (strnlen(candidate.szName, kNameCapacity) == length &&
        std::memcmp(candidate.szName, name, length) == 0)
      return &candidate;
  }
  return nullptr;
}

std::vector<CopyColumn> PlanCopy(const SQLiteEntryPoints& api, sqlite3_stmt* query,
                                 const char16_t* destination_table, const RowValues* overrides,
                                 const char* const* skip_names, int32_t skip_count) {
  const int count = SQLITE_CALL(api, sqlite3_column_count, query);
  std::vector<CopyColumn> plan(count > 0 ? static_cast<size_t>(count) : 0);
  std::u16string wide_name;
  for (int i = 0; i < count; ++i) {
    CopyColumn& column = plan[i];
    const char* name = SQLITE_CALL(api, sqlite3_column_name, query, i);
    if (!name) name = "";
    CopyColumnName(name, column.templ.szName);
    column.templ.vt = VT_NONE;
    // The whole name is tested, so a name too long for a cell (no schema
    // column is) is left out rather than matched by its cut form.
    wide_name.clear();
    platform::AppendUtf8ToUtf16(name, &wide_name);
    if (!destination_table || !IsSchemaColumn(destination_table, wide_name.c_str())) continue;
    if (NameListed(name, skip_names, skip_count)) continue;
    if (const ColumnValue* value = FindOverride(overrides, name)) {
      column.rule = CopyColumn::Rule::kOverride;
      column.templ.vt = value->vt;
      if (value->vt == VT_INT32)
        column.templ.nValue = value->nValue;
      else if (value->vt == VT_DOUBLE)
        column.templ.dValue = value->dValue;
      else
        column.bUnsupportedOverride = true;
      // A kind the INSERT would name but no parameter would take shifts every
      // later value one column over; it writes NULL like the other kinds.
      if (value->vt < VT_INT32 || value->vt > VT_INT64) column.templ.vt = VT_TEXT;
      continue;
    }
    column.rule = CopyColumn::Rule::kByType;
  }
  return plan;
}

void AppendCopy(CopyRow* row, size_t cell, const void* data, size_t size, bool terminate) {
  row->offsets[cell] = static_cast<int64_t>(row->bytes.size());
  row->bytes.append(static_cast<const char*>(data), size);
  if (terminate) row->bytes.push_back('\0');
}

// Builds the cells of the current row of `query` by the plan.
void BuildCopyRow(const SQLiteEntryPoints& api, const CopyEntryPoints& extra, sqlite3_stmt* query,
                  const std::vector<CopyColumn>& plan, CopyRow* row) {
  const size_t count = plan.size();
  row->cells.resize(count);
  row->offsets.assign(count, -1);
  row->bytes.clear();
  row->shape.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const CopyColumn& column = plan[i];
    ColumnValue& cell = row->cells[i];
    cell = column.templ;
    if (column.rule == CopyColumn::Rule::kOverride && column.bUnsupportedOverride)
      LogA("[Err] Doesn't support the vt yet!");
    if (column.rule == CopyColumn::Rule::kByType) {
      const int index = static_cast<int>(i);
      switch (SQLITE_CALL(api, sqlite3_column_type, query, index)) {
        case SQLITE_INTEGER:
          cell.vt = VT_INT64;
          cell.llValue = SQLITE_CALL(api, sqlite3_column_int64, query, index);
          break;
        case SQLITE_FLOAT:
          cell.vt = VT_DOUBLE;
          if (extra.pColumnDouble) {
            cell.dValue = extra.pColumnDouble(query, index);
          } else {
            const char* text =
                reinterpret_cast<const char*>(SQLITE_CALL(api, sqlite3_column_text, query, index));
            if (text)
              cell.dValue = std::atof(text);
            else
              cell.vt = VT_NONE;
          }
          break;
        case SQLITE_TEXT: {
          const char* text =
              reinterpret_cast<const char*>(SQLITE_CALL(api, sqlite3_column_text, query, index));
          if (!text) break;
          const size_t length = static_cast<size_t>(SQLITE_CALL(api, sqlite3_column_bytes, query, index));
          cell.vt = VT_TEXT;
          if (length >= kMaxTextLength) {
            LogA("[CZNTinyDB] CopyTableResult error - INT_MAX of string reached, skipped writing text\n");
          } else {
            AppendCopy(row, i, text, length, true);
          }
          break;
        }
        case SQLITE_BLOB: {
          const void* data = SQLITE_CALL(api, sqlite3_column_blob, query, index);
          const int size = SQLITE_CALL(api, sqlite3_column_bytes, query, index);
          // SQLite gives no pointer for an empty blob; it is still a blob,
          // not a NULL, in the copy.
          if (size < 0 || (!data && size > 0)) break;
          cell.vt = VT_BLOB;
          cell.blob.nSize = size;
          AppendCopy(row, i, data, static_cast<size_t>(size), false);
          break;
        }
        default:
          break;
      }
    }
    row->shape[i] = cell.vt == VT_NONE ? '\0' : '\1';
  }
}

// "INSERT INTO <table>(<a>,<b>) VALUES(?,?)" over the cells the shape names.
std::string BuildInsert(const std::string& table, const CopyRow& row) {
  std::string sql = "INSERT INTO ";
  sql += table;
  sql += '(';
  size_t named = 0;
  for (size_t i = 0; i < row.cells.size(); ++i) {
    if (!row.shape[i]) continue;
    if (named++ > 0) sql += ',';
    sql += row.cells[i].szName;
  }
  sql += ") VALUES(";
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) sql += ',';
    sql += '?';
  }
  sql += ')';
  return sql;
}

// Runs the INSERTs of a copy on a destination CZNTinyDB exactly as its
// WriteColumnDataCommand would (exclusive lock, the same log lines, the mapped
// status), but keeps each distinct statement compiled for the rows that
// follow instead of compiling one per row.
class CachedInserter {
 public:
  CachedInserter(const SQLiteEntryPoints& api, decltype(&::sqlite3_reset) reset, sqlite3* db,
                 platform::NamedRWLock* lock, const char* base_name, std::string table)
      : m_api(api), m_pReset(reset), m_pDB(db), m_pLock(lock), m_pszBaseName(base_name),
        m_strTable(std::move(table)) {}

  ~CachedInserter() {
    for (Entry& entry : m_entries) SQLITE_CALL(m_api, sqlite3_finalize, entry.stmt);
  }

  CachedInserter(const CachedInserter&) = delete;
  CachedInserter& operator=(const CachedInserter&) = delete;

  void Insert(const CopyRow& row) {
    int rc;
    {
      ExclusiveLock lock(m_pLock);
      LogA("[CZNTinyDB] Enter WriteColumnDataCommand - %s\n", m_pszBaseName);
      StatementTimer timer;
      const char* sql;
      std::string fresh;
      Entry* entry = Find(row.shape);
      if (entry) {
        sql = entry->sql.c_str();
        rc = Run(entry->stmt, row);
      } else {
        fresh = BuildInsert(m_strTable, row);
        sqlite3_stmt* stmt;
        rc = Prepare(m_api, m_pDB, fresh.c_str(), static_cast<int>(fresh.size()), &stmt);
        if (rc == SQLITE_OK && stmt) {
          rc = Run(stmt, row);
          entry = Add(row.shape, std::move(fresh), stmt);
          sql = entry->sql.c_str();
        } else {
          sql = fresh.c_str();
        }
      }
      timer.Stop();
      timer.LogStatement(sql);
      if (rc != SQLITE_OK) LogA("[CZNTinyDB] Error SQL : %s\n", sql);
    }
    if (rc != SQLITE_OK) MapSQLiteResult(rc);
  }

 private:
  static constexpr size_t kMaxStatements = 8;

  struct Entry {
    std::string shape;
    std::string sql;
    sqlite3_stmt* stmt;
    uint64_t nLastUse;
  };

  // Binds, runs and rewinds; the rewind reports the run's result as finalize
  // would.
  int Run(sqlite3_stmt* stmt, const CopyRow& row) {
    BindColumns(m_api, stmt, row.cells.data(), static_cast<int32_t>(row.cells.size()));
    StepToEnd(m_api, stmt);
    return m_pReset(stmt);
  }

  Entry* Find(const std::string& shape) {
    if (m_pLast && m_pLast->shape == shape) {
      m_pLast->nLastUse = ++m_nClock;
      return m_pLast;
    }
    for (Entry& entry : m_entries) {
      if (entry.shape == shape) {
        entry.nLastUse = ++m_nClock;
        m_pLast = &entry;
        return &entry;
      }
    }
    return nullptr;
  }

  Entry* Add(const std::string& shape, std::string sql, sqlite3_stmt* stmt) {
    Entry* slot;
    if (m_entries.size() < kMaxStatements) {
      m_entries.reserve(kMaxStatements);
      slot = &m_entries.emplace_back();
    } else {
      slot = &m_entries[0];
      for (Entry& entry : m_entries)
        if (entry.nLastUse < slot->nLastUse) slot = &entry;
      SQLITE_CALL(m_api, sqlite3_finalize, slot->stmt);
    }
    slot->shape = shape;
    slot->sql = std::move(sql);
    slot->stmt = stmt;
    slot->nLastUse = ++m_nClock;
    m_pLast = slot;
    return slot;
  }

  const SQLiteEntryPoints& m_api;
  decltype(&::sqlite3_reset) m_pReset;
  sqlite3* m_pDB;
  platform::NamedRWLock* m_pLock;
  const char* m_pszBaseName;
  std::string m_strTable;
  std::vector<Entry> m_entries;  // reserved once: entries never move
  Entry* m_pLast = nullptr;
  uint64_t m_nClock = 0;
};

// The INSERTs of a copy on any other IZNTinyDB: its own
// WriteColumnDataCommand, one call per row.
class InterfaceInserter {
 public:
  InterfaceInserter(IZNTinyDB* destination, std::string table)
      : m_pDestination(destination), m_strTable(std::move(table)) {}

  void Insert(CopyRow& row) {
    if (row.shape != m_strShape) {
      m_strShape = row.shape;
      m_wstrSql = platform::Utf8ToUtf16(BuildInsert(m_strTable, row));
    }
    m_pDestination->WriteColumnDataCommand(m_wstrSql.c_str(), row.cells.data(),
                                           static_cast<int32_t>(row.cells.size()));
  }

 private:
  IZNTinyDB* m_pDestination;
  std::string m_strTable;
  std::string m_strShape;
  std::u16string m_wstrSql;
};

}  // namespace

// ---------------------------------------------------------------------------

bool IsSchemaColumn(const char16_t* table, const char16_t* column) {
  if (!table || !column) return false;
  const std::u16string_view table_name(table);
  const std::u16string_view column_name(column);
  for (const db_schema::TableDef& def : db_schema::TablesOfKind(DB_KIND_CATALOGUE)) {
    if (table_name != def.pwzName) continue;
    for (int32_t i = 0; i < def.nColumns; ++i) {
      if (column_name == def.pColumns[i].pwzName) return true;
    }
  }
  return false;
}

HRESULT CZNTinyDB::Backup(IZNTinyDB* destination) {
  if (!destination) return E_INVALIDARG;
  UseGuard use(m_csUse);
  // The connections of both objects must come from one loaded library.
  auto* target = dynamic_cast<CZNTinyDB*>(destination);
  std::unique_lock<std::recursive_mutex> target_use;
  if (target) target_use = std::unique_lock<std::recursive_mutex>(target->m_csUse);
  sqlite3* target_db =
      target && target->m_sqlite.hModule == m_sqlite.hModule ? target->m_pDB : nullptr;
  // Neither side keeps statements across a copy of the whole file.
  m_Statements.Clear();
  if (target) target->m_Statements.Clear();
  sqlite3_backup* backup = nullptr;
  if (!m_sqlite.m_psqlite3_backup_init)
    LogA(sqlite_missing::sqlite3_backup_init);
  else if (target_db && m_pDB)
    backup = m_sqlite.m_psqlite3_backup_init(target_db, "main", m_pDB, "main");
  if (!backup) {
    LogA("[CZNTinyDB] Error!! sqlite3_backup_init() fail!");
    return E_FAIL;
  }
  // A copy cut short (full disk, busy destination) must not pass for one.
  int step = SQLITE_CALL(m_sqlite, sqlite3_backup_step, backup, -1);
  int finish = SQLITE_CALL(m_sqlite, sqlite3_backup_finish, backup);
  int rc = (step == SQLITE_DONE || step == SQLITE_OK) ? finish : step;
  if (rc != SQLITE_OK) {
    LogA("[CZNTinyDB] Error!! backup of %s failed (err = %d)\n", m_strBaseName.c_str(), rc);
    return MapSQLiteResult(rc);
  }
  return S_OK;
}

HRESULT CZNTinyDB::WriteBlobCommand(const char16_t* sql, const void* data, int32_t size) {
  if (!sql) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql[0] == u'\0') return E_FAIL;
  if (WritesHeldForRetry()) return E_ACCESSDENIED;
  if (size < 0) return E_INVALIDARG;
  int rc;
  {
    ExclusiveLock lock(m_pLock.get());
    LogA("[CZNTinyDB] Enter WriteBlobCommand - %s\n", m_strBaseName.c_str());
    Utf8Sql text(this, sql);
    StatementTimer timer;
    sqlite3_stmt* stmt;
    rc = Prepare(m_sqlite, m_pDB, text.c_str(), text.size(), &stmt);
    if (rc == SQLITE_OK && stmt) {
      // Without "@pa1" the index is 0 and the bind fails without effect.
      int index = SQLITE_CALL(m_sqlite, sqlite3_bind_parameter_index, stmt, "@pa1");
      SQLITE_CALL(m_sqlite, sqlite3_bind_blob, stmt, index, data, size, SQLITE_STATIC);
      StepToEnd(m_sqlite, stmt);
      rc = SQLITE_CALL(m_sqlite, sqlite3_finalize, stmt);
    }
    timer.Stop();
    timer.LogStatement(text.c_str());
    if (rc != SQLITE_OK) LogA("[CZNTinyDB] Error SQL : %s\n", text.c_str());
    LogA("[CZNTinyDB] Leave WriteBlobCommand - %s\n", m_strBaseName.c_str());
  }
  return StatementResult(rc, true);
}

HRESULT CZNTinyDB::WriteColumnDataCommand(const char16_t* sql, ColumnValue* values, int32_t count) {
  if (!sql) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql[0] == u'\0' || !values) return E_FAIL;
  if (WritesHeldForRetry()) return E_ACCESSDENIED;
  int rc;
  {
    ExclusiveLock lock(m_pLock.get());
    LogA("[CZNTinyDB] Enter WriteColumnDataCommand - %s\n", m_strBaseName.c_str());
    Utf8Sql text(this, sql);
    StatementTimer timer;
    // One text with ever new values (an import writing row after row) is
    // compiled once and kept with the connection's other statements.
    StatementCache::Entry* entry = nullptr;
    if (m_bReuseStatements && m_sqlite.m_psqlite3_reset &&
        text.size() <= StatementCache::kMaxTextBytes) {
      entry = m_Statements.Lease(std::string_view(text.c_str(), text.size()));
      if (!entry) {
        sqlite3_stmt* fresh = nullptr;
        const char* tail = nullptr;
        if (m_sqlite.m_psqlite3_prepare_v2(m_pDB, text.c_str(), static_cast<int>(text.size() + 1),
                                           &fresh, &tail) == SQLITE_OK &&
            fresh && OnlyBlanks(tail)) {
          entry = m_Statements.Add(std::string_view(text.c_str(), text.size()), fresh);
          if (!entry) m_sqlite.m_psqlite3_finalize(fresh);
        } else if (fresh) {
          m_sqlite.m_psqlite3_finalize(fresh);
        }
      }
    }
    if (entry) {
      sqlite3_stmt* stmt = entry->pStmt;
      BindColumns(m_sqlite, stmt, values, count);
      StepToEnd(m_sqlite, stmt);
      // The status of the last step, as finalize would give it.
      rc = m_sqlite.m_psqlite3_reset(stmt);
      // The kept statement must not point at the caller's texts and blobs,
      // and its next run starts from NULL where its cells do not reach.
      if (m_sqlite.m_psqlite3_clear_bindings) {
        m_sqlite.m_psqlite3_clear_bindings(stmt);
      } else {
        for (int index = 1;
             m_sqlite.m_psqlite3_bind_text(stmt, index, nullptr, 0, SQLITE_STATIC) == SQLITE_OK;
             ++index) {
        }
      }
      m_Statements.Return(entry, rc == SQLITE_OK);
    } else {
      sqlite3_stmt* stmt;
      rc = Prepare(m_sqlite, m_pDB, text.c_str(), text.size(), &stmt);
      if (rc == SQLITE_OK && stmt) {
        BindColumns(m_sqlite, stmt, values, count);
        StepToEnd(m_sqlite, stmt);
        rc = SQLITE_CALL(m_sqlite, sqlite3_finalize, stmt);
      }
    }
    timer.Stop();
    timer.LogStatement(text.c_str());
    if (rc != SQLITE_OK) LogA("[CZNTinyDB] Error SQL : %s\n", text.c_str());
  }
  return StatementResult(rc, true);
}

HRESULT CZNTinyDB::CopyTableResult(const char16_t* sql, const char16_t* destination_table,
                                   IZNTinyDB* destination, const RowValues* overrides,
                                   const char* const* skip_names, int32_t skip_count) {
  if (!sql) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql[0] == u'\0' || !destination || (skip_count > 0 && !skip_names))
    return E_FAIL;
  if (skip_count < 0) skip_count = 0;
  // The cached inserter below works on the destination's connection
  // directly. Taken before any file lock, like every object's own.
  std::unique_lock<std::recursive_mutex> target_use;
  if (auto* target = dynamic_cast<CZNTinyDB*>(destination))
    target_use = std::unique_lock<std::recursive_mutex>(target->m_csUse);
  // A whole table into the same table: SQLite may copy it by itself. The
  // columns are the query's, as the rows would be built.
  if (auto* target = dynamic_cast<CZNTinyDB*>(destination);
      target && destination_table && !overrides && skip_count == 0 && !diag::Enabled() &&
      std::u16string_view(sql) == u"SELECT * FROM " + std::u16string(destination_table)) {
    std::vector<std::string> columns;
    {
      SharedLock lock(m_pLock.get());
      Utf8Sql text(this, sql);
      sqlite3_stmt* query;
      if (Prepare(m_sqlite, m_pDB, text.c_str(), text.size(), &query) == SQLITE_OK && query) {
        for (const CopyColumn& column :
             PlanCopy(m_sqlite, query, destination_table, nullptr, nullptr, 0))
          if (column.rule == CopyColumn::Rule::kByType) columns.emplace_back(column.templ.szName);
        SQLITE_CALL(m_sqlite, sqlite3_finalize, query);
      }
    }
    if (CopyTableDirectly(target, destination_table, columns)) return S_OK;
  }
  int rc;
  Utf8Sql text(this, sql);
  StatementTimer timer;
  {
    // Rows are read under this file's shared lock and inserted with it
    // released: holding it while waiting for the destination's exclusive
    // lock deadlocks against a copy the other way between the same two
    // files, or, for a copy into this file, against any writer waiting for
    // it in another process.
    std::optional<SharedLock> lock(std::in_place, m_pLock.get());
    LogA("[CZNTinyDB] Enter CopyTableResult - %s\n", m_strBaseName.c_str());
    timer.Start();
    sqlite3_stmt* query;
    rc = Prepare(m_sqlite, m_pDB, text.c_str(), text.size(), &query);
    if (rc == SQLITE_OK && query) {
      const std::vector<CopyColumn> plan =
          PlanCopy(m_sqlite, query, destination_table, overrides, skip_names, skip_count);
      const CopyEntryPoints extra(m_sqlite);
      std::string table =
          destination_table ? platform::Utf16ToUtf8(destination_table) : std::string();

      // The destination's own statements, kept compiled across rows, when it
      // is one of ours and its library can rewind a statement.
      auto* target = dynamic_cast<CZNTinyDB*>(destination);
      std::optional<CopyEntryPoints> target_extra;
      if (target && target->IsOpen()) target_extra.emplace(target->m_sqlite);
      std::optional<CachedInserter> cached;
      std::optional<InterfaceInserter> generic;
      if (target_extra && target_extra->pReset) {
        cached.emplace(target->m_sqlite, target_extra->pReset, target->m_pDB,
                       target->m_pLock.get(), target->m_strBaseName.c_str(), std::move(table));
      } else {
        generic.emplace(destination, std::move(table));
      }
      auto insert = [&](CopyRow& row) {
        row.Finish();
        if (cached)
          cached->Insert(row);
        else
          generic->Insert(row);
      };

      // The query is read to its end before anything is inserted: rows
      // inserted into the table being read would be read again (and copied
      // again, without end), and the read must not hold this file while
      // the inserts wait for the destination (see the lock above).
      std::vector<CopyRow> buffered;
      while (SQLITE_CALL(m_sqlite, sqlite3_step, query) == SQLITE_ROW)
        BuildCopyRow(m_sqlite, extra, query, plan, &buffered.emplace_back());
      // Ends the read, releasing the file for writers; a failed read still
      // fails the copy below.
      const int read_rc = extra.pReset ? extra.pReset(query) : SQLITE_OK;
      lock.reset();
      // So does SQLite's own read lock, which a transaction that has only
      // read keeps to its end: the destination's commit in another process
      // copying the other way would wait for it, while this copy's commit
      // waits for that process's read of the destination.
      if (extra.pReset) EndReadOnlyTransaction();
      // And the destination starts writing holding nothing: SQLite refuses
      // at once, without waiting, a write of a transaction that has read
      // while another connection holds the file for writing, and each row
      // would be lost.
      if (target) target->EndReadOnlyTransaction();
      for (CopyRow& row : buffered) insert(row);
      // The destination's statements go before the query's result is taken.
      cached.reset();
      rc = SQLITE_CALL(m_sqlite, sqlite3_finalize, query);
      if (rc == SQLITE_OK) rc = read_rc;
    }
    timer.Stop();
    if (rc != SQLITE_OK) LogA("[CZNTinyDB] Error SQL : %s\n", text.c_str());
  }
  timer.LogStatement(text.c_str());
  return rc == SQLITE_OK ? S_OK : MapSQLiteResult(rc);
}
