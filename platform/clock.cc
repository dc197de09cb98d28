#include "platform/clock.h"

#include <time.h>

namespace platform {

// Wraps after about 49.7 days, like the system tick counter it stands in for;
// callers only take differences.
uint32_t TickCountMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace platform
