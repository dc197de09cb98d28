#include "platform/event.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Long enough that a waiter has certainly given up spinning and blocked.
constexpr milliseconds kSettle(50);

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Waits (for real time, not CPU) until `counter` reaches `value`.
bool Reaches(const std::atomic<int>& counter, int value) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (counter.load() < value) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(Event, InitialStateAndResetByKind) {
  struct Case {
    bool manual;
    bool initially_set;
    bool first_try;
    bool second_try;  // after a successful first TryWait
  };
  const Case cases[] = {
      {true, true, true, true},     // manual: a wait does not consume
      {true, false, false, false},
      {false, true, true, false},   // auto: the first wait consumes
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " set=" << c.initially_set);
    platform::Event e(c.manual, c.initially_set);
    EXPECT_EQ(e.TryWait(), c.first_try);
    EXPECT_EQ(e.TryWait(), c.second_try);
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.TryWait());
    EXPECT_FALSE(e.WaitFor(0));
  }
}

TEST(Event, SettingTwiceGivesOneAutoResetSignal) {
  platform::Event e(false, false);
  e.Set();
  e.Set();
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_FALSE(e.TryWait());
  e.Set();
  e.Wait();  // returns at once: set before the wait
  EXPECT_FALSE(e.TryWait());
}

TEST(Event, WaitForTimesOutWithoutSignal) {
  for (bool manual : {true, false}) {
    platform::Event e(manual, false);
    const auto start = Clock::now();
    EXPECT_FALSE(e.WaitFor(20));
    EXPECT_GE(Clock::now() - start, milliseconds(20));
    EXPECT_FALSE(e.TryWait());
  }
}

TEST(Event, WaitForReturnsWhenAnotherThreadSets) {
  for (bool manual : {true, false}) {
    platform::Event e(manual, false);
    std::thread setter([&] {
      std::this_thread::sleep_for(kSettle);
      e.Set();
    });
    EXPECT_TRUE(e.WaitFor(10000));
    setter.join();
    EXPECT_EQ(e.TryWait(), manual);  // auto-reset: consumed by WaitFor
  }
}

TEST(Event, ManualSetReleasesEveryBlockedWaiter) {
  platform::Event e(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      if (i % 2 == 0) {
        e.Wait();
      } else {
        ASSERT_TRUE(e.WaitFor(20000));
      }
      released.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(released.load(), 0);
  e.Set();
  EXPECT_TRUE(Reaches(released, 4));
  for (auto& t : waiters) t.join();
}

TEST(Event, AutoSetReleasesExactlyOneBlockedWaiter) {
  platform::Event e(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      e.Wait();
      released.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(kSettle);
  for (int round = 1; round <= 3; ++round) {
    e.Set();
    ASSERT_TRUE(Reaches(released, round));
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(released.load(), round) << "one Set released more than one waiter";
  }
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(e.TryWait());
}

TEST(Event, BlockedWaiterUsesNoProcessorTime) {
  platform::Event e(false, false);
  double cpu_ms = -1;
  std::thread waiter([&] {
    const double before = ThreadCpuMs();
    e.Wait();
    cpu_ms = ThreadCpuMs() - before;
  });
  std::this_thread::sleep_for(milliseconds(300));
  e.Set();
  waiter.join();
  // A waiter that kept spinning would have burnt about 300 ms.
  EXPECT_LT(cpu_ms, 30.0);
}

// Two threads hand a token back and forth; a lost wake-up hangs the test.
// Every few rounds one side dawdles so that the other really blocks.
TEST(Event, PingPongNeverLosesASignal) {
  platform::Event ping(false, false);
  platform::Event pong(false, false);
  constexpr int kRounds = 20000;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (i % 500 == 0) {
        ASSERT_TRUE(ping.WaitFor(20000));
      } else {
        ping.Wait();
      }
      if (i % 1000 == 7) std::this_thread::sleep_for(std::chrono::microseconds(300));
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    if (i % 1000 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300));
    ping.Set();
    pong.Wait();
  }
  other.join();
  EXPECT_FALSE(ping.TryWait());
  EXPECT_FALSE(pong.TryWait());
}

// The submitter of a task waits on an event on its own stack and destroys it
// as soon as the wait returns, while the worker may still be inside Set().
TEST(Event, WaiterMayDestroyEventAsSoonAsReleased) {
  std::atomic<platform::Event*> slot{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> round{0};
  std::thread setter([&] {
    while (!stop.load()) {
      platform::Event* e = slot.exchange(nullptr);
      if (e == nullptr) {
        platform::CpuRelax();
        continue;
      }
      // Now and then late enough that the waiter has blocked.
      if (round.load() % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      e->Set();
    }
  });
  for (int i = 0; i < 5000; ++i) {
    round.store(i);
    auto e = std::make_unique<platform::Event>(i % 2 == 0, false);
    slot.store(e.get());
    if (i % 3 == 0) {
      ASSERT_TRUE(e->WaitFor(20000));
    } else {
      e->Wait();
    }
  }
  stop.store(true);
  setter.join();
}

TEST(WaitAny, ReturnsLowestSetIndexAndConsumesOnlyIt) {
  struct Case {
    std::vector<bool> set;
    size_t expected;
  };
  const Case cases[] = {
      {{true, false, false}, 0},
      {{false, false, true}, 2},
      {{false, true, true}, 1},
      {{true, true, true}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<platform::Event>> events;
    std::vector<platform::Event*> raw;
    for (size_t i = 0; i < c.set.size(); ++i) {
      events.push_back(std::make_unique<platform::Event>(false, c.set[i]));
      raw.push_back(events.back().get());
    }
    EXPECT_EQ(platform::WaitAny(raw.data(), raw.size()), c.expected);
    for (size_t i = 0; i < c.set.size(); ++i) {
      EXPECT_EQ(events[i]->TryWait(), c.set[i] && i != c.expected) << "index " << i;
    }
  }
}

TEST(WaitAny, LeavesManualEventsSet) {
  platform::Event a(true, false);
  platform::Event b(true, true);
  platform::Event* events[] = {&a, &b};
  EXPECT_EQ(platform::WaitAny(events, 2), 1u);
  EXPECT_EQ(platform::WaitAny(events, 2), 1u);
  EXPECT_TRUE(b.TryWait());
}

TEST(WaitAny, RejectsEmptyOrNullSets) {
  platform::Event a(true, true);
  platform::Event* with_null[] = {&a, nullptr};
  errno = 0;
  EXPECT_EQ(platform::WaitAny(with_null, 2), 2u);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(platform::WaitAny(with_null, 0), 0u);
  EXPECT_EQ(errno, EINVAL);
}

// A consumer blocked in WaitAny over three events must report exactly the
// event the producer set, round after round.
TEST(WaitAny, ReportsTheEventSetByAnotherThread) {
  constexpr size_t kCount = 20;  // more than fit the inline link array
  std::vector<std::unique_ptr<platform::Event>> events;
  std::vector<platform::Event*> raw;
  for (size_t i = 0; i < kCount; ++i) {
    events.push_back(std::make_unique<platform::Event>(false, false));
    raw.push_back(events.back().get());
  }
  platform::Event ack(false, false);
  std::atomic<size_t> expected{0};
  std::atomic<int> mismatches{0};
  constexpr int kRounds = 3000;
  std::thread consumer([&] {
    for (int i = 0; i < kRounds; ++i) {
      size_t got = platform::WaitAny(raw.data(), raw.size());
      if (got != expected.load()) mismatches.fetch_add(1);
      ack.Set();
    }
  });
  std::mt19937 rng(7);
  for (int i = 0; i < kRounds; ++i) {
    size_t pick = rng() % kCount;
    expected.store(pick);
    if (i % 300 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    events[pick]->Set();
    ack.Wait();
  }
  consumer.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// A plain waiter and a WaitAny waiter on one auto-reset event: each Set
// releases one of them, never both.
TEST(WaitAny, SharesAnAutoEventWithPlainWaiters) {
  platform::Event shared(false, false);
  platform::Event other(false, false);
  std::atomic<int> released{0};
  std::thread plain([&] {
    shared.Wait();
    released.fetch_add(1);
  });
  std::thread any([&] {
    platform::Event* events[] = {&other, &shared};
    EXPECT_EQ(platform::WaitAny(events, 2), 1u);
    released.fetch_add(1);
  });
  std::this_thread::sleep_for(kSettle);
  shared.Set();
  ASSERT_TRUE(Reaches(released, 1));
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(released.load(), 1);
  shared.Set();
  ASSERT_TRUE(Reaches(released, 2));
  plain.join();
  any.join();
}

TEST(SpinFor, StopsAtTheConditionOrTheLimit) {
  int calls = 0;
  EXPECT_TRUE(platform::SpinFor(1000000, [&] { return ++calls == 5; }));
  EXPECT_EQ(calls, 5);
  const auto start = Clock::now();
  EXPECT_FALSE(platform::SpinFor(200, [] { return false; }));
  if (platform::SpinningPays()) {
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(200));
  }
}

}  // namespace
