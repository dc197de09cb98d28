/*
 * Supplies what the task tests run on: unique file paths, a direct SQLite connection to a
 * catalogue file, an owner for the database object, one-line task runs and a capture of the SQL
 * log. The getter and setter wrappers go through RunTask, check the status and deal with the
 * output, so a test handles plain values. Failed SQLite calls are recorded as test failures and
 * the helper then returns normally, so the test body goes on.
 */
#include "tasks/task_test_util.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <regex>

#include "diag/log.h"
#include "platform/utf.h"

namespace task_test {

std::string TempDir::NewPath(const char* extension) {
  // Shared by all TempDir objects of the process, so two folders never hand out the same base
  // name. Process 812 gets tasks812_0.db, then tasks812_1.db.
  static std::atomic<int> counter{0};
  return path() + "/tasks" + std::to_string(getpid()) + "_" + std::to_string(counter++) + extension;
}

Inspector::Inspector(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << "cannot open " << path;
}

// SQLite usually hands out a handle even when opening fails, and closing a null one does nothing,
// so no check is needed.
Inspector::~Inspector() { sqlite3_close(m_db); }

void Inspector::Exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  // SQLite allocates the message, so it must be freed by SQLite; after a success it is null, which
  // sqlite3_free accepts.
  sqlite3_free(error);
}

std::vector<std::optional<std::string>> Inspector::Column(const std::string& sql) {
  std::vector<std::optional<std::string>> values;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(m_db);
  // A failed prepare leaves the statement null, so there is nothing to finalize on this path.
  if (rc != SQLITE_OK) return values;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    // The text is fetched before its length, because the fetch may convert the cell and the byte
    // count must be that of the converted text. Using the count keeps embedded zero bytes.
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text) {
      values.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                      static_cast<size_t>(sqlite3_column_bytes(statement, 0))));
    } else {
      values.emplace_back(std::nullopt);
    }
  }
  // The loop also ends on an error such as a busy file; only SQLITE_DONE means that all rows were
  // read.
  EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(m_db);
  sqlite3_finalize(statement);
  return values;
}

std::optional<std::string> Inspector::Scalar(const std::string& sql) {
  auto values = Column(sql);
  if (values.empty()) return std::nullopt;
  return values.front();
}

int64_t Inspector::Count(const std::string& sql) {
  auto value = Scalar(sql);
  // No COUNT(*) can give -1, so it marks a missing row or NULL. Other text must begin with a
  // number, or stoll throws.
  return value ? std::stoll(*value) : -1;
}

std::vector<std::string> Inspector::TableColumns(const std::string& table) {
  std::vector<std::string> names;
  sqlite3_stmt* statement = nullptr;
  std::string sql = "PRAGMA table_info(" + table + ")";
  if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
    return names;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Column 1 of table_info is the column's name. An unknown table yields no rows and so an empty
    // list.
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
  }
  sqlite3_finalize(statement);
  return names;
}

namespace {

// The library path starts empty; the manager's constructor sets the
// default, so the tests do too.
IZNTinyDB* NewDatabaseObject() {
  // A static initializer runs once, at the first call, so the path is set before the first object
  // is created and not again for later ones.
  static const bool path_set = [] {
    InitSQLiteDllPath(nullptr);
    return true;
  }();
  (void)path_set;
  return CreateZNTinyDB();
}

}  // namespace

Database::Database() : m_db(NewDatabaseObject()) { EXPECT_NE(m_db, nullptr); }

Database::~Database() {
  // The constructor only records a failed creation and carries on, so the pointer can be null
  // here.
  if (!m_db) return;
  m_db->CloseDatabase();  // E_FAIL when already closed
  m_db->Release();
}

TaskRun RunTask(TaskFn fn, IZNTinyDB* db, void* input) {
  // Zeroed, so an output that the task never sets reads as null or 0.
  TaskRun run{};
  run.args.pDB = db;
  run.args.pInput = input;
  run.status = fn(&run.args);
  return run;
}

std::optional<std::u16string> GetText(TaskFn getter, IZNTinyDB* db) {
  TaskRun run = RunTask(getter, db);
  EXPECT_EQ(run.status, kTaskOk);
  // Takes ownership before any return, so the output is deleted on both paths.
  std::unique_ptr<TextValue> out(run.text());
  if (!out) return std::nullopt;
  return out->wstrText;
}

std::optional<int32_t> GetInt(TaskFn getter, IZNTinyDB* db) {
  TaskRun run = RunTask(getter, db);
  EXPECT_EQ(run.status, kTaskOk);
  std::unique_ptr<IntValue> out(run.integer());
  if (!out) return std::nullopt;
  return out->nValue;
}

void SetText(TaskFn setter, IZNTinyDB* db, const std::u16string& text) {
  TextValue in{text};
  TaskRun run = RunTask(setter, db, &in);
  EXPECT_EQ(run.status, kTaskOk);
  // A setter must leave no output; one left here would have no owner to delete it.
  EXPECT_EQ(run.args.output.p, nullptr);
}

void SetInt(TaskFn setter, IZNTinyDB* db, int32_t value) {
  IntValue in{value};
  TaskRun run = RunTask(setter, db, &in);
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(run.args.output.p, nullptr);
}

void CreateCatalogue(IZNTinyDB* db, const std::string& path) {
  // The input record holds only a pointer into this string, so it has to live until the task
  // returns.
  std::u16string wide = Wide(path);
  CreateDBInput in{wide.c_str(), DB_KIND_CATALOGUE};
  TaskRun run = RunTask(&TaskCreateDB, db, &in);
  ASSERT_EQ(run.status, kTaskOk);
  // The task can return kTaskOk and still report a failure through output.n, so both are checked.
  ASSERT_EQ(run.args.output.n, 0) << "CreateDB failed for " << path;
}

std::u16string Wide(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }
std::string Narrow(const std::u16string& utf16) { return platform::Utf16ToUtf8(utf16); }

std::vector<std::string> StatementsIn(const std::string& log) {
  // The group takes the statement up to the end of its line: "(SQL) 12 : SELECT 1" gives "SELECT
  // 1". A last line without a newline does not match.
  static const std::regex line("\\(SQL\\) [0-9]+ : ([^\\n]*)\\n");
  std::vector<std::string> statements;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    statements.push_back((*it)[1].str());
  }
  return statements;
}

LogCapture::LogCapture() : m_bActive(true) {
  diag::TEST_SetSwitches(true, false);
  // gtest permits one stderr capture at a time, so two LogCapture objects must not overlap.
  testing::internal::CaptureStderr();
}

LogCapture::~LogCapture() { Finish(); }

std::string LogCapture::Finish() {
  // The capture can be collected only once. The flag lets a test call Finish itself and makes the
  // destructor's call do nothing; a second call returns an empty text.
  if (!m_bActive) return std::string();
  m_bActive = false;
  std::string text = testing::internal::GetCapturedStderr();
  diag::TEST_SetSwitches(false, false);
  return text;
}

}  // namespace task_test
