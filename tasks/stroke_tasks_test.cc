/*
 * Runs the stroke and selection mask tasks against the fixture's database and checks both what
 * they hand back and what the tables then hold. The fixture's helpers fill the input struct, run
 * the task and take ownership of the list behind the output pointer. Inspect() reads the tables
 * with plain SQL, so writes can be judged without the reading tasks. Within a test the order of
 * inserts matters, because id_local comes from one running counter.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tasks/task_common.h"
#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::Inspector;
using task_test::RunTask;
using task_test::TaskRun;
using task_test::TempDir;

// The helpers that run a task also expect kTaskOk, so the tests that use them can look at the data
// alone.
class StrokeTasksTest : public task_test::CatalogueTest {
 protected:
  // The output pointer is untyped, so the cast has to name the type the task stored. The caller
  // owns the list; a null result means that no stroke matched.
  std::unique_ptr<StrokeList> Strokes(TaskFn fn, void* input) {
    TaskRun run = RunTask(fn, m_db.get(), input);
    EXPECT_EQ(run.status, kTaskOk);
    return std::unique_ptr<StrokeList>(static_cast<StrokeList*>(run.args.output.p));
  }
  std::unique_ptr<StrokeList> ByImage(int32_t image, int32_t type) {
    StrokeImageInput in{image, type};
    return Strokes(&TaskGetStrokesByImageID, &in);
  }
  std::unique_ptr<StrokeList> ByIds(const std::u16string& ids, int32_t type) {
    StrokeIDsInput in{ids, type};
    return Strokes(&TaskGetStrokesByStrokeIDs, &in);
  }
  // Takes a copy because the task wants a pointer to a record it may change, and the tests pass
  // temporaries.
  void InsertStroke(StrokeRecord record) {
    EXPECT_EQ(RunTask(&TaskInsertStroke, m_db.get(), &record).status, kTaskOk);
  }

  // An explicit `size` lets the record claim another length than the data has. Even for an empty
  // string data() is not null, so "" goes in as an empty block and not as missing data.
  void InsertMask(int32_t id, int32_t image, const std::string& bytes, bool blob,
                  std::optional<int32_t> size = std::nullopt) {
    SelectionMaskRecord in{blob, id, image, bytes.data(),
                           size ? *size : static_cast<int32_t>(bytes.size())};
    EXPECT_EQ(RunTask(&TaskInsertSelectionMask, m_db.get(), &in).status, kTaskOk);
  }
  // Expects a list even when no mask matches; the stroke helpers give null in that case.
  std::unique_ptr<SelectionMaskList> Masks(std::vector<int32_t> ids, bool blob) {
    SelectionMaskQuery in{IdList{std::move(ids)}, blob};
    TaskRun run = RunTask(&TaskGetSelectionMaskByIDs, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_NE(run.args.output.p, nullptr);
    return std::unique_ptr<SelectionMaskList>(static_cast<SelectionMaskList*>(run.args.output.p));
  }
  // The one mask with `id`, read in the given form, as bytes.
  std::optional<std::string> MaskBytes(int32_t id, bool blob) {
    auto list = Masks({id}, blob);
    // Anything but exactly one mask gives nullopt, which keeps a missing mask apart from an empty
    // payload.
    if (!list || list->masks.size() != 1) return std::nullopt;
    const PayloadBlock& p = list->masks[0].payload;
    EXPECT_EQ(list->masks[0].bSaveInBlob, blob ? 1 : 0);
    EXPECT_EQ(list->masks[0].nSelectionMaskID, id);
    // A payload without data reads as an empty string, so NULL and an empty block look alike to
    // the callers.
    return p.data() ? std::string(p.data(), static_cast<size_t>(p.size())) : std::string();
  }
  int64_t MaskRows() { return Inspect().Count("SELECT COUNT(*) FROM SelectionMask"); }
};

// Strokes 13 and 14 differ from the first two in type and in image, so each half of the condition
// has something to leave out.
TEST_F(StrokeTasksTest, StrokesComeBackByImageAndByIdWithTheirTexts) {
  const std::u16string parameter = u"size=3;it's \"soft\"\n\U0001F600";
  // If the quote were not doubled, the literal would end there and the rest would be read as SQL.
  const std::u16string points = u"1,2;3,4'); DROP TABLE Stroke; --";
  InsertStroke({11, 5, 2, parameter, points});
  InsertStroke({12, 5, 2, u"", u""});
  InsertStroke({13, 5, 3, u"other type", u""});
  InsertStroke({14, 6, 2, u"other clip", u""});

  auto list = ByImage(5, 2);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->strokes.size(), 2u);
  const StrokeRecord& first = list->strokes[0];
  EXPECT_EQ(first.nStrokeID, 11);
  EXPECT_EQ(first.nImageID, 5);
  EXPECT_EQ(first.nType, 2);
  EXPECT_EQ(first.wstrParameter, parameter);
  EXPECT_EQ(first.wstrStrokePoints, points);
  EXPECT_EQ(list->strokes[1].nStrokeID, 12);
  // Image 5 exists but has no type 7, and image 9 has no strokes; both give no list instead of an
  // empty one.
  EXPECT_FALSE(ByImage(5, 7));
  EXPECT_FALSE(ByImage(9, 2));

  // Stroke 13 is listed too, but it has type 3 and so drops out.
  list = ByIds(u"(11,13,14)", 2);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->strokes.size(), 2u);
  EXPECT_EQ(list->strokes[0].nStrokeID, 11);
  EXPECT_EQ(list->strokes[1].nStrokeID, 14);
  EXPECT_FALSE(ByIds(u"()", 2));

  // Each stroke drew its id_local from the counter, which moved on.
  Inspector& inspector = Inspect();
  // The first insert gets 2, so the counter started at 1; after four inserts it holds 5, the last
  // id given out.
  EXPECT_EQ(inspector.Column("SELECT id_local FROM Stroke ORDER BY id_local"),
            (std::vector<std::optional<std::string>>{"2", "3", "4", "5"}));
  EXPECT_EQ(inspector.Scalar("SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'"), "5");
}

// Stroke id 2 exists under types 2 and 4. Deleting (1,2) for type 2 has to leave the one of type
// 4.
TEST_F(StrokeTasksTest, DeleteTakesTheListedStrokesOfTheTypeOnly) {
  for (int32_t id : {1, 2, 3}) InsertStroke({id, 5, 2, u"p", u"s"});
  InsertStroke({2, 5, 4, u"same id, other type", u""});
  // An empty list passes the format check but matches no stroke, so all four are still there for
  // the next delete.
  StrokeIDsInput none{u"()", 2};
  EXPECT_EQ(RunTask(&TaskDeleteStrokesByStrokeIDs, m_db.get(), &none).status, kTaskOk);
  StrokeIDsInput some{u"(1,2)", 2};
  EXPECT_EQ(RunTask(&TaskDeleteStrokesByStrokeIDs, m_db.get(), &some).status, kTaskOk);
  // Sorted by id_local, which is the order of insertion, so 3/2 comes before 2/4.
  EXPECT_EQ(Inspect().Column("SELECT StrokeID || '/' || Type FROM Stroke ORDER BY id_local"),
            (std::vector<std::optional<std::string>>{"3/2", "2/4"}));
}

// The first text starts and ends with brackets, so looking at the ends alone would let it through;
// it fails at the bracket after the 1, where a comma or the end has to be. The second does not end
// in a bracket, and the empty one is too short.
TEST_F(StrokeTasksTest, IdTextsThatAreNotIdListsReachNoStatement) {
  for (int32_t id : {1, 2}) InsertStroke({id, 5, 2, u"p", u"s"});
  for (const char16_t* text : {u"(1) OR 1=1 OR StrokeID IN (2)", u"(1);DELETE FROM Stroke;--", u""}) {
    EXPECT_FALSE(ByIds(text, 2)) << task_test::Narrow(text);
    StrokeIDsInput in{text, 2};
    EXPECT_EQ(RunTask(&TaskDeleteStrokesByStrokeIDs, m_db.get(), &in).status, kTaskOk);
  }
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM Stroke"), 2);
}

TEST_F(StrokeTasksTest, AvailableMaxSelectionMaskID) {
  auto max_id = [this] {
    TaskRun run = RunTask(&TaskGetAvailableMaxSelectionMaskID, m_db.get());
    EXPECT_EQ(run.status, kTaskOk);
    return run.args.output.n;
  };
  // The empty table leaves the output number at 0.
  EXPECT_EQ(max_id(), 0);
  InsertMask(3, 1, "a", true);
  // One mask is stored as a block and one as a text; the form makes no difference to the maximum.
  InsertMask(7, 2, "b", false);
  EXPECT_EQ(max_id(), 7);
}

TEST_F(StrokeTasksTest, BlobPayloadsComeBackByteForByte) {
  std::string big(3 << 20, '\0');
  // i * 7 repeats every 256 bytes, and the shifted term changes the pattern every 8192 bytes, so
  // neighbouring stretches of that size that were swapped would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
  // The lengths keep the zero bytes, at which a plain literal would end.
  const std::string payloads[] = {
      std::string("\0\0\0", 3), std::string("a\0b\xff\xfe\x80", 6), "\xc3\x28 invalid UTF-8",
      "", "x", big};
  int32_t id = 1;
  for (const std::string& bytes : payloads) {
    InsertMask(id, 4, bytes, true);
    EXPECT_EQ(MaskBytes(id, true), bytes) << "mask " << id;
    ++id;
  }
  // A size below the data's stores that many bytes.
  InsertMask(50, 4, "abcdef", true, 2);
  EXPECT_EQ(MaskBytes(50, true), "ab");
  // Mask 4 is the empty payload: it is stored as a block of length zero, not as NULL.
  EXPECT_EQ(Inspect().Scalar("SELECT typeof(SelectionMaskInfo) FROM SelectionMask WHERE "
                             "SelectionMaskID = 4"),
            "blob");
}

// The size counts the terminator: "plain text" has 10 bytes and reads back with size 11, and the
// empty text has size 1. The payload with a zero byte is cut there when it is written.
TEST_F(StrokeTasksTest, TextPayloadsComeBackWithTheirTerminator) {
  struct Case {
    std::string stored;
    std::string read;  // without the terminator
  } cases[] = {
      {"plain text", "plain text"},
      {"it's \xe2\x82\xac 5, \xf0\x9f\x98\x80", "it's \xe2\x82\xac 5, \xf0\x9f\x98\x80"},
      {"", ""},
      {std::string("cut\0here", 8), "cut"},
      // Read as UTF-8 on the way in: what is not valid becomes U+FFFD.
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  int32_t id = 1;
  for (const Case& c : cases) {
    InsertMask(id, 4, c.stored, false);
    auto list = Masks({id}, false);
    ASSERT_EQ(list->masks.size(), 1u);
    const PayloadBlock& p = list->masks[0].payload;
    // Has to stop the test on a mismatch, since the next line reads this many bytes from the
    // block.
    ASSERT_EQ(p.size(), static_cast<int32_t>(c.read.size()) + 1) << "mask " << id;
    EXPECT_EQ(std::string(p.data(), c.read.size() + 1), c.read + '\0') << "mask " << id;
    ++id;
  }
  EXPECT_EQ(Inspect().Scalar("SELECT typeof(SelectionMaskInfo) FROM SelectionMask WHERE "
                             "SelectionMaskID = 1"),
            "text");
}

// Crosses the stored form with the requested one, since a caller may ask for either whatever the
// cell holds.
TEST_F(StrokeTasksTest, ReadersLookAtWhatTheCellHolds) {
  InsertMask(1, 4, "as text", false);
  InsertMask(2, 4, std::string("as\0blob", 7), true);
  // Written with plain SQL because the insert task has no way to store a number in this column.
  m_db->WriteSQLCommand("INSERT INTO SelectionMask(SelectionMaskID,ImageID,SelectionMaskInfo) "
                        "VALUES (3,4,NULL), (4,4,X''), (5,4,12345)");
  // Read as blocks: a text gives its bytes, NULL and a number nothing.
  EXPECT_EQ(MaskBytes(1, true), "as text");
  EXPECT_EQ(MaskBytes(2, true), std::string("as\0blob", 7));
  EXPECT_EQ(MaskBytes(3, true), "");
  EXPECT_EQ(MaskBytes(4, true), "");
  EXPECT_EQ(MaskBytes(5, true), "");
  // Read as texts: a block gives its bytes as the text, with a terminator.
  EXPECT_EQ(MaskBytes(1, false), std::string("as text\0", 8));
  // A block read as text keeps its inner zero byte: seven bytes and the terminator make eight.
  EXPECT_EQ(MaskBytes(2, false), std::string("as\0blob\0", 8));
  // NULL, an empty block and a number all read as an empty text, which still has its terminator.
  EXPECT_EQ(MaskBytes(3, false), std::string("\0", 1));
  EXPECT_EQ(MaskBytes(4, false), std::string("\0", 1));
  EXPECT_EQ(MaskBytes(5, false), std::string("\0", 1));
}

// Covers a negative size in both forms, a size without data, and the text form without data. The
// task answers kTaskOk to all of them, so only the row count shows that nothing was written.
TEST_F(StrokeTasksTest, SizesThatDoNotFitTheDataWriteNothing) {
  SelectionMaskRecord negative{true, 1, 4, "abc", -1};
  SelectionMaskRecord sizeless{true, 2, 4, nullptr, 5};
  SelectionMaskRecord null_text{false, 3, 4, nullptr, 0};
  SelectionMaskRecord negative_text{false, 4, 4, "abc", -3};
  for (SelectionMaskRecord* in : {&negative, &sizeless, &null_text, &negative_text})
    EXPECT_EQ(RunTask(&TaskInsertSelectionMask, m_db.get(), in).status, kTaskOk);
  EXPECT_EQ(MaskRows(), 0);
  // No data and no size: a NULL payload.
  SelectionMaskRecord empty{true, 5, 4, nullptr, 0};
  RunTask(&TaskInsertSelectionMask, m_db.get(), &empty);
  // A null pointer with size 0 is stored as NULL, unlike the zero-length block that an empty
  // string gives.
  EXPECT_EQ(Inspect().Scalar("SELECT typeof(SelectionMaskInfo) FROM SelectionMask"), "null");
}

// Asking for {9, 4, 9} returns each row once, with 4 first: neither repeats nor the order of the
// request carry over.
TEST_F(StrokeTasksTest, SelectionMasksByIds) {
  InsertMask(4, 1, "four", true);
  InsertMask(9, 2, "nine", true);
  InsertMask(5, 1, "five", true);
  auto list = Masks({9, 4, 9}, true);
  ASSERT_EQ(list->masks.size(), 2u);
  EXPECT_EQ(list->masks[0].nSelectionMaskID, 4);
  EXPECT_EQ(list->masks[0].nImageID, 1);
  EXPECT_EQ(list->masks[1].nSelectionMaskID, 9);
  EXPECT_EQ(list->masks[1].nImageID, 2);
  // With no ids, or with none that match, there is still a list, and it is empty.
  EXPECT_TRUE(Masks({}, true)->masks.empty());
  EXPECT_TRUE(Masks({77}, true)->masks.empty());
}

TEST_F(StrokeTasksTest, DeleteUnusingSelectionMaskKeepsTheListedMasksOfListedClips) {
  for (int32_t id : {3, 4, 9}) InsertMask(id, 1, "m", true);
  for (int32_t id : {5, 6}) InsertMask(id, 2, "m", true);
  InsertMask(7, 3, "untouched clip", true);
  // Clip 1 keeps 4 and 9 and loses 3. Clip 2 is listed without masks and loses 5 and 6. Clip 3 is
  // not listed and keeps 7. Clip 8 has no rows, so its entry changes nothing.
  MaskUseMap map{{1, {{0, 4}, {1, 9}}}, {2, {}}, {8, {{0, 1}}}};
  EXPECT_EQ(RunTask(&TaskDeleteUnusingSelectionMask, m_db.get(), &map).status, kTaskOk);
  EXPECT_EQ(Inspect().Column("SELECT SelectionMaskID FROM SelectionMask ORDER BY SelectionMaskID"),
            (std::vector<std::optional<std::string>>{"4", "7", "9"}));
  // An empty map names no clip, so it deletes nothing instead of everything.
  MaskUseMap empty;
  EXPECT_EQ(RunTask(&TaskDeleteUnusingSelectionMask, m_db.get(), &empty).status, kTaskOk);
  EXPECT_EQ(MaskRows(), 3);
}

// Without an input the tasks report kTaskMissingObject and leave the output null, although the
// database is open.
TEST_F(StrokeTasksTest, MissingDatabaseOrInput) {
  for (TaskFn fn : {&TaskInsertStroke, &TaskGetStrokesByStrokeIDs, &TaskGetStrokesByImageID,
                    &TaskDeleteStrokesByStrokeIDs, &TaskInsertSelectionMask,
                    &TaskGetSelectionMaskByIDs, &TaskDeleteUnusingSelectionMask}) {
    TaskRun run = RunTask(fn, m_db.get(), nullptr);
    EXPECT_EQ(run.status, kTaskMissingObject);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  // This task takes no input, so a missing database is the only case to check.
  EXPECT_EQ(RunTask(&TaskGetAvailableMaxSelectionMaskID, nullptr).status, kTaskMissingObject);
}

}  // namespace
