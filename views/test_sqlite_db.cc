/*
 * Runs SQL text directly on a private in-memory SQLite connection and hands rows to the caller's
 * callback. Both read overloads log the text as UTF-16 before running it, so a failed read is
 * logged too, while writes and setup SQL leave no entry. Views made here query through this
 * object, so it must outlive them.
 */
#include "views/test_sqlite_db.h"

#include <gtest/gtest.h>

#include "platform/utf.h"
#include "views/zn_tiny_view.h"

namespace views_test {

TestSqliteDB::TestSqliteDB() {
  if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) ADD_FAILURE() << "cannot open an in-memory database";
}

TestSqliteDB::~TestSqliteDB() { sqlite3_close(m_db); }

void TestSqliteDB::Exec(const char* sql_utf8) {
  char* error = nullptr;
  if (sqlite3_exec(m_db, sql_utf8, nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << "setup SQL failed: " << (error ? error : "?") << " in " << sql_utf8;
  }
  // SQLite allocated the message, so SQLite must free it; on success the pointer is still null and
  // the call does nothing.
  sqlite3_free(error);
}

HRESULT TestSqliteDB::Run(const char* sql_utf8, RowCallback callback, void* context) {
  if (!sql_utf8) return E_POINTER;
  const int rc = sqlite3_exec(m_db, sql_utf8, callback, context, nullptr);
  // A callback returning nonzero aborts sqlite3_exec, so that also ends as E_UNEXPECTED.
  return rc == SQLITE_OK ? S_OK : E_UNEXPECTED;
}

HRESULT TestSqliteDB::ReadSQLCommand(const char16_t* sql, RowCallback callback, void* context) {
  if (!sql) return E_POINTER;
  m_reads.emplace_back(sql);
  return Run(platform::Utf16ToUtf8(sql).c_str(), callback, context);
}

HRESULT TestSqliteDB::ReadSQLCommand(const char* sql_utf8, RowCallback callback, void* context) {
  if (!sql_utf8) return E_POINTER;
  m_reads.push_back(platform::Utf8ToUtf16(sql_utf8));
  return Run(sql_utf8, callback, context);
}

HRESULT TestSqliteDB::WriteSQLCommand(const char16_t* sql) {
  if (!sql) return E_POINTER;
  return Run(platform::Utf16ToUtf8(sql).c_str(), nullptr, nullptr);
}

HRESULT TestSqliteDB::WriteSQLCommand(const char* sql_utf8) { return Run(sql_utf8, nullptr, nullptr); }

IZNTinyView* TestSqliteDB::CreateView() { return CreateZNTinyView(this); }
IZNTinyViewEx* TestSqliteDB::CreateViewEx() { return CreateZNTinyViewEx(this); }

}  // namespace views_test
