/*
 * Exercises the database layer's blob, column-data, table-copy and backup commands against real
 * SQLite files in temporary directories. A typical test builds its objects through the small
 * helpers at the top, fills tables with plain SQL, runs the command under test, and then checks
 * three things: the returned HRESULT, the stored rows read back with Query, Scalar or Dump, and
 * the log text collected between the creation of a LogCapture and its Stop. The log is part of the
 * contract here, down to the order of its lines. The later tests add a second connection to the
 * same file, which tells committed rows from pending ones and shows which locks a copy holds.
 * Objects in a test are declared after their TempDir, so they close before the directory goes
 * away.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/db_test_util.h"
#include "db/schema.h"
#include "db/zn_tiny_db_imp.h"
#include "platform/block_pool.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace db_test {
namespace {

// Deleter for the row arrays ReadBlobCommand hands out. FreeRowValues needs the number of rows, so
// the deleter carries it. It has to be built after the read, from the count the call wrote back,
// because that is the number of rows that hold cells.
struct RowsFree {
  void operator()(RowValues* rows) const { FreeRowValues(rows, count); }
  int32_t count = 0;
};

// Opens a file in the test's directory without giving it a schema; a file that does not exist yet
// is expected to open with success too. The check is EXPECT and not ASSERT because gtest's fatal
// assertions need a function returning void, so after a failure the test goes on with the object
// it got.
DBPtr OpenIn(const TempDir& dir, const std::string& name) {
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->OpenDatabase(dir.WFile(name).c_str()), S_OK);
  return db;
}

// Takes a full UTF-8 path, unlike OpenIn, and yields a file that already has the catalogue's
// tables, such as Video, File and TrackResult, with no rows of the test in them.
DBPtr CreateCatalogue(const std::string& path) {
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->CreateDatabase(U16(path).c_str(), DB_KIND_CATALOGUE), S_OK);
  return db;
}

// A base name no other test process uses: a copy between two files of one
// base name waits for every other holder of that name.
std::string UniqueName(const char* stem) {
  // The process id separates processes, not calls: with pid 4242, "there" gives "there4242.db"
  // each time. Two files of one test need different stems or different directories.
  return std::string(stem) + std::to_string(::getpid()) + ".db";
}

// Looks a table up by the text of its name, not by the pointer. The result refers into the list
// TablesOfKind returns, so that list has to outlive the call.
const db_schema::TableDef& CatalogueTable(const char16_t* name) {
  for (const auto& table : db_schema::TablesOfKind(DB_KIND_CATALOGUE))
    if (std::u16string_view(table.pwzName) == name) return table;
  // A reference must come back in any case, so an unknown name marks the test as failed and falls
  // through to the first table instead of stopping here.
  ADD_FAILURE() << "no such catalogue table";
  return db_schema::TablesOfKind(DB_KIND_CATALOGUE)[0];
}

// Keeps the low byte of each UTF-16 unit, which is right for ASCII names such as the schema's and
// wrong for anything else: U+0142 would become 0x42, a "B". The text must not be null, as it is
// read at once.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

// Every row of a catalogue table, each cell as quote() and typeof(), in id
// order: equal dumps mean equal values of equal types, REALs to the last bit.
std::vector<std::string> Dump(IZNTinyDB* db, const char16_t* table_name) {
  // The column list comes from the schema and not from the file, so two databases are compared
  // over the same columns in the same order, and a column the schema does not know, like Extra in
  // a source table, stays out of the dump.
  const auto& table = CatalogueTable(table_name);
  std::string sql = "SELECT ";
  for (int32_t i = 0; i < table.nColumns; ++i) {
    std::string column = Narrow(table.pColumns[i].pwzName);
    if (i > 0) sql += " || '|' || ";
    // For id_local 5 this yields "5:integer", and a text '5' yields "'5':text". Cells are joined
    // with '|', so each row comes back as a single string.
    sql += "quote(" + column + ") || ':' || typeof(" + column + ")";
  }
  sql += " FROM " + Narrow(table.pwzName) + " ORDER BY rowid";
  std::vector<std::string> dump;
  HRESULT hr = S_OK;
  // quote() turns NULL into the word NULL, so the concatenation itself is not NULL and "<null>"
  // would only show up if that expectation broke.
  for (const Row& row : Query(db, sql.c_str(), &hr)) dump.push_back(row.at(0).value_or("<null>"));
  EXPECT_EQ(hr, S_OK);
  return dump;
}

// Fills Video with `rows` rows in which every column holds a value of a
// different kind: integers (one beyond 32 bits), texts, a REAL that text
// cannot carry exactly, a blob with NULs and an empty blob.
void FillVideo(IZNTinyDB* db, int rows) {
  // The ASSERT in the loop ends this helper alone, not the calling test; the caller then goes on
  // with fewer rows but is already marked as failed.
  const auto& video = CatalogueTable(u"Video");
  for (int r = 1; r <= rows; ++r) {
    std::string names, values;
    for (int32_t i = 0; i < video.nColumns; ++i) {
      std::string column = Narrow(video.pColumns[i].pwzName);
      // The declared type decides the fallback value below, after the columns singled out by name:
      // a type starting with INTEGER gets a number, anything else a text with non-ASCII letters.
      std::string type = Narrow(video.pColumns[i].pwzType);
      std::string value;
      // Row ids run from 1. The bitrate is 5000000001 in row 1, above 2^32 = 4294967296, so a copy
      // through 32 bits would be noticed. The frame rate is left as an expression for SQLite to
      // compute. Other integers are r * 100 + i, so row 2, column 3 holds 203 and swapped columns
      // show up.
      if (column == "id_local")
        value = std::to_string(r);
      else if (column == "id_global")
        value = "X''";
      else if (column == "CaptureTime")
        value = "X'00FF0041'";
      else if (column == "VideoBitrate")
        value = std::to_string(5000000000LL + r);
      else if (column == "FrameRate")
        value = "30000.0/1001 * " + std::to_string(r);
      else if (type.rfind("INTEGER", 0) == 0)
        value = std::to_string(r * 100 + i);
      else
        value = "'" + column + " " + std::to_string(r) + " Grüße'";
      // Names and values grow in step in the same pass, which keeps the nth value under the nth
      // column; the comma goes before each element but the first.
      names += (i ? "," : "") + column;
      values += (i ? "," : "") + value;
    }
    std::string sql = "INSERT INTO Video(" + names + ") VALUES(" + values + ")";
    ASSERT_EQ(db->WriteSQLCommand(sql.c_str()), S_OK) << sql;
  }
}

// Positions of the lines of `log` that contain `needle`, in order.
std::vector<size_t> LinesWith(const std::string& log, const std::string& needle) {
  // What comes back are byte offsets into the log, in ascending order, not line numbers. That is
  // enough to tell which of two entries was written first.
  std::vector<size_t> at;
  for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1))
    at.push_back(p);
  return at;
}

// The log with every duration of a statement line blanked.
std::string WithoutDurations(const std::string& log) {
  // Turns "(SQL) 00012 : SELECT 1" into "(SQL) ----- : SELECT 1". Durations differ from run to
  // run, and without this two logs of the same work could not be compared for equality.
  return std::regex_replace(log, std::regex("\\(SQL\\) [0-9]+ :"), "(SQL) ----- :");
}

// Forwards every operation to a database object, so copies into it take the
// route of a destination that is not one of the layer's own objects.
class ForwardingDB final : public IZNTinyDB {
 public:
  // Borrows the wrapped object and takes no reference, so the wrapped object has to outlive the
  // use of the wrapper.
  explicit ForwardingDB(IZNTinyDB* inner) : m_pInner(inner) {}
  // Reference counting does nothing because the tests keep this wrapper on the stack; a Release
  // that deleted it would free memory that was never allocated.
  void AddRef() override {}
  void Release() override {}
  HRESULT OpenDatabase(const char16_t* path) override { return m_pInner->OpenDatabase(path); }
  HRESULT CreateDatabase(const char16_t* path, int32_t kind) override {
    return m_pInner->CreateDatabase(path, kind);
  }
  HRESULT CloseDatabase() override { return m_pInner->CloseDatabase(); }
  // The destination is passed on as it is; only the object the call is made on is unwrapped. A
  // wrapper given as destination therefore still reaches the inner object as a wrapper.
  HRESULT Backup(IZNTinyDB* destination) override { return m_pInner->Backup(destination); }
  HRESULT QuickCheck() override { return m_pInner->QuickCheck(); }
  HRESULT GetDatabasePath(char16_t* buffer, uint32_t capacity) override {
    return m_pInner->GetDatabasePath(buffer, capacity);
  }
  HRESULT BeginTransaction() override { return m_pInner->BeginTransaction(); }
  HRESULT EndTransaction() override { return m_pInner->EndTransaction(); }
  bool InTransaction() override { return m_pInner->InTransaction(); }
  HRESULT ReadSQLCommand(const char16_t* sql, RowCallback callback, void* context) override {
    return m_pInner->ReadSQLCommand(sql, callback, context);
  }
  HRESULT ReadSQLCommand(const char* sql, RowCallback callback, void* context) override {
    return m_pInner->ReadSQLCommand(sql, callback, context);
  }
  HRESULT WriteSQLCommand(const char16_t* sql) override { return m_pInner->WriteSQLCommand(sql); }
  HRESULT WriteSQLCommand(const char* sql) override { return m_pInner->WriteSQLCommand(sql); }
  HRESULT WriteBlobCommand(const char16_t* sql, const void* data, int32_t size) override {
    return m_pInner->WriteBlobCommand(sql, data, size);
  }
  HRESULT ReadBlobCommand(const char16_t* sql, RowValues** rows, int32_t* count) override {
    return m_pInner->ReadBlobCommand(sql, rows, count);
  }
  HRESULT WriteColumnDataCommand(const char16_t* sql, ColumnValue* values, int32_t count) override {
    // Counted before forwarding, so a write that fails counts as well. A copy of 60 rows of which
    // 3 are refused still gives 60.
    ++m_nWrites;
    return m_pInner->WriteColumnDataCommand(sql, values, count);
  }
  HRESULT CopyTableResult(const char16_t* sql, const char16_t* table, IZNTinyDB* destination,
                          const RowValues* overrides, const char* const* skip, int32_t n) override {
    return m_pInner->CopyTableResult(sql, table, destination, overrides, skip, n);
  }
  IZNTinyView* CreateView() override { return m_pInner->CreateView(); }
  IZNTinyViewEx* CreateViewEx() override { return m_pInner->CreateViewEx(); }

  int m_nWrites = 0;

 private:
  IZNTinyDB* m_pInner;
};

// The braces zero the whole cell, so a text or blob cell starts with a null pointer and a number
// with 0. The name copy stops one byte short of the field and the zeroed last byte ends it. Names
// matter for overrides, which are matched by column name; the cells given to
// WriteColumnDataCommand in these tests have none and go by position.
ColumnValue Cell(uint16_t vt, const char* name = "") {
  ColumnValue cell{};
  cell.vt = vt;
  std::strncpy(cell.szName, name, sizeof(cell.szName) - 1);
  return cell;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(IsSchemaColumn, MatchesWholeCaseSensitiveNamesOfCatalogueTablesOnly) {
  struct Case {
    const char16_t* table;
    const char16_t* column;
    bool expected;
  };
  // The false cases each bend one thing: the letter case of either name, a name one character
  // short or one too long, a real column of another table, a table outside the catalogue, empty
  // names, and null for either argument, which must answer false and not crash.
  const Case cases[] = {
      {u"Video", u"FileID", true},
      {u"Video", u"id_local", true},
      {u"LibraryVideo", u"AutoDenoiseInfoCache", true},
      {u"LUT", u"FilePath", true},
      {u"Settings", u"SettingType", true},
      {u"video", u"FileID", false},
      {u"Video", u"fileid", false},
      {u"Video", u"FileI", false},
      {u"Video", u"FileIDs", false},
      {u"Video", u"FileName", false},   // a column of File
      {u"Thumbnail", u"ImageID", false},  // a thumbnail table
      {u"ThumbnailMetadata", u"Quality", false},
      {u"", u"", false},
      {nullptr, u"FileID", false},
      {u"Video", nullptr, false},
  };
  for (const Case& c : cases) {
    // Narrow reads its argument at once, so the row with a null column needs a label of its own.
    SCOPED_TRACE(c.column ? Narrow(c.column) : "(null)");
    EXPECT_EQ(IsSchemaColumn(c.table, c.column), c.expected);
  }
  // Walks the schema itself, so a column added to a catalogue table is covered without touching
  // the table of cases above.
  for (const auto& table : db_schema::TablesOfKind(DB_KIND_CATALOGUE))
    for (int32_t i = 0; i < table.nColumns; ++i)
      EXPECT_TRUE(IsSchemaColumn(table.pwzName, table.pColumns[i].pwzName));
}

// Runs the same bad calls on a closed and on an open object. A null statement gives E_POINTER on
// both, which shows that it is checked before the connection. An empty text gives E_FAIL on both.
// A valid text gives E_FAIL only on the closed object.
TEST(ZNTinyDBCommands, RefusedCallsTouchNothingAndLogNothing) {
  TempDir dir;
  DBPtr closed(CreateZNTinyDB());
  DBPtr open = OpenIn(dir, "refused.db");
  DBPtr other = OpenIn(dir, "refused2.db");
  ColumnValue cell = Cell(VT_INT32);
  // An address that is never followed. Together with the 7 below it is compared again at the end,
  // to prove that a refused read writes to neither output.
  RowValues* rows = reinterpret_cast<RowValues*>(0x1);
  int32_t count = 7;

  // Started after the databases are opened, so that what opening logs is not mistaken for output
  // of the refused calls.
  LogCapture capture;
  for (IZNTinyDB* db : {closed.get(), open.get()}) {
    const bool is_open = db == open.get();
    SCOPED_TRACE(is_open ? "open" : "closed");
    EXPECT_EQ(db->WriteBlobCommand(nullptr, "x", 1), E_POINTER);
    EXPECT_EQ(db->ReadBlobCommand(nullptr, &rows, &count), E_POINTER);
    EXPECT_EQ(db->WriteColumnDataCommand(nullptr, &cell, 1), E_POINTER);
    EXPECT_EQ(db->CopyTableResult(nullptr, u"Video", other.get(), nullptr, nullptr, 0), E_POINTER);
    for (const char16_t* sql : {u"", u"SELECT 1"}) {
      const HRESULT refused = E_FAIL;
      // An open object would really run "SELECT 1", so that pair is left out; the empty text is
      // still tried on it.
      if (is_open && sql[0] != u'\0') continue;
      EXPECT_EQ(db->WriteBlobCommand(sql, "x", 1), refused);
      EXPECT_EQ(db->ReadBlobCommand(sql, &rows, &count), refused);
      EXPECT_EQ(db->WriteColumnDataCommand(sql, &cell, 1), refused);
      EXPECT_EQ(db->CopyTableResult(sql, u"Video", other.get(), nullptr, nullptr, 0), refused);
    }
  }
  // A statement with a parameter but no array of values is refused, even though the count of 0
  // agrees with there being none.
  EXPECT_EQ(open->WriteColumnDataCommand(u"SELECT ?", nullptr, 0), E_FAIL);
  EXPECT_EQ(open->ReadBlobCommand(u"SELECT 1", nullptr, &count), E_POINTER);
  EXPECT_EQ(open->ReadBlobCommand(u"SELECT 1", &rows, nullptr), E_POINTER);
  // A null destination is E_FAIL here, while Backup answers E_INVALIDARG for the same mistake.
  // Callers that look at the code have to know the difference.
  EXPECT_EQ(open->CopyTableResult(u"SELECT 1", u"Video", nullptr, nullptr, nullptr, 0), E_FAIL);
  // The last argument is the length of the skip list, so 1 with a null list is a contradiction and
  // is refused before the list would be read.
  EXPECT_EQ(open->CopyTableResult(u"SELECT 1", u"Video", other.get(), nullptr, nullptr, 1), E_FAIL);
  // A negative size would make SQLite read the caller's bytes to no end.
  EXPECT_EQ(open->WriteBlobCommand(u"SELECT @pa1", "x", -1), E_INVALIDARG);
  EXPECT_EQ(capture.Stop(), "");
  EXPECT_EQ(rows, reinterpret_cast<RowValues*>(0x1));
  EXPECT_EQ(count, 7);
}

TEST(ZNTinyDBCommands, BlobsRoundTripWithZeroBytesAndEmbeddedNuls) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "blobs.db");
  // The column v has no declared type, so SQLite applies no conversion and typeof() later tells
  // what was really bound.
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE b (id INTEGER PRIMARY KEY, v)"), S_OK);
  // The last two share a size class: the second is read into the block the
  // first one's read gave back, and must come out exactly as stored.
  const std::string cases[] = {std::string("\x01\x02\x03\x04", 4), std::string("a\0b\0\0c", 6),
                               std::string(), std::string(100000, '\0'),
                               std::string(30000, 'x'), std::string(29000, 'y')};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The id is written into the text and the bytes go in through @pa1, the parameter name
    // WriteBlobCommand looks for.
    std::u16string sql = u"INSERT INTO b (id, v) VALUES (" + U16(std::to_string(i)) + u", @pa1)";
    // A real address even for zero bytes: an empty blob, not NULL.
    const char* data = cases[i].empty() ? "" : cases[i].data();
    ASSERT_EQ(db->WriteBlobCommand(sql.c_str(), data, static_cast<int32_t>(cases[i].size())), S_OK);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string id = std::to_string(i);
    // The type and length are asked of SQLite first, so a failure tells whether writing or reading
    // went wrong. For the empty case this is what separates an empty blob from NULL.
    EXPECT_EQ(Scalar(db.get(), ("SELECT typeof(v) FROM b WHERE id = " + id).c_str()), "blob");
    EXPECT_EQ(Scalar(db.get(), ("SELECT length(v) FROM b WHERE id = " + id).c_str()),
              std::to_string(cases[i].size()));

    RowValues* rows = nullptr;
    // The count goes in as the number of rows wanted and comes out as the number read, so it has
    // to be set before each call.
    int32_t count = 1;
    ASSERT_EQ(db->ReadBlobCommand((u"SELECT v FROM b WHERE id = " + U16(id)).c_str(), &rows, &count),
              S_OK);
    // Takes ownership straight after the read, so the failing ASSERTs below, which return from the
    // test, do not leak the rows.
    std::unique_ptr<RowValues, RowsFree> owned(rows, RowsFree{count});
    ASSERT_EQ(count, 1);
    ASSERT_EQ(rows[0].nCount, 1);
    const ColumnValue& cell = rows[0].pColumns[0];
    EXPECT_EQ(cell.vt, VT_BLOB);
    EXPECT_STREQ(cell.szName, "v");
    ASSERT_EQ(cell.blob.nSize, static_cast<int32_t>(cases[i].size()));
    // Holds for the blob of zero bytes too: a reader gets a usable address with size 0, not null.
    ASSERT_NE(cell.blob.pData, nullptr);
    // Built from pointer and size. A comparison as a C string would stop at the first NUL and pass
    // for "a" where "a\0b\0\0c" was stored.
    EXPECT_EQ(std::string(static_cast<const char*>(cell.blob.pData), cell.blob.nSize), cases[i]);
  }
}

// A read block given back is kept for the next read while a database object
// exists, and given back to the C library with the last one.
TEST(ZNTinyDBCommands, ReadBlocksAreKeptWhileADatabaseObjectLives) {
  // The kept blocks belong to the process and not to one object, so blocks left by earlier tests
  // are dropped first; the exact byte count below depends on starting from none.
  platform::ReleaseCachedBlocks();
  {
    // The inner scope ends the database object's life before the last check. The object is
    // declared after the directory and so is destroyed first, with its file still there.
    TempDir dir;
    DBPtr db = OpenIn(dir, "kept.db");
    ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE b (v); INSERT INTO b VALUES (zeroblob(20000))"), S_OK);
    RowValues* rows = nullptr;
    int32_t count = 1;
    ASSERT_EQ(db->ReadBlobCommand(u"SELECT v FROM b", &rows, &count), S_OK);
    ASSERT_EQ(count, 1);
    // Freed by hand instead of through RowsFree, because the block has to be back before the cache
    // is measured inside this same scope.
    FreeRowValues(rows, count);
    ASSERT_EQ(db->CloseDatabase(), S_OK);
#if !defined(__SANITIZE_ADDRESS__)  // where blocks are kept at all
    // The count is the capacity of the block, not the 20000 bytes asked for, since blocks come in
    // size classes. It is checked after CloseDatabase to show that closing alone does not empty
    // the cache; the object's end does.
    EXPECT_EQ(platform::CachedBlockBytes(), platform::BlockCapacity(20000)) << "closing keeps them";
#endif
  }
  // Outside the conditional part on purpose: where blocks are not kept at all, zero is right as
  // well.
  EXPECT_EQ(platform::CachedBlockBytes(), 0u);
}

TEST(ZNTinyDBCommands, WriteBlobWithoutTheParameterRunsTheStatementAsWritten) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "nopa1.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE m (id INTEGER, mask); INSERT INTO m VALUES (1, 'old')"),
            S_OK);
  // The two bytes have nowhere to go because the text has no @pa1. That is not an error: the
  // update runs and stores the text 'set'.
  EXPECT_EQ(db->WriteBlobCommand(u"UPDATE m SET mask = 'set' WHERE id = 1", "\x01\x02", 2), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT mask FROM m"), "set");
  // The same update with the parameter in place, so the bytes now arrive; hex() makes them
  // comparable as text.
  EXPECT_EQ(db->WriteBlobCommand(u"UPDATE m SET mask = @pa1 WHERE id = 1", "\x01\x02\x03\x04", 4), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT hex(mask) FROM m"), "01020304");
  // A text holding no statement compiles to nothing and succeeds.
  EXPECT_EQ(db->WriteBlobCommand(u"  -- nothing", "x", 1), S_OK);
}

TEST(ZNTinyDBCommands, WriteBlobLogsItsFrameAndFailures) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "blobframe.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE m (id INTEGER PRIMARY KEY, v)"), S_OK);
  LogCapture capture;
  // Three calls for three outcomes: a success, the same id again, which breaks the primary key
  // while running (SQLite code 19, returned as E_UNEXPECTED), and an unknown table, which already
  // fails to compile (code 1, returned as E_FAIL).
  EXPECT_EQ(db->WriteBlobCommand(u"INSERT INTO m VALUES (1, @pa1)", "ab", 2), S_OK);
  EXPECT_EQ(db->WriteBlobCommand(u"INSERT INTO m VALUES (1, @pa1)", "ab", 2), E_UNEXPECTED);
  EXPECT_EQ(db->WriteBlobCommand(u"INSERT INTO nowhere VALUES (@pa1)", "ab", 2), E_FAIL);
  std::string log = capture.Stop();
  // The order of lines is the point. The statement with its five-digit duration comes before
  // "Error SQL", both lie inside the Enter and Leave pair, and the line with the SQLite code
  // follows after Leave. The name in the frame is the file's base name without its extension.
  const std::regex expected(
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter WriteBlobCommand - blobframe\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : INSERT INTO m VALUES \\(1, @pa1\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Leave WriteBlobCommand - blobframe\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter WriteBlobCommand - blobframe\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : INSERT INTO m VALUES \\(1, @pa1\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Error SQL : INSERT INTO m VALUES \\(1, @pa1\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Leave WriteBlobCommand - blobframe\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] SQLITE syntax may be wrong \\(err = 19\\)!!\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter WriteBlobCommand - blobframe\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : INSERT INTO nowhere VALUES \\(@pa1\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Error SQL : INSERT INTO nowhere VALUES \\(@pa1\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Leave WriteBlobCommand - blobframe\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] SQLITE unknown problems \\(err = 1\\)!!\n");
  // regex_match needs the whole log to fit, so one extra or missing line fails the test; a search
  // would let extra lines pass.
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
  // No SQLite error text in these commands.
  EXPECT_THAT(log, Not(HasSubstr("Error : ")));
}

TEST(ZNTinyDBCommands, ReadBlobStopsAtTheRowsWantedAndAllocatesBeforeReading) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "limits.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (k INTEGER, v TEXT); INSERT INTO t VALUES (1, 'a'), "
                                "(2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')"),
            S_OK);
  struct Case {
    const char16_t* sql;
    int32_t wanted;
    int32_t read;
  };
  // Wanted and read differ when the table runs out first: 8 wanted, 5 read. A filter that matches
  // nothing reads 0 rows. A count of 0 or -3 is not an error and reads nothing.
  const Case cases[] = {
      {u"SELECT k, v FROM t ORDER BY k", 2, 2},
      {u"SELECT k, v FROM t ORDER BY k", 5, 5},
      {u"SELECT k, v FROM t ORDER BY k", 8, 5},
      {u"SELECT k, v FROM t WHERE k > 10", 10, 0},
      {u"SELECT k, v FROM t ORDER BY k", 0, 0},
      {u"SELECT k, v FROM t ORDER BY k", -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    RowValues* rows = nullptr;
    int32_t count = c.wanted;
    ASSERT_EQ(db->ReadBlobCommand(c.sql, &rows, &count), S_OK);
    // After the call the count is the number of rows read. With 8 wanted and 5 read, 5 is what the
    // deleter gets, and that covers the rows that have cells.
    std::unique_ptr<RowValues, RowsFree> owned(rows, RowsFree{count});
    EXPECT_EQ(count, c.read);
    // An array comes back even when no row was read, for a count of 0 or below too. Null outputs
    // are kept for a text without a statement.
    ASSERT_NE(rows, nullptr);
    // The rows were inserted as (1, 'a') to (5, 'e'), so row r must hold r + 1 and the letter r
    // places after 'a'; this catches rows stored in the wrong entry.
    for (int32_t r = 0; r < c.read; ++r) {
      ASSERT_EQ(rows[r].nCount, 2);
      EXPECT_EQ(rows[r].pColumns[0].vt, VT_INT32);
      EXPECT_EQ(rows[r].pColumns[0].nValue, r + 1);
      EXPECT_EQ(rows[r].pColumns[1].vt, VT_TEXT);
      EXPECT_EQ(std::string(rows[r].pColumns[1].pszText), std::string(1, static_cast<char>('a' + r)));
    }
    // The entries beyond the rows read are there and empty.
    for (int32_t r = c.read; r < c.wanted; ++r) {
      EXPECT_EQ(rows[r].nCount, 0);
      EXPECT_EQ(rows[r].pColumns, nullptr);
    }
  }
}

TEST(ZNTinyDBCommands, ReadBlobTypesCellsBySQLiteType) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "types.db");
  // One column for each storage class SQLite can return, plus an integer too wide for 32 bits.
  // Text outside ASCII checks that UTF-8 comes through unchanged.
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (i INTEGER, big INTEGER, r REAL, s TEXT, n, b BLOB); "
                                "INSERT INTO t VALUES (-42, 4294967303, 1.5, 'Grüße 漢字', NULL, X'00FF')"),
            S_OK);
  RowValues* rows = nullptr;
  int32_t count = 1;
  ASSERT_EQ(db->ReadBlobCommand(u"SELECT * FROM t", &rows, &count), S_OK);
  std::unique_ptr<RowValues, RowsFree> owned(rows, RowsFree{count});
  ASSERT_EQ(count, 1);
  ASSERT_EQ(rows[0].nCount, 6);
  const ColumnValue* c = rows[0].pColumns;
  EXPECT_STREQ(c[0].szName, "i");
  EXPECT_EQ(c[0].vt, VT_INT32);
  EXPECT_EQ(c[0].nValue, -42);
  // 2^32 + 7: only the low 32 bits survive.
  EXPECT_STREQ(c[1].szName, "big");
  EXPECT_EQ(c[1].vt, VT_INT32);
  EXPECT_EQ(c[1].nValue, 7);
  // A REAL is not handed over as a double but as its text form, so a caller that needs a number
  // has to parse it.
  EXPECT_EQ(c[2].vt, VT_TEXT);
  EXPECT_STREQ(c[2].pszText, "1.5");
  EXPECT_EQ(c[3].vt, VT_TEXT);
  EXPECT_STREQ(c[3].pszText, "Grüße 漢字");
  EXPECT_STREQ(c[4].szName, "n");
  // NULL reads as an empty text with a valid pointer. Callers may use the text without a null
  // check, but they cannot tell NULL from '' by this call.
  EXPECT_EQ(c[4].vt, VT_TEXT);
  ASSERT_NE(c[4].pszText, nullptr);
  EXPECT_STREQ(c[4].pszText, "");
  EXPECT_EQ(c[5].vt, VT_BLOB);
  ASSERT_EQ(c[5].blob.nSize, 2);
  // Compared with memcmp because the first byte is zero and would end a string comparison at once.
  EXPECT_EQ(std::memcmp(c[5].blob.pData, "\x00\xFF", 2), 0);
}

TEST(ZNTinyDBCommands, ReadBlobCutsLongColumnNamesAtACharacterBoundary) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "names.db");
  struct Case {
    std::string alias;
    std::string kept;
  };
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string sixteen_e;
  // Sixteen times two bytes is 32 bytes, one more than the 31 a name may keep.
  for (int i = 0; i < 16; ++i) sixteen_e += e;
  // A name keeps at most 31 bytes and is never cut inside a UTF-8 character. Sixteen two-byte
  // letters would be split at byte 31, so 30 bytes stay. With an "x" in front, 1 + 30 = 31 bytes
  // fit exactly. After 29 letters a three-byte character would end at byte 32, so all of it goes.
  const Case cases[] = {
      {std::string(31, 'a'), std::string(31, 'a')},
      {std::string(32, 'b'), std::string(31, 'b')},
      {std::string(200, 'c'), std::string(31, 'c')},
      {sixteen_e, sixteen_e.substr(0, 30)},                     // 32 bytes: 15 characters fit
      {"x" + sixteen_e, "x" + sixteen_e.substr(0, 30)},         // 33 bytes: the 31st byte is a lead
      {std::string(29, 'd') + "\xE6\xBC\xA2", std::string(29, 'd')},  // a 3-byte character over the edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    RowValues* rows = nullptr;
    int32_t count = 1;
    // The double quotes make the alias an identifier, which lets it hold any of these characters
    // and lengths.
    std::u16string sql = u"SELECT 1 AS \"" + U16(c.alias) + u"\"";
    ASSERT_EQ(db->ReadBlobCommand(sql.c_str(), &rows, &count), S_OK);
    std::unique_ptr<RowValues, RowsFree> owned(rows, RowsFree{count});
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(rows[0].pColumns[0].szName), c.kept);
  }
}

TEST(ZNTinyDBCommands, ReadBlobCompileFailureLeavesTheOutputsAndLogsAfterTheLock) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "readfail.db");
  // Recognisable values that a failed read must leave alone. The address is only compared, never
  // followed.
  RowValues* rows = reinterpret_cast<RowValues*>(0x10);
  int32_t count = 3;
  LogCapture capture;
  EXPECT_EQ(db->ReadBlobCommand(u"SELECT * FROM missing", &rows, &count), E_FAIL);
  std::string log = capture.Stop();
  EXPECT_EQ(rows, reinterpret_cast<RowValues*>(0x10));
  EXPECT_EQ(count, 3);
  // The order differs from WriteBlobCommand: "Error SQL" and Leave come first, and the statement
  // line with its duration is written after them, followed by the line with the SQLite code.
  const std::regex expected(
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter ReadBlobCommand - readfail\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Error SQL : SELECT \\* FROM missing\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Leave ReadBlobCommand - readfail\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : SELECT \\* FROM missing\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] SQLITE unknown problems \\(err = 1\\)!!\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;

  // A text without a statement: success, and no rows to take over.
  rows = reinterpret_cast<RowValues*>(0x10);
  count = 3;
  // Compiles to nothing, which counts as success. Unlike the failure above, success does set the
  // outputs, to null and 0, so the caller has nothing to free.
  EXPECT_EQ(db->ReadBlobCommand(u"/* nothing */", &rows, &count), S_OK);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(ZNTinyDBCommands, WriteColumnDataBindsInElementOrderSkippingNoValue) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "columns.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (id INTEGER PRIMARY KEY, a, b, c, d, e, f)"), S_OK);

  // (vt 1, 5), (vt 5), (vt 3, "x"): 5 to the first "?", x to the second.
  ColumnValue three[3] = {Cell(VT_INT32), Cell(VT_NONE), Cell(VT_TEXT)};
  three[0].nValue = 5;
  // A number that would turn up in column b if the cell without a value were bound after all,
  // pushing "x" out of its place.
  three[1].nValue = 99;
  char x[] = "x";
  three[2].pszText = x;
  // Three cells for two parameters. The count is the length of the array, and the cell without a
  // value uses up none of the question marks.
  ASSERT_EQ(db->WriteColumnDataCommand(u"INSERT INTO t (id, a, b) VALUES (1, ?, ?)", three, 3), S_OK);
  EXPECT_THAT(Query(db.get(), "SELECT quote(a), quote(b) FROM t WHERE id = 1")[0],
              ElementsAre("5", "'x'"));

  // Every kind; an unknown kind takes no parameter either, a null text and a
  // blob of negative size leave their parameter NULL.
  char blob[] = {'p', '\0', 'q'};
  char text[] = "Grüße";
  // Eight cells for seven parameters. The fourth has a kind the layer does not know and is passed
  // over, so the text after it goes to d, the null text to e, the blob of negative size to f and
  // the last integer to id.
  ColumnValue all[8] = {Cell(VT_DOUBLE), Cell(VT_INT64), Cell(VT_BLOB), Cell(9),
                        Cell(VT_TEXT),   Cell(VT_TEXT),  Cell(VT_BLOB), Cell(VT_INT32)};
  all[0].dValue = 30000.0 / 1001;
  all[1].llValue = 1LL << 40;
  // The size comes first in the blob part, then the address. Three bytes with a NUL in the middle
  // show that the size is used and not the end of a string.
  all[2].blob = {3, blob};
  all[3].nValue = 1234;
  all[4].pszText = text;
  all[5].pszText = nullptr;
  all[6].blob = {-5, blob};
  all[7].nValue = 2;
  LogCapture capture;
  ASSERT_EQ(db->WriteColumnDataCommand(u"INSERT INTO t (a, b, c, d, e, f, id) VALUES (?,?,?,?,?,?,?)",
                                       all, 8),
            S_OK);
  std::string log = capture.Stop();
  // The negative size is reported in the log but does not stop the statement; the call still
  // succeeds with NULL in that column.
  EXPECT_EQ(CountOf(log, "negative blob size"), 1);
  // The REAL is compared inside SQLite against the same expression, so the test does not depend on
  // how many digits a printed number has. 1LL << 40 is 1099511627776.
  EXPECT_THAT(Query(db.get(), "SELECT quote(a) = quote(30000.0/1001), quote(b), quote(c), quote(d), "
                              "quote(e), quote(f) FROM t WHERE id = 2")[0],
              ElementsAre("1", "1099511627776", "X'700071'", "'Grüße'", "NULL", "NULL"));
}

TEST(ZNTinyDBCommands, WriteColumnDataRunsOneTextAgainWithNewValues) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "colreuse.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (id INTEGER PRIMARY KEY, a, b)"), S_OK);
  const char16_t* insert = u"INSERT INTO t (id, a, b) VALUES (?, ?, ?)";
  // Runs the one INSERT with fresh values and a chosen number of cells. The id also fixes the last
  // column, id * 10, so a value left over from an earlier run would be visible in the result.
  auto run = [&](int32_t id, const char* a, int cells) {
    std::string text = a;  // gone once the call returns
    ColumnValue values[3] = {Cell(VT_INT32), Cell(VT_TEXT), Cell(VT_INT32)};
    values[0].nValue = id;
    values[1].pszText = text.data();
    values[2].nValue = id * 10;
    return db->WriteColumnDataCommand(insert, values, cells);
  };
  EXPECT_EQ(run(1, "one", 3), S_OK);
  EXPECT_EQ(run(2, "two", 3), S_OK);
  // Fewer cells: the parameters they do not reach are NULL, not the last
  // run's values.
  EXPECT_EQ(run(3, "three", 2), S_OK);
  // A failed run (the id is taken) changes nothing, and the text still works.
  EXPECT_EQ(run(2, "again", 3), E_UNEXPECTED);
  // Follows the run with the id already taken, so it shows that a constraint failure does not
  // leave the kept statement unusable.
  EXPECT_EQ(run(4, "four", 3), S_OK);
  // Puts the table into one line for comparison, with quote() making the missing b of row 3
  // visible as NULL. Row 2 still reads "two", so the refused run did not overwrite it.
  EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(id || ':' || a || ':' || quote(b), ' ') "
                             "FROM (SELECT * FROM t ORDER BY id)"),
            "1:one:10 2:two:20 3:three:NULL 4:four:40");
  // The kept statement holds no pointer into the caller's texts: the same
  // text through WriteSQLCommand binds nothing and inserts NULLs.
  EXPECT_EQ(db->WriteSQLCommand("INSERT INTO t (id, a, b) VALUES (?, ?, ?)"), S_OK);
  // The unbound id is NULL too, and SQLite then assigns the next id to an INTEGER PRIMARY KEY. The
  // new row therefore has an id but no a, and is the one row that matches.
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t WHERE id IS NOT NULL AND a IS NULL"), "1");
}

TEST(ZNTinyDBCommands, WriteColumnDataReportsFailuresAfterTheStatementLine) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "colfail.db");
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (id INTEGER PRIMARY KEY NOT NULL, v NOT NULL)"), S_OK);
  // The text pointer is still null from Cell, so the parameter is bound as NULL and the NOT NULL
  // column v refuses the row.
  ColumnValue value = Cell(VT_TEXT);
  LogCapture capture;
  EXPECT_EQ(db->WriteColumnDataCommand(u"INSERT INTO t (v) VALUES (?)", &value, 1), E_UNEXPECTED);
  // The closing parenthesis is missing on purpose, so the statement cannot be compiled. This gives
  // E_FAIL, against E_UNEXPECTED for the statement above that failed while running.
  EXPECT_EQ(db->WriteColumnDataCommand(u"INSERT INTO t (v) VALUES (?", &value, 1), E_FAIL);
  std::string log = capture.Stop();
  // This command writes an Enter line but no Leave line. The statement line comes first, then
  // "Error SQL", then the line with the SQLite code.
  const std::regex expected(
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter WriteColumnDataCommand - colfail\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : INSERT INTO t \\(v\\) VALUES \\(\\?\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Error SQL : INSERT INTO t \\(v\\) VALUES \\(\\?\\)\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] SQLITE syntax may be wrong \\(err = 19\\)!!\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter WriteColumnDataCommand - colfail\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : INSERT INTO t \\(v\\) VALUES \\(\\?\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Error SQL : INSERT INTO t \\(v\\) VALUES \\(\\?\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] SQLITE unknown problems \\(err = 1\\)!!\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "0");
}

// ---------------------------------------------------------------------------
// CopyTableResult

TEST(CopyTableResult, CopiesEverySchemaColumnOfVideoExactly) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("source.db"));
  DBPtr target = CreateCatalogue(dir.File("target.db"));
  FillVideo(source.get(), 4);
  // A fifth row with nearly all columns NULL, to check that NULLs stay NULL next to the rows where
  // every column is filled.
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (9, 1)"), S_OK);
  // The destination's transaction is opened and ended by the caller, as an operation copying
  // several tables would do; the copy has to work inside it.
  ASSERT_EQ(target->BeginTransaction(), S_OK);
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video", u"Video", target.get(), nullptr, nullptr, 0),
            S_OK);
  ASSERT_EQ(target->EndTransaction(), S_OK);
  const auto expected = Dump(source.get(), u"Video");
  // Four filled rows and the sparse one. It is an ASSERT because the last check below reads entry
  // 4.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(Dump(target.get(), u"Video"), expected);
  // The dump does tell the kinds apart.
  EXPECT_THAT(expected[0], HasSubstr("X'':blob"));
  EXPECT_THAT(expected[0], HasSubstr("5000000001:integer"));
  EXPECT_THAT(expected[4], HasSubstr("NULL:null"));
}

TEST(CopyTableResult, LeavesOutSkippedAndNonSchemaColumns) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("skipsrc.db"));
  DBPtr target = CreateCatalogue(dir.File("skipdst.db"));
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID, Rating, Pick) VALUES "
                                    "(10, 1, 3, 1), (20, 2, 4, 0)"),
            S_OK);
  // Occupies id 1 in the destination, so that ids handed out by SQLite can be told from ids copied
  // from the source, which are 10 and 20.
  ASSERT_EQ(target->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (1, 0)"), S_OK);
  // A name that matches no column is allowed in the list and has no effect.
  const char* skip[] = {"Rating", "id_local", "NoSuchName"};
  LogCapture capture;
  // The query returns more than the columns of Video: a computed one, one whose name belongs to
  // File, and one whose alias is longer than a cell's name can hold and starts like a real column.
  // None of them may reach the INSERT.
  EXPECT_EQ(source->CopyTableResult(
                u"SELECT *, 42 AS Extra, FileName AS \"FileID and a name of more than 31 bytes\" "
                u"FROM Video, (SELECT 'f' AS FileName) ORDER BY id_local",
                u"Video", target.get(), nullptr, skip, 3),
            S_OK);
  std::string log = capture.Stop();
  auto rows = Query(target.get(), "SELECT id_local, FileID, Rating, Pick FROM Video ORDER BY id_local");
  ASSERT_EQ(rows.size(), 3u);
  // id_local left out: new ids after the existing row; Rating left out: NULL.
  EXPECT_THAT(rows[1], ElementsAre("2", "1", std::nullopt, "1"));
  EXPECT_THAT(rows[2], ElementsAre("3", "2", std::nullopt, "0"));
  // The INSERT names neither the skipped, the foreign nor the long column.
  std::smatch insert;
  ASSERT_TRUE(std::regex_search(log, insert, std::regex("\\(SQL\\) [0-9]{5} : (INSERT INTO Video\\([^)]*\\))")))
      << log;
  // The columns of Video that are NULL in the row are not listed either, so with Rating and
  // id_local skipped just these two remain.
  EXPECT_EQ(insert[1].str(), "INSERT INTO Video(FileID,Pick)");
}

TEST(CopyTableResult, OverridesApplyToEveryRow) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("ovsrc.db"));
  DBPtr target = CreateCatalogue(dir.File("ovdst.db"));
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID, Rating, Pick, Colorlabel, "
                                    "FrameRate, LutID, IsValid) VALUES "
                                    "(1, 1, 3, 1, 'red', 25.0, 4, 1), (2, 2, 4, 0, 'blue', 30.0, 5, 1), "
                                    "(3, 3, 5, 1, 'green', 50.0, 6, 1)"),
            S_OK);
  // Overrides are found by column name, so their order here does not follow the table. The kinds
  // cover both supported ones, 32-bit integer and double, and four that are not supported in this
  // role.
  ColumnValue cells[6] = {Cell(VT_INT32, "FileID"), Cell(VT_DOUBLE, "FrameRate"),
                          Cell(VT_TEXT, "Colorlabel"), Cell(VT_NONE, "Pick"),
                          Cell(VT_INT64, "LutID"),   Cell(9, "Rating")};
  cells[0].nValue = 77;
  cells[1].dValue = 23.976;
  char red[] = "ignored";
  cells[2].pszText = red;
  cells[4].llValue = 5;
  cells[5].nValue = 8;
  // The struct holds the number of cells and a pointer to them; the cells stay with the caller and
  // must live until the copy returns.
  RowValues overrides{6, cells};
  LogCapture capture;
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video", u"Video", target.get(), &overrides, nullptr, 0),
            S_OK);
  std::string log = capture.Stop();
  auto rows = Query(target.get(), "SELECT id_local, FileID, quote(FrameRate), quote(Colorlabel), "
                                  "quote(Pick), quote(LutID), quote(Rating), IsValid FROM Video ORDER BY id_local");
  // Three rows must arrive even though their overrides are partly unsupported: a bad override
  // costs a column its value, not the row its place.
  ASSERT_EQ(rows.size(), 3u);
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // vt 1 and 2 replace the value; a text writes NULL, 5 leaves the column
    // out (NULL), a 64-bit override writes 0, and an unknown kind writes
    // NULL without shifting the columns after it.
    EXPECT_THAT(rows[r], ElementsAre(std::to_string(r + 1), "77", "23.976", "NULL", "NULL", "0", "NULL", "1"));
  }
  // Logged once per unsupported override and row.
  EXPECT_EQ(CountOf(log, "[DBAccess] [Err] Doesn't support the vt yet!\n"), 4 * 3);
}

TEST(CopyTableResult, FailingQueryInsertsNothingAndReturnsItsStatus) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("qsrc.db"));
  DBPtr target = CreateCatalogue(dir.File("qdst.db"));
  LogCapture capture;
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Nowhere", u"Video", target.get(), nullptr, nullptr, 0),
            E_FAIL);
  std::string log = capture.Stop();
  EXPECT_EQ(Scalar(target.get(), "SELECT count(*) FROM Video"), "0");
  // The log has no insert lines at all, which shows that the destination was not touched.
  // CopyTableResult writes no Leave line, and "Error SQL" comes before the statement line with its
  // duration.
  const std::regex expected(
      "\\[DBAccess\\] \\[CZNTinyDB\\] Enter CopyTableResult - qsrc\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] Error SQL : SELECT \\* FROM Nowhere\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] \\(SQL\\) [0-9]{5} : SELECT \\* FROM Nowhere\n\n"
      "\\[DBAccess\\] \\[CZNTinyDB\\] SQLITE unknown problems \\(err = 1\\)!!\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(CopyTableResult, FailingRowsAreSkippedAndTheCopyGoesOn) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("rowsrc.db"));
  DBPtr target = CreateCatalogue(dir.File("rowdst.db"));
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES "
                                    "(1, 'a', 'ra'), (2, 'b', 'rb'), (3, 'c', 'rc')"),
            S_OK);
  // Takes id 2 in the destination before the copy, so the second of the three source rows breaks
  // the primary key.
  ASSERT_EQ(target->WriteSQLCommand("INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES "
                                    "(2, 'kept', 'rk')"),
            S_OK);
  LogCapture capture;
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM File ORDER BY id_local", u"File", target.get(),
                                    nullptr, nullptr, 0),
            S_OK);
  std::string log = capture.Stop();
  auto rows = Query(target.get(), "SELECT id_local, FileName FROM File ORDER BY id_local");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows[1], ElementsAre("2", "kept"));
  EXPECT_THAT(rows[2], ElementsAre("3", "c"));
  // Three attempts, so the refused second row did not keep the third from being tried. The two
  // lines below check that exactly one of them failed, while the copy as a whole still returned
  // S_OK.
  EXPECT_EQ(CountOf(log, "Enter WriteColumnDataCommand - rowdst"), 3);
  EXPECT_EQ(CountOf(log, "Error SQL : INSERT INTO File(id_local,FileName,RobustRepresentation) VALUES(?,?,?)"), 1);
  EXPECT_EQ(CountOf(log, "SQLITE syntax may be wrong (err = 19)!!"), 1);
  // The query's own lines close the copy.
  auto enter = LinesWith(log, "Enter CopyTableResult - rowsrc");
  auto statement = LinesWith(log, " : SELECT * FROM File ORDER BY id_local");
  ASSERT_EQ(enter.size(), 1u);
  ASSERT_EQ(statement.size(), 1u);
  // Offsets into the same log: the query's own statement line stands after the third insert began.
  // The duration line is thus written when the copy ends, not when the query starts.
  EXPECT_GT(statement[0], LinesWith(log, "Enter WriteColumnDataCommand")[2]);
}

TEST(CopyTableResult, ReusedStatementsMatchOneWriteColumnDataCallPerRow) {
  // Rows whose NULLs differ need INSERTs of different shapes; more shapes
  // than the copy keeps compiled, interleaved, with failing rows among them.
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("shapesrc.db"));
  // All optional columns of Video. Which of them a row fills decides the shape of its INSERT,
  // because NULL columns are not named there.
  const std::string columns[] = {"Rating", "Pick", "Colorlabel", "Reject", "FileType", "VideoType",
                                 "FileHeight", "FileWidth", "MarkIn", "MarkOut", "Colors", "CopyName"};
  for (int r = 1; r <= 60; ++r) {
    std::string names = "id_local, FileID", values = std::to_string(r) + ", " + std::to_string(r % 3);
    for (size_t c = 0; c < std::size(columns); ++c) {
      // Leaves a pattern of gaps that shifts from row to row. In row 1 the first test drops column
      // 11 and the second drops 3 and 8, so Reject, MarkIn and CopyName stay NULL there.
      if ((r + static_cast<int>(c)) % 12 == 0 || (r * 7 + static_cast<int>(c)) % 5 == 0) continue;
      names += ", " + columns[c];
      // Columns at odd positions get numbers and those at even positions texts: row 1 has Pick 11
      // and Rating 'Rating1'. A value bound to the wrong parameter would therefore differ in kind
      // or content.
      values += ", " + (c % 2 ? std::to_string(r * 10 + c) : "'" + columns[c] + std::to_string(r) + "'");
    }
    ASSERT_EQ(source->WriteSQLCommand(("INSERT INTO Video (" + names + ") VALUES (" + values + ")").c_str()),
              S_OK);
  }
  std::string logs[2];
  std::vector<std::string> dumps[2];
  std::vector<std::string> existing;
  // Copies the same source twice: first into the layer's own object, then through the forwarding
  // wrapper, which gets an ordinary WriteColumnDataCommand call for each row. Logs and contents of
  // both have to be equal.
  for (int route = 0; route < 2; ++route) {
    SCOPED_TRACE(route ? "through the interface" : "own object");
    // Both rounds use one file name on purpose. The base name appears in the log, and with two
    // names the logs could not match.
    DBPtr target = CreateCatalogue(dir.File("shapedst.db"));
    ASSERT_EQ(target->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (17, 0), (34, 0), (51, 0)"),
              S_OK);
    // Taken before the copy, so the three rows that must survive the collisions can be compared
    // unchanged at the end.
    existing = Dump(target.get(), u"Video");
    ForwardingDB forwarding(target.get());
    IZNTinyDB* destination = route ? static_cast<IZNTinyDB*>(&forwarding) : target.get();
    LogCapture capture;
    EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video ORDER BY id_local", u"Video", destination,
                                      nullptr, nullptr, 0),
              S_OK);
    logs[route] = WithoutDurations(capture.Stop());
    dumps[route] = Dump(target.get(), u"Video");
    if (route) {
      // One call for each source row, refused ones included. This proves that the second round
      // really went through the interface.
      EXPECT_EQ(forwarding.m_nWrites, 60);
    }
    // The object has to be closed before its file is deleted, so that the next round starts with a
    // new, empty catalogue under the same name.
    target.reset();
    std::filesystem::remove(dir.File("shapedst.db"));
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(dumps[0], dumps[1]);
  // Rows 17, 34 and 51 collide with rows the target has; the others are
  // copied as they are.
  auto expected = Dump(source.get(), u"Video");
  ASSERT_EQ(existing.size(), 3u);
  // Dumps are in id order starting at id 1, so id 17 is entry 16, id 34 entry 33 and id 51 entry
  // 50.
  expected[16] = existing[0];
  expected[33] = existing[1];
  expected[50] = existing[2];
  EXPECT_EQ(dumps[0], expected);
  EXPECT_EQ(CountOf(logs[0], "SQLITE syntax may be wrong (err = 19)!!"), 3);
}

TEST(CopyTableResult, CopyWithinOneDatabaseReadsTheQueryOnce) {
  TempDir dir;
  DBPtr db = CreateCatalogue(dir.File("regional.db"));
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO TrackResult (id_local, TrackingID, ImageID, Mask, CenterX) "
                                "VALUES (1, 11, 1, X'01', 0.5), (2, 12, 1, X'02', 1.5), (3, 13, 2, X'03', 2.5)"),
            S_OK);
  // One override for both copies below. The override struct points at this cell, so changing its
  // number in the loop changes what the next copy writes.
  ColumnValue image = Cell(VT_INT32, "ImageID");
  // Without this the copied ids would collide with the very rows they come from, and no row would
  // be added.
  const char* skip[] = {"id_local"};
  RowValues overrides{1, &image};
  // Onto another clip, then onto the same clip: the new rows match the query
  // too, and must not be copied again.
  for (int to : {5, 1}) {
    image.nValue = to;
    EXPECT_EQ(db->CopyTableResult(u"SELECT * FROM TrackResult WHERE ImageID = 1", u"TrackResult",
                                  db.get(), &overrides, skip, 1),
              S_OK);
  }
  auto rows = Query(db.get(), "SELECT id_local, TrackingID, ImageID, hex(Mask), CenterX FROM TrackResult "
                              "ORDER BY id_local");
  // Three rows at first, two added for clip 5, two more for clip 1. The second copy still matches
  // only ids 1 and 2, since the first one's rows carry 5. Were rows 6 and 7 picked up by the
  // running query, the count would be higher.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_THAT(rows[3], ElementsAre("4", "11", "5", "01", "0.5"));
  EXPECT_THAT(rows[4], ElementsAre("5", "12", "5", "02", "1.5"));
  EXPECT_THAT(rows[5], ElementsAre("6", "11", "1", "01", "0.5"));
  EXPECT_THAT(rows[6], ElementsAre("7", "12", "1", "02", "1.5"));
}

// Two threads copying between the same two files in opposite directions,
// each through objects of its own, as two processes would: the copy must not
// hold its source's lock while it waits for the destination's.
TEST(CopyTableResult, CopiesInOppositeDirectionsBothFinish) {
  TempDir dir;
  const std::string a = UniqueName("there"), b = UniqueName("back");
  DBPtr a_source = CreateCatalogue(dir.File(a)), b_source = CreateCatalogue(dir.File(b));
  ASSERT_EQ(a_source->WriteSQLCommand("INSERT INTO TrackResult (id_local, ImageID) VALUES (1, 1)"), S_OK);
  ASSERT_EQ(b_source->WriteSQLCommand("INSERT INTO TrackResult (id_local, ImageID) VALUES (1, 2)"), S_OK);
  // Second objects on the same two files, so each direction has a source and a destination that
  // the other thread never uses. What the threads share is the files alone.
  DBPtr a_target = OpenIn(dir, a), b_target = OpenIn(dir, b);
  const char* skip[] = {"id_local"};
  // Starts a thread that repeats the copy 200 times and returns how many succeeded. The pointers
  // and the number are captured by value because the parameters are gone by the time the thread
  // runs; the objects behind the pointers stay alive in the test.
  auto copier = [&](IZNTinyDB* from, IZNTinyDB* to, int image) {
    return std::async(std::launch::async, [=] {
      int copied = 0;
      for (int i = 0; i < 200; ++i) {
        // A copy that does not return S_OK is simply not counted. Each successful one adds exactly
        // one row, because the other direction writes rows with the other ImageID and so the query
        // always finds the single original.
        if (from->CopyTableResult(
                (u"SELECT * FROM TrackResult WHERE ImageID = " + std::u16string(1, u'0' + image)).c_str(),
                u"TrackResult", to, nullptr, skip, 1) == S_OK)
          ++copied;
      }
      return copied;
    });
  };
  auto there = copier(a_source.get(), b_target.get(), 1);
  auto back = copier(b_source.get(), a_target.get(), 2);
  // The limit is far above what the copies need; it turns two threads waiting for each other into
  // a reported failure.
  ASSERT_EQ(there.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "deadlock";
  ASSERT_EQ(back.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "deadlock";
  const int copied_there = there.get(), copied_back = back.get();
  // Every copy that reported success is in its destination.
  EXPECT_EQ(Query(b_source.get(), "SELECT count(*) FROM TrackResult WHERE ImageID = 1")[0][0],
            std::to_string(copied_there));
  EXPECT_EQ(Query(a_source.get(), "SELECT count(*) FROM TrackResult WHERE ImageID = 2")[0][0],
            std::to_string(copied_back));
}

TEST(CopyTableResult, CopyBetweenFilesOfOneBaseName) {
  // Two directories, so that two different files can share one base name.
  TempDir first, second;
  const std::string name = UniqueName("samebase");
  DBPtr source = CreateCatalogue(first.File(name));
  DBPtr target = CreateCatalogue(second.File(name));
  FillVideo(source.get(), 3);
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video", u"Video", target.get(), nullptr, nullptr, 0),
            S_OK);
  EXPECT_EQ(Dump(target.get(), u"Video"), Dump(source.get(), u"Video"));
}

TEST(CopyTableResult, WithoutATableNameNothingIsNamed) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("notable.db"));
  DBPtr target = CreateCatalogue(dir.File("notable2.db"));
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (1, 1)"), S_OK);
  LogCapture capture;
  // Without a table name no column counts as a schema column, so the INSERT comes out as "INSERT
  // INTO () VALUES()" and SQLite rejects it. This is treated like any other refused row, and the
  // copy still returns S_OK.
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video", nullptr, target.get(), nullptr, nullptr, 0),
            S_OK);
  // Here the table is named, but no column of the query is accepted as one of its columns, which
  // leaves the lists empty in the same way. Callers cannot take S_OK as proof that rows arrived.
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video", u"Image", target.get(), nullptr, nullptr, 0),
            S_OK);
  std::string log = capture.Stop();
  EXPECT_THAT(log, HasSubstr("Error SQL : INSERT INTO () VALUES()"));
  EXPECT_THAT(log, HasSubstr("Error SQL : INSERT INTO Image() VALUES()"));
  EXPECT_EQ(Scalar(target.get(), "SELECT count(*) FROM Video"), "0");
}

// ---------------------------------------------------------------------------
// Backup

TEST(Backup, NullDestinationIsAnInvalidArgument) {
  TempDir dir;
  DBPtr db = OpenIn(dir, "bnull.db");
  LogCapture capture;
  // The null check comes before anything is logged, unlike the failures of a backup that was
  // really attempted.
  EXPECT_EQ(db->Backup(nullptr), E_INVALIDARG);
  EXPECT_EQ(capture.Stop(), "");
}

TEST(Backup, CopiesTheWholeDatabaseIntoAnOpenEmptyOne) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File("bsrc.db"));
  FillVideo(source.get(), 5);
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES "
                                    "(1, 'a.mp4', 'r')"),
            S_OK);
  // Opened without a schema, so any table found in it afterwards came from the backup.
  DBPtr target = OpenIn(dir, "bdst.db");
  EXPECT_EQ(source->Backup(target.get()), S_OK);
  // Compares the schema entry by entry. Indexes SQLite creates by itself have no sql text, and
  // joining NULL would make the whole line NULL, hence the ifnull.
  const char* master = "SELECT type || name || tbl_name || ifnull(sql, '') FROM sqlite_master ORDER BY name";
  EXPECT_EQ(Query(target.get(), master), Query(source.get(), master));
  for (const auto& table : db_schema::TablesOfKind(DB_KIND_CATALOGUE)) {
    SCOPED_TRACE(Narrow(table.pwzName));
    EXPECT_EQ(Dump(target.get(), table.pwzName), Dump(source.get(), table.pwzName));
  }
  // Two empty tables have equal dumps as well, so the row count is checked on its own.
  EXPECT_EQ(Scalar(target.get(), "SELECT count(*) FROM Video"), "5");
  EXPECT_EQ(target->QuickCheck(), S_OK);
}

TEST(Backup, WithoutAConnectionOnEitherSideFails) {
  TempDir dir;
  DBPtr open = OpenIn(dir, "bopen.db");
  DBPtr closed(CreateZNTinyDB());
  ForwardingDB foreign(open.get());
  // Four pairs that cannot be backed up: a closed destination, a closed source, one object on both
  // sides, and a destination that has an open connection inside but is not one of the layer's own
  // objects. All end in the same code and the same log line.
  for (auto [from, to] : {std::pair<IZNTinyDB*, IZNTinyDB*>{open.get(), closed.get()},
                          {closed.get(), open.get()},
                          {open.get(), open.get()},
                          {open.get(), &foreign}}) {
    // A new capture for each pair, so that a line left by an earlier pair cannot satisfy the check
    // for a later one.
    LogCapture capture;
    EXPECT_EQ(from->Backup(to), E_FAIL);
    EXPECT_THAT(capture.Stop(), HasSubstr("[CZNTinyDB] Error!! sqlite3_backup_init() fail!"));
  }
}

// ---------------------------------------------------------------------------
// A library without the statement entry points

TEST(ZNTinyDBCommands, MissingEntryPointsAreLoggedAndCountAsSuccess) {
  // Puts the library path back when the test ends, also when an ASSERT returns early; otherwise
  // later tests would go on with the partial library. Declared first, it is destroyed last, after
  // the databases that use that library.
  struct DefaultPathAfter {
    ~DefaultPathAfter() { InitSQLiteDllPath(nullptr); }
  } restore;
  // Has to come before the first database object here, so that opening it uses the library that
  // lacks some functions.
  InitSQLiteDllPath(U16(DB_TEST_PARTIAL_SQLITE).c_str());
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  ASSERT_EQ(db->OpenDatabase(dir.WFile("partial.db").c_str()), S_OK);
  DBPtr other(CreateZNTinyDB());
  ASSERT_EQ(other->OpenDatabase(dir.WFile("partial2.db").c_str()), S_OK);

  LogCapture capture;
  // The table x does not exist, yet the call succeeds: without the function that compiles
  // statements nothing is run at all, and the log line is the only sign of it.
  EXPECT_EQ(db->WriteBlobCommand(u"UPDATE x SET y = @pa1", "ab", 2), S_OK);
  RowValues* rows = reinterpret_cast<RowValues*>(0x10);
  int32_t count = 4;
  EXPECT_EQ(db->ReadBlobCommand(u"SELECT 1", &rows, &count), S_OK);
  // The outputs are set as for an empty result, so a caller that frees or loops over them does not
  // trip over its old values.
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(count, 0);
  ColumnValue cell = Cell(VT_INT32);
  EXPECT_EQ(db->WriteColumnDataCommand(u"SELECT ?", &cell, 1), S_OK);
  EXPECT_EQ(db->CopyTableResult(u"SELECT 1", u"Video", other.get(), nullptr, nullptr, 0), S_OK);
  std::string log = capture.Stop();
  // One line for each of the four commands above. They are checked as a count, so a command that
  // kept silent would be noticed.
  EXPECT_EQ(CountOf(log, "[CZNTinyDB] Error!! sqlite3_prepare == NULL"), 4);
  EXPECT_THAT(log, HasSubstr("Enter CopyTableResult - partial"));

  LogCapture backup;
  // Backup does not share the lenient rule: a missing entry point makes it fail, with one line
  // naming the function and one for the failed start.
  EXPECT_EQ(db->Backup(other.get()), E_FAIL);
  const std::string lines = backup.Stop();
  EXPECT_THAT(lines, HasSubstr("[CZNTinyDB] Error!! m_psqlite3_backup_init == NULL"));
  EXPECT_THAT(lines, HasSubstr("[CZNTinyDB] Error!! sqlite3_backup_init() fail!"));
}


// ---------------------------------------------------------------------------
// CopyTableResult of a whole table into the same table of a result file
// (CreateOutputDatabase). With the trace off SQLite may copy the rows by
// itself; what is stored must be what the row-by-row copy (trace on) stores.

namespace {

// How many rows of `table` a connection of its own sees in the file.
std::string CommittedCount(const std::string& path, const char* table) {
  // Opens a second connection just for the question. SQLite shows it committed rows only, so the
  // answer leaves out what another connection still holds in an open transaction. The count comes
  // back as text, as Scalar delivers it.
  DBPtr reader(CreateZNTinyDB());
  EXPECT_EQ(reader->OpenDatabase(U16(path).c_str()), S_OK);
  return Scalar(reader.get(), (std::string("SELECT count(*) FROM ") + table).c_str());
}

// Differs from CreateCatalogue in the call alone: CreateOutputDatabase marks the file as a result
// file, which is what allows a whole-table copy to be committed at once.
DBPtr CreateResultCatalogue(const std::string& path) {
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->CreateOutputDatabase(U16(path).c_str(), DB_KIND_CATALOGUE), S_OK);
  return db;
}

}  // namespace

// Runs each case twice, without and with the trace, and compares what the destinations hold at the
// end. The traced run is the reference, because there the rows go one by one through
// WriteColumnDataCommand.
TEST(CopyWholeTable, StoresWhatTheRowByRowCopyStores) {
  // The source's File has none of the catalogue's constraints, so it can hold
  // rows the destination refuses.
  struct Case {
    const char* name;
    const char* file_rows;
    // Number of rows in the source's File, which is also how many INSERTs the traced run must log
    // for it.
    int source_rows;
    // In the second case, row 2 has no FileName, row 6 has no RobustRepresentation and id 4 is
    // taken, so of four rows one is stored, and with the destination's own that makes 2. In the
    // third, the id 'text' cannot be stored, which leaves two rows and the destination's own: 3.
    int rows;        // File rows the destination ends with, its own included
    bool committed;  // SQLite copied (the copy is committed at once)
  } const cases[] = {
      {"clean rows", "(1, 'a', 'ra', 'x'), (3, 'c', 'rc', NULL), (5, 'Grüße', 'r\"e''', 7.25)", 3, 4,
       true},
      {"rows the destination refuses",
       "(1, 'a', 'ra', 'x'), (2, NULL, 'rb', 'y'), (4, 'taken', 'rt', 0), (6, 'f', NULL, 0)", 4, 2,
       true},
      {"a row no INSERT can store",
       "(1, 'a', 'ra', 'x'), ('text', 'b', 'rb', 'y'), (3, 'c', 'rc', 1)", 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DBPtr source(CreateZNTinyDB());
    // Created without any tables, so that the test can define a looser File itself.
    ASSERT_EQ(source->CreateDatabase(U16(dir.File(UniqueName("wholesrc"))).c_str(), DB_KIND_NO_SCHEMA),
              S_OK);
    // Video gets the catalogue's own definition, so this table can be filled and dumped like any
    // catalogue table while File deviates.
    ASSERT_EQ(source->WriteSQLCommand(db_schema::CreateTableStatement(CatalogueTable(u"Video")).c_str()),
              S_OK);
    // No types and no constraints, so NULL names and a text as id can be inserted. The column
    // order stays, and Extra is a column the schema does not know and the copy must leave behind.
    ASSERT_EQ(source->WriteSQLCommand(
                  "CREATE TABLE File (id_local, FileName, RobustRepresentation, FolderID, Extra)"),
              S_OK);
    FillVideo(source.get(), 4);
    ASSERT_EQ(source->WriteSQLCommand(
                  (std::string("INSERT INTO File (id_local, FileName, RobustRepresentation, FolderID) "
                               "VALUES ") +
                   c.file_rows)
                      .c_str()),
              S_OK);
    // First index: 0 without trace, 1 with trace. Second index: 0 for Video, 1 for File.
    std::vector<std::string> dumps[2][2];
    for (int traced = 0; traced < 2; ++traced) {
      const std::string path = dir.File(UniqueName(traced ? "wholetraced" : "wholedirect"));
      std::optional<LogCapture> capture;
      // Capturing the log is what switches the trace on, so the capture is created in the second
      // round only, and before the destination is.
      if (traced) capture.emplace();
      DBPtr target = CreateResultCatalogue(path);
      // Written before the transaction begins, so it is already committed. It makes the 1 expected
      // further down, when the copy itself is not yet visible to others.
      ASSERT_EQ(target->WriteSQLCommand("INSERT INTO File (id_local, FileName, RobustRepresentation) "
                                        "VALUES (4, 'kept', 'rk')"),
                S_OK);
      ASSERT_EQ(target->BeginTransaction(), S_OK);
      for (const char16_t* table : {u"Video", u"File"}) {
        EXPECT_EQ(source->CopyTableResult((u"SELECT * FROM " + std::u16string(table)).c_str(), table,
                                          target.get(), nullptr, nullptr, 0),
                  S_OK);
      }
      if (traced) {
        // Row by row: each row of both tables its own traced INSERT.
        EXPECT_EQ(CountOf(capture->Stop(), "Enter WriteColumnDataCommand - wholetraced"),
                  4 + c.source_rows);
      } else {
        // Asked while the destination's transaction is still open. If SQLite copied the table
        // itself, the rows are visible to another connection already; if the copy fell back to
        // single rows, just the destination's own row is.
        EXPECT_EQ(CommittedCount(path, "File"), c.committed ? std::to_string(c.rows) : "1");
      }
      ASSERT_EQ(target->EndTransaction(), S_OK);
      dumps[traced][0] = Dump(target.get(), u"Video");
      dumps[traced][1] = Dump(target.get(), u"File");
    }
    // Video has no troublesome rows in any case, so it must equal the source itself and not merely
    // the other round.
    EXPECT_EQ(dumps[0][0], Dump(source.get(), u"Video"));
    EXPECT_EQ(dumps[0][0], dumps[1][0]);
    EXPECT_EQ(dumps[0][1], dumps[1][1]);
    EXPECT_EQ(dumps[0][1].size(), static_cast<size_t>(c.rows));
    // The row the destination had before must survive the collision on id 4 and not be replaced by
    // 'taken'.
    EXPECT_THAT(dumps[0][1], Contains(HasSubstr("'kept':text")));
  }
}

TEST(CopyWholeTable, RowsTheSourceHasNotCommittedAreCopied) {
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File(UniqueName("pendingsrc")));
  DBPtr target = CreateResultCatalogue(dir.File(UniqueName("pendingdst")));
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (1, 1)"), S_OK);
  // From here on the source has one committed row and one that no other connection can see. A copy
  // that read the source's file through another connection would find row 1 alone.
  ASSERT_EQ(source->BeginTransaction(), S_OK);
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (2, 2)"), S_OK);
  ASSERT_EQ(target->BeginTransaction(), S_OK);
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video", u"Video", target.get(), nullptr, nullptr, 0),
            S_OK);
  EXPECT_EQ(Dump(target.get(), u"Video"), Dump(source.get(), u"Video"));
  // The dumps being equal is not enough, as both could lack the pending row; the size proves that
  // both rows are there.
  EXPECT_EQ(Dump(target.get(), u"Video").size(), 2u);
  EXPECT_EQ(source->EndTransaction(), S_OK);
  EXPECT_EQ(target->EndTransaction(), S_OK);
}

TEST(CopyWholeTable, OnlyAResultFileWithNothingPendingHasTheCopyCommittedAtOnce) {
  // The three cases change one condition at a time. Just the first, a result file with no write of
  // its own pending, may show the copied rows to others before the destination's transaction ends.
  struct Case {
    const char* name;
    bool result_file;
    bool pending_write;  // the destination's transaction holds a write of its own
    const char* committed_videos;
  } const cases[] = {
      {"result file", true, false, "2"},
      {"result file with a write pending", true, true, "0"},
      {"ordinary file", false, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File(UniqueName("opendst"));
    DBPtr source = CreateCatalogue(dir.File(UniqueName("opensrc")));
    DBPtr target = c.result_file ? CreateResultCatalogue(path) : CreateCatalogue(path);
    ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (1, 1), (2, 2)"),
              S_OK);
    // The transaction stays open during the checks below; without it each INSERT would be
    // committed by itself and the cases could not be told apart.
    ASSERT_EQ(target->BeginTransaction(), S_OK);
    if (c.pending_write) {
      ASSERT_EQ(target->WriteSQLCommand("INSERT INTO File (id_local, FileName, RobustRepresentation) "
                                        "VALUES (1, 'f', 'rf')"),
                S_OK);
    }
    EXPECT_EQ(
        source->CopyTableResult(u"SELECT * FROM Video", u"Video", target.get(), nullptr, nullptr, 0),
        S_OK);
    // A write of the destination's own is never committed before its owner
    // commits.
    EXPECT_EQ(CommittedCount(path, "File"), "0");
    // "2" means that the copy was committed at once, "0" that it still waits for the destination's
    // own commit.
    EXPECT_EQ(CommittedCount(path, "Video"), c.committed_videos);
    ASSERT_EQ(target->EndTransaction(), S_OK);
    EXPECT_EQ(CommittedCount(path, "File"), c.pending_write ? "1" : "0");
    // Whichever way the copy took, both rows are there once the transaction has ended, so the ways
    // differ in when the rows become visible and not in the result.
    EXPECT_EQ(CommittedCount(path, "Video"), "2");
  }
}

TEST(CopyWholeTable, CopiesIntoAnExistingCatalogueCommitOnlyWithItsTransaction) {
  // Two tables copied by one operation: a process killed between them must
  // leave the file as it was, not with the first table's rows.
  TempDir dir;
  const std::string path = dir.File(UniqueName("existingdst"));
  DBPtr source = CreateCatalogue(dir.File(UniqueName("existingsrc")));
  // Made with CreateDatabase, so it is an ordinary catalogue and not a result file, which rules
  // out the early commit.
  DBPtr target = CreateCatalogue(path);
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (1, 1), (2, 2)"), S_OK);
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO File (id_local, FileName, RobustRepresentation) "
                                    "VALUES (1, 'f', 'rf')"),
            S_OK);
  ASSERT_EQ(target->BeginTransaction(), S_OK);
  for (const char16_t* table : {u"Video", u"File"}) {
    EXPECT_EQ(source->CopyTableResult((u"SELECT * FROM " + std::u16string(table)).c_str(), table,
                                      target.get(), nullptr, nullptr, 0),
              S_OK);
    // Checked after each of the two tables, the moment at which a killed process would leave the
    // first one half done for good.
    EXPECT_EQ(CommittedCount(path, "Video"), "0");
  }
  EXPECT_EQ(CommittedCount(path, "File"), "0");
  ASSERT_EQ(target->EndTransaction(), S_OK);
  EXPECT_EQ(CommittedCount(path, "Video"), "2");
  EXPECT_EQ(CommittedCount(path, "File"), "1");
}

TEST(CopyWholeTable, ATableNotAsTheCatalogueDefinesItGetsTheRowByRowResult) {
  // A NULL the row-by-row copy leaves out of its INSERT takes the column's
  // default; written as NULL it would not.
  TempDir dir;
  DBPtr source = CreateCatalogue(dir.File(UniqueName("defsrc")));
  DBPtr target(CreateZNTinyDB());
  // A result file, so the fast route would be open to it, but without a schema, so the test can
  // create a Video table that differs from the catalogue's.
  ASSERT_EQ(
      target->CreateOutputDatabase(U16(dir.File(UniqueName("defdst"))).c_str(), DB_KIND_NO_SCHEMA),
      S_OK);
  // Every catalogue column, one with a default.
  std::u16string create = db_schema::CreateTableStatement(CatalogueTable(u"Video"));
  const size_t rating = create.find(u"Rating INTEGER");
  ASSERT_NE(rating, std::u16string::npos);
  // Puts the default directly after the type, giving "Rating INTEGER DEFAULT 7". The check before
  // it makes sure the text was found, as an insert at npos would throw.
  create.insert(rating + std::u16string_view(u"Rating INTEGER").size(), u" DEFAULT 7");
  ASSERT_EQ(target->WriteSQLCommand(create.c_str()), S_OK);
  ASSERT_EQ(source->WriteSQLCommand("INSERT INTO Video (id_local, FileID, Rating) VALUES (1, 1, NULL), "
                                    "(2, 2, 3)"),
            S_OK);
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM Video", u"Video", target.get(), nullptr, nullptr, 0),
            S_OK);
  auto rows = Query(target.get(), "SELECT id_local, FileID, Rating FROM Video ORDER BY id_local");
  ASSERT_EQ(rows.size(), 2u);
  // The source has NULL here. The row-by-row INSERT does not name the column, so the default 7
  // applies; a copy that wrote the NULL itself would give NULL. Row 2 has a value of its own and
  // keeps it.
  EXPECT_THAT(rows[0], ElementsAre("1", "1", "7"));
  EXPECT_THAT(rows[1], ElementsAre("2", "2", "3"));
}


// ---------------------------------------------------------------------------
// What a copy holds while it waits: another process copying the other way
// between the same two files waits for this one in turn.

namespace {

// A catalogue at `path` whose TrackResult holds rows 1 .. rows.
void MakeTrackCatalogue(const std::string& path, int rows) {
  // The object closes when the helper returns, so the tests open their own connections to a file
  // nobody holds. With rows = 0 the table is there but empty.
  DBPtr db = CreateCatalogue(path);
  for (int i = 1; i <= rows; ++i)
    ASSERT_EQ(db->WriteSQLCommand(("INSERT INTO TrackResult (id_local, ImageID) VALUES (" +
                                   std::to_string(i) + ", 1)")
                                      .c_str()),
              S_OK);
}

// Reaches the TEST_ members that the interface does not have. The cast is unchecked, so it may be
// used on objects from CreateZNTinyDB only, not on a ForwardingDB.
CZNTinyDB* Imp(const DBPtr& db) { return static_cast<CZNTinyDB*>(db.get()); }

}  // namespace

TEST(CopyTableResult, ATransactionThatOnlyReadLetsGoOfTheSource) {
  struct Case {
    const char* name;
    bool source_wrote;  // its transaction holds a write: kept, and the file with it
  } const cases[] = {{"only read", false}, {"wrote", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string a = UniqueName("letgo_src"), b = UniqueName("letgo_dst");
    MakeTrackCatalogue(dir.File(a), 1);
    MakeTrackCatalogue(dir.File(b), 0);
    DBPtr source = OpenIn(dir, a), target = OpenIn(dir, b);
    ASSERT_EQ(source->BeginTransaction(), S_OK);
    // The read makes the transaction hold on to the file; a transaction that had done nothing yet
    // would have nothing to let go of.
    ASSERT_EQ(Scalar(source.get(), "SELECT count(*) FROM TrackResult"), "1");
    if (c.source_wrote)
      ASSERT_EQ(source->WriteSQLCommand("INSERT INTO TrackResult (id_local, ImageID) VALUES (2, 2)"), S_OK);
    EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM TrackResult", u"TrackResult", target.get(), nullptr,
                                      nullptr, 0),
              S_OK);
    // A writer of the source's file in another connection commits unless
    // the source holds a write of its own.
    DBPtr writer = OpenIn(dir, a);
    // Short, because in the second case the write is expected to be refused, and the test would
    // otherwise sit out the normal waiting time.
    Imp(writer)->TEST_SetBusyTimeout(100);
    // Shows from outside what the source still holds. After a transaction that only read, the
    // writer gets through; after one that wrote, it must be refused, as the copy may not give up
    // the source's pending write.
    EXPECT_EQ(SUCCEEDED(writer->WriteSQLCommand("INSERT INTO TrackResult (id_local, ImageID) VALUES (3, 3)")),
              !c.source_wrote);
    EXPECT_EQ(source->EndTransaction(), S_OK);
    // Two rows in both cases, but not the same ones: row 1 and the writer's row 3 if the source
    // only read, row 1 and the source's own row 2 if it wrote.
    EXPECT_EQ(CommittedCount(dir.File(a), "TrackResult"), "2");
    // The copy sees the source's pending row, so it carries two rows over in the second case and
    // one in the first.
    EXPECT_EQ(CommittedCount(dir.File(b), "TrackResult"), c.source_wrote ? "2" : "1");
  }
}

TEST(CopyTableResult, ADestinationThatHasReadWaitsForAnotherWriter) {
  TempDir dir;
  const std::string a = UniqueName("wait_src"), b = UniqueName("wait_dst");
  MakeTrackCatalogue(dir.File(a), 3);
  MakeTrackCatalogue(dir.File(b), 0);
  // A second connection to the destination's file, which plays the other writer.
  DBPtr source = OpenIn(dir, a), target = OpenIn(dir, b), holder = OpenIn(dir, b);
  ASSERT_EQ(target->BeginTransaction(), S_OK);
  // Read first and write later in one transaction is the hard case in SQLite: with another writer
  // active, such a connection can be refused without any waiting. The copy has to get around this.
  ASSERT_EQ(Scalar(target.get(), "SELECT count(*) FROM TrackResult"), "0");
  ASSERT_EQ(holder->BeginTransaction(), S_OK);
  // Leaves a write pending, which blocks the copy until the thread below ends the transaction. Id
  // 10 keeps clear of ids 1 to 3 that are copied.
  ASSERT_EQ(holder->WriteSQLCommand("INSERT INTO TrackResult (id_local, ImageID) VALUES (10, 2)"), S_OK);
  // The holder commits once the copy waits for it; refused at once instead,
  // the rows would be lost and no wait would begin (the time limit is a
  // safety net only).
  std::thread release([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Watches the destination's count of waits instead of sleeping for a fixed time, so the commit
    // comes only once the copy is known to be waiting, however slow the machine is.
    while (Imp(target)->TEST_BusyWaits() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    holder->EndTransaction();
  });
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM TrackResult", u"TrackResult", target.get(), nullptr,
                                    nullptr, 0),
            S_OK);
  // Joined before the counter and the files are checked, so that the holder's commit is certainly
  // over.
  release.join();
  // Proves that the copy did meet the lock and waited; without this the test could pass because
  // the holder was finished early.
  EXPECT_GT(Imp(target)->TEST_BusyWaits(), 0u);
  EXPECT_EQ(target->EndTransaction(), S_OK);
  // The holder's row and the three copied ones: neither writer lost anything.
  EXPECT_EQ(CommittedCount(dir.File(b), "TrackResult"), "4");
}

// Every close runs VACUUM, which changes the file's schema for every other
// connection: the copy's query is compiled again, not failed.
TEST(CopyTableResult, ASchemaChangedByAnotherConnectionIsReadAgain) {
  TempDir dir;
  const std::string a = UniqueName("schema_src");
  MakeTrackCatalogue(dir.File(a), 2);
  DBPtr source = OpenIn(dir, a);
  // Makes the source's connection read the schema now, so that the VACUUM below turns it stale.
  ASSERT_EQ(Scalar(source.get(), "SELECT count(*) FROM TrackResult"), "2");
  {
    DBPtr other = OpenIn(dir, a);
    // Run explicitly, and in a scope of its own, so that the other connection is also closed
    // before the copy begins.
    ASSERT_EQ(other->WriteSQLCommand("VACUUM"), S_OK);
  }
  DBPtr target = CreateCatalogue(dir.File(UniqueName("schema_dst")));
  EXPECT_EQ(source->CopyTableResult(u"SELECT * FROM TrackResult", u"TrackResult", target.get(), nullptr,
                                    nullptr, 0),
            S_OK);
  // A stale schema must not show up as an empty copy either, so the rows are counted in addition
  // to the status.
  EXPECT_EQ(Scalar(target.get(), "SELECT count(*) FROM TrackResult"), "2");
}

}  // namespace db_test
