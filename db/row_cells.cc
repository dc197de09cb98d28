#include "db/row_cells.h"

#include <climits>
#include <cstring>

#include "platform/block_pool.h"

namespace row_cells {
namespace {

// Texts of this many bytes or more do not fit SQLite's int lengths.
constexpr size_t kMaxTextLength = INT_MAX;

}  // namespace

void CopyColumnName(const char* name, char (&out)[kNameCapacity]) {
  size_t length = name ? strnlen(name, kNameCapacity) : 0;
  if (length >= kNameCapacity) {
    length = kNameCapacity - 1;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  if (length > 0) std::memcpy(out, name, length);
  out[length] = '\0';
}

int Prepare(const SQLiteEntryPoints& api, sqlite3* db, const char* sql, int size,
            sqlite3_stmt** stmt) {
  *stmt = nullptr;
  // A statement of the legacy interface fails with SQLITE_SCHEMA once
  // another connection has changed the file's schema (a VACUUM, as every
  // close runs); the newer one compiles itself again and goes on.
  if (api.m_psqlite3_prepare_v2) return api.m_psqlite3_prepare_v2(db, sql, size, stmt, nullptr);
  return SQLITE_CALL(api, sqlite3_prepare, db, sql, size, stmt, nullptr);
}

bool ReadCell(const SQLiteEntryPoints& api, sqlite3_stmt* stmt, int column, const char* name,
              ColumnValue* cell) {
  std::memcpy(cell->szName, name, kNameCapacity);
  switch (SQLITE_CALL(api, sqlite3_column_type, stmt, column)) {
    case SQLITE_INTEGER: {
      // As atoi of the decimal text: only the low 32 bits survive. The text
      // itself is not made (a conversion and an allocation per cell).
      cell->vt = VT_INT32;
      cell->nValue = static_cast<int32_t>(
          static_cast<uint64_t>(SQLITE_CALL(api, sqlite3_column_int64, stmt, column)));
      return true;
    }
    case SQLITE_BLOB: {
      const void* data = SQLITE_CALL(api, sqlite3_column_blob, stmt, column);
      int size = SQLITE_CALL(api, sqlite3_column_bytes, stmt, column);
      if (size < 0 || !data) size = 0;
      // The one copy out of the statement, into a block its reader may keep
      // as its final home (FreeBlobData). Never a null pointer, so an empty
      // blob stays distinguishable from NULL.
      auto* copy = static_cast<uint8_t*>(platform::AllocateBlock(static_cast<size_t>(size)));
      if (!copy) return false;
      if (size > 0) std::memcpy(copy, data, static_cast<size_t>(size));
      cell->vt = VT_BLOB;
      cell->blob.nSize = size;
      cell->blob.pData = copy;
      return true;
    }
    default: {
      // FLOAT, TEXT and NULL arrive as text; NULL as the empty text.
      const char* text =
          reinterpret_cast<const char*>(SQLITE_CALL(api, sqlite3_column_text, stmt, column));
      size_t length = text ? static_cast<size_t>(SQLITE_CALL(api, sqlite3_column_bytes, stmt, column)) : 0;
      if (length >= kMaxTextLength) {
        LogA("[CZNTinyDB] ReadBlobCommand error - INT_MAX of string reached, filled with null string instead\n");
        length = 0;
      }
      auto* copy = new (std::nothrow) char[length + 1];
      if (!copy) return false;
      if (length > 0) std::memcpy(copy, text, length);
      copy[length] = '\0';
      cell->vt = VT_TEXT;
      cell->pszText = copy;
      return true;
    }
  }
}

void FreeCells(ColumnValue* cells, int32_t count) {
  if (!cells) return;
  for (int32_t i = 0; i < count; ++i) {
    if (cells[i].vt == VT_TEXT)
      delete[] cells[i].pszText;
    else if (cells[i].vt == VT_BLOB)
      FreeBlobData(cells[i].blob.pData);
  }
  delete[] cells;
}

int ReadRows(const SQLiteEntryPoints& api, sqlite3_stmt* stmt, RowValues** rows, int32_t* count) {
  const RowFill outcome =
      StepRows(api, stmt, CellNames{stmt, nullptr}, rows, count, [&](ColumnValue* cells, int32_t cell_count, const CellName* names) {
        for (int32_t i = 0; i < cell_count; ++i) {
          if (!ReadCell(api, stmt, i, names[i].szName, &cells[i])) return RowFill::kNoMemory;
        }
        return RowFill::kFilled;
      });
  int rc = SQLITE_CALL(api, sqlite3_finalize, stmt);
  if (outcome == RowFill::kNoMemory && rc == SQLITE_OK) rc = SQLITE_NOMEM;
  return rc;
}

}  // namespace row_cells

void FreeRowValues(RowValues* rows, int32_t count) {
  if (!rows) return;
  for (int32_t i = 0; i < count; ++i) row_cells::FreeCells(rows[i].pColumns, rows[i].nCount);
  delete[] rows;
}

void FreeBlobData(void* data) { platform::FreeBlock(data); }

