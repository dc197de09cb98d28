// Helpers shared by the database layer's tests: temporary folders, captured
// trace lines, and reading query results through the interface itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/zn_tiny_db.h"

namespace db_test {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // <folder>/<name>, narrow and wide.
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  std::u16string WFile(const std::string& name) const;

 private:
  std::string m_path;
};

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

std::u16string U16(const std::string& utf8);

}  // namespace db_test
