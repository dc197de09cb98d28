#include "manager/caller_turns.h"

#include <algorithm>

namespace manager_internal {

namespace {
// How often a caller in line looks whether the turn it waits for is still
// running.
constexpr std::chrono::milliseconds kLookAgain{2};
}  // namespace

struct CallerTurns::Waiter {
  const void* who = nullptr;
  platform::Event wake{/*manual_reset=*/false, /*initially_set=*/false};
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  // Set under the mutex when the turn went to this waiter.
  std::atomic<bool> passed{false};
};

bool CallerTurns::HoldsLine(const void* self, Clock::time_point now) const {
  const void* owner = m_pOwner.load(std::memory_order_relaxed);
  return owner != nullptr && owner != self && now - OwnerSince() < m_bound &&
         now - Read(m_nOwnerCall) < m_live;
}

CallerTurns::Begun CallerTurns::Begin(const void* self, Clock::time_point now) {
  // Only this thread makes itself the owner while it holds the interpreter
  // lock, so a look without the mutex tells whether it is already.
  if (m_pOwner.load(std::memory_order_relaxed) == self) {
    Write(m_nOwnerCall, now);
    return Begun::kOwn;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (HoldsLine(self, now)) return Begun::kOthers;
  m_pOwner.store(self, std::memory_order_relaxed);
  Write(m_nOwnerSince, now);
  Write(m_nOwnerCall, now);
  return Begun::kNew;
}

bool CallerTurns::PassOn(const void* self) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pOwner.load(std::memory_order_relaxed) != self) return false;
  return PassOnLocked(Clock::now());
}

void CallerTurns::Leave(const void* self) {
  if (m_pOwner.load(std::memory_order_relaxed) != self) return;
  PassOn(self);
}

bool CallerTurns::PassOnLocked(Clock::time_point now) {
  Waiter* next = m_pHead;
  if (next == nullptr) {
    m_pOwner.store(nullptr, std::memory_order_relaxed);
    return false;
  }
  Unlink(next);
  next->passed.store(true, std::memory_order_release);
  m_pOwner.store(next->who, std::memory_order_relaxed);
  Write(m_nOwnerSince, now);
  // Counted as a call: the new owner is on its way.
  Write(m_nOwnerCall, now);
  // Under the mutex: the waiter frees its event only after taking it.
  next->wake.Set();
  return true;
}

void CallerTurns::Unlink(Waiter* waiter) {
  (waiter->prev ? waiter->prev->next : m_pHead) = waiter->next;
  (waiter->next ? waiter->next->prev : m_pTail) = waiter->prev;
  waiter->prev = waiter->next = nullptr;
  m_nWaiting.fetch_sub(1, std::memory_order_relaxed);
}

bool CallerTurns::WaitForTurn(const void* self) {
  const void* owner = m_pOwner.load(std::memory_order_relaxed);
  if (owner == nullptr || owner == self) return false;
  std::unique_lock<std::mutex> lock(m_mutex);
  Waiter waiter;
  waiter.who = self;
  bool linked = false;
  while (!waiter.passed) {
    const Clock::time_point now = Clock::now();
    if (!HoldsLine(self, now)) break;
    if (!linked) {
      waiter.prev = m_pTail;
      (m_pTail ? m_pTail->next : m_pHead) = &waiter;
      m_pTail = &waiter;
      m_nWaiting.fetch_add(1, std::memory_order_relaxed);
      linked = true;
    }
    // The first in line stays awake over the end of the turn: the owner
    // would otherwise pass it the lock and then wait for it to wake.
    const Clock::time_point ends = OwnerSince() + m_turn;
    const bool near_end = ends - now < m_awake && now - ends < m_awake;
    if (m_pHead == &waiter && near_end) {
      const auto spin = std::chrono::duration_cast<std::chrono::microseconds>(ends - now + m_awake);
      lock.unlock();
      const bool passed = platform::SpinFor(static_cast<unsigned>(std::max<int64_t>(spin.count(), 1)), [&waiter] {
        return waiter.passed.load(std::memory_order_acquire);
      });
      lock.lock();
      if (passed) break;
      continue;
    }
    // Until the turn would overrun, looking again now and then whether its
    // owner still calls.
    Clock::time_point until = std::min(OwnerSince() + m_bound, now + kLookAgain);
    if (ends - m_awake > now) until = std::min(until, ends - m_awake);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    lock.unlock();
    waiter.wake.WaitFor(static_cast<unsigned>(std::max<decltype(left)>(left, 1)));
    lock.lock();
  }
  if (linked && !waiter.passed) Unlink(&waiter);
  return waiter.passed;
}

}  // namespace manager_internal
