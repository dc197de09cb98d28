// Events in the Windows sense: manual-reset (stays set until Reset) or
// auto-reset (one successful wait consumes the signal).
//
// Wait() first spins for a short, bounded time and only then blocks, because
// most waits in this system are a task hand-off that completes within
// microseconds; a thread that does block uses no processor time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform {

class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits without a time limit.
  void Wait();
  // Waits at most `timeout_ms` milliseconds; true when the event was set.
  bool WaitFor(unsigned timeout_ms);
  // Non-blocking test; consumes the signal of an auto-reset event.
  bool TryWait();

 private:
  friend size_t WaitAny(Event* const* events, size_t count);
  const bool manual_reset_;
  std::atomic<bool> signaled_;
  std::mutex mutex_;
  std::condition_variable cond_;
};

// Waits without a time limit until one of `events` is set and returns its
// index (an auto-reset event's signal is consumed). `count` must be >= 1.
size_t WaitAny(Event* const* events, size_t count);

}  // namespace platform
