// Rows read as typed cells: ReadBlobCommand, and ReadLargeBlobCommand, which
// reads the large blobs of a table's rows straight from the file.
//
// Stepping a row loads each of its blobs into a value of SQLite's own, which
// the cell then copies into its block. For a blob of overflow pages that
// load is a full copy. ReadLargeBlobCommand therefore runs, in place of
// "SELECT * FROM <table> ...", the same rows with each large column
// replaced by whether it holds a blob and its length (or its value when it
// is no blob), plus the rowid; SQLite answers both from the row's header
// without loading the blob. The blob is then read into its cell's block
// through an incremental blob handle, moved from row to row, while the
// statement still holds the row, so it reads the very value the row has
// (also one written earlier in the transaction). A clean cache lets SQLite
// read the overflow pages from the file into the block directly.
//
// Anything the replacement cannot reproduce exactly goes the plain way with
// the caller's own statement: a text of another form, a column named like
// the rowid, a failed compile or blob read, an error after a row was read.
// So rows, cells, statuses and log lines are the plain read's.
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

// The statement run in place of the caller's, and where each of the
// caller's columns is found in its rows.
struct LargeBlobPlan {
  struct Slot {
    int nColumn;  // the value, or for a large column whether it holds a blob
    int nLarge;   // index among the large columns, or -1
  };
  std::string strSql;
  std::vector<Slot> slots;
  std::vector<const char*> largeNames;  // as the caller's statement names them
  int nRowidColumn = 0;
};

// The plan for `sql` (UTF-8), whose statement `original` is compiled and not
// yet stepped; false when the text is of another form or names no large
// column.
bool PlanLargeBlobRead(const SQLiteEntryPoints& api, sqlite3_stmt* original, std::string_view sql,
                       const LargeBlobColumns& large, LargeBlobPlan* plan) {
  if (!large.pszTable || !IsPlainName(large.pszTable) || large.nColumns <= 0 || !large.ppszColumns)
    return false;
  const std::string_view table(large.pszTable);
  constexpr std::string_view kHead = "SELECT * FROM ";
  if (sql.substr(0, kHead.size()) != kHead || sql.substr(kHead.size(), table.size()) != table)
    return false;
  const std::string_view tail = sql.substr(kHead.size() + table.size());
  if (!tail.empty() && tail.substr(0, 7) != " WHERE " && tail.substr(0, 10) != " ORDER BY " &&
      tail.substr(0, 7) != " LIMIT ")
    return false;

  const int columns = SQLITE_CALL(api, sqlite3_column_count, original);
  if (columns <= 0) return false;
  plan->strSql.assign("SELECT ");
  plan->slots.clear();
  plan->largeNames.clear();
  int next = 0;
  for (int i = 0; i < columns; ++i) {
    const char* name = SQLITE_CALL(api, sqlite3_column_name, original, i);
    if (!name) return false;
    const std::string_view column(name);
    if (SameName(column, "_rowid_")) return false;
    bool is_large = false;
    for (int32_t k = 0; k < large.nColumns && !is_large; ++k)
      is_large = large.ppszColumns[k] && SameName(column, large.ppszColumns[k]);
    if (i > 0) plan->strSql.push_back(',');
    if (is_large) {
      plan->slots.push_back({next, static_cast<int>(plan->largeNames.size())});
      plan->largeNames.push_back(name);
      // typeof and length read the row's header only.
      plan->strSql.append("typeof(");
      AppendColumn(table, column, &plan->strSql);
      plan->strSql.append(")='blob',CASE WHEN typeof(");
      AppendColumn(table, column, &plan->strSql);
      plan->strSql.append(")='blob' THEN length(");
      AppendColumn(table, column, &plan->strSql);
      plan->strSql.append(") ELSE ");
      AppendColumn(table, column, &plan->strSql);
      plan->strSql.append(" END");
      next += 2;
    } else {
      plan->slots.push_back({next, -1});
      AppendColumn(table, column, &plan->strSql);
      next += 1;
    }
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

  // Reads the `size` bytes of `column` in row `rowid` into `out`; false when
  // the blob is not there with that size.
  bool Read(size_t index, const char* column, sqlite3_int64 rowid, void* out, int size) {
    sqlite3_blob*& handle = m_handles[index];
    int rc;
    if (handle) {
      rc = m_api.m_psqlite3_blob_reopen(handle, rowid);
    } else {
      rc = m_api.m_psqlite3_blob_open(m_pDB, "main", m_pszTable, column, rowid, 0, &handle);
    }
    if (rc != SQLITE_OK || !handle) return false;
    if (m_api.m_psqlite3_blob_bytes(handle) != size) return false;
    return m_api.m_psqlite3_blob_read(handle, out, size, 0) == SQLITE_OK;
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
         api.m_psqlite3_column_type && api.m_psqlite3_column_int64 && api.m_psqlite3_finalize;
}

// A failure of the first step that the caller's statement would meet the
// same way: the file is not to be had.
bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Reads the rows of `original` (compiled from `sql`, not stepped) by the
// plan; false, with *rows and *count as they came and nothing kept, when
// the plain read must run instead. Otherwise *rc is the read's result.
bool ReadByPlan(const SQLiteEntryPoints& api, sqlite3* db, const LargeBlobPlan& plan,
                const char* table, sqlite3_stmt* original, RowValues** rows, int32_t* count,
                int* rc) {
  sqlite3_stmt* stmt = nullptr;
  if (row_cells::Prepare(api, db, plan.strSql.c_str(), static_cast<int>(plan.strSql.size()),
                         &stmt) != SQLITE_OK ||
      !stmt) {
    if (stmt) api.m_psqlite3_finalize(stmt);
    return false;
  }
  const int expected_columns = plan.nRowidColumn + 1;
  RowValues* array = nullptr;
  int32_t read = *count;
  RowFill outcome;
  {
    BlobHandles handles(api, db, table, plan.largeNames.size());
    outcome = row_cells::StepRows(
        api, stmt, original, &array, &read,
        [&](ColumnValue* cells, int32_t cell_count, const CellName* names) {
          if (cell_count != static_cast<int32_t>(plan.slots.size()) ||
              api.m_psqlite3_column_count(stmt) != expected_columns)
            return RowFill::kGiveUp;
          const sqlite3_int64 rowid = api.m_psqlite3_column_int64(stmt, plan.nRowidColumn);
          for (int32_t i = 0; i < cell_count; ++i) {
            const LargeBlobPlan::Slot& slot = plan.slots[static_cast<size_t>(i)];
            ColumnValue& cell = cells[i];
            if (slot.nLarge < 0 || api.m_psqlite3_column_int64(stmt, slot.nColumn) == 0) {
              // Not a blob: the value as the row gives it.
              const int column = slot.nLarge < 0 ? slot.nColumn : slot.nColumn + 1;
              if (!row_cells::ReadCell(api, stmt, column, names[i].szName, &cell))
                return RowFill::kNoMemory;
              continue;
            }
            const sqlite3_int64 size = api.m_psqlite3_column_int64(stmt, slot.nColumn + 1);
            if (size < 0 || size > INT32_MAX) return RowFill::kGiveUp;
            std::memcpy(cell.szName, names[i].szName, row_cells::kNameCapacity);
            auto* block = static_cast<uint8_t*>(platform::AllocateBlock(static_cast<size_t>(size)));
            if (!block) return RowFill::kNoMemory;
            if (size > 0 &&
                !handles.Read(static_cast<size_t>(slot.nLarge), plan.largeNames[static_cast<size_t>(slot.nLarge)],
                              rowid, block, static_cast<int>(size))) {
              platform::FreeBlock(block);
              return RowFill::kGiveUp;
            }
            cell.vt = VT_BLOB;
            cell.blob.nSize = static_cast<int32_t>(size);
            cell.blob.pData = block;
          }
          return RowFill::kFilled;
        });
  }
  int result = api.m_psqlite3_finalize(stmt);
  if (outcome == RowFill::kNoMemory) {
    if (result == SQLITE_OK) result = SQLITE_NOMEM;
  } else if (outcome == RowFill::kGiveUp || (result != SQLITE_OK && !(read == 0 && IsBusy(result)))) {
    // Where the file or the rows surprised the replacement, the caller's
    // statement reads them and gives its own result.
    FreeRowValues(array, array ? read : 0);
    return false;
  }
  if (array) {
    *rows = array;
    *count = read;
  }
  *rc = result;
  return true;
}

}  // namespace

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
    sqlite3_stmt* stmt;
    rc = row_cells::Prepare(m_sqlite, m_pDB, text.c_str(), text.size(), &stmt);
    if (rc == SQLITE_OK && !stmt) {
      // Nothing to run: say so rather than leave the caller's count standing.
      *rows = nullptr;
      *count = 0;
    } else if (rc == SQLITE_OK) {
      LargeBlobPlan plan;
      if (large && HasBlobEntryPoints(m_sqlite) &&
          PlanLargeBlobRead(m_sqlite, stmt, std::string_view(text.c_str(), text.size()), *large,
                            &plan) &&
          ReadByPlan(m_sqlite, m_pDB, plan, large->pszTable, stmt, rows, count, &rc)) {
        ++m_nLargeBlobReads;
        SQLITE_CALL(m_sqlite, sqlite3_finalize, stmt);
      } else {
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
