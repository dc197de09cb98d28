/*
 * Drives the magic mask, track result and track history tasks one at a time through RunTask on the
 * fixture's m_db, then checks both the task's output and what reached the tables. Inputs start as
 * a Selection, become named values, and go in through fixture helpers that assert the status and
 * unpack the output; raw SQL through Inspect() reads the stored cells back. Selection ids are
 * handed out in insertion order, so the literal ids in a test depend on the order of its inserts.
 * The PointListText tests need no database: they cover the point text that the mask update stores.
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

using Rows = std::vector<std::optional<std::string>>;

// Copies by size, so embedded NULs and a trailing terminator stay visible to the comparison. A
// block with null data gives the empty string, the same as a block of size 0; tests that care
// about the difference look at data() themselves.
std::string Bytes(const PayloadBlock& block) {
  return block.data() ? std::string(block.data(), static_cast<size_t>(block.size())) : std::string();
}

// One selection's named values.
struct Selection {
  // Of these, mask, incremental and step form the duplicate key together with the clip. A test
  // that inserts several selections into one clip must vary one of them, or the insert is refused.
  int32_t mask = 1, incremental = 0, step = 0, reference = 0, offset = 0;
  bool blob = true;
  // An unset payload leaves its name out of the value set altogether, which is not the same input
  // as an empty string.
  std::optional<std::string> stroke, mask_payload;
  std::optional<int32_t> stroke_length, mask_length;  // default: the payload's size

  // Lengths are normally derived from the payload. An explicit one replaces the derived value even
  // when it disagrees with the bytes, which is how the tests build lengths that are too long,
  // negative or shorter than the payload.
  FieldValueSet Values() const {
    FieldValueSet::Builder v;
    v.Int("MaskID", mask)
        .Int("IncrementalID", incremental)
        .Int("StrokeStep", step)
        .Int("ReferenceID", reference)
        .Int("RefOffset", offset)
        .Int("SaveInBlob", blob);
    if (stroke) {
      v.NarrowText("SelectionStroke", *stroke);
      v.Int("SelectionStrokeLength", stroke_length.value_or(static_cast<int32_t>(stroke->size())));
    } else if (stroke_length) {
      // A length with no payload beside it is still passed on, so a test can claim bytes that do
      // not exist.
      v.Int("SelectionStrokeLength", *stroke_length);
    }
    if (mask_payload) {
      v.NarrowText("SelectionMask", *mask_payload);
      v.Int("SelectionMaskLength", mask_length.value_or(static_cast<int32_t>(mask_payload->size())));
    } else if (mask_length) {
      v.Int("SelectionMaskLength", *mask_length);
    }
    return v.Build();
  }
};

// Helpers that return a unique_ptr take over the object the task left in output.p, so a test must
// not free it or read it through the TaskRun again.
class MagicMaskTasksTest : public task_test::CatalogueTest {
 protected:
  int64_t Count(const std::string& table) { return Inspect().Count("SELECT COUNT(*) FROM " + table); }

  int32_t Insert(TaskFn fn, int32_t image, const Selection& s) {
    MagicMaskInput in{image, s.Values()};
    TaskRun run = RunTask(fn, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    // A refused insert still ends with kTaskOk; the refusal shows up as 0 here, while a stored row
    // gives its new SelectionID, counted from 1. Tests therefore have to compare the returned
    // number.
    return run.args.output.n;
  }
  int32_t InsertStroke(int32_t image, const Selection& s) {
    return Insert(&TaskInsertMagicSelectionStroke, image, s);
  }
  int32_t InsertMask(int32_t image, const Selection& s) {
    return Insert(&TaskInsertMagicSelectionMask, image, s);
  }
  // The stored cell as bytes, with its type.
  std::string Cell(const std::string& column, int32_t image, int32_t selection) {
    // The typeof prefix keeps apart values whose bytes are equal: "blob:s" and "text:s" differ,
    // and a NULL cell has type null. SelectionID is unique within a clip and not across clips, so
    // the condition needs both columns.
    const std::string where =
        " FROM MagicMask WHERE ImageID = " + std::to_string(image) + " AND SelectionID = " +
        std::to_string(selection);
    Inspector& inspector = Inspect();
    return inspector.Scalar("SELECT typeof(" + column + ")" + where).value_or("none") + ":" +
           inspector.Scalar("SELECT " + column + where).value_or("");
  }

  // Gives null when the task produced no record. A reference to a missing selection is a different
  // result: a record with zeroed fields.
  std::unique_ptr<MagicMaskRecord> Reference(int32_t image, int32_t selection, bool blob) {
    ReferenceMaskQuery in{image, selection, blob};
    TaskRun run = RunTask(&TaskGetReferenceMaskBySelectionID, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return std::unique_ptr<MagicMaskRecord>(static_cast<MagicMaskRecord*>(run.args.output.p));
  }
  std::unique_ptr<MagicMaskMap> BySelectionIds(int32_t image, const std::u16string& ids,
                                               int32_t count) {
    MagicMaskQuery in{image, ids, count};
    TaskRun run = RunTask(&TaskGetMagicSelectionMaskBySelectionIDs, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    // An id list that matches nothing must still produce a map, an empty one. Callers rely on this
    // and dereference the result without a check.
    EXPECT_NE(run.args.output.p, nullptr);
    return std::unique_ptr<MagicMaskMap>(static_cast<MagicMaskMap*>(run.args.output.p));
  }
  // Serves both maximum tasks, since they share the input type and answer in output.n.
  int32_t Max(TaskFn fn, int32_t image, int32_t mask) {
    ClipMaskInput in{image, mask};
    TaskRun run = RunTask(fn, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return run.args.output.n;
  }

  void WriteHistory(TaskFn fn, int32_t image, int32_t mask, const std::string& bytes,
                    std::optional<int32_t> size = std::nullopt) {
    // The record borrows the pointer from bytes, which outlives the RunTask call. An explicit size
    // may disagree with the buffer, to test refused sizes and prefixes.
    TrackHistoryRecord in{image, mask, bytes.data(), size.value_or(static_cast<int32_t>(bytes.size()))};
    EXPECT_EQ(RunTask(fn, m_db.get(), &in).status, kTaskOk);
  }
  std::optional<std::string> History(int32_t image, int32_t mask) {
    ClipMaskInput in{image, mask};
    TaskRun run = RunTask(&TaskGetTrackHistoryStream, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    std::unique_ptr<TrackHistoryStream> out(static_cast<TrackHistoryStream*>(run.args.output.p));
    // No row becomes nullopt, whereas a row with an empty or NULL stream becomes "". The tests
    // compare against both.
    if (!out) return std::nullopt;
    EXPECT_EQ(out->nImageID, image);
    EXPECT_EQ(out->nMaskID, mask);
    return Bytes(out->stream);
  }
};

TEST_F(MagicMaskTasksTest, SelectionIdsCountPerClipAndEqualRowsAreRefused) {
  Selection first;
  first.stroke = "s";
  EXPECT_EQ(InsertStroke(5, first), 1);
  Selection second = first;
  second.step = 1;
  EXPECT_EQ(InsertStroke(5, second), 2);
  EXPECT_EQ(InsertStroke(6, first), 1);
  // Same ImageID, MaskID, IncrementalID and StrokeStep: refused, whatever
  // else differs.
  Selection again = second;
  again.stroke = "other";
  again.reference = 4;
  EXPECT_EQ(InsertStroke(5, again), 0);
  // The mask insert obeys the same duplicate rule as the stroke insert, even against a row that
  // the stroke insert wrote.
  EXPECT_EQ(InsertMask(5, again), 0);
  EXPECT_EQ(Count("MagicMask"), 3);
  // The refused rows carried the stroke "other"; the old "s" shows that a duplicate does not
  // overwrite.
  EXPECT_EQ(Cell("SelectionStroke", 5, 2), "blob:s");
  // The allocator continues above the largest id, gaps included.
  m_db->WriteSQLCommand("UPDATE MagicMask SET SelectionID = 40 WHERE ImageID = 5 AND SelectionID = 2");
  // A fresh IncrementalID makes the key new. With ids 1 and 40 in clip 5, the next one is 41, not
  // the free 2.
  Selection third = first;
  third.incremental = 9;
  EXPECT_EQ(InsertMask(5, third), 41);
  // A clip without rows starts at 1. Without a database the answer is -1, which cannot be mistaken
  // for an id or for the 0 of a refused insert.
  EXPECT_EQ(NextSelectionID(m_db.get(), 99), 1);
  EXPECT_EQ(NextSelectionID(nullptr, 5), -1);
}

TEST_F(MagicMaskTasksTest, BlobPayloadsAreTheNamedNumberOfBytes) {
  Selection s;
  // The literal needs its explicit length, since a std::string built from the bare pointer would
  // end at the first NUL. Of the 9 bytes, the length 5 below keeps "ab", NUL, "cd".
  s.stroke = std::string("ab\0cd\0\0ef", 9);
  s.stroke_length = 5;
  s.mask_payload = std::string("\xff\0\x80 mask \0", 10);
  s.reference = 3;
  s.offset = -2;
  EXPECT_EQ(InsertMask(7, s), 1);
  // Ten bytes: five for "blob:" and five of payload, the NUL among them.
  EXPECT_EQ(Cell("SelectionStroke", 7, 1), std::string("blob:ab\0cd", 10));
  EXPECT_EQ(Cell("SelectionMask", 7, 1), "blob:" + *s.mask_payload);
  Inspector& inspector = Inspect();
  EXPECT_EQ(inspector.Scalar("SELECT MaskID || ',' || IncrementalID || ',' || StrokeStep || ',' || "
                             "ReferenceID || ',' || RefOffset FROM MagicMask"),
            "1,0,0,3,-2");
}

TEST_F(MagicMaskTasksTest, LengthsBeyondTheBytesOrNegativeWriteNothing) {
  Selection base;
  base.stroke = "abc";
  base.mask_payload = "mask";
  struct Case {
    const char* name;
    std::optional<int32_t> stroke_length, mask_length;
    bool stroke_only;  // InsertMagicSelectionStroke ignores the mask length
  } cases[] = {
      {"stroke too long", 4, std::nullopt, false},
      {"stroke negative", -1, std::nullopt, false},
      {"mask too long", std::nullopt, 5, false},
      {"mask negative", std::nullopt, -7, false},
      {"stroke too long, stroke only", 100, std::nullopt, true},
  };
  int32_t step = 0;
  for (const Case& c : cases) {
    Selection s = base;
    // A distinct step per case rules out the duplicate check as the reason for a 0, so the length
    // alone must explain it.
    s.step = step++;
    s.stroke_length = c.stroke_length;
    s.mask_length = c.mask_length;
    EXPECT_EQ(c.stroke_only ? InsertStroke(1, s) : InsertMask(1, s), 0) << c.name;
  }
  // Missing payloads hold no bytes at all.
  Selection missing;
  missing.stroke_length = 1;
  EXPECT_EQ(InsertStroke(1, missing), 0);
  EXPECT_EQ(Count("MagicMask"), 0);
  // A mask length is no concern of the stroke insert, nor lengths of the
  // text form.
  Selection s = base;
  s.mask_length = 99;
  EXPECT_EQ(InsertStroke(1, s), 1);
  // In text form both lengths of 99 are ignored, though the stroke has 3 bytes and the mask 4. The
  // new step avoids a clash with the row just inserted.
  s.blob = false;
  s.step = 50;
  s.stroke_length = 99;
  EXPECT_EQ(InsertMask(1, s), 2);
  EXPECT_EQ(Cell("SelectionMask", 1, 2), "text:mask");
}

TEST_F(MagicMaskTasksTest, MaskInsertTouchesItsOwnClipOnly) {
  Selection s;
  s.stroke = "stroke";
  s.mask_payload = "first";
  EXPECT_EQ(InsertMask(1, s), 1);
  s.mask_payload = "second";
  // Both rows get SelectionID 1 in their own clips. A mask written by SelectionID alone would
  // replace clip 1's "first" with "second".
  EXPECT_EQ(InsertMask(2, s), 1);
  EXPECT_EQ(Cell("SelectionMask", 1, 1), "blob:first");
  EXPECT_EQ(Cell("SelectionMask", 2, 1), "blob:second");
}

TEST_F(MagicMaskTasksTest, TextFormRoundTripAndTheMaskAsPoints) {
  Selection s;
  s.blob = false;
  // The text form ends at the first NUL: the 7 bytes of "stroke " and the 3 of the euro sign are
  // stored, and what follows is dropped.
  s.stroke = std::string("stroke \xe2\x82\xac\0tail", 14);
  s.mask_payload = "2,0.5,1,2,3,4.25,0,";
  s.mask = 4;
  s.incremental = 2;
  s.step = 3;
  EXPECT_EQ(InsertMask(3, s), 1);
  EXPECT_EQ(Cell("SelectionStroke", 3, 1), "text:stroke \xe2\x82\xac");
  Selection other = s;
  other.step = 4;
  // The apostrophe would end an SQL literal early if it were not quoted on the way into the
  // statement.
  other.mask_payload = "it's";
  EXPECT_EQ(InsertMask(3, other), 2);

  // Id 77 has no row and is simply absent from the map, hence two entries for three ids. The map
  // is keyed by SelectionID.
  auto map = BySelectionIds(3, u"(1,2,77)", 3);
  ASSERT_EQ(map->size(), 2u);
  const MagicMaskRecord& r = map->at(1);
  EXPECT_EQ(r.nImageID, 3);
  EXPECT_EQ(r.nMaskID, 4);
  EXPECT_EQ(r.nIncrementalID, 2);
  EXPECT_EQ(r.nStrokeStep, 3);
  EXPECT_EQ(r.bSaveInBlob, 0);
  // Ten stored bytes plus the terminator that text reads add make 11. The mask below is 19
  // characters plus one, so 20.
  EXPECT_EQ(Bytes(r.selectionStroke), std::string("stroke \xe2\x82\xac\0", 11));
  EXPECT_EQ(Bytes(r.selectionMask), std::string("2,0.5,1,2,3,4.25,0,\0", 20));
  EXPECT_EQ(Bytes(map->at(2).selectionMask), std::string("it's\0", 5));

  // At most nCount rows; an id text that is no id list reads nothing.
  EXPECT_EQ(BySelectionIds(3, u"(1,2)", 1)->size(), 1u);
  // Taken over as SQL, this text would widen the condition beyond id 1. The list is rejected as a
  // whole, so not even selection 1 comes back.
  EXPECT_TRUE(BySelectionIds(3, u"(1) OR 1=1", 5)->empty());
  EXPECT_TRUE(BySelectionIds(3, u"()", 0)->empty());
  EXPECT_TRUE(BySelectionIds(4, u"(1,2)", 2)->empty());
}

TEST_F(MagicMaskTasksTest, UpdateMagicSelectionMaskStoresThePointText) {
  Selection s;
  s.stroke = "s";
  s.mask_payload = "old";
  EXPECT_EQ(InsertMask(2, s), 1);
  PointList points{{{0.5f, 1.0f, 2.0f}, {3.0f, 4.25f, 0.0f}}};
  MagicPointsInput in{2, 1, points};
  TaskRun run = RunTask(&TaskUpdateMagicSelectionMask, m_db.get(), &in);
  EXPECT_EQ(run.status, kTaskOk);
  EXPECT_EQ(run.args.output.n, 0);
  // The leading 2 is the point count, then come x, y and z per point, with a comma after the last
  // number too. The cell was a blob after the insert and is text now.
  EXPECT_EQ(Cell("SelectionMask", 2, 1), "text:2,0.5,1,2,3,4.25,0,");

  MagicPointsInput cleared{2, 1, PointList{}};
  RunTask(&TaskUpdateMagicSelectionMask, m_db.get(), &cleared);
  // An empty list is stored as empty text, neither as a count of 0 nor as NULL.
  EXPECT_EQ(Cell("SelectionMask", 2, 1), "text:");

  MagicPointsInput missing{2, 9, points};
  run = RunTask(&TaskUpdateMagicSelectionMask, m_db.get(), &missing);
  // Updating a selection that does not exist reports E_FAIL in output.n, where a successful update
  // leaves 0.
  EXPECT_EQ(run.args.output.n, static_cast<int32_t>(E_FAIL));
  // Selection 1 was cleared just before, so a match here could come only from the update of the
  // missing selection 9.
  EXPECT_EQ(Inspect().Count("SELECT COUNT(*) FROM MagicMask WHERE SelectionMask = '2,0.5,1,2,3,4.25,0,'"), 0);
}

TEST_F(MagicMaskTasksTest, ReferenceMaskIsTheReferredSelection) {
  Selection target;
  target.stroke = std::string("st\0roke", 7);
  target.mask_payload = std::string("\0mask", 5);
  target.offset = 6;
  EXPECT_EQ(InsertMask(1, target), 1);
  // Selection 2 points at 1, and selection 3 points at 30, which does not exist. The target keeps
  // the default reference 0, which stands for no reference.
  Selection referring;
  referring.step = 1;
  referring.stroke = "r";
  referring.reference = 1;
  EXPECT_EQ(InsertStroke(1, referring), 2);
  Selection dangling = referring;
  dangling.step = 2;
  dangling.reference = 30;
  EXPECT_EQ(InsertStroke(1, dangling), 3);

  auto r = Reference(1, 2, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bSaveInBlob, 1);
  EXPECT_EQ(r->nImageID, 1);
  // Offset 6 and reference 0 belong to the target; the referring row has 0 and 1. The record thus
  // describes the selection referred to, not the one asked for.
  EXPECT_EQ(r->nRefOffset, 6);
  EXPECT_EQ(r->nReferenceID, 0);
  EXPECT_EQ(Bytes(r->selectionStroke), *target.stroke);
  EXPECT_EQ(Bytes(r->selectionMask), *target.mask_payload);
  // Read as texts, the blocks' bytes come with a terminator.
  r = Reference(1, 2, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bSaveInBlob, 0);
  // The NUL inside the stroke does not cut the read short: 7 bytes plus one terminator.
  EXPECT_EQ(Bytes(r->selectionStroke), std::string("st\0roke\0", 8));

  EXPECT_FALSE(Reference(1, 1, true));   // refers to nothing (0)
  EXPECT_FALSE(Reference(1, 9, true));   // no such selection
  EXPECT_FALSE(Reference(2, 2, true));   // not in that clip
  r = Reference(1, 3, true);             // refers to a missing selection
  ASSERT_TRUE(r);
  // The record exists but stays zeroed, bSaveInBlob included, although the blob form was
  // requested.
  EXPECT_EQ(r->nImageID, 0);
  EXPECT_EQ(r->selectionStroke.data(), nullptr);
  EXPECT_EQ(r->bSaveInBlob, 0);
}

TEST_F(MagicMaskTasksTest, ReferenceMaskStoredAsTextReadWithTheBlobFlag) {
  Selection target;
  target.blob = false;
  target.stroke = "text stroke";
  EXPECT_EQ(InsertStroke(1, target), 1);
  // Written by hand to leave the payload columns out. Only the reference to selection 1 matters
  // here.
  m_db->WriteSQLCommand("INSERT INTO MagicMask(SelectionID,ImageID,ReferenceID) VALUES (2,1,1)");
  auto r = Reference(1, 2, true);
  ASSERT_TRUE(r);
  // The blob flag decides the form of the read: a text cell comes back as its 11 bytes without a
  // terminator.
  EXPECT_EQ(Bytes(r->selectionStroke), "text stroke");
  // The mask was never written: NULL, an empty block.
  EXPECT_EQ(r->selectionMask.size(), 0);
}

TEST_F(MagicMaskTasksTest, UpdateReferenceIDAndTheMaxima) {
  Selection s;
  s.stroke = "s";
  s.mask = 3;
  // The largest IncrementalID (7) and the largest StrokeStep (9) sit in different rows, so a task
  // that took both from a single "latest" row would fail one of the checks.
  for (auto [inc, step] : {std::pair{1, 4}, {7, 2}, {3, 9}}) {
    s.incremental = inc;
    s.step = step;
    InsertStroke(1, s);
  }
  EXPECT_EQ(Max(&TaskGetMaxIncrementalIDByMaskID, 1, 3), 7);
  EXPECT_EQ(Max(&TaskGetMaxStrokeStepByMaskID, 1, 3), 9);
  // No matching row gives 0, whether the mask or the clip is the one without rows.
  EXPECT_EQ(Max(&TaskGetMaxIncrementalIDByMaskID, 1, 4), 0);
  EXPECT_EQ(Max(&TaskGetMaxStrokeStepByMaskID, 2, 3), 0);

  // Reference 12 names no existing selection and is accepted all the same; the update does not
  // check its target.
  ReferenceIDInput in{1, 2, 12};
  TaskRun run = RunTask(&TaskUpdateReferenceIDBySelectID, m_db.get(), &in);
  EXPECT_EQ(run.args.output.n, 0);
  ReferenceIDInput missing{1, 8, 12};
  run = RunTask(&TaskUpdateReferenceIDBySelectID, m_db.get(), &missing);
  EXPECT_EQ(run.args.output.n, static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(Inspect().Column("SELECT ReferenceID FROM MagicMask ORDER BY SelectionID"),
            (Rows{"0", "12", "0"}));
}

TEST_F(MagicMaskTasksTest, TrackHistoryStreamsRoundTripAndAreReplaced) {
  EXPECT_EQ(History(1, 2), std::nullopt);
  // Four MiB of patterned bytes, zeros among them, so truncation, shifted chunks or a stop at a
  // NUL would all show up in the comparison.
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  // No row exists yet for clip 1, mask 2, so this update has to insert one. The later updates
  // replace it, which the row count of 1 confirms.
  WriteHistory(&TaskUpdateTrackHistoryStream, 1, 2, big);
  EXPECT_EQ(History(1, 2), big);
  const std::string zeros("\0\xff\0", 3);
  WriteHistory(&TaskUpdateTrackHistoryStream, 1, 2, zeros);
  // Three bytes replace four MiB; nothing of the longer stream may remain behind them.
  EXPECT_EQ(History(1, 2), zeros);
  EXPECT_EQ(Count("TrackHistoryStream"), 1);
  WriteHistory(&TaskInsertTrackHistoryStream, 1, 3, "");
  EXPECT_EQ(History(1, 3), "");
  EXPECT_EQ(History(2, 2), std::nullopt);
  // Sizes that do not fit write nothing; a shorter size a prefix.
  WriteHistory(&TaskInsertTrackHistoryStream, 4, 1, "abc", -1);
  // Built by hand because WriteHistory takes its pointer from a string, which is not null. The
  // count of 2 below covers the rows for masks 2 and 3 of clip 1 and shows that neither bad record
  // was stored.
  TrackHistoryRecord sizeless{4, 1, nullptr, 3};
  RunTask(&TaskUpdateTrackHistoryStream, m_db.get(), &sizeless);
  EXPECT_EQ(Count("TrackHistoryStream"), 2);
  WriteHistory(&TaskUpdateTrackHistoryStream, 1, 2, "abcdef", 2);
  EXPECT_EQ(History(1, 2), "ab");
  // Stored as NULL or as text by someone else: an empty or the text's block.
  m_db->WriteSQLCommand("INSERT INTO TrackHistoryStream(ImageID,MaskID,HistoryStream) "
                        "VALUES (5,1,NULL), (5,2,'text')");
  EXPECT_EQ(History(5, 1), "");
  EXPECT_EQ(History(5, 2), "text");
}

TEST_F(MagicMaskTasksTest, DeleteUnusingMagicMaskKeepsTheListedSelections) {
  Selection s;
  s.stroke = "s";
  for (int32_t clip : {5, 6}) {
    for (int32_t mask : {2, 3}) {
      // Ids count per clip across masks: mask 2 gets 1 to 3 and mask 3 gets 4 to 6, in both clips.
      s.mask = mask;
      for (int32_t step = 0; step < 3; ++step) {
        s.step = step;
        InsertStroke(clip, s);
      }
    }
  }
  // Clip 5 keeps ids 1 and 3 of mask 2. Id 2 is not listed and mask 3 has no entry, so 2 and 4 to
  // 6 go. Clip 6 is absent from the map, which leaves its six rows alone.
  MaskTrackMap map{{5, {{2, IdList{{1, 3}}}}}};
  EXPECT_EQ(RunTask(&TaskDeleteUnusingMagicMask, m_db.get(), &map).status, kTaskOk);
  EXPECT_EQ(Inspect().Column("SELECT ImageID || '/' || MaskID || '/' || SelectionID FROM MagicMask "
                             "ORDER BY ImageID, SelectionID"),
            (Rows{"5/2/1", "5/2/3", "6/2/1", "6/2/2", "6/2/3", "6/3/4", "6/3/5", "6/3/6"}));
}

TEST_F(MagicMaskTasksTest, DeleteUnusingTrackResultAndHistory) {
  m_db->WriteSQLCommand(
      "INSERT INTO TrackResult(TrackingID,ImageID,MaskID) VALUES (1,5,2), (2,5,2), (3,5,3), "
      "(1,5,4), (7,5,NULL), (NULL,5,2), (1,6,9)");
  for (int32_t mask : {2, 3, 4}) WriteHistory(&TaskInsertTrackHistoryStream, 5, mask, "h");
  WriteHistory(&TaskInsertTrackHistoryStream, 6, 1, "h");
  // Mask 3 lists tracking id 1: it counts for every mask of the clip.
  MaskTrackMap map{{5, {{2, IdList{{}}}, {3, IdList{{1}}}}}};
  EXPECT_EQ(RunTask(&TaskDeleteUnusingTrackResult, m_db.get(), &map).status, kTaskOk);
  EXPECT_EQ(RunTask(&TaskDeleteUnusingTrackHistoryStream, m_db.get(), &map).status, kTaskOk);
  Inspector& inspector = Inspect();
  // In clip 5, tracking ids 2 and 3 are listed nowhere and mask 4 has no entry, so those three
  // rows go. The rows with a NULL MaskID or TrackingID survive as long as the clip lists some
  // mask.
  EXPECT_EQ(inspector.Column("SELECT ifnull(TrackingID, 'n') || '/' || ImageID || '/' || "
                             "ifnull(MaskID, 'n') FROM TrackResult ORDER BY id_local"),
            (Rows{"1/5/2", "7/5/n", "n/5/2", "1/6/9"}));
  // History rows are kept by mask alone: mask 2 stays although its id list is empty, and the
  // unlisted mask 4 goes.
  EXPECT_EQ(inspector.Column("SELECT ImageID || '/' || MaskID FROM TrackHistoryStream ORDER BY id_local"),
            (Rows{"5/2", "5/3", "6/1"}));
  // A clip listing no mask loses everything, NULLs included.
  MaskTrackMap nothing{{5, {}}};
  RunTask(&TaskDeleteUnusingTrackResult, m_db.get(), &nothing);
  RunTask(&TaskDeleteUnusingTrackHistoryStream, m_db.get(), &nothing);
  // The row left in each table belongs to clip 6, which the map does not mention.
  EXPECT_EQ(Count("TrackResult"), 1);
  EXPECT_EQ(Count("TrackHistoryStream"), 1);
}

TEST(PointListText, FormatsAndParsesBack) {
  // These values are exact in binary floating point, so the round trip can be compared with
  // EXPECT_EQ. One million checks that large numbers are written without an exponent.
  PointList points{{{0.5f, 1.0f, 2.0f}, {3.0f, 4.25f, 0.0f}, {-1.5f, 1e6f, 0.125f}}};
  std::u16string text;
  FormatPointList(&points, &text);
  EXPECT_EQ(text, u"3,0.5,1,2,3,4.25,0,-1.5,1000000,0.125,");
  PointList parsed;
  ASSERT_TRUE(ParsePointList(text, &parsed));
  ASSERT_EQ(parsed.points.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.points[i].x, points.points[i].x);
    EXPECT_EQ(parsed.points[i].y, points.points[i].y);
    EXPECT_EQ(parsed.points[i].z, points.points[i].z);
  }
  text.clear();
  FormatPointList(nullptr, &text);
  PointList none;
  FormatPointList(&none, &text);
  // A null list and an empty one both leave the text empty; the single check covers the two calls
  // above.
  EXPECT_EQ(text, u"");
}

TEST(PointListText, ParseCases) {
  struct Case {
    const char16_t* text;
    bool ok;
    std::vector<float> coords;
  } cases[] = {
      {u"2,0.5,1,2,3,4.25,0,", true, {0.5f, 1, 2, 3, 4.25f, 0}},
      {u"2,0.5,1,2,3,4.25,0", true, {0.5f, 1, 2, 3, 4.25f, 0}},
      {u"1,1,2,3,4,5,6", true, {1, 2, 3}},  // reading stops at the count
      {u"2,1,2", false, {}},
      {u"2,1,2,3", false, {}},              // one point short
      {u"0", true, {}},
      {u"0,1,2,3", true, {}},
      {u",", true, {}},                     // no token at all
      {u",,,", true, {}},
      {u"1,,,1,,2,,,3,,", true, {1, 2, 3}}, // empty tokens skipped
      {u"", false, {}},
      {u"-1,1,2,3", false, {}},
      {u"abc", true, {}},                   // a count that reads as 0
      {u"1,x,2y,-3e2", true, {0, 2, -300}},
      {u"2147483647,1,2,3", false, {}},
      {u"99999999999999999999999999,1,2,3", false, {}},
      {u"-99999999999999999999999999", false, {}},
      {u" 1, 1, 2, 3", true, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Starts with a leftover point, so a parse that fails or finds no points must also clear the
    // output to match the empty expectation.
    PointList out{{{9, 9, 9}}};
    EXPECT_EQ(ParsePointList(c.text, &out), c.ok) << task_test::Narrow(c.text);
    std::vector<float> coords;
    // Flattens the points in x, y, z order. For "1,x,2y,-3e2" that gives 0, 2, -300: a token
    // without a leading number reads as 0, and trailing letters are ignored.
    for (const MaskPoint& p : out.points) coords.insert(coords.end(), {p.x, p.y, p.z});
    EXPECT_EQ(coords, c.coords) << task_test::Narrow(c.text);
  }
}

TEST(PointListText, AHostileCountAllocatesNothingLarge) {
  // A count of a billion points over a short text fails at once.
  std::u16string text = u"1000000000";
  // One thousand coordinates make 333 whole points, far short of the stated count.
  for (int i = 0; i < 1000; ++i) text += u",1";
  PointList out;
  EXPECT_FALSE(ParsePointList(text, &out));
  // Capacity is checked rather than size, since reserving for the count and then clearing would
  // leave the size at 0 and still have claimed the memory.
  EXPECT_EQ(out.points.capacity(), 0u);
}

TEST_F(MagicMaskTasksTest, MissingDatabaseOrInput) {
  for (TaskFn fn :
       {&TaskInsertMagicSelectionStroke, &TaskInsertMagicSelectionMask, &TaskUpdateMagicSelectionMask,
        &TaskGetReferenceMaskBySelectionID, &TaskGetMagicSelectionMaskBySelectionIDs,
        &TaskUpdateReferenceIDBySelectID, &TaskGetMaxIncrementalIDByMaskID,
        &TaskGetMaxStrokeStepByMaskID, &TaskInsertTrackHistoryStream, &TaskUpdateTrackHistoryStream,
        &TaskGetTrackHistoryStream, &TaskDeleteUnusingTrackResult, &TaskDeleteUnusingMagicMask,
        &TaskDeleteUnusingTrackHistoryStream}) {
    // The database is present and the input is null, so the status comes from the input check,
    // which must also leave output.p null.
    TaskRun run = RunTask(fn, m_db.get(), nullptr);
    EXPECT_EQ(run.status, kTaskMissingObject);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  // Named values that are missing read as 0 and empty: the text form.
  MagicMaskInput in{1, FieldValueSet{}};
  // Id 1 also shows that the null-input runs above left no row in clip 1.
  EXPECT_EQ(RunTask(&TaskInsertMagicSelectionStroke, m_db.get(), &in).args.output.n, 1);
  EXPECT_EQ(Cell("SelectionStroke", 1, 1), "text:");
}

}  // namespace
