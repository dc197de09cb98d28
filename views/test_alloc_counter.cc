/*
 * Replaces the ordinary global new and delete with malloc and free, and counts requests while a
 * flag is up. The array and nothrow forms of new end in the plain one, so each request counts
 * once, even if it then fails. Start clears the counter before raising the flag; Stop lowers the
 * flag before reading the total.
 */
#include "views/test_alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_bCounting{false};
std::atomic<int> g_nAllocations{0};
}  // namespace

// Kept in their own file so the compiler never pairs an inlined free() with
// a new-expression elsewhere.
void* operator new(std::size_t nSize) {
  if (g_bCounting.load(std::memory_order_relaxed)) g_nAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass for exhaustion here, so a zero-byte request asks
  // for one byte.
  if (void* p = std::malloc(nSize ? nSize : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t nSize) { return ::operator new(nSize); }
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(nSize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t nSize, const std::nothrow_t& tag) noexcept { return ::operator new(nSize, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace views_test {

void StartCountingAllocations() {
  g_nAllocations.store(0);
  g_bCounting.store(true);
}

int StopCountingAllocations() {
  g_bCounting.store(false);
  return g_nAllocations.load();
}

}  // namespace views_test
