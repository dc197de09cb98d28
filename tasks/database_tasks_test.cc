/*
 * Runs the tasks that create, open, commit, close, check and upgrade a SQLite database file, and
 * compares what they report with what the file really holds. RunTask hands back a status and an
 * output, and the two are checked apart, because many failures travel in output.n while the status
 * stays kTaskOk. The Database object is the connection under test; an Inspector is a second
 * connection to the same file, so it sees committed data and not what is still pending. Tests of
 * failing commits use that second connection to hold a lock, then release it and check that
 * nothing written was lost.
 */
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/zn_tiny_db_imp.h"
#include "tasks/task_common.h"
#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::Inspector;
using task_test::RunTask;
using task_test::TaskRun;
using task_test::TempDir;
using task_test::Wide;
using testing::HasSubstr;
using testing::Not;

// Gives -1 when stat fails, so a missing file is not mistaken for an empty one.
int64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// A closed database object refuses to close again.
bool IsClosed(IZNTinyDB* db) { return db->CloseDatabase() == E_FAIL; }

TEST(DatabaseTasks, CreateWriteSyncCloseRoundTrip) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  task_test::CreateCatalogue(db.get(), path);

  Inspector inspector(path);
  // The schema is already visible to the second connection, so it was committed before the
  // transaction that takes the following INSERT.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 14);

  // CreateDB left a transaction open: writes wait for Sync.
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (10, 'a')"), S_OK);
  // Zero here proves the row is still pending; without this check the 1 after Sync would not show
  // that Sync did the commit.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM LUT"), 0);
  TaskRun sync = RunTask(&TaskSync, db.get());
  EXPECT_EQ(sync.status, kTaskOk);
  EXPECT_EQ(sync.args.output.p, nullptr);
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM LUT"), 1);

  // Sync began the next transaction; CloseDB commits it.
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (11, 'b')"), S_OK);
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM LUT"), 1);
  TaskRun close = RunTask(&TaskCloseDB, db.get());
  EXPECT_EQ(close.status, kTaskOk);
  EXPECT_EQ(close.args.output.n, 0);
  // IsClosed finds out by trying to close, so it would itself close a database that was still
  // open. Ask it only at a point where the object should already be closed.
  EXPECT_TRUE(IsClosed(db.get()));
  // Rows 10 and 11: the first came in with Sync, the second with the close.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM LUT"), 2);

  // Reopened, the data is there and a transaction is open again.
  TextValue in{Wide(path)};
  TaskRun open = RunTask(&TaskOpenDB, db.get(), &in);
  EXPECT_EQ(open.status, kTaskOk);
  EXPECT_EQ(open.args.output.n, 0);
  // Asked on the task's own connection, which has just reopened the file.
  EXPECT_EQ(RecordExists(db.get(), u"LUT", u"id_local = 11"), Found::kYes);
  ASSERT_EQ(db->WriteSQLCommand("DELETE FROM LUT"), S_OK);
  // The DELETE is pending, so the second connection still counts both rows until the Sync below.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM LUT"), 2);
  RunTask(&TaskSync, db.get());
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM LUT"), 0);
}

// A kind without a schema, and the unknown kind 7, both succeed and leave a database with no
// tables, so a wrong kind is not reported as a failure.
TEST(DatabaseTasks, CreateDBBuildsEachKind) {
  TempDir dir;
  struct Case {
    int32_t kind;
    int64_t tables;
  } cases[] = {{DB_KIND_CATALOGUE, 14}, {DB_KIND_THUMBNAIL, 2}, {DB_KIND_THUMBNAIL_METADATA, 2},
               {DB_KIND_NO_SCHEMA, 0}, {7, 0}};
  for (const Case& c : cases) {
    std::string path = dir.NewPath();
    std::u16string wide = Wide(path);
    Database db;
    // The input carries a bare pointer, so the string it points into is kept in a named variable
    // that outlives the task.
    CreateDBInput in{wide.c_str(), c.kind};
    TaskRun run = RunTask(&TaskCreateDB, db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_EQ(run.args.output.n, 0) << "kind " << c.kind;
    // Closing first commits whatever is pending, so the count below is that of the finished file.
    EXPECT_EQ(RunTask(&TaskCloseDB, db.get()).args.output.n, 0) << "kind " << c.kind;
    Inspector inspector(path);
    EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), c.tables)
        << "kind " << c.kind;
  }
}

// The failures here are told by output.n == 1. The status of the first one is still kTaskOk, so a
// caller that looks at the status alone would miss it.
TEST(DatabaseTasks, CreateDBReportsFailure) {
  TempDir dir;
  Database db;
  // No such folder.
  std::u16string missing = Wide(dir.path() + "/no/such/folder/x.db");
  CreateDBInput in{missing.c_str(), DB_KIND_CATALOGUE};
  TaskRun run = RunTask(&TaskCreateDB, db.get(), &in);
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(run.args.output.n, 1);

  // A catalogue over an existing catalogue fails its first CREATE TABLE and
  // leaves the file as it was.
  std::string path = dir.NewPath();
  {
    Database first;
    task_test::CreateCatalogue(first.get(), path);
    // The first object must be done with the file, otherwise a lock it holds could be the reason
    // for the failure instead of the tables that exist.
    ASSERT_EQ(RunTask(&TaskCloseDB, first.get()).args.output.n, 0);
  }
  // The stored value serves as a fingerprint: it is read before the second creation and compared
  // after it, and a rebuilt or emptied catalogue would not match.
  std::string guid = *Inspector(path).Scalar("SELECT Value FROM VariableTable WHERE id_local = 2");
  std::u16string wide = Wide(path);
  CreateDBInput again{wide.c_str(), DB_KIND_CATALOGUE};
  run = RunTask(&TaskCreateDB, db.get(), &again);
  EXPECT_EQ(run.args.output.n, 1);
  EXPECT_EQ(Inspector(path).Scalar("SELECT Value FROM VariableTable WHERE id_local = 2"), guid);

  // A missing path or database is a failure too, not a success.
  CreateDBInput null_path{nullptr, DB_KIND_CATALOGUE};
  EXPECT_EQ(RunTask(&TaskCreateDB, db.get(), &null_path).args.output.n, 1);
  // CreateDB and OpenDB answer a null database through output.n; the tasks in
  // MissingDatabaseIsAFailedStatus answer it through the status.
  EXPECT_EQ(RunTask(&TaskCreateDB, nullptr, &again).args.output.n, 1);
}

// SQLite opens a file lazily and may not notice bad content until the first read, so a successful
// open proves little. The task has to read the file before it reports success, and has to close it
// again when that check fails.
TEST(DatabaseTasks, OpenDBRefusesAFileThatFailsItsCheck) {
  TempDir dir;
  std::string path = dir.NewPath();
  {
    // The inner scope closes the stream, which flushes the bytes to disk before the task opens the
    // file.
    std::ofstream junk(path, std::ios::binary);
    std::string page(8192, '\x5a');
    junk << "not a database at all" << page;
  }
  Database db;
  TextValue in{Wide(path)};
  TaskRun run = RunTask(&TaskOpenDB, db.get(), &in);
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(run.args.output.n, 1);
  // After a failed check the object is closed, not left attached to the bad file.
  EXPECT_TRUE(IsClosed(db.get()));

  // A null database and a null input are both reported as 1 in the output, like a file that cannot
  // be used.
  EXPECT_EQ(RunTask(&TaskOpenDB, nullptr, &in).args.output.n, 1);
  EXPECT_EQ(RunTask(&TaskOpenDB, db.get(), nullptr).args.output.n, 1);
}

TEST(DatabaseTasks, GetDBGUID) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  task_test::CreateCatalogue(db.get(), path);
  RunTask(&TaskSync, db.get());

  auto guid = task_test::GetText(&TaskGetDBGUID, db.get());
  ASSERT_TRUE(guid.has_value());
  // 38 characters are the 36 of the usual 8-4-4-4-12 form (32 digits and 4 hyphens) plus the two
  // braces.
  EXPECT_EQ(guid->size(), 38u);
  EXPECT_EQ(guid->front(), u'{');
  EXPECT_EQ(guid->back(), u'}');
  EXPECT_EQ(task_test::Narrow(*guid),
            Inspector(path).Scalar("SELECT Value FROM VariableTable WHERE Name = 'DB_GUID'"));

  // The deletion is not committed, yet the task sees it because it reads through the same
  // connection.
  db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'DB_GUID'");
  TaskRun run = RunTask(&TaskGetDBGUID, db.get());
  EXPECT_EQ(run.status, kTaskOk);
  // A missing GUID is not an error of the task: the status is kTaskOk and the null output says
  // there is none.
  EXPECT_EQ(run.args.output.p, nullptr);
}

// The check looks for the GUID first and counts the tables second. The "no GUID" case breaks both,
// and the GUID code is the one returned, which pins that order.
TEST(DatabaseTasks, CheckDBValidCodesAndMessages) {
  struct Case {
    const char* name;
    // Statements that turn a fresh catalogue of 14 tables into the case at hand. They stay in the
    // open transaction, which is enough since the check runs on the same connection.
    std::vector<const char*> shaping;
    int32_t expected;
    const char* message;  // expected log text, or null for none
  } cases[] = {
      {"fresh", {}, kDBValid, nullptr},
      {"13 tables", {"DROP TABLE LUT"}, kDBInvalidTableCount,
       "[IsDBValid] Table count doesn't match! need 14 get 13"},
      {"15 tables", {"CREATE TABLE Extra (id_local INTEGER PRIMARY KEY)"}, kDBInvalidTableCount,
       "[IsDBValid] Table count doesn't match! need 14 get 15"},
      // Without the GUID the tables are not counted.
      {"no GUID", {"DELETE FROM VariableTable WHERE Name = 'DB_GUID'", "DROP TABLE LUT"},
       kDBInvalidGuidBroken, "[IsDBValid] Can't get DB GUID!"},
      {"NULL GUID", {"UPDATE VariableTable SET Value = NULL WHERE Name = 'DB_GUID'"},
       kDBInvalidGuidBroken, "[IsDBValid] Can't get DB GUID!"},
      // Indexes and views are not tables.
      {"extra index", {"CREATE INDEX idx_extra ON LUT (FilePath)", "CREATE VIEW v AS SELECT 1"},
       kDBValid, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Database db;
    task_test::CreateCatalogue(db.get(), dir.NewPath());
    for (const char* sql : c.shaping) ASSERT_EQ(db->WriteSQLCommand(sql), S_OK) << sql;
    // Capture begins after the shaping statements, so the log holds what the check itself ran.
    task_test::LogCapture log;
    TaskRun run = RunTask(&TaskCheckDBValid, db.get());
    std::string text = log.Finish();
    EXPECT_EQ(run.status, kTaskOk) << c.name;
    EXPECT_EQ(run.args.output.n, c.expected) << c.name;
    if (c.message) {
      EXPECT_THAT(text, HasSubstr(std::string("[DBAccess] ") + c.message + "\n")) << c.name;
    } else {
      // A valid catalogue must leave no message of the check in the log, whatever else is logged.
      EXPECT_THAT(text, Not(HasSubstr("[IsDBValid]"))) << c.name;
    }
    // The statement's text in the log shows whether the counting step was reached at all, which
    // the returned code alone cannot tell.
    const char* kCount = "SELECT name FROM sqlite_master WHERE type = 'table'";
    if (c.expected == kDBInvalidGuidBroken) {
      EXPECT_THAT(text, Not(HasSubstr(kCount))) << c.name;
    } else {
      EXPECT_THAT(text, HasSubstr(kCount)) << c.name;
    }
  }
}

// A catalogue as version 1 made it: Video and LibraryVideo without the
// three later columns.
void MakeVersionOneCatalogue(const std::string& path, const char* version) {
  // The Inspector makes the file here, so the old layout is written without passing through the
  // create task.
  Inspector maker(path);
  const char* columns =
      " (id_local INTEGER PRIMARY KEY, id_global , FileID INTEGER NOT NULL, Rating INTEGER, "
      "AutoToneInfoCache TEXT)";
  maker.Exec(std::string("CREATE TABLE Video") + columns);
  maker.Exec(std::string("CREATE TABLE LibraryVideo") + columns);
  maker.Exec("CREATE TABLE VariableTable (id_local INTEGER PRIMARY KEY, Name , Value BLOB)");
  maker.Exec("INSERT INTO VariableTable VALUES (1, 'LocalID_Counter', 1)");
  maker.Exec("INSERT INTO VariableTable VALUES (2, 'DB_GUID', '{0}')");
  // A null version leaves the row out altogether, which is a different case from a row with an
  // unusable value.
  if (version) {
    maker.Exec(std::string("INSERT INTO VariableTable VALUES (3, 'Version', '") + version + "')");
  }
  // One row with known values, so that the upgrade can be shown to keep existing data.
  maker.Exec("INSERT INTO Video (id_local, FileID, Rating) VALUES (5, 6, 4)");
}

// Spelled exactly as logged, padding blanks included, because the test searches the log for these
// texts. The order gives both tables LutID, TSIdx and TSAliasIdx in the same sequence.
const char* const kAlters[] = {
    "ALTER TABLE Video        ADD COLUMN LutID INTEGER",
    "ALTER TABLE LibraryVideo ADD COLUMN LutID INTEGER",
    "ALTER TABLE Video        ADD COLUMN TSIdx INTEGER",
    "ALTER TABLE LibraryVideo ADD COLUMN TSIdx INTEGER",
    "ALTER TABLE Video        ADD COLUMN TSAliasIdx INTEGER",
    "ALTER TABLE LibraryVideo ADD COLUMN TSAliasIdx INTEGER",
};

// The cases that upgrade are those whose version has 1 as its whole part, "1.9" and " 1" among
// them, and the one with no Version row. "0.9", "2.0", "-1.5" and a text that is no number leave
// the tables alone.
TEST(DatabaseTasks, UpdateDBCompatibleAddsTheColumnsToVersionOne) {
  const std::vector<std::string> kOld = {"id_local", "id_global", "FileID", "Rating",
                                         "AutoToneInfoCache"};
  std::vector<std::string> upgraded = kOld;
  // Added columns land behind the existing ones in SQLite, so the expected list is the old one
  // with the three names at its end.
  upgraded.insert(upgraded.end(), {"LutID", "TSIdx", "TSAliasIdx"});
  struct Case {
    const char* version;  // null: no Version row
    bool upgrades;
  } cases[] = {{"1.0", true}, {"1.9", true}, {nullptr, true}, {" 1", true},  {"2.0", false},
               {"0.9", false}, {"3", false},  {"abc", false}, {"-1.5", false}};
  TempDir dir;
  for (const Case& c : cases) {
    const char* label = c.version ? c.version : "(no row)";
    std::string path = dir.NewPath();
    MakeVersionOneCatalogue(path, c.version);
    Database db;
    TextValue in{Wide(path)};
    ASSERT_EQ(RunTask(&TaskOpenDB, db.get(), &in).args.output.n, 0) << label;
    // Twice: the second run's ALTERs fail and change nothing.
    for (int round = 0; round < 2; ++round) {
      // A fresh capture for each round, so the second round cannot pass on statements logged by
      // the first.
      task_test::LogCapture log;
      TaskRun run = RunTask(&TaskUpdateDBCompatible, db.get());
      std::string text = log.Finish();
      EXPECT_EQ(run.status, kTaskOk) << label;
      EXPECT_EQ(run.args.output.p, nullptr) << label;
      // Every statement runs, in order, also when the earlier ones fail.
      size_t at = 0;
      // Each search starts where the previous text was found, so a statement logged out of order
      // would not be found.
      for (const char* alter : kAlters) {
        size_t found = text.find(alter, at);
        EXPECT_EQ(found != std::string::npos, c.upgrades) << label << ": " << alter;
        if (found != std::string::npos) at = found;
      }
    }
    // The new columns are part of the open transaction; the close commits them before the
    // Inspector reads the file.
    ASSERT_EQ(RunTask(&TaskCloseDB, db.get()).args.output.n, 0) << label;

    Inspector inspector(path);
    const auto& expected = c.upgrades ? upgraded : kOld;
    EXPECT_EQ(inspector.TableColumns("Video"), expected) << label;
    EXPECT_EQ(inspector.TableColumns("LibraryVideo"), expected) << label;
    // The row put in before the upgrade must come through with its values.
    EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM Video WHERE id_local = 5 AND Rating = 4"), 1);
    // Version is not touched.
    if (c.version) {
      EXPECT_EQ(inspector.Scalar("SELECT Value FROM VariableTable WHERE Name = 'Version'"),
                c.version);
    } else {
      EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM VariableTable WHERE Name = 'Version'"), 0);
    }
  }
}

TEST(DatabaseTasks, UpdateDBCompatibleLeavesANewCatalogueAlone) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  task_test::CreateCatalogue(db.get(), path);
  // Started after the catalogue is created, so only the upgrade task can put text into this log.
  task_test::LogCapture log;
  TaskRun run = RunTask(&TaskUpdateDBCompatible, db.get());
  std::string text = log.Finish();
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(run.args.output.p, nullptr);
  EXPECT_THAT(text, Not(HasSubstr("ALTER TABLE")));
  ASSERT_EQ(RunTask(&TaskCloseDB, db.get()).args.output.n, 0);
  std::vector<std::string> columns = Inspector(path).TableColumns("Video");
  // In a new catalogue LutID and TSAliasIdx sit at 41 and 43 of 46 columns, while an upgraded one
  // has them last. Code that reads Video must therefore go by column name, not by position.
  ASSERT_EQ(columns.size(), 46u);
  EXPECT_EQ(columns[41], "LutID");
  EXPECT_EQ(columns[43], "TSAliasIdx");
}

// The commit fails while another connection reads the file: closing then
// would drop the transaction, so the database stays open with it, the
// failure is reported, and a later CloseDB commits and closes.
TEST(DatabaseTasks, CloseDBWhoseCommitFailsKeepsTheTransactionForLater) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  task_test::CreateCatalogue(db.get(), path);
  // With a short wait the blocked commit gives up quickly; the cast is needed because the setter
  // belongs to the concrete class.
  static_cast<CZNTinyDB*>(db.get())->TEST_SetBusyTimeout(50);
  // Commits the creation first, so the INSERT below is the only write that the failing close can
  // put at risk.
  RunTask(&TaskSync, db.get());
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (1, 'kept')"), S_OK);

  Inspector reader(path);
  // A plain BEGIN takes no lock in SQLite; the SELECT that follows does, and keeps it until
  // COMMIT.
  reader.Exec("BEGIN");
  ASSERT_EQ(reader.Count("SELECT COUNT(*) FROM LUT"), 0);  // holds a shared lock
  task_test::LogCapture log;
  TaskRun close = RunTask(&TaskCloseDB, db.get());
  std::string text = log.Finish();
  // Released before the assertions, so that the second close can get its lock.
  reader.Exec("COMMIT");
  size_t failed = text.find("Error SQL : END TRANSACTION");
  ASSERT_NE(failed, std::string::npos);
  EXPECT_THAT(text, HasSubstr("CloseDB cannot commit; the database stays open"));
  // Searched from the failed commit onwards: compacting must not be tried once the commit has
  // failed, as the transaction is still open.
  EXPECT_EQ(text.find(": VACUUM", failed), std::string::npos);
  EXPECT_EQ(close.status, kTaskOk);
  // Here 1 means the database is still open with its transaction, and the caller can simply close
  // again.
  EXPECT_EQ(close.args.output.n, 1);
  EXPECT_TRUE(db->InTransaction());

  TaskRun again = RunTask(&TaskCloseDB, db.get());
  EXPECT_EQ(again.args.output.n, 0);
  EXPECT_TRUE(IsClosed(db.get()));
  // The row written before the failed close is in the file, so the retry committed it and did not
  // drop it.
  EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM LUT"), 1);
  EXPECT_EQ(reader.Scalar("PRAGMA quick_check"), "ok");
  // Nothing open, nothing pending: a further CloseDB is harmless.
  EXPECT_EQ(RunTask(&TaskCloseDB, db.get()).args.output.n, 0);
}

// Without a transaction to commit, REINDEX and VACUUM still run before the
// close: the freed pages leave the file.
TEST(DatabaseTasks, CloseDBWithoutTransactionStillCompactsAndCloses) {
  TempDir dir;
  std::string path = dir.NewPath();
  {
    Database maker;
    task_test::CreateCatalogue(maker.get(), path);
    RunTask(&TaskCloseDB, maker.get());
  }
  Database db;
  // Opened directly and not through TaskOpenDB, which would begin a transaction and so remove the
  // condition under test.
  ASSERT_EQ(db->OpenDatabase(Wide(path).c_str()), S_OK);  // no transaction begun
  ASSERT_EQ(
      db->WriteSQLCommand("INSERT INTO LUT (id_local, Data) VALUES (1, hex(zeroblob(1000000)))"),
      S_OK);
  // SQLite keeps freed pages in the file for reuse, so the size stays above 2000000 after the
  // DELETE and only a VACUUM brings it down. The row itself was 2000000 characters, two hex digits
  // for each of 1000000 bytes.
  ASSERT_EQ(db->WriteSQLCommand("DELETE FROM LUT"), S_OK);
  int64_t before = FileSize(path);
  ASSERT_GT(before, 2000000);

  TaskRun close = RunTask(&TaskCloseDB, db.get());
  EXPECT_EQ(close.status, kTaskOk);
  // 1 is reported because there was no transaction to end, although the database does get closed.
  // A 1 from CloseDB therefore does not by itself mean that the file is still open.
  EXPECT_EQ(close.args.output.n, 1);
  EXPECT_TRUE(IsClosed(db.get()));
  // A quarter of the old size is over 500000 bytes, ample room for a catalogue whose one large row
  // is gone.
  EXPECT_LT(FileSize(path), before / 4);
}

// These five tasks refuse a null database through the status and leave the output null.
TEST(DatabaseTasks, MissingDatabaseIsAFailedStatus) {
  for (TaskFn fn : {&TaskCloseDB, &TaskSync, &TaskGetDBGUID, &TaskCheckDBValid,
                    &TaskUpdateDBCompatible}) {
    TaskRun run = RunTask(fn, nullptr);
    EXPECT_EQ(run.status, E_FAIL);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  // Called directly, since RunTask supplies an argument block and a null one must be refused too.
  EXPECT_EQ(TaskSync(nullptr), E_FAIL);
}

}  // namespace

namespace {

// An unchecked downcast: it holds as long as the object behind the interface is a CZNTinyDB.
CZNTinyDB* Imp(IZNTinyDB* db) { return static_cast<CZNTinyDB*>(db); }

// A catalogue with a short busy wait, so a held file fails fast.
void CreateImpatientCatalogue(IZNTinyDB* db, const std::string& path) {
  task_test::CreateCatalogue(db, path);
  Imp(db)->TEST_SetBusyTimeout(30);
}

}  // namespace

// A Sync whose commit fails reports it and keeps the transaction; the next
// Sync commits what the failed one could not.
TEST(DatabaseTasks, SyncWhoseCommitFailsIsRetriedByTheNext) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  CreateImpatientCatalogue(db.get(), path);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (1, 'a')"), S_OK);

  Inspector reader(path);
  reader.Exec("BEGIN");
  ASSERT_EQ(reader.Count("SELECT COUNT(*) FROM LUT"), 0);
  TaskRun failed = RunTask(&TaskSync, db.get());
  // Sync reports a failed commit in both the status and output.n, whereas CloseDB keeps kTaskOk
  // and uses output.n alone.
  EXPECT_EQ(failed.status, kTaskFailed);
  EXPECT_EQ(failed.args.output.n, 1);
  reader.Exec("COMMIT");

  TaskRun sync = RunTask(&TaskSync, db.get());
  EXPECT_EQ(sync.status, kTaskOk);
  EXPECT_EQ(sync.args.output.n, 0);
  EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM LUT"), 1);
  // A successful Sync ends one transaction and begins another, so later writes are pending again.
  EXPECT_TRUE(db->InTransaction());
}

// Switching to another file commits the open one first, whether the switch
// is an OpenDB or a CreateDB, as CloseDB would.
TEST(DatabaseTasks, SwitchingFilesCommitsTheOpenOne) {
  TempDir dir;
  struct Case {
    const char* name;
    bool create;
  } cases[] = {{"OpenDB", false}, {"CreateDB", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = dir.NewPath(), second = dir.NewPath();
    // The target is prepared by another object and closed, so it exists as a complete catalogue in
    // both cases.
    Database other;
    task_test::CreateCatalogue(other.get(), second);
    RunTask(&TaskCloseDB, other.get());

    Database db;
    task_test::CreateCatalogue(db.get(), first);
    ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (1, 'a')"), S_OK);
    std::u16string wide = Wide(second);
    TaskRun run;
    if (c.create) {
      // No schema is asked for because the target already has its tables; a catalogue kind would
      // fail at its first CREATE TABLE.
      CreateDBInput in{wide.c_str(), DB_KIND_NO_SCHEMA};
      run = RunTask(&TaskCreateDB, db.get(), &in);
    } else {
      TextValue in{wide};
      run = RunTask(&TaskOpenDB, db.get(), &in);
    }
    EXPECT_EQ(run.args.output.n, 0);
    EXPECT_TRUE(db->InTransaction());
    // Read while db is still open on the second file, so the row was committed by the switch and
    // not by any later cleanup.
    EXPECT_EQ(Inspector(first).Count("SELECT COUNT(*) FROM LUT"), 1);
  }
}

// A path OpenDatabase refuses fails the OpenDB itself; the file open before
// stays open, in a transaction, and what is written goes to it.
TEST(DatabaseTasks, OpenDBOfARefusedPathFailsAndKeepsTheOpenFile) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  task_test::CreateCatalogue(db.get(), path);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (1, 'a')"), S_OK);
  // The file name alone is 303 characters long, which makes this a path that cannot be opened.
  TextValue refused{Wide(dir.path() + "/" + std::string(300, 'x') + ".db")};
  TaskRun open = RunTask(&TaskOpenDB, db.get(), &refused);
  EXPECT_EQ(open.args.output.n, 1);
  EXPECT_TRUE(db->InTransaction());
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (2, 'b')"), S_OK);
  EXPECT_EQ(RunTask(&TaskSync, db.get()).args.output.n, 0);
  // Both rows must arrive: the one pending when the open was refused and the one written after it.
  EXPECT_EQ(Inspector(path).Count("SELECT COUNT(*) FROM LUT"), 2);
}

// A commit before a switch that fails leaves everything as it was.
TEST(DatabaseTasks, SwitchWhoseCommitFailsStaysOnTheOpenFile) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  CreateImpatientCatalogue(db.get(), path);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, FilePath) VALUES (1, 'a')"), S_OK);
  Inspector reader(path);
  reader.Exec("BEGIN");
  // This read takes the lock that makes the commit before the switch fail.
  ASSERT_EQ(reader.Count("SELECT COUNT(*) FROM LUT"), 0);
  TextValue in{Wide(dir.NewPath())};
  EXPECT_EQ(RunTask(&TaskOpenDB, db.get(), &in).args.output.n, 1);
  reader.Exec("COMMIT");
  // One element more than the longest path, for the terminating zero.
  char16_t open[kDBMaxPath + 1] = {};
  ASSERT_EQ(db->GetDatabasePath(open, kDBMaxPath + 1), S_OK);
  EXPECT_EQ(std::u16string(open), Wide(path));
  // The row that could not be committed during the switch is still pending, and goes in with this
  // Sync now that the reader is gone.
  EXPECT_EQ(RunTask(&TaskSync, db.get()).args.output.n, 0);
  EXPECT_EQ(reader.Count("SELECT COUNT(*) FROM LUT"), 1);
}

// With nothing open, nothing is pending: Sync and CloseDB succeed, while
// a check cannot find a GUID.
TEST(DatabaseTasks, NothingOpenSyncAndCloseSucceed) {
  Database db;
  EXPECT_EQ(RunTask(&TaskSync, db.get()).status, kTaskOk);
  EXPECT_EQ(RunTask(&TaskSync, db.get()).args.output.n, 0);
  EXPECT_EQ(RunTask(&TaskCloseDB, db.get()).args.output.n, 0);
  // An object with no file open gets the same code as a catalogue without its GUID.
  EXPECT_EQ(RunTask(&TaskCheckDBValid, db.get()).args.output.n, kDBInvalidGuidBroken);
}

// A sound catalogue that another connection holds exclusively is not called
// broken: the check fails instead.
TEST(DatabaseTasks, CheckOfABusyCatalogueIsNoAlarm) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  CreateImpatientCatalogue(db.get(), path);
  // Ends the creation's transaction, so no pending write of this connection stands in the way of
  // the exclusive lock.
  RunTask(&TaskSync, db.get());
  Inspector writer(path);
  writer.Exec("BEGIN EXCLUSIVE");
  TaskRun check = RunTask(&TaskCheckDBValid, db.get());
  writer.Exec("COMMIT");
  EXPECT_EQ(check.status, kTaskFailed);
  // A separate code for a check that could not be carried out; kDBInvalidGuidBroken would tell the
  // caller that a sound catalogue is damaged.
  EXPECT_EQ(check.args.output.n, kDBCheckFailed);
  // The same check finds the catalogue valid once the lock is gone, so the failure was not
  // remembered.
  EXPECT_EQ(RunTask(&TaskCheckDBValid, db.get()).args.output.n, kDBValid);
}
