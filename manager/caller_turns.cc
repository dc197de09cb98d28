#include "manager/caller_turns.h"

#include <algorithm>

namespace manager_internal {

namespace {
// How often a caller in line behind the first looks whether the turn it
// waits for is still running.
constexpr std::chrono::milliseconds kLookAgain{1};
}  // namespace

struct CallerTurns::Waiter {
  const void* who = nullptr;
  platform::Event wake{/*manual_reset=*/false, /*initially_set=*/false};
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  // Set under the mutex when the turn went to this waiter.
  std::atomic<bool> passed{false};
};

bool CallerTurns::HoldsLine(const void* self, Clock::time_point now,
                            Clock::duration since_call) const {
  const void* owner = m_pOwner.load(std::memory_order_relaxed);
  return owner != nullptr && owner != self && now - OwnerSince() < Bound() &&
         now - Read(m_nOwnerCall) < since_call;
}

CallerTurns::Begun CallerTurns::Begin(const void* self, Clock::time_point now) {
  // Only this thread makes itself the owner while it holds the interpreter
  // lock, so a look without the mutex tells whether it is already.
  if (m_pOwner.load(std::memory_order_relaxed) == self) {
    Write(m_nOwnerCall, now);
    return Begun::kOwn;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (HoldsLine(self, now, std::min(m_join, m_live))) return Begun::kOthers;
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
  WakeHead();
  next->passed.store(true, std::memory_order_release);
  m_pOwner.store(next->who, std::memory_order_relaxed);
  Write(m_nOwnerSince, now);
  // Counted as a call: the new owner is on its way.
  Write(m_nOwnerCall, now);
  // Under the mutex: the waiter frees its event only after taking it.
  next->wake.Set();
  return true;
}

void CallerTurns::WakeHead() {
  // The new first in line sleeps still; it is to wait awake.
  if (m_pHead != nullptr) m_pHead->wake.Set();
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
    if (!HoldsLine(self, now, linked ? m_live : std::min(m_join, m_live))) break;
    if (!linked) {
      waiter.prev = m_pTail;
      (m_pTail ? m_pTail->next : m_pHead) = &waiter;
      m_pTail = &waiter;
      m_nWaiting.fetch_add(1, std::memory_order_relaxed);
      linked = true;
    }
    // The first in line stays awake: the turn may end at any call (or
    // with its owner's thread, or as its owner goes on to other work), and
    // a sleeping successor would leave the lock unused for a wake-up.
    if (m_pHead == &waiter) {
      const auto spin =
          std::chrono::duration_cast<std::chrono::microseconds>(OwnerSince() + Bound() - now);
      lock.unlock();
      platform::SpinFor(static_cast<unsigned>(std::max<int64_t>(spin.count(), 1)), [&] {
        return waiter.passed.load(std::memory_order_acquire) ||
               !HoldsLine(self, Clock::now(), m_live);
      });
      lock.lock();
      continue;
    }
    // Until the turn would overrun, looking again now and then whether its
    // owner still calls.
    const Clock::time_point until = std::min(OwnerSince() + Bound(), now + kLookAgain);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    lock.unlock();
    waiter.wake.WaitFor(static_cast<unsigned>(std::max<decltype(left)>(left, 1)));
    lock.lock();
  }
  if (linked && !waiter.passed) {
    const bool was_head = m_pHead == &waiter;
    Unlink(&waiter);
    if (was_head) WakeHead();
  }
  return waiter.passed;
}

}  // namespace manager_internal
