// Statement reuse on one connection: a text run again runs on its kept
// statement and gives what sqlite3_exec gives, rows, status, error text and
// log lines alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/db_test_util.h"
#include "db/zn_tiny_db_imp.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace db_test {
namespace {

CZNTinyDB* Imp(IZNTinyDB* db) { return static_cast<CZNTinyDB*>(db); }
const StatementCache& Kept(IZNTinyDB* db) { return Imp(db)->TEST_Statements(); }

DBPtr OpenIn(const TempDir& dir, const std::string& name) {
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->OpenDatabase(dir.WFile(name).c_str()), S_OK);
  return db;
}

// Everything one run shows: rows with their column names, status, log.
struct Outcome {
  HRESULT status = S_OK;
  std::vector<std::string> rows;  // "name=value|name=value", NULL as "name=<null>"
  std::string log;                // durations masked
  bool operator==(const Outcome&) const = default;
};

int Collect(void* context, int argc, char** argv, char** names) {
  std::string row;
  for (int i = 0; i < argc; ++i) row += std::string(names[i]) + "=" + (argv[i] ? argv[i] : "<null>") + "|";
  // sqlite3_exec ends the values with a null pointer.
  if (argv[argc] != nullptr) row += "<unterminated>";
  static_cast<std::vector<std::string>*>(context)->push_back(row);
  return 0;
}

int StopAtFirst(void* context, int argc, char** argv, char** names) {
  Collect(context, argc, argv, names);
  return 1;
}

std::string MaskDurations(const std::string& log) {
  return std::regex_replace(log, std::regex("\\(SQL\\) [0-9]+ :"), "(SQL) N :");
}

Outcome RunText(IZNTinyDB* db, const char* sql, bool write, RowCallback callback = Collect) {
  Outcome out;
  LogCapture capture;
  if (write)
    out.status = db->WriteSQLCommand(sql);
  else
    out.status = db->ReadSQLCommand(sql, callback, &out.rows);
  out.log = MaskDurations(capture.Stop());
  return out;
}

// The same text through sqlite3_exec on the same connection.
struct Reference {
  int rc;
  std::string error;
  std::vector<std::string> rows;
};
Reference Exec(IZNTinyDB* db, const char* sql, RowCallback callback) {
  Reference ref;
  char* error = nullptr;
  const SQLiteEntryPoints& api = Imp(db)->TEST_EntryPoints();
  ref.rc = api.m_psqlite3_exec(Imp(db)->TEST_Connection(), sql, callback, &ref.rows, &error);
  if (error) ref.error = error;
  api.m_psqlite3_free(error);
  return ref;
}

// A statement of a shape and its values, with the text it stands for given
// as the test expects it. Counts its renderings.
class TestBoundSql final : public IZNBoundSql {
 public:
  using Cell = std::variant<int64_t, std::string>;
  TestBoundSql(std::string shape, std::vector<Cell> cells, std::string rendered)
      : m_strShape(std::move(shape)), m_cells(std::move(cells)), m_strRendered(std::move(rendered)) {}
  std::string_view Shape() const override { return m_strShape; }
  size_t ValueCount() const override { return m_cells.size(); }
  Value ValueAt(size_t i) const override {
    if (const auto* text = std::get_if<std::string>(&m_cells[i])) {
      return Value{true, 0, text->data(), text->size()};
    }
    return Value{false, std::get<int64_t>(m_cells[i]), nullptr, 0};
  }
  void Render(std::string* out) const override {
    ++m_nRendered;
    out->append(m_strRendered);
  }
  const std::string& rendered() const { return m_strRendered; }
  int renderings() const { return m_nRendered; }

 private:
  std::string m_strShape;
  std::vector<Cell> m_cells;
  std::string m_strRendered;
  mutable int m_nRendered = 0;
};

Outcome RunBound(IZNTinyDB* db, const IZNBoundSql& sql, bool write) {
  Outcome out;
  LogCapture capture;
  if (write)
    out.status = db->WriteBoundCommand(sql);
  else
    out.status = db->ReadBoundCommand(sql, Collect, &out.rows);
  out.log = MaskDurations(capture.Stop());
  return out;
}

}  // namespace

TEST(StatementReuse, RepeatedTextsGiveWhatExecGives) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "reuse.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL, n)"), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (1, 'a', NULL); INSERT INTO t VALUES (2, 'b', 2.5)"),
            S_OK);
  struct Case {
    const char* sql;
    bool write;
    RowCallback callback;
    HRESULT status;
    bool kept;  // found again on the next runs
  };
  // Each text gives the same result every time it runs. A statement that
  // fails is compiled afresh next time, as sqlite3_exec would.
  const Case cases[] = {
      {"SELECT id, v AS value, n FROM t ORDER BY id", false, Collect, S_OK, true},
      {"SELECT * FROM t WHERE id > 5", false, Collect, S_OK, true},
      {"  SELECT count(*) FROM t ;  \n", false, Collect, S_OK, true},
      {"SELECT id FROM t ORDER BY id", false, StopAtFirst, E_FAIL, true},
      {"UPDATE t SET v = v WHERE id = 1", true, nullptr, S_OK, true},
      {"SELECT v FROM t", true, nullptr, S_OK, true},
      {"INSERT INTO t VALUES (1, 'again', 0)", true, nullptr, E_UNEXPECTED, false},
      {"INSERT INTO t VALUES (3, NULL, 0)", true, nullptr, E_UNEXPECTED, false},
      {"SELEC 1", false, Collect, E_FAIL, false},
      {"SELECT * FROM nowhere", false, Collect, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const Outcome first = RunText(db.get(), c.sql, c.write, c.callback);
    const size_t hits = Kept(db.get()).TEST_Hits();
    const Outcome again = RunText(db.get(), c.sql, c.write, c.callback);
    const Outcome third = RunText(db.get(), c.sql, c.write, c.callback);
    EXPECT_EQ(first.status, c.status);
    EXPECT_EQ(again, first);
    EXPECT_EQ(third, first);
    EXPECT_EQ(Kept(db.get()).TEST_Hits() - hits, c.kept ? 2u : 0u);

    const Reference ref = Exec(db.get(), c.sql, c.write ? nullptr : c.callback);
    EXPECT_EQ(ref.rc == SQLITE_OK, first.status == S_OK);
    if (!c.write) EXPECT_EQ(ref.rows, first.rows);
    if (ref.rc != SQLITE_OK) {
      EXPECT_THAT(first.log, HasSubstr("[CZNTinyDB] Error : " + ref.error + "\n"));
    } else {
      EXPECT_THAT(first.log, Not(HasSubstr("Error")));
    }
  }
  // The wide form finds the statements of the narrow one.
  const size_t hits = Kept(db.get()).TEST_Hits();
  std::vector<std::string> rows;
  EXPECT_EQ(db->ReadSQLCommand(u"SELECT id, v AS value, n FROM t ORDER BY id", Collect, &rows), S_OK);
  EXPECT_THAT(rows, ElementsAre("id=1|value=a|n=<null>|", "id=2|value=b|n=2.5|"));
  EXPECT_EQ(Kept(db.get()).TEST_Hits(), hits + 1);
}

TEST(StatementReuse, KeptStatementsFollowSchemaChanges) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "reuse_schema.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1)"), S_OK);
  const char* all = "SELECT * FROM t";
  EXPECT_THAT(RunText(db.get(), all, false).rows, ElementsAre("a=1|"));
  ASSERT_EQ(db->WriteSQLCommand("ALTER TABLE t ADD COLUMN b DEFAULT 'x'"), S_OK);
  EXPECT_THAT(RunText(db.get(), all, false).rows, ElementsAre("a=1|b=x|"));

  // A dropped table fails as a fresh compile would, and the text works again
  // once the table is back.
  ASSERT_EQ(db->WriteSQLCommand("DROP TABLE t"), S_OK);
  Outcome dropped = RunText(db.get(), all, false);
  EXPECT_EQ(dropped.status, E_FAIL);
  EXPECT_THAT(dropped.log, HasSubstr("[CZNTinyDB] Error : no such table: t\n"));
  EXPECT_THAT(dropped.log, HasSubstr("SQLITE unknown problems (err = 1)!!"));
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (c); INSERT INTO t VALUES (7)"), S_OK);
  EXPECT_THAT(RunText(db.get(), all, false).rows, ElementsAre("c=7|"));
}

TEST(StatementReuse, OnlySingleStatementsAreKeptAndTheCountIsBounded) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "reuse_bound.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  const size_t before = Kept(db.get()).size();
  for (const char* sql : {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", "SELECT 1; -- note",
                          "PRAGMA user_version = 3", "-- only a comment", "/* c */ SELECT 1"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(db->WriteSQLCommand(sql), S_OK);
    EXPECT_EQ(Kept(db.get()).size(), before);
  }
  EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(a) FROM t"), "1,2");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA user_version"), "3");

  // The least recently used statement goes first.
  const size_t limit = StatementCache::kMaxEntries;
  auto text = [](size_t i) { return "SELECT " + std::to_string(i) + " FROM t"; };
  for (size_t i = 0; i <= limit; ++i) {
    ASSERT_EQ(db->ReadSQLCommand(text(i).c_str(), nullptr, nullptr), S_OK);
    // Text 0 stays in use, so text 1 is the oldest when the cache fills.
    ASSERT_EQ(db->ReadSQLCommand(text(0).c_str(), nullptr, nullptr), S_OK);
    EXPECT_LE(Kept(db.get()).size(), limit);
  }
  EXPECT_EQ(Kept(db.get()).size(), limit);
  const size_t prepared = Kept(db.get()).TEST_Prepared();
  ASSERT_EQ(db->ReadSQLCommand(text(0).c_str(), nullptr, nullptr), S_OK);
  ASSERT_EQ(db->ReadSQLCommand(text(limit).c_str(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Kept(db.get()).TEST_Prepared(), prepared);
  ASSERT_EQ(db->ReadSQLCommand(text(1).c_str(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Kept(db.get()).TEST_Prepared(), prepared + 1);

  // Long texts are never kept.
  std::string lengthy = "SELECT 1" + std::string(StatementCache::kMaxTextBytes, ' ');
  const size_t added = Kept(db.get()).TEST_Prepared();
  EXPECT_EQ(db->ReadSQLCommand(lengthy.c_str(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Kept(db.get()).TEST_Prepared(), added);
}

// sqlite3_close, VACUUM and a backup want no statement on the connection.
TEST(StatementReuse, CloseVacuumAndBackupEmptyTheCache) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "reuse_empty.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1)"), S_OK);
  ASSERT_EQ(Scalar(db.get(), "SELECT a FROM t"), "1");
  ASSERT_GT(Kept(db.get()).size(), 0u);
  EXPECT_EQ(db->WriteSQLCommand("VACUUM"), S_OK);
  EXPECT_EQ(Kept(db.get()).size(), 0u);

  ASSERT_EQ(Scalar(db.get(), "SELECT a FROM t"), "1");
  DBPtr target = OpenIn(dir, "reuse_copy.db");
  ASSERT_EQ(target->WriteSQLCommand("CREATE TABLE other (b)"), S_OK);
  ASSERT_GT(Kept(target.get()).size(), 0u);
  EXPECT_EQ(db->Backup(target.get()), S_OK);
  EXPECT_EQ(Kept(db.get()).size(), 0u);
  EXPECT_EQ(Kept(target.get()).size(), 0u);
  EXPECT_EQ(Scalar(target.get(), "SELECT a FROM t"), "1");

  ASSERT_GT(Kept(target.get()).size(), 0u);
  LogCapture capture;
  EXPECT_EQ(target->CloseDatabase(), S_OK);
  EXPECT_THAT(capture.Stop(), Not(HasSubstr("SQLITE")));
  EXPECT_EQ(Kept(target.get()).size(), 0u);
  // The file is really let go: another object of the name can vacuum it.
  DBPtr reopened = OpenIn(dir, "reuse_copy.db");
  EXPECT_EQ(Scalar(reopened.get(), "SELECT a FROM t"), "1");
}

// A row callback that runs the text that is running, or empties the cache
// under it, leaves both runs and the cache sound.
TEST(StatementReuse, CallbackMayRunTheSameTextOrEmptyTheCache) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "reuse_nested.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"),
            S_OK);
  const char* sql = "SELECT a FROM t ORDER BY a";
  struct Context {
    IZNTinyDB* db;
    const char* sql;
    const char* inner;
    std::vector<std::string> outer;
    std::vector<std::string> nested;
    HRESULT inner_status = S_OK;
  };
  auto callback = [](void* p, int, char** argv, char**) {
    auto* c = static_cast<Context*>(p);
    c->outer.push_back(argv[0]);
    if (c->outer.size() == 1) c->inner_status = c->db->ReadSQLCommand(c->inner, Collect, &c->nested);
    return 0;
  };
  ASSERT_EQ(Scalar(db.get(), sql), "1");  // kept
  Context same{db.get(), sql, sql, {}, {}};
  EXPECT_EQ(db->ReadSQLCommand(sql, callback, &same), S_OK);
  EXPECT_THAT(same.outer, ElementsAre("1", "2"));
  EXPECT_THAT(same.nested, ElementsAre("a=1|", "a=2|"));
  EXPECT_EQ(same.inner_status, S_OK);

  // VACUUM fails inside a running query, yet empties the cache: the running
  // statement is finalized once it is done.
  Context vacuum{db.get(), sql, "VACUUM", {}, {}};
  EXPECT_EQ(db->ReadSQLCommand(sql, callback, &vacuum), S_OK);
  EXPECT_THAT(vacuum.outer, ElementsAre("1", "2"));
  EXPECT_EQ(vacuum.inner_status, E_FAIL);
  EXPECT_EQ(Kept(db.get()).size(), 0u);
  EXPECT_EQ(Scalar(db.get(), sql), "1");
  EXPECT_EQ(db->CloseDatabase(), S_OK);
}

// A statement given as shape and values runs as the text it stands for
// would: the same rows (column names included), statuses, error texts, log
// lines and stored values, whether it runs on its kept statement or, where
// the shape cannot stand for the text, as the text.
TEST(BoundStatements, GiveWhatTheirTextGives) {
  TempDir dir;
  DBPtr bound = OpenIn(dir, "bound_a.db");
  DBPtr plain = OpenIn(dir, "bound_b.db");
  for (IZNTinyDB* db : {bound.get(), plain.get()}) {
    ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL, n INTEGER);"
                                  "INSERT INTO t VALUES (1, 'it''s \xF0\x9F\x98\x80', NULL);"
                                  "INSERT INTO t VALUES (2, 'b', 2)"),
              S_OK);
  }
  using Cells = std::vector<TestBoundSql::Cell>;
  struct Case {
    const char* shape;
    Cells cells;
    const char* text;
    bool write;
    HRESULT status;
    bool kept;  // runs on a kept statement from the second time on
  };
  const Case cases[] = {
      {"SELECT id, v, n FROM t WHERE id = ?", {int64_t{1}}, "SELECT id, v, n FROM t WHERE id = 1",
       false, S_OK, true},
      {"SELECT id FROM t WHERE v = ? OR id = ?", {std::string("it's \xF0\x9F\x98\x80"), int64_t{-2}},
       "SELECT id FROM t WHERE v = 'it''s \xF0\x9F\x98\x80' OR id = -2", false, S_OK, true},
      {"SELECT id FROM t WHERE n > ?", {int64_t{-9000000000}}, "SELECT id FROM t WHERE n > -9000000000",
       false, S_OK, true},
      // The value would name the column: it runs as the text (which is kept).
      {"SELECT ? + id FROM t", {int64_t{5}}, "SELECT 5 + id FROM t", false, S_OK, true},
      {"INSERT OR REPLACE INTO t VALUES (?, ?, ?)", {int64_t{3}, std::string("c'\nd"), int64_t{7}},
       "INSERT OR REPLACE INTO t VALUES (3, 'c''\nd', 7)", true, S_OK, true},
      {"INSERT INTO t VALUES (?, ?, ?)", {int64_t{1}, std::string("again"), int64_t{0}},
       "INSERT INTO t VALUES (1, 'again', 0)", true, E_UNEXPECTED, false},
      {"UPDATE t SET n = n + ? WHERE v = ?", {int64_t{10}, std::string("b")},
       "UPDATE t SET n = n + 10 WHERE v = 'b'", true, S_OK, true},
      {"UPDATE t SET n = ? WHERE id = 1; UPDATE t SET n = ? WHERE id = 2", {int64_t{4}, int64_t{5}},
       "UPDATE t SET n = 4 WHERE id = 1; UPDATE t SET n = 5 WHERE id = 2", true, S_OK, false},
      {"SELECT * FROM nowhere WHERE id = ?", {int64_t{1}}, "SELECT * FROM nowhere WHERE id = 1", false,
       E_FAIL, false},
      {"SELEC ?", {int64_t{1}}, "SELEC 1", false, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TestBoundSql sql(c.shape, c.cells, c.text);
    for (int run = 0; run < 2; ++run) {
      const size_t hits = Kept(bound.get()).TEST_Hits();
      Outcome got = RunBound(bound.get(), sql, c.write);
      Outcome want = RunText(plain.get(), c.text, c.write);
      // The lines name each file's own base name.
      got.log = std::regex_replace(got.log, std::regex("bound_a"), "bound_x");
      want.log = std::regex_replace(want.log, std::regex("bound_b"), "bound_x");
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got, want);
      if (run == 1) EXPECT_EQ(Kept(bound.get()).TEST_Hits() - hits, c.kept ? 1u : 0u);
    }
  }
  const char* all = "SELECT id, v, n FROM t ORDER BY id";
  EXPECT_EQ(RunText(bound.get(), all, false).rows, RunText(plain.get(), all, false).rows);
  EXPECT_EQ(RunText(bound.get(), all, false).rows.size(), 3u);
}

// Tracing off, a kept shape is never rendered; tracing on, its lines show
// the text. A closed database or an empty shape is refused as an empty text.
TEST(BoundStatements, RenderOnlyForTheLogAndRefuseWhatTextsAreRefused) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "bound_log.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1)"), S_OK);
  const TestBoundSql sql("SELECT a FROM t WHERE a = ?", {int64_t{1}}, "SELECT a FROM t WHERE a = 1");
  std::vector<std::string> rows;
  EXPECT_EQ(db->ReadBoundCommand(sql, Collect, &rows), S_OK);
  EXPECT_EQ(db->ReadBoundCommand(sql, Collect, &rows), S_OK);
  EXPECT_THAT(rows, ElementsAre("a=1|", "a=1|"));
  EXPECT_EQ(sql.renderings(), 0);
  const Outcome traced = RunBound(db.get(), sql, false);
  EXPECT_THAT(traced.log, HasSubstr("(SQL) N : SELECT a FROM t WHERE a = 1\n"));
  EXPECT_EQ(sql.renderings(), 1);

  const TestBoundSql empty("", {}, "");
  DBPtr closed(CreateZNTinyDB());
  EXPECT_EQ(db->ReadBoundCommand(empty, Collect, &rows), E_FAIL);
  EXPECT_EQ(db->WriteBoundCommand(empty), E_FAIL);
  EXPECT_EQ(closed->ReadBoundCommand(sql, Collect, &rows), E_FAIL);
  EXPECT_EQ(closed->WriteBoundCommand(sql), E_FAIL);
}

// A plain text that looks like a shape has its own statement: it never runs
// with the values a shape's run left bound.
TEST(BoundStatements, PlainTextsNeverMeetTheirValues) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "bound_apart.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1)"), S_OK);
  const char* shape = "SELECT count(*) FROM t WHERE a = ?";
  const TestBoundSql one(shape, {int64_t{1}}, "SELECT count(*) FROM t WHERE a = 1");
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> rows;
    EXPECT_EQ(db->ReadBoundCommand(one, Collect, &rows), S_OK);
    EXPECT_THAT(rows, ElementsAre("count(*)=1|"));
    // As sqlite3_exec runs it: the parameter is NULL.
    EXPECT_EQ(Scalar(db.get(), shape), "0");
  }
}

// A row callback may run the shape that is running, with other values.
TEST(BoundStatements, CallbackMayRunTheSameShape) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "bound_nested.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"),
            S_OK);
  const char* shape = "SELECT a FROM t WHERE a >= ? ORDER BY a";
  const TestBoundSql from_one(shape, {int64_t{1}}, "SELECT a FROM t WHERE a >= 1 ORDER BY a");
  const TestBoundSql from_two(shape, {int64_t{2}}, "SELECT a FROM t WHERE a >= 2 ORDER BY a");
  struct Context {
    IZNTinyDB* db;
    const IZNBoundSql* inner;
    std::vector<std::string> outer;
    std::vector<std::string> nested;
  } context{db.get(), &from_two, {}, {}};
  auto callback = [](void* p, int, char** argv, char**) {
    auto* c = static_cast<Context*>(p);
    c->outer.push_back(argv[0]);
    if (c->outer.size() == 1) EXPECT_EQ(c->db->ReadBoundCommand(*c->inner, Collect, &c->nested), S_OK);
    return 0;
  };
  for (int run = 0; run < 2; ++run) {
    context.outer.clear();
    context.nested.clear();
    EXPECT_EQ(db->ReadBoundCommand(from_one, callback, &context), S_OK);
    EXPECT_THAT(context.outer, ElementsAre("1", "2"));
    EXPECT_THAT(context.nested, ElementsAre("a=2|"));
  }
}

}  // namespace db_test
