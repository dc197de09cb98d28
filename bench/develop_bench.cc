// DeleteUndoHistory over every clip of catalogues of growing size, tracing
// off: the cost per clip must stay flat (linear in the clips). Beside it, the
// same two statements per clip through sqlite3_exec on a copy of the file,
// in the same transaction regime (one transaction around the whole run).
//
//   bench_develop [--steps N] [--rounds N]
//
// Each catalogue has 10 history steps and one develop-setting row per clip,
// naming its last step. Rounds alternate between both sides; the best round
// of each is reported.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/zn_tiny_db.h"
#include "tasks/tasks.h"

namespace {

using Clock = std::chrono::steady_clock;

// The condition is evaluated in every build, so calls with effects may stand in it. A failure
// names the step and ends the process with status 1.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_develop: %s failed\n", what);
    std::exit(1);
  }
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bench_develop-XXXXXX").string();
    // mkdtemp replaces the six X in the string itself, which is why the pattern is copied to
    // m_path only afterwards.
    Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench_develop: %s: %s\n", sql, error ? error : "");
    std::exit(1);
  }
}

// A catalogue made by the database layer, then filled directly.
void MakeCatalogue(const std::string& path, int clips, int steps) {
  IZNTinyDB* db = CreateZNTinyDB();
  // Widens byte by byte, which is right for ASCII only, so the path of the temporary folder must
  // be plain ASCII.
  std::u16string wide(path.begin(), path.end());
  Check(SUCCEEDED(db->CreateDatabase(wide.c_str(), DB_KIND_CATALOGUE)), "CreateDatabase");
  // The layer only creates the tables. It lets go of the file before the raw connection below
  // opens and fills it.
  db->CloseDatabase();
  db->Release();

  sqlite3* raw = nullptr;
  Check(sqlite3_open(path.c_str(), &raw) == SQLITE_OK, "sqlite3_open");
  Exec(raw, "BEGIN");
  sqlite3_stmt* step = nullptr;
  sqlite3_stmt* setting = nullptr;
  // The `%s` is stored as it stands: this is SQL text for sqlite3_prepare_v2, not a format string.
  sqlite3_prepare_v2(raw,
                     "INSERT INTO ImageDevelopHistoryStep (id_local, ImageID, "
                     "HasDevelopAdjustments, IsBlackWhite, Text, Formating, Name, RelValueString, "
                     "ValueString) VALUES (?, ?, 1, 0, 'Exposure +1', '%s', 'Exposure', '1', '1')",
                     -1, &step, nullptr);
  sqlite3_prepare_v2(raw,
                     "INSERT INTO ImageDevelopSetting (id_local, ImageID, HasDevelopAdjustments, "
                     "IsBlackWhite, HistorySettingsID, Text) VALUES (?, ?, 1, 0, ?, 'Exposure +1')",
                     -1, &setting, nullptr);
  // One counter serves both tables. With 10 steps, clip 1 gets steps 2 to 11 and setting 12, which
  // names step 11; clip 2 gets steps 13 to 22 and setting 23.
  int next = 2;
  for (int clip = 1; clip <= clips; ++clip) {
    int last = 0;
    for (int n = 0; n < steps; ++n) {
      last = next++;
      sqlite3_bind_int(step, 1, last);
      sqlite3_bind_int(step, 2, clip);
      Check(sqlite3_step(step) == SQLITE_DONE, "insert step");
      sqlite3_reset(step);
    }
    sqlite3_bind_int(setting, 1, next++);
    sqlite3_bind_int(setting, 2, clip);
    // `last` is the id of the clip's newest step, the one the clean-up has to leave in place.
    sqlite3_bind_int(setting, 3, last);
    Check(sqlite3_step(setting) == SQLITE_DONE, "insert setting");
    sqlite3_reset(setting);
  }
  sqlite3_finalize(step);
  sqlite3_finalize(setting);
  // `next` is one past the last id used, so the stored counter is the highest id in the file: 2500
  // clips with 10 steps use 27500 ids, 2 to 27501, and store 27501.
  Exec(raw, ("UPDATE VariableTable SET Value = " + std::to_string(next - 1) +
             " WHERE Name = 'LocalID_Counter'")
                .c_str());
  Exec(raw, "COMMIT");
  sqlite3_close(raw);
}

// Times the task alone: opening, the id list and the commit are outside the clock, as the same
// parts are in ReferenceRun. The run deletes rows, so `path` must be a fresh copy each time.
double ModuleRun(const std::string& path, int clips) {
  IZNTinyDB* db = CreateZNTinyDB();
  std::u16string wide(path.begin(), path.end());
  db->OpenDatabase(wide.c_str());
  Check(SUCCEEDED(db->BeginTransaction()), "BeginTransaction");
  IdList ids;
  for (int clip = 1; clip <= clips; ++clip) ids.ids.push_back(clip);
  TaskArgs args{};
  args.pDB = db;
  args.pInput = &ids;
  const auto start = Clock::now();
  Check(TaskDeleteUndoHistory(&args) == kTaskOk, "TaskDeleteUndoHistory");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  db->EndTransaction();
  db->CloseDatabase();
  db->Release();
  return seconds;
}

// Copies the first column of the row as text into the string behind `out`, since SQLite's values
// last only for the callback. NULL becomes an empty string, which the caller treats like a missing
// row.
int FirstInt(void* out, int, char** values, char**) {
  *static_cast<std::string*>(out) = values[0] ? values[0] : "";
  return 0;
}

double ReferenceRun(const std::string& path, int clips) {
  sqlite3* raw = nullptr;
  Check(sqlite3_open(path.c_str(), &raw) == SQLITE_OK, "sqlite3_open");
  Exec(raw, "BEGIN");
  const auto start = Clock::now();
  std::string current;
  for (int clip = 1; clip <= clips; ++clip) {
    // The callback is not called when no row matches, so without this the step id of the clip
    // before would remain and the DELETE would remove all steps of this clip.
    current.clear();
    const std::string id = std::to_string(clip);
    sqlite3_exec(raw, ("SELECT HistorySettingsID FROM ImageDevelopSetting WHERE ImageID = " + id).c_str(),
                 &FirstInt, &current, nullptr);
    if (current.empty()) continue;
    // Deletes all steps of the clip but the current one: for clip 1 with 10 steps, ids 2 to 10 go
    // and 11 stays.
    sqlite3_exec(raw,
                 ("DELETE FROM ImageDevelopHistoryStep WHERE ImageID = " + id +
                  " AND id_local <> " + current)
                     .c_str(),
                 nullptr, nullptr, nullptr);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Exec(raw, "COMMIT");
  sqlite3_close(raw);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int steps = 10;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--steps")) steps = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
  }
  InitSQLiteDllPath(nullptr);
  TempFolder folder;
  std::printf("DeleteUndoHistory over every clip, %d steps per clip, best of %d rounds\n", steps,
              rounds);
  double first_per_clip = 0;
  double worst_growth = 0;
  for (int clips : {2500, 5000, 10000, 20000}) {
    const std::string seed = folder.path() + "/seed" + std::to_string(clips) + ".db";
    MakeCatalogue(seed, clips, steps);
    double module = 1e9, reference = 1e9;
    for (int round = 0; round < rounds; ++round) {
      const std::string a = folder.path() + "/module.db";
      const std::string b = folder.path() + "/reference.db";
      // Both runs empty most of the history, so every round starts again from the untouched seed;
      // a second run on the same file would have next to nothing to delete.
      std::filesystem::copy_file(seed, a, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(seed, b, std::filesystem::copy_options::overwrite_existing);
      module = std::min(module, ModuleRun(a, clips));
      reference = std::min(reference, ReferenceRun(b, clips));
    }
    // Seconds per run turned into microseconds per clip: 0.05 s for 10000 clips is 5 us.
    const double per_clip = module / clips * 1e6;
    // Zero means not yet set, so the smallest catalogue, which comes first, becomes the base for
    // the others. Its own ratio is 1, so the worst growth is never reported below 1: costs of 5.0,
    // 5.1, 5.2 and 5.5 us give 1.10.
    if (first_per_clip == 0) first_per_clip = per_clip;
    worst_growth = std::max(worst_growth, per_clip / first_per_clip);
    std::printf("  %6d clips: module %8.1f ms (%6.2f us/clip)   sqlite3_exec %8.1f ms   ratio %.2fx\n",
                clips, module * 1e3, per_clip, reference * 1e3, module / reference);
  }
  std::printf("cost per clip at 8x the clips: %.2fx the smallest (linear: about 1x)\n",
              worst_growth);
  return 0;
}
