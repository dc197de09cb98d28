/*
 * Checks how the SQLite shared library is chosen, loaded and called through a table of function
 * pointers. Most tests store a process-wide path with InitSQLiteDllPath, construct a database
 * object, which loads that library and fills its SQLiteEntryPoints, and then check the table, the
 * returned statuses and the captured log. The path must be set before the object is constructed,
 * and it outlives the test that set it, so tests that change it restore the default on exit. The
 * final test needs no database: it feeds result codes straight to MapSQLiteResult.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/db_test_util.h"
#include "db/zn_tiny_db_imp.h"
#include "platform/process.h"
#include "platform/utf.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace db_test {
namespace {

// The cast is unchecked, so it is valid only for objects whose concrete type is CZNTinyDB, as
// those from CreateZNTinyDB are here.
CZNTinyDB* Imp(IZNTinyDB* db) { return static_cast<CZNTinyDB*>(db); }

// Restores the default library path at the end of a test.
struct DefaultPathAfter {
  // Being a destructor, this also runs when an ASSERT leaves the test early. Tests declare the
  // guard first, so it is destroyed last, after their database objects.
  ~DefaultPathAfter() { InitSQLiteDllPath(nullptr); }
};

}  // namespace

TEST(InitSQLiteDllPath, NullPathSelectsSystemLibraryWhenNothingIsBundled) {
  DefaultPathAfter restore;
  std::string exe_dir = std::filesystem::path(platform::HostExecutablePath()).parent_path();
  // A library bundled beside the test binary would be preferred and make the expectations below
  // meaningless, so its absence is a precondition.
  ASSERT_FALSE(std::filesystem::exists(exe_dir + "/Vesk/libsqlite3.so.0"));

  LogCapture capture;
  InitSQLiteDllPath(nullptr);
  std::string log = capture.Stop();
  EXPECT_EQ(GetSQLiteDllPath(), u"libsqlite3.so.0");
  EXPECT_THAT(log, HasSubstr("[InitSQLiteDllPath] SQLiteDllPath=\"libsqlite3.so.0\", set from UI(False)"));
}

// The default depends on the folder of the executable, so a copy of this
// binary runs beside a bundled library: the stand-in that exports only a few
// entry points, which tells it apart from the system's SQLite.
TEST(InitSQLiteDllPath, NullPathPrefersTheLibraryBesideTheExecutable) {
  TempDir dir;
  std::filesystem::path copy = std::filesystem::path(dir.path()) / "db_tests_copy";
  std::filesystem::copy_file(platform::HostExecutablePath(), copy);
  // Replaces the mode of the copy with read, write and execute for the owner, so the shell can
  // start it.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir.File("Vesk"));
  std::filesystem::create_symlink(DB_TEST_PARTIAL_SQLITE, dir.File("Vesk/libsqlite3.so.0"));

  // The assignment in front sets the variable for the child only. The quotes keep a path with
  // spaces in one piece, and 2>&1 sends stderr into the pipe too, which would otherwise carry
  // stdout alone.
  std::string command = "DB_TEST_CHILD=bundled '" + copy.string() +
                        "' --gtest_filter=InitSQLiteDllPathChild.LoadsTheBundledLibrary 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char chunk[4096];
  // Reads to end of file before pclose, so the child can't stall on a full pipe. A read may be
  // short and has no terminating null, hence the append with a length.
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), child)) > 0;) output.append(chunk, n);
  int status = ::pclose(child);
  // pclose gives the wait status, which is 0 only when the child exited normally with code 0.
  EXPECT_EQ(status, 0) << output;
  // Exit code 0 isn't enough: gtest also returns it when the test was skipped or the filter
  // matched nothing. This line shows that one test really ran and passed.
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test")) << output;
}

TEST(InitSQLiteDllPathChild, LoadsTheBundledLibrary) {
  // Only the presence of the variable counts, not its value. In an ordinary run of the whole suite
  // it is unset and the test skips itself.
  if (!std::getenv("DB_TEST_CHILD")) GTEST_SKIP() << "runs as the child of NullPathPrefers...";
  std::string bundled =
      (std::filesystem::path(platform::HostExecutablePath()).parent_path() / "Vesk/libsqlite3.so.0")
          .string();
  LogCapture capture;
  InitSQLiteDllPath(nullptr);
  std::string log = capture.Stop();
  EXPECT_EQ(GetSQLiteDllPath(), U16(bundled));
  EXPECT_THAT(log, HasSubstr("[InitSQLiteDllPath] SQLiteDllPath=\"" + bundled + "\", set from UI(False)"));
  DBPtr db(CreateZNTinyDB());
  const SQLiteEntryPoints& table = Imp(db.get())->TEST_EntryPoints();
  EXPECT_NE(table.m_psqlite3_open, nullptr);
  EXPECT_EQ(table.m_psqlite3_exec, nullptr);
}

TEST(InitSQLiteDllPath, GivenPathIsStoredAndLoggedAsFromUI) {
  DefaultPathAfter restore;
  LogCapture capture;
  // The file need not exist: no database object is constructed here, so the path is only stored
  // and logged.
  InitSQLiteDllPath(u"/opt/some where/libsqlite3.so.0");
  std::string log = capture.Stop();
  EXPECT_EQ(GetSQLiteDllPath(), u"/opt/some where/libsqlite3.so.0");
  EXPECT_THAT(log, HasSubstr(
                       "[InitSQLiteDllPath] SQLiteDllPath=\"/opt/some where/libsqlite3.so.0\", set "
                       "from UI(True)"));
}

TEST(InitSQLiteDllPath, PathOf260CharactersIsRefusedAndTheOldOneKept) {
  DefaultPathAfter restore;
  // A recognisable earlier value tells "kept" apart from "reset to the default".
  InitSQLiteDllPath(u"/lib/old.so");
  // The two lengths sit on either side of the limit: 259 characters are accepted, 260 are refused.
  std::u16string longest(259, u'a');
  std::u16string too_long(260, u'a');

  LogCapture capture;
  InitSQLiteDllPath(too_long.c_str());
  std::string log = capture.Stop();
  EXPECT_EQ(GetSQLiteDllPath(), u"/lib/old.so");
  EXPECT_THAT(log, HasSubstr("[InitSQLiteDllPath] Error!! path of 260 characters is too long"));
  EXPECT_THAT(log, Not(HasSubstr("set from UI")));

  InitSQLiteDllPath(longest.c_str());
  EXPECT_EQ(GetSQLiteDllPath(), longest);
}

TEST(CZNTinyDBBinding, MissingLibraryLeavesEveryEntryPointNullAndOpensNothing) {
  DefaultPathAfter restore;
  TempDir dir;
  std::string missing = dir.File("nowhere/libsqlite3.so.0");
  InitSQLiteDllPath(U16(missing).c_str());

  LogCapture capture;
  // The library is loaded during construction, so the capture has to surround it. A failed load
  // still yields an object, whose entry points are all null.
  DBPtr db(CreateZNTinyDB());
  std::string construction = capture.Stop();
  EXPECT_THAT(construction,
              HasSubstr("[CZNTinyDB] Error!! Sqlite3Init LoadLibraryEx(" + missing + ") fail"));
  const SQLiteEntryPoints& table = Imp(db.get())->TEST_EntryPoints();
  EXPECT_EQ(table.hModule, nullptr);
  EXPECT_EQ(table.m_psqlite3_open, nullptr);
  EXPECT_EQ(table.m_psqlite3_backup_pagecount, nullptr);

  // A second capture keeps the messages of the open apart from those of the construction.
  LogCapture open_capture;
  std::u16string path = dir.WFile("a.db");
  EXPECT_EQ(db->OpenDatabase(path.c_str()), E_FAIL);
  std::string open_log = open_capture.Stop();
  // Both lines appear, so a missing sqlite3_threadsafe doesn't end the attempt before sqlite3_open
  // is tried.
  EXPECT_THAT(open_log, HasSubstr("[CZNTinyDB] Error!! sqlite3_threadsafe == NULL"));
  EXPECT_THAT(open_log, HasSubstr("[CZNTinyDB] Error!! sqlite3_open == NULL"));
  // Nothing is open: no file, no path, statements refused.
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.db")));
  // Starts with a character other than null, so the check below proves that the call wrote an
  // empty string and didn't just leave the buffer alone.
  char16_t buffer[8] = {u'x'};
  EXPECT_EQ(db->GetDatabasePath(buffer, 8), S_OK);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), E_FAIL);
  EXPECT_EQ(db->CloseDatabase(), E_FAIL);
}

TEST(CZNTinyDBBinding, EmptyPathLoadsNothing) {
  DefaultPathAfter restore;
  InitSQLiteDllPath(u"");
  LogCapture capture;
  DBPtr db(CreateZNTinyDB());
  std::string log = capture.Stop();
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! Sqlite3Init LoadLibraryEx() fail"));
  EXPECT_EQ(Imp(db.get())->TEST_EntryPoints().hModule, nullptr);
}

TEST(CZNTinyDBBinding, PathChangesReachOnlyObjectsConstructedLater) {
  DefaultPathAfter restore;
  TempDir dir;
  DBPtr before(CreateZNTinyDB());
  // Must come between the two constructions: the first object has loaded its library by now, the
  // second will look for the missing file.
  InitSQLiteDllPath(U16(dir.File("missing.so")).c_str());
  DBPtr after(CreateZNTinyDB());
  // Still opens although the stored path now names a missing file, because the object uses the
  // library it loaded when constructed.
  EXPECT_EQ(before->OpenDatabase(dir.WFile("a.db").c_str()), S_OK);
  EXPECT_EQ(after->OpenDatabase(dir.WFile("b.db").c_str()), E_FAIL);
}

TEST(CZNTinyDBBinding, LibraryWithoutSQLiteSymbolsResolvesNothing) {
  DefaultPathAfter restore;
  InitSQLiteDllPath(U16(DB_TEST_EMPTY_LIBRARY).c_str());
  TempDir dir;

  LogCapture capture;
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->OpenDatabase(dir.WFile("a.db").c_str()), E_FAIL);
  std::string log = capture.Stop();
  // The library itself loads, so there is no load error and the handle is set. The failure shows
  // only once an entry point is needed.
  EXPECT_THAT(log, Not(HasSubstr("LoadLibraryEx")));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! sqlite3_open == NULL"));
  const SQLiteEntryPoints& table = Imp(db.get())->TEST_EntryPoints();
  EXPECT_NE(table.hModule, nullptr);
// The list macro applies this to each entry point. For sqlite3_open it pastes
// table.m_psqlite3_open and streams the name, so a failure tells which pointer was set. The label
// goes unused, but the list passes two arguments.
#define EXPECT_UNRESOLVED(name, label) EXPECT_EQ(table.m_p##name, nullptr) << #name;
  ZN_SQLITE_ENTRY_POINTS(EXPECT_UNRESOLVED)
#undef EXPECT_UNRESOLVED
}

// The stand-in exports sqlite3_open, sqlite3_close and sqlite3_threadsafe
// only: each use of a missing entry point logs its message and acts as if
// the call had returned 0.
TEST(CZNTinyDBBinding, MissingEntryPointsLogTheirMessageAndActNeutral) {
  DefaultPathAfter restore;
  InitSQLiteDllPath(U16(DB_TEST_PARTIAL_SQLITE).c_str());
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  const SQLiteEntryPoints& table = Imp(db.get())->TEST_EntryPoints();
  EXPECT_NE(table.m_psqlite3_open, nullptr);
  EXPECT_NE(table.m_psqlite3_close, nullptr);
  EXPECT_NE(table.m_psqlite3_threadsafe, nullptr);
  EXPECT_EQ(table.m_psqlite3_config, nullptr);
  EXPECT_EQ(table.m_psqlite3_exec, nullptr);

  LogCapture open_capture;
  EXPECT_EQ(db->OpenDatabase(dir.WFile("a.db").c_str()), S_OK);
  std::string open_log = open_capture.Stop();
  // A missing sqlite3_config counts as a successful configuration.
  EXPECT_THAT(open_log, HasSubstr("[CZNTinyDB] Error!! sqlite3_config == NULL"));
  EXPECT_THAT(open_log, Not(HasSubstr("Enable multiple thread access failure")));

  LogCapture write_capture;
  // No SQL runs here: the absent sqlite3_exec counts as returning 0, which is SQLITE_OK and maps
  // to S_OK. Only the log tells the difference.
  EXPECT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  std::string write_log = write_capture.Stop();
  EXPECT_THAT(write_log, HasSubstr("[CZNTinyDB] Enter WriteSQLCommand - a"));
  EXPECT_THAT(write_log, HasSubstr("[CZNTinyDB] Error!! sqlite3_exec == NULL"));
  EXPECT_THAT(write_log, HasSubstr(" : CREATE TABLE t (a)"));
  EXPECT_THAT(write_log, HasSubstr("[CZNTinyDB] Leave WriteSQLCommand - a"));

  LogCapture check_capture;
  // Unlike a write, the check needs a row to reach its callback. Without sqlite3_exec none
  // arrives, so argc is logged as -1 and the result is a failure.
  EXPECT_EQ(db->QuickCheck(), E_FAIL);
  std::string check_log = check_capture.Stop();
  EXPECT_THAT(check_log, HasSubstr("[CZNTinyDB] Error!! sqlite3_exec == NULL"));
  EXPECT_THAT(check_log, HasSubstr("[CZNTinyDB] Enter QuickCheck - argc = -1"));

  EXPECT_EQ(db->CloseDatabase(), S_OK);
}

TEST(CZNTinyDBBinding, GuardedCallYieldsNeutralValuesWithFixedMessages) {
  // A default-constructed table holds only null pointers, so each call below takes the fallback
  // and its null arguments never reach SQLite.
  SQLiteEntryPoints empty;
  LogCapture capture;
  EXPECT_EQ(SQLITE_CALL(empty, sqlite3_backup_init, nullptr, "main", nullptr, "main"), nullptr);
  EXPECT_EQ(SQLITE_CALL(empty, sqlite3_step, nullptr), SQLITE_OK);
  EXPECT_EQ(SQLITE_CALL(empty, sqlite3_column_text, nullptr, 0), nullptr);
  EXPECT_EQ(SQLITE_CALL(empty, sqlite3_column_int64, nullptr, 0), 0);
  EXPECT_EQ(SQLITE_CALL(empty, sqlite3_config, SQLITE_CONFIG_SERIALIZED), SQLITE_OK);
  // Returns void, so there is no neutral value to compare and the log line is the only evidence.
  SQLITE_CALL(empty, sqlite3_free, nullptr);
  std::string log = capture.Stop();
  // The backup functions carry an m_p prefix in their messages while the others use the plain
  // name. The texts are fixed, so the difference has to be kept.
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! m_psqlite3_backup_init == NULL"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! sqlite3_step == NULL"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! sqlite3_column_text == NULL"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! sqlite3_column_int64 == NULL"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! sqlite3_config == NULL"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error!! sqlite3_free == NULL"));
  EXPECT_STREQ(sqlite_missing::sqlite3_backup_step, "[CZNTinyDB] Error!! m_psqlite3_backup_step == NULL");
  EXPECT_STREQ(sqlite_missing::sqlite3_backup_finish,
               "[CZNTinyDB] Error!! m_psqlite3_backup_finish == NULL");
  EXPECT_STREQ(sqlite_missing::sqlite3_bind_parameter_index,
               "[CZNTinyDB] Error!! sqlite3_bind_parameter_index == NULL");
}

TEST(CZNTinyDBBinding, EveryOpenAfterTheFirstLogsTheThreadModeFailureAndSucceeds) {
  TempDir dir;
  DBPtr first(CreateZNTinyDB());
  // sqlite3_config is refused once SQLite is initialized, which an open does. Opening one database
  // here makes the next open a later one even when this test runs alone.
  ASSERT_EQ(first->OpenDatabase(dir.WFile("a.db").c_str()), S_OK);
  DBPtr second(CreateZNTinyDB());
  LogCapture capture;
  EXPECT_EQ(second->OpenDatabase(dir.WFile("b.db").c_str()), S_OK);
  std::string log = capture.Stop();
  // The refused configuration is logged once and doesn't reach the caller, whose open returns
  // S_OK.
  EXPECT_EQ(CountOf(log, "[CZNTinyDB] Error!! Enable multiple thread access failure"), 1);
  EXPECT_EQ(second->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
}

TEST(MapSQLiteResult, MapsEachCodeToItsStatusAndMessage) {
  // These are printf formats: the loop below fills %d with the code of the case.
  constexpr const char* kUnknown = "[CZNTinyDB] SQLITE unknown problems (err = %d)!!";
  constexpr const char* kSyntax = "[CZNTinyDB] SQLITE syntax may be wrong (err = %d)!!";
  constexpr const char* kAccess = "[CZNTinyDB] SQLITE Access or I/O problems (err = %d)!!";
  constexpr const char* kMemory = "[CZNTinyDB] SQLITE memory problems (err = %d)!!";
  constexpr const char* kFull = "[CZNTinyDB] SQLITE disk full problems (err = %d)!!";
  struct Case {
    int rc;
    HRESULT status;
    const char* message;  // null: nothing is logged
  };
  // SQLITE_FULL shares its status with the access codes but has its own message. SQLITE_ROW and
  // SQLITE_DONE map to E_FAIL although sqlite3_step returns them on success, so a caller can't
  // pass them on as they are. SQLITE_CONSTRAINT_UNIQUE is 2067, or 19 + 8 * 256: masked to its low
  // byte it would be SQLITE_CONSTRAINT and give E_UNEXPECTED, whereas unmasked it gives a silent
  // E_FAIL.
  const Case cases[] = {
      {SQLITE_OK, S_OK, nullptr},
      {SQLITE_ERROR, E_FAIL, kUnknown},
      {SQLITE_CORRUPT, E_FAIL, kUnknown},
      {SQLITE_INTERNAL, E_UNEXPECTED, kSyntax},
      {SQLITE_NOTFOUND, E_UNEXPECTED, kSyntax},
      {SQLITE_SCHEMA, E_UNEXPECTED, kSyntax},
      {SQLITE_TOOBIG, E_UNEXPECTED, kSyntax},
      {SQLITE_CONSTRAINT, E_UNEXPECTED, kSyntax},
      {SQLITE_MISMATCH, E_UNEXPECTED, kSyntax},
      {SQLITE_FORMAT, E_UNEXPECTED, kSyntax},
      {SQLITE_PERM, E_ACCESSDENIED, kAccess},
      {SQLITE_BUSY, E_ACCESSDENIED, kAccess},
      {SQLITE_LOCKED, E_ACCESSDENIED, kAccess},
      {SQLITE_READONLY, E_ACCESSDENIED, kAccess},
      {SQLITE_IOERR, E_ACCESSDENIED, kAccess},
      {SQLITE_CANTOPEN, E_ACCESSDENIED, kAccess},
      {SQLITE_AUTH, E_ACCESSDENIED, kAccess},
      {SQLITE_NOTADB, E_ACCESSDENIED, kAccess},
      {SQLITE_NOMEM, E_OUTOFMEMORY, kMemory},
      {SQLITE_FULL, E_ACCESSDENIED, kFull},
      {SQLITE_ABORT, E_FAIL, nullptr},
      {SQLITE_INTERRUPT, E_FAIL, nullptr},
      {SQLITE_PROTOCOL, E_FAIL, nullptr},
      {SQLITE_EMPTY, E_FAIL, nullptr},
      {SQLITE_MISUSE, E_FAIL, nullptr},
      {SQLITE_NOLFS, E_FAIL, nullptr},
      {SQLITE_RANGE, E_FAIL, nullptr},
      {SQLITE_ROW, E_FAIL, nullptr},
      {SQLITE_DONE, E_FAIL, nullptr},
      {-1, E_FAIL, nullptr},
      // Extended codes are not masked.
      {SQLITE_CONSTRAINT_UNIQUE, E_FAIL, nullptr},
      {SQLITE_IOERR_READ, E_FAIL, nullptr},
      {SQLITE_BUSY_SNAPSHOT, E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    LogCapture capture;
    EXPECT_EQ(MapSQLiteResult(c.rc), c.status);
    std::string log = capture.Stop();
    if (c.message) {
      char expected[128];
      std::snprintf(expected, sizeof(expected), c.message, c.rc);
      // Compares the whole log, so a second line or a changed prefix fails too. SQLITE_BUSY, for
      // one, must end in "(err = 5)!!" and a newline.
      EXPECT_EQ(log, std::string("[DBAccess] ") + expected + "\n");
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace db_test
