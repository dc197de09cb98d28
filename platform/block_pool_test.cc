#include "platform/block_pool.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeeps = false;
#else
constexpr bool kKeeps = true;
#endif

class BlockPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ReleaseCachedBlocks(); }
  void TearDown() override { platform::ReleaseCachedBlocks(); }
};

TEST_F(BlockPoolTest, CapacityIsTheSizeClass) {
  struct Case {
    size_t size;
    size_t capacity;
  } cases[] = {
      {0, 1},                            // never an empty request
      {100, 100},                        // small: as asked
      {4096, 4096},                      // the last size left to the C library
      {4097, 5120},                      // a quarter of 4096 above it
      {20 * 1024, 20 * 1024},            // on a step
      {20 * 1024 + 1, 24 * 1024},
      {(1u << 20) + 1, (1u << 20) + (1u << 18)},
      {8u << 20, 8u << 20},              // the largest kept class
      {(8u << 20) + 1, (8u << 20) + 1},  // beyond it: as asked
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::BlockCapacity(c.size), c.capacity) << c.size;
    // The whole capacity is usable and aligned.
    void* block = platform::AllocateBlock(c.size);
    ASSERT_NE(block, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    std::memset(block, 0xA5, platform::BlockCapacity(c.size));
    platform::FreeBlock(block);
  }
  platform::FreeBlock(nullptr);
}

TEST_F(BlockPoolTest, FreedBlockServesTheNextRequestOfItsClassOnly) {
  if (!kKeeps) GTEST_SKIP() << "blocks are not kept under AddressSanitizer";
  void* first = platform::AllocateBlock(20 * 1024);
  platform::FreeBlock(first);
  EXPECT_EQ(platform::CachedBlockBytes(), 20u * 1024);
  // Another class does not take it.
  void* other = platform::AllocateBlock(40 * 1024);
  EXPECT_NE(other, first);
  // A request of the same class does, and it is no longer kept meanwhile.
  void* again = platform::AllocateBlock(20 * 1024 - 100);
  EXPECT_EQ(again, first);
  EXPECT_EQ(platform::CachedBlockBytes(), 0u);
  platform::FreeBlock(again);
  platform::FreeBlock(other);
  // Small and huge blocks are never kept.
  platform::FreeBlock(platform::AllocateBlock(64));
  platform::FreeBlock(platform::AllocateBlock(9u << 20));
  EXPECT_EQ(platform::CachedBlockBytes(), 60u * 1024);
  platform::ReleaseCachedBlocks();
  EXPECT_EQ(platform::CachedBlockBytes(), 0u);
}

TEST_F(BlockPoolTest, KeepsNoMoreThanTheLimit) {
  const size_t size = 1u << 20;
  std::vector<void*> blocks;
  for (size_t kept = 0; kept <= platform::kCachedBytesLimit + 4 * size; kept += size)
    blocks.push_back(platform::AllocateBlock(size));
  for (void* block : blocks) platform::FreeBlock(block);
  EXPECT_EQ(platform::CachedBlockBytes(), kKeeps ? platform::kCachedBytesLimit : 0u);
}

// Blocks made on one thread and freed on another, with other threads doing
// the same at once: every block keeps its own bytes.
TEST_F(BlockPoolTest, ThreadsShareThePoolWithoutMixingBlocks) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  std::vector<std::thread> threads;
  std::atomic<int> damaged{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &damaged] {
      std::mt19937 rnd(t);
      std::vector<std::pair<unsigned char*, size_t>> mine;
      for (int r = 0; r < kRounds; ++r) {
        const size_t size = 4000 + rnd() % 60000;
        auto* block = static_cast<unsigned char*>(platform::AllocateBlock(size));
        if (!block) continue;
        std::memset(block, t * 16 + r % 16, size);
        mine.emplace_back(block, size);
        if (mine.size() > 8) {
          auto [old, old_size] = mine.front();
          mine.erase(mine.begin());
          for (size_t i = 0; i < old_size; ++i)
            if (old[i] != old[0]) ++damaged;
          platform::FreeBlock(old);
        }
      }
      for (auto [block, size] : mine) platform::FreeBlock(block);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_LE(platform::CachedBlockBytes(), platform::kCachedBytesLimit);
}

// Minor page faults of the calling thread so far.
long ThreadFaults() {
  rusage usage = {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// The pattern of a connection's page cache and of larger reads: many blocks
// touched whole, then all freed after KeepThreadHeap. The last round of each
// case finds the memory of the largest before it still there (where the freed
// heap is handed back, it faults in nearly every page anew), also after the
// memory outgrew what was kept or shrank for a round.
TEST(KeepThreadHeap, MemoryFreedOnTheThreadIsNotFaultedInAgain) {
  if (!kKeeps) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  struct Case {
    size_t size;
    size_t counts[3];
  } cases[] = {
      {4400, {250, 250, 250}},     // page-cache entries, 1.1 MB
      {4400, {100, 500, 500}},     // a larger cache than the first
      {4400, {500, 100, 500}},     // a smaller one between two large ones
      {64 * 1024, {10, 40, 40}},   // 2.5 MB in blocks that are consolidated on free
      {1000, {2500, 2500, 2500}},  // small cells, 2.4 MB
  };
  for (const Case& c : cases) {
    long faults[3] = {};
    std::thread([&] {
      for (int round = 0; round < 3; ++round) {
        std::vector<void*> blocks(c.counts[round]);
        const long before = ThreadFaults();
        for (void*& block : blocks) {
          block = std::malloc(c.size);
          if (block) std::memset(block, round + 1, c.size);
        }
        faults[round] = ThreadFaults() - before;
        platform::KeepThreadHeap();
        for (void* block : blocks) std::free(block);
      }
    }).join();
    const long touched = static_cast<long>(c.size * c.counts[2] / 4096);
    // A kept block that moved up leaves its own untouched bytes (24 pages)
    // below it for the next round to fault in once.
    EXPECT_LT(faults[2], touched / 8) << c.size << " x " << c.counts[2] << ", rounds before "
                                        << faults[0] << ", " << faults[1];
  }
}

// A second call while part of the memory is freed, as when a connection closes
// with less in use than the one before: all of it stays.
TEST(KeepThreadHeap, ASecondCallAfterPartWasFreedKeepsAll) {
  if (!kKeeps) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  constexpr size_t kSize = 4400;
  constexpr size_t kCount = 500;
  long again = -1;
  std::thread([&] {
    std::vector<void*> blocks(kCount);
    for (void*& block : blocks) {
      block = std::malloc(kSize);
      if (block) std::memset(block, 1, kSize);
    }
    platform::KeepThreadHeap();
    // The lower half freed leaves room for the next call's block there.
    for (size_t i = 0; i < kCount / 2; ++i) std::free(blocks[i]);
    platform::KeepThreadHeap();
    for (size_t i = kCount / 2; i < kCount; ++i) std::free(blocks[i]);
    const long before = ThreadFaults();
    for (void*& block : blocks) {
      block = std::malloc(kSize);
      if (block) std::memset(block, 2, kSize);
    }
    again = ThreadFaults() - before;
    for (void* block : blocks) std::free(block);
  }).join();
  EXPECT_LT(again, static_cast<long>(kSize * kCount / 4096 / 16));
}

// Each thread gives back what it kept when it ends.
TEST(KeepThreadHeap, EndedThreadsKeepNothing) {
  if (!kKeeps) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  auto in_use = [] { return mallinfo2().uordblks; };
  std::thread([] { platform::KeepThreadHeap(); }).join();  // first thread costs aside
  const size_t before = in_use();
  for (int i = 0; i < 20; ++i) {
    std::thread([] {
      void* data = std::malloc(200 << 10);
      platform::KeepThreadHeap();
      std::free(data);
      platform::KeepThreadHeap();
    }).join();
  }
  const size_t after = in_use();
  // Twenty kept blocks would be about 2 MB.
  EXPECT_LT(after, before + 2 * platform::kHeapCapBytes) << before << " -> " << after;
}

}  // namespace
