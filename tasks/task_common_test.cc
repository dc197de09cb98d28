/*
 * Exercises the task helpers against a real catalogue file: the local id counter, existence
 * checks, queries and rendered SQL, plus a few helpers that need no database. The fixture creates
 * a new catalogue for each test, so rows changed by one are not seen by the next. Writes go
 * through the fixture's connection, while stored results are read back through an Inspector, a
 * second connection to the same file. TaskSync has to run between the two, because it commits what
 * the Inspector is to see.
 */
#include "tasks/task_common.h"

#include <gtest/gtest.h>

#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::Inspector;
using task_test::TempDir;

// The tests rely on the contents of the new catalogue: three rows in VariableTable, a counter
// value of 1 and no row in Video.
class TaskCommonTest : public testing::Test {
 protected:
  void SetUp() override {
    m_path = m_dir.NewPath();
    task_test::CreateCatalogue(m_db.get(), m_path);
    // Commit the schema so the inspector sees it.
    task_test::RunTask(&TaskSync, m_db.get());
  }

  // Declared before m_db so that it outlives it: members are destroyed in reverse order, and the
  // database file lies at a path from this directory.
  TempDir m_dir;
  std::string m_path;
  Database m_db;
};

// The stored value is the last id taken, so 1 gives 2 and 41 gives 42. Reading reserves nothing: a
// caller that does not store the id before asking again gets the same one twice.
TEST_F(TaskCommonTest, IdCounterStartsAtTwoAndFollowsTheStoredValue) {
  EXPECT_EQ(GetNextLocalID(m_db.get()), 2);
  EXPECT_EQ(GetNextLocalID(m_db.get()), 2);  // reading does not advance
  SetLocalIDCounter(m_db.get(), 2);
  EXPECT_EQ(GetNextLocalID(m_db.get()), 3);
  SetLocalIDCounter(m_db.get(), 41);
  EXPECT_EQ(GetNextLocalID(m_db.get()), 42);

  task_test::RunTask(&TaskSync, m_db.get());
  Inspector inspector(m_path);
  EXPECT_EQ(inspector.Scalar("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"),
            "41");
  // Only the counter row changed.
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM VariableTable"), 3);
}

// Storing updates an existing row and does not insert one. Without the row the id stays -1, and
// the table keeps its two other rows.
TEST_F(TaskCommonTest, IdCounterWithoutItsRowStaysMinusOne) {
  m_db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'LocalID_Counter'");
  EXPECT_EQ(GetNextLocalID(m_db.get()), -1);
  SetLocalIDCounter(m_db.get(), 7);
  EXPECT_EQ(GetNextLocalID(m_db.get()), -1);

  task_test::RunTask(&TaskSync, m_db.get());
  Inspector inspector(m_path);
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM VariableTable"), 2);
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM VariableTable WHERE Value = 7"), 0);
}

// A stored -1 is answered with -1 rather than 0, so the counter cannot move on from there by
// taking ids.
TEST_F(TaskCommonTest, IdCounterHoldingMinusOneOrNoNumber) {
  SetLocalIDCounter(m_db.get(), -1);
  EXPECT_EQ(GetNextLocalID(m_db.get()), -1);
  // An empty cell reads as 0.
  m_db->WriteSQLCommand("UPDATE VariableTable SET Value = '' WHERE Name = 'LocalID_Counter'");
  EXPECT_EQ(GetNextLocalID(m_db.get()), 1);
  // A NULL value drops the row from the view: no counter.
  m_db->WriteSQLCommand("UPDATE VariableTable SET Value = NULL WHERE Name = 'LocalID_Counter'");
  EXPECT_EQ(GetNextLocalID(m_db.get()), -1);
}

// The pair of functions sets the expectation and LocalIdCounter has to match it, in the ids and in
// the stored value. From 41 the ids are 42, 43, 44. From -3 they are -2, -1, -1, as the counter
// sticks once it holds -1. The value 2147483646 makes the first id the largest 32-bit integer.
TEST_F(TaskCommonTest, IdCounterOfSeveralIdsMatchesOnePairPerId) {
  // The counter's stored value in each case, as SQL; null: no row.
  const char* const cases[] = {"41", "''", "NULL", "-1", "-3", "2147483646", "'12abc'", nullptr};
  Inspector inspector(m_path);
  auto reset = [&](const char* value) {
    m_db->WriteSQLCommand("DELETE FROM VariableTable WHERE Name = 'LocalID_Counter'");
    if (value)
      m_db->WriteSQLCommand((std::string("INSERT INTO VariableTable (id_local, Name, Value) "
                                         "VALUES (1, 'LocalID_Counter', ") + value + ")")
                                .c_str());
  };
  // quote() shows the type as well as the value: the text '41' differs from the number 41, and a
  // NULL cell gives the word NULL, which sets it apart from a missing row.
  auto stored = [&] {
    task_test::RunTask(&TaskSync, m_db.get());
    return inspector.Scalar(
        "SELECT quote(Value) FROM VariableTable WHERE Name = 'LocalID_Counter'");
  };
  for (const char* value : cases) {
    SCOPED_TRACE(value ? value : "no row");
    reset(value);
    std::vector<int32_t> expected;
    for (int i = 0; i < 3; ++i) {
      expected.push_back(GetNextLocalID(m_db.get()));
      SetLocalIDCounter(m_db.get(), expected.back());
    }
    const auto expected_value = stored();
    // Puts the starting value back, since the reference run has just moved the counter.
    reset(value);
    LocalIdCounter counter(m_db.get());
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(counter.Next());
    counter.Store();
    counter.Store();  // nothing new to store
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(stored(), expected_value);
  }
  // Nothing taken, nothing written.
  reset("'7x'");
  // The text '7x' would reveal a write, because storing an id replaces it with a plain number.
  LocalIdCounter(m_db.get()).Store();
  EXPECT_EQ(stored(), "'7x'");
}

// An offer ties a slot to one TaskArgs record, so a result can be delivered without a heap block.
// StoreIntOutput falls back to the heap when no offer fits the record, and the receiver then has
// to delete the block, as the test does.
TEST(TaskCommon, IntOutputGoesToTheOfferedSlotOfItsOwnRecordOnce) {
  TaskArgs owner{};
  TaskArgs other{};
  IntValue slot{-1};
  {
    IntOutputOffer offer(&owner, &slot);
    // Another record (a task run inside the task) gets a heap block.
    ASSERT_EQ(StoreIntOutput(&other, 5), kTaskOk);
    ASSERT_NE(other.output.p, nullptr);
    EXPECT_NE(other.output.p, &slot);
    EXPECT_EQ(static_cast<IntValue*>(other.output.p)->nValue, 5);
    delete static_cast<IntValue*>(other.output.p);
    {
      // An inner offer hides the outer one for its scope.
      TaskArgs inner{};
      IntValue inner_slot{-1};
      IntOutputOffer nested(&inner, &inner_slot);
      // This failed take must not use up the outer offer, which is still needed once the inner
      // scope ends.
      EXPECT_EQ(IntOutputOffer::Take(&owner), nullptr);
      ASSERT_EQ(StoreIntOutput(&inner, 9), kTaskOk);
      EXPECT_EQ(inner.output.p, &inner_slot);
      EXPECT_EQ(inner_slot.nValue, 9);
    }
    ASSERT_EQ(StoreIntOutput(&owner, 7), kTaskOk);
    EXPECT_EQ(owner.output.p, &slot);
    EXPECT_EQ(slot.nValue, 7);
    // Taken once: nothing is offered for the record any more.
    EXPECT_EQ(IntOutputOffer::Take(&owner), nullptr);
  }
  // No offer outside the scope.
  TaskArgs after{};
  EXPECT_EQ(IntOutputOffer::Take(&owner), nullptr);
  ASSERT_EQ(StoreIntOutput(&after, 3), kTaskOk);
  EXPECT_NE(after.output.p, nullptr);
  delete static_cast<IntValue*>(after.output.p);
}

// A null database counts as a failed check, not as an absent record; otherwise a setter could go
// on to insert.
TEST(TaskCommon, NullDatabase) {
  EXPECT_EQ(GetNextLocalID(nullptr), -1);
  SetLocalIDCounter(nullptr, 3);  // nothing to do, nothing to crash
  EXPECT_EQ(RecordExists(nullptr, u"VariableTable", u"1"), Found::kFailed);
}

// The condition "1" holds for any row, so it asks whether the table has rows at all.
TEST_F(TaskCommonTest, RecordExists) {
  EXPECT_EQ(RecordExists(m_db.get(), u"VariableTable", u"Name = 'DB_GUID'"), Found::kYes);
  EXPECT_EQ(RecordExists(m_db.get(), u"VariableTable", u"id_local = 3"), Found::kYes);
  EXPECT_EQ(RecordExists(m_db.get(), u"VariableTable", u"Name = 'nothing'"), Found::kNo);
  EXPECT_EQ(RecordExists(m_db.get(), u"Video", u"1"), Found::kNo);
  // A statement that fails is no answer, least of all "no row".
  EXPECT_EQ(RecordExists(m_db.get(), u"NoSuchTable", u"1"), Found::kFailed);
}

// The first column is a non-null 5 on purpose: a view drops rows whose first value is NULL. The
// NULL in second place is kept and reads as 0.
TEST_F(TaskCommonTest, TaskQueryReadsAndReplacesRows) {
  TaskQuery query(m_db.get(), u"SELECT 5 AS a, NULL AS b, 2.5 AS c, 'x\U0001F600' AS d");
  EXPECT_EQ(query.status(), S_OK);
  ASSERT_EQ(query.RowCount(), 1);
  EXPECT_EQ(query.Int(0, u"a"), 5);
  EXPECT_EQ(query.Int64(0, u"a"), 5);
  EXPECT_EQ(query.Int(0, u"b"), 0);
  EXPECT_EQ(query.Float(0, u"c"), 2.5f);
  EXPECT_EQ(std::u16string(query.Text(0, u"d")), u"x\U0001F600");
  // Checked before the next line, since building a string from a null pointer is undefined.
  ASSERT_NE(query.Text(0, u"nope"), nullptr);
  EXPECT_EQ(std::u16string(query.Text(0, u"nope")), u"");
  // The result has one row, so row 1 is already out of range.
  EXPECT_EQ(std::u16string(query.Text(1, u"a")), u"");

  query.Run(u"SELECT id_local FROM VariableTable ORDER BY id_local");
  EXPECT_EQ(query.RowCount(), 3);
  EXPECT_EQ(query.Int(2, u"id_local"), 3);
  EXPECT_EQ(query.Int(0, u"a"), 0);  // the first result is gone

  // An empty result and a failed query both have no rows; the status is what tells them apart.
  query.Run(u"SELECT 1 WHERE 0");
  EXPECT_FALSE(query.HasRows());
  query.Run(u"SELECT * FROM NoSuchTable");
  EXPECT_TRUE(FAILED(query.status()));
  EXPECT_FALSE(query.HasRows());
}

// The rendered texts are valid SQL that stores exactly the values given.
TEST_F(TaskCommonTest, RenderedValuesRoundTripThroughSQLite) {
  ASSERT_EQ(m_db->WriteSQLCommand(
                "CREATE TABLE Odd (id_local INTEGER PRIMARY KEY, \"we\"\"ird\" TEXT, "
                "Wide TEXT, Rate REAL, Count INTEGER)"),
            S_OK);
  ASSERT_EQ(m_db->WriteSQLCommand("INSERT INTO Odd (id_local) VALUES (1)"), S_OK);
  // The values are chosen to break careless quoting: a column name with a double quote, texts with
  // both kinds of quote and line breaks, and "--", which would start a comment outside a literal.
  const FieldValueSet values = FieldValueSet::Builder()
                                   .NarrowText("we\"ird", "it's \"quoted\"\n")
                                   .WideText("Wide", u"'\U0001F600'\r\n--")
                                   .Float("Rate", -0.125f)
                                   .Int("Count", -2147483647 - 1)
                                   .Build();
  std::u16string sql = u"UPDATE Odd SET ";
  BuildSetClause(values, &sql);
  sql += u" WHERE id_local IN ";
  // Row 2 does not exist, so the update reaches row 1 alone and the table still has one row at the
  // end.
  IdList ids{{1, 2}};
  FormatIdList(&ids, &sql);
  ASSERT_EQ(m_db->WriteSQLCommand(sql.c_str()), S_OK) << task_test::Narrow(sql);
  task_test::RunTask(&TaskSync, m_db.get());

  Inspector inspector(m_path);
  EXPECT_EQ(inspector.Scalar("SELECT \"we\"\"ird\" FROM Odd"), "it's \"quoted\"\n");
  EXPECT_EQ(inspector.Scalar("SELECT Wide FROM Odd"), "'\xF0\x9F\x98\x80'\r\n--");
  // -0.125 is exact in binary and needs three decimals, so neither the float nor the six-place
  // text changes it.
  EXPECT_EQ(inspector.Scalar("SELECT Rate FROM Odd"), "-0.125");
  EXPECT_EQ(inspector.Scalar("SELECT Count FROM Odd"), "-2147483648");
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM Odd"), 1);
}

// Parsing stops at the first character that cannot continue the number: "2.0.1" gives 2 and
// "1e-2x" gives 0.01. A single sign is allowed, so "+-1" gives 0, and a no-break space does not
// count as a leading blank. The result 0 therefore stands for a missing number as well as for a
// real zero.
TEST(TaskCommon, ParseLeadingDoubleTakesTheNumericPrefix) {
  struct Case {
    std::u16string text;
    double expected;
  } cases[] = {
      {u"1.0", 1.0},   {u"1.9", 1.9},    {u"2.0", 2.0},   {u" \t1.5beta", 1.5},
      {u"abc", 0.0},   {u"", 0.0},       {u"-2.5", -2.5}, {u"+3", 3.0},
      {u"--1", 0.0},   {u"+-1", 0.0},    {u"1e2", 100.0}, {u"1e-2x", 0.01},
      {u".5", 0.5},    {u"7.", 7.0},     {u"1.5\u00E9", 1.5}, {u"\u00A01", 0.0},
      {u"2.0.1", 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ParseLeadingDouble(c.text), c.expected) << task_test::Narrow(c.text);
  }
}

}  // namespace
