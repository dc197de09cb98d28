/*
 * Runs the develop-setting tasks against a catalogue database and compares the record a task
 * returns, the rows it leaves behind and the statements it logs. The fixture's helpers build the
 * input record, run the task through RunTask and hand the output over as a unique_ptr or a number.
 * Steps and setting rows draw their ids from one shared counter that holds 1 at the start. The
 * expected ids therefore depend on the order of the calls, and an extra AddStep shifts the ids
 * drawn after it.
 */
#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tasks/task_common.h"
#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::Inspector;
using task_test::Narrow;
using task_test::RunTask;
using task_test::TaskRun;
using task_test::TempDir;
using testing::HasSubstr;

// PY_DEVSETTING_* by index.
constexpr int32_t kBeforeCache = 0x50200000;
// Follows the field-id layout in develop_tasks.h: 0x50100001 is category 5, bit 20 for an integer,
// index 1. The index has to match the entry's position in kDevelopSettingColumns.
constexpr int32_t kCroppedHeight = 0x50100001;
constexpr int32_t kCroppedWidth = 0x50100002;
constexpr int32_t kFileHeight = 0x50100003;
constexpr int32_t kFileWidth = 0x50100004;
// Asked for as a text (bit 21), so the value comes back as a string such as "1".
constexpr int32_t kGrayScale = 0x50200005;
// 0x1000 is bit 12, outside the index bits 0-11, so the index is still 6.
constexpr int32_t kHasAdjust = 0x50101006;
constexpr int32_t kHistoryID = 0x50100007;
constexpr int32_t kText = 0x50200008;
constexpr int32_t kIsBlackWhite = 0x50101009;
constexpr int32_t kWhiteBalance = 0x5020000A;
constexpr int32_t kLevelPreset = 0x5020000B;
constexpr int32_t kLastEditDate = 0x5020000C;

using IntMap = std::map<std::u16string, int32_t>;
using TextMap = std::map<std::u16string, std::u16string>;

// Holds a call helper for each task and a raw view of the stored rows. The helpers check the
// status with EXPECT, so a wrong status is recorded but the test goes on.
class DevelopSettingTasksTest : public task_test::CatalogueTest {
 protected:
  // Goes through TaskAddHistoryStep, so the step takes its id from the counter, as the expected
  // ids assume. Returns that id, or -1 when the counter cannot supply one.
  int32_t AddStep(int32_t clip, const std::u16string& text, int32_t has_adjust, int32_t black_white) {
    HistoryStep step{};
    step.nImageID = clip;
    step.nHasDevelopAdjustments = has_adjust;
    step.nIsBlackWhite = black_white;
    step.wstrText = text;
    return RunTask(&TaskAddHistoryStep, m_db.get(), &step).args.output.n;
  }

  // Null means that no step was made current; the status is expected to be kTaskOK in that case
  // too, so the pointer is what tells them apart. The cast has to name the type the task
  // allocates, since output.p carries none, and the unique_ptr then owns the record.
  std::unique_ptr<DevelopSettingResult> Update(int32_t clip, int32_t step,
                                               const std::u16string& date = u"2026-12-24 10:00") {
    DevelopSettingUpdateInput in{clip, step, date};
    TaskRun run = RunTask(&TaskUpdateDevelopSetting, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return std::unique_ptr<DevelopSettingResult>(static_cast<DevelopSettingResult*>(run.args.output.p));
  }

  std::unique_ptr<DevelopSettingResult> Get(int32_t clip) {
    IntValue in{clip};
    TaskRun run = RunTask(&TaskGetDevelopSetting, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return std::unique_ptr<DevelopSettingResult>(static_cast<DevelopSettingResult*>(run.args.output.p));
  }

  int32_t UpdateExist(int32_t clip, const FieldValueSet& values) {
    ExistDevelopSettingInput in{clip, values};
    TaskRun run = RunTask(&TaskUpdateExistDevelopSetting, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return run.args.output.n;
  }

  std::unique_ptr<DevelopSettingFieldResult> GetEx(std::vector<int32_t> clips,
                                                   std::vector<int32_t> fields) {
    IdListPair in{{std::move(clips)}, {std::move(fields)}};
    TaskRun run = RunTask(&TaskGetDevelopSettingEx, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_NE(run.args.output.p, nullptr);
    return std::unique_ptr<DevelopSettingFieldResult>(
        static_cast<DevelopSettingFieldResult*>(run.args.output.p));
  }

  // "HasDevelopAdjustments|IsBlackWhite|HistorySettingsID|Text|LastEditDate"
  // of every setting row of the clip.
  std::vector<std::optional<std::string>> StoredRow(int32_t clip) {
    // In SQL a NULL operand makes the whole || chain NULL, so this suits rows whose five columns
    // are all set, as Update leaves them.
    return Inspect().Column(
        "SELECT HasDevelopAdjustments || '|' || IsBlackWhite || '|' || HistorySettingsID || '|' || "
        "Text || '|' || LastEditDate FROM ImageDevelopSetting WHERE ImageID = " +
        std::to_string(clip));
  }
};

using Rows = std::vector<std::optional<std::string>>;

// The counter goes from 1 to 2 and 3 for the steps and to 4 for the setting row. The second Update
// finds row 4 and reuses it, which the unchanged id and counter at the end confirm.
TEST_F(DevelopSettingTasksTest, UpdateDevelopSettingInsertsOnceThenUpdates) {
  const int32_t s1 = AddStep(5, u"Exposure +1", 1, 0);  // 2
  const int32_t s2 = AddStep(5, u"B&W 'mono'", 1, 1);   // 3
  auto first = Update(5, s1, u"d1");
  ASSERT_NE(first, nullptr);
  // The setting row draws the next id; nFirst is that id.
  EXPECT_EQ(first->nFirst, 4);
  EXPECT_EQ(first->nSecond, 1);
  EXPECT_EQ(first->nIsBlackWhite, 0);
  EXPECT_EQ(first->wstrText, u"Exposure +1");
  EXPECT_EQ(StoredRow(5), (Rows{"1|0|2|Exposure +1|d1"}));

  // The emoji takes two UTF-16 units and four UTF-8 bytes, and the step's text contains quotes, so
  // both conversion and quoting are exercised.
  auto second = Update(5, s2, u"d2 \U0001F600");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->nFirst, 4);
  EXPECT_EQ(second->nIsBlackWhite, 1);
  EXPECT_EQ(second->wstrText, u"B&W 'mono'");
  EXPECT_EQ(StoredRow(5), (Rows{"1|1|3|B&W 'mono'|d2 " + Narrow(u"\U0001F600")}));
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Scalar("SELECT id_local FROM ImageDevelopSetting WHERE ImageID = 5"), "4");
  EXPECT_EQ(inspector.Scalar("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"), "4");
}

// Step 99 does not exist. The counter still holding 1 shows that no id is drawn before the step
// has been found.
TEST_F(DevelopSettingTasksTest, UpdateDevelopSettingWithAnUnknownStepWritesNothing) {
  EXPECT_EQ(Update(5, 99), nullptr);
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM ImageDevelopSetting"), 0);
  EXPECT_EQ(inspector.Scalar("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"), "1");
}

TEST_F(DevelopSettingTasksTest, UpdateDevelopSettingReportsAnInsertThatFailed) {
  const int32_t step = AddStep(5, u"s", 1, 0);  // 2; the counter now says 2
  // A stale counter: the next id (3) is taken by another clip's row.
  m_db->WriteSQLCommand("INSERT INTO ImageDevelopSetting (id_local, ImageID) VALUES (3, 9)");
  // The insert of id 3 collides with clip 9's row, yet the helper still expects kTaskOk: the null
  // output is what reports the failure.
  EXPECT_EQ(Update(5, step), nullptr);
  EXPECT_EQ(StoredRow(5), Rows{});
  // The spent id is skipped next time.
  auto retry = Update(5, step);
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->nFirst, 4);
}

// The step is 2 and the setting row 3, so the two ids differ from each other and from the flag 1,
// and swapping nFirst and nSecond in either task would fail here.
TEST_F(DevelopSettingTasksTest, TheTwoResultsAreFilledDifferently) {
  const int32_t step = AddStep(5, u"Warm", 1, 0);
  auto updated = Update(5, step);
  auto got = Get(5);
  ASSERT_NE(updated, nullptr);
  ASSERT_NE(got, nullptr);
  // Update: {setting row id, HasDevelopAdjustments, ...}.
  EXPECT_EQ(updated->nFirst, 3);
  EXPECT_EQ(updated->nSecond, 1);
  // Get: {HasDevelopAdjustments, HistorySettingsID, ...}.
  EXPECT_EQ(got->nFirst, 1);
  EXPECT_EQ(got->nSecond, step);
  EXPECT_EQ(got->nIsBlackWhite, 0);
  EXPECT_EQ(got->wstrText, u"Warm");
  EXPECT_EQ(Get(6), nullptr);
}

// The statements run for each call are logged as their texts, values in
// place, on the first run as on those that reuse a compiled statement.
TEST_F(DevelopSettingTasksTest, UpdatesAndReadsLogTheirStatementsAsTexts) {
  const int32_t step = AddStep(5, u"Warm 'ish'", 1, 0);  // 2
  // The log is captured around the call alone, so statements from the setup, such as those of
  // AddStep, stay out of the comparison.
  auto statements_of = [](auto&& call) {
    task_test::LogCapture log;
    call();
    return task_test::StatementsIn(log.Finish());
  };
  const std::string read_step =
      "SELECT HasDevelopAdjustments, IsBlackWhite, Text FROM ImageDevelopHistoryStep WHERE id_local = 2";
  const std::string find_row = "SELECT id_local FROM ImageDevelopSetting WHERE ImageID = 5";
  // ElementsAre fixes both number and order: the counter is read before the insert and stored
  // after it. The doubled quotes show the texts as SQL literals.
  EXPECT_THAT(statements_of([&] { Update(5, step, u"d'1"); }),
              testing::ElementsAre(
                  read_step, find_row,
                  "SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'",
                  "INSERT INTO ImageDevelopSetting (id_local, ImageID, HasDevelopAdjustments,"
                  "IsBlackWhite, HistorySettingsID, Text, LastEditDate) VALUES (3,5, 1, 0, 2, "
                  "'Warm ''ish''', 'd''1')",
                  "SELECT id_local FROM VariableTable WHERE Name = 'LocalID_Counter'",
                  "UPDATE VariableTable SET Value = 3 WHERE id_local = 1"));
  // With row 3 in place the counter is not touched and only three statements run. Two dates cover
  // a first and a repeated run of the UPDATE.
  for (const char16_t* date : {u"d2", u"d3"}) {
    EXPECT_THAT(statements_of([&] { Update(5, step, date); }),
                testing::ElementsAre(
                    read_step, find_row,
                    "UPDATE ImageDevelopSetting SET HasDevelopAdjustments = 1, IsBlackWhite = 0, "
                    "HistorySettingsID = 2, Text = 'Warm ''ish''', LastEditDate = '" +
                        Narrow(date) + "' WHERE id_local = 3"));
  }
  // Coming back to 5 after 6 shows that each run logs its own clip id, also for clip 6, which has
  // no row.
  for (int32_t clip : {5, 6, 5}) {
    EXPECT_THAT(statements_of([&] { Get(clip); }),
                testing::ElementsAre("SELECT HasDevelopAdjustments, HistorySettingsID, Text, "
                                     "IsBlackWhite FROM ImageDevelopSetting WHERE ImageID = " +
                                     std::to_string(clip)));
  }
}

// The cases share one row that is not reset between them, so each expected row builds on the case
// before: once "all three" has written the flags 0|0, the later cases keep them. Reordering the
// cases changes the expectations.
TEST_F(DevelopSettingTasksTest, UpdateExistDevelopSettingOverridesOnlyWhatItIsGiven) {
  EXPECT_EQ(UpdateExist(5, FieldValueSet{}), 1);
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM ImageDevelopSetting"), 0);

  Update(5, AddStep(5, u"Base", 1, 0), u"d");  // step 2 is current and stays so
  struct Case {
    const char* label;
    FieldValueSet values;
    const char* row;
  };
  using Builder = FieldValueSet::Builder;
  const FieldValueSet bw_only = Builder().Int("IsBlackWhite", 1).Build();
  const FieldValueSet all = Builder()
                                .Int("HasDevelopAdjustments", 0)
                                .Int("IsBlackWhite", 0)
                                .NarrowText("Text", "caf\xc3\xa9 'n' \xf0\x9f\x98\x80")
                                .Build();
  const FieldValueSet wide_text = Builder().WideText("Text", u"wide \U0001D11E").Build();
  const FieldValueSet narrow_wins =
      Builder().NarrowText("Text", "narrow").WideText("Text", u"wide").Build();
  const FieldValueSet wrong_types = Builder()  // values the operation does not consult
                                        .Float("IsBlackWhite", 1.0f)
                                        .NarrowText("HasDevelopAdjustments", "1")
                                        .Int("Text", 7)
                                        .Int("HistorySettingsID", 99)
                                        .NarrowText("LastEditDate", "never")
                                        .Build();
  // The literal is split because a \x escape takes in all hex digits that follow, and b is one.
  // The lone 0xFF byte is expected back as U+FFFD, which is EF BF BD in UTF-8.
  const FieldValueSet bad_utf8 = Builder().NarrowText("Text", "a\xff" "b").Build();
  const Case cases[] = {
      {"empty set", {}, "1|0|2|Base|d"},
      {"IsBlackWhite only", bw_only, "1|1|2|Base|d"},
      {"all three", all, "0|0|2|caf\xc3\xa9 'n' \xf0\x9f\x98\x80|d"},
      {"a Unicode text", wide_text, "0|0|2|wide \xf0\x9d\x84\x9e|d"},
      {"byte string first", narrow_wins, "0|0|2|narrow|d"},
      {"wrong types", wrong_types, "0|0|2|narrow|d"},
      {"malformed UTF-8", bad_utf8, "0|0|2|a\xef\xbf\xbd" "b|d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateExist(5, c.values), 0) << c.label;
    EXPECT_EQ(StoredRow(5), (Rows{c.row})) << c.label;
  }
}

TEST_F(DevelopSettingTasksTest, GetDevelopSettingExReadsEveryColumnUnderItsKey) {
  Update(5, AddStep(5, u"T5", 1, 1), u"when");
  // Fills the columns that Update does not write, with a quote and a line break among the values.
  m_db->WriteSQLCommand(
      "UPDATE ImageDevelopSetting SET BeforeSettingsIDCache = 'cache''d', CroppedHeight = 10, "
      "CroppedWidth = 20, FileHeight = 1080, FileWidth = 1920, Grayscale = 1, "
      "WhiteBalance = 'As Shot', LevelPreset = 'L\nP' WHERE ImageID = 5");
  // Clip 6 keeps those columns unset; its GrayScale is expected below as an empty text, not as a
  // missing key.
  Update(6, AddStep(6, u"T6", 0, 0), u"then");
  const std::vector<int32_t> all = {kBeforeCache, kCroppedHeight, kCroppedWidth, kFileHeight,
                                    kFileWidth,   kGrayScale,     kHasAdjust,    kHistoryID,
                                    kText,        kIsBlackWhite,  kWhiteBalance, kLevelPreset,
                                    kLastEditDate};
  task_test::LogCapture log;
  auto result = GetEx({5, 6, 7}, all);
  EXPECT_THAT(log.Finish(),
              HasSubstr("SELECT ImageID , BeforeSettingsIDCache, CroppedHeight, CroppedWidth, "
                        "FileHeight, FileWidth, Grayscale, HasDevelopAdjustments, "
                        "HistorySettingsID, Text, IsBlackWhite, WhiteBalance, LevelPreset, "
                        "LastEditDate FROM ImageDevelopSetting WHERE ImageID IN(5,6,7)"));
  ASSERT_NE(result, nullptr);
  // A clip without a row is in neither map.
  EXPECT_EQ(result->intFields.size(), 2u);
  EXPECT_EQ(result->textFields.size(), 2u);
  EXPECT_EQ(result->intFields.at(5), (IntMap{{u"CroppedHeight", 10},
                                             {u"CroppedWidth", 20},
                                             {u"FileHeight", 1080},
                                             {u"FileWidth", 1920},
                                             {u"HasDevelopAdjustments", 1},
                                             {u"HistorySettingsID", 2},
                                             {u"IsBlackWhite", 1}}));
  EXPECT_EQ(result->textFields.at(5), (TextMap{{u"BeforeSettingsIDCache", u"cache'd"},
                                               {u"GrayScale", u"1"},
                                               {u"Text", u"T5"},
                                               {u"WhiteBalance", u"As Shot"},
                                               {u"LevelPreset", u"L\nP"},
                                               {u"LastEditDate", u"when"}}));
  EXPECT_EQ(result->textFields.at(6).at(u"GrayScale"), u"");
  EXPECT_EQ(result->textFields.at(6).at(u"LastEditDate"), u"then");
}

TEST_F(DevelopSettingTasksTest, GetDevelopSettingExSkipsFieldsItCannotReport) {
  Update(5, AddStep(5, u"T", 1, 0));
  struct Case {
    const char* label;
    std::vector<int32_t> fields;
    const char* columns;
  };
  // Index 7 under category 6 and index 8 without a type bit still reach the SELECT list;
  // 0x5020000D is index 13, one past the last, and does not.
  const Case cases[] = {
      {"no fields", {}, "SELECT ImageID  FROM"},
      {"history id (index 7)", {0x60200007}, "SELECT ImageID , HistorySettingsID FROM"},
      {"no type bit", {0x50000008}, "SELECT ImageID , Text FROM"},
      {"index past the table", {0x5020000D, 0x50200FFF}, "SELECT ImageID  FROM"},
  };
  for (const Case& c : cases) {
    task_test::LogCapture log;
    auto result = GetEx({5}, c.fields);
    EXPECT_THAT(log.Finish(), HasSubstr(c.columns)) << c.label;
    ASSERT_NE(result, nullptr) << c.label;
    // at() throws for a missing key, so these two checks also require that clip 5 has an entry,
    // though an empty one, in both maps.
    EXPECT_EQ(result->intFields.at(5), IntMap{}) << c.label;
    EXPECT_EQ(result->textFields.at(5), TextMap{}) << c.label;
  }
  // Both type bits: the text wins.
  auto both = GetEx({5}, {0x50300006});
  EXPECT_EQ(both->textFields.at(5), (TextMap{{u"HasDevelopAdjustments", u"1"}}));
  EXPECT_EQ(both->intFields.at(5), IntMap{});
  auto none = GetEx({}, {kText});
  EXPECT_TRUE(none->intFields.empty());
  EXPECT_TRUE(none->textFields.empty());
}

TEST_F(DevelopSettingTasksTest, GetDevelopSettingExReportsOneRowOfAClipWhole) {
  // Two rows of one clip: the later row delivered replaces the earlier,
  // nothing of the two is mixed.
  m_db->WriteSQLCommand("INSERT INTO ImageDevelopSetting (id_local, ImageID, Text, IsBlackWhite, "
                        "LevelPreset) VALUES (50, 5, 'old', 1, 'old preset')");
  m_db->WriteSQLCommand("INSERT INTO ImageDevelopSetting (id_local, ImageID, Text) "
                        "VALUES (51, 5, 'new')");
  auto result = GetEx({5}, {kText, kIsBlackWhite, kLevelPreset});
  ASSERT_NE(result, nullptr);
  const TextMap& texts = result->textFields.at(5);
  // The query has no ORDER BY, so either row may come last and both outcomes are accepted. If row
  // 51 wins, LevelPreset has to be empty: "old preset" there would be a leftover from row 50.
  if (texts.at(u"Text") == u"old") {
    EXPECT_EQ(texts, (TextMap{{u"Text", u"old"}, {u"LevelPreset", u"old preset"}}));
    EXPECT_EQ(result->intFields.at(5), (IntMap{{u"IsBlackWhite", 1}}));
  } else {
    EXPECT_EQ(texts, (TextMap{{u"Text", u"new"}, {u"LevelPreset", u""}}));
    EXPECT_EQ(result->intFields.at(5), (IntMap{{u"IsBlackWhite", 0}}));
  }
}

TEST_F(DevelopSettingTasksTest, MissingDatabaseOrInput) {
  const TaskFn all[] = {&TaskUpdateDevelopSetting, &TaskUpdateExistDevelopSetting,
                        &TaskGetDevelopSetting, &TaskGetDevelopSettingEx};
  // One record serves all four tasks although their input types differ: with a null database the
  // call is expected to end before reading it.
  IdListPair any{};
  for (TaskFn fn : all) {
    EXPECT_EQ(RunTask(fn, nullptr, &any).status, kTaskMissingObject);
    TaskRun run = RunTask(fn, m_db.get(), nullptr);
    EXPECT_EQ(run.status, kTaskMissingObject);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
}

}  // namespace
