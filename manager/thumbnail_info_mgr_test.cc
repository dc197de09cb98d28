/*
 * Checks how a thumbnail map is turned into records with encode buffers, and who frees what
 * afterwards. Tests fill a ThumbnailMap through AddRecord, build a manager from it and read the
 * records back by id. The fixture installs hooks that log destroyed buffers and forgotten objects
 * in two shared lists, and compares the live buffer count before and after each test. Failure
 * switches have to be set before the manager is built, because its constructor makes the buffers.
 */
#include "manager/thumbnail_info_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "encodebuffer/encode_buffer.h"
#include "manager/live_managers.h"
#include "platform/block_pool.h"
#include "tasks/tasks.h"

namespace {

// Filled by the hooks installed in SetUp, whose lambdas capture nothing and so need storage
// outside the fixture. The addresses are only compared, since their objects may already be gone.
std::vector<const void*> g_forgotten;
std::vector<const IEncodeBuffer*> g_destroyedBuffers;

// Blocks as a task hands them over: allocated the way the database layer
// allocates what it reads (FreeBlobData gives them back).
ImageBlock NewBlock(const std::string& bytes) {
  auto* data = static_cast<uint8_t*>(platform::AllocateBlock(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), data);
  return ImageBlock(data, ImageBlockFree{});
}

// Creates the record for `id`, or overwrites the one already there. Because pData names the
// record's own block and the deleter has no release function, FillBuffer takes the block over
// instead of copying it.
void AddRecord(ThumbnailMap* map, int32_t id, const std::u16string& color, int32_t width,
               int32_t height, const std::u16string& quality, const std::string& image) {
  ThumbnailRecord& r = map->records[id];
  r.Color = color;
  r.Width = width;
  r.Height = height;
  r.Quality = quality;
  r.block = NewBlock(image);
  r.pData = r.block.get();
  r.nSize = static_cast<int32_t>(image.size());
}

// Uses the buffer's stated size rather than a terminator, so zero bytes inside an image are
// compared too.
std::string BytesOf(IEncodeBuffer* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->GetData()),
                     static_cast<size_t>(buffer->GetSize()));
}

class ThumbnailInfoMgrTest : public testing::Test {
 protected:
  void SetUp() override {
    g_forgotten.clear();
    g_destroyedBuffers.clear();
    live_managers::SetForgetHook([](void* p) { g_forgotten.push_back(p); });
    encodebuffer::SetDestroyHook([](const IEncodeBuffer* b) { g_destroyedBuffers.push_back(b); });
    // A baseline rather than an assumed zero, so buffers alive before the test do not count as its
    // leaks.
    m_nBuffersAtStart = encodebuffer::LiveBufferCount();
  }
  // Runs after the test body's locals are destroyed, so a manager on the stack has released its
  // buffers before the count is compared. Resetting both failure counters keeps an unused failure
  // from reaching the next test.
  void TearDown() override {
    live_managers::SetForgetHook(nullptr);
    encodebuffer::SetDestroyHook(nullptr);
    encodebuffer::TEST_FailAllocations(0);
    encodebuffer::TEST_FailAllocatorCreations(0);
    EXPECT_EQ(encodebuffer::LiveBufferCount(), m_nBuffersAtStart) << "a buffer was leaked";
  }
  // Exactly one report is required: a second one for the same address fails the check just as a
  // missing one does.
  bool Forgotten(const void* p) const {
    return std::count(g_forgotten.begin(), g_forgotten.end(), p) == 1;
  }

  int64_t m_nBuffersAtStart = 0;
};

TEST_F(ThumbnailInfoMgrTest, OneRecordPerClipWithItsImage) {
  // The explicit length 4 keeps the bytes from the embedded zero onwards, which a plain C string
  // would drop; the image is 20004 bytes long.
  const std::string eight = std::string("\xFF\xD8\0\x01", 4) + std::string(20000, 'x');
  ThumbnailMap map;
  AddRecord(&map, 8, u"P3 \u8272", 320, 180, u"High", eight);
  AddRecord(&map, 3, u"sRGB", 160, 90, u"Low", "three");
  PyThumbnailInfoMgr mgr(&map);
  EXPECT_TRUE(map.records.empty()) << "the map's records are consumed";

  PyThumbnailInfo* info = mgr.GetThumbnailInfo(8);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->nImageID, 8);
  EXPECT_EQ(std::u16string(info->Color()), u"P3 \u8272");
  EXPECT_EQ(std::u16string(info->Quality()), u"High");
  EXPECT_EQ(info->nWidth, 320);
  EXPECT_EQ(info->nHeight, 180);
  ASSERT_NE(info->pIEncodeBuffer, nullptr);
  EXPECT_TRUE(BytesOf(info->pIEncodeBuffer) == eight);
  EXPECT_TRUE(info->IsHeldByManager());
  EXPECT_EQ(mgr.GetThumbnailInfo(8), info) << "the same record each time";

  ASSERT_NE(mgr.GetThumbnailInfo(3), nullptr);
  EXPECT_EQ(BytesOf(mgr.GetThumbnailInfo(3)->pIEncodeBuffer), "three");
  EXPECT_EQ(mgr.GetThumbnailInfo(5), nullptr);
  EXPECT_EQ(encodebuffer::LiveBufferCount(), m_nBuffersAtStart + 2);
}

// The image a task read is copied once, by the database layer: its block
// becomes the buffer. A block someone else owns (a caller's buffer) is copied
// and its owner let go.
TEST_F(ThumbnailInfoMgrTest, ADatabaseBlockBecomesTheBufferOthersAreCopied) {
  ThumbnailMap map;
  AddRecord(&map, 1, u"c", 1, 1, u"q", "read from the database");
  // Noted before the manager is built, since the constructor erases the map's records.
  const uint8_t* read = map.records[1].pData;
  IEncodeBuffer* owner = encodebuffer::NewBufferWithCopy("the caller's", 12);
  ThumbnailRecord& lent = map.records[2];
  // The release function in the deleter marks the block as borrowed, which sends FillBuffer down
  // the copying path. The deleter gives back the reference that came with the new buffer.
  lent.block = ImageBlock(owner->GetData(),
                          ImageBlockFree{[](void* b) { static_cast<IEncodeBuffer*>(b)->Release(); },
                                         owner});
  lent.pData = owner->GetData();
  lent.nSize = owner->GetSize();
  owner->AddRef();  // the test's own, to look at it afterwards

  {
    PyThumbnailInfoMgr mgr(&map);
    IEncodeBuffer* first = mgr.GetThumbnailInfo(1)->pIEncodeBuffer;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetData(), read) << "taken over, not copied";
    EXPECT_EQ(BytesOf(first), "read from the database");
    IEncodeBuffer* second = mgr.GetThumbnailInfo(2)->pIEncodeBuffer;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->GetData(), owner->GetData());
    EXPECT_EQ(BytesOf(second), "the caller's");
  }
  // The count went from 1 to 2 with AddRef, then back to 1 when the constructor erased the record,
  // so this last release yields 0. The map itself is still in scope here, so its destruction
  // cannot be what dropped the reference.
  EXPECT_EQ(owner->Release(), 0u) << "the record's reference was dropped once";
}

// A zero-length text still gets a one-unit copy holding just the terminator, so Color() is
// non-null. Record 2 has no block and takes the allocating path, where the copy is skipped for
// size 0.
TEST_F(ThumbnailInfoMgrTest, EmptyTextsAndImagesStayEmpty) {
  ThumbnailMap map;
  AddRecord(&map, 1, u"", 0, 0, u"", "");
  map.records[2].Color = u"no image at all";  // pData null, nSize 0
  PyThumbnailInfoMgr mgr(&map);
  for (int32_t id : {1, 2}) {
    PyThumbnailInfo* info = mgr.GetThumbnailInfo(id);
    ASSERT_NE(info, nullptr) << id;
    ASSERT_NE(info->pIEncodeBuffer, nullptr) << id;
    EXPECT_EQ(info->pIEncodeBuffer->GetSize(), 0) << id;
    ASSERT_NE(info->Color(), nullptr) << "an empty text is a text";
  }
  EXPECT_EQ(std::u16string(mgr.GetThumbnailInfo(1)->Color()), u"");
}

// The manager's own map stays null here, so lookups return before searching.
TEST_F(ThumbnailInfoMgrTest, WithoutAMapThereAreNoRecords) {
  PyThumbnailInfoMgr mgr(nullptr);
  EXPECT_EQ(mgr.GetThumbnailInfo(0), nullptr);
  EXPECT_EQ(mgr.GetThumbnailInfo(1), nullptr);
}

// With a null allocator the constructor skips FillBuffer but still fills in the texts and sizes
// and consumes the record.
TEST_F(ThumbnailInfoMgrTest, WithoutAnAllocatorRecordsHaveNoBuffer) {
  encodebuffer::TEST_FailAllocatorCreations(1);
  ThumbnailMap map;
  AddRecord(&map, 4, u"c", 1, 2, u"q", "image");
  PyThumbnailInfoMgr mgr(&map);
  PyThumbnailInfo* info = mgr.GetThumbnailInfo(4);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->pIEncodeBuffer, nullptr);
  EXPECT_EQ(std::u16string(info->Color()), u"c");
  EXPECT_EQ(info->nHeight, 2);
  EXPECT_TRUE(map.records.empty());
}

TEST_F(ThumbnailInfoMgrTest, AFailedAllocationLeavesThatRecordWithoutABuffer) {
  // One failure only: records are visited by ascending id, so clip 1 uses it up and clip 2
  // succeeds.
  encodebuffer::TEST_FailAllocations(1);
  ThumbnailMap map;
  AddRecord(&map, 1, u"c", 1, 1, u"q", "first");
  AddRecord(&map, 2, u"c", 1, 1, u"q", "second");
  PyThumbnailInfoMgr mgr(&map);
  EXPECT_EQ(mgr.GetThumbnailInfo(1)->pIEncodeBuffer, nullptr) << "ascending order: clip 1 first";
  ASSERT_NE(mgr.GetThumbnailInfo(2)->pIEncodeBuffer, nullptr);
  EXPECT_EQ(BytesOf(mgr.GetThumbnailInfo(2)->pIEncodeBuffer), "second");
}

TEST_F(ThumbnailInfoMgrTest, DestructionReleasesEachBufferOnceAndForgetsEachRecord) {
  ThumbnailMap map;
  for (int32_t id = 1; id <= 5; ++id) AddRecord(&map, id, u"c", id, id, u"q", std::string(id, 'a'));
  auto mgr = std::make_unique<PyThumbnailInfoMgr>(&map);
  std::vector<const void*> records;
  std::vector<const IEncodeBuffer*> buffers;
  for (int32_t id = 1; id <= 5; ++id) {
    records.push_back(mgr->GetThumbnailInfo(id));
    buffers.push_back(mgr->GetThumbnailInfo(id)->pIEncodeBuffer);
  }
  // Someone else holds clip 3's buffer: it outlives the manager.
  IEncodeBuffer* kept = mgr->GetThumbnailInfo(3)->pIEncodeBuffer;
  // The buffer now has two references; the manager's destruction drops one, which leaves 4 of the
  // 5 buffers destroyed.
  kept->AddRef();
  const void* address = mgr.get();
  mgr.reset();

  EXPECT_EQ(g_destroyedBuffers.size(), 4u);
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(std::count(g_destroyedBuffers.begin(), g_destroyedBuffers.end(), buffers[i]),
              buffers[i] == kept ? 0 : 1);
  }
  for (const void* r : records) EXPECT_TRUE(Forgotten(r));
  EXPECT_TRUE(Forgotten(address));
  EXPECT_EQ(BytesOf(kept), "aaa");
  EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(ThumbnailInfoMgrTest, StandaloneRecordOwnsItsTextsAndBuffer) {
  auto info = std::make_unique<PyThumbnailInfo>();
  EXPECT_EQ(info->Color(), nullptr);
  EXPECT_EQ(info->Quality(), nullptr);
  EXPECT_EQ(info->pIEncodeBuffer, nullptr);
  EXPECT_EQ(info->nImageID, 0);
  EXPECT_FALSE(info->IsHeldByManager());

  std::u16string text = u"temporary \U0001F600";
  info->SetColor(text.c_str());
  // Overwrites the source with the same number of units, so a record that had kept the pointer
  // instead of a copy would no longer show the original text.
  text.assign(text.size(), u'#');
  EXPECT_EQ(std::u16string(info->Color()), u"temporary \U0001F600") << "a private copy";
  info->SetColor(nullptr);
  EXPECT_EQ(info->Color(), nullptr);
  info->SetQuality(u"q");
  EXPECT_EQ(std::u16string(info->Quality()), u"q");

  IEncodeBuffer* first = encodebuffer::NewBufferWithCopy("1", 1);
  IEncodeBuffer* second = encodebuffer::NewBufferWithCopy("2", 1);
  // Each call hands over the reference the new buffer came with, so the test releases neither.
  // Adopting the second destroys the first at once; the second goes with the record.
  info->AdoptEncodeBuffer(first);
  info->AdoptEncodeBuffer(second);
  EXPECT_EQ(g_destroyedBuffers, std::vector<const IEncodeBuffer*>{first});
  info.reset();
  EXPECT_EQ(g_destroyedBuffers, (std::vector<const IEncodeBuffer*>{first, second}));
}

}  // namespace
