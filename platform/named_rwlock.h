// Cross-process reader/writer lock over the five named mutexes of one
// database base name: the main mutex and the slots "<base>_0" .. "<base>_3".
// Shared by every thread and process of the same user. Up to four readers
// (one slot each) or one writer (main mutex plus all four slots) hold it.
// The mutexes are owned by threads and recursive for their owner, so a thread
// holding a slot can also take the exclusive lock while no other thread
// holds a slot (two threads that both do so wait for each other for ever).
// A mutex whose owner died (killed, or a thread that ended holding it) is
// taken over by the next waiter, counts as acquired and is released normally.
// All waits are without time-out.
//
// Every process of the user that names the same base name shares the lock:
// the five mutexes live in one memory-mapped file per base name, never
// removed, in a folder only the user can enter: /dev/shm/dbaccess-<uid>,
// or, when another user took that name first, <home>/.dbaccess-locks-<host>
// (home from the password database, not the environment). Every process of
// the user finds the same folder, daemons included; no other user can make
// or spoil an object in it. The slot names are not names of their own: the
// base name "a_0" has a lock of its own, apart from slot 0 of "a". Within a
// process the object is mapped once, so Open after the first is cheap and a
// lock/unlock pair costs a few atomic operations when uncontended. A reader
// that asks again while holding a slot gets that slot again at once.
#pragma once

#include <memory>
#include <string_view>

namespace platform {

class NamedRWLock {
 public:
  // Creates or opens the mutexes of `base_name` (compared exactly, case
  // included); null when neither folder can be used, or the object cannot
  // be created or mapped, or exists but others may open it.
  static std::unique_ptr<NamedRWLock> Open(std::u16string_view base_name);
  virtual ~NamedRWLock() = default;

  // Returns the slot now held (0..3), or -1 when no slot could be taken
  // (only when the shared object was damaged by another program).
  virtual int LockShared() = 0;
  // Releases `slot` if the calling thread holds it; does nothing for -1 or
  // another number outside 0..3.
  virtual void UnlockShared(int slot) = 0;
  // Main mutex, then the four slots; the main mutex stays held, so readers
  // arriving later wait behind a waiting writer.
  virtual void LockExclusive() = 0;
  // Slots 0..3, then the main mutex.
  virtual void UnlockExclusive() = 0;
};

}  // namespace platform
