/*
 * Exercises the history-step tasks against a test database: adding steps, reading them whole or by
 * chosen fields, looking up and editing their texts, and deleting them. Tests mostly seed rows
 * through AddStep, which runs the add task itself, so ids follow the order of the calls from 2
 * upwards, and many expected values spell those ids out. An extra or reordered AddStep therefore
 * shifts the numbers further down a test. Results are checked through the reading tasks or by SQL
 * through Inspect(). Where the statements themselves matter, a LogCapture is opened after the
 * seeding, so that only the task under test is compared.
 */
#include <algorithm>
#include <functional>
#include <map>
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

// A field id packs three things, which the skip cases further down take apart: the low bits are
// the column's index, 0x00100000 marks an integer field and 0x00200000 a text, and the leading 0x6
// is the category. 0x60200005 is thus the text in column 5, Name.
constexpr int32_t kIdLocal = 0x60100000;       // PY_HISTORY_IDLOCAL
constexpr int32_t kDateCreated = 0x60100001;   // PY_HISTORY_DATECREATED
constexpr int32_t kHasAdjust = 0x60100002;     // PY_HISTORY_HASDEVELOPADJUSTMENTS
constexpr int32_t kIsBlackWhite = 0x60100003;  // PY_HISTORY_ISBLACKWHITE
constexpr int32_t kFormating = 0x60200004;     // PY_HISTORY_FORMATING
constexpr int32_t kName = 0x60200005;          // PY_HISTORY_NAME
constexpr int32_t kRelValue = 0x60200006;      // PY_HISTORY_RELVALUESTRING
constexpr int32_t kText = 0x60200007;          // PY_HISTORY_TEXT
constexpr int32_t kValue = 0x60200008;         // PY_HISTORY_VALUESTRING

// Texts that must come back exactly as they went in.
const std::u16string kAwkwardTexts[] = {
    u"O'Brien's ''grade''",
    u"say \"cheese\"; DROP TABLE Video; --",
    u"two\nlines\r\nand\ta tab, \x01\x1f controls",
    u"\U0001F600 smile, \U0001D11E clef, \u00E9",
    u"back\\slash",
    u"",
};

// The reported fields of one step, keyed by column name. The keys are views and own no characters,
// so the names must live somewhere that outlasts this map; the text values are owned copies.
struct StepFields {
  std::map<std::u16string_view, int32_t> ints;
  std::map<std::u16string_view, std::u16string> texts;
};
// Outer key is the clip id, inner key the step id. A step that reported no fields still has an
// entry, with both of its maps empty.
struct NestedFields {
  std::map<int32_t, std::map<int32_t, StepFields>> clips;
};

// The helpers return values, so they check with EXPECT and ADD_FAILURE: gtest's ASSERT macros
// return void and would not compile there. A failed check in a helper does not stop the calling
// test, which has to assert on the returned pointer itself.
class HistoryTasksTest : public task_test::CatalogueTest {
 protected:
  // Adds a step whose texts are derived from `text`; returns its id.
  int32_t AddStep(int32_t clip, const std::u16string& text = u"step", int32_t has_adjust = 1,
                  int32_t black_white = 0) {
    // Each text column gets its own prefix, so a task that swaps two columns is caught: for u"a"
    // the name is u"N:a" and the value string u"V:a". Only Text holds the bare text.
    HistoryStep step{};
    step.nImageID = clip;
    step.nHasDevelopAdjustments = has_adjust;
    step.nIsBlackWhite = black_white;
    step.wstrText = text;
    step.wstrFormating = u"F:" + text;
    step.wstrName = u"N:" + text;
    step.wstrRelValueString = u"R:" + text;
    step.wstrValueString = u"V:" + text;
    // A refused step shows in the output, not in the status: the task still ends with kTaskOk and
    // the id is -1.
    TaskRun run = RunTask(&TaskAddHistoryStep, m_db.get(), &step);
    EXPECT_EQ(run.status, kTaskOk);
    return run.args.output.n;
  }

  std::unique_ptr<HistoryStepList> ReadHistory(int32_t clip, bool with_text) {
    ReadHistoryInput in{clip, static_cast<uint8_t>(with_text ? 1 : 0)};
    TaskRun run = RunTask(&TaskReadHistory, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    // The output pointer is owned by the caller from here on. The cast is unchecked, so its type
    // has to be the one this task stores. It is null for a clip without steps.
    return std::unique_ptr<HistoryStepList>(static_cast<HistoryStepList*>(run.args.output.p));
  }

  // ReadHistoryEx's output as nested maps, after checking its shape: keys
  // ascending and once each, steps in clip and step order and once each.
  std::unique_ptr<NestedFields> ReadHistoryEx(std::vector<int32_t> clips,
                                              std::vector<int32_t> fields) {
    IdListPair in{{std::move(clips)}, {std::move(fields)}};
    TaskRun run = RunTask(&TaskReadHistoryEx, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    std::unique_ptr<HistoryFieldResult> result(static_cast<HistoryFieldResult*>(run.args.output.p));
    if (!result) {
      ADD_FAILURE() << "no output";
      return nullptr;
    }
    // Looks for a neighbouring pair where the left key is greater than or equal to the right one.
    // Finding none means strictly ascending, so a repeated key fails as well as a misplaced one.
    auto ascending = [](const auto& keys) {
      return std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end();
    };
    EXPECT_TRUE(ascending(result->intKeys));
    EXPECT_TRUE(ascending(result->textKeys));
    auto nested = std::make_unique<NestedFields>();
    for (size_t i = 0; i < result->steps.size(); ++i) {
      const HistoryFieldResult::Step& step = result->steps[i];
      // Compares clip first and step id second, both strictly, so (5,3) may be followed by (5,4)
      // or (9,2), but not by (5,3) again.
      if (i > 0) {
        const HistoryFieldResult::Step& before = result->steps[i - 1];
        EXPECT_TRUE(before.nClip < step.nClip || (before.nClip == step.nClip && before.nStep < step.nStep));
      }
      // StepsOf gives a half-open pointer range into the steps; each step must lie inside the
      // range of its own clip.
      const auto [first, last] = result->StepsOf(step.nClip);
      EXPECT_TRUE(first <= &step && &step < last);
      // Indexing creates the entry even if there are no keys to copy, which is how a step without
      // reported fields stays visible to the tests. The result is destroyed on return, so the
      // texts below are copied out of it.
      StepFields& out = nested->clips[step.nClip][step.nStep];
      for (size_t k = 0; k < result->intKeys.size(); ++k) out.ints[result->intKeys[k]] = result->Int(step, k);
      for (size_t k = 0; k < result->textKeys.size(); ++k)
        out.texts[result->textKeys[k]] = std::u16string(result->Text(step, k));
    }
    return nested;
  }

  // The step ids of a clip, ascending, as the file holds them.
  std::vector<std::optional<std::string>> StoredSteps(int32_t clip) {
    return Inspect().Column("SELECT id_local FROM ImageDevelopHistoryStep WHERE ImageID = " +
                            std::to_string(clip) + " ORDER BY id_local");
  }

  // The id is pasted into the statement as SQL text, so it must be a valid literal. Nothing here
  // checks that it names a step of the clip; one test relies on that.
  void SetCurrentStep(int32_t clip, const char* history_settings_id) {
    m_db->WriteSQLCommand((std::string("INSERT INTO ImageDevelopSetting (ImageID, "
                                       "HistorySettingsID) VALUES (") +
                           std::to_string(clip) + ", " + history_settings_id + ")")
                              .c_str());
  }
};

using Steps = std::vector<std::optional<std::string>>;
using StepInts = std::map<std::u16string_view, int32_t>;
using StepTexts = std::map<std::u16string_view, std::u16string>;

TEST_F(HistoryTasksTest, AddHistoryStepDrawsIdsFromTheCounter) {
  EXPECT_EQ(AddStep(5, u"first", 1, 0), 2);
  EXPECT_EQ(AddStep(5, u"second", 0, 1), 3);
  Inspector& inspector = Inspect();
  // The counter holds the last id handed out, not the next one: after ids 2 and 3 it reads 3.
  EXPECT_EQ(inspector.Scalar("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"), "3");
  // In SQL a NULL operand makes the whole || chain NULL, hence the IFNULL around DateCreated,
  // which the add task leaves unset.
  EXPECT_EQ(inspector.Scalar("SELECT ImageID || '|' || HasDevelopAdjustments || '|' || "
                             "IsBlackWhite || '|' || Text || '|' || Formating || '|' || Name || "
                             "'|' || RelValueString || '|' || ValueString || '|' || "
                             "IFNULL(DateCreated, 'null') FROM ImageDevelopHistoryStep "
                             "WHERE id_local = 3"),
            "5|0|1|second|F:second|N:second|R:second|V:second|null");
}

TEST_F(HistoryTasksTest, AddHistoryStepRefusesAMissingOrSpentCounter) {
  // A negative counter and an absent counter row are both refusals. Neither may leave a step
  // behind, which the count at the end confirms for both.
  m_db->WriteSQLCommand("UPDATE VariableTable SET Value = -1 WHERE Name = 'LocalID_Counter'");
  EXPECT_EQ(AddStep(5), -1);
  m_db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'LocalID_Counter'");
  EXPECT_EQ(AddStep(5), -1);
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM ImageDevelopHistoryStep"), 0);
}

TEST_F(HistoryTasksTest, AddHistoryStepDoesNotHandOutAnIdItCouldNotStore) {
  // A stale counter: the next id already names a step of another clip.
  m_db->WriteSQLCommand("INSERT INTO ImageDevelopHistoryStep (id_local, ImageID, Text) "
                        "VALUES (2, 9, 'other clip')");
  // The counter stands at 1, so the task tries id 2 and the insert collides with the row above.
  // The counter must still move on to 2; otherwise each later add would try the same id and fail
  // again.
  EXPECT_EQ(AddStep(5, u"lost?"), -1);
  // The taken id is skipped, so the next step is stored.
  EXPECT_EQ(AddStep(5, u"kept"), 3);
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Scalar("SELECT ImageID || Text FROM ImageDevelopHistoryStep "
                             "WHERE id_local = 2"),
            "9other clip");
  EXPECT_EQ(StoredSteps(5), (Steps{"3"}));
}

TEST_F(HistoryTasksTest, TextsRoundTripExactly) {
  std::vector<int32_t> ids;
  for (const std::u16string& text : kAwkwardTexts) ids.push_back(AddStep(7, text));
  auto list = ReadHistory(7, true);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->steps.size(), std::size(kAwkwardTexts));
  // Relies on the steps coming back in ascending id order, which is the order they were added in,
  // so index i matches both ids[i] and kAwkwardTexts[i].
  for (size_t i = 0; i < list->steps.size(); ++i) {
    const std::u16string& text = kAwkwardTexts[i];
    EXPECT_EQ(list->steps[i].nIdLocal, ids[i]);
    EXPECT_EQ(list->Text(i, HistoryStepList::kText), text) << Narrow(text);
    EXPECT_EQ(list->Text(i, HistoryStepList::kFormating), u"F:" + text);
    EXPECT_EQ(list->Text(i, HistoryStepList::kName), u"N:" + text);
    EXPECT_EQ(list->Text(i, HistoryStepList::kRelValueString), u"R:" + text);
    EXPECT_EQ(list->Text(i, HistoryStepList::kValueString), u"V:" + text);

    // Reads the same step a second way, by its id alone; the clip id has to come back with the
    // text.
    IntValue id{ids[i]};
    TaskRun run = RunTask(&TaskGetHistoryTextByHistoryID, m_db.get(), &id);
    std::unique_ptr<HistoryTextResult> by_id(static_cast<HistoryTextResult*>(run.args.output.p));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->nImageID, 7);
    EXPECT_EQ(by_id->wstrText, text) << Narrow(text);
  }
  // Stored as the UTF-8 of the text.
  EXPECT_EQ(Inspect().Scalar("SELECT Text FROM ImageDevelopHistoryStep WHERE id_local = " +
                             std::to_string(ids[3])),
            Narrow(kAwkwardTexts[3]));
}

TEST_F(HistoryTasksTest, ReadHistoryFillsTextOnlyWhenAsked) {
  AddStep(4, u"a", 1, 1);
  AddStep(5, u"other clip");
  AddStep(4, u"b", 1, 1);
  auto without = ReadHistory(4, false);
  ASSERT_NE(without, nullptr);
  ASSERT_EQ(without->steps.size(), 2u);
  // The other clip's step took id 3 in between, so clip 4 owns 2 and 4.
  EXPECT_EQ(without->steps[0].nIdLocal, 2);
  EXPECT_EQ(without->steps[1].nIdLocal, 4);
  for (size_t i = 0; i < without->steps.size(); ++i) {
    const std::u16string letter = i == 0 ? u"a" : u"b";
    EXPECT_EQ(without->Text(i, HistoryStepList::kText), u"");
    EXPECT_EQ(without->Text(i, HistoryStepList::kFormating), u"F:" + letter);
    EXPECT_EQ(without->Text(i, HistoryStepList::kName), u"N:" + letter);
    EXPECT_EQ(without->Text(i, HistoryStepList::kRelValueString), u"R:" + letter);
    EXPECT_EQ(without->Text(i, HistoryStepList::kValueString), u"V:" + letter);
  }
  auto with = ReadHistory(4, true);
  ASSERT_NE(with, nullptr);
  ASSERT_EQ(with->steps.size(), 2u);
  EXPECT_EQ(with->Text(0, HistoryStepList::kText), u"a");
  EXPECT_EQ(with->Text(1, HistoryStepList::kText), u"b");
  EXPECT_EQ(with->Text(1, HistoryStepList::kValueString), u"V:b");

  // A clip without steps gives a null output with status kTaskOk, not an empty list, so callers
  // must test the pointer before using it.
  EXPECT_EQ(ReadHistory(6, true), nullptr);
  EXPECT_EQ(ReadHistory(6, false), nullptr);
}

// The statements run for each call are logged as their texts, values in
// place, on the first run as on those that reuse a compiled statement.
TEST_F(HistoryTasksTest, EditsAndReadsLogTheirStatementsAsTexts) {
  HistoryStep step{};
  step.nImageID = 5;
  step.nHasDevelopAdjustments = 1;
  step.wstrText = u"it's \U0001F600";
  // A conversion specifier as data: it has to reach the log unchanged, which would fail if the
  // statement's text were itself used as a format string. The quote in the text above must appear
  // doubled in the logged statement.
  step.wstrFormating = u"%s";
  step.wstrName = u"Exposure";
  step.wstrRelValueString = u"+1";
  step.wstrValueString = u"-1";
  // The same input is run twice, expecting ids 2 and 3. The list below also fixes the order: read
  // the counter, insert the step, find the counter's row, then store the new value in it.
  for (int32_t id : {2, 3}) {
    task_test::LogCapture log;
    TaskRun run = RunTask(&TaskAddHistoryStep, m_db.get(), &step);
    EXPECT_EQ(run.args.output.n, id);
    const std::string n = std::to_string(id);
    EXPECT_THAT(
        task_test::StatementsIn(log.Finish()),
        testing::ElementsAre(
            "SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'",
            "INSERT INTO ImageDevelopHistoryStep (id_local, ImageID, HasDevelopAdjustments, "
            "IsBlackWhite, Text,\t\t\t\t\t\t\t\tFormating, Name, RelValueString, ValueString) VALUES (" +
                n + ", 5, 1, 0, 'it''s " + Narrow(u"\U0001F600") + "', '%s', 'Exposure', '+1', '-1')",
            "SELECT id_local FROM VariableTable WHERE Name = 'LocalID_Counter'",
            "UPDATE VariableTable SET Value = " + n + " WHERE id_local = 1"));
  }
  // Clip 6 has no steps, yet its statements are still run and logged. Coming back to 5 shows that
  // a reused statement logs the current clip and not the one before it.
  for (int32_t clip : {5, 6, 5}) {
    const std::string where = "FROM ImageDevelopHistoryStep WHERE ImageID = " + std::to_string(clip);
    task_test::LogCapture log;
    ReadHistory(clip, true);
    ReadHistory(clip, false);
    EXPECT_THAT(task_test::StatementsIn(log.Finish()),
                testing::ElementsAre(
                    "SELECT id_local, Formating, Name, Text, RelValueString, ValueString " + where,
                    "SELECT id_local, Formating, Name, RelValueString, ValueString " + where));
  }
}

TEST_F(HistoryTasksTest, ReadHistoryExBuildsItsColumnListAndMaps) {
  const int32_t a = AddStep(5, u"a", 1, 0);
  const int32_t b = AddStep(5, u"b", 0, 1);
  AddStep(6, u"not asked for");
  const int32_t c = AddStep(9, u"c", 1, 1);

  task_test::LogCapture log;
  auto result = ReadHistoryEx({5, 9, 12}, {kName, kHasAdjust});
  // Columns follow the order of the requested fields, here Name before HasDevelopAdjustments.
  // id_local was not asked for and is appended, since the steps are keyed by it.
  EXPECT_THAT(log.Finish(), HasSubstr("SELECT ImageID , Name, HasDevelopAdjustments, id_local FROM "
                                      "ImageDevelopHistoryStep WHERE ImageID IN (5,9,12)"));
  ASSERT_NE(result, nullptr);
  // A clip without steps is absent.
  ASSERT_EQ(result->clips.size(), 2u);
  const auto& five = result->clips.at(5);
  EXPECT_EQ(five.size(), 2u);
  EXPECT_EQ(five.at(a).ints, (StepInts{{u"HasDevelopAdjustments", 1}}));
  EXPECT_EQ(five.at(b).ints, (StepInts{{u"HasDevelopAdjustments", 0}}));
  EXPECT_EQ(five.at(a).texts, (StepTexts{{u"Name", u"N:a"}}));
  EXPECT_EQ(five.at(b).texts, (StepTexts{{u"Name", u"N:b"}}));
  EXPECT_EQ(result->clips.at(9).at(c).texts.at(u"Name"), u"N:c");
}

TEST_F(HistoryTasksTest, ReadHistoryExAllFieldsAndIdLocalAsKeyOnly) {
  const int32_t a = AddStep(5, u"x'y", 1, 1);
  // The add task leaves DateCreated null, so a value is written directly to have something to read
  // back.
  m_db->WriteSQLCommand("UPDATE ImageDevelopHistoryStep SET DateCreated = 1234");
  const std::vector<int32_t> all = {kIdLocal,  kDateCreated, kHasAdjust, kIsBlackWhite, kFormating,
                                    kName,     kRelValue,    kText,      kValue};
  task_test::LogCapture log;
  auto result = ReadHistoryEx({5}, all);
  // id_local is selected once, from the field list.
  EXPECT_THAT(log.Finish(),
              HasSubstr("SELECT ImageID , id_local, DateCreated, HasDevelopAdjustments, "
                        "IsBlackWhite, Formating, Name, RelValueString, Text, ValueString FROM"));
  ASSERT_NE(result, nullptr);
  const StepFields& step = result->clips.at(5).at(a);
  // id_local was requested but is missing here: it serves as the step's key and is not reported as
  // a field.
  EXPECT_EQ(step.ints, (StepInts{
                           {u"DateCreated", 1234},
                           {u"HasDevelopAdjustments", 1},
                           {u"IsBlackWhite", 1},
                       }));
  EXPECT_EQ(step.texts, (StepTexts{
                            {u"Formating", u"F:x'y"},
                            {u"Name", u"N:x'y"},
                            {u"RelValueString", u"R:x'y"},
                            {u"Text", u"x'y"},
                            {u"ValueString", u"V:x'y"},
                        }));
}

TEST_F(HistoryTasksTest, ReadHistoryExSkipsFieldsItCannotReport) {
  const int32_t a = AddStep(5, u"a");
  struct Case {
    const char* label;
    std::vector<int32_t> fields;
    const char* columns;  // what follows "SELECT ImageID "
  };
  // The low bits alone choose the column: 0x60000005 selects column 5, Name, though it reports
  // nothing. Indexes run from 0 to 8, so 9 and 0xFFF select no column. 0x60200000 points at column
  // 0 but differs from kIdLocal, so the key column is appended as if it had not been requested and
  // appears twice.
  const Case cases[] = {
      {"no fields", {}, ", id_local FROM"},
      // A develop-setting id (index 8) selects this table's column 8 but
      // reports nothing; so does an id without a type bit.
      {"other category", {0x50200008}, ", ValueString, id_local FROM"},
      {"no type bit", {0x60000005}, ", Name, id_local FROM"},
      {"index past the table", {0x60200009, 0x60200FFF, -1}, ", id_local FROM"},
      {"id_local not exactly", {0x60200000}, ", id_local, id_local FROM"},
  };
  for (const Case& c : cases) {
    task_test::LogCapture log;
    auto result = ReadHistoryEx({5}, c.fields);
    EXPECT_THAT(log.Finish(), HasSubstr(std::string("SELECT ImageID ") + c.columns)) << c.label;
    ASSERT_NE(result, nullptr) << c.label;
    // The step is present, with no fields.
    EXPECT_EQ(result->clips.at(5).at(a).ints.size(), 0u) << c.label;
    EXPECT_EQ(result->clips.at(5).at(a).texts.size(), 0u) << c.label;
  }
  // An empty clip list still yields a result object, only without steps, unlike ReadHistory, which
  // gives null when there is nothing to return.
  auto none = ReadHistoryEx({}, {kName});
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->clips.empty());
}

TEST_F(HistoryTasksTest, LatestHistoryText) {
  // Turns a null output into nullopt, so that a missing output and an empty text compare
  // differently.
  auto latest = [&](int32_t clip) {
    IntValue in{clip};
    TaskRun run = RunTask(&TaskGetLatestHistoryTextByImageID, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    std::unique_ptr<TextValue> text(run.text());
    return text ? std::optional<std::u16string>(text->wstrText) : std::nullopt;
  };
  EXPECT_EQ(latest(5), u"");  // an empty text, not a null output
  AddStep(5, u"one");
  AddStep(6, u"other clip");
  AddStep(5, u"two \U0001F600");
  EXPECT_EQ(latest(5), u"two \U0001F600");

  // The output number tells whether a step was updated: 0 if so, 1 if the clip has none. The
  // status is kTaskOk in both cases.
  auto update_latest = [&](int32_t clip, const std::u16string& text) {
    LatestHistoryTextInput in{clip, text};
    TaskRun run = RunTask(&TaskUpdateLatestHistoryText, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return run.args.output.n;
  };
  EXPECT_EQ(update_latest(5, u"it's two"), 0);
  EXPECT_EQ(latest(5), u"it's two");
  EXPECT_EQ(update_latest(8, u"none"), 1);
  Inspector& inspector = Inspect();
  // Only the step with the highest id of clip 5, id 4, has changed; its earlier step keeps "one".
  EXPECT_EQ(inspector.Column("SELECT Text FROM ImageDevelopHistoryStep ORDER BY id_local"),
            (Steps{"one", "other clip", "it's two"}));
}

TEST_F(HistoryTasksTest, UpdateHistoryTextChecksTheClip) {
  const int32_t a = AddStep(5, u"a");
  const int32_t b = AddStep(6, u"b");
  auto update = [&](int32_t clip, int32_t step, const std::u16string& text) {
    HistoryTextInput in{clip, step, text};
    TaskRun run = RunTask(&TaskUpdateHistoryText, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return run.args.output.n;
  };
  // Step b exists but belongs to clip 6. Clip and step must both match, so this gives the same 1
  // as a step that does not exist.
  EXPECT_EQ(update(5, b, u"steal"), 1);
  EXPECT_EQ(update(5, 99, u"nothing"), 1);
  // Overwrites one step again and again. The last text is empty and must still give 0, since the
  // answer depends on the step being found and not on what is written.
  for (const std::u16string& text : kAwkwardTexts) {
    EXPECT_EQ(update(5, a, text), 0);
    IntValue in{a};
    TaskRun run = RunTask(&TaskGetHistoryTextByHistoryID, m_db.get(), &in);
    std::unique_ptr<HistoryTextResult> got(static_cast<HistoryTextResult*>(run.args.output.p));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->wstrText, text) << Narrow(text);
  }
  EXPECT_EQ(Inspect().Scalar("SELECT Text FROM ImageDevelopHistoryStep WHERE id_local = " +
                             std::to_string(b)),
            "b");
}

TEST_F(HistoryTasksTest, GetHistoryTextOfAnUnknownStepIsNull) {
  IntValue in{42};
  TaskRun run = RunTask(&TaskGetHistoryTextByHistoryID, m_db.get(), &in);
  EXPECT_EQ(run.status, kTaskOk);
  // Null here means there is no such step, while the latest-text task answers a clip without steps
  // with an empty text.
  EXPECT_EQ(run.args.output.p, nullptr);
}

TEST_F(HistoryTasksTest, DeleteHistoryCutsTheRedoTail) {
  // The ids become 2 and 3 for s1 and s2, 4 for clip 6 and 5 for s3. The gap shows that the cut
  // goes by id within the clip, not by position.
  const int32_t s1 = AddStep(5), s2 = AddStep(5);
  AddStep(6);
  const int32_t s3 = AddStep(5);
  auto cut = [&](int32_t clip, int32_t after) {
    HistoryStepRef in{clip, after};
    TaskRun run = RunTask(&TaskDeleteHistory, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
  };
  cut(5, s3);  // the latest step: nothing goes
  EXPECT_EQ(StoredSteps(5), (Steps{"2", "3", "5"}));
  // Deletes the steps of clip 5 whose id is above 2, which are 3 and 5; the named step itself
  // stays.
  cut(5, s1);
  EXPECT_EQ(StoredSteps(5), (Steps{std::to_string(s1)}));
  (void)s2;
  // Zero lies below the ids in use, so the whole history of the clip goes while clip 6 keeps its
  // step.
  cut(5, 0);
  EXPECT_EQ(StoredSteps(5), Steps{});
  EXPECT_EQ(StoredSteps(6), (Steps{"4"}));
}

TEST_F(HistoryTasksTest, DeleteUndoHistoryKeepsTheCurrentStep) {
  // Clip 1: current step 3 of 2..4. Clip 2: no setting row. Clip 3: its
  // setting names no step of it. Clip 4: not in the list.
  for (int32_t clip : {1, 1, 1, 2, 2, 3, 3, 4, 4}) AddStep(clip);
  // Steps: clip 1 -> 2,3,4; clip 2 -> 5,6; clip 3 -> 7,8; clip 4 -> 9,10.
  SetCurrentStep(1, "3");
  SetCurrentStep(3, "9");  // a step of clip 4
  SetCurrentStep(4, "9");
  // 77 has neither steps nor a setting, and 1 is listed twice; neither may cause a failure or
  // delete more.
  IdList ids{{1, 2, 3, 77, 1}};
  TaskRun run = RunTask(&TaskDeleteUndoHistory, m_db.get(), &ids);
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(StoredSteps(1), (Steps{"3"}));
  EXPECT_EQ(StoredSteps(2), (Steps{"5", "6"}));
  // The kept id is taken from the setting as it stands. Step 9 is not among 7 and 8, so both go,
  // whereas clip 2, without a setting row, keeps all of its steps.
  EXPECT_EQ(StoredSteps(3), Steps{});
  EXPECT_EQ(StoredSteps(4), (Steps{"9", "10"}));

  IdList empty;
  EXPECT_EQ(RunTask(&TaskDeleteUndoHistory, m_db.get(), &empty).status, kTaskOk);
  // One step is left of clip 1, two of clip 2 and two of clip 4. An empty list must not be read as
  // "every clip".
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM ImageDevelopHistoryStep"), 5);
}

TEST_F(HistoryTasksTest, DeleteUndoHistoryRunsTwoStatementsPerClip) {
  std::vector<int32_t> clips;
  for (int32_t clip = 100; clip < 140; ++clip) {
    clips.push_back(clip);
    AddStep(clip);
    // The inner AddStep makes the clip's second step, which becomes the current one. Clip 100 gets
    // steps 2 and 3 and keeps 3; clip 101 gets 4 and 5 and keeps 5.
    SetCurrentStep(clip, std::to_string(AddStep(clip)).c_str());
  }
  IdList ids{clips};
  task_test::LogCapture log;
  RunTask(&TaskDeleteUndoHistory, m_db.get(), &ids);
  const std::string text = log.Finish();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("SELECT HistorySettingsID FROM ImageDevelopSetting WHERE ImageID = "), 40u);
  EXPECT_EQ(count("DELETE FROM ImageDevelopHistoryStep WHERE ImageID = "), 40u);
  // Logged as their texts, values in place.
  const std::vector<std::string> statements = task_test::StatementsIn(text);
  // Has to stop the test when it fails, because begin() + 4 below would run past the end of a
  // shorter list.
  ASSERT_GE(statements.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(statements.begin(), statements.begin() + 4),
              testing::ElementsAre("SELECT HistorySettingsID FROM ImageDevelopSetting WHERE ImageID = 100",
                                   "DELETE FROM ImageDevelopHistoryStep WHERE ImageID = 100 AND id_local <> 3",
                                   "SELECT HistorySettingsID FROM ImageDevelopSetting WHERE ImageID = 101",
                                   "DELETE FROM ImageDevelopHistoryStep WHERE ImageID = 101 AND id_local <> 5"));
  // Two steps were added for each of 40 clips and one of each pair was deleted, leaving 40 of 80.
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM ImageDevelopHistoryStep"), 40);
}

TEST_F(HistoryTasksTest, MissingDatabaseOrInput) {
  const TaskFn all[] = {&TaskAddHistoryStep,         &TaskReadHistory,
                        &TaskReadHistoryEx,          &TaskGetHistoryTextByHistoryID,
                        &TaskGetLatestHistoryTextByImageID, &TaskUpdateHistoryText,
                        &TaskUpdateLatestHistoryText, &TaskDeleteHistory,
                        &TaskDeleteUndoHistory};
  // Only TaskReadHistoryEx takes this type. It can be passed to the others because the null
  // database must be noticed before the input is read as the task's own type.
  IdListPair any{};
  for (TaskFn fn : all) {
    EXPECT_EQ(RunTask(fn, nullptr, &any).status, kTaskMissingObject);
    TaskRun run = RunTask(fn, m_db.get(), nullptr);
    EXPECT_EQ(run.status, kTaskMissingObject);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
}

}  // namespace
