/*
 * Runs the video task functions against a test catalogue and checks both what they return and
 * which rows they leave behind. A test seeds rows through the import helpers or with hand-written
 * SQL, calls a task with RunTask or RunWithIds, then reads the tables back with its own queries.
 * Results that a task leaves as a raw output pointer are taken over by a unique_ptr, so the test
 * frees them. The deletion tasks are also compared, on random data, with a simple reference walk
 * over a copy of the database file.
 */
#include <filesystem>
#include <limits>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "tasks/media_test_support.h"
#include "tasks/task_common.h"

namespace {

using media_test::CatalogueTest;
using media_test::Column;
using media_test::Str;
using task_test::Inspector;
using task_test::Narrow;
using task_test::RunTask;
using task_test::TaskRun;

class VideoTasksTest : public CatalogueTest {
 protected:
  // Runs a task that takes no input and owns the IdList it leaves in the output. A null output
  // becomes nullopt, which keeps "no list at all" distinct from a list with no ids; the tests
  // expect the former when nothing matches.
  std::optional<std::vector<int32_t>> Ids(TaskFn fn) {
    TaskRun run = RunTask(fn, m_db.get());
    EXPECT_EQ(run.status, kTaskOk);
    std::unique_ptr<IdList> out(static_cast<IdList*>(run.args.output.p));
    if (!out) return std::nullopt;
    return out->ids;
  }
  // Expects success whatever the ids are, so it also serves for an empty list and for ids without
  // a row.
  void SetFlag(TaskFn fn, std::vector<int32_t> ids, uint8_t flag) {
    VideoFlagInput in{{std::move(ids)}, flag};
    EXPECT_EQ(RunTask(fn, m_db.get(), &in).status, kTaskOk);
  }
  // A clip row written by hand: id, file, MasterID (NULL when empty).
  void Clip(const char* table, int32_t id, int32_t file, const std::string& master = "NULL") {
    // The master argument is pasted in as SQL, not as a quoted string: NULL gives a null, '' in
    // quotes gives empty text and 7 gives a value. Callers must pass a complete SQL literal.
    Write(std::string("INSERT INTO ") + table + " (id_local, FileID, MasterID) VALUES (" +
          Str(id) + "," + Str(file) + "," + master + ")");
  }
  void File(int32_t id) {
    Write("INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES (" + Str(id) +
          ", 'f" + Str(id) + "', '/f" + Str(id) + "')");
  }
  // One row per dependent table for the clip.
  void Dependents(int32_t clip) {
    // Must name the same tables as DependentRows, whose expected total of 6 is one row from each.
    for (const char* table : {"ImageDevelopSetting", "ImageDevelopHistoryStep", "Stroke",
                              "SelectionMask", "MagicMask", "TrackResult"}) {
      Write(std::string("INSERT INTO ") + table + " (ImageID) VALUES (" + Str(clip) + ")");
    }
  }
  // Sums over the six tables: after one Dependents call an untouched clip gives 6, and 0 means
  // that no table kept a row.
  int64_t DependentRows(int32_t clip) {
    int64_t total = 0;
    for (const char* table : {"ImageDevelopSetting", "ImageDevelopHistoryStep", "Stroke",
                              "SelectionMask", "MagicMask", "TrackResult"}) {
      total += Inspect().Count(std::string("SELECT COUNT(*) FROM ") + table +
                               " WHERE ImageID = " + Str(clip));
    }
    return total;
  }
  Column Rows(const std::string& sql) { return Inspect().Column(sql); }
};

TEST_F(VideoTasksTest, IdListsAndValidFlag) {
  EXPECT_EQ(Ids(&TaskGetAllVideoID), std::nullopt);
  EXPECT_EQ(Ids(&TaskGetAllInvalidVideoID), std::nullopt);
  EXPECT_EQ(Ids(&TaskGetAllLibraryVideoID), std::nullopt);
  const FieldValueSet valid = FieldValueSet::Builder().Int("IsValid", 1).Build();
  const int32_t a = Import(u"/m/a", u"a");          // IsValid 0
  const int32_t b = Import(u"/m/b", u"b", valid);
  const int32_t lib = ImportLibrary(u"/m/c", u"c", valid);
  // A comparison with NULL is never true in SQL, so this clip should drop out of both the valid
  // and the invalid list.
  Write("UPDATE Video SET IsValid = NULL WHERE id_local = " + Str(a));
  // The library clip is valid too, but it lives in LibraryVideo and must not show up here.
  EXPECT_EQ(Ids(&TaskGetAllVideoID), (std::vector<int32_t>{b}));
  // NULL is not "<> 1" either.
  EXPECT_EQ(Ids(&TaskGetAllInvalidVideoID), std::nullopt);
  SetFlag(&TaskSetVideoValidFlag, {a}, 0);
  EXPECT_EQ(Ids(&TaskGetAllInvalidVideoID), (std::vector<int32_t>{a}));
  // The id 12345 has no row; it must neither fail the task nor keep the other two from being
  // updated.
  SetFlag(&TaskSetVideoValidFlag, {a, b, 12345}, 1);
  EXPECT_EQ(Ids(&TaskGetAllVideoID), (std::vector<int32_t>{a, b}));
  EXPECT_EQ(Ids(&TaskGetAllLibraryVideoID), (std::vector<int32_t>{lib}));
  // An empty list writes nothing.
  SetFlag(&TaskSetVideoValidFlag, {}, 0);
  // Had the empty list been taken to mean every clip, the flag 0 would have emptied this list.
  EXPECT_EQ(Ids(&TaskGetAllVideoID), (std::vector<int32_t>{a, b}));
  // 255 is the largest uint8_t and must arrive as that number, not as -1 or a plain 1. The other
  // clip's 0 shows that only listed ids are written.
  SetFlag(&TaskSetSceneDetectFlag, {b}, 255);
  EXPECT_EQ(Scalar("SELECT IsSceneDetected FROM Video WHERE id_local = " + Str(b)), "255");
  EXPECT_EQ(Scalar("SELECT IsSceneDetected FROM Video WHERE id_local = " + Str(a)), "0");
}

TEST_F(VideoTasksTest, IdListsReadLargeAndOddIds) {
  // 1 << 40 does not fit an int32_t. Its low 32 bits are all zero, so plain truncation would give
  // 0, while saturation gives a second INT32_MAX. Zero and negative ids must be listed like
  // others.
  for (int64_t id : {int64_t{-7}, int64_t{0}, int64_t{INT32_MAX}, int64_t{1} << 40})
    Write("INSERT INTO LibraryVideo (id_local, FileID) VALUES (" + Str(id) + ", 1)");
  // A 64-bit id reads as the view would read it: saturated.
  EXPECT_EQ(Ids(&TaskGetAllLibraryVideoID),
            (std::vector<int32_t>{-7, 0, INT32_MAX, INT32_MAX}));
}

TEST_F(VideoTasksTest, UpdateHasAdjustValue) {
  Write("INSERT INTO ImageDevelopSetting (ImageID, HasDevelopAdjustments) VALUES (5, 0)");
  Write("INSERT INTO ImageDevelopSetting (ImageID, HasDevelopAdjustments) VALUES (6, 0)");
  // Any nonzero value is stored as 1: 7 gives 1, 0 gives 0, -1 gives 1. Starting from 0, each step
  // changes the stored value, so an update that did nothing would fail at every step.
  for (auto [value, expected] : {std::pair{7, "1"}, {0, "0"}, {-1, "1"}}) {
    HasAdjustInput in{5, value};
    EXPECT_EQ(RunTask(&TaskUpdateHasAdjustValue, m_db.get(), &in).status, kTaskOk);
    EXPECT_EQ(Scalar("SELECT HasDevelopAdjustments FROM ImageDevelopSetting WHERE ImageID = 5"),
              expected);
  }
  // Row 6 was never addressed and shows that the update is limited to the given ImageID.
  EXPECT_EQ(Scalar("SELECT HasDevelopAdjustments FROM ImageDevelopSetting WHERE ImageID = 6"), "0");
}

TEST_F(VideoTasksTest, DeleteVideoListCascade) {
  for (int32_t f : {100, 101, 102, 103}) File(f);
  Clip("Video", 1, 100);                 // master, shares file 100 with clip 2
  Clip("Video", 2, 100);
  Clip("LibraryVideo", 3, 101);          // library clip and its timeline copy
  Clip("Video", 4, 101);
  Clip("Video", 5, 102, "''");           // master with an empty text MasterID
  Clip("Video", 6, 103, "7");            // not a master: its file stays
  for (int32_t clip : {1, 2, 4, 5, 6, 8}) Dependents(clip);
  // Clip 9 is not in the deleted list; its rows must survive.
  Dependents(9);
  // 8 has no Video row; its dependents go all the same.
  RunWithIds(&TaskDeleteVideoList, {2, 8, 1, 4, 5, 6});
  // File 100 goes because both of its clips go, and 102 because an empty MasterID counts as a
  // master. File 101 is still used by library clip 3. File 103 stays although no clip uses it any
  // more, since clip 6 was not a master.
  EXPECT_EQ(Rows("SELECT id_local FROM File ORDER BY id_local"), (Column{"101", "103"}));
  EXPECT_EQ(Rows("SELECT id_local FROM Video"), Column{});
  EXPECT_EQ(Rows("SELECT id_local FROM LibraryVideo"), (Column{"3"}));
  for (int32_t clip : {1, 2, 4, 5, 6, 8}) EXPECT_EQ(DependentRows(clip), 0) << clip;
  EXPECT_EQ(DependentRows(9), 6);
  // An empty list and unknown ids change nothing.
  RunWithIds(&TaskDeleteVideoList, {});
  RunWithIds(&TaskDeleteVideoList, {-1, 77});
  EXPECT_EQ(DependentRows(9), 6);
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM File"), 2);
}

TEST_F(VideoTasksTest, DeleteVideoListFromLibraryCascade) {
  for (int32_t f : {100, 101, 102}) File(f);
  Clip("LibraryVideo", 1, 100);
  Clip("Video", 2, 100);                 // timeline copy keeps file 100
  Clip("LibraryVideo", 3, 101);
  Clip("LibraryVideo", 4, 102);
  Dependents(1);
  Dependents(3);
  // Both focus columns point at clip 3, so the check below can tell that only LibraryFocusID is
  // reset to -1 while FocusID keeps its 3.
  Write("INSERT INTO PlaylistOrder (id_local, LibraryFocusID, FocusID) VALUES (0, 3, 3)");
  RunWithIds(&TaskDeleteVideoListFromLibrary, {1, 3, 55});
  // File 101 loses its only user. File 100 is kept by the copy in Video, and 102 belongs to clip
  // 4, which is not listed.
  EXPECT_EQ(Rows("SELECT id_local FROM File ORDER BY id_local"), (Column{"100", "102"}));
  EXPECT_EQ(Rows("SELECT id_local FROM LibraryVideo"), (Column{"4"}));
  EXPECT_EQ(Rows("SELECT id_local FROM Video"), (Column{"2"}));
  EXPECT_EQ(Rows("SELECT LibraryFocusID || ',' || FocusID FROM PlaylistOrder"), (Column{"-1,3"}));
  // Library clips keep their edit data.
  EXPECT_EQ(DependentRows(1), 6);
  EXPECT_EQ(DependentRows(3), 6);
  // A focus on a clip that is not deleted stays.
  Write("UPDATE PlaylistOrder SET LibraryFocusID = 4");
  RunWithIds(&TaskDeleteVideoListFromLibrary, {55});
  EXPECT_EQ(Rows("SELECT LibraryFocusID FROM PlaylistOrder"), (Column{"4"}));
}

// The deletions as a clip-by-clip walk with two counting queries per master
// clip, run on a copy of the catalogue: the File rows that go must be the
// same.
void ReferenceDelete(sqlite3* db, const char* table, const std::vector<int32_t>& ids) {
  // Builds text such as (4,9,4). An id listed twice still matches its row once, and SQLite accepts
  // the empty list () as matching nothing.
  std::string list = "(";
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + Str(ids[i]);
  list += ")";
  // Returns every cell as text, with NULL as nullopt, so that a null MasterID and an empty one
  // stay distinguishable.
  auto ints = [&](const std::string& sql) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    // The statement is still null when preparing failed; the loop is then skipped, and finalizing
    // a null statement does nothing.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::optional<std::string>> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // SQLite's text pointer is only good until the next step, so the value is copied into the
        // row.
        const unsigned char* text = sqlite3_column_text(st, c);
        row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                           : std::nullopt);
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  };
  auto exec = [&](const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  // The whole selection is read into memory before the first deletion, so the walk does not change
  // rows under an open query.
  for (const auto& row : ints(std::string("SELECT FileID, MasterID, id_local FROM ") + table +
                              " WHERE id_local IN " + list)) {
    const std::string file = Str(std::stoi(row[0].value_or("0")));
    if (!row[1] || row[1]->empty()) {
      // Counted while the clip's own row still exists, so 1 means that nobody else uses the file.
      // With two masters on one file, the first sees 2 and leaves it; the second sees 1 and
      // deletes it.
      size_t users = ints("SELECT id_local FROM LibraryVideo WHERE FileID = " + file).size() +
                     ints("SELECT id_local FROM Video WHERE FileID = " + file).size();
      if (users == 1) exec("DELETE FROM File WHERE id_local = " + file);
    }
    // The row must go before the next clip is looked at, or later counts would include it. Clips
    // that are not masters are removed here too, without touching their file.
    exec(std::string("DELETE FROM ") + table + " WHERE id_local = " + *row[2]);
  }
}

TEST_F(VideoTasksTest, DeletionsRemoveTheSameFilesAsAClipByClipWalk) {
  // A fixed seed keeps the drawn data repeatable. The generator runs on from one table to the
  // next, so the two rounds use different data.
  std::mt19937 random(20261224);
  for (const char* table : {"Video", "LibraryVideo"}) {
    SCOPED_TRACE(table);
    Write("DELETE FROM Video");
    Write("DELETE FROM LibraryVideo");
    Write("DELETE FROM File");
    const int32_t files = 150;
    for (int32_t f = 1; f <= files; ++f) File(f);
    // Clips share files at random, across both tables; some are not masters.
    std::vector<int32_t> listed;
    for (int32_t id = 1000; id < 1200; ++id) {
      const char* where = random() % 2 ? "Video" : "LibraryVideo";
      // Gives 1 to 155, while File rows exist only for 1 to 150. With 200 clips over 155 values,
      // some files are bound to be shared.
      const int32_t file = 1 + static_cast<int32_t>(random() % (files + 5));  // a few dangle
      // Of the six kinds, 0 makes a clip that is not a master, 1 a master with empty text, and the
      // other four a master with NULL.
      const uint32_t kind = random() % 6;
      Clip(where, id, file, kind == 0 ? "5" : kind == 1 ? "''" : "NULL");
      // Picked without regard to the table, so the list also names clips of the other table, which
      // the task must leave alone.
      if (random() % 2 == 0) listed.push_back(id);
    }
    listed.push_back(listed.front());  // listed twice
    listed.push_back(5000);            // no row
    std::shuffle(listed.begin(), listed.end(), random);
    Inspect();
    // The copy has to be taken before either deletion runs, so that both start from the same rows.
    const std::string copy = m_dir.NewPath();
    std::filesystem::copy_file(m_path, copy);
    {
      // The inner scope ends this Inspector before the copy is opened again for comparison.
      Inspector reference(copy);
      ReferenceDelete(reference.handle(), table, listed);
    }
    RunWithIds(std::string(table) == "Video" ? &TaskDeleteVideoList : &TaskDeleteVideoListFromLibrary,
               listed);
    Inspector reference(copy);
    for (const char* sql : {"SELECT id_local FROM File ORDER BY id_local",
                            "SELECT id_local FROM Video ORDER BY id_local",
                            "SELECT id_local FROM LibraryVideo ORDER BY id_local"}) {
      Column expected = reference.Column(sql);
      EXPECT_EQ(Rows(sql), expected) << sql;
      // Only the first query contains this word. The bounds matter because the comparison alone
      // would also pass if neither side had deleted anything.
      if (std::string(sql).find("File") != std::string::npos) {
        // The walk deleted some files and kept others.
        EXPECT_LT(expected.size(), static_cast<size_t>(files));
        EXPECT_GT(expected.size(), 0u);
      }
    }
  }
}

TEST_F(VideoTasksTest, GetVideoMetadataByMask) {
  // 23.5 is exact in binary, so the frame rate can be compared for equality after its trip through
  // the database.
  const FieldValueSet md = FieldValueSet::Builder()
                               .Int("FileWidth", 640)
                               .Int("IsValid", 1)
                               .Float("FrameRate", 23.5f)
                               .WideText("ColorLabel", u"blue \U0001F535")
                               .WideText("LastModifiedTime", u"yesterday")
                               .Build();
  const int32_t timeline = Import(u"/m/v'1.mp4", u"v'1.mp4", md);
  const int32_t library = ImportLibrary(u"/m/lib.mp4", u"lib.mp4", md);
  Write("UPDATE LibraryVideo SET CopyName = 'copy', Pick = 2 WHERE id_local = " + Str(library));
  // Fetches one clip's metadata and hands the result to the caller. In the mask, 1 asks for the
  // video part, 2 for the file part and 3 for both.
  auto get = [&](int32_t clip, int32_t kinds) {
    VideoMetadataInput in{clip, kinds};
    TaskRun run = RunTask(&TaskGetVideoMetadata, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    // An ASSERT would return without a value, which this lambda cannot do because it returns a
    // pointer.
    EXPECT_NE(run.args.output.p, nullptr);
    return std::unique_ptr<VideoMetadataResult>(static_cast<VideoMetadataResult*>(run.args.output.p));
  };
  // None of these masks has bit 1 or 2 set: the result object still comes back, with both parts
  // null.
  for (int32_t kinds : {0, 4, 0x100}) {
    auto none = get(timeline, kinds);
    EXPECT_FALSE(none->file || none->video) << kinds;
  }
  auto file_only = get(timeline, 2);
  ASSERT_TRUE(file_only->file);
  EXPECT_FALSE(file_only->video);
  EXPECT_EQ(file_only->file->FileName, u"v'1.mp4");
  EXPECT_EQ(file_only->file->RobustRepresentation, u"/m/v'1.mp4");
  EXPECT_EQ(file_only->file->LastModifiedTime, u"yesterday");
  auto video_only = get(timeline, 1);
  EXPECT_FALSE(video_only->file);
  ASSERT_TRUE(video_only->video);
  // Relies on an import numbering the file row one below its clip; the deletion of the library
  // clip's file further down does the same.
  EXPECT_EQ(video_only->video->FileID, timeline - 1);
  EXPECT_EQ(video_only->video->FileWidth, 640);
  EXPECT_EQ(video_only->video->FrameRate, 23.5f);
  EXPECT_EQ(video_only->video->Colorlabel, u"blue \U0001F535");
  EXPECT_EQ(video_only->video->IsValid, 1);
  // The import was given no capture time, and the missing value is expected as empty text.
  EXPECT_EQ(video_only->video->CaptureTime, u"");
  // Library clips are found when Video has no such row.
  auto both = get(library, 3);
  ASSERT_TRUE(both->file && both->video);
  EXPECT_EQ(both->video->CopyName, u"copy");
  EXPECT_EQ(both->video->Pick, 2);
  EXPECT_EQ(both->file->FileName, u"lib.mp4");
  // Unknown clips: two null parts.
  auto unknown = get(-3, 3);
  EXPECT_FALSE(unknown->file || unknown->video);
  // A clip whose file row is gone: an empty file part.
  Write("DELETE FROM File WHERE id_local = " + Str(library - 1));
  // Unlike an unknown clip, which gets a null part, a known clip without its file row gets a part
  // with empty fields.
  auto orphan = get(library, 2);
  ASSERT_TRUE(orphan->file);
  EXPECT_EQ(orphan->file->FileName, u"");
}

// File field ids: category 2, text bit, index.
constexpr int32_t FileField(uint32_t index, bool text = true) {
  // FileField(2) is 0x20200002, and FileField(0, false) is 0x20100000. The index is simply or-ed
  // in, so it must stay below 0x100000 to keep clear of the type bits.
  return static_cast<int32_t>((2u << 28) | (text ? 0x200000u : 0x100000u) | index);
}

TEST_F(VideoTasksTest, GetMetadataExGivesEachClipItsOwnFile) {
  const FieldValueSet md = FieldValueSet::Builder().NarrowText("LastModifiedTime", "t1").Build();
  const int32_t a = Import(u"/m/shared.mov", u"shared.mov", md);
  const int32_t b = Import(u"/m/shared.mov", u"shared.mov");      // same file as a
  const int32_t lib = ImportLibrary(u"/m/l\u00E9.mp4", u"l\u00E9.mp4");
  const int32_t other = Import(u"/m/o.avi", u"o.avi");
  // Fills the arguments by hand because this task also reads its mask from nFlags. The input lives
  // on this stack frame and only has to last for the call.
  auto get = [&](std::vector<int32_t> ids, std::vector<int32_t> fields, uint32_t flags) {
    IdListPair in{{std::move(ids)}, {std::move(fields)}};
    TaskRun run{};
    run.args.pDB = m_db.get();
    run.args.pInput = &in;
    run.args.nFlags = flags;
    run.status = TaskGetMetadataEx(&run.args);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_NE(run.args.output.p, nullptr);
    return std::unique_ptr<MetadataExResult>(static_cast<MetadataExResult*>(run.args.output.p));
  };
  const std::vector<int32_t> all_fields = {FileField(0), FileField(1), FileField(2), FileField(4)};
  // The ids are out of order and 999 has no clip. The result is keyed by clip id, so order is
  // irrelevant and 999 simply has no entry.
  auto result = get({b, a, lib, 999, other}, all_fields, 0x1002);
  EXPECT_TRUE(result->intFields.empty());
  using Fields = std::map<std::u16string, std::u16string>;
  // Expected for both clips on this path: the second import gave no modified time, yet it shows t1
  // because the two share one file row.
  const Fields shared = {{u"FileName", u"shared.mov"},
                         {u"FileExtension", u"mov"},
                         {u"RobustRepresentation", u"/m/shared.mov"},
                         {u"LastModifiedTime", u"t1"}};
  EXPECT_EQ(result->textFields,
            (std::map<int32_t, Fields>{{a, shared},
                                       {b, shared},
                                       {lib,
                                        {{u"FileName", u"l\u00E9.mp4"},
                                         {u"FileExtension", u"mp4"},
                                         {u"RobustRepresentation", u"/m/l\u00E9.mp4"},
                                         {u"LastModifiedTime", u""}}},
                                       {other,
                                        {{u"FileName", u"o.avi"},
                                         {u"FileExtension", u"avi"},
                                         {u"RobustRepresentation", u"/m/o.avi"},
                                         {u"LastModifiedTime", u""}}}}));
  // Only text fields of the File category with a known index are read.
  auto some = get({a}, {FileField(0, false), FileField(7), FileField(3),
                        static_cast<int32_t>((1u << 28) | 0x200000u), FileField(2)},
                  0x2);
  // Five ids go in and two fields come back: index 3 as an empty FolderID and index 2 as the path.
  // The others fail on the type bit, the index 7 or the category 1.
  EXPECT_EQ(some->textFields,
            (std::map<int32_t, Fields>{{a, {{u"FolderID", u""},
                                            {u"RobustRepresentation", u"/m/shared.mov"}}}}));
  // Masks that do not ask for file metadata alone: an empty result.
  for (uint32_t flags : {0u, 1u, 3u, 0x1000u, 0x10u}) {
    // Mask 3 gives nothing although it contains the file bit 2, and 0x1000 alone gives nothing
    // either, whereas 0x1002 above worked.
    auto empty = get({a, b}, all_fields, flags);
    EXPECT_TRUE(empty->textFields.empty() && empty->intFields.empty()) << flags;
  }
  // No clips is not an error: a result object still comes back, with no entries.
  auto none = get({}, all_fields, 2);
  EXPECT_TRUE(none->textFields.empty());
}

TEST_F(VideoTasksTest, UpdateVideoFileInfo) {
  const int32_t clip = Import(u"/m/u.mp4", u"u.mp4");
  const int32_t other = Import(u"/m/w.mp4", u"w.mp4");
  VideoFileInfoInput in{clip, FieldValueSet::Builder()
                                  .Int("Rating", 5)
                                  .Float("FrameRate", std::numeric_limits<float>::quiet_NaN())
                                  .WideText("MarkIn", u"it's \U0001F600")
                                  .NarrowText("CopyName", "c")
                                  .Build()};
  EXPECT_EQ(RunTask(&TaskUpdateVideoFileInfo, m_db.get(), &in).status, kTaskOk);
  // SQLite stores a bound NaN as NULL, and joining a NULL with || would make the whole string
  // NULL, hence typeof. The four escaped bytes are U+1F600 in UTF-8.
  EXPECT_EQ(Scalar("SELECT Rating || '|' || typeof(FrameRate) || '|' || MarkIn || '|' || CopyName "
                   "FROM Video WHERE id_local = " + Str(clip)),
            "5|null|it's \xF0\x9F\x98\x80|c");
  EXPECT_EQ(Scalar("SELECT Rating FROM Video WHERE id_local = " + Str(other)), "0");
  // A name that is not a column changes nothing, not even the good names.
  VideoFileInfoInput bad{
      clip,
      FieldValueSet::Builder().Int("Rating", 1).Int("NoSuchColumn\"; DROP TABLE File; --", 2).Build()};
  EXPECT_EQ(RunTask(&TaskUpdateVideoFileInfo, m_db.get(), &bad).status, kTaskFailed);
  // Rating is still 5, not the 1 sent along with the unknown name, so the update applies as a
  // whole or not at all.
  EXPECT_EQ(Scalar("SELECT Rating FROM Video WHERE id_local = " + Str(clip)), "5");
  // The two imports made two files; the count shows that the SQL inside the field name was not
  // run.
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM File"), 2);
  VideoFileInfoInput empty{clip, {}};
  // No fields to set counts as success, whereas a missing input object has its own status.
  EXPECT_EQ(RunTask(&TaskUpdateVideoFileInfo, m_db.get(), &empty).status, kTaskOk);
  EXPECT_EQ(RunTask(&TaskUpdateVideoFileInfo, m_db.get(), nullptr).status, kTaskMissingObject);
}

}  // namespace
