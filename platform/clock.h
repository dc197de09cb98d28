// Monotonic millisecond tick count, the stand-in for the system tick counter,
// and sleeping.
#pragma once

#include <cstdint>

namespace platform {

uint32_t TickCountMs();

// Sleeps for at least `ms` milliseconds (signals do not cut it short).
void SleepMs(uint32_t ms);

}  // namespace platform
