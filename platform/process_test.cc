#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/clock.h"

namespace platform {
namespace {

TEST(Process, HostExecutablePathNamesThisBinary) {
  std::string path = HostExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(Process, ThreadIdsAreKernelIds) {
  // gtest runs tests on the main thread, whose kernel id is the process id.
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(getpid()));
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, CurrentThreadId());
}

TEST(Clock, TicksAreMilliseconds) {
  uint32_t start = TickCountMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint32_t elapsed = TickCountMs() - start;
  EXPECT_GE(elapsed, 29u);   // milliseconds, not seconds
  EXPECT_LT(elapsed, 10000u);  // not microseconds either
}

}  // namespace
}  // namespace platform
