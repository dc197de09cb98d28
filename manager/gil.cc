/*
 * Holds the state behind the header's exit handling: one flag for the whole process and a mark on
 * the thread that runs the exit.
 */
#include "manager/gil.h"

#include <chrono>
#include <thread>

#include "taskthread/db_access_thread_mgr.h"

namespace gil {
namespace internal {

std::atomic<bool> g_exitBegun{false};

namespace {
thread_local bool t_bRunsExit = false;
}  // namespace

bool StaysOffAfterExit() { return !t_bRunsExit && !IsAnyWorker(); }

void StayOff() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace internal

void BeginExit() {
  internal::t_bRunsExit = true;
  internal::g_exitBegun.store(true, std::memory_order_release);
}

}  // namespace gil
