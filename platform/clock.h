// Monotonic millisecond tick count, the stand-in for the system tick counter.
#pragma once

#include <cstdint>

namespace platform {

uint32_t TickCountMs();

}  // namespace platform
