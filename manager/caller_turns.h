// Turns at the interpreter lock among threads making synchronous calls.
//
// A caller keeps the lock through the short waits of a turn of calls (see
// PyDBAccessMgr::QueueAndWait). Other callers that come back from a wait
// meanwhile line up here instead of waiting for the lock itself, and the
// turn passes to the first of them when it ends. Waiting for the lock
// itself would cost them their place anyway, and on Python 2 it costs the
// holder too: that interpreter lets go of the lock every hundred
// instructions and takes it straight back, and a thread waiting for it is
// woken each time and now and then takes it, which makes the next holder
// wait for a wake-up (50-250 us on this kind of machine). Eight callers
// spent half their time passing the lock around like that.
//
// A caller never waits here longer than `bound` after the running turn
// began: a turn that overruns (its owner went on to other work, or ended)
// leaves the line to the lock itself. Threads that are not callers are not
// concerned and see the lock as ever.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/event.h"

namespace manager_internal {

class CallerTurns {
 public:
  using Clock = std::chrono::steady_clock;

  // `bound`: the longest a turn holds the line after it began; `live`: a
  // turn whose owner made no call for that long holds it no more (its owner
  // went on to other work and may not want the lock at all); `join`: a
  // caller lines up only behind an owner that called within that long (one
  // in the middle of calls one after another). The first in line waits
  // awake, so that it sees the turn end at once; the others asleep.
  CallerTurns(Clock::duration bound, Clock::duration live, Clock::duration join)
      : m_nBound(bound.count()), m_live(live), m_join(join) {}
  // A new `bound` (the interpreter's switch interval changed); turns that
  // run already are held to it from their next look.
  void SetBound(Clock::duration bound) { m_nBound.store(bound.count(), std::memory_order_relaxed); }

  enum class Begun {
    kOwn,     // the running turn is the caller's own
    kNew,     // no turn ran: the caller's begins now
    kOthers,  // another caller's turn runs: the caller only took the lock
              // from it (the interpreter passed it on), and should line up
  };
  // Under the interpreter lock, at each held call of `self`.
  Begun Begin(const void* self, Clock::time_point now);
  // Whether callers line up for the running turn (a hint, read without the
  // lock).
  bool AnyWaiting() const { return m_nWaiting.load(std::memory_order_relaxed) != 0; }
  // When the running turn began (read without the lock).
  Clock::time_point OwnerSince() const { return Read(m_nOwnerSince); }
  // At the end of `self`'s turn, with the interpreter lock released: the
  // turn goes to the first caller in line (true) or to nobody (false).
  bool PassOn(const void* self);
  // With the interpreter lock released, before `self` takes it back: waits
  // in line while another caller's turn runs and holds the line. True when
  // the turn was passed to `self`.
  bool WaitForTurn(const void* self);
  // `self` ends (its thread exits): a turn of its own goes on to the next.
  void Leave(const void* self);

  // The caller whose turn runs, or null.
  const void* TEST_Owner() const { return m_pOwner.load(std::memory_order_relaxed); }
  int TEST_Waiting() const { return m_nWaiting.load(std::memory_order_relaxed); }

 private:
  struct Waiter;
  static Clock::time_point Read(const std::atomic<Clock::rep>& at) {
    return Clock::time_point(Clock::duration(at.load(std::memory_order_relaxed)));
  }
  static void Write(std::atomic<Clock::rep>& at, Clock::time_point t) {
    at.store(t.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Whether another caller's turn, whose owner called within `since_call`,
  // holds the line at `now`.
  bool HoldsLine(const void* self, Clock::time_point now, Clock::duration since_call) const;
  // Gives the turn to the first in line, or to nobody; the mutex is held.
  bool PassOnLocked(Clock::time_point now);
  void Unlink(Waiter* waiter);
  // Wakes the first in line; the mutex is held.
  void WakeHead();

  Clock::duration Bound() const { return Clock::duration(m_nBound.load(std::memory_order_relaxed)); }

  std::atomic<Clock::rep> m_nBound;
  const Clock::duration m_live;
  const Clock::duration m_join;
  std::mutex m_mutex;
  // Written under m_mutex, except m_nOwnerCall, which the owner writes at
  // each call.
  std::atomic<const void*> m_pOwner{nullptr};
  std::atomic<Clock::rep> m_nOwnerSince{0};
  std::atomic<Clock::rep> m_nOwnerCall{0};
  std::atomic<int> m_nWaiting{0};
  // Guarded by m_mutex.
  Waiter* m_pHead = nullptr;
  Waiter* m_pTail = nullptr;
};

}  // namespace manager_internal
