/*
 * Runs the SQL calls of CZNTinyDB on real SQLite files in a temporary folder and checks three
 * things side by side: the status returned, the data left in the file and the exact log lines. A
 * test opens its objects through OpenIn, brackets the calls with a LogCapture and compares the
 * captured text after Stop. Rows come back through small callbacks that count, abort, collect
 * names, re-enter the object or block. The journal tests also read the object's internal flag, and
 * the last test uses three connections on three threads to show how the lock orders readers and a
 * writer.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/db_test_util.h"
#include "db/zn_tiny_db_imp.h"
#include "platform/files.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace db_test {
namespace {

// The cast is unchecked, so it holds only for objects whose real type is CZNTinyDB. It gives the
// tests TEST_JournalFlag.
CZNTinyDB* Imp(IZNTinyDB* db) { return static_cast<CZNTinyDB*>(db); }

// A new object per call, so opening one name twice gives two connections to the same file. EXPECT
// is used because ASSERT cannot return from a function with a result; after a failed open the
// caller still gets the object and its later calls fail.
DBPtr OpenIn(const TempDir& dir, const std::string& name) {
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->OpenDatabase(dir.WFile(name).c_str()), S_OK);
  return db;
}

// The context must point to an int. Returning 0 asks for the next row.
int CountRows(void* context, int, char**, char**) {
  ++*static_cast<int*>(context);
  return 0;
}

// Any nonzero result stops the query: StepStatement resets the statement and reports SQLITE_ABORT.
int Abort(void*, int, char**, char**) { return 1; }

}  // namespace

TEST(SQLCommand, RefusedCallsTouchNothingAndLogNothing) {
  TempDir dir;
  DBPtr closed(CreateZNTinyDB());
  DBPtr open = OpenIn(dir, "a.db");
  struct Case {
    const char* name;
    IZNTinyDB* db;
    const char* utf8;
    const char16_t* wide;
    HRESULT status;
  };
  // The last row pins the order of the checks: the null test comes before IsOpen, so a closed
  // object given a null text answers E_POINTER and not E_FAIL.
  const Case cases[] = {
      {"null", open.get(), nullptr, nullptr, E_POINTER},
      {"empty", open.get(), "", u"", E_FAIL},
      {"closed", closed.get(), "SELECT 1", u"SELECT 1", E_FAIL},
      {"closed and null", closed.get(), nullptr, nullptr, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    // The null context doubles as a check: CountRows would write through it if a refused call ever
    // reached a row.
    EXPECT_EQ(c.db->ReadSQLCommand(c.utf8, CountRows, nullptr), c.status);
    EXPECT_EQ(c.db->ReadSQLCommand(c.wide, CountRows, nullptr), c.status);
    EXPECT_EQ(c.db->WriteSQLCommand(c.utf8), c.status);
    EXPECT_EQ(c.db->WriteSQLCommand(c.wide), c.status);
    // The refusals return before ExecLocked, which writes the Enter line, so the capture must be
    // completely empty.
    EXPECT_EQ(capture.Stop(), "");
  }
  EXPECT_EQ(closed->BeginTransaction(), E_FAIL);
  EXPECT_EQ(closed->EndTransaction(), E_FAIL);
}

TEST(SQLCommand, FailuresMapToTheirStatusAndLogTheErrorLines) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "err.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)"), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (1, 'x')"), S_OK);
  struct Case {
    const char* sql;
    bool write;
    RowCallback callback;
    HRESULT status;
    const char* error_text;
    const char* mapped;  // the MapSQLiteResult line, or null
  };
  // MapSQLiteResult turns code 1 (SQLITE_ERROR) into E_FAIL and 19 (SQLITE_CONSTRAINT) into
  // E_UNEXPECTED, so a duplicate key and a forbidden NULL share one status and differ only in the
  // error text. The rows run in order on one table; the failed inserts leave it with its single
  // row, which the aborting SELECT needs to call its callback at all.
  const Case cases[] = {
      {"SELEC 1", false, nullptr, E_FAIL, "near \"SELEC\": syntax error",
       "SQLITE unknown problems (err = 1)!!"},
      {"INSERT INTO t VALUES (1, 'y')", true, nullptr, E_UNEXPECTED,
       "UNIQUE constraint failed: t.id", "SQLITE syntax may be wrong (err = 19)!!"},
      {"INSERT INTO t VALUES (2, NULL)", true, nullptr, E_UNEXPECTED,
       "NOT NULL constraint failed: t.v", "SQLITE syntax may be wrong (err = 19)!!"},
      {"SELECT * FROM Image", false, nullptr, E_FAIL, "no such table: Image",
       "SQLITE unknown problems (err = 1)!!"},
      // A callback that stops the query: SQLite's ABORT, which has no message.
      {"SELECT * FROM t", false, Abort, E_FAIL, "query aborted", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    LogCapture capture;
    HRESULT hr = c.write ? db->WriteSQLCommand(c.sql) : db->ReadSQLCommand(c.sql, c.callback, nullptr);
    std::string log = capture.Stop();
    EXPECT_EQ(hr, c.status);
    EXPECT_THAT(log, HasSubstr(std::string("[CZNTinyDB] Error SQL : ") + c.sql + "\n"));
    EXPECT_THAT(log, HasSubstr(std::string("[CZNTinyDB] Error : ") + c.error_text + "\n"));
    // SQLITE_ABORT falls into the default branch of the mapping, which logs nothing. The mapped
    // lines all contain "SQLITE " with the space, so its absence rules out the whole group.
    if (c.mapped)
      EXPECT_THAT(log, HasSubstr(c.mapped));
    else
      EXPECT_THAT(log, Not(HasSubstr("SQLITE ")));
  }
  // The wide form reports the same way.
  EXPECT_EQ(db->WriteSQLCommand(u"INSERT INTO t VALUES (1, 'z')"), E_UNEXPECTED);
  EXPECT_EQ(db->ReadSQLCommand(u"SELEC 1", nullptr, nullptr), E_FAIL);
}

TEST(SQLCommand, StatementLinesFrameEachCallInOrder) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "lines.db");
  LogCapture capture;
  EXPECT_EQ(db->WriteSQLCommand(u"CREATE TABLE t (a)"), S_OK);
  EXPECT_EQ(db->ReadSQLCommand("SELECT a FROM t", nullptr, nullptr), S_OK);
  std::string log = capture.Stop();
  // ExecLocked ends its formats with one newline; the [DBAccess] prefix and the second newline are
  // added by the logging beneath it. The name shown is the base name, "lines" for lines.db, and
  // %05d gives the five digits.
  const std::regex expected(
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter WriteSQLCommand - lines\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : CREATE TABLE t \\(a\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Leave WriteSQLCommand - lines\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter ReadSQLCommand - lines\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : SELECT a FROM t\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Leave ReadSQLCommand - lines\n\n");
  // regex_match must consume the whole log, so one extra line fails the test. The write adds no
  // line about hiding the journal, because the journal is already gone when CREATE TABLE has
  // committed.
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(SQLCommand, StatementLineCarriesTheDurationInMilliseconds) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "slow.db");
  // Counting three million generated rows takes long enough for the millisecond clock to move, so
  // the logged duration cannot round down to 0.
  const char* slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
      "SELECT count(*) FROM c";
  LogCapture capture;
  // Taken before the call so that the wall time encloses the span which ExecLocked measures inside
  // it.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db->ReadSQLCommand(slow, nullptr, nullptr), S_OK);
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start)
                  .count();
  std::string log = capture.Stop();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, std::regex("\\(SQL\\) ([0-9]{5,}) : WITH RECURSIVE")))
      << log;
  int logged = std::stoi(match[1]);
  EXPECT_GT(logged, 0);
  // The extra 1 covers rounding: a run from 10.9 to 15.1 ms crosses five millisecond ticks, yet
  // its length of 4.2 ms is cut to 4.
  EXPECT_LE(logged, wall + 1);
  EXPECT_EQ(match[1].str().size(), 5u);
  // Holds for runs under 10000 ms: 1234 is logged as 01234, while 12345 would fill all five digits
  // and fail here.
  EXPECT_EQ(match[1].str()[0], '0');  // leading zeros below 10 s
}

TEST(SQLCommand, RowsReachTheCallbackAsUtf8WithNullsAsNullPointers) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "rows.db");
  ASSERT_EQ(db->WriteSQLCommand(u"CREATE TABLE t (k INTEGER, v TEXT); "
                                u"INSERT INTO t VALUES (1, 'Grüße 漢字 😀'); INSERT INTO t VALUES (2, NULL)"),
            S_OK);
  auto rows = Query(db.get(), "SELECT k, v FROM t ORDER BY k");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows[0], ElementsAre("1", "Grüße 漢字 😀"));
  // A NULL column arrives as a null pointer in argv, which Query hands on as nullopt; an empty
  // string would be a different value.
  EXPECT_THAT(rows[1], ElementsAre("2", std::nullopt));

  struct Seen {
    std::vector<std::string> names;
  } seen;
  // Copies the names into strings, because the pointers belong to the running statement and must
  // not be kept after it.
  auto names = [](void* context, int argc, char**, char** column_names) {
    for (int i = 0; i < argc; ++i) static_cast<Seen*>(context)->names.push_back(column_names[i]);
    return 0;
  };
  EXPECT_EQ(db->ReadSQLCommand(u"SELECT k AS first, v FROM t WHERE k = 1", names, &seen), S_OK);
  EXPECT_THAT(seen.names, ElementsAre("first", "v"));

  int calls = 0;
  EXPECT_EQ(db->ReadSQLCommand(u"SELECT * FROM t WHERE k > 5", CountRows, &calls), S_OK);
  // The callback runs once per row, so an empty result leaves the counter alone and still counts
  // as success.
  EXPECT_EQ(calls, 0);
}

TEST(SQLCommand, SeveralStatementsRunInOrderAndStopAtTheFirstFailure) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "multi.db");
  // With several statements in one text, sqlite3_exec compiles each one after the one before has
  // run, which is why the INSERT can name the table just created. The unknown table stops the
  // third statement, and the fourth is never reached.
  EXPECT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO nowhere "
                                "VALUES (2); INSERT INTO t VALUES (3)"),
            E_FAIL);
  // No transaction surrounds the text, so the first insert was committed on its own and survives
  // the later failure: 1 is there, 3 is not.
  EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(a) FROM t"), "1");
  // A read with no callback may change data too.
  EXPECT_EQ(db->ReadSQLCommand(u"INSERT INTO t VALUES (4)", nullptr, nullptr), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(a) FROM t"), "1,4");
}

TEST(SQLCommand, CallbackMayReenterTheSameObject) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "reenter.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"),
            S_OK);
  struct Context {
    IZNTinyDB* db;
    std::vector<std::string> outer;
    int inner = 0;
  } context{db.get(), {}, 0};
  auto callback = [](void* p, int, char** argv, char**) {
    auto* c = static_cast<Context*>(p);
    c->outer.push_back(argv[0]);
    // A long wide statement of its own while the outer text is still in use.
    std::u16string inner = u"SELECT count(*) FROM t WHERE a IN (" + std::u16string(4000, u' ') + u"1, 2)";
    // The outer call's Utf8Sql still holds the shared buffer, so the inner one must convert into
    // its own string. Were the buffer reused, these 4000 spaces would overwrite or move the text
    // from which sqlite3_exec has yet to read the second outer SELECT.
    int rows = 0;
    if (c->db->ReadSQLCommand(inner.c_str(), CountRows, &rows) == S_OK) c->inner += rows;
    return 0;
  };
  // Two statements in one text, so that part of it is still unread when the first callback
  // re-enters.
  EXPECT_EQ(db->ReadSQLCommand(u"SELECT a FROM t WHERE a = 1; SELECT a FROM t WHERE a = 2", callback,
                               &context),
            S_OK);
  EXPECT_THAT(context.outer, ElementsAre("1", "2"));
  // Counts inner rows, not their values: count(*) yields one row per inner call, and there are two
  // calls.
  EXPECT_EQ(context.inner, 2);
}

TEST(Transaction, BoundariesLogAndCommit) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "tx.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  LogCapture capture;
  EXPECT_EQ(db->BeginTransaction(), S_OK);
  EXPECT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (1)"), S_OK);
  // A second connection can open and read in mid-transaction because ExecLocked gives its lock
  // back after each statement; the transaction itself is held by SQLite, which hides the
  // uncommitted row from others.
  DBPtr other = OpenIn(dir, "tx.db");
  EXPECT_EQ(Scalar(other.get(), "SELECT count(*) FROM t"), "0");
  EXPECT_EQ(db->EndTransaction(), S_OK);
  std::string log = capture.Stop();
  EXPECT_EQ(Scalar(other.get(), "SELECT count(*) FROM t"), "1");
  for (const char* line : {"[CZNTinyDB] Enter BEGIN TRANSACTION - tx\n", "[CZNTinyDB] Leave BEGIN TRANSACTION - tx\n",
                           "[CZNTinyDB] Enter END TRANSACTION - tx\n", "[CZNTinyDB] Leave END TRANSACTION - tx\n"}) {
    EXPECT_EQ(CountOf(log, line), 1) << line;
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("\\(SQL\\) [0-9]{5} : BEGIN TRANSACTION\n")));
  EXPECT_TRUE(std::regex_search(log, std::regex("\\(SQL\\) [0-9]{5} : END TRANSACTION\n")));
  EXPECT_THAT(log, Not(HasSubstr("Error SQL")));
}

TEST(Transaction, EndWithoutBeginFailsAndStillArmsTheJournalFlag) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "end.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (1)"), S_OK);
  // The write ended in HideRollbackJournal, which found the journal present and cleared the flag;
  // EndTransaction raises it again for the next journal.
  ASSERT_FALSE(Imp(db.get())->TEST_JournalFlag());
  ASSERT_EQ(db->EndTransaction(), S_OK);
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (2)"), S_OK);
  // This time the name is already listed as hidden, and that outcome clears the flag too.
  ASSERT_FALSE(Imp(db.get())->TEST_JournalFlag());
  ASSERT_EQ(db->EndTransaction(), S_OK);

  LogCapture capture;
  // SQLite refuses END when no transaction is open, with its general error code 1, hence E_FAIL.
  EXPECT_EQ(db->EndTransaction(), E_FAIL);
  std::string log = capture.Stop();
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error SQL : END TRANSACTION\n"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error : cannot commit - no transaction is active\n"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] SQLITE unknown problems (err = 1)!!"));
  EXPECT_TRUE(Imp(db.get())->TEST_JournalFlag());
}

TEST(Transaction, JournalIsHiddenOncePerTransaction) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "jr.db");
  const std::string journal = dir.File("jr.db-journal");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  // Outside a transaction the journal is gone again after each write.
  EXPECT_FALSE(std::filesystem::exists(journal));
  // Hiding is tried after the statement has committed, when the journal no longer exists. A
  // missing file leaves the flag up, so the next write tries again.
  EXPECT_TRUE(Imp(db.get())->TEST_JournalFlag());

  LogCapture capture;
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (1)"), S_OK);
  EXPECT_TRUE(std::filesystem::exists(journal));
  EXPECT_TRUE(platform::IsFileHidden(journal));
  EXPECT_FALSE(Imp(db.get())->TEST_JournalFlag());
  // With the flag down, HideRollbackJournal returns at once for the later writes of the same
  // transaction.
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (2)"), S_OK);
  ASSERT_EQ(db->WriteSQLCommand(u"INSERT INTO t VALUES (3)"), S_OK);
  ASSERT_EQ(db->EndTransaction(), S_OK);
  EXPECT_TRUE(Imp(db.get())->TEST_JournalFlag());
  EXPECT_FALSE(std::filesystem::exists(journal));

  // The next transaction finds the name listed already.
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (4)"), S_OK);
  EXPECT_TRUE(platform::IsFileHidden(journal));
  EXPECT_FALSE(Imp(db.get())->TEST_JournalFlag());
  ASSERT_EQ(db->EndTransaction(), S_OK);
  std::string log = capture.Stop();
  // One line for two transactions: the second finds the name listed and clears the flag without
  // logging.
  EXPECT_EQ(CountOf(log, "[CZNTinyDB] Hide rollback journal successfully\n"), 1);

  std::ifstream list(dir.File(".hidden"));
  std::string line;
  int listed = 0;
  while (std::getline(list, line)) listed += line == "jr.db-journal";
  // Deleting the journal does not take its name off the list, and recreating it must not add the
  // name a second time.
  EXPECT_EQ(listed, 1);
}

TEST(QuickCheck, SoundFilePassesOthersFail) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  LogCapture closed_capture;
  EXPECT_EQ(db->QuickCheck(), E_FAIL);
  EXPECT_THAT(closed_capture.Stop(), HasSubstr("[CZNTinyDB] Enter QuickCheck - argc = -1\n"));

  ASSERT_EQ(db->CreateDatabase(dir.WFile("good.db").c_str(), DB_KIND_CATALOGUE), S_OK);
  LogCapture capture;
  EXPECT_EQ(db->QuickCheck(), S_OK);
  std::string log = capture.Stop();
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Enter QuickCheck - argc = 1\n"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Enter QuickCheck - argv = ok\n"));
  EXPECT_EQ(db->CloseDatabase(), S_OK);

  {
    // The inner scope closes the stream, and so flushes the bytes, before the database is opened.
    std::ofstream junk(dir.File("junk.db"), std::ios::binary);
    junk << std::string(8192, 'J');
  }
  ASSERT_EQ(db->OpenDatabase(dir.WFile("junk.db").c_str()), S_OK);
  EXPECT_EQ(db->QuickCheck(), E_FAIL);
}

// Readers of one base name share the lock; a writer on another object of the
// same base name waits until they are done.
TEST(SQLCommandLock, ReadersShareAndWritersWaitForThem) {
  TempDir dir;
  DBPtr seed = OpenIn(dir, "readers_and_writer.db");
  ASSERT_EQ(seed->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1)"), S_OK);
  seed.reset();

  // A promise can be fulfilled once, so a gate serves a callback that runs for a single row; the
  // seeded table has exactly one.
  struct Gate {
    std::promise<void> entered;
    std::shared_future<void> release;
  };
  std::promise<void> release;
  Gate first{{}, release.get_future().share()};
  // Shares the first gate's future, so one set_value lets both readers go.
  Gate second{{}, first.release};
  // Blocks inside the row callback, where ExecLocked still holds the shared lock for the reader.
  auto hold = [](void* p, int, char**, char**) {
    auto* gate = static_cast<Gate*>(p);
    gate->entered.set_value();
    gate->release.wait();
    return 0;
  };
  // Separate objects are essential: two calls on one object would queue at its own guard, and the
  // second reader would never enter.
  DBPtr reader1 = OpenIn(dir, "readers_and_writer.db");
  DBPtr reader2 = OpenIn(dir, "readers_and_writer.db");
  DBPtr writer = OpenIn(dir, "readers_and_writer.db");
  auto entered1 = first.entered.get_future();
  auto entered2 = second.entered.get_future();
  std::thread t1([&] { EXPECT_EQ(reader1->ReadSQLCommand("SELECT a FROM t", hold, &first), S_OK); });
  std::thread t2([&] { EXPECT_EQ(reader2->ReadSQLCommand("SELECT a FROM t", hold, &second), S_OK); });
  // Both readers are inside their callbacks at once.
  ASSERT_EQ(entered1.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(entered2.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  std::atomic<bool> written{false};
  std::thread t3([&] {
    EXPECT_EQ(writer->WriteSQLCommand("INSERT INTO t VALUES (2)"), S_OK);
    written = true;
  });
  // Gives the writer time to reach the lock; checked at once, the flag could be false merely
  // because the thread had not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(written.load());
  // Must come before the joins, since the readers return only after it and the writer only after
  // them.
  release.set_value();
  t1.join();
  t2.join();
  t3.join();
  EXPECT_TRUE(written.load());
  // The seeded row plus the writer's: the blocked write was delayed, not lost.
  EXPECT_EQ(Scalar(writer.get(), "SELECT count(*) FROM t"), "2");
}

}  // namespace db_test
