// Rows of a stepped statement as typed cells (RowValues), and the pieces the
// typed-value statements share: compiling, cell names, the statement line.
// Internal to the database layer: zn_tiny_db_commands.cc and blob_read.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/clock.h"

namespace row_cells {

inline constexpr size_t kNameCapacity = sizeof(ColumnValue::szName);

// Duration of one statement for its "(SQL)" line; the clock is read only
// while tracing is on.
class StatementTimer {
 public:
  StatementTimer() { Start(); }
  void Start() {
    m_bOn = diag::Enabled();
    m_nStart = m_bOn ? platform::TickCountMs() : 0;
  }
  void Stop() {
    if (m_bOn) m_nElapsed = platform::TickCountMs() - m_nStart;
  }
  void LogStatement(const char* sql) const {
    if (m_bOn) LogA("[CZNTinyDB] (SQL) %05d : %s\n", static_cast<int>(m_nElapsed), sql);
  }

 private:
  bool m_bOn = false;
  uint32_t m_nStart = 0;
  uint32_t m_nElapsed = 0;
};

// Copies `name` into the 32-byte cell name, cut to 31 bytes at the start of
// the character that would not fit.
void CopyColumnName(const char* name, char (&out)[kNameCapacity]);

// Compiles `sql` (`size` bytes) with the newer interface when the library
// has it. *stmt is null unless the text held a statement.
int Prepare(const SQLiteEntryPoints& api, sqlite3* db, const char* sql, int size,
            sqlite3_stmt** stmt);

// Fills `cell`, named `name`, from column `column` of the current row:
// INTEGER as VT_INT32 (low 32 bits), BLOB as a block of its own (never null,
// FreeBlobData), anything else as its text (NULL as the empty text). False
// when memory ran out; the cell then holds what was filled so far.
bool ReadCell(const SQLiteEntryPoints& api, sqlite3_stmt* stmt, int column, const char* name,
              ColumnValue* cell);

// Frees the texts and blocks of `count` cells, then the array. Null is accepted.
void FreeCells(ColumnValue* cells, int32_t count);

// What filling the cells of one row came to.
enum class RowFill { kFilled, kNoMemory, kGiveUp };

struct CellName {
  char szName[kNameCapacity];
};

// Where the names of a row's cells come from: the columns of a statement
// (`stmt` itself, or the statement whose rows it stands for), or a list.
struct CellNames {
  sqlite3_stmt* pStmt = nullptr;
  const std::vector<std::string>* pList = nullptr;
};

// Steps `stmt` into at most *count rows of a new array, handed out through
// *rows before the first row is read; *count becomes the number of rows read.
// Each row has one cell per name, and fill(cells, cell_count, names) fills
// them from the current row of `stmt`. Stops at the first row not filled
// (that row counts, as far as it was filled). `stmt` is not finalized.
// Returns how the last row ended: kFilled also when no row or every row was
// read.
template <typename Fill>
RowFill StepRows(const SQLiteEntryPoints& api, sqlite3_stmt* stmt, CellNames source,
                 RowValues** rows, int32_t* count, Fill&& fill) {
  const int32_t wanted = *count > 0 ? *count : 0;
  RowValues* array = new (std::nothrow) RowValues[wanted]();
  if (!array) return RowFill::kNoMemory;
  *rows = array;
  RowFill outcome = RowFill::kFilled;
  int32_t read = 0;
  // The cell names, taken once rather than per row (again only when the
  // statement compiled itself anew with other columns).
  std::unique_ptr<CellName[]> names;
  int32_t named_count = -1;
  while (outcome == RowFill::kFilled && read < wanted &&
         SQLITE_CALL(api, sqlite3_step, stmt) == SQLITE_ROW) {
    const int columns = source.pList ? static_cast<int>(source.pList->size())
                                     : SQLITE_CALL(api, sqlite3_column_count, source.pStmt);
    const int32_t cell_count = columns > 0 ? columns : 0;
    if (cell_count != named_count) {
      names.reset(new (std::nothrow) CellName[cell_count > 0 ? cell_count : 1]());
      if (!names) {
        outcome = RowFill::kNoMemory;
        break;
      }
      for (int32_t i = 0; i < cell_count; ++i)
        CopyColumnName(source.pList ? (*source.pList)[static_cast<size_t>(i)].c_str()
                                    : SQLITE_CALL(api, sqlite3_column_name, source.pStmt, i),
                       names[i].szName);
      named_count = cell_count;
    }
    ColumnValue* cells = new (std::nothrow) ColumnValue[cell_count]();
    if (!cells) {
      outcome = RowFill::kNoMemory;
      break;
    }
    array[read].nCount = cell_count;
    array[read].pColumns = cells;
    ++read;
    outcome = fill(cells, cell_count, names.get());
  }
  *count = read;
  return outcome;
}

// StepRows with every cell read by ReadCell, then finalizes. The result is
// finalize's, or SQLITE_NOMEM when memory ran out (*rows and *count are
// left as they were when not even the array could be had).
int ReadRows(const SQLiteEntryPoints& api, sqlite3_stmt* stmt, RowValues** rows, int32_t* count);

}  // namespace row_cells
