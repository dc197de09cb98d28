#include "platform/event.h"

#include <cerrno>
#include <condition_variable>
#include <thread>
#include <vector>

namespace platform {

bool SpinningPays() {
  static const bool pays = std::thread::hardware_concurrency() > 1;
  return pays;
}

// A thread blocked in BlockOn; linked into every event it waits for.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cond;
  bool woken = false;  // guarded by mutex
};

struct Event::Link {
  Waiter* waiter = nullptr;
  Link* prev = nullptr;
  Link* next = nullptr;
};

Event::Event(bool manual_reset, bool initially_set)
    : manual_reset_(manual_reset), state_(initially_set ? kSignaled : 0u) {}

void Event::Set() {
  // The waiter polls this line: fetch it for writing at once, instead of a
  // read that the exchange then has to upgrade.
  __builtin_prefetch(&state_, 1);
  uint32_t s = state_.load(std::memory_order_relaxed);
  // Nobody blocked: setting the bit is the whole job and our last touch of
  // the event, so a spinning waiter may destroy it right after. The exchange
  // is done even when the bit is already set so that it still publishes our
  // writes to the waiter.
  while (!(s & kHasWaiters)) {
    if (state_.compare_exchange_weak(s, s | kSignaled, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  // Waiters are linked. Until the setter count drops again no released
  // waiter returns (AwaitSetters), so the event stays alive while we wake
  // them. Every linked waiter is woken; for an auto-reset event the ones
  // that lose the race for the signal go back to sleep.
  state_.fetch_add(kSetterUnit, std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> lock(waiters_mutex_);
    state_.fetch_or(kSignaled, std::memory_order_acq_rel);
    for (Link* link = waiters_; link != nullptr; link = link->next) {
      {
        std::lock_guard<std::mutex> waiter_lock(link->waiter->mutex);
        link->waiter->woken = true;
      }
      // Outside the waiter's lock, so that it does not wake only to wait
      // for that lock; it cannot leave before we let go of waiters_mutex_.
      link->waiter->cond.notify_one();
    }
  }
  state_.fetch_sub(kSetterUnit, std::memory_order_release);
}

void Event::Reset() { state_.fetch_and(~kSignaled, std::memory_order_acq_rel); }

bool Event::TryConsume() {
  uint32_t s = state_.load(std::memory_order_acquire);
  if (manual_reset_) return (s & kSignaled) != 0;
  while (s & kSignaled) {
    if (state_.compare_exchange_weak(s, s & ~kSignaled, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

void Event::AwaitSetters() const {
  // A setter only holds this for the few instructions of waking the linked
  // waiters; yield in case it was preempted in between.
  for (unsigned i = 0; state_.load(std::memory_order_acquire) >= kSetterUnit; ++i) {
    if (i < 64) {
      CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

void Event::Attach(Link* link) {
  std::lock_guard<std::mutex> lock(waiters_mutex_);
  link->prev = nullptr;
  link->next = waiters_;
  if (waiters_ != nullptr) waiters_->prev = link;
  waiters_ = link;
  state_.fetch_or(kHasWaiters, std::memory_order_acq_rel);
}

void Event::Detach(Link* link) {
  std::lock_guard<std::mutex> lock(waiters_mutex_);
  if (link->prev != nullptr) {
    link->prev->next = link->next;
  } else {
    waiters_ = link->next;
  }
  if (link->next != nullptr) link->next->prev = link->prev;
  if (waiters_ == nullptr) state_.fetch_and(~kHasWaiters, std::memory_order_acq_rel);
}

bool Event::BlockOn(Event* const* events, size_t count, Link* links, bool has_deadline,
                    std::chrono::steady_clock::time_point deadline, size_t* index) {
  Waiter waiter;
  for (size_t i = 0; i < count; ++i) {
    links[i].waiter = &waiter;
    events[i]->Attach(&links[i]);
  }
  // Linked before testing: a Set() after the test finds us and raises
  // `woken`, so the sleep below cannot miss it.
  bool consumed = false;
  bool timed_out = false;
  for (;;) {
    for (size_t i = 0; i < count; ++i) {
      if (events[i]->TryConsume()) {
        *index = i;
        consumed = true;
        break;
      }
    }
    if (consumed || timed_out) break;
    std::unique_lock<std::mutex> lock(waiter.mutex);
    auto woken = [&waiter] { return waiter.woken; };
    if (has_deadline) {
      if (!waiter.cond.wait_until(lock, deadline, woken)) timed_out = true;
    } else {
      waiter.cond.wait(lock, woken);
    }
    waiter.woken = false;
  }
  for (size_t i = 0; i < count; ++i) events[i]->Detach(&links[i]);
  if (consumed) events[*index]->AwaitSetters();
  return consumed;
}

void Event::Wait() {
  if (TryConsume() || SpinFor(kSpinMicroseconds, [this] { return TryConsume(); })) {
    AwaitSetters();
    return;
  }
  Event* self = this;
  Link link;
  size_t index = 0;
  BlockOn(&self, 1, &link, false, {}, &index);
}

bool Event::WaitFor(unsigned timeout_ms) {
  if (TryConsume()) {
    AwaitSetters();
    return true;
  }
  if (timeout_ms == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The time limit is at least a millisecond, far above the spin.
  if (SpinFor(kSpinMicroseconds, [this] { return TryConsume(); })) {
    AwaitSetters();
    return true;
  }
  Event* self = this;
  Link link;
  size_t index = 0;
  return BlockOn(&self, 1, &link, true, deadline, &index);
}

bool Event::TryWait() {
  if (!TryConsume()) return false;
  AwaitSetters();
  return true;
}

size_t WaitAny(Event* const* events, size_t count) {
  if (events == nullptr || count == 0) {
    errno = EINVAL;
    return count;
  }
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) {
      errno = EINVAL;
      return count;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (events[i]->TryConsume()) {
      events[i]->AwaitSetters();
      return i;
    }
  }
  constexpr size_t kInline = 16;
  Event::Link inline_links[kInline];
  std::vector<Event::Link> heap_links;
  Event::Link* links = inline_links;
  if (count > kInline) {
    heap_links.resize(count);
    links = heap_links.data();
  }
  size_t index = count;
  Event::BlockOn(events, count, links, false, {}, &index);
  return index;
}

}  // namespace platform
