// The persisted format: tables, columns and indexes of each kind of database
// that CreateDatabase builds. The catalogue operations read and write exactly
// these tables and columns; the catalogue list also answers IsSchemaColumn.
//
// The statement texts built from these records are stored by SQLite in
// sqlite_master and are part of the format, odd blanks and tabs included.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace db_schema {

struct ColumnDef {
  const char16_t* pwzName;
  const char16_t* pwzType;  // declared type text; may be empty
};

struct TableDef {
  const char16_t* pwzName;  // at most 31 characters
  int32_t nColumns;
  const ColumnDef* pColumns;
};

struct IndexDef {
  const char16_t* pwzName;
  const char16_t* pwzSeparator;  // between the name and "ON ": a blank, or a tab
  const char16_t* pwzTable;
  const char16_t* pwzColumns;  // the column list, ", " between columns
};

// The text of the "Version" seed row of every kind; held here only.
inline constexpr char16_t kSchemaVersion[] = u"2.0";

// Tables and indexes of a kind, in creation order; empty for kind 3 and any
// other value.
std::span<const TableDef> TablesOfKind(int32_t kind);
std::span<const IndexDef> IndexesOfKind(int32_t kind);

// "CREATE TABLE <name> (<col> <type>, ...)": each column is its name, one
// blank and its declared type, so a column without type ends in a blank.
std::u16string CreateTableStatement(const TableDef& table);
// "CREATE INDEX <name><separator>ON <table> (<columns>)".
std::u16string CreateIndexStatement(const IndexDef& index);

}  // namespace db_schema

// True when the catalogue schema has a table named exactly `table` with a
// column named exactly `column` (case-sensitive, whole texts). Only the 14
// catalogue tables are searched; null texts give false.
bool IsSchemaColumn(const char16_t* table, const char16_t* column);
