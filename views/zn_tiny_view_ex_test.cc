/*
 * Drives the keyed view against a SQLite table of four rows that the fixture creates for each
 * test. A test calls SelectKeys to fill the key list and then reads cells by index; each read of
 * an existing key sends its own query for the row holding that key. The tests can therefore check
 * the returned value as well as the SQL text that the database recorded. They also pin down the
 * failure outputs, the quoting of keys and how long a returned text may be used.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"
#include "views/test_sqlite_db.h"
#include "views/zn_tiny_view.h"

namespace {

using views_test::TestSqliteDB;

class ViewExTest : public ::testing::Test {
 protected:
  ViewExTest() : view_(CreateZNTinyViewEx(&db_)) {
    // Each row serves a purpose: trailing letters and a NULL, an apostrophe, characters outside
    // the BMP, and a name that reads as SQL. A doubled quote stores one quote, so the last name is
    // x' OR '1'='1.
    db_.Exec(
        "CREATE TABLE File(id_local INTEGER PRIMARY KEY, name TEXT, size TEXT, note TEXT);"
        "INSERT INTO File VALUES (1, 'a.mov', '42abc', NULL);"
        "INSERT INTO File VALUES (2, 'O''Brien.mov', '7', 'quoted');"
        "INSERT INTO File VALUES (3, '\xF0\x9F\x98\x80 \xE6\x97\xA5.mov', '-12', 'wide');"
        "INSERT INTO File VALUES (4, 'x'' OR ''1''=''1', '0', 'injected');");
  }

  // The count starts at -1 so that a call that writes nothing cannot pass for an empty list.
  int32_t Keys() {
    int32_t count = -1;
    EXPECT_EQ(view_->GetKeyCount(&count), S_OK);
    return count;
  }
  // Index of the key `key`, -1 when absent.
  int32_t IndexOf(const std::u16string& key) {
    // Reads the key column back through the view, one query per step, so key_column_ must name the
    // column given to SelectKeys.
    for (int32_t i = 0; i < Keys(); ++i) {
      const char16_t* text = nullptr;
      if (view_->GetString(i, key_column_, &text) == S_OK && key == text) return i;
    }
    return -1;
  }
  std::u16string String(int32_t index, const char16_t* column) {
    const char16_t* text = nullptr;
    EXPECT_EQ(view_->GetString(index, column, &text), S_OK) << index;
    return text ? text : u"(null)";
  }

  // Declared before view_, so it is built first and destroyed last; the view keeps a plain pointer
  // to it.
  TestSqliteDB db_;
  ViewExPtr view_;
  const char16_t* key_column_ = u"id_local";
};

TEST_F(ViewExTest, SelectKeysCollectsEveryKeyAsText) {
  EXPECT_EQ(Keys(), 0);  // before any SelectKeys
  ASSERT_EQ(view_->SelectKeys(u"File", u"id_local", nullptr), S_OK);
  // The trailing blank is the separator written before the clause, present even when the clause is
  // null.
  EXPECT_EQ(db_.reads().back(), u"SELECT id_local FROM File ");
  ASSERT_EQ(Keys(), 4);
  EXPECT_EQ(String(0, u"name"), u"a.mov");
  EXPECT_EQ(String(2, u"name"), u"\U0001F600 \u65E5.mov");
  EXPECT_EQ(String(3, u"id_local"), u"4");

  // The clause is placed as given; a new SelectKeys replaces the keys.
  ASSERT_EQ(view_->SelectKeys(u"File", u"id_local", u"WHERE id_local > 1 ORDER BY id_local DESC"), S_OK);
  ASSERT_EQ(Keys(), 3);
  // Descending order makes the keys 4, 3, 2, so index 0 is row 4 and index 2 is row 2.
  EXPECT_EQ(String(0, u"note"), u"injected");
  EXPECT_EQ(String(2, u"note"), u"quoted");

  // NULL keys add nothing.
  ASSERT_EQ(view_->SelectKeys(u"File", u"note", nullptr), S_OK);
  EXPECT_EQ(Keys(), 3);
}

TEST_F(ViewExTest, SelectKeysFailures) {
  ASSERT_EQ(view_->SelectKeys(u"File", u"id_local", nullptr), S_OK);
  ASSERT_EQ(Keys(), 4);
  // Null arguments are refused before anything is cleared, so the four keys are still there; the
  // zero below comes from the failing query.
  EXPECT_EQ(view_->SelectKeys(nullptr, u"id_local", nullptr), E_FAIL);
  EXPECT_EQ(view_->SelectKeys(u"File", nullptr, nullptr), E_FAIL);
  // A failing key query reports its status and leaves no keys.
  EXPECT_NE(view_->SelectKeys(u"NoSuchTable", u"id_local", nullptr), S_OK);
  EXPECT_EQ(Keys(), 0);

  ViewExPtr detached(CreateZNTinyViewEx(nullptr));
  EXPECT_EQ(detached->SelectKeys(u"File", u"id_local", nullptr), E_FAIL);
  EXPECT_EQ(view_->GetKeyCount(nullptr), E_POINTER);
}

TEST_F(ViewExTest, CellReadsOutsideTheKeysFailWithNeutralOutput) {
  ASSERT_EQ(view_->SelectKeys(u"File", u"id_local", nullptr), S_OK);
  // With four keys, index 4 is the first one past the end. A null column stops before any SQL
  // runs, while the unknown column fails inside the query.
  struct Case {
    int32_t index;
    const char16_t* column;
  } cases[] = {{-1, u"name"}, {4, u"name"}, {-2147483647 - 1, u"name"}, {0, nullptr}, {0, u"no_such_column"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << platform::Utf16ToUtf8(c.column ? c.column : u"(null)"));
    const char16_t* text = u"stale";
    EXPECT_EQ(view_->GetString(c.index, c.column, &text), E_FAIL);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"");
    int32_t n = 99;
    EXPECT_EQ(view_->GetInt(c.index, c.column, &n), E_FAIL);
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(view_->GetString(0, u"name", nullptr), E_POINTER);
  EXPECT_EQ(view_->GetInt(0, u"name", nullptr), E_POINTER);
}

TEST_F(ViewExTest, GetIntConvertsLikeWToIAndFailsOnNull) {
  ASSERT_EQ(view_->SelectKeys(u"File", u"id_local", u"ORDER BY id_local"), S_OK);
  int32_t n = 99;
  EXPECT_EQ(view_->GetInt(0, u"size", &n), S_OK);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(view_->GetInt(2, u"size", &n), S_OK);
  EXPECT_EQ(n, -12);
  EXPECT_EQ(view_->GetInt(1, u"name", &n), S_OK);  // text without a number
  EXPECT_EQ(n, 0);
  // n already holds 0 here, so it is reset to show that the failing call writes its output.
  n = 99;
  EXPECT_EQ(view_->GetInt(0, u"note", &n), E_FAIL);  // NULL cell
  EXPECT_EQ(n, 0);
}

TEST_F(ViewExTest, KeysAreAlwaysQuotedLiterals) {
  key_column_ = u"name";
  ASSERT_EQ(view_->SelectKeys(u"File", u"name", u"ORDER BY id_local"), S_OK);
  ASSERT_EQ(Keys(), 4);
  int32_t n = 0;
  const int32_t brien = IndexOf(u"O'Brien.mov");
  ASSERT_EQ(brien, 1);
  // IndexOf stops at the match, so the last recorded query is the one for this key.
  EXPECT_EQ(db_.reads().back(), u"SELECT name FROM File WHERE name = 'O''Brien.mov'");
  EXPECT_EQ(view_->GetInt(brien, u"id_local", &n), S_OK);
  EXPECT_EQ(n, 2);
  // A key that reads as SQL stays a value: only its own row matches.
  const int32_t injected = IndexOf(u"x' OR '1'='1");
  ASSERT_EQ(injected, 3);
  EXPECT_EQ(String(injected, u"note"), u"injected");
  EXPECT_EQ(view_->GetInt(injected, u"id_local", &n), S_OK);
  EXPECT_EQ(n, 4);
  // Keys outside the BMP survive the round trip to SQL and back.
  EXPECT_EQ(String(IndexOf(u"\U0001F600 \u65E5.mov"), u"note"), u"wide");
}

TEST_F(ViewExTest, DuplicateKeysReadTheFirstRow) {
  db_.Exec("CREATE TABLE Dup(k TEXT, v TEXT); INSERT INTO Dup VALUES ('a', 'first'), ('a', 'second'), ('b', 'x');");
  ASSERT_EQ(view_->SelectKeys(u"Dup", u"k", u"ORDER BY rowid"), S_OK);
  ASSERT_EQ(Keys(), 3);
  EXPECT_EQ(String(0, u"v"), u"first");
  // Both 'a' keys produce the same query, which returns two rows, and the view hands out the first
  // of them.
  EXPECT_EQ(String(1, u"v"), u"first");
  EXPECT_EQ(String(2, u"v"), u"x");
}

TEST_F(ViewExTest, CellTextStaysValidUntilTheNextRead) {
  ASSERT_EQ(view_->SelectKeys(u"File", u"id_local", u"ORDER BY id_local"), S_OK);
  const char16_t* text = nullptr;
  ASSERT_EQ(view_->GetString(2, u"name", &text), S_OK);
  int32_t count = 0;
  // Counting keys leaves the cell result alone, so the text must survive it.
  view_->GetKeyCount(&count);
  EXPECT_EQ(std::u16string(text), u"\U0001F600 \u65E5.mov");
  // The next read replaces it.
  ASSERT_EQ(view_->GetString(1, u"name", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"O'Brien.mov");
}

}  // namespace
