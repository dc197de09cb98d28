// Cross-process reader/writer lock over the five named mutexes of one
// database base name: the main mutex and the slots "<base>_0" .. "<base>_3".
// Shared by every thread and process of the same user. Up to four readers
// (one slot each) or one writer (main mutex plus all four slots) hold it.
// The mutexes are owned by threads and recursive for their owner, so a thread
// holding a slot can also take the exclusive lock while no other thread
// holds a slot. A slot whose owner died is taken over and released normally.
// All waits are without time-out.
#pragma once

#include <memory>
#include <string_view>

namespace platform {

class NamedRWLock {
 public:
  // Creates or opens the mutexes of `base_name`; null on failure.
  static std::unique_ptr<NamedRWLock> Open(std::u16string_view base_name);
  virtual ~NamedRWLock() = default;

  // Returns the slot now held (0..3), or -1 when no slot could be taken.
  virtual int LockShared() = 0;
  // Releases `slot`; does nothing for -1.
  virtual void UnlockShared(int slot) = 0;
  virtual void LockExclusive() = 0;
  virtual void UnlockExclusive() = 0;
};

}  // namespace platform
