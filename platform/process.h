// Facts about the running process.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Full path of the host executable (from /proc/self/exe); empty on failure.
std::string HostExecutablePath();

// Kernel thread id of the calling thread.
uint32_t CurrentThreadId();

}  // namespace platform
