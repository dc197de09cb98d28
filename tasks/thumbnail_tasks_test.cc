/*
 * Runs the thumbnail task functions against real database files, one of each thumbnail kind,
 * created afresh for each test. Helpers on the fixture build the input record, run the task
 * through RunTask and hand back its status, its number or its map. A second connection, the
 * Inspector, checks what was stored and plants rows the update tasks would not write themselves.
 * The task connection keeps a transaction open, so its writes must be committed before the
 * Inspector looks or writes, and the Inspect helpers do that on each call.
 */
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tasks/task_common.h"
#include "tasks/task_test_util.h"

namespace {

using task_test::Database;
using task_test::Inspector;
using task_test::Narrow;
using task_test::RunTask;
using task_test::TaskRun;
using task_test::TempDir;
using task_test::Wide;

// The seed fixes the bytes, so a failing run can be repeated with the same image. Sizes below 3
// skip the marker. The replace passes its length explicitly, because the NUL in the literal would
// otherwise end it after two bytes.
std::string RandomImage(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  // The encoded images begin with a JPEG marker and carry NUL bytes.
  if (size >= 3) bytes.replace(0, 3, "\xFF\xD8\0", 3);
  return bytes;
}

// Update lends the task a pointer into `image` instead of a copy, so a Thumb must live until the
// call returns. UpdateMeta ignores `image`.
struct Thumb {
  std::u16string color;
  int32_t width;
  int32_t height;
  std::u16string quality;
  std::string image;
};

// Takes ownership of the map the task allocated, in the place of the manager. The status check
// does not stop the test, so after a failed task the caller may hold a null pointer.
std::unique_ptr<ThumbnailMap> TakeMap(const TaskRun& run) {
  EXPECT_EQ(run.status, kTaskOk);
  return std::unique_ptr<ThumbnailMap>(static_cast<ThumbnailMap*>(run.args.output.p));
}

// Size 0 returns before pData is looked at, since an empty image may come with a null pointer. The
// bytes are copied out, so the result outlives the record.
std::string ImageOf(const ThumbnailRecord& record) {
  if (record.nSize == 0) return std::string();
  EXPECT_NE(record.pData, nullptr);
  return std::string(reinterpret_cast<const char*>(record.pData), static_cast<size_t>(record.nSize));
}

class ThumbnailTasksTest : public testing::Test {
 protected:
  void SetUp() override {
    m_thumbPath = m_dir.NewPath();
    m_metaPath = m_dir.NewPath();
    Create(m_thumbs.get(), m_thumbPath, DB_KIND_THUMBNAIL);
    Create(m_meta.get(), m_metaPath, DB_KIND_THUMBNAIL_METADATA);
  }

  // A failed ASSERT leaves only this helper, but googletest skips the test body when SetUp had a
  // fatal failure, so no test runs on a half-made fixture.
  static void Create(IZNTinyDB* db, const std::string& path, int32_t kind) {
    // CreateDBInput keeps only a pointer to the path, so the converted string needs a name that
    // lasts through RunTask.
    std::u16string wide = Wide(path);
    CreateDBInput in{wide.c_str(), kind};
    TaskRun run = RunTask(&TaskCreateDB, db, &in);
    ASSERT_EQ(run.status, kTaskOk);
    ASSERT_EQ(run.args.output.n, 0) << path;
  }

  // Commits, so that an inspector sees what was written and may write.
  Inspector& Inspect(IZNTinyDB* db, const std::string& path, std::optional<Inspector>* slot) {
    RunTask(&TaskSync, db);
    // The second connection is opened on first use and kept for the rest of the test. The commit
    // above is repeated on later calls too, so calling again is how a test publishes its newest
    // writes.
    if (!*slot) slot->emplace(path);
    return **slot;
  }
  Inspector& InspectThumbs() { return Inspect(m_thumbs.get(), m_thumbPath, &m_thumbInspector); }
  Inspector& InspectMeta() { return Inspect(m_meta.get(), m_metaPath, &m_metaInspector); }

  // A null `db` means the fixture's thumbnail file. Returns the status unchecked so that tests can
  // expect failures.
  int32_t Update(int32_t id, const Thumb& t, IZNTinyDB* db = nullptr) {
    UpdateThumbnailInput in{id, {}};
    in.thumb.Color = t.color;
    in.thumb.Width = t.width;
    in.thumb.Height = t.height;
    in.thumb.Quality = t.quality;
    // The bytes are borrowed: `block` stays empty, so destroying the record frees nothing. An
    // empty string still gives a non-null address here, with size 0.
    in.thumb.pData = reinterpret_cast<const uint8_t*>(t.image.data());
    in.thumb.nSize = static_cast<int32_t>(t.image.size());
    TaskRun run = RunTask(&TaskUpdateThumbnail, db ? db : m_thumbs.get(), &in);
    // Writers leave the output untouched, so it must still be null whether or not the write
    // succeeded.
    EXPECT_EQ(run.args.output.p, nullptr);
    return run.status;
  }

  std::unique_ptr<ThumbnailMap> Get(std::vector<int32_t> ids, IZNTinyDB* db = nullptr) {
    IdList list{std::move(ids)};
    return TakeMap(RunTask(&TaskGetThumbnail, db ? db : m_thumbs.get(), &list));
  }

  void UpdateMeta(int32_t id, const Thumb& t) {
    ThumbnailMetadataInput in{id, t.color.c_str(), t.width, t.height, t.quality.c_str()};
    TaskRun run = RunTask(&TaskUpdateThumbnailMetadata, m_meta.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
  }

  // Takes the list as raw text, not as ids, so that tests can also send text that is no id list.
  std::unique_ptr<ThumbnailMap> GetMeta(const std::u16string& id_text, IZNTinyDB* db = nullptr) {
    TextValue in{id_text};
    return TakeMap(RunTask(&TaskGetThumbnailMetadata, db ? db : m_meta.get(), &in));
  }

  // The number alone cannot tell a missing row from a failed read, as both give 0, so the status
  // is checked as well.
  int32_t Exists(int32_t id) {
    IntValue in{id};
    TaskRun run = RunTask(&TaskIsThumbnailExist, m_thumbs.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    return run.args.output.n;
  }

  // Declared first and so destroyed last: the inspectors and databases below are gone before the
  // directory that holds their files.
  TempDir m_dir;
  std::string m_thumbPath;
  std::string m_metaPath;
  Database m_thumbs;
  Database m_meta;
  std::optional<Inspector> m_thumbInspector;
  std::optional<Inspector> m_metaInspector;
};

TEST_F(ThumbnailTasksTest, UpdateThumbnailKeepsOneRowPerClipWithTheLatestImage) {
  const Thumb first{u"sRGB", 160, 90, u"Low", RandomImage(5000, 1)};
  const Thumb second{u"AdobeRGB", 320, 180, u"High", RandomImage(20 * 1024, 2)};
  ASSERT_EQ(Update(7, first), kTaskOk);
  // The second write for clip 7 finds its row and takes the UPDATE path, although the quality
  // differs. Clip 8 then takes the INSERT path.
  ASSERT_EQ(Update(7, second), kTaskOk);
  ASSERT_EQ(Update(8, first), kTaskOk);

  Inspector& db = InspectThumbs();
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Thumbnail"), 2);
  EXPECT_EQ(db.Column("SELECT JpegSize || ',' || Color || ',' || Width || ',' || Height || ',' || "
                      "Quality FROM Thumbnail WHERE ImageID = 7"),
            (std::vector<std::optional<std::string>>{"20480,AdobeRGB,320,180,High"}));
  // length() of a block counts bytes, so an image cut at a NUL would come out shorter than 20480.
  EXPECT_EQ(db.Count("SELECT length(JpegRawData) FROM Thumbnail WHERE ImageID = 7"), 20 * 1024);

  auto map = Get({7, 8});
  ASSERT_EQ(map->records.size(), 2u);
  const ThumbnailRecord& r = map->records.at(7);
  EXPECT_EQ(r.Color, u"AdobeRGB");
  EXPECT_EQ(r.Width, 320);
  EXPECT_EQ(r.Height, 180);
  EXPECT_EQ(r.Quality, u"High");
  EXPECT_EQ(r.nSize, 20 * 1024);
  // Compared inside EXPECT_TRUE so that a mismatch does not print kilobytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(ImageOf(r) == second.image) << "the block must equal the written one byte for byte";
  EXPECT_TRUE(ImageOf(map->records.at(8)) == first.image);
}

TEST_F(ThumbnailTasksTest, AnImageHeldByItsOwnerIsReleasedThroughIt) {
  // Both are static because the release callback is a plain function pointer: its lambda may not
  // capture, but it can name statics. The counter is reset below for runs that repeat the test in
  // one process.
  static int released = 0;
  static const std::string image = "owned elsewhere";
  released = 0;
  {
    UpdateThumbnailInput in{5, {}};
    in.thumb.pData = reinterpret_cast<const uint8_t*>(image.data());
    in.thumb.nSize = static_cast<int32_t>(image.size());
    // The owner handed to the callback is the string object, not its bytes. With a release
    // function set, the deleter calls it and never frees pData itself.
    in.thumb.block = ImageBlock(in.thumb.pData,
                                ImageBlockFree{[](void* owner) {
                                                 EXPECT_EQ(owner, &image);
                                                 ++released;
                                               },
                                               const_cast<std::string*>(&image)});
    EXPECT_EQ(RunTask(&TaskUpdateThumbnail, m_thumbs.get(), &in).status, kTaskOk);
    EXPECT_EQ(released, 0) << "the task only reads the image";
  }
  // The count rises only when the input record leaves the scope above and its block is destroyed.
  EXPECT_EQ(released, 1);
  // The temporary map lives to the end of the full expression, long enough for ImageOf to copy the
  // bytes.
  EXPECT_TRUE(ImageOf(Get({5})->records.at(5)) == image);
}

TEST_F(ThumbnailTasksTest, GetThumbnailGivesOnlyClipsWithRows) {
  const std::string image = RandomImage(777, 3);
  ASSERT_EQ(Update(3, {u"c", 1, 2, u"q", image}), kTaskOk);
  ASSERT_EQ(Update(8, {u"c", 1, 2, u"q", image}), kTaskOk);
  // Ids out of order, repeated and without rows: the result is keyed by clip id, so it holds 3 and
  // 8 once each, in ascending order.
  auto map = Get({8, 5, 3, 99, 3});
  ASSERT_EQ(map->records.size(), 2u);
  EXPECT_EQ(map->records.begin()->first, 3);
  EXPECT_EQ(map->records.rbegin()->first, 8);
  EXPECT_TRUE(Get({5, 99})->records.empty());
  // An empty list returns before a statement is built, and still yields an allocated, empty map.
  EXPECT_TRUE(Get({})->records.empty());
}

TEST_F(ThumbnailTasksTest, GetThumbnailGivesEveryClipWhenAClipHasSeveralRows) {
  // Files written elsewhere may hold rows of several qualities per clip.
  // Reading only as many rows as ids were asked for would leave clip 9 out.
  const std::string low = RandomImage(100, 4), high = RandomImage(200, 5), other = RandomImage(300, 6);
  ASSERT_EQ(Update(2, {u"c", 1, 1, u"Low", low}), kTaskOk);
  Inspector& db = InspectThumbs();
  // The copy takes JpegRawData along, so all rows of clip 2 hold the same bytes and the image
  // check below holds whichever of them is kept.
  db.Exec("INSERT INTO Thumbnail(JpegSize,ImageID,Color,Width,Height,Quality,JpegRawData) "
          "SELECT JpegSize,2,Color,Width,Height,'High',JpegRawData FROM Thumbnail WHERE ImageID = 2");
  // The SELECT now matches both the Low and the High row, so this adds two Mid rows and clip 2 has
  // four.
  db.Exec("INSERT INTO Thumbnail(JpegSize,ImageID,Color,Width,Height,Quality,JpegRawData) "
          "SELECT JpegSize,2,Color,Width,Height,'Mid',JpegRawData FROM Thumbnail WHERE ImageID = 2");
  // Makes five rows in all. For ids {2, 9} the first read stops at its limit of 2 + 1 = 3 rows,
  // which triggers the count (5) and a second read with that limit. A scan in rowid order meets
  // clip 9 last, so a short read would lose it.
  ASSERT_EQ(Update(9, {u"c", 1, 1, u"Low", other}), kTaskOk);
  // More rows than ids, and fewer (ids without rows leave room): the same.
  for (const std::vector<int32_t>& ids : {std::vector<int32_t>{2, 9}, {9, 2, 11, 12}, {2, 2}}) {
    auto map = Get(ids);
    // {2, 2} names one clip twice and gives one record. The other lists give two, since 11 and 12
    // have no rows.
    ASSERT_EQ(map->records.size(), ids.size() == 2 && ids[0] == ids[1] ? 1u : 2u);
    EXPECT_TRUE(ImageOf(map->records.at(2)) == low);
    if (map->records.size() == 2) {
      EXPECT_TRUE(ImageOf(map->records.at(9)) == other);
    }
  }
}

// GetThumbnail reads through a mapping of the file that it keeps; images
// another connection writes, rewrites or removes between reads (the file
// growing far past the mapped size, then shrinking below it) read right.
TEST_F(ThumbnailTasksTest, GetThumbnailFollowsTheFileAsAnotherConnectionChangesIt) {
  const std::string first = RandomImage(20000, 7), big = RandomImage(3 << 20, 8),
                    rewritten = RandomImage(20000, 9);
  ASSERT_EQ(Update(1, {u"c", 1, 1, u"q", first}), kTaskOk);
  auto mapped_size = [&] {
    std::string value;
    m_thumbs->ReadSQLCommand(
        "PRAGMA mmap_size",
        [](void* out, int argc, char** argv, char**) {
          if (argc > 0 && argv[0]) *static_cast<std::string*>(out) = argv[0];
          return 0;
        },
        &value);
    return value;
  };
  EXPECT_NE(mapped_size(), "268435456");  // writing does not map
  EXPECT_TRUE(ImageOf(Get({1})->records.at(1)) == first);
  // 268435456 is 256 * 1024 * 1024 bytes. TaskGetThumbnail asks for the mapping before it reads,
  // so the value appears only after the first Get.
  EXPECT_EQ(mapped_size(), "268435456");
  auto write_elsewhere = [&](int32_t id, const std::string& image) {
    std::string hex;
    hex.reserve(image.size() * 2);
    // The bytes must be unsigned: a negative char would shift to a negative index into the digit
    // string. Byte 0xD8 becomes "D8", so the literal is twice the image's length.
    for (unsigned char c : image) {
      hex += "0123456789ABCDEF"[c >> 4];
      hex += "0123456789ABCDEF"[c & 15];
    }
    // Deleting first keeps one row per clip, so the following read cannot return a stale image.
    // InspectThumbs also commits the task connection's open transaction before each statement.
    InspectThumbs().Exec("DELETE FROM Thumbnail WHERE ImageID = " + std::to_string(id));
    InspectThumbs().Exec(
        "INSERT INTO Thumbnail(JpegSize,ImageID,Color,Width,Height,Quality,JpegRawData) VALUES (" +
        std::to_string(image.size()) + "," + std::to_string(id) + ",'c',1,1,'q',X'" + hex + "')");
  };
  // The 3 MiB image makes the file grow far beyond its size at the first mapped read.
  write_elsewhere(2, big);
  write_elsewhere(1, rewritten);
  auto map = Get({1, 2});
  ASSERT_EQ(map->records.size(), 2u);
  EXPECT_TRUE(ImageOf(map->records.at(1)) == rewritten);
  EXPECT_TRUE(ImageOf(map->records.at(2)) == big);
  InspectThumbs().Exec("DELETE FROM Thumbnail WHERE ImageID = 2");
  // Deleting a row may only put its pages on the free list; VACUUM rebuilds the file without them,
  // which is what makes it shrink.
  InspectThumbs().Exec("VACUUM");
  map = Get({1, 2});
  ASSERT_EQ(map->records.size(), 1u);
  EXPECT_TRUE(ImageOf(map->records.at(1)) == rewritten);
}

TEST_F(ThumbnailTasksTest, ZeroLengthAndMissingImagesReadAsEmpty) {
  ASSERT_EQ(Update(4, {u"c", 10, 20, u"q", std::string()}), kTaskOk);
  Inspector& db = InspectThumbs();
  EXPECT_EQ(db.Scalar("SELECT typeof(JpegRawData) FROM Thumbnail WHERE ImageID = 4"), "blob")
      << "an empty image is an empty block, not NULL";
  EXPECT_EQ(db.Scalar("SELECT JpegSize FROM Thumbnail WHERE ImageID = 4"), "0");
  db.Exec("INSERT INTO Thumbnail(JpegSize,ImageID,Color,Width,Height,Quality,JpegRawData) "
          "values (0,5,'n',3,4,'q',NULL)");
  // JpegSize says 5, yet the record must report 0: the size is taken from the block that was read,
  // not from this column, and a text cell is no block.
  db.Exec("INSERT INTO Thumbnail(JpegSize,ImageID,Color,Width,Height,Quality,JpegRawData) "
          "values (5,6,'t',3,4,'q','text!')");

  auto map = Get({4, 5, 6});
  ASSERT_EQ(map->records.size(), 3u);
  for (const auto& [id, record] : map->records) {
    EXPECT_EQ(record.nSize, 0) << id;
    EXPECT_EQ(ImageOf(record), "") << id;
  }
  // A row without a usable image is still a row, and its description has to come through.
  EXPECT_EQ(map->records.at(4).Width, 10);
  EXPECT_EQ(map->records.at(5).Color, u"n");
  EXPECT_EQ(map->records.at(5).Height, 4);
}

TEST_F(ThumbnailTasksTest, TextsRoundTripUnchangedInBothTables) {
  // Covers characters outside ASCII, one of them a surrogate pair in UTF-16, quotes that need
  // doubling, text that would end the literal if pasted raw, and empty text.
  const std::u16string texts[] = {
      u"\u00C9cran \u8272\u5F69 \U0001F600",
      u"O'Brien''s",
      u"x'); DROP TABLE Thumbnail; --",
      u"",
  };
  int32_t id = 1;
  for (const std::u16string& text : texts) {
    // The suffix makes Quality differ from Color, so swapped columns would be noticed even for the
    // empty text.
    ASSERT_EQ(Update(id, {text, 1, 2, text + u"|q", "img"}), kTaskOk);
    UpdateMeta(id, {text, 3, 4, text + u"|q", ""});
    ++id;
  }
  auto images = Get({1, 2, 3, 4});
  auto descriptions = GetMeta(u"(1,2,3,4)");
  ASSERT_EQ(images->records.size(), 4u);
  ASSERT_EQ(descriptions->records.size(), 4u);
  id = 1;
  for (const std::u16string& text : texts) {
    EXPECT_EQ(images->records.at(id).Color, text) << Narrow(text);
    EXPECT_EQ(images->records.at(id).Quality, text + u"|q") << Narrow(text);
    EXPECT_EQ(descriptions->records.at(id).Color, text) << Narrow(text);
    EXPECT_EQ(descriptions->records.at(id).Quality, text + u"|q") << Narrow(text);
    ++id;
  }
  // Reads through the other connection, so that the stored UTF-8 itself is checked and not just
  // that writing and reading undo each other.
  EXPECT_EQ(InspectThumbs().Scalar("SELECT Color FROM Thumbnail WHERE ImageID = 1"),
            Narrow(texts[0]));
}

TEST_F(ThumbnailTasksTest, RemoveThumbnailNeedsTheStoredQuality) {
  ASSERT_EQ(Update(6, {u"c", 1, 1, u"High", "abc"}), kTaskOk);
  ASSERT_EQ(Update(7, {u"c", 1, 1, u"High", "abc"}), kTaskOk);
  // Each differs from the stored quality: another word, another case, and a condition that stays
  // plain text because its quotes are doubled. A DELETE that matches nothing is still kTaskOk.
  for (const char16_t* other : {u"Low", u"high", u"High' OR '1'='1"}) {
    ThumbnailQualityInput in{6, other};
    EXPECT_EQ(RunTask(&TaskRemoveThumbnail, m_thumbs.get(), &in).status, kTaskOk);
    EXPECT_EQ(Exists(6), 1) << Narrow(other);
  }
  ThumbnailQualityInput in{6, u"High"};
  EXPECT_EQ(RunTask(&TaskRemoveThumbnail, m_thumbs.get(), &in).status, kTaskOk);
  EXPECT_EQ(Exists(6), 0);
  EXPECT_EQ(Exists(7), 1) << "another clip's row stays";
  EXPECT_EQ(Exists(123), 0);
}

TEST_F(ThumbnailTasksTest, MetadataUpdatesGetsAndRemoves) {
  UpdateMeta(3, {u"sRGB", 160, 90, u"Low", ""});
  UpdateMeta(8, {u"P3", 320, 180, u"High", ""});
  // Replaces clip 3's row in place, hence two rows below and not three.
  UpdateMeta(3, {u"Rec709", 640, 360, u"Mid", ""});
  Inspector& db = InspectMeta();
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ThumbnailMetadata"), 2);
  // A second row of clip 8 written elsewhere: the later row wins.
  db.Exec("INSERT INTO ThumbnailMetadata(ImageID,Color,Width,Height,Quality) values (8,'late',1,2,'q')");

  auto map = GetMeta(u"(3,5,8)");
  ASSERT_EQ(map->records.size(), 2u);
  const ThumbnailRecord& r = map->records.at(3);
  EXPECT_EQ(r.Color, u"Rec709");
  EXPECT_EQ(r.Width, 640);
  EXPECT_EQ(r.Height, 360);
  EXPECT_EQ(r.Quality, u"Mid");
  EXPECT_EQ(r.pData, nullptr);
  EXPECT_EQ(r.nSize, 0);
  EXPECT_EQ(map->records.at(8).Color, u"late");
  // "()" is how FormatIdList writes an empty list.
  EXPECT_TRUE(GetMeta(u"()")->records.empty());

  // "Low" was clip 3's quality before the later update replaced it, so it no longer matches any
  // row.
  ThumbnailQualityInput wrong{3, u"Low"};
  RunTask(&TaskRemoveThumbnailMetadata, m_meta.get(), &wrong);
  EXPECT_EQ(GetMeta(u"(3)")->records.size(), 1u);
  ThumbnailQualityInput right{3, u"Mid"};
  RunTask(&TaskRemoveThumbnailMetadata, m_meta.get(), &right);
  EXPECT_TRUE(GetMeta(u"(3)")->records.empty());
}

TEST_F(ThumbnailTasksTest, MetadataIdTextMustBeAnIdList) {
  UpdateMeta(1, {u"c", 1, 1, u"q", ""});
  const std::u16string not_lists[] = {
      u"(1) OR 1=1",         u"(1); DROP TABLE ThumbnailMetadata; --", u"1", u"(1,)", u"(,1)",
      u"(1 ,2)",             u"(--1)",                                 u"(1-2)", u"",
      u"(SELECT ImageID FROM ThumbnailMetadata)",
  };
  for (const std::u16string& text : not_lists) {
    auto map = GetMeta(text);
    // Rejected text is no failure: the task runs no query, reports kTaskOk and still allocates a
    // map.
    ASSERT_NE(map, nullptr) << Narrow(text);
    EXPECT_TRUE(map->records.empty()) << Narrow(text);
  }
  // Negative ids are valid list entries. Clip -4 has no row, so only clip 1 comes back.
  EXPECT_EQ(GetMeta(u"(-4,1)")->records.size(), 1u);
  EXPECT_EQ(InspectMeta().Count("SELECT COUNT(*) FROM ThumbnailMetadata"), 1);
}

TEST_F(ThumbnailTasksTest, BadInputsWriteNothing) {
  EXPECT_EQ(RunTask(&TaskUpdateThumbnail, m_thumbs.get(), nullptr).status, kTaskMissingObject);
  UpdateThumbnailInput bad_size{1, {}};
  bad_size.thumb.nSize = -1;
  // A real address, so that the negative size is the only thing wrong with this input. The next
  // case is the reverse: a positive size with a null address.
  bad_size.thumb.pData = reinterpret_cast<const uint8_t*>("x");
  EXPECT_EQ(RunTask(&TaskUpdateThumbnail, m_thumbs.get(), &bad_size).status, kTaskMissingObject);
  UpdateThumbnailInput missing_bytes{1, {}};
  missing_bytes.thumb.nSize = 4;
  EXPECT_EQ(RunTask(&TaskUpdateThumbnail, m_thumbs.get(), &missing_bytes).status,
            kTaskMissingObject);
  ThumbnailQualityInput no_quality{1, nullptr};
  EXPECT_EQ(RunTask(&TaskRemoveThumbnail, m_thumbs.get(), &no_quality).status, kTaskMissingObject);
  ThumbnailMetadataInput no_color{1, nullptr, 1, 1, u"q"};
  EXPECT_EQ(RunTask(&TaskUpdateThumbnailMetadata, m_meta.get(), &no_color).status,
            kTaskMissingObject);

  const TaskFn all[] = {&TaskUpdateThumbnail,         &TaskGetThumbnail,
                        &TaskRemoveThumbnail,         &TaskIsThumbnailExist,
                        &TaskUpdateThumbnailMetadata, &TaskGetThumbnailMetadata,
                        &TaskRemoveThumbnailMetadata};
  for (TaskFn fn : all) {
    TaskRun run = RunTask(fn, m_thumbs.get(), nullptr);
    EXPECT_EQ(run.status, kTaskMissingObject);
    EXPECT_EQ(run.args.output.p, nullptr);
    // One record serves for all seven functions although most expect another type. This relies on
    // the null database being refused before the input is read.
    IntValue any{1};
    run = RunTask(fn, nullptr, &any);
    EXPECT_EQ(run.status, kTaskMissingObject);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  // Looks at the file itself, since a status alone would not show that nothing was written.
  EXPECT_EQ(InspectThumbs().Count("SELECT COUNT(*) FROM Thumbnail"), 0);
}

TEST_F(ThumbnailTasksTest, WrongKindsOfDatabaseFailAndGiveNoResult) {
  // Each table lives in its own kind of file; the other kinds lack it, and
  // a read of a missing table is a failure, not "no thumbnails".
  Database catalogue;
  task_test::CreateCatalogue(catalogue.get(), m_dir.NewPath());
  EXPECT_EQ(Update(1, {u"c", 1, 1, u"q", "abc"}, catalogue.get()), kTaskFailed);
  for (IZNTinyDB* db : {catalogue.get(), m_meta.get()}) {
    IdList ids{{1}};
    TaskRun run = RunTask(&TaskGetThumbnail, db, &ids);
    EXPECT_EQ(run.status, kTaskFailed);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  for (IZNTinyDB* db : {catalogue.get(), m_thumbs.get()}) {
    // Must be a well-formed list: malformed text would skip the query and give an empty map with
    // kTaskOk instead of the failure expected here.
    TextValue ids{u"(1)"};
    TaskRun run = RunTask(&TaskGetThumbnailMetadata, db, &ids);
    EXPECT_EQ(run.status, kTaskFailed);
    EXPECT_EQ(run.args.output.p, nullptr);
  }
  IntValue id{1};
  TaskRun exists = RunTask(&TaskIsThumbnailExist, catalogue.get(), &id);
  // The same 0 as for a clip without a row; only kTaskFailed in the status tells the two apart.
  EXPECT_EQ(exists.args.output.n, 0);
  EXPECT_EQ(exists.status, kTaskFailed);
  ThumbnailMetadataInput meta{1, u"c", 1, 1, u"q"};
  EXPECT_EQ(RunTask(&TaskUpdateThumbnailMetadata, m_thumbs.get(), &meta).status, kTaskFailed);
  // The failed write must not have created the table it lacked.
  EXPECT_EQ(InspectThumbs().Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ThumbnailMetadata'"),
            0);
}

TEST_F(ThumbnailTasksTest, GetThumbnailLogsRowsAndColumns) {
  ASSERT_EQ(Update(1, {u"c", 1, 1, u"q", "abc"}), kTaskOk);
  ASSERT_EQ(Update(2, {u"c", 1, 1, u"q", "abc"}), kTaskOk);
  // Started after the writes, so the captured text comes from the read alone.
  task_test::LogCapture capture;
  Get({1, 2});
  std::string log = capture.Finish();
  // Two ids give a limit of 3, so two rows are below it and the count is logged without a second
  // read.
  EXPECT_NE(log.find("[CDBTaskImp][GetThumbnail] The number of row is 2"), std::string::npos) << log;
  EXPECT_NE(log.find("[CDBTaskImp][GetThumbnail] ColumnName: JpegRawData"), std::string::npos);
  EXPECT_NE(log.find("[CDBTaskImp][GetThumbnail] vt: 4"), std::string::npos);
}

}  // namespace
