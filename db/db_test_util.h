// Helpers shared by the database layer's tests: temporary folders, captured
// trace lines, and reading query results through the interface itself. The
// tests live in this namespace, so the helpers need no qualification.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/zn_tiny_db.h"
#include "platform/testing/temp_dir.h"

namespace db_test {

using test_support::TempDir;

// Turns tracing on and collects what is written to stderr until Stop().
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // The captured text; tracing is off again afterwards.
  std::string Stop();

 private:
  bool m_bActive = true;
};

// Number of times `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);

using Row = std::vector<std::optional<std::string>>;
// Runs `sql` through ReadSQLCommand; NULL cells are std::nullopt.
std::vector<Row> Query(IZNTinyDB* db, const char* sql, HRESULT* status = nullptr);
// The first cell of the first row, or "" when there is none.
std::string Scalar(IZNTinyDB* db, const char* sql);

// Releases a database object (closing it first) at the end of a scope.
struct DBCloser {
  void operator()(IZNTinyDB* db) const {
    if (db) {
      db->CloseDatabase();
      db->Release();
    }
  }
};
using DBPtr = std::unique_ptr<IZNTinyDB, DBCloser>;

std::u16string U16(const std::string& utf8);

}  // namespace db_test
