#include "platform/process.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::string HostExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    // readlink does not say when it truncated: retry with room to spare.
    path.resize(path.size() * 2);
  }
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

}  // namespace platform
