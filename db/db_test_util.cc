/*
 * Connects GoogleTest to the database interface: a global environment resets the library path,
 * stderr capture exposes trace lines, and query callbacks gather rows as optional strings for
 * tests to compare.
 */
#include "db/db_test_util.h"

#include <gtest/gtest.h>

#include "diag/log.h"
#include "platform/utf.h"

namespace db_test {

namespace {

// Every test starts from the default library path (the system's SQLite).
class DefaultLibraryPath : public ::testing::Environment {
 public:
  void SetUp() override { InitSQLiteDllPath(nullptr); }
};

// GoogleTest takes ownership of the environment, so it must not be deleted here. Its SetUp runs
// ahead of the whole run, not before each test.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DefaultLibraryPath);

int CollectRow(void* context, int argc, char** argv, char** /*names*/) {
  auto* rows = static_cast<std::vector<Row>*>(context);
  Row row;
  for (int i = 0; i < argc; ++i) {
    if (argv[i])
      row.emplace_back(argv[i]);
    else
      row.emplace_back(std::nullopt);
  }
  rows->push_back(std::move(row));
  return 0;
}

}  // namespace

LogCapture::LogCapture() {
  ::testing::internal::CaptureStderr();
  diag::TEST_SetSwitches(true, false);
}

LogCapture::~LogCapture() {
  if (m_bActive) Stop();
}

std::string LogCapture::Stop() {
  diag::TEST_SetSwitches(false, false);
  // Keeps the destructor from fetching the capture a second time.
  m_bActive = false;
  return ::testing::internal::GetCapturedStderr();
}

int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  // Advancing by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

std::vector<Row> Query(IZNTinyDB* db, const char* sql, HRESULT* status) {
  std::vector<Row> rows;
  HRESULT hr = db->ReadSQLCommand(sql, CollectRow, &rows);
  // Rows gathered before a failure are still returned, so only the status reveals it.
  if (status) *status = hr;
  return rows;
}

std::string Scalar(IZNTinyDB* db, const char* sql) {
  auto rows = Query(db, sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
  return *rows[0][0];
}

std::u16string U16(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }

}  // namespace db_test
