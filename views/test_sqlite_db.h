// Test double for IZNTinyDB: an in-memory SQLite database reached directly,
// so the views are tested without the real database layer. Only the SQL
// read/write operations and the view factories work; the rest return E_FAIL.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/zn_tiny_db.h"

namespace views_test {

class TestSqliteDB final : public IZNTinyDB {
 public:
  TestSqliteDB();
  ~TestSqliteDB();
  TestSqliteDB(const TestSqliteDB&) = delete;
  TestSqliteDB& operator=(const TestSqliteDB&) = delete;

  // Runs setup SQL; fails the current test when SQLite reports an error.
  void Exec(const char* sql_utf8);
  // Every text given to ReadSQLCommand, in order.
  const std::vector<std::u16string>& reads() const { return m_reads; }

  void AddRef() override {}
  void Release() override {}
  HRESULT OpenDatabase(const char16_t*) override { return E_FAIL; }
  HRESULT CreateDatabase(const char16_t*, int32_t) override { return E_FAIL; }
  HRESULT CloseDatabase() override { return E_FAIL; }
  HRESULT Backup(IZNTinyDB*) override { return E_FAIL; }
  HRESULT QuickCheck() override { return E_FAIL; }
  HRESULT GetDatabasePath(char16_t*, uint32_t) override { return E_FAIL; }
  HRESULT BeginTransaction() override { return E_FAIL; }
  HRESULT EndTransaction() override { return E_FAIL; }
  HRESULT ReadSQLCommand(const char16_t* sql, RowCallback callback, void* context) override;
  HRESULT ReadSQLCommand(const char* sql_utf8, RowCallback callback, void* context) override;
  HRESULT WriteSQLCommand(const char16_t* sql) override;
  HRESULT WriteSQLCommand(const char* sql_utf8) override;
  HRESULT WriteBlobCommand(const char16_t*, const void*, int32_t) override { return E_FAIL; }
  HRESULT ReadBlobCommand(const char16_t*, RowValues**, int32_t*) override { return E_FAIL; }
  HRESULT WriteColumnDataCommand(const char16_t*, ColumnValue*, int32_t) override { return E_FAIL; }
  HRESULT CopyTableResult(const char16_t*, const char16_t*, IZNTinyDB*, const RowValues*, const char* const*,
                          int32_t) override {
    return E_FAIL;
  }
  IZNTinyView* CreateView() override;
  IZNTinyViewEx* CreateViewEx() override;

 private:
  HRESULT Run(const char* sql_utf8, RowCallback callback, void* context);

  sqlite3* m_db = nullptr;
  std::vector<std::u16string> m_reads;
};

}  // namespace views_test
