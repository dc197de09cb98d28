// The database layer against SQLite used directly, in one run, tracing off:
//
//  (a) WriteSQLCommand and ReadSQLCommand (wide statements, as the tasks
//      send them) against sqlite3_exec of the same UTF-8 statements on a
//      connection of the same library. Goal: at most 1.2x.
//  (b) CopyTableResult of the Video rows of one catalogue into another
//      against one prepared INSERT reused with bind/step/reset over the same
//      query. Goal: at most 2x.
//
//  (c) Reading a 1 MB selection mask: ReadLargeBlobCommand (the blob read
//      straight into its block) and ReadBlobCommand (the row loads the blob,
//      the cell copies it) against prepare/step/sqlite3_column_blob, which
//      loads it once as every reader of SQLite does. Goal: at most 1.2x.
//
//  (d) One read of 500 images of 20 KB, the two forms against the same
//      statement stepped directly.
//
//   bench_db [--rows N] [--statements N] [--rounds N]
//
// Both sides of each pair run alternately for the given rounds; the best
// round of each side is compared.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/zn_tiny_db.h"
#include "diag/log.h"
#include "platform/utf.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock just before and just after `work`, so only what sits inside the lambda is
// measured; setup and checks a caller wants left out must stay outside it. The steady clock never
// runs backwards, so a change of the system time cannot spoil a round.
double Seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Unlike assert it runs in every build, so the calls under test can stand in its argument and are
// still made. On failure the process ends with status 1 and no later figure is printed.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_db: %s failed\n", what);
    std::exit(1);
  }
}

// The schema holds its names as UTF-16, while the statements built here for SQLite are UTF-8.
std::string Narrow(const char16_t* text) { return platform::Utf16ToUtf8(text); }

struct Options {
  int rows = 100000;
  int statements = 20000;
  int rounds = 3;
};

// Reads the arguments as pairs of name and value. An unknown name is skipped with its value, and a
// last name without a value is ignored: `--rows 500 --rounds` gives argc 4, so the loop stops at i
// = 3 and rounds stays 3.
Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rows"))
      options.rows = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--statements"))
      options.statements = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      options.rounds = std::atoi(argv[i + 1]);
  }
  return options;
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the generated name over the six X in place, so the pattern must be a string
    // of its own that can be modified.
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_db-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    m_path = pattern;
  }
  ~TempFolder() {
    // The overload with an error code reports a failed removal through `ec` instead of throwing,
    // as an exception leaving a destructor would terminate the program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Closes the database before giving up the reference. Calling reset() on a DBPtr therefore closes
// the file at once, which the benchmarks use before they fill or copy that file through another
// connection.
struct DBDeleter {
  void operator()(IZNTinyDB* db) const {
    db->CloseDatabase();
    db->Release();
  }
};
using DBPtr = std::unique_ptr<IZNTinyDB, DBDeleter>;

DBPtr CreateCatalogue(const std::string& path) {
  // Removes the file of an earlier round, so that each call starts with an empty catalogue. A file
  // that does not exist is no error here: remove then just returns false.
  std::filesystem::remove(path);
  DBPtr db(CreateZNTinyDB());
  Check(db->CreateDatabase(platform::Utf8ToUtf16(path).c_str(), DB_KIND_CATALOGUE) == S_OK,
        "CreateDatabase");
  return db;
}

DBPtr OpenLayer(const std::string& path) {
  DBPtr db(CreateZNTinyDB());
  Check(db->OpenDatabase(platform::Utf8ToUtf16(path).c_str()) == S_OK, "OpenDatabase");
  return db;
}

// Returns a bare handle that the caller must close, after finalizing its statements. sqlite3_open
// creates a missing file, so a wrong path shows only later, when a statement finds no table.
sqlite3* OpenDirect(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
  return db;
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench_db: %s: %s\n", sql, error ? error : "");
    std::exit(1);
  }
}

const db_schema::TableDef& VideoTable() {
  for (const auto& table : db_schema::TablesOfKind(DB_KIND_CATALOGUE))
    if (std::u16string_view(table.pwzName) == u"Video") return table;
  Check(false, "Video table");
  // Not reached, since Check(false) exits, but the compiler cannot see that, and without it the
  // function would seem to end without returning a reference.
  std::abort();
}

// Video rows as an editor's catalogue holds them: most columns set, a few
// caches empty, mark-in and mark-out missing on every tenth clip.
void FillVideo(const std::string& path, int rows) {
  sqlite3* db = OpenDirect(path);
  const auto& video = VideoTable();
  std::string names, marks;
  // Builds the column list and one placeholder per column from the same schema loop, so parameter
  // c + 1 belongs to column c. Three columns a, b, c give `a,b,c` and `?,?,?`.
  for (int32_t c = 0; c < video.nColumns; ++c) {
    names += (c ? "," : "") + Narrow(video.pColumns[c].pwzName);
    marks += c ? ",?" : "?";
  }
  std::string sql = "INSERT INTO Video(" + names + ") VALUES(" + marks + ")";
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK, "prepare fill");
  // One transaction around the whole fill; otherwise SQLite would commit each inserted row on its
  // own.
  Exec(db, "BEGIN");
  std::string text;
  for (int r = 1; r <= rows; ++r) {
    for (int32_t c = 0; c < video.nColumns; ++c) {
      const std::string column = Narrow(video.pColumns[c].pwzName);
      const std::string type = Narrow(video.pColumns[c].pwzType);
      const int p = c + 1;
      if (column == "id_local") {
        // The ids run from 1 to `rows` without gaps. BenchStatements relies on this when it
        // computes ids to update and select.
        sqlite3_bind_int64(insert, p, r);
      } else if (column == "AutoToneInfoCache" || column == "AutoDenoiseInfoCache" ||
                 ((column == "MarkIn" || column == "MarkOut") && r % 10 == 0)) {
        sqlite3_bind_null(insert, p);
      } else if (type == "REAL") {
        // r % 3 is 0, 1 or 2, so the value is about 29.97, 59.94 or 89.91.
        sqlite3_bind_double(insert, p, 30000.0 / 1001 * (1 + r % 3));
      } else if (type.rfind("INTEGER", 0) == 0) {
        // The test above accepts any type that begins with INTEGER, so one with further words
        // after it lands here too. The value stays below 100000: row 4000, column 2 gives 124002
        // and stores 24002.
        sqlite3_bind_int64(insert, p, (static_cast<int64_t>(r) * 31 + c) % 100000);
      } else {
        text = column + "-" + std::to_string(r) + (column == "PresetCommand" ? std::string(120, 'p') : "");
        // `text` is overwritten for the next column before the row is inserted, so SQLite must
        // take its own copy. With SQLITE_STATIC the earlier parameters would point at a buffer
        // that has changed since.
        sqlite3_bind_text(insert, p, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
    Check(sqlite3_step(insert) == SQLITE_DONE, "fill step");
    // A finished statement is reset before new values can be bound. Old bindings survive a reset,
    // so every branch above binds something, NULL included.
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  // Finalize comes first: sqlite3_close refuses to close a connection that still has a statement,
  // and the file would stay open.
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// Row callback for both sides: adds the number of columns of each row, NULL cells included, to the
// long behind `context`. Returning 0 lets the query go on; sqlite3_exec aborts on any other value.
int CountCells(void* context, int argc, char**, char**) {
  *static_cast<long*>(context) += argc;
  return 0;
}

// Best time of each side in seconds. The huge start value loses against any real measurement, so
// the first round always replaces it in std::min.
struct Pair {
  double layer = 1e30;
  double direct = 1e30;
};

// Takes seconds and prints milliseconds per round and microseconds per operation: 0.11 s against
// 0.10 s over 20000 operations prints 110.0 ms, 5.50 us/op and ratio 1.100. The goal is compared
// with the unrounded ratio. A missed goal is only printed; it does not change the exit status.
void Report(const char* name, const Pair& pair, int operations, double goal) {
  const double ratio = pair.layer / pair.direct;
  std::printf("%-34s layer %9.1f ms (%6.2f us/op)   direct %9.1f ms (%6.2f us/op)   ratio %.3f  (goal <= %.1f) %s\n",
              name, pair.layer * 1e3, pair.layer * 1e6 / operations, pair.direct * 1e3,
              pair.direct * 1e6 / operations, ratio, goal, ratio <= goal ? "ok" : "MISSED");
}

// (a) Statement execution.
void BenchStatements(const TempFolder& folder, const Options& options) {
  // Fixed, whatever --rows says; that option sets the size of the table copy in (b).
  const int video_rows = 10000;
  const std::string layer_path = folder.File("stmt_layer.db");
  const std::string direct_path = folder.File("stmt_direct.db");
  // Created by the layer, so the file has its schema, and closed at once, because FillVideo writes
  // through a connection of its own.
  CreateCatalogue(layer_path).reset();
  FillVideo(layer_path, video_rows);
  // Copied only after the fill has closed its connection, so both sides start from the same
  // complete file and then each changes its own.
  std::filesystem::copy_file(layer_path, direct_path);

  std::vector<std::u16string> wide_writes, wide_reads;
  std::vector<std::string> writes, reads;
  for (int i = 0; i < options.statements; ++i) {
    // Spreads the statements over the table instead of walking it in order: i = 0, 1, 2 gives ids
    // 1, 7920, 5839. As 7919 and 10000 share no factor, 10000 statements in a row touch every id
    // once before one repeats.
    const int id = 1 + (i * 7919) % video_rows;
    writes.push_back("UPDATE Video SET Rating = " + std::to_string(i % 6) + ", TouchTime = '" +
                     std::to_string(i) + "' WHERE id_local = " + std::to_string(id));
    reads.push_back("SELECT * FROM Video WHERE id_local = " + std::to_string(id));
    // Both forms of each statement are made before the clock starts. The layer is handed wide
    // text, so whatever it does with that text counts as its own cost.
    wide_writes.push_back(platform::Utf8ToUtf16(writes.back()));
    wide_reads.push_back(platform::Utf8ToUtf16(reads.back()));
  }

  DBPtr layer = OpenLayer(layer_path);
  sqlite3* direct = OpenDirect(direct_path);
  Pair write_pair, read_pair;
  long cells_layer = 0, cells_direct = 0;
  for (int round = 0; round < options.rounds; ++round) {
    // BEGIN and the commit are inside the measured time on both sides here, unlike in BenchCopy,
    // which times the copying alone.
    write_pair.layer = std::min(write_pair.layer, Seconds([&] {
      Check(layer->BeginTransaction() == S_OK, "BeginTransaction");
      for (const auto& sql : wide_writes) Check(layer->WriteSQLCommand(sql.c_str()) == S_OK, "write");
      Check(layer->EndTransaction() == S_OK, "EndTransaction");
    }));
    write_pair.direct = std::min(write_pair.direct, Seconds([&] {
      Exec(direct, "BEGIN TRANSACTION");
      for (const auto& sql : writes) Exec(direct, sql.c_str());
      Exec(direct, "END TRANSACTION");
    }));
    read_pair.layer = std::min(read_pair.layer, Seconds([&] {
      for (const auto& sql : wide_reads)
        Check(layer->ReadSQLCommand(sql.c_str(), CountCells, &cells_layer) == S_OK, "read");
    }));
    read_pair.direct = std::min(read_pair.direct, Seconds([&] {
      for (const auto& sql : reads)
        Check(sqlite3_exec(direct, sql.c_str(), CountCells, &cells_direct, nullptr) == SQLITE_OK, "exec read");
    }));
  }
  // The totals run over all rounds, so both sides must have returned the same number of cells. The
  // second condition rejects a run where neither found a row, which also makes the program fail
  // with zero statements or rounds.
  Check(cells_layer == cells_direct && cells_layer > 0, "equal reads");
  sqlite3_close(direct);
  std::printf("(a) %d statements per round, %d rounds, transaction around the writes\n",
              options.statements, options.rounds);
  Report("WriteSQLCommand vs sqlite3_exec", write_pair, options.statements, 1.2);
  Report("ReadSQLCommand vs sqlite3_exec", read_pair, options.statements, 1.2);
}

// One prepared INSERT reused with bind/step/reset over the same query.
void DirectCopy(sqlite3* source, sqlite3* target) {
  const auto& video = VideoTable();
  std::string names, marks;
  for (int32_t c = 0; c < video.nColumns; ++c) {
    names += (c ? "," : "") + Narrow(video.pColumns[c].pwzName);
    marks += c ? ",?" : "?";
  }
  std::string sql = "INSERT INTO Video(" + names + ") VALUES(" + marks + ")";
  sqlite3_stmt* query = nullptr;
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(source, "SELECT * FROM Video", -1, &query, nullptr) == SQLITE_OK, "prepare query");
  Check(sqlite3_prepare_v2(target, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK, "prepare insert");
  // Cells are copied by position, column c of the query to parameter c + 1 of the insert. This
  // makes sure that the query has as many columns as the schema the insert was built from.
  Check(sqlite3_column_count(query) == video.nColumns, "column count");
  while (sqlite3_step(query) == SQLITE_ROW) {
    for (int c = 0; c < video.nColumns; ++c) {
      // SQLite types each value, not the column, so the type is asked for every cell. A NULL in a
      // text or number column goes to the default branch.
      switch (sqlite3_column_type(query, c)) {
        case SQLITE_INTEGER:
          sqlite3_bind_int64(insert, c + 1, sqlite3_column_int64(query, c));
          break;
        case SQLITE_FLOAT:
          sqlite3_bind_double(insert, c + 1, sqlite3_column_double(query, c));
          break;
        case SQLITE_TEXT:
          // No copy is needed: the pointer stays valid until the query steps on or the cell is
          // converted, and the insert is stepped before that. An insert moved behind the next
          // sqlite3_step(query) would read freed or changed memory.
          sqlite3_bind_text(insert, c + 1, reinterpret_cast<const char*>(sqlite3_column_text(query, c)),
                            sqlite3_column_bytes(query, c), SQLITE_STATIC);
          break;
        case SQLITE_BLOB:
          sqlite3_bind_blob(insert, c + 1, sqlite3_column_blob(query, c), sqlite3_column_bytes(query, c),
                            SQLITE_STATIC);
          break;
        default:
          sqlite3_bind_null(insert, c + 1);
      }
    }
    // The result is not looked at in the loop; BenchCopy compares the number of rows in the target
    // at the end.
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(query);
}

// (b) Table copy.
void BenchCopy(const TempFolder& folder, const Options& options) {
  const std::string source_path = folder.File("copy_source.db");
  const std::string layer_target = folder.File("copy_layer.db");
  const std::string direct_target = folder.File("copy_direct.db");
  CreateCatalogue(source_path).reset();
  FillVideo(source_path, options.rows);

  // Both connections read the same source file and stay open over all rounds, so from the second
  // round on each may find pages in its cache.
  DBPtr source = OpenLayer(source_path);
  sqlite3* direct_source = OpenDirect(source_path);
  Pair pair;
  for (int round = 0; round < options.rounds; ++round) {
    {
      // A new target each round, or the rows of the round before would still be in the table. The
      // block ends its life before the direct side starts.
      DBPtr target = CreateCatalogue(layer_target);
      // Begin and commit stay outside the timed lambda on both sides, so the comparison covers
      // moving the rows and not writing the finished transaction to disk.
      Check(target->BeginTransaction() == S_OK, "BeginTransaction");
      pair.layer = std::min(pair.layer, Seconds([&] {
        Check(source->CopyTableResult(u"SELECT * FROM Video", u"Video", target.get(), nullptr, nullptr, 0) == S_OK,
              "CopyTableResult");
      }));
      Check(target->EndTransaction() == S_OK, "EndTransaction");
    }
    {
      CreateCatalogue(direct_target).reset();
      sqlite3* target = OpenDirect(direct_target);
      Exec(target, "PRAGMA cache_size=2000");  // as the layer's new database has
      Exec(target, "BEGIN TRANSACTION");
      // The time includes preparing and finalizing the two statements, which DirectCopy does once
      // per call.
      pair.direct = std::min(pair.direct, Seconds([&] { DirectCopy(direct_source, target); }));
      Exec(target, "END TRANSACTION");
      sqlite3_close(target);
    }
  }
  // Both copies hold every row.
  const char* count_sql = "SELECT 1 FROM Video";  // one cell per row
  long layer_rows = 0, direct_rows = 0;
  DBPtr check = OpenLayer(layer_target);
  // CountCells counts cells, not rows; with one constant per row the two are the same. The files
  // counted are those of the last round.
  Check(check->ReadSQLCommand(count_sql, CountCells, &layer_rows) == S_OK, "count");
  sqlite3* direct_check = OpenDirect(direct_target);
  sqlite3_exec(direct_check, count_sql, CountCells, &direct_rows, nullptr);
  sqlite3_close(direct_check);
  Check(layer_rows == options.rows && direct_rows == options.rows, "copied rows");
  sqlite3_close(direct_source);
  std::printf("(b) %d Video rows (%d columns) per copy, %d rounds, destination in a transaction\n",
              options.rows, VideoTable().nColumns, options.rounds);
  Report("CopyTableResult vs prepared INSERT", pair, options.rows, 2.0);
}

// (c) Payload reads: one copy of the blob on each side.
// `masks` masks read in turn: 1 stays in SQLite's cache (2 MB for a file
// opened) and is read by a kept statement, 8 do not and are compiled each.
void BenchPayloadRead(const TempFolder& folder, const Options& options, int masks) {
  const int kMasks = masks;
  constexpr int kSize = 1 << 20;
  constexpr int kReadsPerRound = 200;
  // The number of masks is part of the name because main calls this twice with the same folder,
  // and copy_file throws if its target exists.
  const std::string layer_path = folder.File("payload_layer" + std::to_string(masks) + ".db");
  const std::string direct_path = folder.File("payload_direct" + std::to_string(masks) + ".db");
  CreateCatalogue(layer_path).reset();
  {
    sqlite3* db = OpenDirect(layer_path);
    std::string bytes(kSize, '\0');
    // The shift adds one for every 2048 bytes, so the pattern does not simply repeat every 256
    // bytes: byte 0 is 0, byte 1 is 131 and byte 2048 is 1, where it would otherwise be 0 again.
    // The product stays below 2^28 and fits an int.
    for (int i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 11)) % 256);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO SelectionMask(SelectionMaskID,ImageID,SelectionMaskInfo) VALUES (?,7,?)",
                             -1, &insert, nullptr) == SQLITE_OK,
          "prepare mask insert");
    for (int k = 1; k <= kMasks; ++k) {
      sqlite3_bind_int(insert, 1, k);
      // `bytes` lives, unchanged, until the statement is finalized, so SQLite may use it in place.
      // All masks hold the same payload and differ only in their id.
      sqlite3_bind_blob(insert, 2, bytes.data(), kSize, SQLITE_STATIC);
      Check(sqlite3_step(insert) == SQLITE_DONE, "mask insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  std::filesystem::copy_file(layer_path, direct_path);
  std::vector<std::u16string> wide;
  std::vector<std::string> narrow;
  for (int k = 1; k <= kMasks; ++k) {
    narrow.push_back("SELECT * FROM SelectionMask WHERE SelectionMaskID IN (" + std::to_string(k) + ")");
    wide.push_back(platform::Utf8ToUtf16(narrow.back()));
  }
  static constexpr const char* kColumns[] = {"SelectionMaskInfo"};
  const LargeBlobColumns large{"SelectionMask", kColumns, 1};
  DBPtr layer = OpenLayer(layer_path);
  sqlite3* direct = OpenDirect(direct_path);
  // The file mapped as the layer maps it; both inside a transaction, as the
  // catalogue connection always is.
  Exec(direct, "PRAGMA mmap_size=268435456");
  Check(layer->BeginTransaction() == S_OK, "BeginTransaction");
  Exec(direct, "BEGIN");
  // One mask read again and again: both sides keep its statement (the
  // layer keeps the last one; the interpreter's module keeps them by text).
  sqlite3_stmt* kept = nullptr;
  // With several masks `kept` stays null, and the direct loop below takes that as the sign to
  // prepare and finalize a statement for each read.
  if (kMasks == 1)
    Check(sqlite3_prepare_v2(direct, narrow[0].c_str(), -1, &kept, nullptr) == SQLITE_OK, "prepare kept");
  long bytes_layer = 0, bytes_plain = 0, bytes_direct = 0;
  // One round of the layer for either form of read, so both are checked and counted alike.
  // Allocating and freeing the rows is part of the measured time.
  auto layer_read = [&](bool by_blob, long* total) {
    for (int i = 0; i < kReadsPerRound; ++i) {
      RowValues* rows = nullptr;
      int32_t count = 1;
      // Takes the masks in turn: with 8 masks the 200 reads visit each one 25 times, and with one
      // mask the index is always 0.
      const std::u16string& sql = wide[i % kMasks];
      const HRESULT hr = by_blob ? layer->ReadLargeBlobCommand(sql.c_str(), large, &rows, &count)
                                 : layer->ReadBlobCommand(sql.c_str(), &rows, &count);
      // The order matters: `rows` is looked into only once the call has succeeded with one row.
      // The blob is expected as the last of four columns, index 3, the same index the direct side
      // reads.
      Check(hr == S_OK && count == 1 && rows[0].nCount == 4 && rows[0].pColumns[3].vt == VT_BLOB, "layer read");
      *total += rows[0].pColumns[3].blob.nSize;
      FreeRowValues(rows, count);
    }
  };
  Pair by_blob, plain;
  for (int round = 0; round < options.rounds * 3; ++round) {
    by_blob.layer = std::min(by_blob.layer, Seconds([&] { layer_read(true, &bytes_layer); }));
    plain.layer = std::min(plain.layer, Seconds([&] { layer_read(false, &bytes_plain); }));
    const double direct_time = Seconds([&] {
      for (int i = 0; i < kReadsPerRound; ++i) {
        sqlite3_stmt* stmt = kept;
        if (!stmt)
          Check(sqlite3_prepare_v2(direct, narrow[i % kMasks].c_str(), -1, &stmt, nullptr) == SQLITE_OK,
                "prepare");
        Check(sqlite3_step(stmt) == SQLITE_ROW, "step");
        // Fetches the blob but does not copy it out; the pointer belongs to the statement and ends
        // with its reset or finalize. SQLite returns null for an empty blob as well, so this also
        // requires a payload.
        Check(sqlite3_column_blob(stmt, 3) != nullptr, "column_blob");
        bytes_direct += sqlite3_column_bytes(stmt, 3);
        if (kept)
          sqlite3_reset(stmt);
        else
          sqlite3_finalize(stmt);
      }
    });
    by_blob.direct = std::min(by_blob.direct, direct_time);
    // Both forms of the layer are held against the same direct measurement, so their two ratios
    // can be compared with each other.
    plain.direct = by_blob.direct;
  }
  // Compares the number of bytes, not their content; a side that skipped a read or got a shorter
  // blob would differ.
  Check(bytes_layer == bytes_direct && bytes_plain == bytes_direct, "equal payload reads");
  Check(layer->EndTransaction() == S_OK, "EndTransaction");
  if (kept) sqlite3_finalize(kept);
  // The transaction begun on this connection was never ended; closing rolls it back, which loses
  // nothing as it only read.
  sqlite3_close(direct);
  std::printf("(c) %d reads of %d 1 MB selection mask(s) in turn per round, %d rounds, in a transaction\n",
              kReadsPerRound, masks, options.rounds * 3);
  Report("ReadLargeBlobCommand vs column_blob", by_blob, kReadsPerRound, 1.2);
  Report("ReadBlobCommand vs column_blob", plain, kReadsPerRound, 1.2);
}

// (d) One read of many smaller blobs, as a browser reads thumbnails: 500
// images of 20 KB in one statement.
void BenchManyBlobs(const TempFolder& folder, const Options& options) {
  constexpr int kImages = 500;
  constexpr int kSize = 20 << 10;
  const std::string layer_path = folder.File("images_layer.db");
  const std::string direct_path = folder.File("images_direct.db");
  {
    // Written out here because CreateCatalogue makes the catalogue kind only, while the images go
    // into a thumbnail database.
    std::filesystem::remove(layer_path);
    DBPtr created(CreateZNTinyDB());
    Check(created->CreateDatabase(platform::Utf8ToUtf16(layer_path).c_str(), DB_KIND_THUMBNAIL) == S_OK,
          "CreateDatabase thumbnails");
  }
  {
    sqlite3* db = OpenDirect(layer_path);
    std::string bytes(kSize, '\0');
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO Thumbnail(ImageID,Width,Height,JpegRawData) VALUES (?,160,90,?)", -1,
                             &insert, nullptr) == SQLITE_OK,
          "prepare image insert");
    Exec(db, "BEGIN");
    for (int k = 1; k <= kImages; ++k) {
      // The buffer is refilled for each image, so image k starts with byte k % 256 and neighbours
      // differ. Changing it under SQLITE_STATIC works because the insert of the image before has
      // already been stepped and reset.
      for (int i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 131 + k) % 256);
      sqlite3_bind_int(insert, 1, k);
      sqlite3_bind_blob(insert, 2, bytes.data(), kSize, SQLITE_STATIC);
      Check(sqlite3_step(insert) == SQLITE_DONE, "image insert");
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  std::filesystem::copy_file(layer_path, direct_path);
  std::string sql = "SELECT * FROM Thumbnail WHERE ImageID IN(";
  // Lists every id, 1 to 500, so a single statement returns all images.
  for (int k = 1; k <= kImages; ++k) sql += (k > 1 ? "," : "") + std::to_string(k);
  sql += ")";
  const std::u16string wide = platform::Utf8ToUtf16(sql);
  static constexpr const char* kColumns[] = {"JpegRawData"};
  const LargeBlobColumns large{"Thumbnail", kColumns, 1};
  DBPtr layer = OpenLayer(layer_path);
  sqlite3* direct = OpenDirect(direct_path);
  Exec(direct, "PRAGMA mmap_size=268435456");
  Check(layer->BeginTransaction() == S_OK, "BeginTransaction");
  Exec(direct, "BEGIN");
  long bytes_large = 0, bytes_plain = 0, bytes_direct = 0;
  auto layer_read = [&](bool by_blob, long* total) {
    RowValues* rows = nullptr;
    // Goes in as 501, so the check for 500 below can pass only if the call has stored the number
    // of rows it returned.
    int32_t count = kImages + 1;
    const HRESULT hr = by_blob ? layer->ReadLargeBlobCommand(wide.c_str(), large, &rows, &count)
                               : layer->ReadBlobCommand(wide.c_str(), &rows, &count);
    Check(hr == S_OK && count == kImages, "layer image read");
    // Adds up every blob cell whatever its column, as the direct loop does, so the totals agree
    // without fixing a position.
    for (int32_t r = 0; r < count; ++r) {
      for (int32_t c = 0; c < rows[r].nCount; ++c)
        if (rows[r].pColumns[c].vt == VT_BLOB) *total += rows[r].pColumns[c].blob.nSize;
    }
    FreeRowValues(rows, count);
  };
  Pair by_blob, plain;
  for (int round = 0; round < options.rounds * 5; ++round) {
    by_blob.layer = std::min(by_blob.layer, Seconds([&] { layer_read(true, &bytes_large); }));
    plain.layer = std::min(plain.layer, Seconds([&] { layer_read(false, &bytes_plain); }));
    by_blob.direct = std::min(by_blob.direct, Seconds([&] {
      sqlite3_stmt* stmt = nullptr;
      // Prepared inside the measured time, as the layer too is given the statement as text on each
      // read.
      Check(sqlite3_prepare_v2(direct, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, "prepare images");
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c) {
          if (sqlite3_column_type(stmt, c) == SQLITE_BLOB) {
            Check(sqlite3_column_blob(stmt, c) != nullptr, "image blob");
            bytes_direct += sqlite3_column_bytes(stmt, c);
          }
        }
      }
      sqlite3_finalize(stmt);
    }));
    plain.direct = by_blob.direct;
  }
  Check(bytes_large == bytes_direct && bytes_plain == bytes_direct, "equal image reads");
  Check(layer->EndTransaction() == S_OK, "EndTransaction");
  sqlite3_close(direct);
  std::printf("(d) one read of %d images of %d kB, %d rounds, in a transaction\n", kImages, kSize >> 10,
              options.rounds * 5);
  // The whole statement is one read, but the number of images is passed as operations, so the
  // us/op figure is the cost per image.
  Report("ReadLargeBlobCommand vs column_blob", by_blob, kImages, 1.2);
  Report("ReadBlobCommand vs column_blob", plain, kImages, 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Tracing would add its cost to the layer's side alone and make every ratio meaningless, so the
  // run stops before any work is done.
  Check(!diag::Enabled(), "tracing off");
  // Comes before the first CreateZNTinyDB, as in the other benchmarks here; keep it ahead of any
  // use of the layer.
  InitSQLiteDllPath(nullptr);
  std::printf("SQLite %s\n", sqlite3_libversion());
  // Declared before the benchmarks run and destroyed when main returns, after each has closed its
  // databases, so the files are removed last.
  TempFolder folder;
  BenchStatements(folder, options);
  BenchCopy(folder, options);
  BenchPayloadRead(folder, options, 1);
  BenchPayloadRead(folder, options, 8);
  BenchManyBlobs(folder, options);
  return 0;
}
