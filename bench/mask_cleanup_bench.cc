// The clean-up of unused masks and tracking rows over growing catalogues,
// tracing off: the four DeleteUnusing tasks (one statement per table for all
// clips of the map) and, for the smaller sizes, the per-clip statements they
// replace (one statement, hence one full scan, per clip), on the same rows.
//
//   bench_mask_cleanup [--clips N]   (largest size, default 20000)
//
// Per clip: 3 TrackResult rows, 3 MagicMask rows over 2 masks, 2 history
// streams and 3 selection masks; the maps keep about a third of the rows.
// Goal: the time per row stays flat as the catalogue grows (linear cost).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/zn_tiny_db.h"
#include "platform/utf.h"
#include "tasks/tasks.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs in every build, so the statement under test can be its argument; a failure ends the process
// with status 1.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_mask_cleanup: %s failed\n", what);
    std::exit(1);
  }
}

struct Maps {
  MaskTrackMap tracking;    // TrackResult
  MaskTrackMap selections;  // MagicMask and TrackHistoryStream
  MaskUseMap masks;         // SelectionMask
};

// Says what to keep, by clip and then mask. Against the rows of NewCatalogue each clip loses
// tracking id 3, selection id 2, the stream of mask 3 and two of its three selection masks, so 6
// of its 11 rows stay.
Maps BuildMaps(int clips) {
  Maps maps;
  for (int32_t c = 1; c <= clips; ++c) {
    maps.tracking[c][1] = IdList{{1, 2}};
    maps.selections[c][1] = IdList{{1, 3}};
    // A mask that is in use but lists no ids: it counts as a known mask and adds nothing to the
    // ids to keep.
    maps.selections[c][2] = IdList{};
    maps.masks[c] = {{0, c * 10 + 1}};
  }
  return maps;
}

// A catalogue with the rows of `clips` clips, committed.
IZNTinyDB* NewCatalogue(const std::string& path, int clips) {
  IZNTinyDB* db = CreateZNTinyDB();
  Check(db && db->CreateDatabase(platform::Utf8ToUtf16(path).c_str(), DB_KIND_CATALOGUE) == S_OK,
        "CreateDatabase");
  Check(db->BeginTransaction() == S_OK, "BeginTransaction");
  const std::string n = std::to_string(clips);
  // Yields the numbers 1 to n as rows of c, so each statement below makes the rows of all clips at
  // once by joining c with a short list of constants.
  const std::string clip_rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + n + ") ";
  // For clip 7 this gives tracking ids 1 to 3 on mask 1, selection ids 1, 2, 3 on masks 2, 1, 2,
  // streams for masks 1 and 3, and selection masks 71, 72 and 73. The numbers must fit BuildMaps,
  // or the share of rows kept changes.
  const std::string statements[] = {
      "INSERT INTO TrackResult(TrackingID,ImageID,MaskID) " + clip_rows +
          "SELECT t, x, 1 FROM c, (SELECT 1 t UNION ALL SELECT 2 UNION ALL SELECT 3)",
      "INSERT INTO MagicMask(SelectionID,ImageID,MaskID) " + clip_rows +
          "SELECT s, x, 1 + s % 2 FROM c, (SELECT 1 s UNION ALL SELECT 2 UNION ALL SELECT 3)",
      "INSERT INTO TrackHistoryStream(ImageID,MaskID) " + clip_rows +
          "SELECT x, m FROM c, (SELECT 1 m UNION ALL SELECT 3)",
      "INSERT INTO SelectionMask(SelectionMaskID,ImageID) " + clip_rows +
          "SELECT x * 10 + k, x FROM c, (SELECT 1 k UNION ALL SELECT 2 UNION ALL SELECT 3)",
  };
  for (const std::string& sql : statements) Check(db->WriteSQLCommand(sql.c_str()) == S_OK, "fill");
  // Commits the rows and opens a new transaction, so the deletes that are timed run inside one and
  // the fill is not part of it. The caller gets the database in this state and has to close and
  // release it.
  Check(db->EndTransaction() == S_OK && db->BeginTransaction() == S_OK, "commit");
  return db;
}

// Returns microseconds. `input` is untyped because the tasks take different maps; it must point to
// the map type that `fn` expects.
double Run(TaskFn fn, IZNTinyDB* db, void* input) {
  TaskArgs args{};
  args.pDB = db;
  args.pInput = input;
  auto start = Clock::now();
  fn(&args);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The per-clip statements of old, as the tasks once wrote them.
double RunPerClip(IZNTinyDB* db, const Maps& maps) {
  // Writes ids as an SQL list: {1, 3} becomes `(1,3)`. No ids give `()`, which SQLite accepts, and
  // NOT IN () is then true for every row.
  auto list = [](const std::vector<int32_t>& ids) {
    std::string text = "(";
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    return text + ")";
  };
  auto start = Clock::now();
  for (const auto& [table, column, map] :
       {std::tuple{"TrackResult", "TrackingID", &maps.tracking},
        std::tuple{"MagicMask", "SelectionID", &maps.selections}}) {
    for (const auto& [clip, masks] : *map) {
      std::vector<int32_t> mask_ids, ids;
      for (const auto& [mask, list_ids] : masks) {
        mask_ids.push_back(mask);
        // The ids of all masks of a clip go into one list, so an id is kept whichever of the
        // clip's masks it was listed under. Selection ids 1 and 3 are listed under mask 1 but
        // stored with mask 2, and they stay.
        ids.insert(ids.end(), list_ids.ids.begin(), list_ids.ids.end());
      }
      const std::string where = std::string("DELETE FROM ") + table + " WHERE ImageID = " + std::to_string(clip);
      // The first statement drops rows of masks the map does not name, the second drops unlisted
      // ids within the named masks. Together they leave only rows with both a known mask and a
      // listed id.
      db->WriteSQLCommand((where + " AND MaskID NOT IN " + list(mask_ids)).c_str());
      db->WriteSQLCommand(
          (where + " AND MaskID IN " + list(mask_ids) + " AND " + column + " NOT IN" + list(ids)).c_str());
    }
  }
  for (const auto& [clip, masks] : maps.selections) {
    std::vector<int32_t> mask_ids;
    for (const auto& entry : masks) mask_ids.push_back(entry.first);
    db->WriteSQLCommand(("DELETE FROM TrackHistoryStream WHERE ImageID = " + std::to_string(clip) +
                         " AND MaskID NOT IN " + list(mask_ids))
                            .c_str());
  }
  for (const auto& [clip, masks] : maps.masks) {
    std::vector<int32_t> ids;
    // The key of the inner map is not used here; the id of the selection mask to keep is the
    // value.
    for (const auto& entry : masks) ids.push_back(entry.second);
    db->WriteSQLCommand(("DELETE FROM SelectionMask WHERE ImageID = " + std::to_string(clip) +
                         " AND SelectionMaskID NOT IN" + list(ids))
                            .c_str());
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

int64_t Count(IZNTinyDB* db) {
  int64_t total = 0;
  for (const char* table : {"TrackResult", "MagicMask", "TrackHistoryStream", "SelectionMask"}) {
    std::string sql = std::string("SELECT count(*) FROM ") + table;
    // The lambda captures nothing, so that it can be passed as a plain callback function; the
    // running sum reaches it through the context pointer instead.
    db->ReadSQLCommand(
        sql.c_str(),
        [](void* sum, int, char** values, char**) {
          *static_cast<int64_t*>(sum) += values[0] ? std::atoll(values[0]) : 0;
          return 0;
        },
        &total);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int largest = 20000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--clips")) largest = std::atoi(argv[i + 1]);
  InitSQLiteDllPath(nullptr);
  // An array and not a pointer to a literal, since mkdtemp writes the final name into it.
  char folder_template[] = "/tmp/dbaccess-cleanup-bench-XXXXXX";
  Check(mkdtemp(folder_template) != nullptr, "mkdtemp");
  const std::string folder = folder_template;

  std::printf("DeleteUnusing tasks (one statement per table) over N clips, 11 rows per clip:\n");
  std::vector<double> per_row;
  int file = 0;
  // Doubles from an eighth of the largest size: 20000 gives 2500, 5000, 10000 and 20000 clips.
  for (int clips = largest / 8; clips <= largest; clips *= 2) {
    const Maps maps = BuildMaps(clips);
    IZNTinyDB* db = NewCatalogue(folder + "/c" + std::to_string(file++) + ".db", clips);
    // Counted before the tasks run, as the cost is divided by the rows they had to look through
    // and not by those left. 2500 clips have 27500 rows, of which 15000 stay.
    const int64_t rows = Count(db);
    double us = Run(&TaskDeleteUnusingTrackResult, db, const_cast<MaskTrackMap*>(&maps.tracking));
    us += Run(&TaskDeleteUnusingMagicMask, db, const_cast<MaskTrackMap*>(&maps.selections));
    us += Run(&TaskDeleteUnusingTrackHistoryStream, db, const_cast<MaskTrackMap*>(&maps.selections));
    us += Run(&TaskDeleteUnusingSelectionMask, db, const_cast<MaskUseMap*>(&maps.masks));
    const int64_t kept = Count(db);
    per_row.push_back(us / static_cast<double>(rows));
    std::printf("  %6d clips %7lld rows, %7lld kept  %10.0f us  %6.3f us/row\n", clips,
                static_cast<long long>(rows), static_cast<long long>(kept), us, per_row.back());

    // Only the sizes up to a quarter, 2500 and 5000 by default, as the per-clip way scans the
    // tables once per clip and its time grows with the square of the size. It gets a catalogue of
    // its own, since the tasks have already emptied the first.
    if (clips <= largest / 4) {
      IZNTinyDB* ref = NewCatalogue(folder + "/c" + std::to_string(file++) + ".db", clips);
      const double ref_us = RunPerClip(ref, maps);
      // Ties the two ways together: both must leave the same number of rows, or the comparison of
      // their times would mean nothing.
      Check(Count(ref) == kept, "same rows kept");
      std::printf("         per-clip statements of old: %10.0f us  %6.3f us/row  (%.0fx the tasks)\n",
                  ref_us, ref_us / static_cast<double>(rows), ref_us / us);
      ref->CloseDatabase();
      ref->Release();
    }
    db->CloseDatabase();
    db->Release();
  }
  std::printf("per-row cost, largest / smallest size: %.2fx (linear: about 1x)\n",
              per_row.back() / per_row.front());
  // Comes last, when every catalogue in the folder has been closed and released.
  std::filesystem::remove_all(folder);
  return 0;
}
