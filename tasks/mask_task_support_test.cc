/*
 * Checks the id-list and integer parsers on fixed texts, and the one-scan clean-up tasks against
 * simple per-clip DELETE statements. For the latter, two catalogues get identical random rows; the
 * task runs on catalogue 0, the reference statements run on catalogue 1, and the ids of the
 * remaining rows must agree. The random generators have fixed seeds, so a failing round can be
 * repeated.
 */
#include "tasks/mask_task_support.h"

#include <climits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::Inspector;
using task_test::RunTask;
using task_test::TempDir;

TEST(MaskTaskSupport, IdListTexts) {
  for (const char16_t* good : {u"()", u"(1)", u"(1,2,3)", u"(-5,0,2147483647)"})
    EXPECT_TRUE(IsIdListText(good)) << task_test::Narrow(good);
  // Spaces, stray commas, a sign without digits and anything behind the closing bracket are
  // refused, so an accepted text holds nothing but integers.
  for (const char16_t* bad : {u"", u"(", u")", u"(1,)", u"(,1)", u"(1 ,2)", u"( 1)", u"(1) OR 1=1",
                              u"(1);DROP TABLE Stroke;--(2)", u"(--1)", u"(-)", u"1,2", u"(1,2"})
    EXPECT_FALSE(IsIdListText(bad)) << task_test::Narrow(bad);
}

TEST(MaskTaskSupport, LeadingIntegerReadsAsAtoiDoesAndSaturates) {
  struct Case {
    const char16_t* text;
    int64_t value;
  } cases[] = {{u"12", 12},   {u"  -7x", -7}, {u"+3", 3},  {u"abc", 0},
               {u"", 0},      {u"2.9", 2},    {u"--1", 0}, {u"99999999999999999999999", INT64_MAX},
               {u"-99999999999999999999999", INT64_MIN}};
  for (const Case& c : cases)
    EXPECT_EQ(LeadingInteger(c.text), c.value) << task_test::Narrow(c.text);
}

// ---------------------------------------------------------------------------
// The clean-up statements against the per-clip statements they replace, on
// rows that hold every kind of value, NULL included.

struct CleanupTable {
  const char* table;
  const char* mask_column;  // the column the clip's masks are matched on
  const char* id_column;    // the column of the ids in use, or null
};

// The tables with an id column lose rows by mask and by id; those with null there are matched on
// the mask alone.
constexpr CleanupTable kTrackResult = {"TrackResult", "MaskID", "TrackingID"};
constexpr CleanupTable kMagicMask = {"MagicMask", "MaskID", "SelectionID"};
constexpr CleanupTable kTrackHistory = {"TrackHistoryStream", "MaskID", nullptr};
constexpr CleanupTable kSelectionMask = {"SelectionMask", "SelectionMaskID", nullptr};

class MaskCleanupTest : public testing::Test {
 protected:
  // Index 0 belongs to the tasks under test and index 1 to the reference statements throughout the
  // fixture.
  void SetUp() override {
    m_paths[0] = m_dir.NewPath();
    m_paths[1] = m_dir.NewPath();
    task_test::CreateCatalogue(m_dbs[0].get(), m_paths[0]);
    task_test::CreateCatalogue(m_dbs[1].get(), m_paths[1]);
  }

  // The same random rows in both catalogues.
  void Fill(const CleanupTable& t, std::mt19937& random) {
    // Values that a key of (clip, value) could confuse with a kept pair:
    // 2^32 + 1 in clip 0 would be (1, 1) without the range test.
    static const char* kValues[] = {"0", "1", "2", "3", "4", "5", "NULL", "2.5", "3.0", "'a'", "'2'",
                                    "X'01'", "X'33'", "4294967297", "-1", "2147483648",
                                    "-2147483649", "9223372036854775807", "1e300"};
    // Integer affinity stores '2' and 3.0 above, and 2.0 here, as integers. 'x', 2.5 and the blobs
    // keep their types and never equal a listed id.
    static const char* kClips[] = {"0", "1", "2", "3", "4", "5", "6", "NULL", "'x'", "2.0", "X'31'",
                                   "4294967297", "-1"};
    auto pick = [&random](const auto& values) {
      return values[std::uniform_int_distribution<size_t>(0, std::size(values) - 1)(random)];
    };
    const int rows = 60;
    for (Database& db : m_dbs) db->WriteSQLCommand((std::string("DELETE FROM ") + t.table).c_str());
    // The generator is rewound to this state for each catalogue, so both draw the same rows. After
    // the second pass it has moved on, and the next round gets new ones.
    std::mt19937 copy = random;
    for (Database& db : m_dbs) {
      random = copy;
      for (int i = 0; i < rows; ++i) {
        std::string sql = std::string("INSERT INTO ") + t.table + "(ImageID," + t.mask_column +
                          (t.id_column ? std::string(",") + t.id_column : "") + ") VALUES (" +
                          pick(kClips) + "," + pick(kValues) +
                          (t.id_column ? std::string(",") + pick(kValues) : "") + ")";
        ASSERT_EQ(db->WriteSQLCommand(sql.c_str()), S_OK) << sql;
      }
    }
  }

  std::vector<std::optional<std::string>> Remaining(int which, const CleanupTable& t) {
    // The sync task runs before the file is opened a second time by the Inspector, which reads by
    // path and not through the task's connection.
    RunTask(&TaskSync, m_dbs[which].get());
    Inspector inspector(m_paths[which]);
    // Row ids can be compared across the catalogues because both received the same inserts in the
    // same order.
    return inspector.Column(std::string("SELECT id_local FROM ") + t.table + " ORDER BY id_local");
  }

  static std::string List(const std::vector<int32_t>& ids) {
    std::string text = "(";
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    return text + ")";
  }

  // The statements of old, one clip at a time, on catalogue 1.
  void ReferenceCleanup(const CleanupTable& t, const MaskTrackMap& map) {
    IZNTinyDB* db = m_dbs[1].get();
    for (const auto& [clip, masks] : map) {
      std::vector<int32_t> mask_ids, ids;
      for (const auto& [mask, list] : masks) {
        mask_ids.push_back(mask);
        // The ids of all masks of a clip go into one list, so an id listed under one mask protects
        // rows of the clip's other listed masks too.
        ids.insert(ids.end(), list.ids.begin(), list.ids.end());
      }
      const std::string where = std::string("DELETE FROM ") + t.table +
                                " WHERE ImageID = " + std::to_string(clip);
      // SQLite accepts an empty list, and NOT IN () is true for every row, NULL included. A clip
      // without masks thus loses all its rows here.
      db->WriteSQLCommand((where + " AND MaskID NOT IN " + List(mask_ids)).c_str());
      if (t.id_column) {
        // Only rows of listed masks are tested by id; a row with a NULL mask passes both
        // statements and stays.
        db->WriteSQLCommand((where + " AND MaskID IN " + List(mask_ids) + " AND " + t.id_column +
                             " NOT IN" + List(ids))
                                .c_str());
      }
    }
  }

  void ReferenceCleanup(const MaskUseMap& map) {
    for (const auto& [clip, masks] : map) {
      std::vector<int32_t> ids;
      // In this map the kept SelectionMaskID is the mapped value, not the key.
      for (const auto& entry : masks) ids.push_back(entry.second);
      std::string sql = "DELETE FROM SelectionMask WHERE ImageID = " + std::to_string(clip);
      // Without ids the condition is left off, which deletes the whole clip just as NOT IN ()
      // would.
      if (!ids.empty()) sql += " AND SelectionMaskID NOT IN" + List(ids);
      m_dbs[1]->WriteSQLCommand(sql.c_str());
    }
  }

  static MaskTrackMap RandomTrackMap(std::mt19937& random) {
    MaskTrackMap map;
    std::uniform_int_distribution<int> clip_count(0, 4), id(-1, 5), list_size(0, 3);
    for (int c = clip_count(random); c > 0; --c) {
      // Ids run from -1 to 5, so clips run from 0 to 6. The entry is created even if no mask
      // follows, which gives the case of a clip that keeps nothing.
      auto& masks = map[id(random) + 1];
      for (int m = list_size(random); m > 0; --m) {
        // Repeated draws add to the same list, so duplicate ids and empty lists both occur.
        IdList& ids = masks[id(random)];
        for (int i = list_size(random); i > 0; --i) ids.ids.push_back(id(random));
      }
    }
    return map;
  }

  TempDir m_dir;
  std::string m_paths[2];
  Database m_dbs[2];
};

TEST_F(MaskCleanupTest, PerMaskCleanupsDeleteWhatTheClipStatementsDelete) {
  struct Op {
    const CleanupTable* table;
    TaskFn fn;
  } ops[] = {{&kTrackResult, &TaskDeleteUnusingTrackResult},
             {&kMagicMask, &TaskDeleteUnusingMagicMask},
             {&kTrackHistory, &TaskDeleteUnusingTrackHistoryStream}};
  std::mt19937 random(12);
  for (const Op& op : ops) {
    for (int round = 0; round < 60; ++round) {
      // Refilled in every round, since the clean-up of the round before has removed rows.
      Fill(*op.table, random);
      MaskTrackMap map = RandomTrackMap(random);
      EXPECT_EQ(RunTask(op.fn, m_dbs[0].get(), &map).status, kTaskOk);
      ReferenceCleanup(*op.table, map);
      // Stops at the first difference, with the table and round named for repeating it.
      ASSERT_EQ(Remaining(0, *op.table), Remaining(1, *op.table))
          << op.table->table << " round " << round;
    }
  }
}

TEST_F(MaskCleanupTest, SelectionMaskCleanupDeletesWhatTheClipStatementsDelete) {
  std::mt19937 random(34);
  std::uniform_int_distribution<int> clip_count(0, 4), id(-1, 5), list_size(0, 3);
  for (int round = 0; round < 60; ++round) {
    Fill(kSelectionMask, random);
    MaskUseMap map;
    for (int c = clip_count(random); c > 0; --c) {
      auto& masks = map[id(random) + 1];
      // A mask drawn twice keeps just its last id, and different masks may share one, so the kept
      // values can hold duplicates.
      for (int m = list_size(random); m > 0; --m) masks[id(random)] = id(random);
    }
    EXPECT_EQ(RunTask(&TaskDeleteUnusingSelectionMask, m_dbs[0].get(), &map).status, kTaskOk);
    ReferenceCleanup(map);
    ASSERT_EQ(Remaining(0, kSelectionMask), Remaining(1, kSelectionMask)) << "round " << round;
  }
}

}  // namespace
