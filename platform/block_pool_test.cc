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
// touched whole, then all freed. Done twice on a thread that reserved its
// heap, the second time finds the memory of the first still there (it would
// fault in nearly every page anew where the freed heap is handed back).
TEST(ReserveThreadHeap, MemoryFreedOnTheThreadIsNotFaultedInAgain) {
  if (!kKeeps) GTEST_SKIP() << "nothing is reserved under AddressSanitizer";
  struct Case {
    size_t size;
    size_t count;
  } cases[] = {
      {4400, 400},        // page-cache entries, 1.7 MB
      {64 * 1024, 40},    // 2.5 MB in blocks that are consolidated on free
      {1000, 2500},       // small cells, 2.4 MB
  };
  for (const Case& c : cases) {
    long pages = 0;
    long again = -1;
    std::thread([&] {
      platform::ReserveThreadHeap();
      std::vector<void*> blocks(c.count);
      for (int round = 0; round < 2; ++round) {
        const long before = ThreadFaults();
        for (void*& block : blocks) {
          block = std::malloc(c.size);
          if (block) std::memset(block, round + 1, c.size);
        }
        const long faults = ThreadFaults() - before;
        for (void* block : blocks) std::free(block);
        if (round == 0) pages = faults;
        else again = faults;
      }
    }).join();
    const long touched = static_cast<long>(c.size * c.count / 4096);
    EXPECT_LT(again, touched / 16) << c.size << " x " << c.count << ", first round " << pages;
  }
}

// Each thread gives its reserve back when it ends.
TEST(ReserveThreadHeap, EndedThreadsKeepNothing) {
  if (!kKeeps) GTEST_SKIP() << "nothing is reserved under AddressSanitizer";
  auto in_use = [] { return mallinfo2().uordblks; };
  std::thread([] { platform::ReserveThreadHeap(); }).join();  // first thread costs aside
  const size_t before = in_use();
  for (int i = 0; i < 20; ++i) {
    std::thread([] {
      platform::ReserveThreadHeap();
      platform::ReserveThreadHeap();  // once per thread
    }).join();
  }
  const size_t after = in_use();
  // One kept block is about 100 KB: twenty would be 2 MB.
  EXPECT_LT(after, before + (200u << 10)) << before << " -> " << after;
}

}  // namespace
