// Events in the Windows sense: manual-reset (stays set until Reset) or
// auto-reset (one successful wait consumes the signal).
//
// Wait() first spins for a short, bounded time and only then blocks, because
// most waits in this system are a task hand-off that completes within
// microseconds; a thread that does block uses no processor time.
//
// Lifetime: a waiter released by Set() may destroy the event at once, even
// while that Set() is still returning (a task's done event lives on the
// submitter's stack). Any other thread that may still call Set() must be
// finished with the event before it is destroyed, and nobody may still be
// waiting on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

// One pause instruction: the polite way to busy-wait on a core.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// False on a single processor, where spinning only delays the thread that
// would end the wait.
bool SpinningPays();

// Spins (pausing, and after kSpinWithoutYieldUs yielding the processor
// every microsecond or so) for
// at most `max_us` microseconds until `ready()` holds. False when the time
// ran out; on a single processor `ready()` is tested once.
// How long SpinFor only pauses before it starts to yield.
inline constexpr unsigned kSpinWithoutYieldUs = 4;

template <typename Ready>
bool SpinFor(unsigned max_us, Ready ready) {
  if (!SpinningPays()) return ready();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::microseconds(max_us);
  // A hand-off between two running threads completes within a few
  // microseconds: that long, only pause. Reading the clock costs about as
  // much as a few dozen pauses.
  const auto yield_from = start + std::chrono::microseconds(max_us < kSpinWithoutYieldUs ? max_us : kSpinWithoutYieldUs);
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= yield_from) break;
  }
  for (int pauses = 8;; pauses = 32) {
    for (int i = 0; i < pauses; ++i) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return ready();
    // The scheduler likes to wake a thread onto its waker's processor; when
    // the thread we wait for sits here, spinning only stands in its way.
    std::this_thread::yield();
  }
}

class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  ~Event() = default;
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

  // How long Wait() and WaitFor() spin before they block.
  static constexpr unsigned kSpinMicroseconds = 30;

 private:
  struct Waiter;
  struct Link;
  friend size_t WaitAny(Event* const* events, size_t count);

  // state_ bits: the signal, "blocked waiters are linked", and above them the
  // number of Set() calls still busy waking those waiters.
  static constexpr uint32_t kSignaled = 1u;
  static constexpr uint32_t kHasWaiters = 2u;
  static constexpr uint32_t kSetterUnit = 1u << 8;

  bool TryConsume();
  // Lets a Set() that is still waking waiters finish before the caller may
  // destroy the event.
  void AwaitSetters() const;
  void Attach(Link* link);
  void Detach(Link* link);
  // Blocks until one of `events` is consumed (true, its index in *index) or
  // the deadline passed (false). `links` has one entry per event.
  static bool BlockOn(Event* const* events, size_t count, Link* links, bool has_deadline,
                      std::chrono::steady_clock::time_point deadline, size_t* index);

  const bool manual_reset_;
  std::atomic<uint32_t> state_;
  // Guards waiters_: the blocked waiters, each with its own wake flag.
  std::mutex waiters_mutex_;
  Link* waiters_ = nullptr;
};

// Waits without a time limit until one of `events` is set and returns its
// index (an auto-reset event's signal is consumed; when several are set the
// lowest index wins). Returns `count` (no valid index) and sets errno to
// EINVAL when `count` is 0 or an entry is null.
size_t WaitAny(Event* const* events, size_t count);

}  // namespace platform
