/*
 * Checks the view that holds a whole query result, using queries run by a SQLite test database.
 * Each test fills the view with Query, then reads cells by row and column name, or builds a
 * distinct list of one column and reads that by index. Every Query replaces both the rows and the
 * list, so the tests reuse one view and look for leftovers. Outputs are mostly preset to values
 * such as 99 or "stale", so that a getter which fails without writing its neutral value is caught.
 */
#include "views/zn_tiny_view.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"
#include "views/test_alloc_counter.h"
#include "views/test_sqlite_db.h"

namespace {

using views_test::TestSqliteDB;

// Turns wide text into UTF-8 for failure messages; null gets a placeholder because some tests pass
// null queries and columns on purpose.
std::string Narrow(const char16_t* text) { return platform::Utf16ToUtf8(text ? text : u"(null)"); }

class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : view_(CreateZNTinyView(&db_)) {}

  // Runs `sql`, expecting success.
  void Query(const char16_t* sql) { ASSERT_EQ(view_->Query(sql), S_OK) << Narrow(sql); }
  // The status is ignored because an empty view answers E_FAIL with count 0, which callers here
  // want to see as plain 0. A result of -1 would mean that the count was never written.
  int32_t Rows() {
    int32_t count = -1;
    view_->GetRowCount(&count);
    return count;
  }

  // Must stay above view_: members are destroyed in reverse order, so the view is released while
  // its database still exists.
  TestSqliteDB db_;
  ViewPtr view_;
};

// Every getter fails with its neutral output; the outputs start out non-neutral.
void ExpectGettersFail(IZNTinyView* view, int32_t row, const char16_t* column) {
  // The helper is called in loops, so the trace names the row and column that a failure belongs
  // to.
  SCOPED_TRACE(testing::Message() << "row " << row << " column " << Narrow(column));
  int64_t n64 = 99;
  EXPECT_EQ(view->GetInt64(row, column, &n64), E_FAIL);
  EXPECT_EQ(n64, 0);
  float f = 9.5f;
  EXPECT_EQ(view->GetFloat(row, column, &f), E_FAIL);
  EXPECT_EQ(f, 0.0f);
  const char16_t* text = u"stale";
  EXPECT_EQ(view->GetString(row, column, &text), E_FAIL);
  // Stops the helper before a string is built from a null pointer, which would be undefined
  // behaviour.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"");
  int32_t n = 99;
  EXPECT_EQ(view->GetInt(row, column, &n), E_FAIL);
  EXPECT_EQ(n, 0);
}

TEST_F(ViewTest, EmptyResultHasNoRowsAndEveryGetterFails) {
  db_.Exec("CREATE TABLE Video(id_local INTEGER, name TEXT);");
  // A fresh view, a query without rows, and MAX() over no rows (one row
  // whose first value is NULL) all leave the view empty.
  for (const char16_t* sql : {static_cast<const char16_t*>(nullptr), u"SELECT id_local, name FROM Video",
                              u"SELECT MAX(id_local) AS id_local, 1 AS name FROM Video"}) {
    // The null entry skips the query and so tests the fresh view. It has to come first, since
    // later entries reuse the same view.
    if (sql) Query(sql);
    SCOPED_TRACE(Narrow(sql));
    int32_t count = 7;
    EXPECT_EQ(view_->GetRowCount(&count), E_FAIL);
    EXPECT_EQ(count, 0);
    ExpectGettersFail(view_.get(), 0, u"id_local");
    // The MAX query does return 1 for name, but its row was dropped because of the NULL in front,
    // so this column must fail as well.
    ExpectGettersFail(view_.get(), 0, u"name");
    count = 7;
    EXPECT_EQ(view_->BuildDistinctList(u"id_local", &count), E_FAIL);
    EXPECT_EQ(count, 0);
  }
}

TEST_F(ViewTest, RowWithNullFirstValueIsNotStored) {
  Query(u"SELECT NULL, 5");
  EXPECT_EQ(Rows(), 0);

  Query(u"SELECT 5 AS a, NULL AS n");
  ASSERT_EQ(Rows(), 1);
  // One NULL cell gives different statuses: GetInt64 and GetString succeed with 0 and an empty
  // text, while GetInt reports E_FAIL.
  int64_t n64 = 99;
  EXPECT_EQ(view_->GetInt64(0, u"n", &n64), S_OK);
  EXPECT_EQ(n64, 0);
  int32_t n = 99;
  EXPECT_EQ(view_->GetInt(0, u"n", &n), E_FAIL);
  EXPECT_EQ(n, 0);
  const char16_t* text = nullptr;
  EXPECT_EQ(view_->GetString(0, u"n", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"");
  EXPECT_EQ(view_->GetInt(0, u"a", &n), S_OK);
  EXPECT_EQ(n, 5);

  // Only the rows with a NULL first value drop out; the others keep order.
  db_.Exec("CREATE TABLE t(k, v); INSERT INTO t VALUES (1,'a'), (NULL,'b'), (3,'c');");
  Query(u"SELECT k, v FROM t ORDER BY rowid");
  // Rows are numbered after the drop: keys 1 and 3 remain, so 'c' is found at row 1.
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(view_->GetString(1, u"v", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"c");
}

TEST_F(ViewTest, CellsConvertToEachType) {
  Query(u"SELECT 2.5 AS v");
  float f = 0;
  EXPECT_EQ(view_->GetFloat(0, u"v", &f), S_OK);
  EXPECT_EQ(f, 2.5f);
  int32_t n = 0;
  // The cell is the text "2.5", and integer conversion stops at the point, giving 2.
  EXPECT_EQ(view_->GetInt(0, u"v", &n), S_OK);
  EXPECT_EQ(n, 2);
  int64_t n64 = 0;
  EXPECT_EQ(view_->GetInt64(0, u"v", &n64), S_OK);
  EXPECT_EQ(n64, 2);
  const char16_t* text = nullptr;
  EXPECT_EQ(view_->GetString(0, u"v", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"2.5");

  Query(u"SELECT '12abc' AS a, 'abc' AS b, '  -7' AS c, 9999999999 AS big, -0.125 AS r, '' AS e");
  // Expected results of the three numeric getters for one text. For big, GetInt stops at the
  // largest 32-bit value while GetInt64 keeps 9999999999. For r, the integer getters read only
  // "-0" and give 0. The float check can be exact because -0.125 has an exact binary form.
  struct Case {
    const char16_t* column;
    int32_t n;
    int64_t n64;
    float f;
  } cases[] = {
      {u"a", 12, 12, 12.0f},
      {u"b", 0, 0, 0.0f},
      {u"c", -7, -7, -7.0f},
      {u"big", 2147483647, 9999999999LL, 9999999999.0f},
      {u"r", 0, 0, -0.125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.column));
    EXPECT_EQ(view_->GetInt(0, c.column, &n), S_OK);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(view_->GetInt64(0, c.column, &n64), S_OK);
    EXPECT_EQ(n64, c.n64);
    EXPECT_EQ(view_->GetFloat(0, c.column, &f), S_OK);
    EXPECT_EQ(f, c.f);
  }
  // An empty text is a failure only for GetInt.
  EXPECT_EQ(view_->GetInt(0, u"e", &n), E_FAIL);
  EXPECT_EQ(view_->GetInt64(0, u"e", &n64), S_OK);
  EXPECT_EQ(view_->GetFloat(0, u"e", &f), S_OK);
}

TEST_F(ViewTest, ColumnsAreFoundByExactNameFirstOneWins) {
  // A UNION ALL takes its column names from the first SELECT, so the rows are 1, 2, 3 and 4, 5, 6
  // under Name, Name, other. Reading Name must give 1 and 4, never 2 or 5.
  Query(u"SELECT 1 AS Name, 2 AS Name, 3 AS other UNION ALL SELECT 4, 5, 6");
  ASSERT_EQ(Rows(), 2);
  int32_t n = 0;
  EXPECT_EQ(view_->GetInt(0, u"Name", &n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(view_->GetInt(1, u"Name", &n), S_OK);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(view_->GetInt(1, u"other", &n), S_OK);
  EXPECT_EQ(n, 6);
  // Near misses of real names: other case, a prefix, a trailing blank, an empty name, an extra
  // non-ASCII character, and null.
  for (const char16_t* column : {u"name", u"NAME", u"Nam", u"Name ", u"", u"other\u00E9",
                                 static_cast<const char16_t*>(nullptr)}) {
    ExpectGettersFail(view_.get(), 0, column);
  }
  // The result has two rows, so 2 is the first row past the end; the last value is the smallest
  // 32-bit integer.
  for (int32_t row : {-1, 2, 1000, -2147483647 - 1}) ExpectGettersFail(view_.get(), row, u"Name");
}

TEST_F(ViewTest, NullOutputsAreRejected) {
  Query(u"SELECT 1 AS a");
  EXPECT_EQ(view_->GetRowCount(nullptr), E_POINTER);
  EXPECT_EQ(view_->GetInt64(0, u"a", nullptr), E_POINTER);
  EXPECT_EQ(view_->GetFloat(0, u"a", nullptr), E_POINTER);
  EXPECT_EQ(view_->GetString(0, u"a", nullptr), E_POINTER);
  EXPECT_EQ(view_->GetInt(0, u"a", nullptr), E_POINTER);
  EXPECT_EQ(view_->BuildDistinctList(u"a", nullptr), E_POINTER);
  // The E_POINTER is for the missing value output. A null occurrences pointer alone is accepted,
  // as the distinct list test shows.
  EXPECT_EQ(view_->GetListString(0, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(view_->GetListInt(0, nullptr, nullptr), E_POINTER);
}

TEST_F(ViewTest, QueryReplacesRowsAndList) {
  Query(u"SELECT 'x' AS a UNION ALL SELECT 'y' UNION ALL SELECT 'z'");
  int32_t count = 0;
  ASSERT_EQ(view_->BuildDistinctList(u"a", &count), S_OK);
  ASSERT_EQ(count, 3);

  Query(u"SELECT 7 AS b");
  EXPECT_EQ(Rows(), 1);
  ExpectGettersFail(view_.get(), 0, u"a");
  const char16_t* text = u"stale";
  int32_t occurrences = 5;
  // Index 0 was valid in the list built from the earlier result, so this failure shows that Query
  // dropped the list too.
  EXPECT_EQ(view_->GetListString(0, &text, &occurrences), E_FAIL);
  EXPECT_EQ(std::u16string(text), u"");
  EXPECT_EQ(occurrences, 0);

  // A query that stores nothing leaves an empty view, not the old rows.
  Query(u"SELECT 1 WHERE 0");
  EXPECT_EQ(Rows(), 0);
  ExpectGettersFail(view_.get(), 0, u"b");
}

TEST_F(ViewTest, FailedQueryKeepsRowsThatArrived) {
  // SQLite runs the statements in turn: the first delivers two rows, then the second fails on its
  // missing table. The status is a failure, yet both rows stay readable.
  EXPECT_NE(view_->Query(u"SELECT 1 AS a UNION ALL SELECT 2; SELECT * FROM missing_table"), S_OK);
  EXPECT_EQ(Rows(), 2);
  int32_t n = 0;
  EXPECT_EQ(view_->GetInt(1, u"a", &n), S_OK);
  EXPECT_EQ(n, 2);

  // This one fails before delivering any row, so the two rows kept above must be gone.
  EXPECT_NE(view_->Query(u"SELECT FROM"), S_OK);
  EXPECT_EQ(Rows(), 0);

  ViewPtr detached(CreateZNTinyView(nullptr));
  EXPECT_EQ(detached->Query(u"SELECT 1"), E_FAIL);
}

TEST_F(ViewTest, LaterStatementsOfAnotherShapeKeepColumnsAligned) {
  // The first statement sets the columns a and b. The second brings a third value that has no
  // column, and the third brings only one value. Each still counts as one row, and the columns
  // must not shift against each other.
  Query(u"SELECT 1 AS a, 2 AS b; SELECT 3, 4, 5; SELECT 6");
  ASSERT_EQ(Rows(), 3);
  const char16_t* text = nullptr;
  EXPECT_EQ(view_->GetString(1, u"b", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"4");
  // Row 2 got no second value, so b reads as an empty text with S_OK instead of failing or showing
  // a value of another row.
  EXPECT_EQ(view_->GetString(2, u"b", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"");
  EXPECT_EQ(view_->GetString(2, u"a", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"6");
}

TEST_F(ViewTest, DistinctListIsSortedByCodeUnitsWithCounts) {
  db_.Exec("CREATE TABLE t(k INTEGER, v TEXT);"
           "INSERT INTO t VALUES (1,'b'), (2,'a'), (3,'b'), (4,'');");
  Query(u"SELECT k, v FROM t ORDER BY k");
  int32_t count = 0;
  ASSERT_EQ(view_->BuildDistinctList(u"v", &count), S_OK);
  ASSERT_EQ(count, 3);
  // Four rows give three entries: 'b' occurs twice, and the empty text counts as an entry of its
  // own.
  const std::pair<std::u16string, int32_t> expected[] = {{u"", 1}, {u"a", 1}, {u"b", 2}};
  for (int32_t i = 0; i < count; ++i) {
    const char16_t* text = nullptr;
    int32_t occurrences = 0;
    EXPECT_EQ(view_->GetListString(i, &text, &occurrences), S_OK);
    EXPECT_EQ(std::u16string(text), expected[i].first);
    EXPECT_EQ(occurrences, expected[i].second);
  }
  // The occurrence count may be left out.
  const char16_t* text = nullptr;
  EXPECT_EQ(view_->GetListString(2, &text, nullptr), S_OK);
  EXPECT_EQ(std::u16string(text), u"b");

  // Out of range: neutral outputs.
  for (int32_t index : {-1, 3, 100}) {
    text = u"stale";
    int32_t occurrences = 9, value = 9;
    EXPECT_EQ(view_->GetListString(index, &text, &occurrences), E_FAIL);
    EXPECT_EQ(std::u16string(text), u"");
    EXPECT_EQ(occurrences, 0);
    occurrences = 9;
    EXPECT_EQ(view_->GetListInt(index, &value, &occurrences), E_FAIL);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(occurrences, 0);
    // Leaving out the occurrences does not turn the bad index into E_POINTER; the status is still
    // E_FAIL.
    EXPECT_EQ(view_->GetListInt(index, &value, nullptr), E_FAIL);
  }

  // The table is untouched and a second list replaces the first.
  EXPECT_EQ(Rows(), 4);
  db_.Exec("CREATE TABLE n(v TEXT); INSERT INTO n VALUES ('10'), ('9'), ('10'), ('-3x');");
  Query(u"SELECT v FROM n");
  ASSERT_EQ(view_->BuildDistinctList(u"v", &count), S_OK);
  ASSERT_EQ(count, 3);
  // Entries are sorted as texts and converted only when read, so 10 comes before 9 and "-3x"
  // yields -3.
  const std::pair<int32_t, int32_t> numbers[] = {{-3, 1}, {10, 2}, {9, 1}};  // "-3x" < "10" < "9"
  for (int32_t i = 0; i < count; ++i) {
    int32_t value = 0, occurrences = 0;
    EXPECT_EQ(view_->GetListInt(i, &value, &occurrences), S_OK);
    EXPECT_EQ(value, numbers[i].first);
    EXPECT_EQ(occurrences, numbers[i].second);
  }
  // count still holds 3 from the successful build, so the zero below shows that a failing build
  // resets it.
  EXPECT_EQ(view_->BuildDistinctList(u"missing", &count), E_FAIL);
  EXPECT_EQ(count, 0);
}

TEST_F(ViewTest, DistinctOrderIsUtf16CodeUnitsNotCodePoints) {
  // U+1F600 is D83D DE00 in UTF-16, so it sorts before U+FFFD and U+E000,
  // although its code point is larger; a prefix sorts first; case matters.
  db_.Exec("CREATE TABLE t(v TEXT);"
           "INSERT INTO t VALUES ('\xEF\xBF\xBD'), ('\xF0\x9F\x98\x80'), ('\xEE\x80\x80'), ('ab'), ('a'), ('B');");
  Query(u"SELECT v FROM t");
  int32_t count = 0;
  ASSERT_EQ(view_->BuildDistinctList(u"v", &count), S_OK);
  // The deciding first units are 0042, 0061, 0061, D83D, E000 and FFFD. Comparing code points
  // would move U+1F600 to the end.
  const std::u16string expected[] = {u"B", u"a", u"ab", u"\U0001F600", u"\uE000", u"\uFFFD"};
  // A hard stop, because the loop uses the count to index the six expected texts.
  ASSERT_EQ(count, 6);
  for (int32_t i = 0; i < count; ++i) {
    const char16_t* text = nullptr;
    ASSERT_EQ(view_->GetListString(i, &text, nullptr), S_OK);
    EXPECT_EQ(std::u16string(text), expected[i]) << i;
  }
}

TEST_F(ViewTest, NonAsciiTextsRoundTrip) {
  // The literal is split after \x9F because a hex escape takes all hex digits that follow, and the
  // letter e would be read as one of them.
  db_.Exec("CREATE TABLE t(\"na\xC3\xAFve\" TEXT);"
           "INSERT INTO t VALUES ('Gr\xC3\xBC\xC3\x9F" "e'), ('\xE6\x97\xA5\xE6\x9C\xAC'), "
           "('\xF0\x9F\x98\x80 clip \xF0\x9D\x84\x9E.mov');");
  Query(u"SELECT \"na\u00EFve\" FROM t ORDER BY rowid");
  ASSERT_EQ(Rows(), 3);
  const std::u16string expected[] = {u"Gr\u00FC\u00DFe", u"\u65E5\u672C", u"\U0001F600 clip \U0001D11E.mov"};
  for (int32_t row = 0; row < 3; ++row) {
    const char16_t* text = nullptr;
    ASSERT_EQ(view_->GetString(row, u"na\u00EFve", &text), S_OK);
    EXPECT_EQ(std::u16string(text), expected[row]);
  }
  // The query text itself travels as UTF-16 and back.
  Query(u"SELECT '\U0001F600' AS \"\u65E5\"");
  const char16_t* text = nullptr;
  // The column name is non-ASCII too, so the lookup works only if names are converted as
  // faithfully as cell values.
  ASSERT_EQ(view_->GetString(0, u"\u65E5", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"\U0001F600");
}

TEST_F(ViewTest, TextsStayValidUntilNextQuery) {
  // The text is too long for the usual small-string storage, so the pointer refers to a heap
  // buffer that a later copy or rebuild could free.
  Query(u"SELECT 'first cell that is long enough to live on the heap' AS a, 'b' AS b");
  const char16_t* text = nullptr;
  ASSERT_EQ(view_->GetString(0, u"a", &text), S_OK);
  int32_t count = 0;
  ASSERT_EQ(view_->BuildDistinctList(u"b", &count), S_OK);
  // Replaces the list of column b. The listed pointer is fetched only afterwards, since no promise
  // is tested for texts of a replaced list.
  ASSERT_EQ(view_->BuildDistinctList(u"a", &count), S_OK);
  const char16_t* listed = nullptr;
  ASSERT_EQ(view_->GetListString(0, &listed, nullptr), S_OK);
  int64_t n64 = 0;
  view_->GetInt64(0, u"b", &n64);
  EXPECT_EQ(std::u16string(text), u"first cell that is long enough to live on the heap");
  EXPECT_EQ(std::u16string(listed), u"first cell that is long enough to live on the heap");
}

TEST_F(ViewTest, GettersDoNotAllocate) {
  // The long column name and cell text would not fit a small-string buffer, so a getter that made
  // a temporary string of either would show up in the count.
  db_.Exec("CREATE TABLE t(id_local INTEGER, name TEXT, rating REAL, a_rather_long_column_name_for_the_heap TEXT);"
           "INSERT INTO t VALUES (1, 'first name long enough for the heap', 2.5, 'x'), (2, 'b', -1, '42');");
  Query(u"SELECT * FROM t ORDER BY id_local");
  ASSERT_EQ(Rows(), 2);
  int32_t n = 0, count = 0;
  int64_t n64 = 0;
  float f = 0;
  const char16_t* text = nullptr;
  // Built before counting starts, because only the getters are held to the no-allocation rule. It
  // has two entries, so the loop's row numbers are valid list indexes as well.
  ASSERT_EQ(view_->BuildDistinctList(u"name", &count), S_OK);
  views_test::StartCountingAllocations();
  // Results are not checked inside the counted stretch, where a failing check could allocate
  // memory of its own.
  for (int32_t row = 0; row < 2; ++row) {
    view_->GetRowCount(&count);
    view_->GetInt(row, u"id_local", &n);
    view_->GetInt64(row, u"id_local", &n64);
    view_->GetFloat(row, u"rating", &f);
    view_->GetString(row, u"name", &text);
    view_->GetInt(row, u"a_rather_long_column_name_for_the_heap", &n);
    view_->GetInt(row, u"no such column", &n);
    view_->GetListString(row, &text, &count);
    view_->GetListInt(row, &n, &count);
  }
  EXPECT_EQ(views_test::StopCountingAllocations(), 0);
  // In the last pass GetListInt also writes n, from the list text that begins with "first name";
  // it holds no leading number and converts to 0.
  EXPECT_EQ(n, 0);  // the last read was the unknown column
}

}  // namespace
