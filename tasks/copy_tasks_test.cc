/*
 * Runs the copy tasks against two catalogue databases in a temporary directory and checks by SQL
 * what arrived. The fixture seeds the source with rows and leaves the destination as newly
 * created, so what turns up there came from the task or from the test's own setup. Copy hands a
 * task both databases and an optional input; Difference, Ids and Counter then read the result
 * through Inspect, which commits both sides first, so they can follow a copy directly. The
 * regional copy works inside the source alone and is checked there.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tasks/task_common.h"
#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::Inspector;
using task_test::RunTask;
using task_test::TaskRun;
using task_test::TempDir;
using testing::HasSubstr;

using Column = std::vector<std::optional<std::string>>;

// Two clips (70 on file 10 with LUT 5, 71 on file 11 without LUT), a third
// file only in the library, a develop setting of clip 70 whose current step
// is 51 and one of a clip 72 that is not on the timeline, regional effects
// of both clips, and the rows no clip copy takes.
constexpr const char* kSourceRows[] = {
    "UPDATE VariableTable SET Value = 90 WHERE Name = 'LocalID_Counter'",
    "INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES (10, 'a.mp4', '/m/a.mp4'),"
    " (11, 'b''s \xC3\xA9.mp4', '/m/b''s \xC3\xA9.mp4'), (12, 'c.mp4', '/m/c.mp4')",
    "INSERT INTO Video (id_local, FileID, LutID, FrameRate, CopyName) VALUES"
    " (70, 10, 5, 29.97, 'clip a'), (71, 11, NULL, 25.0, NULL)",
    "INSERT INTO LibraryVideo (id_local, FileID, LutID) VALUES (80, 10, 5), (81, 11, NULL),"
    " (82, 12, NULL)",
    "INSERT INTO LUT (id_local, Data, FilePath) VALUES (0, X'00', 'reserved'),"
    " (5, X'010002', '/l/5.cube'), (6, X'03', '/l/6.cube')",
    "INSERT INTO ImageDevelopSetting (id_local, BeforeSettingsIDCache, CroppedHeight,"
    " HasDevelopAdjustments, HistorySettingsID, ImageID, Text, IsBlackWhite, LevelPreset,"
    " LastEditDate) VALUES (40, 'cache', 100, 1, 51, 70, 'set''tings', 0, 3, '2024'),"
    " (41, NULL, NULL, 0, 0, 72, 'other', 1, NULL, NULL)",
    "INSERT INTO ImageDevelopHistoryStep (id_local, DateCreated, HasDevelopAdjustments, ImageID,"
    " Formating, Name, RelValueString, Text, ValueString) VALUES"
    " (50, 700000001, 1, 70, 'f0', 'n0', 'r0', 't0', 'v0'),"
    " (51, 700000002, 1, 70, 'f1', 'n''1', 'r1', 't\xC3\xA9', 'v1'),"
    " (52, 700000003, 0, 71, 'f2', 'n2', 'r2', 't2', 'v2')",
    "INSERT INTO Stroke (id_local, StrokeID, ImageID, Type, Parameter, StrokePoints) VALUES"
    " (55, 1, 70, 0, 'p', '1,2')",
    "INSERT INTO TrackResult (id_local, TrackingID, ImageID, MaskID, KeyFramePos, Mask, CenterX,"
    " CenterY) VALUES (1, 1, 70, 2, 0, X'AA00BB', 0.25, 0.5), (2, 1, 71, 2, 0, X'CC', 1.5, 2.5)",
    "INSERT INTO SelectionMask (id_local, SelectionMaskID, ImageID, SelectionMaskInfo) VALUES"
    " (1, 9, 70, X'000102'), (2, 9, 71, 'text mask')",
    "INSERT INTO MagicMask (id_local, SelectionID, ImageID, MaskID, IncrementalID, StrokeStep,"
    " SelectionStroke, SelectionMask, ReferenceID, RefOffset) VALUES"
    " (1, 3, 70, 2, 1, 1, X'01', X'0200', 0, 0)",
    "INSERT INTO Settings (SettingType, Text) VALUES (1, 'one'), (2, 'two')",
    "INSERT INTO PlaylistOrder (id_local, OrderList, FocusID) VALUES (0, '[70,71]', 70)",
    "INSERT INTO TrackHistoryStream (id_local, ImageID, MaskID, HistoryStream) VALUES"
    " (1, 70, 2, X'FF')",
};

// VariableTable is copied too but cannot be compared row for row: the source's counter is seeded
// with 90 while the destination's ends at 91. Counter() checks it instead.
const char* const kCopiedByCopyAllTables[] = {
    "File",   "Video",         "LibraryVideo", "ImageDevelopSetting", "ImageDevelopHistoryStep",
    "Stroke", "SelectionMask", "MagicMask",    "TrackResult",         "Settings",
    "LUT",
};

class CopyTasksTest : public testing::Test {
 protected:
  // A seed statement that fails is fatal here, so the test body does not run on a half-filled
  // source. The destination gets no rows beyond those of a new catalogue.
  void SetUp() override {
    m_sourcePath = m_dir.NewPath();
    m_destinationPath = m_dir.NewPath();
    task_test::CreateCatalogue(m_source.get(), m_sourcePath);
    task_test::CreateCatalogue(m_destination.get(), m_destinationPath);
    for (const char* sql : kSourceRows) ASSERT_EQ(m_source->WriteSQLCommand(sql), S_OK) << sql;
  }

  // Calls the task directly and returns the arguments with the status, so a test can look at the
  // output slot. The slot starts out null, which is how "output unchanged" is checked; a result
  // list placed there belongs to the caller.
  TaskRun Copy(TaskFn fn, void* input = nullptr) {
    TaskRun run{};
    run.args.pDB = m_source.get();
    run.args.pTargetDB = m_destination.get();
    run.args.pInput = input;
    run.status = fn(&run.args);
    return run;
  }

  // The source as main, the destination as d, both committed.
  Inspector& Inspect() {
    // The inspector opens the database files by path and sees committed data only. Syncing on
    // every call, not just the first, lets a test write or copy again and still read the current
    // rows.
    RunTask(&TaskSync, m_source.get());
    RunTask(&TaskSync, m_destination.get());
    // Opened once and kept: attaching a second database under the name d to the same connection
    // would fail.
    if (!m_inspector) {
      m_inspector.emplace(m_sourcePath);
      m_inspector->Exec("ATTACH '" + m_destinationPath + "' AS d");
    }
    return *m_inspector;
  }
  // Rows of the source table matching `where` that the destination lacks,
  // and the destination's rows beyond them: both 0 for an exact copy (values
  // and their storage classes).
  std::pair<int64_t, int64_t> Difference(const std::string& table,
                                         const std::string& where = "1") {
    // EXCEPT treats two NULLs as equal, so the NULL LutID of clip 71 matches its copy. It compares
    // sets, so identical rows count once.
    Inspector& in = Inspect();
    // The filter applies to the source only. Had file 12 been copied as well, a check of File with
    // ids 10 and 11 would give {0, 1}: nothing lacking, one row too many.
    std::string source = "SELECT * FROM main." + table + " WHERE " + where;
    std::string copy = "SELECT * FROM d." + table;
    return {in.Count("SELECT COUNT(*) FROM (" + source + " EXCEPT " + copy + ")"),
            in.Count("SELECT COUNT(*) FROM (" + copy + " EXCEPT " + source + ")")};
  }
  Column Ids(const std::string& table) {
    return Inspect().Column("SELECT id_local FROM d." + table + " ORDER BY id_local");
  }
  // A new catalogue reads 1 here, so 1 after a task means that the task left the counter alone.
  std::optional<std::string> Counter() {
    return Inspect().Scalar("SELECT Value FROM d.VariableTable WHERE Name = 'LocalID_Counter'");
  }

  // Members are destroyed in reverse order, so the inspector and both databases close their files
  // before the directory that holds them goes away. Keep m_dir first.
  TempDir m_dir;
  std::string m_sourcePath;
  std::string m_destinationPath;
  Database m_source;
  Database m_destination;
  std::optional<Inspector> m_inspector;
};

const std::pair<int64_t, int64_t> kSame{0, 0};

TEST_F(CopyTasksTest, CopyAllTablesCopiesEveryTableAndContinuesTheCounter) {
  TaskRun run = Copy(&TaskCopyAllTables);
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(run.args.output.p, nullptr);
  for (const char* table : kCopiedByCopyAllTables) EXPECT_EQ(Difference(table), kSame) << table;
  // The source holds one row in each of these two tables, so finding them empty shows that they
  // were left out, not that there was nothing to copy.
  EXPECT_EQ(Ids("PlaylistOrder"), Column{});
  EXPECT_EQ(Ids("TrackHistoryStream"), Column{});
  // One above the source's next id.
  EXPECT_EQ(Counter(), "91");
}

TEST_F(CopyTasksTest, CopyAllTablesStopsAtTheFirstFailedTable) {
  // Stroke stands in the middle of the copy order, so there are tables on both sides of the
  // failure: those before it must be complete, those after it empty.
  ASSERT_EQ(m_source->WriteSQLCommand("DROP TABLE Stroke"), S_OK);
  TaskRun run = Copy(&TaskCopyAllTables);
  EXPECT_EQ(run.status, kTaskFailed);
  for (const char* table : {"File", "Video", "LibraryVideo", "ImageDevelopHistoryStep"})
    EXPECT_EQ(Difference(table), kSame) << table;
  for (const char* table : {"SelectionMask", "MagicMask", "TrackResult", "LUT"})
    EXPECT_EQ(Ids(table), Column{}) << table;
  // VariableTable comes before Stroke in the order and the source's counter is 90, yet the
  // destination still reads 1: copying the table does not replace the counter row, only the
  // closing step raises it.
  EXPECT_EQ(Counter(), "1");
}

TEST_F(CopyTasksTest, WholeTableCopiesRefuseAMissingDatabase) {
  struct Case {
    TaskFn fn;
    int32_t status;
  };
  // The three report the same missing database differently: E_FAIL, 1, and 0 for the settings
  // copy, which ignores failures. Callers cannot test for one common value.
  const Case cases[] = {{&TaskCopyAllTables, E_FAIL},
                        {&TaskCopyLibraryVideoTable, kTaskFailed},
                        {&TaskCopySettingsTable, kTaskOk}};
  for (const Case& c : cases) {
    TaskArgs no_source{};
    no_source.pTargetDB = m_destination.get();
    EXPECT_EQ(c.fn(&no_source), c.status);
    TaskArgs no_destination{};
    no_destination.pDB = m_source.get();
    EXPECT_EQ(c.fn(&no_destination), c.status);
  }
}

TEST_F(CopyTasksTest, CopyLibraryVideoTableCopiesTheLibraryOnly) {
  EXPECT_EQ(Copy(&TaskCopyLibraryVideoTable).status, kTaskOk);
  EXPECT_EQ(Difference("File"), kSame);
  EXPECT_EQ(Difference("LibraryVideo"), kSame);
  EXPECT_EQ(Ids("Video"), Column{});
  EXPECT_EQ(Ids("LUT"), Column{});
  EXPECT_EQ(Counter(), "91");
}

TEST_F(CopyTasksTest, CopyLibraryVideoTableNeverLowersTheDestinationsCounter) {
  // A library that has handed out more ids than the project.
  ASSERT_EQ(m_destination->WriteSQLCommand(
                "UPDATE VariableTable SET Value = 500 WHERE Name = 'LocalID_Counter'"),
            S_OK);
  ASSERT_EQ(m_destination->WriteSQLCommand(
                "INSERT INTO LibraryVideo (id_local, FileID) VALUES (500, 1)"),
            S_OK);
  EXPECT_EQ(Copy(&TaskCopyLibraryVideoTable).status, kTaskOk);
  // The source's next id is 91, below the 500 already reached. Lowering the counter to 91 would
  // let later ids climb until one hit the existing row 500.
  EXPECT_EQ(Counter(), "500");
  EXPECT_EQ(Ids("LibraryVideo"), (Column{"80", "81", "82", "500"}));
}

TEST_F(CopyTasksTest, CopyTableByImageIDsCopiesEachClipsRows) {
  // No clip 99 exists. Its status is still 0, because a copy that finds no rows is not a failure.
  IdList ids{{70, 71, 99}};
  TaskRun run = Copy(&TaskCopyTableByImageIDs, &ids);
  ASSERT_EQ(run.status, kTaskOk);
  // The task allocates the list and the caller frees it.
  std::unique_ptr<VideoCopyResultList> list(static_cast<VideoCopyResultList*>(run.args.output.p));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->results.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list->results[i].nVideoID, ids.ids[i]);
    EXPECT_EQ(list->results[i].nStatus, 0) << ids.ids[i];
  }

  // No filter is needed, as 70 and 71 are the source's only clips. File 12 and library row 82
  // belong to neither, hence the filters on the next two checks.
  EXPECT_EQ(Difference("Video"), kSame);
  EXPECT_EQ(Difference("File", "id_local IN (10, 11)"), kSame);
  EXPECT_EQ(Difference("LibraryVideo", "FileID IN (10, 11)"), kSame);
  // Clip 71 has no LUT and brings the reserved row.
  EXPECT_EQ(Difference("LUT", "id_local IN (0, 5)"), kSame);
  EXPECT_EQ(Difference("TrackResult"), kSame);
  EXPECT_EQ(Difference("SelectionMask"), kSame);
  EXPECT_EQ(Difference("MagicMask"), kSame);
  // The source's stroke belongs to clip 70, but the clip copy does not take strokes; only the
  // whole-catalogue copy does.
  EXPECT_EQ(Ids("Stroke"), Column{});
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM d.Settings"), 0);

  // The setting of clip 70 (its empty columns stay empty) and its current
  // step only; clip 71 has no setting, so no step either.
  Inspector& in = Inspect();
  // The columns are named because LastEditDate, which the source row fills, is left out of the
  // comparison.
  const std::string setting_columns =
      "id_local, BeforeSettingsIDCache, CroppedHeight, CroppedWidth, FileHeight, FileWidth, "
      "Grayscale, HasDevelopAdjustments, HistorySettingsID, ImageID, Text, IsBlackWhite, "
      "WhiteBalance, LevelPreset";
  // This looks in one direction only: the source row must exist in the destination. The id check
  // after it rules out extra rows, such as setting 41 of clip 72.
  EXPECT_EQ(in.Count("SELECT COUNT(*) FROM (SELECT " + setting_columns +
                     " FROM main.ImageDevelopSetting WHERE id_local = 40 EXCEPT SELECT " +
                     setting_columns + " FROM d.ImageDevelopSetting)"),
            0);
  EXPECT_EQ(Ids("ImageDevelopSetting"), Column{"40"});
  const std::string step_columns =
      "id_local, DateCreated, HasDevelopAdjustments, ImageID, Formating, Name, RelValueString, "
      "Text, ValueString";
  EXPECT_EQ(in.Count("SELECT COUNT(*) FROM (SELECT " + step_columns +
                     " FROM main.ImageDevelopHistoryStep WHERE id_local = 51 EXCEPT SELECT " +
                     step_columns + " FROM d.ImageDevelopHistoryStep)"),
            0);
  // Step 51 is the one that HistorySettingsID of setting 40 names. Step 50 is an older step of the
  // same clip, and step 52 belongs to clip 71, which has no setting to point at it.
  EXPECT_EQ(Ids("ImageDevelopHistoryStep"), Column{"51"});

  // Above every copied id, the library clip 81 included; the develop ids
  // alone would leave it at 51.
  EXPECT_EQ(Counter(), "81");
}

TEST_F(CopyTasksTest, CopyTableByImageIDsRecordsAFailingClipAndGoesOn) {
  // The destination already holds the setting id of clip 70.
  ASSERT_EQ(m_destination->WriteSQLCommand(
                "INSERT INTO ImageDevelopSetting (id_local, ImageID) VALUES (40, 1)"),
            S_OK);
  IdList ids{{70, 71}};
  TaskRun run = Copy(&TaskCopyTableByImageIDs, &ids);
  std::unique_ptr<VideoCopyResultList> list(static_cast<VideoCopyResultList*>(run.args.output.p));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->results.size(), 2u);
  // Only the sign is checked: a failed HRESULT is negative, and which one the refused INSERT
  // yields is left open.
  EXPECT_LT(list->results[0].nStatus, 0);
  EXPECT_EQ(list->results[1].nStatus, 0);
  // The develop data goes first, so the clash on id 40 stops clip 70 before its step or its Video
  // row is written. Clip 71 has no setting to clash and arrives.
  EXPECT_EQ(Ids("Video"), Column{"71"});
  EXPECT_EQ(Ids("ImageDevelopHistoryStep"), Column{});

  // Without a source every clip fails and nothing is written.
  TaskArgs args{};
  args.pTargetDB = m_destination.get();
  args.pInput = &ids;
  // The task returns 0 although both clips fail; the failures show only in the entries of the
  // list.
  EXPECT_EQ(TaskCopyTableByImageIDs(&args), kTaskOk);
  std::unique_ptr<VideoCopyResultList> failed(static_cast<VideoCopyResultList*>(args.output.p));
  ASSERT_NE(failed, nullptr);
  ASSERT_EQ(failed->results.size(), 2u);
  for (const VideoCopyResult& result : failed->results) EXPECT_EQ(result.nStatus, E_FAIL);
}

TEST_F(CopyTasksTest, CopyEffectTablesCopiesOneClipAndEveryDevelopSetting) {
  IntValue clip{70};
  TaskRun run = Copy(&TaskCopyEffectTables, &clip);
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(run.args.output.p, nullptr);
  EXPECT_EQ(Difference("Video", "id_local = 70"), kSame);
  EXPECT_EQ(Difference("LibraryVideo", "FileID = 10"), kSame);
  EXPECT_EQ(Difference("File", "id_local = 10"), kSame);
  EXPECT_EQ(Difference("LUT", "id_local = 5"), kSame);
  // Unfiltered, unlike the checks around it: setting 41 of clip 72 must arrive too, although only
  // clip 70 was asked for.
  EXPECT_EQ(Difference("ImageDevelopSetting"), kSame);
  EXPECT_EQ(Difference("TrackResult", "ImageID = 70"), kSame);
  EXPECT_EQ(Difference("SelectionMask", "ImageID = 70"), kSame);
  EXPECT_EQ(Difference("MagicMask", "ImageID = 70"), kSame);
  // The settings come without their history steps here, so setting 40 names a step 51 that the
  // destination does not hold. TaskCopyTableByImageIDs brings that step along.
  EXPECT_EQ(Ids("ImageDevelopHistoryStep"), Column{});
  // Above the copied library clip 80, not one above the fresh counter.
  EXPECT_EQ(Counter(), "80");
}

TEST_F(CopyTasksTest, CopyEffectTablesWithoutASourceStillSetsTheCounter) {
  IntValue clip{70};
  TaskArgs args{};
  args.pTargetDB = m_destination.get();
  args.pInput = &clip;
  // Capturing has to begin before the task runs, since the failure shows only in the log: the
  // status is 0 either way.
  task_test::LogCapture capture;
  EXPECT_EQ(TaskCopyEffectTables(&args), kTaskOk);
  EXPECT_THAT(capture.Finish(), HasSubstr("CDBTaskImp::CopyEffectTables CopyVideo failed"));
  // With nothing copied the counter still moves from 1 to 2, one id above the fresh value.
  EXPECT_EQ(Counter(), "2");
  EXPECT_EQ(Ids("Video"), Column{});
}

TEST_F(CopyTasksTest, CopyRegionalDataFromOtherVideoAddsRowsToTheTargetClip) {
  // Source and target clip lie in the same database, so this goes through RunTask without a
  // destination.
  auto regional = [&](int32_t from, int32_t to) {
    RegionalCopyInput in{from, to};
    TaskRun run = RunTask(&TaskCopyRegionalDataFromOtherVideo, m_source.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_EQ(run.args.output.p, nullptr);
  };
  regional(99, 71);  // a clip without effects: nothing
  regional(70, 70);  // onto itself: nothing
  regional(70, 71);
  regional(70, 71);
  Inspector& in = Inspect();
  // Ids 1 and 2 are the seeded rows. Each of the two effective runs adds one copy of row 1,
  // numbered 3 and 4, with ImageID changed to 71 and the blob and coordinate intact. The runs from
  // 99 and from 70 onto itself used up no id.
  EXPECT_EQ(in.Column("SELECT id_local || ':' || ImageID || ':' || hex(Mask) || ':' || CenterX"
                      " FROM TrackResult ORDER BY id_local"),
            (Column{"1:70:AA00BB:0.25", "2:71:CC:1.5", "3:71:AA00BB:0.25", "4:71:AA00BB:0.25"}));
  // typeof guards the storage class: hex alone would print the same digits for a text and a blob
  // with equal bytes.
  EXPECT_EQ(in.Column("SELECT id_local || ':' || ImageID || ':' || typeof(SelectionMaskInfo) || ':'"
                      " || hex(SelectionMaskInfo) FROM SelectionMask ORDER BY id_local"),
            (Column{"1:70:blob:000102", "2:71:text:74657874206D61736B", "3:71:blob:000102",
                    "4:71:blob:000102"}));
  EXPECT_EQ(in.Column("SELECT ImageID || ':' || SelectionID || ':' || hex(SelectionMask)"
                      " FROM MagicMask ORDER BY id_local"),
            (Column{"70:3:0200", "71:3:0200", "71:3:0200"}));
}

TEST_F(CopyTasksTest, CopySettingsTableCopiesTheSettings) {
  EXPECT_EQ(Copy(&TaskCopySettingsTable).status, kTaskOk);
  EXPECT_EQ(Difference("Settings"), kSame);
  EXPECT_EQ(Ids("Video"), Column{});
  // The settings carry no ids drawn from the counter, so it stays at its fresh value.
  EXPECT_EQ(Counter(), "1");
}

}  // namespace
