#include "platform/named_rwlock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/utf.h"

namespace platform {

namespace {

constexpr int kSlotCount = 4;
// Written last by the initialiser; a block without it is initialised again.
constexpr uint32_t kReadyMark = 0x52574C31;
// The layout version is part of the object name, so builds with another
// layout never map this one.
constexpr char kNamePrefix[] = "/dbaccess-rwlock-v1-";
// A holder that dies wakes nobody, so a reader waiting for a free slot looks
// again this often. Releases wake it at once.
constexpr long kDeadHolderRecheckNs = 100L * 1000 * 1000;

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "futex words must be plain 32-bit words");

// Each mutex on its own cache line: readers release different slots at once.
struct alignas(64) SharedMutex {
  pthread_mutex_t m;
};

// The shared-memory object of one base name.
struct SharedBlock {
  alignas(64) std::atomic<uint32_t> ready;
  // Only the holder of `main` ever waits for a slot, so one flag is enough.
  // It is set while that reader sleeps on `release_seq`; releasers then bump
  // the sequence and wake it. A reader killed while waiting leaves the flag
  // set; the next owner of `main` sees the takeover and clears it.
  alignas(64) std::atomic<uint32_t> waiting;
  std::atomic<uint32_t> release_seq;
  SharedMutex main;
  SharedMutex slots[kSlotCount];
};

enum class Took { kHeld, kTakenOver, kBusy, kFailed };

// A mutex whose owner died is made consistent and then counts as held; the
// kernel gives it to us with the dead owner's recursion already dropped.
Took Settle(pthread_mutex_t* mutex, int rc) {
  if (rc == 0) return Took::kHeld;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(mutex);
    return Took::kTakenOver;
  }
  return rc == EBUSY ? Took::kBusy : Took::kFailed;
}

Took Acquire(pthread_mutex_t* mutex) { return Settle(mutex, pthread_mutex_lock(mutex)); }
Took TryAcquire(pthread_mutex_t* mutex) { return Settle(mutex, pthread_mutex_trylock(mutex)); }

bool Held(Took took) { return took == Took::kHeld || took == Took::kTakenOver; }

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  timespec recheck = {0, kDeadHolderRecheckNs};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, &recheck, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Stable across builds and machines, unlike std::hash.
uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// "<prefix><uid>-n-<name>" when the name fits and is a valid file name,
// else "<prefix><uid>-h-<hash of the whole name>-<readable head>". The two
// forms cannot collide.
std::string ObjectName(std::string_view utf8) {
  std::string name = kNamePrefix;
  name += std::to_string(static_cast<unsigned long>(geteuid()));
  constexpr size_t kMaxLength = NAME_MAX + 1;  // the leading '/' is not part of the file name
  const bool plain = utf8.find('/') == std::string_view::npos && utf8.find('\0') == std::string_view::npos;
  if (plain && name.size() + 3 + utf8.size() <= kMaxLength) {
    name += "-n-";
    name += utf8;
    return name;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const uint64_t hash = Fnv1a64(utf8);
  name += "-h-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  name += '-';
  size_t room = kMaxLength - name.size();
  size_t head = utf8.size() < room ? utf8.size() : room;
  // Never cut a UTF-8 sequence in two.
  while (head > 0 && head < utf8.size() && (static_cast<unsigned char>(utf8[head]) & 0xC0) == 0x80) --head;
  for (size_t i = 0; i < head; ++i) name += (utf8[i] == '/' || utf8[i] == '\0') ? '_' : utf8[i];
  return name;
}

bool InitBlock(SharedBlock* block) {
  new (&block->waiting) std::atomic<uint32_t>(0);
  new (&block->release_seq) std::atomic<uint32_t>(0);
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
  ok = ok && pthread_mutex_init(&block->main.m, &attr) == 0;
  for (int i = 0; ok && i < kSlotCount; ++i) ok = pthread_mutex_init(&block->slots[i].m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : m_fd(fd) {}
  ~ScopedFd() {
    if (m_fd >= 0) close(m_fd);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Where the lock objects live. Test hooks may move both places.
struct LockPlaces {
  std::mutex mutex;
  std::string primary_parent = "/dev/shm";
  std::string home;  // empty: the user's home from the password database
};
LockPlaces& Places() {
  static auto* places = new LockPlaces;  // never destroyed: used at exit
  return *places;
}

// True when `path` is a folder (not a link) of `uid` that no one else may
// enter, made when missing. A place another user holds is refused.
bool EnsurePrivateFolder(const std::string& path, uid_t uid) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
      continue;  // look at what is there now, made by us or not
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) return false;
    // Our own folder with a loose mode (an unusual umask) is tightened.
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
  }
  return false;
}

std::string HomeOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return std::string();
  return found->pw_dir;
}

// The folder of this user's lock objects, the same for every process of the
// user whatever its environment: "/dev/shm/dbaccess-<uid>", or, when another
// user took that name first (it stays theirs until the system restarts, so
// every process of ours sees the same), "<home>/.dbaccess-locks-<host>"
// with the home from the password database. Empty when neither can be used.
std::string LockFolder() {
  const uid_t uid = geteuid();
  std::string parent, home;
  {
    std::lock_guard<std::mutex> guard(Places().mutex);
    parent = Places().primary_parent;
    home = Places().home;
  }
  const std::string primary = parent + "/dbaccess-" + std::to_string(static_cast<unsigned long>(uid));
  if (EnsurePrivateFolder(primary, uid)) return primary;
  if (home.empty()) home = HomeOf(uid);
  struct stat st;
  // A home others may write into could have its entries swapped.
  if (home.empty() || lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != uid && st.st_uid != 0) || (st.st_mode & 022) != 0)
    return std::string();
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  // The host keeps machines sharing a network home apart.
  const std::string fallback = home + "/.dbaccess-locks-" + (host[0] ? host : "localhost");
  return EnsurePrivateFolder(fallback, uid) ? fallback : std::string();
}

// The file of the object that serves `object_name`, or empty.
std::string ObjectPath(const std::string& object_name) {
  std::string folder = LockFolder();
  return folder.empty() ? folder : folder + object_name;
}

// Opens (creating if needed) and maps the object. The flock on the object
// serialises initialisation between processes; the kernel drops it when an
// initialiser dies half-way, and the next opener starts over.
SharedBlock* MapBlock(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return nullptr;
  int rc;
  do {
    rc = flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return nullptr;

  struct stat st;
  if (fstat(fd.get(), &st) != 0) return nullptr;
  // Anyone else who could open the object could also wreck the locks.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return nullptr;
  if ((st.st_mode & 0600) != 0600 && fchmod(fd.get(), 0600) != 0) return nullptr;  // a strict umask
  if (st.st_size == 0) {
    if (ftruncate(fd.get(), sizeof(SharedBlock)) != 0) return nullptr;
  } else if (st.st_size < static_cast<off_t>(sizeof(SharedBlock))) {
    return nullptr;
  }

  void* memory = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* block = static_cast<SharedBlock*>(memory);
  if (block->ready.load(std::memory_order_acquire) != kReadyMark) {
    if (!InitBlock(block)) {
      munmap(memory, sizeof(SharedBlock));
      return nullptr;
    }
    block->ready.store(kReadyMark, std::memory_order_release);
  }
  // The mapping keeps the open file alive, so closing the descriptor would
  // not drop the flock.
  flock(fd.get(), LOCK_UN);
  return block;
}

// One mapping per object for the life of the process: reopening a base name
// costs a map lookup. Never destroyed, so locks stay usable during exit.
SharedBlock* BlockFor(const std::string& object_name) {
  static std::mutex* mutex = new std::mutex;
  static auto* blocks = new std::unordered_map<std::string, SharedBlock*>;
  std::lock_guard<std::mutex> guard(*mutex);
  auto it = blocks->find(object_name);
  if (it != blocks->end()) return it->second;
  SharedBlock* block = MapBlock(object_name);
  if (block != nullptr) blocks->emplace(object_name, block);
  return block;
}

// The slots this thread holds as a reader, one entry per lock object (a
// thread seldom reads more than a few files at once).
struct HeldSlot {
  const SharedBlock* block;
  int slot;
  int depth;
};
thread_local std::vector<HeldSlot> t_heldSlots;

HeldSlot* HeldBy(const SharedBlock* block) {
  for (HeldSlot& held : t_heldSlots)
    if (held.block == block) return &held;
  return nullptr;
}

class CNamedRWLock final : public NamedRWLock {
 public:
  explicit CNamedRWLock(SharedBlock* block) : m_pBlock(block) {}

  int LockShared() override {
    // A thread that reads already (a row callback reading again) takes its
    // own slot once more: queueing behind a writer that waits for that very
    // slot would wait for ever.
    if (HeldSlot* held = HeldBy(m_pBlock)) {
      if (pthread_mutex_lock(&m_pBlock->slots[held->slot].m) != 0) return -1;
      ++held->depth;
      return held->slot;
    }
    pthread_mutex_t* main = &m_pBlock->main.m;
    const Took took = Acquire(main);
    if (!Held(took)) return -1;
    if (took == Took::kTakenOver) m_pBlock->waiting.store(0, std::memory_order_relaxed);
    int slot = Sweep();
    if (slot == kAllBusy) slot = WaitForSlot();
    pthread_mutex_unlock(main);
    if (slot < 0) return -1;
    t_heldSlots.push_back({m_pBlock, slot, 1});
    return slot;
  }

  void UnlockShared(int slot) override {
    if (slot < 0 || slot >= kSlotCount) return;
    if (pthread_mutex_unlock(&m_pBlock->slots[slot].m) != 0) return;  // not the owner
    if (HeldSlot* held = HeldBy(m_pBlock); held && held->slot == slot && --held->depth == 0) {
      *held = t_heldSlots.back();
      t_heldSlots.pop_back();
    }
    WakeWaiter();
  }

  void LockExclusive() override {
    // A dead main or slot owner is taken over; a mutex that cannot be locked
    // at all (never the case unless another program corrupts the object)
    // cannot be held by anyone else either, so it is passed over.
    if (Acquire(&m_pBlock->main.m) == Took::kTakenOver) {
      m_pBlock->waiting.store(0, std::memory_order_relaxed);
    }
    for (SharedMutex& slot : m_pBlock->slots) Acquire(&slot.m);
  }

  void UnlockExclusive() override {
    for (SharedMutex& slot : m_pBlock->slots) pthread_mutex_unlock(&slot.m);
    WakeWaiter();
    pthread_mutex_unlock(&m_pBlock->main.m);
  }

 private:
  static constexpr int kAllBusy = -1;
  static constexpr int kNoneUsable = -2;

  // The first slot free (or already ours); kAllBusy, or kNoneUsable when no
  // slot can ever be locked.
  int Sweep() {
    bool any_busy = false;
    for (int i = 0; i < kSlotCount; ++i) {
      const Took took = TryAcquire(&m_pBlock->slots[i].m);
      if (Held(took)) return i;
      any_busy = any_busy || took == Took::kBusy;
    }
    return any_busy ? kAllBusy : kNoneUsable;
  }

  // Called with `main` held. Pairs with WakeWaiter: either the releaser sees
  // `waiting` and bumps the sequence, or our next sweep sees its release.
  int WaitForSlot() {
    m_pBlock->waiting.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (;;) {
      const uint32_t seen = m_pBlock->release_seq.load(std::memory_order_acquire);
      const int slot = Sweep();
      if (slot != kAllBusy) {
        m_pBlock->waiting.store(0, std::memory_order_relaxed);
        return slot;
      }
      FutexWait(&m_pBlock->release_seq, seen);
    }
  }

  void WakeWaiter() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_pBlock->waiting.load(std::memory_order_relaxed) == 0) return;
    m_pBlock->release_seq.fetch_add(1, std::memory_order_release);
    FutexWakeAll(&m_pBlock->release_seq);
  }

  SharedBlock* const m_pBlock;  // mapped until the process ends
};

}  // namespace

std::unique_ptr<NamedRWLock> NamedRWLock::Open(std::u16string_view base_name) {
  const std::string path = ObjectPath(ObjectName(Utf16ToUtf8(base_name)));
  if (path.empty()) return nullptr;
  SharedBlock* block = BlockFor(path);
  if (block == nullptr) return nullptr;
  return std::unique_ptr<NamedRWLock>(new (std::nothrow) CNamedRWLock(block));
}

// For tests: the shared-memory object name that serves `base_name`.
std::string TEST_NamedRWLockObjectName(std::u16string_view base_name) {
  return ObjectName(Utf16ToUtf8(base_name));
}

// For tests: the file that serves `base_name` now (empty when none can).
std::string TEST_NamedRWLockObjectPath(std::u16string_view base_name) {
  return ObjectPath(ObjectName(Utf16ToUtf8(base_name)));
}

// For tests: look for the folder under `primary_parent` instead of /dev/shm,
// and take `home` as the user's home (empty: the password database's).
void TEST_SetNamedRWLockPlaces(const std::string& primary_parent, const std::string& home) {
  std::lock_guard<std::mutex> guard(Places().mutex);
  Places().primary_parent = primary_parent;
  Places().home = home;
}

}  // namespace platform
