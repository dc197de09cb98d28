/*
 * Exercises the registry with the addresses of plain chars, which works because the registry uses
 * an address only as a key and passes it on to the destroyer. The fixture gives one type a
 * counting destroyer and leaves another without, so tests can run a sequence of register, enter,
 * destroy and leave and then compare the count. Registry and destroyers outlive each test, so the
 * fixture clears them afterwards. The threaded test stands apart with its own type, object and
 * counter.
 */
#include "module/live_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_destroyed{0};
const void* g_lastDestroyed = nullptr;

// A type with a destroyer for these tests only (nothing else runs here).
constexpr NativeType kDestroyable = NativeType::kThumbnailInfo;
constexpr NativeType kKeptByOwner = NativeType::kTinyDB;

class LiveObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    // The lambda captures nothing, which lets it convert to the plain function pointer a Destroyer
    // is; its results therefore go to globals.
    live_objects::SetDestroyer(kDestroyable, [](void* p) {
      g_lastDestroyed = p;
      ++g_destroyed;
    });
  }
  void TearDown() override {
    // Clears both slots whatever the test used, since unknown addresses are ignored. A leftover
    // entry could otherwise hand its old serial to a later Register at the same address.
    for (const void* a : {A(), B()}) live_objects::Unregister(a);
    live_objects::SetDestroyer(kDestroyable, nullptr);
  }
  const void* A() const { return &slots_[0]; }
  const void* B() const { return &slots_[1]; }

 private:
  char slots_[2] = {};
};

TEST_F(LiveObjectsTest, EveryNewObjectGetsItsOwnSerial) {
  live_objects::Serial first = live_objects::RegisterNew(A(), kDestroyable);
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(live_objects::IsLive(A(), kDestroyable, first));
  // Address and serial match here; the type alone causes the refusal.
  EXPECT_FALSE(live_objects::IsLive(A(), kKeptByOwner, first));
  EXPECT_FALSE(live_objects::IsLive(B(), kDestroyable, first));

  // A new object at the same address is not reached by the old serial.
  live_objects::Serial second = live_objects::RegisterNew(A(), kDestroyable);
  EXPECT_NE(second, first);
  EXPECT_FALSE(live_objects::IsLive(A(), kDestroyable, first));
  EXPECT_TRUE(live_objects::IsLive(A(), kDestroyable, second));

  live_objects::Unregister(A());
  EXPECT_FALSE(live_objects::IsLive(A(), kDestroyable, second));
  live_objects::Unregister(A());  // unknown: ignored
}

TEST_F(LiveObjectsTest, LentObjectsKeepTheirSerialUntilForgotten) {
  live_objects::Serial s = live_objects::Register(A(), kKeptByOwner);
  EXPECT_EQ(live_objects::Register(A(), kKeptByOwner), s);
  EXPECT_TRUE(live_objects::IsLive(A(), kKeptByOwner, s));

  // Another type at the address: a different object, the old one is gone.
  live_objects::Serial other = live_objects::Register(A(), kDestroyable);
  EXPECT_NE(other, s);
  EXPECT_FALSE(live_objects::IsLive(A(), kKeptByOwner, s));

  live_objects::Unregister(A());
  // The entry is gone, so there is no serial to keep: returning to the first type takes a third
  // number instead of reviving s.
  live_objects::Serial again = live_objects::Register(A(), kKeptByOwner);
  EXPECT_NE(again, s);
  EXPECT_NE(again, other);
}

TEST_F(LiveObjectsTest, DestroyRunsTheDestroyerOnceAndOnlyForLiveRegistrations) {
  live_objects::Serial s = live_objects::RegisterNew(A(), kDestroyable);
  live_objects::Destroy(A(), kDestroyable, s + 1000);  // stale serial
  // Returns before the lookup, because kKeptByOwner has no destroyer.
  live_objects::Destroy(A(), kKeptByOwner, s);          // wrong type
  EXPECT_EQ(g_destroyed, 0);
  live_objects::Destroy(A(), kDestroyable, s);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(g_lastDestroyed, A());
  EXPECT_FALSE(live_objects::IsLive(A(), kDestroyable, s));
  live_objects::Destroy(A(), kDestroyable, s);  // a second delete
  EXPECT_EQ(g_destroyed, 1);

  // Objects their owner destroys are never destroyed from Python.
  live_objects::Serial lent = live_objects::Register(B(), kKeptByOwner);
  live_objects::Destroy(B(), kKeptByOwner, lent);
  EXPECT_TRUE(live_objects::IsLive(B(), kKeptByOwner, lent));
}

TEST_F(LiveObjectsTest, DestroyWaitsForTheLastCallInProgress) {
  live_objects::Serial s = live_objects::RegisterNew(A(), kDestroyable);
  // Two calls bring the count to 2, so the test can tell the last leave from an earlier one.
  ASSERT_TRUE(live_objects::EnterCall(A(), kDestroyable, s));
  ASSERT_TRUE(live_objects::EnterCall(A(), kDestroyable, s));
  live_objects::Destroy(A(), kDestroyable, s);
  EXPECT_EQ(g_destroyed, 0);
  // Unreachable at once: no new call starts.
  EXPECT_FALSE(live_objects::IsLive(A(), kDestroyable, s));
  EXPECT_FALSE(live_objects::EnterCall(A(), kDestroyable, s));
  live_objects::LeaveCall(A(), s);
  EXPECT_EQ(g_destroyed, 0);
  live_objects::LeaveCall(A(), s);
  EXPECT_EQ(g_destroyed, 1);
  live_objects::LeaveCall(A(), s);  // unbalanced: ignored
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(LiveObjectsTest, CallsEndingWithoutDestroyLeaveTheObjectLive) {
  live_objects::Serial s = live_objects::RegisterNew(A(), kDestroyable);
  ASSERT_TRUE(live_objects::EnterCall(A(), kDestroyable, s));
  // A refused call adds nothing to the count, so the single LeaveCall below balances the one that
  // succeeded.
  EXPECT_FALSE(live_objects::EnterCall(A(), kKeptByOwner, s));
  live_objects::LeaveCall(A(), s);
  EXPECT_TRUE(live_objects::IsLive(A(), kDestroyable, s));
  EXPECT_EQ(g_destroyed, 0);
}

TEST_F(LiveObjectsTest, OwnerForgettingDuringACallCancelsThePendingDestroy) {
  live_objects::Serial s = live_objects::RegisterNew(A(), kDestroyable);
  ASSERT_TRUE(live_objects::EnterCall(A(), kDestroyable, s));
  live_objects::Destroy(A(), kDestroyable, s);
  live_objects::Unregister(A());  // its owner destroyed it meanwhile
  live_objects::Serial next = live_objects::RegisterNew(A(), kDestroyable);
  // The entry at this address now carries next, so the serial comparison ends this leave before it
  // touches the count.
  live_objects::LeaveCall(A(), s);  // must not touch the new object
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_TRUE(live_objects::IsLive(A(), kDestroyable, next));
}

TEST(LiveObjects, ConcurrentCallsOnOneObjectDestroyItOnce) {
  // Static, so the captureless destroyer can reach it.
  static std::atomic<int> destroyed{0};
  static char object;
  live_objects::SetDestroyer(NativeType::kThumbnailInfoMgr, [](void*) { ++destroyed; });
  live_objects::Serial s = live_objects::RegisterNew(&object, NativeType::kThumbnailInfoMgr);
  std::vector<std::thread> threads;
  std::atomic<int> entered{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (live_objects::EnterCall(&object, NativeType::kThumbnailInfoMgr, s)) {
          ++entered;
          live_objects::LeaveCall(&object, s);
        }
        // Each of the eight threads tries this on its pass 1000. The first finds the entry live
        // and removes or marks it; the other seven are refused, so the destroyer runs once however
        // the calls interleave.
        if (i == 1000) live_objects::Destroy(&object, NativeType::kThumbnailInfoMgr, s);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 1);
  // Certain rather than likely: the first thread to call Destroy has already entered on passes 0
  // to 1000, which makes at least 1001 successes.
  EXPECT_GT(entered, 0);
  EXPECT_FALSE(live_objects::IsLive(&object, NativeType::kThumbnailInfoMgr, s));
  live_objects::SetDestroyer(NativeType::kThumbnailInfoMgr, nullptr);
}

}  // namespace
