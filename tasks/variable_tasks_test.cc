/*
 * Exercises the project value tasks against a catalogue database: the named VariableTable rows,
 * the PlaylistOrder row and the Settings texts. Tables of cases pair a getter with its setter, so
 * one test body covers a whole family of tasks, and the fixture's m_db carries the state from one
 * call to the next within a test. Values are read back through the getter and, where the stored
 * form matters, through an Inspector that queries the tables directly. Other tests pin the SQL
 * that reaches the log and the statuses for a missing database, a missing input or a busy file.
 * Order matters inside a test, because the first write to a table inserts and later ones update.
 */
#include <climits>
#include <optional>

#include <gtest/gtest.h>

#include "db/zn_tiny_db_imp.h"
#include "tasks/task_common.h"
#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::GetInt;
using task_test::GetText;
using task_test::Inspector;
using task_test::Narrow;
using task_test::RunTask;
using task_test::SetInt;
using task_test::SetText;
using task_test::TaskRun;
using task_test::TempDir;

// Texts that must come back exactly as they went in.
const std::u16string kAwkwardTexts[] = {
    u"/home/me/Backups/project.db",
    u"O'Brien's ''folder''",
    u"say \"cheese\"; DROP TABLE Video; --",
    u"two\nlines\r\nand a tab\t",
    u"\U0001F600 smile, \U0001D11E clef, \u00E9",
    u"back\\slash",
    u"",
};

// The tests rely on what CatalogueTest sets up: three VariableTable rows, among them Version with
// value 2.0 and id 3, and empty PlaylistOrder and Settings tables. GoogleTest builds a new fixture
// object for each TEST_F, so deleting the Version row in one test does not reach the next.
class VariableTasksTest : public task_test::CatalogueTest {
 protected:
};

struct NamedValueCase {
  const char* name;
  TaskFn get;
  TaskFn set;
  // Mirrors pwzMissing of the value under test. nullopt means the getter leaves no output at all,
  // while u"" means it does store an output whose text is empty; the comparison keeps the two
  // apart.
  std::optional<std::u16string> without_row;
};

// Adding a value here also changes the row total that NamedValueSettersInsertThenUpdate expects.
const NamedValueCase kNamedValues[] = {
    {"DB_BACKUP_PATH", &TaskGetBackupDBPath, &TaskUpdateBackupDBPath, std::nullopt},
    {"ALL_BOOKMARKS", &TaskGetAllBookmarks, &TaskSetAllBookmarks, std::nullopt},
    {"Version", &TaskGetProductVersion, &TaskSetProductVersion, u"1.0"},
    {"VCacheFilePath", &TaskGetVCacheFilePath, &TaskSetVCacheFilePath, u""},
    {"ACacheFilePath", &TaskGetACacheFilePath, &TaskSetACacheFilePath, u""},
};

// The result starts with a blank so that it can follow "SELECT Value" or "SELECT COUNT(*)"
// directly. The name goes between the single quotes as it is, so it must not contain one itself.
std::string WhereName(const char* name) {
  return std::string(" FROM VariableTable WHERE Name = '") + name + "'";
}

TEST_F(VariableTasksTest, NamedValueGettersWithoutARow) {
  // With the seed row in place the Version getter would return 2.0 and its 1.0 default would go
  // untested.
  m_db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'Version'");
  for (const auto& c : kNamedValues) {
    EXPECT_EQ(GetText(c.get, m_db.get()), c.without_row) << c.name;
  }
  // A row whose Value is NULL counts as no row.
  for (const auto& c : kNamedValues) {
    m_db->WriteSQLCommand(
        (std::string("INSERT INTO VariableTable (Name, Value) VALUES ('") + c.name + "', NULL)")
            .c_str());
    EXPECT_EQ(GetText(c.get, m_db.get()), c.without_row) << c.name;
  }
}

// For each name the first text takes the INSERT branch and the other six take the UPDATE branch,
// so both ways of quoting a text into a statement are covered. Version is deleted first to make it
// start with an insert too.
TEST_F(VariableTasksTest, NamedValueSettersInsertThenUpdate) {
  m_db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'Version'");
  for (const auto& c : kNamedValues) {
    for (const std::u16string& text : kAwkwardTexts) {
      SetText(c.set, m_db.get(), text);
      EXPECT_EQ(GetText(c.get, m_db.get()), text) << c.name << ": " << Narrow(text);
    }
    // The loop ends on the empty text. Writing the emoji and clef text last leaves something whose
    // stored bytes are worth checking: U+1F600 is two char16_t units but one four-byte UTF-8
    // sequence.
    SetText(c.set, m_db.get(), kAwkwardTexts[4]);
  }
  Inspector& inspector = Inspect();
  for (const auto& c : kNamedValues) {
    EXPECT_EQ(inspector.Count("SELECT COUNT(*)" + WhereName(c.name)), 1) << c.name;
    // Stored as UTF-8 of the text, four bytes for each non-BMP character.
    EXPECT_EQ(inspector.Scalar("SELECT Value" + WhereName(c.name)), Narrow(kAwkwardTexts[4]))
        << c.name;
  }
  // The other values did not disturb the catalogue's own rows.
  EXPECT_EQ(inspector.Scalar("SELECT Value" + WhereName("LocalID_Counter")), "1");
  // Two seed rows are left once Version is deleted, and the five names add one row each. A setter
  // that inserted again instead of updating would push the total above 7.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM VariableTable"), 2 + 5);
}

// The unchanged id 3 and the unchanged total of three rows show that the setter changed the
// existing row rather than adding or replacing one.
TEST_F(VariableTasksTest, ProductVersionUpdatesTheSeedRow) {
  EXPECT_EQ(GetText(&TaskGetProductVersion, m_db.get()), u"2.0");
  SetText(&TaskSetProductVersion, m_db.get(), u"2.5");
  EXPECT_EQ(GetText(&TaskGetProductVersion, m_db.get()), u"2.5");
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Scalar("SELECT id_local" + WhereName("Version")), "3");
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM VariableTable"), 3);
}

// Id 3 is free after the delete, so the first insert, the one with the fixed id, succeeds and the
// fallback is not needed.
TEST_F(VariableTasksTest, ProductVersionIsInsertedUnderTheSeedRowsId) {
  m_db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'Version'");
  SetText(&TaskSetProductVersion, m_db.get(), u"2.0");
  EXPECT_EQ(GetText(&TaskGetProductVersion, m_db.get()), u"2.0");
  EXPECT_EQ(Inspect().Scalar("SELECT id_local" + WhereName("Version")), "3");
}

TEST_F(VariableTasksTest, ProductVersionIsStoredWhenItsIdIsTaken) {
  // Without the Version row the next free id is 3, which the backup path
  // takes; the version must still be stored, once.
  m_db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'Version'");
  SetText(&TaskUpdateBackupDBPath, m_db.get(), u"/backup");
  // The insert with id 3 fails here because the backup path holds that id, and the fallback insert
  // leaves the id to SQLite.
  SetText(&TaskSetProductVersion, m_db.get(), u"2.0");
  EXPECT_EQ(GetText(&TaskGetProductVersion, m_db.get()), u"2.0");
  // The second write has to find the row by its name, since its id is no longer 3. It then
  // updates, which keeps the count of Version rows at 1.
  SetText(&TaskSetProductVersion, m_db.get(), u"2.1");
  EXPECT_EQ(GetText(&TaskGetProductVersion, m_db.get()), u"2.1");
  EXPECT_EQ(GetText(&TaskGetBackupDBPath, m_db.get()), u"/backup");
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Scalar("SELECT id_local" + WhereName("DB_BACKUP_PATH")), "3");
  EXPECT_EQ(inspector.Count("SELECT COUNT(*)" + WhereName("Version")), 1);
}

TEST_F(VariableTasksTest, BackupPathWithANullValueIsUpdatedInPlace) {
  // The existence test of this family sees the row even without a value.
  m_db->WriteSQLCommand("INSERT INTO VariableTable (Name, Value) VALUES ('DB_BACKUP_PATH', NULL)");
  // kBackupDBPath has its own pwzCondition, so RecordExists looks for the row's id and not its
  // Value. Testing with the getter's query would see no row here, because a NULL Value is dropped,
  // and the setter would go on to insert.
  SetText(&TaskUpdateBackupDBPath, m_db.get(), u"/b");
  EXPECT_EQ(GetText(&TaskGetBackupDBPath, m_db.get()), u"/b");
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*)" + WhereName("DB_BACKUP_PATH")), 1);
}

struct PlaylistIntCase {
  const char* column;
  TaskFn get;
  TaskFn set;
  // The setter answers kTaskOk for these without touching the table, so only the stored value can
  // show that they were refused.
  std::vector<int32_t> ignored;
  std::vector<int32_t> accepted;
};

// The values sit on the edges of each column's accepts test: FocusID takes 0 and up,
// LibraryFocusID refuses only 0, IsPackedPrj takes just 0 and 1. The last accepted value of each
// row is what stays in the table, and the end of PlaylistSettersIgnoreTheirOutOfRangeValues
// expects exactly those: INT_MAX, INT_MIN and 0.
const PlaylistIntCase kPlaylistInts[] = {
    {"FocusID", &TaskGetPlaylistFocusID, &TaskSetPlaylistFocusID, {-1, INT_MIN}, {0, 7, INT_MAX}},
    {"LibraryFocusID", &TaskGetLibraryFocusID, &TaskSetLibraryFocusID, {0}, {-3, 9, INT_MIN}},
    {"IsPackedPrj", &TaskGetIsPackedPrj, &TaskSetIsPackedPrj, {2, -1, 100}, {1, 0}},
};

TEST_F(VariableTasksTest, PlaylistGettersOnAnEmptyTable) {
  for (const auto& c : kPlaylistInts) EXPECT_EQ(GetInt(c.get, m_db.get()), std::nullopt) << c.column;
  EXPECT_EQ(GetText(&TaskGetPlaylistOrderList, m_db.get()), std::nullopt);
}

TEST_F(VariableTasksTest, PlaylistSettersIgnoreTheirOutOfRangeValues) {
  for (const auto& c : kPlaylistInts) {
    // An ignored value on an empty table writes no row.
    for (int32_t value : c.ignored) SetInt(c.set, m_db.get(), value);
    EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM PlaylistOrder"), 0) << c.column;
  }
  // The very first accepted value, FocusID 0, inserts row 0, and the rest update it. Retrying the
  // refused values after each accepted one shows that they leave a stored value alone, not just an
  // empty table.
  for (const auto& c : kPlaylistInts) {
    for (int32_t value : c.accepted) {
      SetInt(c.set, m_db.get(), value);
      EXPECT_EQ(GetInt(c.get, m_db.get()), value) << c.column;
      for (int32_t ignored : c.ignored) {
        SetInt(c.set, m_db.get(), ignored);
        EXPECT_EQ(GetInt(c.get, m_db.get()), value) << c.column << " after " << ignored;
      }
    }
  }
  Inspector& inspector = Inspect();
  // The three columns share one row: a setter finds the row that another setter inserted and
  // updates its own column there.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM PlaylistOrder"), 1);
  EXPECT_EQ(inspector.Scalar("SELECT FocusID FROM PlaylistOrder WHERE id_local = 0"),
            std::to_string(INT_MAX));
  EXPECT_EQ(inspector.Scalar("SELECT LibraryFocusID FROM PlaylistOrder WHERE id_local = 0"),
            std::to_string(INT_MIN));
  EXPECT_EQ(inspector.Scalar("SELECT IsPackedPrj FROM PlaylistOrder WHERE id_local = 0"), "0");
}

TEST_F(VariableTasksTest, FirstPlaylistSetterInsertsRowZeroAlone) {
  SetInt(&TaskSetPlaylistFocusID, m_db.get(), 5);
  EXPECT_EQ(GetInt(&TaskGetPlaylistFocusID, m_db.get()), 5);
  // The other columns stay NULL, which reads as no value.
  EXPECT_EQ(GetText(&TaskGetPlaylistOrderList, m_db.get()), std::nullopt);
  EXPECT_EQ(GetInt(&TaskGetLibraryFocusID, m_db.get()), std::nullopt);
  EXPECT_EQ(GetInt(&TaskGetIsPackedPrj, m_db.get()), std::nullopt);
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Column("SELECT id_local FROM PlaylistOrder"),
            (std::vector<std::optional<std::string>>{"0"}));
  EXPECT_EQ(inspector.Scalar("SELECT OrderList FROM PlaylistOrder"), std::nullopt);
}

TEST_F(VariableTasksTest, PlaylistOrderListRoundTrips) {
  for (const std::u16string& text : kAwkwardTexts) {
    SetText(&TaskSetPlaylistOrderList, m_db.get(), text);
    EXPECT_EQ(GetText(&TaskGetPlaylistOrderList, m_db.get()), text) << Narrow(text);
  }
  SetInt(&TaskSetIsPackedPrj, m_db.get(), 1);
  // Index 6 is the empty text, the last one the loop wrote. It must come back as an empty text,
  // not as a missing value, and writing IsPackedPrj to the same row must not disturb it.
  EXPECT_EQ(GetText(&TaskGetPlaylistOrderList, m_db.get()), kAwkwardTexts[6]);
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM PlaylistOrder"), 1);
}

TEST_F(VariableTasksTest, PlaylistSettersOnlyUpdateRowZero) {
  // Some row exists, but not row 0: the update finds nothing to change.
  m_db->WriteSQLCommand("INSERT INTO PlaylistOrder (id_local, FocusID) VALUES (4, 1)");
  // WritePlaylistValue finds row 4 and so chooses UPDATE ... WHERE id_local = 0. That matches
  // nothing, which is no error in SQL, so the value 8 is stored nowhere and row 4 keeps its 1.
  SetInt(&TaskSetPlaylistFocusID, m_db.get(), 8);
  EXPECT_EQ(GetInt(&TaskGetPlaylistFocusID, m_db.get()), std::nullopt);
  EXPECT_EQ(Inspect().Column("SELECT FocusID FROM PlaylistOrder"),
            (std::vector<std::optional<std::string>>{"1"}));
}

TEST_F(VariableTasksTest, SettingsKeepOneTextPerType) {
  auto update = [&](int32_t type, const std::u16string& text) {
    SettingDataInput in{type, text.c_str()};
    TaskRun run = RunTask(&TaskUpdateSettingData, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
  };
  auto get = [&](int32_t type) -> std::optional<std::u16string> {
    SettingTypeInput in{type};
    TaskRun run = RunTask(&TaskGetSettingData, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    // The task hands over a heap-allocated TextValue, which the caller must delete; the unique_ptr
    // does so on both returns.
    std::unique_ptr<TextValue> out(run.text());
    if (!out) return std::nullopt;
    return out->wstrText;
  };

  // A type without a row is not a failure: the status is still kTaskOk and only the output is
  // absent.
  EXPECT_EQ(get(0), std::nullopt);
  for (const std::u16string& text : kAwkwardTexts) {
    update(0, text);  // first inserts, then updates
    EXPECT_EQ(get(0), text) << Narrow(text);
  }
  update(-7, u"negative type");
  update(0, u"first");
  update(0, u"second");
  EXPECT_EQ(get(0), u"second");
  EXPECT_EQ(get(-7), u"negative type");
  EXPECT_EQ(get(1), std::nullopt);

  // A null text writes nothing.
  SettingDataInput null_text{3, nullptr};
  EXPECT_EQ(RunTask(&TaskUpdateSettingData, m_db.get(), &null_text).status, E_FAIL);

  Inspector& inspector = Inspect();
  // Only types 0 and -7 were written. Reading type 1 creates no row, and the refused null text
  // leaves none for type 3.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM Settings"), 2);
  EXPECT_EQ(inspector.Scalar("SELECT Text FROM Settings WHERE SettingType = 0"), "second");
}

// Statement texts are pinned character for character, the missing blank
// before WHERE of the settings update included.
TEST_F(VariableTasksTest, StatementTexts) {
  // The apostrophe makes the quoting visible in the log: it's must appear as 'it''s'.
  TextValue text{u"it's"};
  IntValue focus{4};
  SettingDataInput setting{2, u"x"};
  SettingTypeInput setting_type{2};
  // The cases run in order on one database and depend on it. The first backup path case expects an
  // INSERT and the second, with the same input, an UPDATE; likewise the FocusID case creates the
  // playlist row that the next two cases update.
  struct Case {
    TaskFn fn;
    void* input;
    std::vector<const char*> statements;
  } cases[] = {
      {&TaskUpdateBackupDBPath, &text,
       {"SELECT id_local FROM VariableTable WHERE Name = 'DB_BACKUP_PATH'",
        "INSERT INTO VariableTable(Name,Value) values ('DB_BACKUP_PATH' ,'it''s')"}},
      {&TaskUpdateBackupDBPath, &text,
       {"UPDATE VariableTable SET Value = 'it''s' WHERE Name = 'DB_BACKUP_PATH'"}},
      {&TaskSetAllBookmarks, &text,
       {"INSERT INTO VariableTable(Name,Value) values ('ALL_BOOKMARKS' ,'it''s')"}},
      {&TaskSetVCacheFilePath, &text,
       {"SELECT Value FROM VariableTable WHERE Name = 'VCacheFilePath'",
        "INSERT INTO VariableTable (Name, Value) VALUES ('VCacheFilePath', 'it''s')"}},
      {&TaskSetACacheFilePath, &text,
       {"INSERT INTO VariableTable (Name, Value) VALUES ('ACacheFilePath', 'it''s')"}},
      {&TaskSetProductVersion, &text,
       {"UPDATE VariableTable SET Value = 'it''s' WHERE Name = 'Version'"}},
      {&TaskSetPlaylistFocusID, &focus,
       {"SELECT id_local FROM PlaylistOrder",
        "INSERT INTO PlaylistOrder (id_local, FocusID) values (0, 4)"}},
      {&TaskSetLibraryFocusID, &focus,
       {"UPDATE PlaylistOrder SET LibraryFocusID = 4 WHERE id_local = 0"}},
      {&TaskSetPlaylistOrderList, &text,
       {"UPDATE PlaylistOrder SET OrderList = 'it''s' WHERE id_local = 0"}},
      {&TaskGetIsPackedPrj, nullptr, {"SELECT IsPackedPrj FROM PlaylistOrder WHERE id_local = 0"}},
      {&TaskUpdateSettingData, &setting,
       {"SELECT SettingType FROM Settings WHERE SettingType = 2",
        "INSERT INTO Settings(SettingType,Text) values (2,'x')"}},
      {&TaskUpdateSettingData, &setting, {"UPDATE Settings Set Text = 'x'WHERE SettingType = 2"}},
      {&TaskGetSettingData, &setting_type,
       {"SELECT SettingType, Text FROM Settings WHERE SettingType = 2"}},
  };
  for (const Case& c : cases) {
    // A new capture per case keeps a statement logged by an earlier case from satisfying this one.
    task_test::LogCapture log;
    TaskRun run = RunTask(c.fn, m_db.get(), c.input);
    std::string trace = log.Finish();
    // The two getters leave their own kinds of output.
    if (c.fn == &TaskGetSettingData) delete static_cast<TextValue*>(run.args.output.p);
    // Only FocusID and two other columns have been written by then, so IsPackedPrj is NULL and the
    // getter stores no output. Deleting the null pointer does nothing.
    if (c.fn == &TaskGetIsPackedPrj) delete static_cast<IntValue*>(run.args.output.p);
    for (const char* statement : c.statements) {
      // The leading ": " and the closing line break tie the match to the whole statement, so extra
      // text at either end makes it fail.
      EXPECT_NE(trace.find(std::string(": ") + statement + "\n"), std::string::npos) << statement;
    }
  }
}

TEST_F(VariableTasksTest, MissingDatabaseOrInputIsAFailedStatus) {
  std::vector<TaskFn> getters = {&TaskGetPlaylistOrderList, &TaskGetSettingData};
  // TaskGetSettingData appears in both lists because it needs an input, the setting type, as well
  // as a database. The other getters take no input and would succeed with a null one.
  std::vector<TaskFn> setters = {&TaskSetPlaylistOrderList, &TaskUpdateSettingData,
                                 &TaskGetSettingData};
  for (const auto& c : kNamedValues) {
    getters.push_back(c.get);
    setters.push_back(c.set);
  }
  for (const auto& c : kPlaylistInts) {
    getters.push_back(c.get);
    setters.push_back(c.set);
  }
  for (TaskFn fn : getters) {
    TaskRun run = RunTask(fn, nullptr);
    EXPECT_EQ(run.status, E_FAIL);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  for (TaskFn fn : setters) {
    TaskRun run = RunTask(fn, m_db.get(), nullptr);
    EXPECT_EQ(run.status, E_FAIL);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  // Nothing was written by the refused calls.
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM PlaylistOrder"), 0);
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM Settings"), 0);
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM VariableTable"), 3);
}

}  // namespace

namespace {

// A setter whose existence test cannot read the file (another connection
// holds it) fails and writes nothing; a read taken for "no row" would have
// inserted a second row.
TEST(VariableTasksBusy, SetterOfABusyFileFailsWithoutWriting) {
  TempDir dir;
  std::string path = dir.NewPath();
  Database db;
  task_test::CreateCatalogue(db.get(), path);
  // A short timeout makes the blocked calls below give up soon instead of waiting for a lock that
  // this same thread holds.
  static_cast<CZNTinyDB*>(db.get())->TEST_SetBusyTimeout(30);
  TextValue first{u"first"};
  // The row has to exist before the file is locked, or a wrong insert later could not show up as a
  // second row.
  ASSERT_EQ(RunTask(&TaskSetAllBookmarks, db.get(), &first).status, kTaskOk);
  RunTask(&TaskSync, db.get());

  Inspector writer(path);
  writer.Exec("BEGIN EXCLUSIVE");
  TextValue second{u"second"};
  SettingDataInput setting{1, u"text"};
  IntValue focus{4};
  // The four setters reach their existence test by different routes: RecordExists, the getter's
  // query, the Settings query and ReadFirstInt. Each must report an unreadable file as a failure.
  struct Case {
    const char* name;
    TaskFn fn;
    void* input;
  } cases[] = {{"SetAllBookmarks", &TaskSetAllBookmarks, &second},
               {"SetProductVersion", &TaskSetProductVersion, &second},
               {"UpdateSettingData", &TaskUpdateSettingData, &setting},
               {"SetPlaylistFocusID", &TaskSetPlaylistFocusID, &focus}};
  for (const Case& c : cases) EXPECT_EQ(RunTask(c.fn, db.get(), c.input).status, kTaskFailed) << c.name;
  writer.Exec("COMMIT");

  // Once the lock is released the same call with the same input succeeds, so the earlier failure
  // left the connection usable. It updates the first row, hence one row holding "second".
  ASSERT_EQ(RunTask(&TaskSetAllBookmarks, db.get(), &second).status, kTaskOk);
  RunTask(&TaskSync, db.get());
  EXPECT_EQ(writer.Count("SELECT COUNT(*) FROM VariableTable WHERE Name = 'ALL_BOOKMARKS'"), 1);
  EXPECT_EQ(writer.Scalar("SELECT Value FROM VariableTable WHERE Name = 'ALL_BOOKMARKS'"), "second");
}

// Without an open database a setter has nowhere to write: it fails.
TEST(VariableTasksBusy, SetterWithoutAnOpenDatabaseFails) {
  Database db;
  TextValue value{u"v"};
  EXPECT_EQ(RunTask(&TaskSetAllBookmarks, db.get(), &value).status, kTaskFailed);
  // This setter tests for a row through ReadFirstInt and the bookmarks setter through
  // RecordExists, so both kinds of read are checked without an open file.
  IntValue focus{4};
  EXPECT_EQ(RunTask(&TaskSetPlaylistFocusID, db.get(), &focus).status, kTaskFailed);
}

}  // namespace
