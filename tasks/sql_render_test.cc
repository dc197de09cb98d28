/*
 * Checks how values become SQL text. The first cases drive single renderers, which append to a
 * UTF-16 buffer handed in by the caller, and compare the result with a literal. Later ones go
 * through the composers: SqlText joins pieces into one statement, BoundSql keeps the values apart
 * from the statement, and BuildSetClause turns a FieldValueSet into an assignment list. SqlText
 * also serves as the reference for BoundSql, so both routes must render a statement alike. The
 * cases share no state and need no database, so their order does not matter.
 */
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf.h"
#include "tasks/tasks.h"

namespace {

// Starts from an empty buffer because the formatters append, and converts to UTF-8 so that a
// failed comparison prints readable text.
std::string Render(void (*format)(float, std::u16string*), float value) {
  std::u16string out;
  format(value, &out);
  return platform::Utf16ToUtf8(out);
}

// The value is written with six decimals, then zeros and a bare point are cut from the end: 30
// goes "30.000000", "30.", "30". The cut stops at the point, so the zeros of 100 stay. 1e-7 rounds
// to "0.000000" and ends as "0", while negative zero keeps its sign.
TEST(SqlRender, FormatFloatDropsTrailingZerosAndPoint) {
  struct Case {
    float value;
    const char* expected;
  } cases[] = {
      {25.5f, "25.5"},   {30.0f, "30"},        {0.0f, "0"},       {1.5f, "1.5"},
      {0.25f, "0.25"},   {-2.5f, "-2.5"},      {2.0f, "2"},       {100.0f, "100"},
      {0.1f, "0.1"},     {1e-7f, "0"},         {-0.0f, "-0"},     {1234.125f, "1234.125"},
      // Rounded at six places as "%f" does.
      {0.3333333f, "0.333333"}, {16777216.0f, "16777216"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440"},
      // No SQL literal: as text they would read as a column name.
      {std::numeric_limits<float>::quiet_NaN(), "NULL"},
      {std::numeric_limits<float>::infinity(), "NULL"},
      {-std::numeric_limits<float>::infinity(), "NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(&FormatFloat, c.value), c.expected) << "value " << c.value;
  }
}

// The minimum is spelled -2147483647 - 1 because 2147483648 does not fit an int, so its negation
// would not be an int constant.
TEST(SqlRender, FormatIntCoversTheRange) {
  struct Case {
    int32_t value;
    const char* expected;
  } cases[] = {
      {0, "0"}, {7, "7"}, {-5, "-5"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    FormatInt(c.value, &out);
    EXPECT_EQ(platform::Utf16ToUtf8(out), c.expected);
  }
  // Needs more than 32 bits, so a detour through FormatInt would change the number.
  std::u16string out;
  FormatInt64(-9000000000LL, &out);
  EXPECT_EQ(out, u"-9000000000");
}

// A null list and an empty one both give "()". SQLite accepts that after IN as a set without
// members, so such a statement stays valid and matches no row.
TEST(SqlRender, FormatIdList) {
  IdList empty;
  IdList two{{5, 7}};
  IdList mixed{{-1, 0, 12345}};
  struct Case {
    const IdList* ids;
    const char16_t* expected;
  } cases[] = {
      {nullptr, u"()"}, {&empty, u"()"}, {&two, u"(5,7)"}, {&mixed, u"(-1,0,12345)"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    FormatIdList(c.ids, &out);
    EXPECT_EQ(out, c.expected);
  }
}

// Two quotes as input give six: each is doubled, which makes four, and the enclosing pair adds
// two. Backslashes and line breaks stay as they are, since an SQL literal has no backslash
// escapes. Quotes at the start and end cover the runs of length zero in the copy loop.
TEST(SqlRender, QuoteTextDoublesSingleQuotesOnly) {
  struct Case {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"O'Brien", u"'O''Brien'"},
      {u"", u"''"},
      {u"''", u"''''''"},
      {u"'start and end'", u"'''start and end'''"},
      {u"say \"hi\"", u"'say \"hi\"'"},
      {u"line1\nline2\\", u"'line1\nline2\\'"},
      // Surrogate pairs pass through untouched.
      {u"\U0001F600'\U0001D11E", u"'\U0001F600''\U0001D11E'"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    QuoteText(c.text, &out);
    EXPECT_EQ(out, c.expected) << platform::Utf16ToUtf8(c.text);
  }
}

// Callers build a statement in one buffer, so a helper that cleared or overwrote it would lose the
// text before its own piece.
TEST(SqlRender, HelpersAppendToWhatIsThere) {
  std::u16string out = u"x = ";
  QuoteText(u"a", &out);
  out += u", y = ";
  FormatFloat(1.5f, &out);
  out += u", z IN ";
  IdList ids{{1, 2}};
  FormatIdList(&ids, &out);
  EXPECT_EQ(out, u"x = 'a', y = 1.5, z IN (1,2)");
}

// The type of a piece picks its rendering: numbers are formatted, a pointer to an IdList becomes a
// bracketed list, and a Quoted text gets its quotes. Bare strings go in as SQL, which is why the
// name has to be wrapped.
TEST(SqlRender, SqlTextJoinsPieces) {
  IdList ids{{3, 4}};
  std::u16string name = u"it's";
  EXPECT_EQ(SqlText(u"UPDATE T SET a = ", int32_t{-2}, u", b = ", 0.5f, u", c = ", Quoted{name},
                    u" WHERE id IN ", &ids, u" AND big = ", int64_t{5000000000LL}),
            u"UPDATE T SET a = -2, b = 0.5, c = 'it''s' WHERE id IN (3,4) AND big = 5000000000");
  EXPECT_EQ(SqlText(), u"");
}

// What a bound statement hands the database: its shape, its values, and the
// text it stands for.
struct BoundParts {
  // Has a "?" where each value was taken out, or equals the rendered text when the values were not
  // kept apart.
  std::string shape;
  // The prefix keeps the integer 5 and the text "5" from comparing equal.
  std::vector<std::string> values;  // "i:<n>" or "t:<UTF-8 text>"
  std::string rendered;
  bool operator==(const BoundParts&) const = default;
};
// GoogleTest prints a failed comparison through this operator; without it the report could not
// show the three parts legibly.
std::ostream& operator<<(std::ostream& os, const BoundParts& p) {
  os << "shape [" << p.shape << "] values [";
  for (const auto& v : p.values) os << v << "|";
  return os << "] rendered [" << p.rendered << "]";
}
// Copies everything into owned strings, because the cases pass a temporary BoundSql that is gone
// before the comparison runs. Texts are taken by pointer and length, so the copy does not depend
// on a terminator.
BoundParts PartsOf(const IZNBoundSql& sql) {
  BoundParts parts{std::string(sql.Shape()), {}, {}};
  for (size_t i = 0; i < sql.ValueCount(); ++i) {
    const IZNBoundSql::Value v = sql.ValueAt(i);
    parts.values.push_back(v.bText ? "t:" + std::string(v.pText, v.nText)
                                   : "i:" + std::to_string(v.nInt));
  }
  sql.Render(&parts.rendered);
  return parts;
}

TEST(SqlRender, BoundSqlKeepsValuesApartAndRendersAsSqlText) {
  const std::u16string name = u"O'Brien \U0001F600";
  // A high surrogate without its partner has no UTF-8 form; the bound value is expected to hold
  // U+FFFD instead, the bytes EF BF BD.
  const std::u16string lone = std::u16string(u"a") + char16_t(0xD800);
  // The length is given because construction from the pointer alone would stop at the NUL and
  // leave just "a".
  const std::u16string with_nul(u"a\0b", 3);
  // A string object that is not wrapped in Quoted counts as SQL, like a literal, and so belongs in
  // the shape.
  const std::u16string owned_literal = u" OR Name = ";
  struct Case {
    const char* label;
    BoundParts got;
    std::u16string text;  // SqlText of the same pieces
    const char* shape;    // null: none of its own, the statement runs as its text
    std::vector<std::string> values;
  };
  // Each case builds the same pieces twice, once bound and once as plain text. When a piece of SQL
  // already holds a parameter mark, the added "?" marks could no longer be matched to the values
  // by position, so the statement is expected whole and without values.
  const Case cases[] = {
      {"numbers and texts",
       PartsOf(BoundSql(u"SELECT a FROM t WHERE id = ", int32_t{-5}, u" AND big = ", int64_t{1} << 40,
                        u" AND Name = ", Quoted{name}, owned_literal, Quoted{lone})),
       SqlText(u"SELECT a FROM t WHERE id = ", int32_t{-5}, u" AND big = ", int64_t{1} << 40,
               u" AND Name = ", Quoted{name}, owned_literal, Quoted{lone}),
       "SELECT a FROM t WHERE id = ? AND big = ? AND Name = ? OR Name = ?",
       {"i:-5", "i:1099511627776", "t:O'Brien \xF0\x9F\x98\x80", "t:a\xEF\xBF\xBD"}},
      {"no values", PartsOf(BoundSql(u"SELECT 1")), SqlText(u"SELECT 1"), "SELECT 1", {}},
      {"empty text", PartsOf(BoundSql(u"SELECT ", Quoted{u""})), SqlText(u"SELECT ", Quoted{u""}),
       "SELECT ?", {"t:"}},
      // A mark in a literal would be a parameter of its own; a NUL ends the
      // rendered text.
      {"mark in a literal", PartsOf(BoundSql(u"SELECT '?', ", int32_t{1})),
       SqlText(u"SELECT '?', ", int32_t{1}), nullptr, {}},
      {"named mark", PartsOf(BoundSql(u"SELECT :a, ", int32_t{1})), SqlText(u"SELECT :a, ", int32_t{1}),
       nullptr, {}},
      {"@ mark", PartsOf(BoundSql(u"SELECT a FROM t WHERE b = @p AND id = ", int32_t{1})),
       SqlText(u"SELECT a FROM t WHERE b = @p AND id = ", int32_t{1}), nullptr, {}},
      {"$ mark", PartsOf(BoundSql(u"SELECT $p, ", int32_t{1})), SqlText(u"SELECT $p, ", int32_t{1}),
       nullptr, {}},
      {"# mark in a later literal",
       PartsOf(BoundSql(u"SELECT a FROM t WHERE id = ", int32_t{1}, u" AND b = '#'")),
       SqlText(u"SELECT a FROM t WHERE id = ", int32_t{1}, u" AND b = '#'"), nullptr, {}},
      {"NUL in a text", PartsOf(BoundSql(u"SELECT ", Quoted{with_nul})),
       SqlText(u"SELECT ", Quoted{with_nul}), nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    platform::AppendUtf16ToUtf8(c.text, &text);
    // With a null shape the full text stands in for it and the value list is empty. The rendered
    // text has to equal that of SqlText in both kinds of case.
    EXPECT_EQ(c.got, (BoundParts{c.shape ? c.shape : text, c.values, text}));
  }
}

TEST(SqlRender, BuildSetClauseOrdersMapsThenNames) {
  const FieldValueSet values = FieldValueSet::Builder()
                                   .Int("Rating", 3)
                                   .Int("FileWidth", -1920)
                                   .Float("FrameRate", 29.97f)
                                   .Float("Alpha", 2.0f)
                                   .WideText("Colorlabel", u"red's")
                                   .WideText("Aa", u"\U0001F600")
                                   .NarrowText("VideoType", "caf\xC3\xA9")  // UTF-8 e-acute
                                   .NarrowText("we\"ird", "x")
                                   .Build();
  std::u16string out;
  BuildSetClause(values, &out);
  EXPECT_EQ(out,
            u"\"VideoType\" = 'caf\u00E9', \"we\"\"ird\" = 'x', "
            u"\"Aa\" = '\U0001F600', \"Colorlabel\" = 'red''s', "
            u"\"Alpha\" = 2, \"FrameRate\" = 29.969999, "
            u"\"FileWidth\" = -1920, \"Rating\" = 3");
}

// An empty set adds nothing, so a caller that puts "SET " in front has to deal with that case
// itself.
TEST(SqlRender, BuildSetClauseEdges) {
  FieldValueSet none;
  std::u16string out = u"keep";
  BuildSetClause(none, &out);
  EXPECT_EQ(out, u"keep");

  // A single entry has no separator, wherever the buffer starts.
  const FieldValueSet one = FieldValueSet::Builder().Int("n", 1).Build();
  BuildSetClause(one, &out);
  EXPECT_EQ(out, u"keep\"n\" = 1");

  // The name consists of two double quotes: doubling makes four and the enclosing pair makes six.
  const FieldValueSet quotes = FieldValueSet::Builder().Float("\"\"", 0.5f).Build();
  out.clear();
  BuildSetClause(quotes, &out);
  EXPECT_EQ(out, u"\"\"\"\"\"\" = 0.5");
}

// One name may exist under several types at once. A text lookup prefers the narrow value over the
// wide one and replaces the invalid byte FF by U+FFFD. Numbers are not converted to text, and an
// absent name gives an empty text or zero, so a caller cannot tell it from a stored zero.
TEST(FieldValueSet, LookupsByType) {
  const FieldValueSet values = FieldValueSet::Builder()
                                   .NarrowText("Name", "caf\xC3\xA9")
                                   .WideText("Name", u"wide loses")
                                   .WideText("Only", u"\U0001F600")
                                   .NarrowText("Bad", "a\xFF")
                                   .Float("Rate", 2.5f)
                                   .Int("Rate", 9)
                                   .Int("Count", -4)
                                   .Build();

  EXPECT_EQ(values.GetText("Name"), u"caf\u00E9");
  EXPECT_EQ(values.GetText("Only"), u"\U0001F600");
  EXPECT_EQ(values.GetText("Bad"), u"a\uFFFD");
  EXPECT_EQ(values.GetText("Rate"), u"");
  EXPECT_EQ(values.GetText("Missing"), u"");
  EXPECT_EQ(values.GetFloat("Rate"), 2.5f);
  EXPECT_EQ(values.GetFloat("Count"), 0.0f);  // the integer map is not consulted
  EXPECT_EQ(values.GetInt("Rate"), 9);
  EXPECT_EQ(values.GetInt("Name"), 0);
  EXPECT_FALSE(values.empty());
  EXPECT_TRUE(FieldValueSet().empty());
}

}  // namespace
