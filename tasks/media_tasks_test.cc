/*
 * Checks the media import, lookup, copy and path-update tasks against a SQLite catalogue. A test
 * adds clips through the fixture's Import helpers or plain SQL, calls a task through RunTask with
 * its input record on the stack, and reads the tables back with SQL. Expected ids come from one
 * counter shared by File, Video and LibraryVideo: the first import of a path takes one id for the
 * File row and the next for the clip, so the file id is the clip id minus one. The order of
 * imports in a test therefore fixes the ids, and an import added in between shifts the later ones.
 */
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "tasks/media_test_support.h"
#include "tasks/task_common.h"

namespace {

using media_test::CatalogueTest;
using media_test::Column;
using media_test::Str;
using task_test::Narrow;
using task_test::RunTask;
using task_test::TaskRun;
using task_test::Wide;

class MediaTasksTest : public CatalogueTest {};

// The details of EXPLAIN QUERY PLAN, joined by ";".
std::string QueryPlan(sqlite3* db, const std::string& statement) {
  // Planning happens in prepare, so a statement with unbound parameters can be passed as well;
  // nothing is read from its tables. Column 3 of an EXPLAIN QUERY PLAN row is the readable detail,
  // which names the chosen index. When prepare fails, explain stays null: the loop is skipped,
  // finalizing null does nothing, and the caller gets an empty plan.
  std::string plan;
  sqlite3_stmt* explain = nullptr;
  const std::string sql = "EXPLAIN QUERY PLAN " + statement;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &explain, nullptr), SQLITE_OK) << sql;
  while (explain && sqlite3_step(explain) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(explain, 3)) + std::string(";");
  sqlite3_finalize(explain);
  return plan;
}

TEST_F(MediaTasksTest, ImportAddsOneFileRowPerPathAndName) {
  const int32_t first = Import(u"/media/a.mp4", u"a.mp4");
  const int32_t second = Import(u"/media/a.mp4", u"a.mp4");
  const int32_t library = ImportLibrary(u"/media/a.mp4", u"a.mp4");
  // The counter is shared: File 2, clips 3, 4, 5.
  EXPECT_EQ(first, 3);
  // The path and name are known by now, so this import draws one id, for the clip alone. The
  // library import below continues from the same counter although it writes to another table.
  EXPECT_EQ(second, 4);
  EXPECT_EQ(library, 5);
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM File"), 1);
  EXPECT_EQ(Scalar("SELECT group_concat(id_local || ':' || FileID) FROM Video"), "3:2,4:2");
  EXPECT_EQ(Scalar("SELECT group_concat(id_local || ':' || FileID) FROM LibraryVideo"), "5:2");
  // The counter holds the last id given out, not the next free one.
  EXPECT_EQ(Scalar("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"), "5");

  // Another name for the same path gets its own row, but the clip points at
  // the first row with the path.
  const int32_t renamed = Import(u"/media/a.mp4", u"b.mp4");
  // The new name draws File id 6 and the clip gets 7, yet its FileID is 2: the clip is linked by
  // path, while the need for a new File row is decided by path and name together.
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM File"), 2);
  EXPECT_EQ(Scalar("SELECT FileID FROM Video WHERE id_local = " + Str(renamed)), "2");
  EXPECT_EQ(Scalar("SELECT RobustRepresentation FROM File WHERE FileName = 'b.mp4'"),
            "/media/a.mp4");
}

TEST_F(MediaTasksTest, ImportStoresNamesAndExtensionsUnchanged) {
  // The extension is the text after the last dot of the last path component, without the dot and
  // with its case kept. "clip.final.mp4" gives "mp4"; "folder.v2/clip" gives an empty text because
  // its only dot stands before the slash.
  struct Case {
    std::u16string name;
    const char* extension;
  } cases[] = {
      {u"clip.final.mp4", "mp4"},
      {u"noextension", ""},
      {u"folder.v2/clip", ""},
      {u"folder/clip.MOV", "MOV"},
      {u"trailing.", ""},
      {u"O'Brien's \"take\".m2ts", "m2ts"},
      {u"two\nlines\r\n.avi", "avi"},
      {u"\U0001F3AC film \u00E9.\U0001F600", "\xF0\x9F\x98\x80"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A folder letter per case (/m/a/, /m/b/ and so on) keeps the paths distinct, so a first
    // import makes a File row and a clip, and the repeat draws just one more id. In the first case
    // the clips are 3 and 4; a second File row would take 4 and push the repeated clip to 5.
    const std::u16string path = u"/m/" + std::u16string(1, u'a' + n++) + u"/" + c.name;
    const int32_t id = Import(path, c.name);
    ASSERT_NE(id, 0) << Narrow(c.name);
    const std::string where =
        " FROM File WHERE id_local = (SELECT FileID FROM Video WHERE id_local = " + Str(id) + ")";
    EXPECT_EQ(Scalar("SELECT FileName" + where), Narrow(c.name));
    EXPECT_EQ(Scalar("SELECT FileExtension" + where), c.extension) << Narrow(c.name);
    EXPECT_EQ(Scalar("SELECT RobustRepresentation" + where), Narrow(path));
    // Found again: no second row.
    EXPECT_EQ(Import(path, c.name), id + 1);
  }
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM File"), std::size(cases));
}

TEST_F(MediaTasksTest, ImportWritesTheMetadataColumns) {
  // The keys go to two tables: LastModifiedTime ends up in the File row, the other values in the
  // clip row. Text may come from the wide or the narrow map.
  const FieldValueSet md = FieldValueSet::Builder()
                               .Int("FileHeight", 1080)
                               .Int("FileWidth", 1920)
                               .Int("VideoRotation", 90)
                               .Int("IsValid", 1)
                               .Int("Rating", -3)
                               .Int("LutID", 7)
                               .Int("TSIdx", 2)
                               .Int("TSAliasIdx", 3)
                               .Int("AudioChannels", 6)
                               .Float("FrameRate", 25.5f)
                               .WideText("ColorLabel", u"red")
                               .WideText("PresetCommand", u"a'b")
                               .WideText("AutoDenoiseInfoCache", u"\U0001F600")
                               .NarrowText("LastModifiedTime", "2026-12-24 10:00")
                               .NarrowText("MarkIn", "00:01")
                               // A value of the wrong type is not found.
                               .WideText("Colors", u"12")
                               .Build();
  const int32_t id = ImportLibrary(u"/m/c.mp4", u"c.mp4", md);
  ASSERT_NE(id, 0);
  auto& inspector = Inspect();
  const std::string row = " FROM LibraryVideo WHERE id_local = " + Str(id);
  // In SQL, || gives NULL as soon as one operand is NULL, so this single comparison also fails if
  // one of the nine columns was left unset.
  EXPECT_EQ(inspector.Scalar("SELECT FileHeight || ',' || FileWidth || ',' || VideoRotation || "
                             "',' || IsValid || ',' || Rating || ',' || LutID || ',' || TSIdx || "
                             "',' || TSAliasIdx || ',' || AudioChannels" + row),
            "1080,1920,90,1,-3,7,2,3,6");
  EXPECT_EQ(inspector.Scalar("SELECT FrameRate || ' ' || typeof(FrameRate)" + row), "25.5 real");
  // The key is spelled ColorLabel and the column Colorlabel. SQLite ignores case in column names,
  // but the lookup among the metadata keys need not.
  EXPECT_EQ(inspector.Scalar("SELECT Colorlabel" + row), "red");
  EXPECT_EQ(inspector.Scalar("SELECT PresetCommand" + row), "a'b");
  EXPECT_EQ(inspector.Scalar("SELECT AutoDenoiseInfoCache" + row), "\xF0\x9F\x98\x80");
  EXPECT_EQ(inspector.Scalar("SELECT MarkIn" + row), "00:01");
  EXPECT_EQ(inspector.Scalar("SELECT Colors" + row), "0");
  // Missing keys: 0 and empty texts; columns outside the list keep their
  // defaults.
  EXPECT_EQ(inspector.Scalar("SELECT typeof(MarkOut) || ':' || MarkOut" + row), "text:");
  EXPECT_EQ(inspector.Scalar("SELECT IsHasAudio" + row), "0");
  // CaptureTime is not filled from the metadata and stays NULL, which Scalar reports as nullopt;
  // an empty text, as in MarkOut above, is a different result.
  EXPECT_EQ(inspector.Scalar("SELECT CaptureTime" + row), std::nullopt);
  EXPECT_EQ(inspector.Scalar("SELECT LastModifiedTime FROM File"), "2026-12-24 10:00");
}

TEST_F(MediaTasksTest, ImportFindsEveryColumnAmongOtherKeys) {
  // Every column's key, each with a value of its own, among keys that are
  // no column and sort before, between and after them; a text named in both
  // text maps is read from the narrow one, a value in the wrong map is not
  // found.
  struct Column {
    // Column and key are held apart because they can differ in spelling, as Colorlabel and
    // ColorLabel do. Inside this test the struct hides the Column type used for query results
    // elsewhere.
    const char* column;
    const char* key;
  };
  const Column ints[] = {
      {"FileHeight", "FileHeight"},   {"FileWidth", "FileWidth"},
      {"VideoRotation", "VideoRotation"}, {"VideoBitrate", "VideoBitrate"},
      {"AspectRatioX", "AspectRatioX"}, {"AspectRatioY", "AspectRatioY"},
      {"FrameType", "FrameType"},     {"AVCHDProfile", "AVCHDProfile"},
      {"IsHasAudio", "IsHasAudio"},   {"AudioSamplingRate", "AudioSamplingRate"},
      {"AudioBitrate", "AudioBitrate"}, {"AudioChannels", "AudioChannels"},
      {"Colors", "Colors"},           {"Rating", "Rating"},
      {"ShareTo", "ShareTo"},         {"IsValid", "IsValid"},
      {"IsSceneDetected", "IsSceneDetected"}, {"IsHaveEffect", "IsHaveEffect"},
      {"LutID", "LutID"},             {"TSIdx", "TSIdx"},
      {"TSAliasIdx", "TSAliasIdx"}};
  const Column texts[] = {
      {"PresetCommand", "PresetCommand"}, {"ModifiedTime", "ModifiedTime"},
      {"FileType", "FileType"},         {"VideoType", "VideoType"},
      {"OriginalDuration", "OriginalDuration"}, {"OriginalDurationCNS", "OriginalDurationCNS"},
      {"MarkIn", "MarkIn"},             {"MarkOut", "MarkOut"},
      {"AudioType", "AudioType"},       {"Temperature", "Temperature"},
      {"Colorlabel", "ColorLabel"},     {"RefreshModifiedTime", "RefreshModifiedTime"},
      {"AutoToneInfoCache", "AutoToneInfoCache"}, {"AutoDenoiseInfoCache", "AutoDenoiseInfoCache"}};
  FieldValueSet::Builder md;
  // In byte order capitals come before small letters, so "A" and "Aa" sort ahead of the real keys
  // and "a" and "zzz" behind them, while "FileHeightX" directly follows FileHeight and has it as a
  // prefix. A search that stops at a prefix or loses its place at an unknown key would store -1 or
  // "other", or miss a value.
  for (const char* other : {"A", "Aa", "FileHeightX", "M", "Zz", "a", "zzz"})
    md.Int(other, -1).WideText(other, u"other").NarrowText(other, "other").Float(other, -1.0f);
  // Values run from 100 for FileHeight to 120 for TSAliasIdx. As no two are equal, a value stored
  // in a neighbouring column shows up below.
  for (size_t i = 0; i < std::size(ints); ++i) md.Int(ints[i].key, 100 + static_cast<int32_t>(i));
  for (size_t i = 0; i < std::size(texts); ++i) {
    const std::string text = "t" + std::to_string(i);
    // Entries 0, 3, 6 and so on are set in both maps: PresetCommand is "t0" in the narrow one and
    // "not this one" in the wide one, and "t0" must win. The rest, such as ModifiedTime with "t1",
    // exist in the wide map alone and test the fallback.
    if (i % 3 == 0) md.NarrowText(texts[i].key, text);
    md.WideText(texts[i].key, i % 3 == 0 ? u"not this one" : Wide(text));
  }
  md.Float("FrameRate", 24.5f);
  md.WideText("FrameRate", u"12");  // the wrong type
  md.Int("MarkIn", 12);             // likewise
  const int32_t id = ImportLibrary(u"/m/all.mp4", u"all.mp4", md.Build());
  ASSERT_NE(id, 0);
  auto& inspector = Inspect();
  const std::string row = " FROM LibraryVideo WHERE id_local = " + Str(id);
  for (size_t i = 0; i < std::size(ints); ++i)
    EXPECT_EQ(inspector.Scalar(std::string("SELECT ") + ints[i].column + row), Str(100 + i))
        << ints[i].column;
  for (size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(inspector.Scalar(std::string("SELECT ") + texts[i].column + row),
              "t" + std::to_string(i))
        << texts[i].column;
  EXPECT_EQ(inspector.Scalar("SELECT FrameRate" + row), "24.5");
}

TEST_F(MediaTasksTest, ImportStoresFloatsAsTheirSixPlaceText) {
  // As the literal of the statement would be: "%f" rounded, then REAL.
  for (auto [rate, stored] : {std::pair{29.97f, "29.969999"}, {30.0f, "30.0"}, {-0.0f, "0.0"},
                              {1e-7f, "0.0"}, {1234.5f, "1234.5"}}) {
    // The float 29.97f is really about 29.9699993. Six places give "29.969999", and the double
    // read from that text is what the column holds; widening the float directly would keep the
    // extra digits. In the same way 1e-7 becomes "0.000000" and is stored as 0.0.
    const FieldValueSet md = FieldValueSet::Builder().Float("FrameRate", rate).Build();
    const int32_t id = Import(u"/m/f.mp4", u"f.mp4", md);
    EXPECT_EQ(Scalar("SELECT FrameRate || ' ' || typeof(FrameRate) FROM Video WHERE id_local = " +
                     Str(id)),
              std::string(stored) + " real")
        << rate;
  }
}

TEST_F(MediaTasksTest, ImportWritesANonFiniteFrameRateAsNull) {
  for (float rate : {std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity()}) {
    // SQLite itself stores a bound NaN as NULL but would keep an infinity, so the two values do
    // not test the same thing. The check below asks for typeof, which returns the text "null" and
    // so cannot be confused with a query that found no row.
    const FieldValueSet md = FieldValueSet::Builder().Float("FrameRate", rate).Build();
    const int32_t id = Import(u"/m/nan.mp4", u"nan.mp4", md);
    ASSERT_NE(id, 0);
    EXPECT_EQ(Scalar("SELECT typeof(FrameRate) FROM Video WHERE id_local = " + Str(id)), "null");
  }
}

TEST_F(MediaTasksTest, ImportThatCannotWriteItsClipFails) {
  // The id the clip would get is taken already.
  Write("INSERT INTO Video (id_local, FileID) VALUES (3, 99)");
  // On a fresh counter the File row takes 2 and the clip would take 3, which collides with the row
  // written above. The last field, 0, selects Video rather than LibraryVideo.
  ImportVideoInput in{u"/m/x.mp4", u"x.mp4", {}, 0};
  TaskRun run = RunTask(&TaskImportVideoIntoDB, m_db.get(), &in);
  EXPECT_EQ(run.status, kTaskFailed);
  EXPECT_EQ(run.args.output.n, 0);
  EXPECT_EQ(Scalar("SELECT FileID FROM Video WHERE id_local = 3"), "99");
}

TEST_F(MediaTasksTest, ImportWithoutAFileRowFails) {
  // Without the counter row the File insert gets id -1, and a second file
  // cannot be inserted under it again.
  Write("DELETE FROM VariableTable WHERE Name = 'LocalID_Counter'");
  Write("INSERT INTO File (id_local, FileName, RobustRepresentation) VALUES (-1, 'o', '/o')");
  // Id -1 is occupied by a row with the path '/o', so the insert fails and the lookup for
  // '/m/y.mp4' finds nothing to link a clip to. The task must stop there instead of writing a clip
  // without a file.
  ImportVideoInput in{u"/m/y.mp4", u"y.mp4", {}, 0};
  TaskRun run = RunTask(&TaskImportVideoIntoDB, m_db.get(), &in);
  EXPECT_EQ(run.status, kTaskFailed);
  EXPECT_EQ(run.args.output.n, 0);
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM Video"), 0);
  // Missing records.
  EXPECT_EQ(RunTask(&TaskImportVideoIntoDB, m_db.get(), nullptr).status, kTaskMissingObject);
  EXPECT_EQ(RunTask(&TaskImportVideoIntoDB, nullptr, &in).status, kTaskMissingObject);
}

TEST_F(MediaTasksTest, ExistenceTestIsPlannedOnThePathIndex) {
  Import(u"/m/p.mp4", u"p.mp4");
  task_test::LogCapture capture;
  Import(u"/m/q.mp4", u"q.mp4");
  const std::string log = capture.Finish();
  // The one File query of an import: the existence test and the lookup.
  size_t at = log.find("SELECT id_local, FileName = 'q.mp4'");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string statement = log.substr(at, log.find('\n', at) - at);
  // Name and extension are compared in the selected columns, not in WHERE. The path is then the
  // one condition an index can serve, and a row with the same path but another name is still
  // returned for linking the clip.
  EXPECT_NE(statement.find("FileExtension = 'mp4'"), std::string::npos) << statement;
  EXPECT_NE(statement.find("FROM File WHERE RobustRepresentation = '/m/q.mp4'"), std::string::npos)
      << statement;
  // Many files of one extension make the extension index the worst choice.
  const std::string plan = QueryPlan(Inspect().handle(), statement);
  EXPECT_NE(plan.find("idx_File_RobustRepresentation"), std::string::npos) << plan;
  // The statement runs with its values bound: planned alike.
  const std::string bound = QueryPlan(
      Inspect().handle(),
      "SELECT id_local, FileName = ? AND FileExtension = ? AS bSame FROM File WHERE "
      "RobustRepresentation = ?");
  EXPECT_NE(bound.find("idx_File_RobustRepresentation"), std::string::npos) << bound;
}

TEST_F(MediaTasksTest, TimelineCopiesOfLibraryClips) {
  // A nonzero Rating lets the copies be told from the timeline clip, whose Rating is 0.
  const FieldValueSet md = FieldValueSet::Builder().Int("Rating", 4).Int("IsValid", 1).Build();
  const int32_t a = ImportLibrary(u"/m/a.mp4", u"a.mp4", md);
  const int32_t b = ImportLibrary(u"/m/b.mp4", u"b.mp4", md);
  const int32_t timeline = Import(u"/m/t.mp4", u"t.mp4");
  // A missing id and a timeline id are skipped; the rest is copied.
  RunWithIds(&TaskAddVideosToTimelineTable, {a, 999, timeline, b});
  auto& inspector = Inspect();
  // The imports give a file 2 and clip 3, b file 4 and clip 5, and the timeline clip file 6 and id
  // 7. The rows are therefore 7:6:0, 8:2:4 and 9:4:4. The copies share the library clips' File
  // rows, and the two skipped ids draw nothing from the counter, or b's copy would not be 9.
  EXPECT_EQ(inspector.Column("SELECT id_local || ':' || FileID || ':' || Rating FROM Video "
                             "ORDER BY id_local"),
            (Column{Str(timeline) + ":" + Str(timeline - 1) + ":0",
                    Str(timeline + 1) + ":" + Str(a - 1) + ":4",
                    Str(timeline + 2) + ":" + Str(b - 1) + ":4"}));
  EXPECT_EQ(inspector.Count("SELECT COUNT(*) FROM LibraryVideo"), 2);
  EXPECT_EQ(inspector.Scalar("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"),
            Str(timeline + 2));
  // An empty list does nothing.
  RunWithIds(&TaskAddVideosToTimelineTable, {});
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM Video"), 3);
}

TEST_F(MediaTasksTest, IsAlreadyImported) {
  Import(u"/m/it's.mp4", u"it's.mp4");
  // The match is exact: the apostrophe must survive as part of the value, and the same path in
  // capitals is another path. Not found is an answer of 0 with status kTaskOk, not a failure.
  for (auto [path, expected] : {std::pair{u"/m/it's.mp4", 1}, {u"/m/other.mp4", 0},
                                {u"/M/IT'S.MP4", 0}, {u"", 0}}) {
    TextValue in{path};
    TaskRun run = RunTask(&TaskIsAlreadyImported, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_EQ(run.args.output.n, expected) << Narrow(path);
  }
}

TEST_F(MediaTasksTest, IsDuplicateImageComparesSizesOfRealFiles) {
  const std::string folder = m_dir.path();
  const std::string big = folder + "/big.mp4", small = folder + "/sub/big.mp4";
  // The folder has to exist before the stream below opens a file in it, as ofstream creates no
  // folders.
  mkdir((folder + "/sub").c_str(), 0700);
  mkdir((folder + "/dir").c_str(), 0700);
  // The temporary streams close at the end of their statements, so the full 5000 and 4 bytes are
  // in place before a task asks for the sizes.
  std::ofstream(big) << std::string(5000, 'x');
  std::ofstream(small) << "tiny";
  // Candidates in row order: a folder, a missing file, then two real files.
  Import(Wide(folder + "/dir"), u"big.mp4");
  Import(Wide(folder + "/missing.mp4"), u"big.mp4");
  Import(Wide(small), u"big.mp4");
  Import(Wide(big), u"big.mp4");
  // Size 5000 matches the last candidate, so the search must go on past the folder, the missing
  // file and the 4-byte file. Size 0 matches nothing, so a missing file does not pass for an empty
  // one. The name filters too: other.mp4 with size 4 finds nothing.
  struct Case {
    std::u16string name;
    int64_t size;
    int32_t expected;
  } cases[] = {
      {u"big.mp4", 5000, 1}, {u"big.mp4", 4, 1},     {u"big.mp4", 4096, 0},
      {u"big.mp4", 0, 0},    {u"other.mp4", 4, 0},   {u"big.mp4", int64_t{1} << 40, 0},
  };
  for (const Case& c : cases) {
    DuplicateImageInput in{c.name, c.size};
    TaskRun run = RunTask(&TaskIsDuplicateImage, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_EQ(run.args.output.n, c.expected) << Narrow(c.name) << " " << c.size;
  }
}

TEST_F(MediaTasksTest, LookupsFromClipToFile) {
  const int32_t timeline = Import(u"/m/t'1.mp4", u"t'1.mp4");
  const int32_t library = ImportLibrary(u"/m/l.mp4", u"l.mp4");
  auto file_id = [&](int32_t clip) -> std::optional<int32_t> {
    IntValue in{clip};
    TaskRun run = RunTask(&TaskGetFileIDByVideoID, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    // The task allocates its result and the caller owns it, so it goes into a unique_ptr at once.
    // A null result means no such clip and becomes nullopt; the status is kTaskOk either way.
    std::unique_ptr<IntValue> out(run.integer());
    return out ? std::optional<int32_t>(out->nValue) : std::nullopt;
  };
  auto text = [&](TaskFn fn, int32_t clip) -> std::optional<std::u16string> {
    IntValue in{clip};
    TaskRun run = RunTask(fn, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    std::unique_ptr<TextValue> out(run.text());
    return out ? std::optional<std::u16string>(out->wstrText) : std::nullopt;
  };
  EXPECT_EQ(file_id(timeline), timeline - 1);
  // The id is not in Video, so this answer comes from the second lookup, in LibraryVideo. The name
  // and path tasks have no such second step.
  EXPECT_EQ(file_id(library), library - 1);
  EXPECT_EQ(file_id(-5), std::nullopt);
  EXPECT_EQ(text(&TaskGetFileNameByVideoID, timeline), u"t'1.mp4");
  EXPECT_EQ(text(&TaskGetFilePathByVideoID, timeline), u"/m/t'1.mp4");
  // Library clips and unknown ids have no answer.
  for (int32_t clip : {library, 12345, -1}) {
    EXPECT_EQ(text(&TaskGetFileNameByVideoID, clip), std::nullopt) << clip;
    EXPECT_EQ(text(&TaskGetFilePathByVideoID, clip), std::nullopt) << clip;
  }
  // A clip whose file row is gone.
  Write("DELETE FROM File WHERE id_local = " + Str(timeline - 1));
  // The clip row still carries its FileID, but no File row answers to it; the result is null
  // rather than an empty text.
  EXPECT_EQ(text(&TaskGetFileNameByVideoID, timeline), std::nullopt);
}

TEST_F(MediaTasksTest, UpdatingFilePaths) {
  const int32_t clip = Import(u"/m/old.mp4", u"old.mp4");
  const int32_t other = Import(u"/m/keep.mp4", u"keep.mp4");
  // The record takes a clip id, and the task finds the File row through it: clip 3 leads to File
  // 2, hence clip - 1 in the check. Both the name and the path change.
  UpdateFilePathInput rename{clip, u"n\u00E9w 'one'.mp4", u"/m/n\u00E9w 'one'.mp4"};
  EXPECT_EQ(RunTask(&TaskUpdateFilePath, m_db.get(), &rename).status, kTaskOk);
  EXPECT_EQ(Scalar("SELECT FileName || '|' || RobustRepresentation FROM File WHERE id_local = " +
                   Str(clip - 1)),
            "n\xC3\xA9w 'one'.mp4|/m/n\xC3\xA9w 'one'.mp4");
  // An unknown clip names File row 0, which does not exist.
  UpdateFilePathInput unknown{999, u"x", u"/x"};
  // An update that touches no row still counts as success. The full list of paths at the end
  // confirms that neither file was changed by it.
  EXPECT_EQ(RunTask(&TaskUpdateFilePath, m_db.get(), &unknown).status, kTaskOk);
  // UpdateVideoFilepath takes a File id.
  UpdateVideoFilepathInput move{other - 1, u"/n/keep.mp4"};
  EXPECT_EQ(RunTask(&TaskUpdateVideoFilepath, m_db.get(), &move).status, kTaskOk);
  EXPECT_EQ(Inspect().Column("SELECT RobustRepresentation FROM File ORDER BY id_local"),
            (Column{"/m/n\xC3\xA9w 'one'.mp4", "/n/keep.mp4"}));
}

}  // namespace
