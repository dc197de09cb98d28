/*
 * Checks the large-blob read against the plain one: a test fills a temporary database, then
 * ExpectSameAsPlainRead runs one statement both ways and compares status, count, cells and log
 * text. Since a read that falls back gives the same result by design, equality alone proves
 * little, so the helper also returns whether the connection's counter of direct reads moved, and
 * the tests state which answer they want. Read turns the rows into strings and frees them before
 * anything is compared. A connection keeps learnt columns and a statement between reads, so the
 * order of reads within a test matters, above all in the schema and statement tests.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "db/zn_tiny_db_imp.h"

namespace db_test {
namespace {

// LargeBlobColumns holds a pointer to the names and a separate count, which BuildPlan uses as its
// loop bound; a name added here needs the count below raised with it.
constexpr const char* kMaskColumns[] = {"SelectionMaskInfo"};
constexpr LargeBlobColumns kMaskPayloads{"SelectionMask", kMaskColumns, 1};
// SelectionMask is a column of MagicMask here, while in the descriptor above it is the table. Two
// names make one read work with two blob handles.
constexpr const char* kMagicColumns[] = {"SelectionStroke", "SelectionMask"};
constexpr LargeBlobColumns kMagicPayloads{"MagicMask", kMagicColumns, 2};

// The process id keeps test processes running side by side apart. Within one process the same stem
// gives the same name, which the schema test uses to open its file a second time.
std::string UniqueName(const char* stem) { return std::string(stem) + std::to_string(::getpid()) + ".db"; }

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function;
// after a failed creation the test still goes on with the handle.
DBPtr NewCatalogue(const TempDir& dir, const char* stem) {
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->CreateDatabase(dir.WFile(UniqueName(stem)).c_str(), DB_KIND_CATALOGUE), S_OK);
  return db;
}

// Gives access to the TEST_ hooks, which the interface lacks. The cast is unchecked, so it holds
// only for an object that really is a CZNTinyDB.
CZNTinyDB* Imp(const DBPtr& db) { return static_cast<CZNTinyDB*>(db.get()); }

std::string Bytes(size_t size, int seed) {
  std::string bytes(size, '\0');
  // i * 131 alone repeats every 256 bytes, so the shifted term adds one per 2048 bytes to make
  // displaced data show. With seed 3, byte 0 is 3 and byte 2048, whose product is 0 modulo 256, is
  // 4. The seed sets payloads of different rows or versions apart.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + (i >> 11)) % 256);
  return bytes;
}

// What one read delivered, every cell in full: name, kind, and its value
// (a block's bytes, a text up to its terminator, a number).
struct ReadResult {
  HRESULT hr = E_FAIL;
  int32_t count = -1;
  // Kept apart from the count, so a null array and an array of no rows do not compare equal.
  bool bRows = false;
  std::vector<std::string> cells;
  std::string log;

  // The log takes part, so a direct attempt that falls back must not leave a line the plain read
  // would not write.
  bool operator==(const ReadResult& o) const {
    return hr == o.hr && count == o.count && bRows == o.bRows && cells == o.cells && log == o.log;
  }
};

// The kind is written as its number, so an empty text and an empty block stay different even
// though both hold nothing.
std::string Describe(const ColumnValue& cell) {
  std::string out = std::string(cell.szName) + "|" + std::to_string(cell.vt) + "|";
  switch (cell.vt) {
    case VT_INT32:
      return out + std::to_string(cell.nValue);
    case VT_TEXT:
      return out + (cell.pszText ? std::string(cell.pszText) : std::string("<null text>"));
    case VT_BLOB:
      // A missing block is told from an empty one, which reads "0:" followed by nothing.
      if (!cell.blob.pData) return out + "<null block>";
      // Built from pointer and size, so zero bytes inside a blob are compared too; the text case
      // above stops at the first zero.
      return out + std::to_string(cell.blob.nSize) + ":" +
             std::string(static_cast<const char*>(cell.blob.pData), static_cast<size_t>(cell.blob.nSize));
    // For other kinds only the name and the number of the kind are compared.
    default:
      return out;
  }
}

ReadResult Read(IZNTinyDB* db, const std::u16string& sql, int32_t max_rows,
                const LargeBlobColumns* large) {
  ReadResult result;
  RowValues* rows = nullptr;
  // The count goes both ways: the row limit on entry, the number of rows delivered on return.
  int32_t count = max_rows;
  LogCapture capture;
  result.hr = large ? db->ReadLargeBlobCommand(sql.c_str(), *large, &rows, &count)
                    : db->ReadBlobCommand(sql.c_str(), &rows, &count);
  // The number after "(SQL)" differs from run to run, so it is blanked out; "(SQL) 12 :" and
  // "(SQL) 7 :" both become "(SQL) ----- :".
  result.log = std::regex_replace(capture.Stop(), std::regex("\\(SQL\\) [0-9]+ :"), "(SQL) ----- :");
  result.count = count;
  result.bRows = rows != nullptr;
  for (int32_t r = 0; rows && r < count; ++r) {
    // A marker per row makes the row boundaries part of the comparison: two rows of two cells
    // differ from one row of four.
    result.cells.push_back("row " + std::to_string(rows[r].nCount));
    for (int32_t c = 0; c < rows[r].nCount; ++c) result.cells.push_back(Describe(rows[r].pColumns[c]));
  }
  FreeRowValues(rows, rows ? count : 0);
  return result;
}

// Reads `sql` both ways and expects the same result; true when the large
// blobs came straight from the file.
bool ExpectSameAsPlainRead(IZNTinyDB* db, const std::u16string& sql, int32_t max_rows,
                           const LargeBlobColumns& large) {
  const ReadResult plain = Read(db, sql, max_rows, nullptr);
  // Taken after the plain read and right before the direct one, so the difference at the end
  // belongs to the direct read alone.
  const uint32_t before = static_cast<CZNTinyDB*>(db)->TEST_LargeBlobReads();
  const ReadResult direct = Read(db, sql, max_rows, &large);
  EXPECT_TRUE(direct == plain) << "hr " << direct.hr << " vs " << plain.hr << ", count " << direct.count
                               << " vs " << plain.count << ", log\n"
                               << direct.log << "vs\n"
                               << plain.log;
  // Names the first cell that differs, cut to 80 characters because a cell may hold megabytes. The
  // shorter list bounds the loop, since the two reads may have delivered different numbers of
  // cells.
  for (size_t i = 0; i < std::min(direct.cells.size(), plain.cells.size()); ++i) {
    if (direct.cells[i] != plain.cells[i]) {
      ADD_FAILURE() << "cell " << i << " differs: " << direct.cells[i].substr(0, 80) << " vs "
                    << plain.cells[i].substr(0, 80);
      break;
    }
  }
  return static_cast<CZNTinyDB*>(db)->TEST_LargeBlobReads() != before;
}

// value_sql is pasted in as an SQL expression, so a text must bring its own quotes. A failed
// ASSERT leaves only this helper; the calling test continues.
void InsertMask(IZNTinyDB* db, int id, const std::string& value_sql) {
  const std::string sql = "INSERT INTO SelectionMask(SelectionMaskID,ImageID,SelectionMaskInfo) VALUES (" +
                          std::to_string(id) + ",7," + value_sql + ")";
  ASSERT_EQ(db->WriteSQLCommand(sql.c_str()), S_OK) << sql;
}

void InsertMaskBlob(IZNTinyDB* db, int id, const std::string& bytes) {
  const std::u16string sql =
      u"INSERT INTO SelectionMask(SelectionMaskID,ImageID,SelectionMaskInfo) VALUES (" +
      U16(std::to_string(id)) + u",7,@pa1)";
  // Empty bytes go in as a valid pointer with size 0 and are stored as an empty blob, not NULL;
  // the transaction test relies on getting a blob cell back.
  ASSERT_EQ(db->WriteBlobCommand(sql.c_str(), bytes.empty() ? "" : bytes.data(),
                                 static_cast<int32_t>(bytes.size())),
            S_OK);
}

// Every form a payload cell can take, read alone, all together, capped and
// in reverse: the same rows and cells as the stepped read, and the blobs
// taken straight from the file.
TEST(LargeBlobRead, EveryPayloadFormReadsAsTheSteppedRowGivesIt) {
  TempDir dir;
  DBPtr db = NewCatalogue(dir, "forms");
  struct Form {
    const char* name;
    std::string value_sql;  // empty: the blob below, bound
    std::string blob;
    bool direct;  // read by the blob handle (a number is read the plain way)
  };
  // Entry i is stored under SelectionMaskID i + 1, and later statements name those ids, so the
  // order matters: the numbers must stay last and the 1 MB blob seventh. Numbers are not direct
  // because typeof answers "integer" or "real", which FillLargeCell gives up on.
  const Form forms[] = {
      {"NULL", "NULL", "", true},
      {"empty blob", "", "", true},
      {"one zero byte", "", std::string(1, '\0'), true},
      {"small blob with zero bytes", "", std::string("a\0b\xff\0", 5), true},
      {"invalid UTF-8 blob", "", "\xc3\x28\xa0\xa1", true},
      {"blob beyond one page", "", Bytes(5000, 3), true},
      {"1 MB blob", "", Bytes(1 << 20, 1), true},
      {"4 MB blob and 3 bytes", "", Bytes((4 << 20) + 3, 2), true},
      {"text", "'abc'", "", true},
      {"empty text", "''", "", true},
      {"invalid UTF-8 text", "CAST(X'C328A0' AS TEXT)", "", true},
      {"text with a zero byte", "CAST(X'610062' AS TEXT)", "", true},
      {"text beyond one page", "'" + std::string(200000, 'm') + "'", "", true},
      {"integer", "42", "", false},
      {"integer beyond 32 bits", "5000000001", "", false},
      {"real", "1.5", "", false},
  };
  for (size_t i = 0; i < std::size(forms); ++i) {
    if (forms[i].value_sql.empty())
      InsertMaskBlob(db.get(), static_cast<int>(i + 1), forms[i].blob);
    else
      InsertMask(db.get(), static_cast<int>(i + 1), forms[i].value_sql);
  }
  for (size_t i = 0; i < std::size(forms); ++i) {
    SCOPED_TRACE(forms[i].name);
    const std::u16string sql =
        u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (" + U16(std::to_string(i + 1)) + u")";
    EXPECT_EQ(ExpectSameAsPlainRead(db.get(), sql, 1, kMaskPayloads), forms[i].direct);
  }
  const int32_t n = static_cast<int32_t>(std::size(forms));
  // An id, not an index, hence the minus one in the check below. The literal 14 in the statements
  // that follow must move with it if forms are added before the numbers.
  const int32_t first_number = 14;
  ASSERT_FALSE(forms[first_number - 1].direct);
  const std::u16string no_numbers = u"SELECT * FROM SelectionMask WHERE SelectionMaskID < 14";
  // Thirteen rows match: a limit of 13 fits exactly, 16 leaves room, 3 cuts the read short, and 0
  // is the edge both reads must treat alike.
  for (int32_t max_rows : {first_number - 1, n, 3, 0}) {
    SCOPED_TRACE(max_rows);
    EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), no_numbers, max_rows, kMaskPayloads));
  }
  // Falling ids make the blob handle move backwards through the table, from row to earlier row.
  EXPECT_TRUE(ExpectSameAsPlainRead(
      db.get(), u"SELECT * FROM SelectionMask WHERE SelectionMaskID < 14 ORDER BY SelectionMaskID DESC", n,
      kMaskPayloads));
  // A number among the rows sends the whole read the plain way, from the
  // first row or after some.
  EXPECT_FALSE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM SelectionMask WHERE ImageID = 7", n,
                                     kMaskPayloads));
  // Here id 16, the real 1.5, comes first, so the direct read gives up before it has filled a
  // single row. The text also has no WHERE, which covers a tail that starts with ORDER BY.
  EXPECT_FALSE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM SelectionMask ORDER BY SelectionMaskID DESC",
                                     n, kMaskPayloads));
  // No row at all.
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM SelectionMask WHERE ImageID = 8", 4,
                                    kMaskPayloads));
  // The blocks are the cells' own: a large blob is one block of its size.
  RowValues* rows = nullptr;
  int32_t count = 1;
  // Id 7 is the 1 MB form, so the size expected below is 1048576; cell 3 is SelectionMaskInfo.
  ASSERT_EQ(db->ReadLargeBlobCommand(u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (7)",
                                     kMaskPayloads, &rows, &count),
            S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(rows[0].pColumns[3].vt, VT_BLOB);
  EXPECT_EQ(rows[0].pColumns[3].blob.nSize, 1 << 20);
  FreeBlobData(rows[0].pColumns[3].blob.pData);
  // The block was just freed on its own, so the cell is marked as holding nothing before
  // FreeRowValues goes over the row; otherwise the same block would be freed twice.
  rows[0].pColumns[3].vt = VT_NONE;
  FreeRowValues(rows, count);
}

// Two large columns per row, each blob, NULL, text or empty in turn, so the
// blob handles move over rows whose cell is no blob.
TEST(LargeBlobRead, RowsWithSeveralLargeColumnsOfMixedForms) {
  TempDir dir;
  DBPtr db = NewCatalogue(dir, "magic");
  const std::string stroke = Bytes(300000, 5), mask = Bytes(70000, 6);
  // Each pair gives stroke, then mask, with at most one @pa1 because WriteBlobCommand takes one
  // value. NULL cells return before a handle is touched: the stroke handle opened for row 1 is
  // left alone at row 2 and then moved straight to row 3.
  const char* forms[][2] = {
      {"@pa1", "NULL"}, {"NULL", "@pa1"}, {"'text'", "@pa1"}, {"@pa1", "X''"},
      {"NULL", "NULL"}, {"@pa1", "'x'"},  {"X'00'", "@pa1"},
  };
  for (size_t i = 0; i < std::size(forms); ++i) {
    // Picks the payload by the column that holds the parameter. The row with two NULLs has no
    // parameter and is simply handed the mask bytes.
    const bool stroke_bound = std::strcmp(forms[i][0], "@pa1") == 0;
    const std::string sql = "INSERT INTO MagicMask(SelectionID,ImageID,MaskID,SelectionStroke,SelectionMask,"
                            "ReferenceID) VALUES (" +
                            std::to_string(i + 1) + ",3,1," + forms[i][0] + "," + forms[i][1] + "," +
                            std::to_string(i) + ")";
    const std::string& bytes = stroke_bound ? stroke : mask;
    ASSERT_EQ(db->WriteBlobCommand(U16(sql).c_str(), bytes.data(), static_cast<int32_t>(bytes.size())), S_OK);
  }
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM MagicMask WHERE ImageID=3 AND SelectionID IN(1,2,3,4,5,6,7)",
                                    7, kMagicPayloads));
  // The first and only row has a NULL stroke, so just the mask handle is opened. The uneven
  // spacing does no harm: only the start of the tail is matched, and the rest is copied as it
  // stands.
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM MagicMask WHERE ImageID=3 AND SelectionID= 2", 1,
                                    kMagicPayloads));
}

// A payload written earlier in the open transaction reads back as written:
// changed longer, shorter, to NULL, and a row added.
TEST(LargeBlobRead, ChangesOfTheOpenTransactionReadBack) {
  TempDir dir;
  DBPtr db = NewCatalogue(dir, "txn");
  InsertMaskBlob(db.get(), 1, Bytes(100000, 1));
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  const std::u16string read_one = u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (1)";
  // Learns the columns and keeps the statement before any change, so the reads in the loop run a
  // statement that already served an older value.
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), read_one, 1, kMaskPayloads));
  // 2 MB is longer than the 100000 bytes in the row, 9000 shorter, and the last one empty.
  const std::string versions[] = {Bytes(2 << 20, 7), Bytes(9000, 8), std::string()};
  for (const std::string& bytes : versions) {
    SCOPED_TRACE(bytes.size());
    ASSERT_EQ(db->WriteBlobCommand(u"UPDATE SelectionMask SET SelectionMaskInfo = @pa1 WHERE SelectionMaskID = 1",
                                   bytes.empty() ? "" : bytes.data(), static_cast<int32_t>(bytes.size())),
              S_OK);
    // Compared with the written bytes directly, since two reads that both returned an outdated
    // value would still agree with each other.
    RowValues* rows = nullptr;
    int32_t count = 1;
    ASSERT_EQ(db->ReadLargeBlobCommand(read_one.c_str(), kMaskPayloads, &rows, &count), S_OK);
    ASSERT_EQ(count, 1);
    const ColumnValue& cell = rows[0].pColumns[3];
    ASSERT_EQ(cell.vt, VT_BLOB);
    EXPECT_EQ(std::string(static_cast<const char*>(cell.blob.pData), static_cast<size_t>(cell.blob.nSize)), bytes);
    FreeRowValues(rows, count);
    EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), read_one, 1, kMaskPayloads));
  }
  ASSERT_EQ(db->WriteSQLCommand("UPDATE SelectionMask SET SelectionMaskInfo = NULL WHERE SelectionMaskID = 1"), S_OK);
  InsertMaskBlob(db.get(), 2, Bytes(600000, 9));
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (1,2)", 2,
                                    kMaskPayloads));
  ASSERT_EQ(db->EndTransaction(), S_OK);
  // Repeats the read after the transaction has ended, when the values no longer come from
  // uncommitted changes.
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (1,2)", 2,
                                    kMaskPayloads));
}

// Texts and tables the replacement cannot reproduce are read the plain way,
// with the same result; so are failing statements, with their own statuses
// and error lines.
TEST(LargeBlobRead, OtherTextsAndTablesAreReadThePlainWay) {
  TempDir dir;
  DBPtr db = NewCatalogue(dir, "plain");
  InsertMaskBlob(db.get(), 1, Bytes(50000, 1));
  // A column named like the rowid would point the blob read at another row.
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE Odd(id INTEGER PRIMARY KEY, _rowid_ INTEGER, Data BLOB);"
                                "INSERT INTO Odd VALUES (1, 2, zeroblob(9000));"
                                "INSERT INTO Odd VALUES (2, 1, randomblob(9000));"
                                "CREATE TABLE Keyed(k INTEGER PRIMARY KEY, Data BLOB) WITHOUT ROWID;"
                                "INSERT INTO Keyed VALUES (1, randomblob(9000));"
                                "CREATE VIEW MaskView AS SELECT * FROM SelectionMask;"),
            S_OK);
  constexpr const char* kData[] = {"Data"};
  // Each descriptor breaks one condition: Data is no column of SelectionMask, so BuildPlan finds
  // nothing large in it, and the space in "Selection Mask" fails IsPlainName.
  const LargeBlobColumns odd{"Odd", kData, 1}, keyed{"Keyed", kData, 1}, view{"MaskView", kMaskColumns, 1},
      none{"SelectionMask", kData, 1}, bad_table{"Selection Mask", kMaskColumns, 1};
  struct Case {
    const char* name;
    std::u16string sql;
    const LargeBlobColumns* large;
  };
  // The cases drop out at different stages. The column list, the other table and the bare comment
  // fail the match of the text's head; the join leaves a tail starting with a comma,
  // SelectionMaskX one starting with X, and the syntax error " WHERE" without the space that must
  // follow. _rowid_ is refused by BuildPlan, the faulty condition by the compile of the caller's
  // statement, and the table without rowid by the compile of the replacement.
  const Case cases[] = {
      {"a column list", u"SELECT SelectionMaskInfo, ImageID FROM SelectionMask", &kMaskPayloads},
      {"another table named", u"SELECT * FROM SelectionMask", &kMagicPayloads},
      {"no large column in the rows", u"SELECT * FROM SelectionMask", &none},
      {"a table name that is no plain name", u"SELECT * FROM SelectionMask", &bad_table},
      {"a column named _rowid_", u"SELECT * FROM Odd WHERE id IN (1,2)", &odd},
      {"a table without rowid", u"SELECT * FROM Keyed", &keyed},
      {"a view", u"SELECT * FROM MaskView", &view},
      {"a join", u"SELECT * FROM SelectionMask, Odd", &kMaskPayloads},
      {"a missing table", u"SELECT * FROM SelectionMaskX WHERE ImageID = 7", &kMaskPayloads},
      {"a faulty condition", u"SELECT * FROM SelectionMask WHERE NoColumn = 7", &kMaskPayloads},
      {"a syntax error", u"SELECT * FROM SelectionMask WHERE", &kMaskPayloads},
      {"no statement", u"/* nothing */", &kMaskPayloads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ExpectSameAsPlainRead(db.get(), c.sql, 3, *c.large));
  }
}

// The columns learnt once per table follow the schema: a column added,
// renamed or dropped by this connection or by another one shows in the
// next read as in the plain one.
TEST(LargeBlobRead, TheColumnsFollowSchemaChanges) {
  TempDir dir;
  DBPtr db = NewCatalogue(dir, "schema");
  InsertMaskBlob(db.get(), 1, Bytes(70000, 1));
  const std::u16string sql = u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (1)";
  // Must go the direct way, as this read is what stores the columns and schema version that the
  // changes below make outdated.
  ASSERT_TRUE(ExpectSameAsPlainRead(db.get(), sql, 1, kMaskPayloads));
  // A second connection to the same file, so that a schema change also arrives from outside the
  // connection whose columns are kept.
  DBPtr other(CreateZNTinyDB());
  ASSERT_EQ(other->OpenDatabase(dir.WFile(UniqueName("schema")).c_str()), S_OK);
  struct Change {
    IZNTinyDB* by;
    const char* sql;
  };
  // The order counts: the rename needs the Extra of the first change and the drop needs the Later
  // of the second.
  const Change changes[] = {
      {db.get(), "ALTER TABLE SelectionMask ADD COLUMN Extra INTEGER DEFAULT 5"},
      {other.get(), "ALTER TABLE SelectionMask ADD COLUMN Later TEXT DEFAULT 'x'"},
      {other.get(), "ALTER TABLE SelectionMask RENAME COLUMN Extra TO Renamed"},
      {db.get(), "ALTER TABLE SelectionMask DROP COLUMN Later"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.sql);
    ASSERT_EQ(change.by->WriteSQLCommand(change.sql), S_OK);
    // The first read finds another schema version and reads the plain way.
    EXPECT_FALSE(ExpectSameAsPlainRead(db.get(), sql, 1, kMaskPayloads));
    // The failed attempt dropped the kept columns, so this read learns them anew and goes direct
    // again.
    EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), sql, 1, kMaskPayloads)) << "again";
  }
  const ReadResult last = Read(db.get(), sql, 1, &kMaskPayloads);
  // Name, kind and value of the column added as Extra with default 5 and then renamed. Looking for
  // it by content shows that the reads follow the changes rather than merely agree.
  EXPECT_NE(std::find(last.cells.begin(), last.cells.end(), "Renamed|1|5"), last.cells.end());
}

// A payload read again runs the statement kept from the read before; reads
// of ever other rows keep one such statement, not one each.
TEST(LargeBlobRead, OneStatementIsKeptForTheNextRead) {
  TempDir dir;
  DBPtr db = NewCatalogue(dir, "kept");
  // Every row has its own size, 20001 to 20012 bytes, and its own seed, so a kept statement that
  // delivered another row would show.
  for (int id = 1; id <= 12; ++id) InsertMaskBlob(db.get(), id, Bytes(20000 + id, id));
  auto sql = [](int id) {
    return u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (" + U16(std::to_string(id)) + u")";
  };
  ASSERT_TRUE(ExpectSameAsPlainRead(db.get(), sql(1), 1, kMaskPayloads));
  const StatementCache& kept = Imp(db)->TEST_Statements();
  const size_t hits = kept.TEST_Hits();
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), sql(1), 1, kMaskPayloads));
  // More than hits + 1 means at least two hits; the plain read compiles its statement without the
  // cache and adds none.
  EXPECT_GT(kept.TEST_Hits(), hits + 1) << "the read's statement and the schema version's";
  const size_t size = kept.size();
  for (int id = 2; id <= 12; ++id) EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), sql(id), 1, kMaskPayloads));
  // Each new text drops the statement kept for the previous one before it is added, so eleven
  // further reads leave the size unchanged.
  EXPECT_EQ(kept.size(), size);
  // The statement for id 1 was dropped on the way, so this read compiles it again and must still
  // go direct.
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), sql(1), 1, kMaskPayloads));
}

// A file that stores its texts as UTF-16: a text payload is converted as
// the plain read converts it.
TEST(LargeBlobRead, TextsOfAUtf16FileReadThePlainWay) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  // Starts from an empty file instead of a catalogue, because SQLite takes a new encoding only
  // before the database has content.
  ASSERT_EQ(db->OpenDatabase(dir.WFile(UniqueName("utf16")).c_str()), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("PRAGMA encoding = 'UTF-16le'"), S_OK);
  // Made by hand with the names in kMaskPayloads, since there is no catalogue here to bring the
  // table.
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE SelectionMask(id_local INTEGER PRIMARY KEY, SelectionMaskID INTEGER,"
                                " ImageID INTEGER, SelectionMaskInfo BLOB)"),
            S_OK);
  InsertMask(db.get(), 1, "'Grüße " + std::string(9000, 't') + "'");
  InsertMaskBlob(db.get(), 2, Bytes(9000, 2));
  // The type is "text" but the file is not UTF-8, so FillLargeCell gives up; the raw bytes in the
  // file would be UTF-16, not what the cell must hold.
  EXPECT_FALSE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (1)", 1,
                                     kMaskPayloads));
  // A blob has no encoding and goes direct even here. The text read before it gave up only after
  // storing the columns, so this one also covers the kept bUtf8 of false.
  EXPECT_TRUE(ExpectSameAsPlainRead(db.get(), u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (2)", 1,
                                    kMaskPayloads));
}

// The stepped row no longer loads the blob: SQLite's own memory stays well
// below the blob's size while the plain read needs all of it.
TEST(LargeBlobRead, TheRowIsSteppedWithoutLoadingTheBlob) {
  TempDir dir;
  DBPtr db = NewCatalogue(dir, "memory");
  const std::string bytes = Bytes(4 << 20, 4);
  InsertMaskBlob(db.get(), 1, bytes);
  using Highwater = sqlite3_int64 (*)(int);
  using Used = sqlite3_int64 (*)();
  // Looked up in the very library the connection uses, because the memory counters belong to that
  // loaded copy of SQLite.
  auto highwater = reinterpret_cast<Highwater>(dlsym(Imp(db)->TEST_EntryPoints().hModule, "sqlite3_memory_highwater"));
  auto used = reinterpret_cast<Used>(dlsym(Imp(db)->TEST_EntryPoints().hModule, "sqlite3_memory_used"));
  ASSERT_TRUE(highwater && used);
  auto peak_of = [&](const LargeBlobColumns* large) {
    const sqlite3_int64 start = used();
    // Passing 1 resets the high-water mark to the present use, so the peak read afterwards belongs
    // to this read and not to the insert.
    highwater(1);
    const ReadResult result =
        Read(db.get(), u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN (1)", 1, large);
    EXPECT_EQ(result.hr, S_OK);
    return highwater(0) - start;
  };
  // Also guards the next check: counters that stayed at zero would pass the upper limit but fail
  // here.
  EXPECT_GE(peak_of(nullptr), static_cast<sqlite3_int64>(bytes.size())) << "the measure sees the load";
  // The limit is 4194304 / 8 = 524288 bytes. The cell's own 4 MB block does not count, as it comes
  // from platform::AllocateBlock and not from SQLite's allocator.
  EXPECT_LT(peak_of(&kMaskPayloads), static_cast<sqlite3_int64>(bytes.size() / 8));
}

}  // namespace
}  // namespace db_test
