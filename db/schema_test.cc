/*
 * Builds real database files in temporary directories through CreateDatabase and reads them back
 * with SQL, comparing the stored statement texts, column lists and seed rows with literals written
 * out here. Later tests run a build over a file that already has content and check, through the
 * captured log and a reopened file, what was kept and what was discarded. The last test calls the
 * statement builders directly, without a database. Expected names and texts are not taken from
 * db/schema.cc, so a change to the format there has to be repeated here.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "db/schema.h"
#include "db/zn_tiny_db_imp.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace db_test {
namespace {

// Collects the first column of every row in the order of the query. A NULL becomes the text
// "<NULL>", so it shows up in a failed comparison instead of being dropped.
std::vector<std::string> Column0(IZNTinyDB* db, const char* sql) {
  std::vector<std::string> out;
  for (const Row& row : Query(db, sql)) out.push_back(row.at(0).value_or("<NULL>"));
  return out;
}

// A failed build is reported by EXPECT, which does not end the test, so the database is returned
// in either case and later checks may fail as a consequence.
DBPtr Create(const TempDir& dir, const std::string& name, int32_t kind) {
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->CreateDatabase(dir.WFile(name).c_str(), kind), S_OK);
  return db;
}

// In creation order, which ElementsAreArray compares position by position; the seed test also
// walks this list to count rows.
const char* const kCatalogueTables[] = {
    "Video",         "File",        "ImageDevelopHistoryStep", "ImageDevelopSetting",
    "VariableTable", "Stroke",      "SelectionMask",           "PlaylistOrder",
    "MagicMask",     "TrackResult", "TrackHistoryStream",      "LibraryVideo",
    "Settings",      "LUT"};

// SQLite makes no automatic index for an INTEGER PRIMARY KEY, so these are all the index rows a
// catalogue has in sqlite_master.
const char* const kCatalogueIndexes[] = {
    "idx_File_idlocal",
    "idx_File_FileName",
    "idx_File_idlocal_FileName",
    "idx_File_RobustRepresentation",
    "idx_File_FolderID",
    "idx_File_FileExtension",
    "idx_History_idlocal",
    "idx_History_ImageID",
    "idx_History_idlocal_ImageID",
    "idx_DevelopSetting_idlocal",
    "idx_DevelopSetting_HistorySettingsID",
    "idx_DevelopSetting_ImageID",
    "idx_DevelopSetting_ImageID_HasDevelopAdjustments",
    "idx_DevelopSetting_ImageID_IsBlackWhite",
    "idx_Variable_Name",
    "idx_Stroke_idlocal",
    "idx_Stroke_ImageID"};

}  // namespace

// Rows of sqlite_master get rising rowids as objects are created in a new file, so ordering by
// rowid shows the order of the build.
TEST(BuildSchema, CatalogueHasItsTablesAndIndexesInOrder) {
  TempDir dir;
  DBPtr db = Create(dir, "cat.db", DB_KIND_CATALOGUE);
  EXPECT_THAT(Column0(db.get(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
              ElementsAreArray(kCatalogueTables));
  EXPECT_THAT(Column0(db.get(), "SELECT name FROM sqlite_master WHERE type='index' ORDER BY rowid"),
              ElementsAreArray(kCatalogueIndexes));
  EXPECT_EQ(Scalar(db.get(), "PRAGMA page_size"), "4096");

  // Texts as stored, odd separators included.
  struct Stored {
    const char* name;
    const char* sql;
  };
  // The samples cover a column without type in the middle of a list ("Name , Value") and at its
  // end ("Text )"), a tab and a blank before ON, and an index over two columns.
  const Stored stored[] = {
      {"VariableTable", "CREATE TABLE VariableTable (id_local INTEGER PRIMARY KEY, Name , Value BLOB)"},
      {"Settings", "CREATE TABLE Settings (SettingType INTEGER PRIMARY KEY, Text )"},
      {"LUT", "CREATE TABLE LUT (id_local INTEGER PRIMARY KEY, Data TEXT, FilePath TEXT)"},
      {"File",
       "CREATE TABLE File (id_local INTEGER PRIMARY KEY, id_global , FileName TEXT NOT NULL, "
       "FileExtension TEXT, RobustRepresentation TEXT NOT NULL, FolderID INTEGER, LastModifiedTime "
       "TEXT)"},
      {"idx_File_FileName", "CREATE INDEX idx_File_FileName\tON File (FileName)"},
      {"idx_File_FolderID", "CREATE INDEX idx_File_FolderID\tON File (FolderID)"},
      {"idx_File_idlocal_FileName", "CREATE INDEX idx_File_idlocal_FileName ON File (id_local, FileName)"},
      {"idx_DevelopSetting_ImageID_IsBlackWhite",
       "CREATE INDEX idx_DevelopSetting_ImageID_IsBlackWhite ON ImageDevelopSetting (ImageID, "
       "IsBlackWhite)"},
  };
  for (const Stored& s : stored) {
    // Names the entry in the failure message, since the loop runs the same check for each.
    SCOPED_TRACE(s.name);
    std::string sql = "SELECT sql FROM sqlite_master WHERE name='" + std::string(s.name) + "'";
    EXPECT_EQ(Scalar(db.get(), sql.c_str()), s.sql);
  }
  // Only the two File indexes carry a tab.
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM sqlite_master WHERE instr(sql, char(9)) > 0"), "2");
}

// Besides single columns, this compares the two stored statements from their opening bracket on.
// "CREATE TABLE " has 13 characters, so after "Video" and a blank the bracket is character 20, and
// after "LibraryVideo" and a blank it is character 27.
TEST(BuildSchema, VideoAndLibraryVideoHave46ColumnsWithTheNewOnesAt42To44) {
  TempDir dir;
  DBPtr db = Create(dir, "cat.db", DB_KIND_CATALOGUE);
  for (const char* table : {"Video", "LibraryVideo"}) {
    SCOPED_TRACE(table);
    std::string pragma = std::string("PRAGMA table_info(") + table + ")";
    auto columns = Query(db.get(), pragma.c_str());
    // Must be an ASSERT: the checks below index up to columns[45] and would read past the end of a
    // shorter result.
    ASSERT_EQ(columns.size(), 46u);
    // cid counts from 0, so positions 42..44 are cids 41..43.
    EXPECT_EQ(columns[41][1], "LutID");
    EXPECT_EQ(columns[42][1], "TSIdx");
    EXPECT_EQ(columns[43][1], "TSAliasIdx");
    EXPECT_EQ(columns[44][1], "AutoToneInfoCache");
    EXPECT_EQ(columns[45][1], "AutoDenoiseInfoCache");
    // In a table_info row, field 1 is the name, 2 the declared type, 3 the NOT NULL flag and 5 the
    // place in the primary key. SQLite splits NOT NULL from the type, so FileID reports plain
    // INTEGER.
    EXPECT_EQ(columns[0][1], "id_local");
    EXPECT_EQ(columns[0][5], "1");  // the primary key
    EXPECT_EQ(columns[1][2], "");   // id_global without type
    EXPECT_EQ(columns[7][1], "FileID");
    EXPECT_EQ(columns[7][2], "INTEGER");
    EXPECT_EQ(columns[7][3], "1");  // NOT NULL
    EXPECT_EQ(columns[12][2], "TIMESTAMP");
    EXPECT_EQ(columns[23][2], "REAL");
  }
  // Same column text after the table names.
  EXPECT_EQ(Scalar(db.get(), "SELECT substr(sql, 20) = (SELECT substr(sql, 27) FROM sqlite_master "
                             "WHERE name='LibraryVideo') FROM sqlite_master WHERE name='Video'"),
            "1");
}

TEST(BuildSchema, CatalogueSeedRowsAreTheOnlyRows) {
  TempDir dir;
  DBPtr db = Create(dir, "cat.db", DB_KIND_CATALOGUE);
  auto rows = Query(db.get(), "SELECT id_local, Name, Value, typeof(Value) FROM VariableTable ORDER BY id_local");
  ASSERT_EQ(rows.size(), 3u);
  // The type is checked as well as the text: the counter was inserted as a bare number, and the
  // BLOB column left it an integer.
  EXPECT_THAT(rows[0], ElementsAre("1", "LocalID_Counter", "1", "integer"));
  EXPECT_EQ(rows[1][0], "2");
  EXPECT_EQ(rows[1][1], "DB_GUID");
  // Guards the dereferences below, which need a value that is not NULL.
  ASSERT_TRUE(rows[1][2].has_value());
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
  EXPECT_EQ(rows[1][2]->size(), 38u);
  EXPECT_EQ(rows[1][2]->front(), '{');
  EXPECT_EQ(rows[1][2]->back(), '}');
  EXPECT_EQ(rows[1][3], "text");
  EXPECT_THAT(rows[2], ElementsAre("3", "Version", "2.0", "text"));
  EXPECT_EQ(Scalar(db.get(), "SELECT Value FROM VariableTable WHERE Name='Version'"), "2.0");

  for (const char* table : kCatalogueTables) {
    // VariableTable holds the three seed rows checked above; the other 13 tables must be empty.
    if (std::string(table) == "VariableTable") continue;
    std::string count = std::string("SELECT count(*) FROM ") + table;
    EXPECT_EQ(Scalar(db.get(), count.c_str()), "0") << table;
  }
  // The build ended its transaction: another connection sees everything.
  DBPtr reader(CreateZNTinyDB());
  ASSERT_EQ(reader->OpenDatabase(dir.WFile("cat.db").c_str()), S_OK);
  EXPECT_EQ(Scalar(reader.get(), "SELECT count(*) FROM VariableTable"), "3");
}

// Both files come from the same process one right after the other, so a fixed or reused GUID would
// show up here.
TEST(BuildSchema, EachCatalogueGetsItsOwnGuid) {
  TempDir dir;
  DBPtr first = Create(dir, "a.db", DB_KIND_CATALOGUE);
  DBPtr second = Create(dir, "b.db", DB_KIND_CATALOGUE);
  const char* sql = "SELECT Value FROM VariableTable WHERE Name='DB_GUID'";
  EXPECT_NE(Scalar(first.get(), sql), Scalar(second.get(), sql));
}

// Runs the same checks for both thumbnail kinds. The expected texts contain "PRIMARY KEY ,"
// because the declared type ends in a blank. Unlike a catalogue, these files get one seed row,
// with id 1.
TEST(BuildSchema, ThumbnailKinds) {
  struct Case {
    int32_t kind;
    const char* data_table;
    const char* data_sql;
    std::vector<std::string> indexes;
  };
  const Case cases[] = {
      {DB_KIND_THUMBNAIL, "Thumbnail",
       "CREATE TABLE Thumbnail (id_local INTEGER PRIMARY KEY , ImageID INTEGER, Color , Width , "
       "Height , Quality , JpegRawData BLOB, JpegSize INTEGER)",
       {"idx_Thumbnail_ImageID", "idx_Thumbnail_ImageID_Quality"}},
      {DB_KIND_THUMBNAIL_METADATA, "ThumbnailMetadata",
       "CREATE TABLE ThumbnailMetadata (id_local INTEGER PRIMARY KEY , ImageID INTEGER, Color , "
       "Width , Height , Quality )",
       {"idx_ThumbnailMetadata_ImageID", "idx_ThumbnailMetadata_ImageID_Quality"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new directory for each case, so the second kind does not build over the first one's
    // thumb.db.
    TempDir dir;
    DBPtr db = Create(dir, "thumb.db", c.kind);
    EXPECT_THAT(Column0(db.get(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
                ElementsAre(c.data_table, "VariableTable"));
    EXPECT_THAT(Column0(db.get(), "SELECT name FROM sqlite_master WHERE type='index' ORDER BY rowid"),
                ElementsAreArray(c.indexes));
    std::string sql = std::string("SELECT sql FROM sqlite_master WHERE name='") + c.data_table + "'";
    EXPECT_EQ(Scalar(db.get(), sql.c_str()), c.data_sql);
    EXPECT_EQ(Scalar(db.get(), "PRAGMA page_size"), "4096");
    auto rows = Query(db.get(), "SELECT id_local, Name, Value FROM VariableTable");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_THAT(rows[0], ElementsAre("1", "Version", "2.0"));
  }
}

// The inner block destroys the first database object before a second one builds over the same
// file. The LUT row and the GUID are remembered from the first build; finding both afterwards
// shows that the file was neither emptied nor seeded again.
TEST(BuildSchema, CatalogueOverAnExistingCatalogueFailsAndChangesNothing) {
  TempDir dir;
  std::string guid;
  {
    DBPtr db = Create(dir, "cat.db", DB_KIND_CATALOGUE);
    ASSERT_EQ(db->WriteSQLCommand("INSERT INTO LUT (id_local, Data) VALUES (5, 'kept')"), S_OK);
    guid = Scalar(db.get(), "SELECT Value FROM VariableTable WHERE id_local=2");
  }
  DBPtr db(CreateZNTinyDB());
  LogCapture capture;
  EXPECT_EQ(db->CreateDatabase(dir.WFile("cat.db").c_str(), DB_KIND_CATALOGUE), E_FAIL);
  std::string log = capture.Stop();
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Error SQL : CREATE TABLE Video (id_local INTEGER PRIMARY KEY, "));
  EXPECT_THAT(log, HasSubstr("table Video already exists"));
  // Video is the first table, so no statement for File in the log means the build stopped at the
  // first failure.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("CREATE TABLE File")));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Close database : cat\n"));
  // Starts with a character other than the terminator, so the empty text found below must have
  // been written by GetDatabasePath. An empty path shows that the failed build left no database
  // open.
  char16_t path[8] = {u'x'};
  EXPECT_EQ(db->GetDatabasePath(path, 8), S_OK);
  EXPECT_EQ(path[0], u'\0');

  // The same object is used again, which also shows that it can open a file after a failed build.
  ASSERT_EQ(db->OpenDatabase(dir.WFile("cat.db").c_str()), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM sqlite_master WHERE type='table'"), "14");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM sqlite_master WHERE type='index'"), "17");
  EXPECT_EQ(Scalar(db.get(), "SELECT Data FROM LUT WHERE id_local=5"), "kept");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM VariableTable"), "3");
  EXPECT_EQ(Scalar(db.get(), "SELECT Value FROM VariableTable WHERE id_local=2"), guid);
}

TEST(BuildSchema, FailedCatalogueBuildLeavesNoneOfItsTables) {
  // The last table of the build already exists, so thirteen tables are made
  // before it fails; closing without END discards them.
  TempDir dir;
  {
    // This kind has no tables, so the file starts out empty and the LUT table below is the only
    // thing in it.
    DBPtr db = Create(dir, "half.db", DB_KIND_NO_SCHEMA);
    ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE LUT (x)"), S_OK);
  }
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->CreateDatabase(dir.WFile("half.db").c_str(), DB_KIND_CATALOGUE), E_FAIL);
  ASSERT_EQ(db->OpenDatabase(dir.WFile("half.db").c_str()), S_OK);
  // The query has no type filter, so a leftover index would show up here as well as a leftover
  // table.
  EXPECT_THAT(Column0(db.get(), "SELECT name FROM sqlite_master"), ElementsAre("LUT"));
}

// The returned database is not kept, so it is destroyed at the end of that statement, before the
// second build starts.
TEST(BuildSchema, ThumbnailOverAnExistingThumbnailFailsOnTheVersionRow) {
  TempDir dir;
  Create(dir, "thumb.db", DB_KIND_THUMBNAIL);
  DBPtr db(CreateZNTinyDB());
  LogCapture capture;
  EXPECT_EQ(db->CreateDatabase(dir.WFile("thumb.db").c_str(), DB_KIND_THUMBNAIL), E_FAIL);
  std::string log = capture.Stop();
  // Table and index failures were passed over; the Version insert was not.
  EXPECT_THAT(log, HasSubstr("table Thumbnail already exists"));
  // This is the last index of the list, so its message shows that the build went on after the
  // tables had failed.
  EXPECT_THAT(log, HasSubstr("index idx_Thumbnail_ImageID_Quality already exists"));
  EXPECT_THAT(log, HasSubstr("UNIQUE constraint failed: VariableTable.id_local"));
  // The failed Version insert returns before EndTransaction, so the log has no line for it, and
  // the row counted below is the one from the first build.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Enter END TRANSACTION")));
  ASSERT_EQ(db->OpenDatabase(dir.WFile("thumb.db").c_str()), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM VariableTable"), "1");
}

TEST(BuildSchema, ThumbnailBuildPassesOverAForeignTable) {
  // A file that already holds a Thumbnail table of another shape still gets
  // VariableTable, the indexes that fit, and its Version row.
  TempDir dir;
  {
    DBPtr db = Create(dir, "t.db", DB_KIND_NO_SCHEMA);
    // ImageID and Quality are exactly the columns the two thumbnail indexes name, so both can be
    // created on this table although its other columns are missing.
    ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE Thumbnail (ImageID, Quality)"), S_OK);
  }
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->CreateDatabase(dir.WFile("t.db").c_str(), DB_KIND_THUMBNAIL), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM sqlite_master WHERE type='index'"), "2");
  EXPECT_EQ(Scalar(db.get(), "SELECT Value FROM VariableTable WHERE id_local=1"), "2.0");
}

// Uses small records made by hand, so a fault in joining names, types and separators shows apart
// from the real lists. The column without type gives "a ," and the tab must come through
// unchanged.
TEST(SchemaTables, StatementTextsFollowTheRecords) {
  const db_schema::ColumnDef columns[] = {{u"a", u""}, {u"b", u"INTEGER NOT NULL"}};
  const db_schema::TableDef table{u"T", 2, columns};
  EXPECT_EQ(db_schema::CreateTableStatement(table), u"CREATE TABLE T (a , b INTEGER NOT NULL)");
  const db_schema::IndexDef index{u"idx", u"\t", u"T", u"a, b"};
  EXPECT_EQ(db_schema::CreateIndexStatement(index), u"CREATE INDEX idx\tON T (a, b)");
  EXPECT_EQ(db_schema::TablesOfKind(DB_KIND_CATALOGUE).size(), 14u);
  EXPECT_EQ(db_schema::IndexesOfKind(DB_KIND_CATALOGUE).size(), 17u);
  EXPECT_TRUE(db_schema::TablesOfKind(DB_KIND_NO_SCHEMA).empty());
  // 9 is not a kind at all and has to take the default branch, just like the kind without a
  // schema.
  EXPECT_TRUE(db_schema::IndexesOfKind(9).empty());
}

}  // namespace db_test
