#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/db_test_util.h"
#include "db/zn_tiny_db_imp.h"
#include "views/zn_tiny_view.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace db_test {
namespace {

CZNTinyDB* Imp(IZNTinyDB* db) { return static_cast<CZNTinyDB*>(db); }

std::u16string PathOf(IZNTinyDB* db) {
  char16_t buffer[300] = {};
  EXPECT_EQ(db->GetDatabasePath(buffer, 300), S_OK);
  return buffer;
}

}  // namespace

TEST(CZNTinyDB, OpeningTheOpenPathAgainKeepsTheConnection) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  std::u16string path = dir.WFile("proj.db");
  ASSERT_EQ(db->OpenDatabase(path.c_str()), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  sqlite3* connection = Imp(db.get())->TEST_Connection();
  ASSERT_NE(connection, nullptr);

  LogCapture capture;
  EXPECT_EQ(db->OpenDatabase(path.c_str()), S_OK);
  std::string log = capture.Stop();
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] OpenDatabase(" + dir.File("proj.db") + ")\n"));
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] Open the same DB, ignore it!!\n"));
  EXPECT_THAT(log, Not(HasSubstr("Close database")));
  EXPECT_EQ(Imp(db.get())->TEST_Connection(), connection);

  // The comparison is exact: another spelling of the same file reopens it.
  std::u16string other_spelling = U16(dir.path() + "/./proj.db");
  LogCapture reopen;
  EXPECT_EQ(db->OpenDatabase(other_spelling.c_str()), S_OK);
  EXPECT_THAT(reopen.Stop(), HasSubstr("[CZNTinyDB] Close database : proj\n"));
  EXPECT_EQ(PathOf(db.get()), other_spelling);
}

TEST(CZNTinyDB, OpeningAnotherPathClosesTheFirst) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  ASSERT_EQ(db->OpenDatabase(dir.WFile("first.db").c_str()), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE only_in_first (a)"), S_OK);

  LogCapture capture;
  EXPECT_EQ(db->OpenDatabase(dir.WFile("second.sqlite").c_str()), S_OK);
  std::string log = capture.Stop();
  size_t close_at = log.find("[CZNTinyDB] Close database : first\n");
  size_t open_at = log.find("[CZNTinyDB] Open database : " + dir.File("second.sqlite") + "\n");
  ASSERT_NE(close_at, std::string::npos) << log;
  ASSERT_NE(open_at, std::string::npos) << log;
  EXPECT_LT(close_at, open_at);
  EXPECT_EQ(PathOf(db.get()), dir.WFile("second.sqlite"));
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM sqlite_master"), "0");
  // The base name in the statement lines is the new file's.
  LogCapture statement;
  db->ReadSQLCommand("SELECT 1", nullptr, nullptr);
  EXPECT_THAT(statement.Stop(), HasSubstr("[CZNTinyDB] Enter ReadSQLCommand - second\n"));
}

TEST(CZNTinyDB, CloseTwiceFailsTheSecondTime) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  EXPECT_EQ(db->CloseDatabase(), E_FAIL);
  ASSERT_EQ(db->OpenDatabase(dir.WFile("a.b.db").c_str()), S_OK);
  LogCapture capture;
  EXPECT_EQ(db->CloseDatabase(), S_OK);
  EXPECT_EQ(db->CloseDatabase(), E_FAIL);
  std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "[CZNTinyDB] Close database : a.b\n"), 1);
  EXPECT_EQ(PathOf(db.get()), u"");
  EXPECT_EQ(Imp(db.get())->TEST_Connection(), nullptr);
  // Closed objects can be opened again.
  EXPECT_EQ(db->OpenDatabase(dir.WFile("a.b.db").c_str()), S_OK);
}

TEST(CZNTinyDB, GetDatabasePathCases) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  char16_t buffer[300];

  // Closed: an empty text.
  buffer[0] = u'x';
  EXPECT_EQ(db->GetDatabasePath(buffer, 300), S_OK);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(db->GetDatabasePath(nullptr, 300), E_POINTER);
  EXPECT_EQ(db->GetDatabasePath(buffer, 0), E_INVALIDARG);

  std::u16string path = dir.WFile("proj.db");
  ASSERT_EQ(db->OpenDatabase(path.c_str()), S_OK);
  const uint32_t length = static_cast<uint32_t>(path.size());
  struct Case {
    uint32_t capacity;
    HRESULT status;
    bool full;  // the path, else an empty text
  };
  const Case cases[] = {
      {length + 1, S_OK, true},
      {300, S_OK, true},
      {length, E_INVALIDARG, false},
      {1, E_INVALIDARG, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(db->GetDatabasePath(buffer, c.capacity), c.status);
    EXPECT_EQ(std::u16string(buffer), c.full ? path : u"");
    // Nothing is written past the text and its NUL.
    EXPECT_EQ(buffer[c.full ? length + 1 : 1], u'x');
  }
  buffer[0] = u'x';
  EXPECT_EQ(db->GetDatabasePath(buffer, 0), E_INVALIDARG);
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(db->GetDatabasePath(nullptr, 300), E_POINTER);
}

TEST(CZNTinyDB, OverlongPathsAndNamesAreRefusedWithoutTouchingTheOpenDatabase) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  std::u16string path = dir.WFile("keep.db");
  ASSERT_EQ(db->OpenDatabase(path.c_str()), S_OK);

  // A folder that brings the full path to exactly 259 characters.
  std::string folder = dir.path() + "/";
  const size_t name_length = 5;  // "x.db" plus the "/" before it
  folder += std::string(259 - folder.size() - name_length, 'f');
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::string longest = folder + "/x.db";
  ASSERT_EQ(longest.size(), 259u);

  struct Case {
    std::u16string path;
    HRESULT status;
  };
  const Case cases[] = {
      {U16(folder + "/xy.db"), E_INVALIDARG},                     // 260 characters
      {U16(std::string(256, 'n') + ".db"), E_INVALIDARG},         // file name of 256
      {U16(dir.path() + "/" + std::string(300, 'p')), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    LogCapture capture;
    EXPECT_EQ(db->OpenDatabase(c.path.c_str()), c.status);
    std::string log = capture.Stop();
    EXPECT_THAT(log, HasSubstr("is too long"));
    EXPECT_THAT(log, Not(HasSubstr("Close database")));
    EXPECT_EQ(PathOf(db.get()), path);
  }
  EXPECT_EQ(db->WriteSQLCommand("CREATE TABLE still_open (a)"), S_OK);

  EXPECT_EQ(db->OpenDatabase(U16(longest).c_str()), S_OK);
  EXPECT_EQ(PathOf(db.get()), U16(longest));
  // A 255-character name passes the check; here the missing folder then
  // fails the open itself.
  std::u16string name255 = U16("q/" + std::string(255, 'n'));
  ASSERT_LE(name255.size(), 259u);
  EXPECT_EQ(db->OpenDatabase(name255.c_str()), E_ACCESSDENIED);
  EXPECT_EQ(db->OpenDatabase(nullptr), E_POINTER);
}

TEST(CZNTinyDB, FailedOpenLeavesTheObjectClosed) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  LogCapture capture;
  std::u16string path = dir.WFile("no/such/folder/a.db");
  // CANTOPEN maps to the access status, passed on unchanged by CreateDatabase.
  EXPECT_EQ(db->CreateDatabase(path.c_str(), DB_KIND_CATALOGUE), E_ACCESSDENIED);
  std::string log = capture.Stop();
  EXPECT_THAT(log, HasSubstr("[CZNTinyDB] SQLITE Access or I/O problems (err = 14)!!"));
  EXPECT_THAT(log, Not(HasSubstr("Enter BEGIN TRANSACTION")));
  EXPECT_EQ(PathOf(db.get()), u"");
  EXPECT_EQ(db->CloseDatabase(), E_FAIL);
  EXPECT_EQ(db->WriteSQLCommand("SELECT 1"), E_FAIL);
}

TEST(CZNTinyDB, KindsWithoutSchemaOpenAndBuildNothing) {
  for (int32_t kind : {3, 7, -1}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    DBPtr db(CreateZNTinyDB());
    LogCapture capture;
    EXPECT_EQ(db->CreateDatabase(dir.WFile("plain.db").c_str(), kind), S_OK);
    std::string log = capture.Stop();
    EXPECT_THAT(log, Not(HasSubstr("WriteSQLCommand")));
    EXPECT_EQ(PathOf(db.get()), dir.WFile("plain.db"));
    EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM sqlite_master"), "0");
  }
}

TEST(CZNTinyDB, LastReleaseDestroysAndClosesAForgottenDatabase) {
  TempDir dir;
  IZNTinyDB* db = CreateZNTinyDB();
  ASSERT_EQ(db->OpenDatabase(dir.WFile("ref.db").c_str()), S_OK);
  db->AddRef();
  LogCapture capture;
  db->Release();
  EXPECT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  db->Release();
  std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "[CZNTinyDB] Close database : ref\n"), 1);

  // The file is whole and free for the next opener.
  DBPtr again(CreateZNTinyDB());
  ASSERT_EQ(again->OpenDatabase(dir.WFile("ref.db").c_str()), S_OK);
  EXPECT_EQ(Scalar(again.get(), "SELECT name FROM sqlite_master"), "t");
  EXPECT_EQ(again->WriteSQLCommand("INSERT INTO t VALUES (1)"), S_OK);
}

TEST(CZNTinyDB, ViewsReadThroughTheDatabase) {
  TempDir dir;
  DBPtr db(CreateZNTinyDB());
  ASSERT_EQ(db->OpenDatabase(dir.WFile("v.db").c_str()), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (a); INSERT INTO t VALUES (7); INSERT INTO t VALUES (8)"),
            S_OK);
  ViewPtr view(db->CreateView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Query(u"SELECT a FROM t ORDER BY a"), S_OK);
  int32_t rows = 0;
  EXPECT_EQ(view->GetRowCount(&rows), S_OK);
  EXPECT_EQ(rows, 2);
  int32_t value = 0;
  EXPECT_EQ(view->GetInt(1, u"a", &value), S_OK);
  EXPECT_EQ(value, 8);
  ViewExPtr keyed(db->CreateViewEx());
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->SelectKeys(u"t", u"a", nullptr), S_OK);
  int32_t keys = 0;
  EXPECT_EQ(keyed->GetKeyCount(&keys), S_OK);
  EXPECT_EQ(keys, 2);
}

// The workers of one manager share its database object: a close on one
// thread must wait for the statements of the others, and wide statements
// converted at the same time must not share one buffer.
TEST(CZNTinyDB, OperationsOnSeveralThreadsTakeTurns) {
  TempDir dir;
  const std::u16string path = dir.WFile("shared.db");
  DBPtr db(CreateZNTinyDB());
  ASSERT_EQ(db->OpenDatabase(path.c_str()), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"), S_OK);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(db->WriteSQLCommand(("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v')").c_str()),
              S_OK);
  }
  auto count_rows = [](void* context, int, char** argv, char**) {
    *static_cast<std::string*>(context) = argv[0] ? argv[0] : "";
    return 0;
  };
  // Each statement, wide or narrow, counts all 20 rows or finds the database
  // closed; a garbled text or a torn-down connection shows as anything else.
  const std::u16string wide_reads[] = {u"SELECT count(*) FROM t WHERE k >= 0",
                                       u"SELECT count(*) FROM t WHERE v = 'v' AND k < 1000"};
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; i < 400 && !stop; ++i) {
        std::string got;
        HRESULT hr = r == 2 ? db->ReadSQLCommand("SELECT count(*) FROM t", count_rows, &got)
                            : db->ReadSQLCommand(wide_reads[r].c_str(), count_rows, &got);
        if (hr == S_OK ? got != "20" : hr != E_FAIL) bad++;
        hr = db->WriteSQLCommand(u"UPDATE t SET v = 'v' WHERE k = 3");
        if (hr != S_OK && hr != E_FAIL) bad++;
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(db->CloseDatabase(), S_OK);
    EXPECT_EQ(db->OpenDatabase(path.c_str()), S_OK);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "20");
}

// A worker opens, checks and closes one catalogue after another. The page
// cache the check fills is freed at each close; the next open on the same
// thread finds that memory again instead of faulting it in page by page.
TEST(CZNTinyDB, ReopeningOnTheSameThreadFaultsInNoNewPageCache) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps memory its own way";
#endif
  TempDir dir;
  const std::u16string path = dir.WFile("pages.db");
  {
    DBPtr db(CreateZNTinyDB());
    ASSERT_EQ(db->OpenDatabase(path.c_str()), S_OK);
    ASSERT_EQ(db->WriteSQLCommand("CREATE TABLE t (b BLOB)"), S_OK);
    for (int i = 0; i < 24; ++i)
      ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (randomblob(65536))"), S_OK);
  }
  const long pages = static_cast<long>(std::filesystem::file_size(dir.File("pages.db")) / 4096);
  std::vector<long> faults;
  std::thread([&] {
    DBPtr db(CreateZNTinyDB());
    for (int round = 0; round < 3; ++round) {
      rusage before = {}, after = {};
      getrusage(RUSAGE_THREAD, &before);
      if (db->OpenDatabase(path.c_str()) != S_OK || db->QuickCheck() != S_OK) return;
      db->CloseDatabase();
      getrusage(RUSAGE_THREAD, &after);
      faults.push_back(after.ru_minflt - before.ru_minflt);
    }
  }).join();
  ASSERT_EQ(faults.size(), 3u) << "the file did not open and check";
  EXPECT_LT(faults[2], pages / 8) << "first round " << faults[0] << ", " << pages << " pages";
}

// Once asked, a connection reads through a mapping of the file, which must
// follow what another connection does to the file between its reads: grow
// it past the mapped size, rewrite a value in place, shrink it (a read past
// a truncated mapping ends the process). A new connection is not mapped
// until asked again.
TEST(CZNTinyDB, ReadsThroughTheMappingFollowTheFileAsAnotherConnectionChangesIt) {
  TempDir dir;
  const std::u16string path = U16(dir.File("mapped" + std::to_string(::getpid()) + ".db"));
  DBPtr writer(CreateZNTinyDB());
  ASSERT_EQ(writer->CreateDatabase(path.c_str(), DB_KIND_NO_SCHEMA), S_OK);
  ASSERT_EQ(writer->WriteSQLCommand("CREATE TABLE b (id INTEGER PRIMARY KEY, data BLOB)"), S_OK);
  DBPtr reader(CreateZNTinyDB());
  reader->MapFileForReads();  // nothing open: nothing to map
  ASSERT_EQ(reader->OpenDatabase(path.c_str()), S_OK);
  const std::string unmapped = Scalar(reader.get(), "PRAGMA mmap_size");
  ASSERT_NE(unmapped, "268435456");
  reader->MapFileForReads();
  reader->MapFileForReads();  // asking again is harmless
  EXPECT_EQ(Scalar(reader.get(), "PRAGMA mmap_size"), "268435456");
  EXPECT_EQ(Scalar(writer.get(), "PRAGMA mmap_size"), unmapped);  // only who asked

  // Each id's blob: `size` bytes of one value.
  auto store = [&](int id, size_t size, uint8_t value) {
    const std::vector<uint8_t> bytes(size, value);
    const std::u16string sql = u"INSERT OR REPLACE INTO b (id, data) VALUES (" +
                               U16(std::to_string(id)) + u", @pa1)";
    ASSERT_EQ(writer->WriteBlobCommand(sql.c_str(), bytes.data(), static_cast<int32_t>(size)), S_OK);
  };
  // What the reader finds: id to (size, every byte equal to the first ?).
  auto read = [&]() {
    std::map<int32_t, std::pair<int32_t, int>> found;
    RowValues* rows = nullptr;
    int32_t count = 100;
    EXPECT_EQ(reader->ReadBlobCommand(u"SELECT id, data FROM b ORDER BY id", &rows, &count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
      const ColumnValue& blob = rows[i].pColumns[1];
      const auto* data = static_cast<const uint8_t*>(blob.blob.pData);
      int value = blob.blob.nSize > 0 ? data[0] : -1;
      for (int32_t k = 0; k < blob.blob.nSize; ++k)
        if (data[k] != data[0]) value = -2;
      found[rows[i].pColumns[0].nValue] = {blob.blob.nSize, value};
    }
    FreeRowValues(rows, count);
    return found;
  };
  using Found = std::map<int32_t, std::pair<int32_t, int>>;

  store(1, 20000, 1);
  EXPECT_EQ(read(), (Found{{1, {20000, 1}}}));
  store(2, 3 << 20, 2);  // the file grows well past what was mapped
  store(1, 20000, 7);    // rewritten in place
  EXPECT_EQ(read(), (Found{{1, {20000, 7}}, {2, {3 << 20, 2}}}));
  ASSERT_EQ(writer->WriteSQLCommand("DELETE FROM b WHERE id = 2"), S_OK);
  ASSERT_EQ(writer->WriteSQLCommand("VACUUM"), S_OK);  // and shrinks below it
  EXPECT_LT(std::filesystem::file_size(dir.File("mapped" + std::to_string(::getpid()) + ".db")),
            1u << 20);
  EXPECT_EQ(read(), (Found{{1, {20000, 7}}}));
  store(3, 50000, 3);
  EXPECT_EQ(read(), (Found{{1, {20000, 7}}, {3, {50000, 3}}}));

  ASSERT_EQ(reader->CloseDatabase(), S_OK);
  ASSERT_EQ(reader->OpenDatabase(path.c_str()), S_OK);
  EXPECT_EQ(Scalar(reader.get(), "PRAGMA mmap_size"), unmapped);
  reader->MapFileForReads();
  EXPECT_EQ(Scalar(reader.get(), "PRAGMA mmap_size"), "268435456");
  EXPECT_EQ(read(), (Found{{1, {20000, 7}}, {3, {50000, 3}}}));
}

TEST(CreateGuidString, RegistryFormAndFresh) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    std::u16string guid = CreateGuidString();
    ASSERT_EQ(guid.size(), 38u);
    std::string narrow(guid.begin(), guid.end());
    EXPECT_TRUE(std::regex_match(narrow, form)) << narrow;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}


// A result file: the same file as CreateDatabase makes; only a new file,
// written with the trace off, keeps its journal in memory.
TEST(CreateOutputDatabase, StoresWhatCreateDatabaseStoresAndKeepsANewFilesJournalInMemory) {
  auto schema_of = [](IZNTinyDB* db) {
    std::vector<Row> rows =
        Query(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
    for (Row& row : Query(db, "SELECT id_local, Name, Value FROM VariableTable WHERE Name <> 'DB_GUID' "
                              "ORDER BY id_local"))
      rows.push_back(row);
    rows.push_back({Scalar(db, "PRAGMA page_size")});
    return rows;
  };
  TempDir dir;
  DBPtr reference(CreateZNTinyDB());
  const std::u16string reference_path = U16(dir.File("reference" + std::to_string(::getpid()) + ".db"));
  ASSERT_EQ(reference->CreateDatabase(reference_path.c_str(), DB_KIND_CATALOGUE), S_OK);
  const auto expected = schema_of(reference.get());
  ASSERT_GT(expected.size(), 30u);
  reference.reset();

  struct Case {
    const char* name;
    bool traced;
    bool exists;  // the file is there before
    HRESULT created;
    bool journal_on_disk;
  } const cases[] = {
      {"new file", false, false, S_OK, false},
      {"new file, traced", true, false, S_OK, true},
      {"existing file", false, true, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        dir.File(std::string("result ") + c.name + " " + std::to_string(::getpid()) + ".db");
    if (c.exists) {
      DBPtr other(CreateZNTinyDB());
      ASSERT_EQ(other->CreateDatabase(U16(path).c_str(), DB_KIND_CATALOGUE), S_OK);
      ASSERT_EQ(other->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (1, 1)"), S_OK);
    }
    DBPtr db(CreateZNTinyDB());
    std::optional<LogCapture> capture;
    if (c.traced) capture.emplace();
    ASSERT_EQ(db->CreateOutputDatabase(U16(path).c_str(), DB_KIND_CATALOGUE), c.created);
    if (FAILED(c.created)) {
      // As CreateDatabase: the file is left as it was.
      DBPtr check(CreateZNTinyDB());
      ASSERT_EQ(check->OpenDatabase(U16(path).c_str()), S_OK);
      EXPECT_EQ(Scalar(check.get(), "SELECT count(*) FROM Video"), "1");
      continue;
    }
    EXPECT_EQ(schema_of(db.get()), expected);
    ASSERT_EQ(db->BeginTransaction(), S_OK);
    ASSERT_EQ(db->WriteSQLCommand("INSERT INTO Video (id_local, FileID) VALUES (5, 1)"), S_OK);
    EXPECT_EQ(std::filesystem::exists(path + "-journal"), c.journal_on_disk);
    ASSERT_EQ(db->EndTransaction(), S_OK);
    EXPECT_EQ(db->CloseDatabase(), S_OK);
    if (capture) capture->Stop();
    DBPtr check(CreateZNTinyDB());
    ASSERT_EQ(check->OpenDatabase(U16(path).c_str()), S_OK);
    EXPECT_EQ(check->QuickCheck(), S_OK);
    EXPECT_EQ(Scalar(check.get(), "SELECT count(*) FROM Video WHERE id_local = 5"), "1");
    EXPECT_EQ(Scalar(check.get(), "PRAGMA journal_mode"), "delete");
  }
}

}  // namespace db_test
