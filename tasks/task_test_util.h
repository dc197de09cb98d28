// Test helpers of the catalogue operations: catalogue files in a private
// temporary folder, a plain SQLite connection for looking at them, and task
// runs in one line.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/zn_tiny_db.h"
#include "platform/testing/temp_dir.h"
#include "tasks/tasks.h"

namespace task_test {

// A private temporary folder that also hands out fresh file names.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("tasks_test") {}
  // A new file path in the folder. Names carry the process id and a counter:
  // the cross-process lock is named after the base name, so no two tests,
  // here or in another process, share one.
  std::string NewPath(const char* extension = ".db");
};

// A second connection to a file, through the system SQLite, for inspection
// and for shaping files by hand. Failures end the test.
class Inspector {
 public:
  explicit Inspector(const std::string& path);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  void Exec(const std::string& sql);
  // The first column of every row; NULL reads as std::nullopt.
  std::vector<std::optional<std::string>> Column(const std::string& sql);
  // The first cell of the first row; nullopt without a row or for NULL.
  std::optional<std::string> Scalar(const std::string& sql);
  int64_t Count(const std::string& sql);
  // Column names of a table, in order.
  std::vector<std::string> TableColumns(const std::string& table);
  sqlite3* handle() const { return m_db; }

 private:
  sqlite3* m_db = nullptr;
};

// Owns an IZNTinyDB; closes and releases it at the end.
class Database {
 public:
  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  IZNTinyDB* get() const { return m_db; }
  IZNTinyDB* operator->() const { return m_db; }

 private:
  IZNTinyDB* m_db;
};

// Runs `fn` on a zero-filled TaskArgs for `db` with `input`; returns the
// args with the status in `status`.
struct TaskRun {
  TaskArgs args;
  int32_t status;
  TextValue* text() const { return static_cast<TextValue*>(args.output.p); }
  IntValue* integer() const { return static_cast<IntValue*>(args.output.p); }
};
TaskRun RunTask(TaskFn fn, IZNTinyDB* db, void* input = nullptr);

// Runs a text getter and gives its text, or nullopt for a null output
// (deleting the output either way).
std::optional<std::u16string> GetText(TaskFn getter, IZNTinyDB* db);
std::optional<int32_t> GetInt(TaskFn getter, IZNTinyDB* db);
// Runs a setter with a TextValue or IntValue input; expects status 0.
void SetText(TaskFn setter, IZNTinyDB* db, const std::u16string& text);
void SetInt(TaskFn setter, IZNTinyDB* db, int32_t value);

// Creates a catalogue at `path` with CreateDB (transaction begun).
void CreateCatalogue(IZNTinyDB* db, const std::string& path);

// A fresh catalogue per test, and a look at its file through a second
// connection.
class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    m_path = m_dir.NewPath();
    CreateCatalogue(m_db.get(), m_path);
  }
  // Commits, so that the inspector sees what was written.
  Inspector& Inspect() {
    RunTask(&TaskSync, m_db.get());
    if (!m_inspector) m_inspector.emplace(m_path);
    return *m_inspector;
  }

  TempDir m_dir;
  std::string m_path;
  Database m_db;
  std::optional<Inspector> m_inspector;
};

std::u16string Wide(const std::string& utf8);
std::string Narrow(const std::u16string& utf16);

// The statements of the "(SQL) <ms> : <text>" lines of a log, in order.
std::vector<std::string> StatementsIn(const std::string& log);

// Collects what the log functions write to stderr while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Finish();

 private:
  bool m_bActive;
};

}  // namespace task_test
