#include "platform/block_pool.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// Under AddressSanitizer every block goes back at once, so that a use after
// free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif

constexpr size_t kHeader = 16;  // keeps the bytes 16-byte aligned
constexpr size_t kMinKept = 4096;
constexpr size_t kMaxKept = 8u << 20;
constexpr int kMinShift = 12;   // log2(kMinKept)
constexpr int kStepsPerDoubling = 4;
constexpr int kClassCount = (23 - kMinShift) * kStepsPerDoubling;  // up to 2^23 = kMaxKept
constexpr int32_t kNotKept = -1;

struct Header {
  size_t nCapacity;
  int32_t nClass;
  int32_t nUnused;
};
static_assert(sizeof(Header) == kHeader);

// A kept block's bytes hold the link to the next kept block of its class.
struct FreeLink {
  FreeLink* pNext;
};

// The class of a request and the capacity it gets; kNotKept outside the
// kept range (the capacity is then the request, at least one byte).
int32_t ClassOf(size_t size, size_t* capacity) {
  if (size <= kMinKept || size > kMaxKept) {
    *capacity = size > 0 ? size : 1;
    return kNotKept;
  }
  // 2^shift < size <= 2^(shift + 1), in steps of a quarter of 2^shift.
  const int shift = 63 - __builtin_clzll(static_cast<unsigned long long>(size - 1));
  const size_t base = size_t{1} << shift;
  const size_t step = base / kStepsPerDoubling;
  const size_t steps = (size - base + step - 1) / step;  // 1..4
  *capacity = base + steps * step;
  return (shift - kMinShift) * kStepsPerDoubling + static_cast<int32_t>(steps) - 1;
}

struct Pool {
  std::mutex mutex;
  FreeLink* lists[kClassCount] = {};
  size_t nKeptBytes = 0;
};

Pool& ThePool() {
  // Never destroyed: blocks may be freed while the process exits.
  static Pool* pool = new Pool();
  return *pool;
}

void* BytesOf(Header* header) { return reinterpret_cast<char*>(header) + kHeader; }
Header* HeaderOf(void* bytes) {
  return reinterpret_cast<Header*>(static_cast<char*>(bytes) - kHeader);
}

void* TakeKept(int32_t cls) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  FreeLink* link = pool.lists[cls];
  if (!link) return nullptr;
  pool.lists[cls] = link->pNext;
  pool.nKeptBytes -= HeaderOf(link)->nCapacity;
  return link;
}

}  // namespace

size_t BlockCapacity(size_t size) {
  size_t capacity;
  ClassOf(size, &capacity);
  return capacity;
}

void* AllocateBlock(size_t size) {
  size_t capacity;
  const int32_t cls = ClassOf(size, &capacity);
  if (capacity > SIZE_MAX - kHeader) return nullptr;
  if (kKeepBlocks && cls != kNotKept) {
    if (void* kept = TakeKept(cls)) return kept;
  }
  void* memory = std::malloc(kHeader + capacity);
  if (!memory) {
    // What is kept may be what the request needs.
    ReleaseCachedBlocks();
    memory = std::malloc(kHeader + capacity);
    if (!memory) return nullptr;
  }
  auto* header = static_cast<Header*>(memory);
  header->nCapacity = capacity;
  header->nClass = cls;
  header->nUnused = 0;
  return BytesOf(header);
}

void FreeBlock(void* block) {
  if (!block) return;
  Header* header = HeaderOf(block);
  if (kKeepBlocks && header->nClass != kNotKept) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.nKeptBytes + header->nCapacity <= kCachedBytesLimit) {
      auto* link = static_cast<FreeLink*>(block);
      link->pNext = pool.lists[header->nClass];
      pool.lists[header->nClass] = link;
      pool.nKeptBytes += header->nCapacity;
      return;
    }
  }
  std::free(header);
}

size_t CachedBlockBytes() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.nKeptBytes;
}

void ReleaseCachedBlocks() {
  FreeLink* lists[kClassCount];
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (int i = 0; i < kClassCount; ++i) {
      lists[i] = pool.lists[i];
      pool.lists[i] = nullptr;
    }
    pool.nKeptBytes = 0;
  }
  for (FreeLink* link : lists) {
    while (link) {
      FreeLink* next = link->pNext;
      std::free(HeaderOf(link));
      link = next;
    }
  }
}

namespace {

struct ThreadHeapCap {
  void* pBlock = nullptr;
  ~ThreadHeapCap() { std::free(pBlock); }
};
thread_local ThreadHeapCap t_heapCap;

}  // namespace

void KeepThreadHeap() {
  if (!kKeepBlocks) return;
  // First use registers the thread's clean-up, which allocates: before the
  // block, so the block is the higher.
  ThreadHeapCap& cap = t_heapCap;
  void* block = std::malloc(kHeapCapBytes);
  if (!block) return;
  // The higher of the two stays; the lower one becomes free heap below it.
  void* lower = block;
  if (reinterpret_cast<uintptr_t>(block) > reinterpret_cast<uintptr_t>(cap.pBlock)) {
    lower = cap.pBlock;
    cap.pBlock = block;
  }
  std::free(lower);
}

}  // namespace platform
