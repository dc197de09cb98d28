#include "manager/caller_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using manager_internal::CallerTurns;
using Begun = CallerTurns::Begun;
using std::chrono::milliseconds;
using Clock = CallerTurns::Clock;

// Long enough that no turn here ends or dies by itself.
CallerTurns LongTurns() {
  return CallerTurns(milliseconds(60000), milliseconds(60000), milliseconds(60000));
}

// Waits (with a generous safety net) until `n` callers stand in line.
bool LineReaches(const CallerTurns& turns, int n) {
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (turns.TEST_Waiting() != n) {
    if (Clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(CallerTurnsTest, BeginTellsOwnNewAndOthersTurns) {
  struct Case {
    const char* what;
    milliseconds bound;
    milliseconds live;
    milliseconds join;
    Begun second_caller;
  };
  const milliseconds kLong(60000), kNone(0);
  const Case cases[] = {
      {"a running turn is another's", kLong, kLong, kLong, Begun::kOthers},
      {"a turn past its bound holds nothing", kNone, kLong, kLong, Begun::kNew},
      {"a turn whose owner stopped calling holds nothing", kLong, kNone, kLong, Begun::kNew},
      {"nobody joins behind an owner that paused", kLong, kLong, kNone, Begun::kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerTurns turns(c.bound, c.live, c.join);
    int a = 0, b = 0;
    EXPECT_EQ(turns.Begin(&a, Clock::now()), Begun::kNew);
    EXPECT_EQ(turns.Begin(&a, Clock::now()), Begun::kOwn);
    EXPECT_EQ(turns.Begin(&b, Clock::now()), c.second_caller);
    EXPECT_EQ(turns.TEST_Owner(), c.second_caller == Begun::kNew ? &b : &a);
    // A caller coming back from a wait lines up under the same rule.
    int d = 0;
    const Clock::time_point before = Clock::now();
    if (c.second_caller == Begun::kNew) {
      EXPECT_FALSE(turns.WaitForTurn(&d));
      EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
      EXPECT_EQ(turns.TEST_Waiting(), 0);
    }
  }
}

TEST(CallerTurnsTest, NobodyWaitsWithoutAnotherCallersTurn) {
  CallerTurns turns = LongTurns();
  int a = 0;
  EXPECT_FALSE(turns.WaitForTurn(&a));  // no turn runs
  turns.Begin(&a, Clock::now());
  EXPECT_FALSE(turns.WaitForTurn(&a));  // its own
  EXPECT_EQ(turns.TEST_Waiting(), 0);
  // Passing on with nobody in line ends the turn.
  EXPECT_FALSE(turns.PassOn(&a));
  EXPECT_EQ(turns.TEST_Owner(), nullptr);
}

TEST(CallerTurnsTest, TheTurnGoesToTheCallersInTheOrderTheyLinedUp) {
  CallerTurns turns = LongTurns();
  int owner = 0;
  turns.Begin(&owner, Clock::now());
  constexpr int kWaiters = 3;
  int keys[kWaiters] = {};
  std::vector<int> order;
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_TRUE(turns.WaitForTurn(&keys[i]));
      // This thread owns the turn now: nobody else touches `order`.
      EXPECT_EQ(turns.TEST_Owner(), &keys[i]);
      order.push_back(i);
      served.fetch_add(1);
      turns.PassOn(&keys[i]);
    });
    ASSERT_TRUE(LineReaches(turns, i + 1));
  }
  // Not the owner: passing on changes nothing.
  EXPECT_FALSE(turns.PassOn(&keys[0]));
  EXPECT_EQ(turns.TEST_Owner(), &owner);
  EXPECT_TRUE(turns.PassOn(&owner));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(served.load(), kWaiters);
  EXPECT_EQ(turns.TEST_Waiting(), 0);
  EXPECT_EQ(turns.TEST_Owner(), nullptr);
}

TEST(CallerTurnsTest, ALeavingOwnerPassesItsTurnOn) {
  CallerTurns turns = LongTurns();
  int owner = 0, next = 0, stranger = 0;
  turns.Begin(&owner, Clock::now());
  std::thread waiter([&] { EXPECT_TRUE(turns.WaitForTurn(&next)); });
  ASSERT_TRUE(LineReaches(turns, 1));
  turns.Leave(&stranger);  // not the owner: nothing happens
  EXPECT_EQ(turns.TEST_Owner(), &owner);
  turns.Leave(&owner);
  waiter.join();
  EXPECT_EQ(turns.TEST_Owner(), &next);
}

TEST(CallerTurnsTest, ACallerInLineStopsWaitingWhenTheTurnOverrunsOrItsOwnerStopsCalling) {
  struct Case {
    const char* what;
    milliseconds bound;
    milliseconds live;
  };
  const Case cases[] = {
      {"bound", milliseconds(30), milliseconds(60000)},
      {"live", milliseconds(60000), milliseconds(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerTurns turns(c.bound, c.live, c.live);
    int owner = 0, waiter = 0;
    const Clock::time_point begun = Clock::now();
    turns.Begin(&owner, begun);
    EXPECT_FALSE(turns.WaitForTurn(&waiter));
    EXPECT_GE(Clock::now() - begun, milliseconds(30));
    EXPECT_EQ(turns.TEST_Waiting(), 0);
    // The turn stays with its owner; the waiter took the lock as any thread.
    EXPECT_EQ(turns.TEST_Owner(), &owner);
  }
}

TEST(CallerTurnsTest, ANewBoundHoldsTheRunningTurnAndItsLineToIt) {
  CallerTurns turns = LongTurns();
  int owner = 0, waiter = 0;
  turns.Begin(&owner, Clock::now());
  std::atomic<bool> passed{true};
  std::thread in_line([&] { passed = turns.WaitForTurn(&waiter); });
  ASSERT_TRUE(LineReaches(turns, 1));
  // The owner keeps calling; only the shorter bound can end the wait
  // (the first bound would keep it a minute).
  const Clock::time_point set = Clock::now();
  turns.SetBound(milliseconds(30));
  std::atomic<bool> done{false};
  std::thread calling([&] {
    while (!done) {
      turns.Begin(&owner, Clock::now());
      std::this_thread::yield();
    }
  });
  in_line.join();
  done = true;
  calling.join();
  EXPECT_LT(Clock::now() - set, std::chrono::seconds(20));
  EXPECT_FALSE(passed);
  EXPECT_EQ(turns.TEST_Waiting(), 0);
  // Past the new bound the turn holds nothing for a newcomer either.
  int newcomer = 0;
  EXPECT_EQ(turns.Begin(&newcomer, Clock::now()), Begun::kNew);
}

TEST(CallerTurnsTest, AnOwnerThatKeepsCallingKeepsTheLineWaiting) {
  // Live for 300 ms after each call: calls one after another keep the
  // waiter in line for over three times as long, until the turn is passed.
  CallerTurns turns(milliseconds(60000), milliseconds(300), milliseconds(300));
  int owner = 0, waiter = 0;
  turns.Begin(&owner, Clock::now());
  std::atomic<bool> got{false};
  std::thread t([&] { got = turns.WaitForTurn(&waiter); });
  ASSERT_TRUE(LineReaches(turns, 1));
  const Clock::time_point until = Clock::now() + milliseconds(1000);
  while (Clock::now() < until) {
    EXPECT_EQ(turns.Begin(&owner, Clock::now()), Begun::kOwn);
    std::this_thread::yield();
  }
  EXPECT_EQ(turns.TEST_Waiting(), 1);
  EXPECT_TRUE(turns.PassOn(&owner));
  t.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
