/*
 * Drives the LUT tasks through RunTask against the fixture's catalogue database and checks three
 * things: the returned status, the object left in output.p and the rows left in the tables. Tests
 * shape the tables with raw SQL through Exec or with the add and update tasks through Write, then
 * read back through the tasks or with SQL through Inspect. Output objects arrive as raw pointers,
 * which the fixture's helpers take over and free. Within one test the rows pile up, so later
 * expectations depend on earlier statements.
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
using task_test::Wide;
using testing::HasSubstr;

using Column = std::vector<std::optional<std::string>>;

class LutTasksTest : public task_test::CatalogueTest {
 protected:
  // ASSERT_EQ returns from Exec only, so a failed statement marks the test as failed while the
  // test body carries on.
  void Exec(const char* sql) { ASSERT_EQ(m_db->WriteSQLCommand(sql), S_OK) << sql; }
  std::optional<LUTIDResult> Generate(const std::u16string& path) {
    TextValue in{path};
    TaskRun run = RunTask(&TaskGenerateLUTID, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    // The cast has to name the type the task allocated, because output.p carries no type; the
    // unique_ptr frees the object once it has been copied.
    std::unique_ptr<LUTIDResult> out(static_cast<LUTIDResult*>(run.args.output.p));
    if (!out) return std::nullopt;
    return *out;
  }
  // The LUT's bytes; nullopt for a null buffer. Fails the test on a null
  // output (a failed read).
  std::optional<std::string> Read(int32_t id) {
    IntValue in{id};
    TaskRun run = RunTask(&TaskGetLUTInfo, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    std::unique_ptr<LUTDataResult> out(static_cast<LUTDataResult*>(run.args.output.p));
    EXPECT_NE(out, nullptr);
    if (!out || !out->pData) {
      if (out) {
        EXPECT_EQ(out->nSize, 0);
      }
      return std::nullopt;
    }
    return std::string(out->pData.get(), static_cast<size_t>(out->nSize));
  }
  int32_t Write(TaskFn fn, int32_t id, const std::u16string& path, const std::string& bytes) {
    // The blob borrows from bytes, which outlives the run. An empty string still gives a non-null
    // pointer with size 0, which is stored as a zero-length blob and not as NULL.
    LUTInfoInput in{id, path, {static_cast<int32_t>(bytes.size()), bytes.data()}};
    TaskRun run = RunTask(fn, m_db.get(), &in);
    EXPECT_EQ(run.args.output.p, nullptr);
    return run.status;
  }
  std::optional<std::u16string> FilePath(int32_t id) {
    IntValue in{id};
    TaskRun run = RunTask(&TaskGetLUTFilePath, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    std::unique_ptr<TextValue> out(run.text());
    if (!out) return std::nullopt;
    return out->wstrText;
  }
};

TEST_F(LutTasksTest, GenerateLUTIDChoosesExistingOrNextId) {
  struct Case {
    const char* rows;  // statement shaping the table, or null
    std::u16string path;
    int32_t id;
    int32_t is_new;
  };
  // The cases share one table and run in order. Row 0 does not count, so the second case still
  // expects 1. With ids 0, 3 and 7 a new path gets 7 + 1 = 8. Once row 5 repeats the path of row
  // 3, the larger id 5 is expected.
  const Case cases[] = {
      {nullptr, u"/luts/a.cube", 1, 1},
      {"INSERT INTO LUT (id_local, FilePath) VALUES (0, '/luts/a.cube')", u"/luts/a.cube", 1, 1},
      {"INSERT INTO LUT (id_local, FilePath) VALUES (3, '/luts/a.cube'), (7, '/luts/b.cube')",
       u"/luts/a.cube", 3, 0},
      {nullptr, u"/luts/new.cube", 8, 1},
      {"INSERT INTO LUT (id_local, FilePath) VALUES (5, '/luts/a.cube')", u"/luts/a.cube", 5, 0},
      {"INSERT INTO LUT (id_local, FilePath) VALUES (9, 'it''s \xC3\xA9.cube')",
       u"it's \u00E9.cube", 9, 0},
      // A quote in the path cannot widen the match.
      {nullptr, u"x' OR '1'='1", 10, 1},
  };
  for (const Case& c : cases) {
    if (c.rows) Exec(c.rows);
    auto result = Generate(c.path);
    ASSERT_TRUE(result) << task_test::Narrow(c.path);
    EXPECT_EQ(result->nID, c.id) << task_test::Narrow(c.path);
    EXPECT_EQ(result->nIsNew, c.is_new) << task_test::Narrow(c.path);
  }
  // Nothing was written: the same new id twice.
  EXPECT_EQ(Generate(u"/other")->nID, 10);
  // Rows 0, 3, 7, 5 and 9 come from the case table alone.
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM LUT"), 5);
}

TEST_F(LutTasksTest, DataRoundTripsByteForByte) {
  // The explicit length 12 keeps the zero bytes; without it the string would end at the first byte
  // and be empty.
  const std::string with_zeros("\x00\x01\xFF\x00LUT 3D\n\x00", 12);
  const std::string large(300000, '\x7F');
  EXPECT_EQ(Write(&TaskAddLUTInfo, 1, u"/luts/zeros.cube", with_zeros), kTaskOk);
  EXPECT_EQ(Write(&TaskAddLUTInfo, 2, u"/luts/empty \u00E9'.cube", std::string()), kTaskOk);
  EXPECT_EQ(Write(&TaskAddLUTInfo, 3, u"/luts/large.cube", large), kTaskOk);
  EXPECT_EQ(Read(1), with_zeros);
  // An empty LUT is a row with no bytes, not a missing row.
  EXPECT_EQ(Read(2), std::string());
  EXPECT_EQ(Read(3), large);
  EXPECT_EQ(Read(4), std::nullopt);
  EXPECT_EQ(FilePath(2), u"/luts/empty \u00E9'.cube");
  EXPECT_EQ(FilePath(4), std::nullopt);

  // An id already taken is not overwritten by an add, which fails.
  EXPECT_EQ(Write(&TaskAddLUTInfo, 1, u"/luts/other.cube", "other"), kTaskFailed);
  EXPECT_EQ(Read(1), with_zeros);
  EXPECT_EQ(FilePath(1), u"/luts/zeros.cube");

  Inspector& inspector = Inspect();
  // typeof shows the storage class, which Read cannot: a zero-length blob and a NULL both come
  // back as an empty string there.
  EXPECT_EQ(inspector.Column("SELECT typeof(Data) || ':' || length(Data) FROM LUT ORDER BY id_local"),
            (Column{"blob:12", "blob:0", "blob:300000"}));
}

TEST_F(LutTasksTest, GetLUTInfoLooksAtTheCellsKind) {
  Exec("INSERT INTO LUT (id_local, Data, FilePath) VALUES (1, NULL, 'n'), (2, 'TITLE \"x\"', 't'),"
       " (3, X'', 'b')");
  EXPECT_EQ(Read(1), std::string());
  EXPECT_EQ(Read(2), std::string("TITLE \"x\""));
  EXPECT_EQ(Read(3), std::string());
}

TEST_F(LutTasksTest, GetLUTInfoWithoutAnOpenDatabaseFailsWithNoResult) {
  // Never opened, so the read itself fails. That must leave a null output, unlike a missing row,
  // which gives a result with a null buffer.
  Database closed;
  IntValue in{1};
  TaskRun run = RunTask(&TaskGetLUTInfo, closed.get(), &in);
  EXPECT_EQ(run.status, kTaskFailed);
  EXPECT_EQ(run.args.output.p, nullptr);
}

TEST_F(LutTasksTest, UpdateLUTInfoCreatesOnlyTheReservedRow) {
  EXPECT_EQ(Write(&TaskUpdateLUTInfo, 0, u"/r1", "first"), kTaskOk);
  EXPECT_EQ(Write(&TaskUpdateLUTInfo, 0, u"/r2", "second"), kTaskOk);
  EXPECT_EQ(Read(0), "second");
  EXPECT_EQ(FilePath(0), u"/r2");
  // Any other missing id stays missing.
  EXPECT_EQ(Write(&TaskUpdateLUTInfo, 6, u"/r6", "six"), kTaskOk);
  EXPECT_EQ(Read(6), std::nullopt);
  EXPECT_EQ(Write(&TaskAddLUTInfo, 6, u"/a6", "add"), kTaskOk);
  // The length 3 is needed because the bytes begin with a zero.
  EXPECT_EQ(Write(&TaskUpdateLUTInfo, 6, u"/u6", std::string("\x00up", 3)), kTaskOk);
  EXPECT_EQ(Read(6), std::string("\x00up", 3));
  EXPECT_EQ(FilePath(6), u"/u6");
  // Row 6 comes from the add; the update before it left no row behind.
  EXPECT_EQ(Inspect().Column("SELECT id_local FROM LUT ORDER BY id_local"), (Column{"0", "6"}));
}

TEST_F(LutTasksTest, BlobsWhoseSizeCannotBeTrustedWriteNothing) {
  // Row 0 exists and row 1 does not, so each task meets an id it could otherwise write: update
  // would rewrite 0 and add would insert 1.
  Exec("INSERT INTO LUT (id_local, Data, FilePath) VALUES (0, X'01', 'keep')");
  const char bytes[] = "abc";
  const BlobValue refused[] = {{-1, bytes}, {4, nullptr}};
  for (const BlobValue& blob : refused) {
    for (TaskFn fn : {&TaskAddLUTInfo, &TaskUpdateLUTInfo}) {
      for (int32_t id : {0, 1}) {
        LUTInfoInput in{id, u"/bad", blob};
        EXPECT_NE(RunTask(fn, m_db.get(), &in).status, kTaskOk) << blob.nSize;
      }
    }
  }
  // No blob at all stores NULL data.
  LUTInfoInput no_blob{2, u"/none", {0, nullptr}};
  EXPECT_EQ(RunTask(&TaskAddLUTInfo, m_db.get(), &no_blob).status, kTaskOk);
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Column("SELECT FilePath || ':' || typeof(Data) FROM LUT ORDER BY id_local"),
            (Column{"keep:blob", "/none:null"}));
}

TEST_F(LutTasksTest, SetLUTIDTouchesOnlyTheListedTimelineClips) {
  // Id 20 will exist in both Video and LibraryVideo, 22 in Video alone and 99 in neither.
  SetLUTIDInput in{IdList{{20, 22, 99}}, 7};
  // An empty Video table: nothing, not even for the library clip.
  Exec("INSERT INTO LibraryVideo (id_local, FileID, LutID) VALUES (20, 1, 3)");
  EXPECT_EQ(RunTask(&TaskSetLUTID, m_db.get(), &in).status, kTaskOk);
  Exec("INSERT INTO Video (id_local, FileID, LutID) VALUES (20, 1, 3), (21, 1, 3), (22, 1, NULL)");
  std::string log;
  {
    task_test::LogCapture capture;
    EXPECT_EQ(RunTask(&TaskSetLUTID, m_db.get(), &in).status, kTaskOk);
    log = capture.Finish();
  }
  EXPECT_THAT(log, HasSubstr("[CDBTaskImp::SetLutInfo] wstrCommand = UPDATE Video SET LutID = 7 "
                             "WHERE id_local = 22"));
  // LutID 9 would show up in the check below if an empty list matched any clip.
  SetLUTIDInput none{IdList{}, 9};
  EXPECT_EQ(RunTask(&TaskSetLUTID, m_db.get(), &none).status, kTaskOk);
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Column("SELECT LutID FROM Video ORDER BY id_local"), (Column{"7", "3", "7"}));
  EXPECT_EQ(inspector.Column("SELECT LutID FROM LibraryVideo"), (Column{"3"}));
}

TEST_F(LutTasksTest, ClearUnusedLutInfoKeepsWhatTimelineClipsUse) {
  Exec("INSERT INTO LUT (id_local, FilePath) VALUES (0, 'r'), (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
  // Without timeline clips only the reserved row survives.
  EXPECT_EQ(RunTask(&TaskClearUnusedLutInfo, m_db.get()).status, kTaskOk);
  EXPECT_EQ(Inspect().Column("SELECT id_local FROM LUT ORDER BY id_local"), (Column{"0"}));

  Exec("INSERT INTO LUT (id_local, FilePath) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
  // Clip 12's NULL matters: in SQL, NOT IN over a list that holds a NULL is never true, so a
  // delete written that way would wrongly keep 1 and 3. LUT 2 is named twice and must still simply
  // stay.
  Exec("INSERT INTO Video (id_local, FileID, LutID) VALUES (10, 1, 2), (11, 1, 2), (12, 1, NULL),"
       " (13, 1, 4)");
  // A LUT only the library names does not count.
  Exec("INSERT INTO LibraryVideo (id_local, FileID, LutID) VALUES (10, 1, 3)");
  EXPECT_EQ(RunTask(&TaskClearUnusedLutInfo, m_db.get()).status, kTaskOk);
  EXPECT_EQ(Inspect().Column("SELECT id_local FROM LUT ORDER BY id_local"),
            (Column{"0", "2", "4"}));
}

TEST_F(LutTasksTest, MissingDatabaseOrInputIsRefused) {
  const TaskFn with_input[] = {&TaskGenerateLUTID, &TaskGetLUTFilePath, &TaskGetLUTInfo,
                               &TaskAddLUTInfo,    &TaskUpdateLUTInfo,  &TaskSetLUTID};
  // An IntValue is the wrong type for several of these tasks, so the missing database has to be
  // refused before the input is read.
  IntValue any{1};
  for (TaskFn fn : with_input) {
    EXPECT_EQ(RunTask(fn, m_db.get(), nullptr).status, kTaskMissingObject);
    EXPECT_EQ(RunTask(fn, nullptr, &any).status, kTaskMissingObject);
  }
  EXPECT_EQ(RunTask(&TaskClearUnusedLutInfo, nullptr).status, kTaskMissingObject);
}

}  // namespace
