// Rows read as typed cells: ReadBlobCommand, and ReadLargeBlobCommand, which
// reads the large blobs of a table's rows straight from the file.
//
// Stepping a row loads each of its blobs into a value of SQLite's own, which
// the cell then copies into its block. For a blob of overflow pages that
// load is a full copy. ReadLargeBlobCommand therefore runs, in place of
// "SELECT * FROM <table> ...", the same rows with each large column replaced
// by its type, which SQLite answers from the row's header, plus the rowid.
// The value of a large column is then read into its cell's block through an
// incremental blob handle, moved from row to row, while the statement still
// holds the row, so it reads the very value the row has (also one written
// earlier in the transaction); SQLite copies it from its cache or, when the
// cache holds no change, from the file.
//
// The columns "SELECT *" gives are learnt from the caller's statement once
// per table and kept with the schema version they were read at; a later
// read checks the version once it holds its rows and compiles nothing else.
//
// Anything the replacement cannot reproduce exactly goes the plain way with
// the caller's own statement: a text of another form, a column named like
// the rowid, another schema, a number in a large column, a failed compile
// or blob read, an error after a row was read. So rows, cells, statuses and
// log lines are the plain read's.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/row_cells.h"
#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/block_pool.h"

namespace {

using row_cells::CellName;
using row_cells::RowFill;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// `table`."`column`", the quotes of the name doubled. Qualified, so a name
// that is no column fails the compile instead of reading as a text.
void AppendColumn(std::string_view table, std::string_view column, std::string* out) {
  out->append(table);
  out->append(".\"");
  for (char c : column) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// "SELECT * FROM <table>" then nothing, " WHERE ...", " ORDER BY ..." or
// " LIMIT ...": the rest in *tail. False for any other text.
bool SplitTableRead(std::string_view sql, const LargeBlobColumns& large, std::string_view* tail) {
  if (!large.pszTable || !IsPlainName(large.pszTable) || large.nColumns <= 0 || !large.ppszColumns)
    return false;
  const std::string_view table(large.pszTable);
  constexpr std::string_view kHead = "SELECT * FROM ";
  if (sql.substr(0, kHead.size()) != kHead || sql.substr(kHead.size(), table.size()) != table)
    return false;
  *tail = sql.substr(kHead.size() + table.size());
  return tail->empty() || tail->substr(0, 7) == " WHERE " || tail->substr(0, 10) == " ORDER BY " ||
         tail->substr(0, 7) == " LIMIT ";
}

// The statement run in place of the caller's, and where each of the
// caller's columns is found in its rows.
struct LargeBlobPlan {
  struct Slot {
    int nColumn;  // the value, or for a large column its type
    int nLarge;   // index among the large columns, or -1
  };
  std::string strSql;
  std::vector<Slot> slots;
  std::vector<const char*> largeNames;  // into the names the plan was made of
  int nRowidColumn = 0;
};

// The plan for the columns `names` of `large.pszTable` and the rest of the
// caller's text; false when no large column is among them or one is named
// like the rowid.
bool BuildPlan(const std::vector<std::string>& names, const LargeBlobColumns& large,
               std::string_view tail, LargeBlobPlan* plan) {
  const std::string_view table(large.pszTable);
  plan->strSql.assign("SELECT ");
  plan->slots.clear();
  plan->largeNames.clear();
  int next = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view column(names[i]);
    if (SameName(column, "_rowid_")) return false;
    bool is_large = false;
    for (int32_t k = 0; k < large.nColumns && !is_large; ++k)
      is_large = large.ppszColumns[k] && SameName(column, large.ppszColumns[k]);
    if (i > 0) plan->strSql.push_back(',');
    if (is_large) {
      plan->slots.push_back({next, static_cast<int>(plan->largeNames.size())});
      plan->largeNames.push_back(names[i].c_str());
      // The type comes from the row's header; the blob is not loaded.
      plan->strSql.append("typeof(");
      AppendColumn(table, column, &plan->strSql);
      plan->strSql.push_back(')');
    } else {
      plan->slots.push_back({next, -1});
      AppendColumn(table, column, &plan->strSql);
    }
    ++next;
  }
  if (plan->largeNames.empty()) return false;
  plan->nRowidColumn = next;
  plan->strSql.push_back(',');
  plan->strSql.append(table);
  plan->strSql.append("._rowid_ FROM ");
  plan->strSql.append(table);
  plan->strSql.append(tail);
  return true;
}

// The incremental blob handles of one read, one per large column, each
// moved from row to row; closed at the end.
class BlobHandles {
 public:
  BlobHandles(const SQLiteEntryPoints& api, sqlite3* db, const char* table, size_t count)
      : m_api(api), m_pDB(db), m_pszTable(table), m_handles(count, nullptr) {}
  ~BlobHandles() {
    for (sqlite3_blob* handle : m_handles) {
      if (handle) m_api.m_psqlite3_blob_close(handle);
    }
  }
  BlobHandles(const BlobHandles&) = delete;
  BlobHandles& operator=(const BlobHandles&) = delete;

  // The value of `column` in row `rowid`, ready to be read; null when it
  // cannot be opened.
  sqlite3_blob* Open(size_t index, const char* column, sqlite3_int64 rowid) {
    sqlite3_blob*& handle = m_handles[index];
    const int rc = handle ? m_api.m_psqlite3_blob_reopen(handle, rowid)
                          : m_api.m_psqlite3_blob_open(m_pDB, "main", m_pszTable, column, rowid, 0, &handle);
    return rc == SQLITE_OK ? handle : nullptr;
  }

 private:
  const SQLiteEntryPoints& m_api;
  sqlite3* m_pDB;
  const char* m_pszTable;
  std::vector<sqlite3_blob*> m_handles;
};

bool HasBlobEntryPoints(const SQLiteEntryPoints& api) {
  return api.m_psqlite3_blob_open && api.m_psqlite3_blob_reopen && api.m_psqlite3_blob_bytes &&
         api.m_psqlite3_blob_read && api.m_psqlite3_blob_close && api.m_psqlite3_prepare_v2 &&
         api.m_psqlite3_column_count && api.m_psqlite3_column_name && api.m_psqlite3_step &&
         api.m_psqlite3_column_type && api.m_psqlite3_column_int64 && api.m_psqlite3_column_text &&
         api.m_psqlite3_finalize && api.m_psqlite3_stmt_status;
}

// A failure of the first step that the caller's statement would meet the
// same way: the file is not to be had.
bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Fills the cell of a large column from its value in row `rowid`, whose
// type is `type`: a blob as its block, NULL as the empty text, a text (of a
// UTF-8 file) as its bytes, each as ReadCell gives them.
RowFill FillLargeCell(const SQLiteEntryPoints& api, BlobHandles& handles, size_t index,
                      const char* column, sqlite3_int64 rowid, const char* type, bool utf8,
                      const char* name, ColumnValue* cell) {
  const bool blob = type && std::strcmp(type, "blob") == 0;
  const bool text = type && std::strcmp(type, "text") == 0;
  const bool null = type && std::strcmp(type, "null") == 0;
  if (!blob && !(text && utf8) && !null) return RowFill::kGiveUp;
  std::memcpy(cell->szName, name, row_cells::kNameCapacity);
  if (null) {
    auto* empty = new (std::nothrow) char[1];
    if (!empty) return RowFill::kNoMemory;
    empty[0] = '\0';
    cell->vt = VT_TEXT;
    cell->pszText = empty;
    return RowFill::kFilled;
  }
  sqlite3_blob* handle = handles.Open(index, column, rowid);
  if (!handle) return RowFill::kGiveUp;
  const int size = api.m_psqlite3_blob_bytes(handle);
  if (size < 0) return RowFill::kGiveUp;
  void* out = blob ? platform::AllocateBlock(static_cast<size_t>(size))
                   : new (std::nothrow) char[static_cast<size_t>(size) + 1];
  if (!out) return RowFill::kNoMemory;
  if (size > 0 && api.m_psqlite3_blob_read(handle, out, size, 0) != SQLITE_OK) {
    if (blob)
      platform::FreeBlock(out);
    else
      delete[] static_cast<char*>(out);
    return RowFill::kGiveUp;
  }
  if (blob) {
    cell->vt = VT_BLOB;
    cell->blob.nSize = size;
    cell->blob.pData = out;
  } else {
    static_cast<char*>(out)[size] = '\0';
    cell->vt = VT_TEXT;
    cell->pszText = static_cast<char*>(out);
  }
  return RowFill::kFilled;
}

}  // namespace

int64_t CZNTinyDB::ReadSchemaVersion() {
  static constexpr std::string_view kText = "PRAGMA schema_version";
  StatementCache::Entry* entry = m_bReuseStatements ? m_Statements.Lease(kText) : nullptr;
  sqlite3_stmt* stmt = entry ? entry->pStmt : nullptr;
  if (!stmt) {
    if (row_cells::Prepare(m_sqlite, m_pDB, kText.data(), static_cast<int>(kText.size()), &stmt) !=
            SQLITE_OK ||
        !stmt) {
      if (stmt) m_sqlite.m_psqlite3_finalize(stmt);
      return -1;
    }
    if (m_bReuseStatements) entry = m_Statements.Add(kText, stmt);
  }
  int64_t version = -1;
  if (m_sqlite.m_psqlite3_step(stmt) == SQLITE_ROW) version = m_sqlite.m_psqlite3_column_int64(stmt, 0);
  if (entry) {
    m_Statements.Return(entry, m_sqlite.m_psqlite3_reset(stmt) == SQLITE_OK);
  } else {
    m_sqlite.m_psqlite3_finalize(stmt);
  }
  return version;
}

bool CZNTinyDB::StoresUtf8() {
  static constexpr std::string_view kText = "PRAGMA encoding";
  sqlite3_stmt* stmt = nullptr;
  bool utf8 = false;
  if (row_cells::Prepare(m_sqlite, m_pDB, kText.data(), static_cast<int>(kText.size()), &stmt) ==
          SQLITE_OK &&
      stmt && m_sqlite.m_psqlite3_step(stmt) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(m_sqlite.m_psqlite3_column_text(stmt, 0));
    utf8 = name && std::strcmp(name, "UTF-8") == 0;
  }
  if (stmt) m_sqlite.m_psqlite3_finalize(stmt);
  return utf8;
}

bool CZNTinyDB::ReadLargeBlobs(std::string_view sql, const LargeBlobColumns& large,
                               sqlite3_stmt** original, RowValues** rows, int32_t* count, int* rc) {
  *original = nullptr;
  std::string_view tail;
  if (!HasBlobEntryPoints(m_sqlite) || !SplitTableRead(sql, large, &tail)) return false;
  const SQLiteEntryPoints& api = m_sqlite;
  const std::string_view table(large.pszTable);
  size_t known = m_LargeBlobTables.size();
  for (size_t i = 0; i < m_LargeBlobTables.size(); ++i) {
    if (m_LargeBlobTables[i].strTable == table) known = i;
  }
  // The columns: as last seen, checked against the schema version once the
  // rows are held; else those of the caller's statement, compiled for it.
  std::vector<std::string> fresh;
  if (known == m_LargeBlobTables.size()) {
    if (row_cells::Prepare(api, m_pDB, sql.data(), static_cast<int>(sql.size()), original) != SQLITE_OK ||
        !*original) {
      if (*original) api.m_psqlite3_finalize(*original);
      *original = nullptr;
      return false;
    }
    const int columns = api.m_psqlite3_column_count(*original);
    for (int i = 0; i < columns; ++i) {
      const char* name = api.m_psqlite3_column_name(*original, i);
      if (!name) return false;
      fresh.emplace_back(name);
    }
  }
  const bool cached = known < m_LargeBlobTables.size();
  // A copy: the kept entry may go while the rows are read.
  if (cached) fresh = m_LargeBlobTables[known].columns;
  const std::vector<std::string>& names = fresh;
  LargeBlobPlan plan;
  if (names.empty() || !BuildPlan(names, large, tail, &plan)) return false;
  // The statement of the last such read is kept: a payload read again
  // (a browser coming back to a clip) compiles nothing.
  const std::string_view text(plan.strSql);
  StatementCache::Entry* entry = nullptr;
  if (m_bReuseStatements && text.size() <= StatementCache::kMaxTextBytes) entry = m_Statements.Lease(text);
  sqlite3_stmt* stmt = entry ? entry->pStmt : nullptr;
  if (!stmt) {
    if (row_cells::Prepare(api, m_pDB, plan.strSql.c_str(), static_cast<int>(plan.strSql.size()),
                           &stmt) != SQLITE_OK ||
        !stmt) {
      if (stmt) api.m_psqlite3_finalize(stmt);
      // Columns kept from an older schema; the next read learns them anew.
      if (cached) m_LargeBlobTables.erase(m_LargeBlobTables.begin() + static_cast<ptrdiff_t>(known));
      return false;
    }
    if (m_bReuseStatements && text.size() <= StatementCache::kMaxTextBytes) {
      // One kept at a time: the texts name their rows, most are read once.
      if (!m_strLastLargeBlobSql.empty()) {
        if (StatementCache::Entry* last = m_Statements.Lease(m_strLastLargeBlobSql))
          m_Statements.Return(last, false);
        m_strLastLargeBlobSql.clear();
      }
      entry = m_Statements.Add(text, stmt);
      if (entry) m_strLastLargeBlobSql.assign(text);
    }
  }
  const int reprepared = api.m_psqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
  const int expected_columns = plan.nRowidColumn + 1;
  RowValues* array = nullptr;
  int32_t read = *count;
  bool checked = false;
  bool utf8 = false;
  RowFill outcome;
  {
    BlobHandles handles(api, m_pDB, large.pszTable, plan.largeNames.size());
    outcome = row_cells::StepRows(
        api, stmt, row_cells::CellNames{nullptr, &names}, &array, &read,
        [&](ColumnValue* cells, int32_t cell_count, const CellName* cell_names) {
          if (cell_count != static_cast<int32_t>(plan.slots.size()) ||
              api.m_psqlite3_column_count(stmt) != expected_columns)
            return RowFill::kGiveUp;
          if (!checked) {
            // The rows are held now, so the schema they were read with is
            // the one whose version is read here.
            checked = true;
            const int64_t version = ReadSchemaVersion();
            if (version < 0) return RowFill::kGiveUp;
            if (cached) {
              if (m_LargeBlobTables[known].nSchemaVersion != version) return RowFill::kGiveUp;
              utf8 = m_LargeBlobTables[known].bUtf8;
            } else {
              // Compiled anew on its first step: the columns learnt from the
              // caller's statement may be those of an older schema.
              if (api.m_psqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0) != reprepared)
                return RowFill::kGiveUp;
              utf8 = StoresUtf8();
              m_LargeBlobTables.push_back({std::string(table), fresh, version, utf8});
            }
          }
          const sqlite3_int64 rowid = api.m_psqlite3_column_int64(stmt, plan.nRowidColumn);
          for (int32_t i = 0; i < cell_count; ++i) {
            const LargeBlobPlan::Slot& slot = plan.slots[static_cast<size_t>(i)];
            if (slot.nLarge < 0) {
              if (!row_cells::ReadCell(api, stmt, slot.nColumn, cell_names[i].szName, &cells[i]))
                return RowFill::kNoMemory;
              continue;
            }
            const auto* type = reinterpret_cast<const char*>(api.m_psqlite3_column_text(stmt, slot.nColumn));
            const RowFill filled =
                FillLargeCell(api, handles, static_cast<size_t>(slot.nLarge),
                              plan.largeNames[static_cast<size_t>(slot.nLarge)], rowid, type, utf8,
                              cell_names[i].szName, &cells[i]);
            if (filled != RowFill::kFilled) return filled;
          }
          return RowFill::kFilled;
        });
  }
  // The result of the last step, as finalize would give it.
  int result = entry ? api.m_psqlite3_reset(stmt) : api.m_psqlite3_finalize(stmt);
  if (entry) m_Statements.Return(entry, result == SQLITE_OK);
  if (outcome == RowFill::kNoMemory) {
    if (result == SQLITE_OK) result = SQLITE_NOMEM;
  } else if (outcome == RowFill::kGiveUp || (result != SQLITE_OK && !(read == 0 && IsBusy(result)))) {
    // Where the file or the rows surprised the replacement, the caller's
    // statement reads them and gives its own result; the columns are learnt
    // anew by the next read.
    FreeRowValues(array, array ? read : 0);
    if (cached) m_LargeBlobTables.erase(m_LargeBlobTables.begin() + static_cast<ptrdiff_t>(known));
    return false;
  }
  if (*original) {
    api.m_psqlite3_finalize(*original);
    *original = nullptr;
  }
  if (array) {
    *rows = array;
    *count = read;
  }
  *rc = result;
  ++m_nLargeBlobReads;
  return true;
}

HRESULT CZNTinyDB::ReadBlobCommand(const char16_t* sql, RowValues** rows, int32_t* count) {
  return ReadCells(sql, nullptr, rows, count);
}

HRESULT CZNTinyDB::ReadLargeBlobCommand(const char16_t* sql, const LargeBlobColumns& large,
                                        RowValues** rows, int32_t* count) {
  return ReadCells(sql, &large, rows, count);
}

HRESULT CZNTinyDB::ReadCells(const char16_t* sql, const LargeBlobColumns* large, RowValues** rows,
                             int32_t* count) {
  if (!sql) return E_POINTER;
  UseGuard use(m_csUse);
  if (!IsOpen() || sql[0] == u'\0') return E_FAIL;
  if (!rows || !count) return E_POINTER;
  int rc;
  // The statement line comes after the lock is released, so the text and
  // the timer outlive it.
  Utf8Sql text(this, sql);
  row_cells::StatementTimer timer;
  {
    SharedLock lock(m_pLock.get());
    LogA("[CZNTinyDB] Enter ReadBlobCommand - %s\n", m_strBaseName.c_str());
    timer.Start();
    sqlite3_stmt* stmt = nullptr;
    rc = SQLITE_OK;
    if (!large || !ReadLargeBlobs(std::string_view(text.c_str(), static_cast<size_t>(text.size())),
                                  *large, &stmt, rows, count, &rc)) {
      if (!stmt) rc = row_cells::Prepare(m_sqlite, m_pDB, text.c_str(), text.size(), &stmt);
      if (rc == SQLITE_OK && !stmt) {
        // Nothing to run: say so rather than leave the caller's count standing.
        *rows = nullptr;
        *count = 0;
      } else if (rc == SQLITE_OK) {
        rc = row_cells::ReadRows(m_sqlite, stmt, rows, count);
      }
    }
    timer.Stop();
    if (rc != SQLITE_OK) LogA("[CZNTinyDB] Error SQL : %s\n", text.c_str());
    LogA("[CZNTinyDB] Leave ReadBlobCommand - %s\n", m_strBaseName.c_str());
  }
  timer.LogStatement(text.c_str());
  return StatementResult(rc, false);
}
