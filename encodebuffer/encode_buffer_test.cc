/*
 * Tests the buffer contract through the public interfaces: writing under a lock, error results,
 * reference counts, adopted blocks and release from many threads. The fixture creates an allocator
 * for each test, records destroyed buffers through the destroy hook, and compares the live count
 * at the end with the one at the start, so a test that forgets a Release fails in TearDown.
 * Injected failures stand in for running out of memory.
 */
#include "encodebuffer/encode_buffer.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Owns one reference and drops it on destruction. A test that releases the allocator itself must
// set `p` to null.
struct AllocatorPtr {
  IEncodeBufferAllocator* p = nullptr;
  ~AllocatorPtr() {
    if (p) p->Release();
  }
};

// Holds addresses for comparing only, since each buffer is gone soon after it is recorded. It sits
// outside the fixture because the hook is a plain function pointer and cannot capture.
std::vector<const IEncodeBuffer*> g_destroyed;

class EncodeBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    g_destroyed.clear();
    encodebuffer::SetDestroyHook([](const IEncodeBuffer* b) { g_destroyed.push_back(b); });
    // The count is process-wide, so tests compare against this start value rather than against 0.
    m_nLiveAtStart = encodebuffer::LiveBufferCount();
    ASSERT_EQ(CreateEncodeBufferAllocator(&m_allocator.p), S_OK);
    ASSERT_NE(m_allocator.p, nullptr);
  }
  // Clears injected failures a test did not use up, so they cannot hit the next one. The allocator
  // is still alive at the leak check, which is harmless because only buffers are counted.
  void TearDown() override {
    encodebuffer::SetDestroyHook(nullptr);
    encodebuffer::TEST_FailAllocations(0);
    encodebuffer::TEST_FailAllocatorCreations(0);
    EXPECT_EQ(encodebuffer::LiveBufferCount(), m_nLiveAtStart) << "a buffer was leaked";
  }

  AllocatorPtr m_allocator;
  int64_t m_nLiveAtStart = 0;
};

// The thumbnail manager's order: allocate, lock, copy, unlock.
TEST_F(EncodeBufferTest, AllocateLockCopyUnlockKeepsTheBytes) {
  // The length 4 is given explicitly, and 1000 zero bytes sit in the middle, so code that stopped
  // at a zero would lose data. The total is 4 + 1000 + 3 = 1007 bytes.
  const std::string image = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1000, '\0') + "end";
  for (int32_t size : {0, 1, static_cast<int32_t>(image.size())}) {
    IEncodeBuffer* buffer = nullptr;
    ASSERT_EQ(m_allocator.p->allocateEncodeBuffer(size, &buffer), S_OK) << size;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetSize(), size);
    ASSERT_NE(buffer->GetData(), nullptr) << "a buffer of size 0 still has an address";
    uint8_t* bytes = nullptr;
    ASSERT_EQ(buffer->Lock(size, &bytes), S_OK);
    EXPECT_EQ(bytes, buffer->GetData());
    std::memcpy(bytes, image.data(), static_cast<size_t>(size));
    EXPECT_EQ(buffer->Unlock(), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()),
                          static_cast<size_t>(buffer->GetSize())),
              image.substr(0, static_cast<size_t>(size)));
    EXPECT_EQ(buffer->Release(), 0u);
  }
}

TEST_F(EncodeBufferTest, LockRefusesBadRequests) {
  IEncodeBuffer* buffer = nullptr;
  ASSERT_EQ(m_allocator.p->allocateEncodeBuffer(8, &buffer), S_OK);
  // Starts as a non-null dummy so that the null seen after a refusal must have been written by
  // Lock. The same trick is used for `buffer` and `allocator` below.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(buffer->Lock(9, &bytes), E_INVALIDARG);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(buffer->Lock(-1, &bytes), E_INVALIDARG);
  EXPECT_EQ(buffer->Lock(8, nullptr), E_POINTER);
  // Also shows that the three refused calls above did not leave the buffer locked.
  EXPECT_EQ(buffer->Unlock(), E_FAIL) << "not locked";
  ASSERT_EQ(buffer->Lock(8, &bytes), S_OK);
  uint8_t* again = nullptr;
  // 4 bytes would fit, so the lock already held is the only reason to refuse.
  EXPECT_EQ(buffer->Lock(4, &again), E_FAIL) << "already locked";
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  EXPECT_EQ(buffer->Lock(4, &again), S_OK) << "locks again once unlocked";
  EXPECT_EQ(buffer->Unlock(), S_OK);
  buffer->Release();
}

TEST_F(EncodeBufferTest, AllocationFailuresLeaveNoBuffer) {
  IEncodeBuffer* buffer = reinterpret_cast<IEncodeBuffer*>(1);
  EXPECT_EQ(m_allocator.p->allocateEncodeBuffer(-1, &buffer), E_INVALIDARG);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(m_allocator.p->allocateEncodeBuffer(4, nullptr), E_POINTER);
  // Set after the two argument errors; the next valid call uses it up, and the one after that
  // succeeds.
  encodebuffer::TEST_FailAllocations(1);
  buffer = reinterpret_cast<IEncodeBuffer*>(1);
  EXPECT_EQ(m_allocator.p->allocateEncodeBuffer(4, &buffer), E_OUTOFMEMORY);
  EXPECT_EQ(buffer, nullptr);
  ASSERT_EQ(m_allocator.p->allocateEncodeBuffer(4, &buffer), S_OK) << "only one was to fail";
  buffer->Release();
}

TEST_F(EncodeBufferTest, AllocatorCreationCanFail) {
  encodebuffer::TEST_FailAllocatorCreations(1);
  IEncodeBufferAllocator* allocator = reinterpret_cast<IEncodeBufferAllocator*>(1);
  // Uses up the one injected failure, so the creation further down works.
  EXPECT_EQ(CreateEncodeBufferAllocator(&allocator), E_OUTOFMEMORY);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_EQ(CreateEncodeBufferAllocator(nullptr), E_POINTER);
  ASSERT_EQ(CreateEncodeBufferAllocator(&allocator), S_OK);
  allocator->Release();
}

TEST_F(EncodeBufferTest, EachBufferIsDestroyedOnceWithItsLastReference) {
  IEncodeBuffer* buffer = nullptr;
  ASSERT_EQ(m_allocator.p->allocateEncodeBuffer(16, &buffer), S_OK);
  // The count starts at 1 from the allocation and runs 2, 3, 2, 1, 0; the hook may fire only at 0.
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->AddRef(), 3u);
  EXPECT_EQ(buffer->Release(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(encodebuffer::LiveBufferCount(), m_nLiveAtStart + 1);
  EXPECT_EQ(buffer->Release(), 0u);
  ASSERT_EQ(g_destroyed.size(), 1u);
  // Compares the address only; the buffer no longer exists here.
  EXPECT_EQ(g_destroyed[0], buffer);
}

TEST_F(EncodeBufferTest, BuffersOutliveTheirAllocator) {
  IEncodeBuffer* buffer = nullptr;
  ASSERT_EQ(m_allocator.p->allocateEncodeBuffer(3, &buffer), S_OK);
  m_allocator.p->Release();
  // Keeps AllocatorPtr from releasing the allocator a second time.
  m_allocator.p = nullptr;
  uint8_t* bytes = nullptr;
  ASSERT_EQ(buffer->Lock(3, &bytes), S_OK);
  std::memcpy(bytes, "abc", 3);
  buffer->Unlock();
  EXPECT_EQ(std::memcmp(buffer->GetData(), "abc", 3), 0);
  buffer->Release();
}

TEST_F(EncodeBufferTest, NewBufferWithCopy) {
  // The zero in the middle shows that the size decides how much is copied, not the end of a
  // string.
  IEncodeBuffer* buffer = encodebuffer::NewBufferWithCopy("xyz\0w", 5);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetSize(), 5);
  EXPECT_EQ(std::memcmp(buffer->GetData(), "xyz\0w", 5), 0);
  uint8_t* bytes = nullptr;
  EXPECT_EQ(buffer->Lock(5, &bytes), S_OK) << "left unlocked";
  buffer->Unlock();
  buffer->Release();

  // Null data is fine when there is nothing to copy; with size 3, below, it is refused.
  IEncodeBuffer* empty = encodebuffer::NewBufferWithCopy(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetSize(), 0);
  empty->Release();
  EXPECT_EQ(encodebuffer::NewBufferWithCopy(nullptr, 3), nullptr);
  EXPECT_EQ(encodebuffer::NewBufferWithCopy("a", -1), nullptr);
}

// A block handed over becomes the buffer's bytes without a copy and is given
// back exactly once, after the buffer is gone; a refusal takes nothing.
TEST_F(EncodeBufferTest, AdoptedBlockIsTheBufferUntilItsLastReference) {
  // Both the adopted bytes and the context passed to give_back, which records here how often and
  // when it was called.
  struct Block {
    uint8_t bytes[6] = {'i', 'm', '\0', 'a', 'g', 'e'};
    int nFreed = 0;
    bool bBufferGoneFirst = false;
  } block;
  auto give_back = [](void* context) {
    auto* b = static_cast<Block*>(context);
    ++b->nFreed;
    // The hook runs early in Destroy and the block is returned at its end, so one recorded address
    // means the buffer went first.
    b->bBufferGoneFirst = g_destroyed.size() == 1;
  };

  // The unary plus turns the lambda into the plain function pointer that `free` holds.
  struct Refusal {
    uint8_t* data;
    int32_t size;
    void (*free)(void*);
    int nFailures;  // injected before the call
    HRESULT hr;
  } refusals[] = {
      {nullptr, 6, +give_back, 0, E_POINTER},
      {block.bytes, 6, nullptr, 0, E_POINTER},
      {block.bytes, -1, +give_back, 0, E_INVALIDARG},
      {block.bytes, 6, +give_back, 1, E_OUTOFMEMORY},
  };
  for (const Refusal& r : refusals) {
    // Set for every row, so 0 clears whatever was left. The last row's single failure is used up
    // by its own call, which lets the real adoption below succeed.
    encodebuffer::TEST_FailAllocations(r.nFailures);
    IEncodeBuffer* buffer = reinterpret_cast<IEncodeBuffer*>(&block);
    EXPECT_EQ(m_allocator.p->adoptEncodeBuffer(r.data, r.size, r.free, &block, &buffer), r.hr);
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(m_allocator.p->adoptEncodeBuffer(block.bytes, 6, give_back, &block, nullptr),
            E_POINTER);
  EXPECT_EQ(block.nFreed, 0) << "a refusal takes nothing over";

  IEncodeBuffer* buffer = nullptr;
  ASSERT_EQ(m_allocator.p->adoptEncodeBuffer(block.bytes, 6, give_back, &block, &buffer), S_OK);
  EXPECT_EQ(buffer->GetData(), block.bytes) << "no copy";
  EXPECT_EQ(buffer->GetSize(), 6);
  uint8_t* bytes = nullptr;
  ASSERT_EQ(buffer->Lock(6, &bytes), S_OK);
  EXPECT_EQ(bytes, block.bytes);
  // Written through the buffer and read back from `block` at the end: the bytes are shared, and
  // the block is still usable after it is given back.
  bytes[0] = 'I';
  buffer->Unlock();
  buffer->AddRef();
  // Dropping a reference that is not the last must not return the block.
  buffer->Release();
  EXPECT_EQ(block.nFreed, 0);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(block.nFreed, 1);
  EXPECT_TRUE(block.bBufferGoneFirst);
  EXPECT_EQ(block.bytes[0], 'I');
}

TEST_F(EncodeBufferTest, ReferencesDroppedOnManyThreadsDestroyOnce) {
  IEncodeBuffer* buffer = nullptr;
  ASSERT_EQ(m_allocator.p->allocateEncodeBuffer(64, &buffer), S_OK);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  // Adds 8 * 1000 references to the first, 8001 in all. The threads drop 8000, so the buffer must
  // still exist after the joins and go with the final Release.
  for (int i = 0; i < kThreads * kPerThread; ++i) buffer->AddRef();
  // Holds the threads back until all have been started, so that their releases overlap as much as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) buffer->Release();
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(g_destroyed.size(), 1u);
}

}  // namespace
