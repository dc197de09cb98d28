/*
 * Tests the lock between real processes: the test binary starts itself again as a child. A static
 * initialiser spots the child switch before main, runs a command loop or a stress run, and exits.
 * In the parent, `Child` sends one-letter commands through a pipe and reads the answers; no answer
 * within a short time counts as waiting for the lock. A command child works on one thread, which
 * owns the mutexes, so killing it leaves them with a dead owner. The stress test shares counters
 * through mapped memory instead and looks for broken invariants.
 */
#include "platform/named_rwlock.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf.h"

// Passed on to each child, so the variable that moves the lock's places reaches it too.
extern char** environ;

namespace platform {
// Defined beside the lock but not declared in its header, so these must match the definitions
// exactly or the link fails.
std::string TEST_NamedRWLockObjectName(std::u16string_view base_name);
std::string TEST_NamedRWLockObjectPath(std::u16string_view base_name);
void TEST_SetNamedRWLockPlaces(const std::string& primary_parent, const std::string& home);
}  // namespace platform

namespace {

using platform::NamedRWLock;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The test binary runs itself with this switch to get a second process.
constexpr char kChildSwitch[] = "--named-rwlock-child";
// Only to fail a hung test; nothing here is timed.
constexpr int kHangMs = 30000;
// A lock not granted within this long is taken to be waiting.
constexpr int kWaitingMs = 300;

// ---- Child side -----------------------------------------------------------

void WriteLine(const std::string& line) {
  // Written straight to the descriptor in one call. Buffered output would sit unseen in the child,
  // and _exit would drop it.
  std::string out = line + "\n";
  ssize_t ignored = write(1, out.data(), out.size());
  (void)ignored;
}

// Reads commands from stdin, one per line, and answers each when done:
//   S -> "S <slot>"   U <slot> -> "U"   X -> "X"   x -> "x"
int RunCommandChild(const std::string& name) {
  std::unique_ptr<NamedRWLock> lock = NamedRWLock::Open(Utf8ToUtf16(name));
  if (!lock) {
    WriteLine("E");
    return 1;
  }
  WriteLine("R");
  char line[64];
  // Commands run one after another on this thread, the owner of whatever they lock, so `S` then
  // `X` nests. A command that blocks sends no answer, which is what the parent watches for. End of
  // input ends the loop.
  while (fgets(line, sizeof line, stdin) != nullptr) {
    switch (line[0]) {
      case 'S':
        WriteLine("S " + std::to_string(lock->LockShared()));
        break;
      case 'U':
        lock->UnlockShared(atoi(line + 1));
        WriteLine("U");
        break;
      case 'X':
        lock->LockExclusive();
        WriteLine("X");
        break;
      case 'x':
        lock->UnlockExclusive();
        WriteLine("x");
        break;
      default:
        WriteLine("?");
    }
  }
  return 0;
}

// Lives in a memfd shared by the stress children.
struct StressCounters {
  std::atomic<int> readers;
  std::atomic<int> writers;
  std::atomic<int> max_readers;
  std::atomic<int> violations;
  std::atomic<int> slot_in_use[4];
};

// Takes the lock at random, one time in five on average as a writer, and checks the shared
// counters while holding it. A broken rule is counted rather than reported, since this process has
// no test runner.
void StressThread(const std::string& name, StressCounters* counters, int iterations, unsigned seed) {
  std::unique_ptr<NamedRWLock> lock = NamedRWLock::Open(Utf8ToUtf16(name));
  if (!lock) {
    counters->violations.fetch_add(1);
    return;
  }
  std::minstd_rand rng(seed);
  for (int i = 0; i < iterations; ++i) {
    if (rng() % 5 == 0) {
      lock->LockExclusive();
      // fetch_add returns the count before the addition, so anything but 0 means another writer is
      // inside.
      if (counters->writers.fetch_add(1) != 0) counters->violations.fetch_add(1);
      if (counters->readers.load() != 0) counters->violations.fetch_add(1);
      // Gives other threads a chance to run while the lock is held, so that a failure to exclude
      // them shows up.
      sched_yield();
      counters->writers.fetch_sub(1);
      lock->UnlockExclusive();
    } else {
      int slot = lock->LockShared();
      if (slot < 0 || slot > 3) {
        counters->violations.fetch_add(1);
        continue;
      }
      // The flag was 1 already if two readers were given the same slot.
      if (counters->slot_in_use[slot].exchange(1) != 0) counters->violations.fetch_add(1);
      int now = counters->readers.fetch_add(1) + 1;
      if (counters->writers.load() != 0) counters->violations.fetch_add(1);
      int seen = counters->max_readers.load();
      // Raises the maximum to `now`. A failed exchange reloads `seen`, so the loop stops once
      // another thread has stored a value at least as high.
      while (now > seen && !counters->max_readers.compare_exchange_weak(seen, now)) {
      }
      for (int y = 0; y < 3; ++y) sched_yield();
      // The counters go down before the unlock; the other way round, a writer let in at once could
      // still see this reader and count a false violation.
      counters->readers.fetch_sub(1);
      counters->slot_in_use[slot].store(0);
      lock->UnlockShared(slot);
    }
  }
}

int RunStressChild(const std::string& name, int fd, int threads, int iterations, unsigned seed) {
  void* memory = mmap(nullptr, sizeof(StressCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return 2;
  auto* counters = static_cast<StressCounters*>(memory);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The products are 31 apart, so with three threads no two share a seed: seed 1 gives 31 to 33,
    // seed 2 gives 62 to 64.
    workers.emplace_back(StressThread, name, counters, iterations, seed * 31 + t);
  }
  for (std::thread& worker : workers) worker.join();
  return 0;
}

// Reads the arguments from /proc because the caller runs before main, without argc and argv. Each
// one ends in a zero byte, so `a`, zero, `b`, zero gives two strings, and an empty argument is
// kept as an empty string.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Runs before main so a child never enters the test runner.
// Set by tests that move the lock's places, so their children look there too.
constexpr char kPlacesVariable[] = "RWLOCK_TEST_PLACES";

// Initialising this constant runs the child. In a normal test run it is false and main follows;
// with the child switch and enough arguments, each path ends in _exit, so neither main nor static
// destructors run. The lock's own state is made on first use, so it is ready this early.
[[maybe_unused]] const bool kIsChild = [] {
  std::vector<std::string> args = OwnArguments();
  if (args.size() < 4 || args[1] != kChildSwitch) return false;
  if (const char* places = getenv(kPlacesVariable)) {
    std::string both = places;
    // The value is the shared-memory parent, a bar, then the home, as the fixture's SetUp writes
    // it.
    size_t bar = both.find('|');
    platform::TEST_SetNamedRWLockPlaces(both.substr(0, bar), both.substr(bar + 1));
  }
  if (args[2] == "cmd") _exit(RunCommandChild(args[3]));
  // Eight with the program and switch: mode, name, descriptor, threads, iterations and seed
  // follow.
  if (args[2] == "stress" && args.size() == 8) {
    _exit(RunStressChild(args[3], atoi(args[4].c_str()), atoi(args[5].c_str()), atoi(args[6].c_str()),
                         static_cast<unsigned>(atoi(args[7].c_str()))));
  }
  _exit(3);
}();

// ---- Parent side ----------------------------------------------------------

// A base name unique to this run whose object is removed afterwards.
class ScopedName {
 public:
  // Without a name it makes one from the process id and a counter, such as `rwlock-test-1234-1`,
  // so runs side by side and tests in one run do not share a lock.
  explicit ScopedName(std::u16string name = u"") {
    static int counter = 0;
    if (name.empty()) {
      name = Utf8ToUtf16("rwlock-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    }
    m_name = std::move(name);
  }
  // The path is worked out at this moment, so the object must go out of scope while the lock's
  // places are still those it was opened under.
  ~ScopedName() { unlink(platform::TEST_NamedRWLockObjectPath(m_name).c_str()); }
  const std::u16string& wide() const { return m_name; }
  std::string utf8() const { return Utf16ToUtf8(m_name); }

 private:
  std::u16string m_name;
};

class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    // The first child of a group clears the hang mark left by an earlier test; while other
    // children live, a new one leaves the mark alone.
    if (s_live++ == 0) s_hung = false;
    // Writing to a child that has died must fail quietly, not end the whole test run.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    // Close-on-exec keeps these ends out of children started later. The copies made on descriptors
    // 0 and 1 below do not carry the flag, so the child keeps those two.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> all = {"/proc/self/exe", kChildSwitch};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into `all`, which must not change until the spawn is done.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "posix_spawn failed";
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here so that its death shows as end of file on the reading pipe,
    // not as silence.
    close(to_child[0]);
    close(from_child[1]);
    m_in = to_child[1];
    m_out = from_child[0];
  }

  // A child serving commands on the lock of `name`, ready to take them.
  static std::unique_ptr<Child> Locker(const ScopedName& name) {
    auto child = std::make_unique<Child>(std::vector<std::string>{"cmd", name.utf8()});
    EXPECT_EQ(child->Finish(), "R");
    return child;
  }

  ~Child() {
    --s_live;
    Kill();
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
  }

  void Send(const std::string& command) {
    std::string line = command + "\n";
    ssize_t ignored = write(m_in, line.data(), line.size());
    (void)ignored;
  }

  // The next line the child writes, or nothing within `timeout_ms`.
  std::optional<std::string> Reply(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // A read may bring half a line or several, so look in the buffer before polling; what
      // follows the newline stays for the next call.
      size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd = {m_out, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = read(m_out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;  // the child is gone
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Runs `command` and returns its answer; "hung" when none comes.
  std::string Do(const std::string& command) {
    Send(command);
    return Finish();
  }
  // After one hang the rest of the test fails at once instead of waiting again.
  std::string Finish() {
    if (s_hung) return "hung";
    std::optional<std::string> reply = Reply(kHangMs);
    s_hung = !reply.has_value();
    return reply.value_or("hung");
  }
  // True when the command sent last has not been answered yet.
  bool Waiting() { return !Reply(kWaitingMs).has_value(); }

  int Shared() {
    std::string reply = Do("S");
    if (reply.rfind("S ", 0) != 0) {
      ADD_FAILURE() << "LockShared answered " << reply;
      return -1;
    }
    return atoi(reply.c_str() + 2);
  }

  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status;
    // Reaps the child, so it has really ended when the next step relies on its mutexes having no
    // live owner.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  // Exit status once the child ends by itself; -1 when it hangs.
  int Wait(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        // Already reaped, so the destructor must not signal this number, which the system may give
        // to another process.
        m_pid = -1;
        // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137, apart
        // from the codes 0 to 3 used here.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  static inline int s_live = 0;
  // Shared by the children of a test: once one hangs, the others report `hung` without waiting.
  static inline bool s_hung = false;

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

// Four readers in four processes hold the four slots at once; then a writer
// gets the lock. Shows that nothing is left held.
void ExpectLockFullyUsable(const ScopedName& name) {
  std::vector<std::unique_ptr<Child>> readers;
  std::set<int> slots;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(Child::Locker(name));
    slots.insert(readers.back()->Shared());
  }
  EXPECT_EQ(slots, (std::set<int>{0, 1, 2, 3}));
  auto writer = Child::Locker(name);
  writer->Send("X");
  EXPECT_TRUE(writer->Waiting());
  int slot = 0;
  for (int taken : slots) {
    // A reader takes the first free slot, so the reader at index 2 holds slot 2, and counting
    // through the sorted set pairs each reader with its own slot.
    EXPECT_EQ(readers[slot]->Do("U " + std::to_string(taken)), "U");
    ++slot;
  }
  EXPECT_EQ(writer->Finish(), "X");
  EXPECT_EQ(writer->Do("x"), "x");
}

TEST(NamedRWLock, FourReadersOverlapAndAFifthWaitsForAFreeSlot) {
  ScopedName name;
  std::vector<std::unique_ptr<Child>> readers;
  std::vector<int> slots;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(Child::Locker(name));
    slots.push_back(readers.back()->Shared());
  }
  EXPECT_EQ(std::set<int>(slots.begin(), slots.end()), (std::set<int>{0, 1, 2, 3}));

  auto fifth = Child::Locker(name);
  fifth->Send("S");
  EXPECT_TRUE(fifth->Waiting());
  EXPECT_EQ(readers[2]->Do("U " + std::to_string(slots[2])), "U");
  EXPECT_EQ(fifth->Finish(), "S " + std::to_string(slots[2]));

  // The waiting reader held the main mutex; a writer now gets in after the rest leave.
  auto writer = Child::Locker(name);
  writer->Send("X");
  EXPECT_TRUE(writer->Waiting());
  for (int i : {0, 1, 3}) EXPECT_EQ(readers[i]->Do("U " + std::to_string(slots[i])), "U");
  EXPECT_TRUE(writer->Waiting());
  EXPECT_EQ(fifth->Do("U " + std::to_string(slots[2])), "U");
  EXPECT_EQ(writer->Finish(), "X");
}

TEST(NamedRWLock, WriterExcludesReadersAndOtherWriters) {
  ScopedName name;
  auto writer = Child::Locker(name);
  EXPECT_EQ(writer->Do("X"), "X");
  auto reader = Child::Locker(name);
  auto other_writer = Child::Locker(name);
  reader->Send("S");
  other_writer->Send("X");
  EXPECT_TRUE(reader->Waiting());
  EXPECT_TRUE(other_writer->Waiting());

  EXPECT_EQ(writer->Do("x"), "x");
  // Both now compete for the main mutex; whichever wins, the other waits for it.
  std::optional<std::string> first;
  Child* winner = nullptr;
  Child* loser = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  while (!first && std::chrono::steady_clock::now() < deadline) {
    // Which waiter wins is open, so both are asked in turn for 20 ms each until one answers.
    if ((first = reader->Reply(20))) {
      winner = reader.get();
      loser = other_writer.get();
    } else if ((first = other_writer->Reply(20))) {
      winner = other_writer.get();
      loser = reader.get();
    }
  }
  ASSERT_TRUE(first.has_value()) << "neither waiter got the lock";
  EXPECT_TRUE(loser->Waiting());
  if (winner == reader.get()) {
    EXPECT_EQ(*first, "S 0");
    EXPECT_EQ(reader->Do("U 0"), "U");
    EXPECT_EQ(other_writer->Finish(), "X");
  } else {
    EXPECT_EQ(*first, "X");
    EXPECT_EQ(other_writer->Do("x"), "x");
    EXPECT_EQ(reader->Finish(), "S 0");
  }
}

TEST(NamedRWLock, WaitingWriterHoldsOffNewReaders) {
  ScopedName name;
  auto first = Child::Locker(name);
  auto second = Child::Locker(name);
  int first_slot = first->Shared();
  int second_slot = second->Shared();
  EXPECT_NE(first_slot, second_slot);

  auto writer = Child::Locker(name);
  writer->Send("X");
  EXPECT_TRUE(writer->Waiting());
  auto late_reader = Child::Locker(name);
  late_reader->Send("S");
  // The writer already holds the main mutex while it waits for a slot, and a new reader must pass
  // that mutex first.
  EXPECT_TRUE(late_reader->Waiting()) << "two slots are free, yet the writer came first";

  EXPECT_EQ(first->Do("U " + std::to_string(first_slot)), "U");
  // The writer takes the slots in order: it now has slot 0 and waits for slot 1.
  EXPECT_TRUE(writer->Waiting());
  EXPECT_EQ(second->Do("U " + std::to_string(second_slot)), "U");
  EXPECT_EQ(writer->Finish(), "X");
  EXPECT_TRUE(late_reader->Waiting());
  EXPECT_EQ(writer->Do("x"), "x");
  EXPECT_EQ(late_reader->Finish(), "S 0");
}

TEST(NamedRWLock, ReaderReadsAgainWhileAWriterWaits) {
  ScopedName name;
  auto reader = Child::Locker(name);
  int slot = reader->Shared();
  ASSERT_GE(slot, 0);
  auto writer = Child::Locker(name);
  writer->Send("X");
  EXPECT_TRUE(writer->Waiting());
  // A row callback reading again: its own slot, not a place behind the writer.
  EXPECT_EQ(reader->Do("S"), "S " + std::to_string(slot));
  EXPECT_EQ(reader->Do("U " + std::to_string(slot)), "U");
  EXPECT_TRUE(writer->Waiting()) << "the outer read still holds the slot";
  EXPECT_EQ(reader->Do("U " + std::to_string(slot)), "U");
  EXPECT_EQ(writer->Finish(), "X");
}

TEST(NamedRWLock, SlotHolderTakesTheExclusiveLockWhenAlone) {
  ScopedName name;
  auto holder = Child::Locker(name);
  int slot = holder->Shared();
  ASSERT_GE(slot, 0);
  EXPECT_EQ(holder->Do("X"), "X");
  // Nested further: a shared lock inside the exclusive one, a second exclusive.
  int inner = holder->Shared();
  // The thread already reads, so it gets its own slot again. The holder's count on that slot runs
  // 1 (S), 2 (X), 3 (S), 4 (X), then 3 (x), 2 (U), 1 (x), and the last U brings it to 0.
  EXPECT_GE(inner, 0);
  EXPECT_EQ(holder->Do("X"), "X");
  EXPECT_EQ(holder->Do("x"), "x");
  EXPECT_EQ(holder->Do("U " + std::to_string(inner)), "U");

  auto reader = Child::Locker(name);
  reader->Send("S");
  EXPECT_TRUE(reader->Waiting());
  EXPECT_EQ(holder->Do("x"), "x");
  // The holder still has its own slot; the other three are free again.
  std::string got = reader->Finish();
  EXPECT_NE(got, "S " + std::to_string(slot));
  EXPECT_NE(got, "hung");

  auto writer = Child::Locker(name);
  writer->Send("X");
  EXPECT_TRUE(writer->Waiting());
  EXPECT_EQ(reader->Do("U " + got.substr(2)), "U");
  EXPECT_TRUE(writer->Waiting()) << "the holder's slot was released with the exclusive lock";
  EXPECT_EQ(holder->Do("U " + std::to_string(slot)), "U");
  EXPECT_EQ(writer->Finish(), "X");
}

TEST(NamedRWLock, SlotHolderWaitsForExclusiveWhileAnotherReaderHoldsASlot) {
  ScopedName name;
  auto holder = Child::Locker(name);
  auto other = Child::Locker(name);
  int slot = holder->Shared();
  int other_slot = other->Shared();
  holder->Send("X");
  // The holder passes its own slot by recursion and stops at the other reader's, keeping the main
  // mutex.
  EXPECT_TRUE(holder->Waiting());
  EXPECT_EQ(other->Do("U " + std::to_string(other_slot)), "U");
  EXPECT_EQ(holder->Finish(), "X");
  EXPECT_EQ(holder->Do("x"), "x");
  EXPECT_EQ(holder->Do("U " + std::to_string(slot)), "U");
  ExpectLockFullyUsable(name);
}

TEST(NamedRWLock, UnlockSharedOfASlotNotHeldReleasesNothing) {
  ScopedName name;
  auto holder = Child::Locker(name);
  int slot = holder->Shared();
  auto writer = Child::Locker(name);
  writer->Send("X");
  EXPECT_TRUE(writer->Waiting());

  // Another process, a slot number out of range, and this thread, which never held it.
  auto stranger = Child::Locker(name);
  // The answer is `U` whatever happened. The unlock fails for a thread that is not the owner, so
  // the writer below must still be waiting.
  EXPECT_EQ(stranger->Do("U " + std::to_string(slot)), "U");
  EXPECT_EQ(stranger->Do("U -1"), "U");
  EXPECT_EQ(stranger->Do("U 4"), "U");
  std::unique_ptr<NamedRWLock> lock = NamedRWLock::Open(name.wide());
  ASSERT_TRUE(lock);
  lock->UnlockShared(slot);
  lock->UnlockShared(-1);
  EXPECT_TRUE(writer->Waiting());

  EXPECT_EQ(holder->Do("U " + std::to_string(slot)), "U");
  EXPECT_EQ(writer->Finish(), "X");
}

// A process killed while it holds the lock in some way; the next users must not notice.
TEST(NamedRWLock, HolderKilledWithSigkillDoesNotBlockTheNextUser) {
  struct Case {
    const char* what;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"one slot", {"S"}},
      {"one slot taken twice", {"S", "S"}},
      {"the exclusive lock", {"X"}},
      {"the exclusive lock taken twice", {"X", "X"}},
      {"a slot and then the exclusive lock", {"S", "X"}},
  };
  for (const Case& c : cases) {
    // Readers and writers take a dead owner's mutex over on different paths.
    for (bool writer_first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (writer_first ? ", then a writer" : ", then readers"));
      ScopedName name;
      auto victim = Child::Locker(name);
      for (const std::string& command : c.commands) EXPECT_NE(victim->Do(command), "hung");
      victim->Kill();
      // A writer meets a slot's dead owner in a blocking lock, a reader in a try-lock while it
      // searches the slots.
      if (writer_first) {
        auto writer = Child::Locker(name);
        EXPECT_EQ(writer->Do("X"), "X");
        EXPECT_EQ(writer->Do("x"), "x");
      }
      ExpectLockFullyUsable(name);
    }
  }
}

TEST(NamedRWLock, WaiterKilledWithSigkillDoesNotBlockTheNextUser) {
  {
    SCOPED_TRACE("a reader waiting for a slot, holding the main mutex");
    ScopedName name;
    std::vector<std::unique_ptr<Child>> readers;
    std::vector<int> slots;
    for (int i = 0; i < 4; ++i) {
      readers.push_back(Child::Locker(name));
      slots.push_back(readers.back()->Shared());
    }
    auto victim = Child::Locker(name);
    victim->Send("S");
    EXPECT_TRUE(victim->Waiting());
    // It dies with the main mutex held and the `waiting` flag set. The next reader takes the mutex
    // over, clears the flag and then finds the slot released below.
    victim->Kill();
    EXPECT_EQ(readers[1]->Do("U " + std::to_string(slots[1])), "U");
    auto next = Child::Locker(name);
    EXPECT_EQ(next->Shared(), slots[1]);
    EXPECT_EQ(next->Do("U " + std::to_string(slots[1])), "U");
    for (int i : {0, 2, 3}) EXPECT_EQ(readers[i]->Do("U " + std::to_string(slots[i])), "U");
    ExpectLockFullyUsable(name);
  }
  {
    SCOPED_TRACE("a writer waiting for the last slot, holding the others");
    ScopedName name;
    auto reader = Child::Locker(name);
    int slot = reader->Shared();
    auto victim = Child::Locker(name);
    victim->Send("X");
    EXPECT_TRUE(victim->Waiting());
    victim->Kill();
    auto writer = Child::Locker(name);
    writer->Send("X");
    EXPECT_TRUE(writer->Waiting());
    EXPECT_EQ(reader->Do("U " + std::to_string(slot)), "U");
    EXPECT_EQ(writer->Finish(), "X");
    EXPECT_EQ(writer->Do("x"), "x");
    ExpectLockFullyUsable(name);
  }
}

TEST(NamedRWLock, SlotOfAKilledHolderGoesToTheReaderWaitingForIt) {
  ScopedName name;
  std::vector<std::unique_ptr<Child>> readers;
  std::vector<int> slots;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(Child::Locker(name));
    slots.push_back(readers.back()->Shared());
  }
  auto waiter = Child::Locker(name);
  waiter->Send("S");
  EXPECT_TRUE(waiter->Waiting());
  // A dead holder wakes nobody, so the waiter finds the slot when its timed sleep of 100 ms ends
  // and it tries the slots again.
  readers[3]->Kill();
  EXPECT_EQ(waiter->Finish(), "S " + std::to_string(slots[3]));
  EXPECT_EQ(waiter->Do("U " + std::to_string(slots[3])), "U");
  for (int i : {0, 1, 2}) EXPECT_EQ(readers[i]->Do("U " + std::to_string(slots[i])), "U");
  ExpectLockFullyUsable(name);
}

TEST(NamedRWLock, WriterWaitingForAKilledReaderGetsTheLock) {
  ScopedName name;
  auto reader = Child::Locker(name);
  EXPECT_GE(reader->Shared(), 0);
  auto writer = Child::Locker(name);
  writer->Send("X");
  EXPECT_TRUE(writer->Waiting());
  // Unlike a waiting reader, the writer is blocked inside the slot mutex itself, and the kernel
  // hands a robust mutex over when its owner dies.
  reader->Kill();
  EXPECT_EQ(writer->Finish(), "X");
  EXPECT_EQ(writer->Do("x"), "x");
  ExpectLockFullyUsable(name);
}

std::u16string Repeat(std::u16string_view piece, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(NamedRWLock, NamesOf300CharactersWork) {
  const std::u16string long_names[] = {
      Repeat(u"a", 300),
      Repeat(u"\u00e9", 300),            // 600 bytes of UTF-8
      Repeat(u"\u6f22", 299) + u"x",     // 900 bytes
      Repeat(u"ab/", 100),               // not a valid file name either
  };
  const std::u16string tag = Utf8ToUtf16(std::to_string(getpid()) + "-");
  for (const std::u16string& pattern : long_names) {
    // The tag replaces as many characters as it has, so the length stays 300: with process id
    // 1234, five for the tag and 295 of the pattern.
    const std::u16string long_name = tag + pattern.substr(tag.size());
    ASSERT_EQ(long_name.size(), 300u);
    SCOPED_TRACE(Utf16ToUtf8(long_name));
    ScopedName name(long_name);
    ScopedName sibling(long_name.substr(0, 299) + u"y");  // differs only in the last character
    auto writer = Child::Locker(name);
    auto other = Child::Locker(name);
    auto sibling_writer = Child::Locker(sibling);
    EXPECT_EQ(writer->Do("X"), "X");
    other->Send("X");
    EXPECT_TRUE(other->Waiting());
    // These names are too long to appear whole in the object name; the hash of the full name is
    // what keeps the sibling's lock apart.
    EXPECT_EQ(sibling_writer->Do("X"), "X");
    EXPECT_EQ(writer->Do("x"), "x");
    EXPECT_EQ(other->Finish(), "X");
    EXPECT_EQ(other->Do("x"), "x");
    EXPECT_EQ(sibling_writer->Do("x"), "x");
  }
}

TEST(NamedRWLock, DifferentBaseNamesDoNotBlockEachOther) {
  const std::pair<std::u16string, std::u16string> pairs[] = {
      {u"proj", u"proj2"},
      {u"proj", u"Proj"},    // mutex names are case-sensitive
      {u"proj", u"proj_0"},  // a slot name of one base is not the main mutex of another
      {u"a/b", u"a_b"},      // names shortened by hash stay apart from plain ones
      {u"", u"x"},
  };
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(Utf16ToUtf8(first) + " / " + Utf16ToUtf8(second));
    std::string tag = "-" + std::to_string(getpid());
    // The process id goes at the end, so the names still begin as in the table, and the empty name
    // becomes one like `-1234` instead of being replaced by a default.
    ScopedName a(first + Utf8ToUtf16(tag));
    ScopedName b(second + Utf8ToUtf16(tag));
    auto holder = Child::Locker(a);
    EXPECT_EQ(holder->Do("X"), "X");
    auto other = Child::Locker(b);
    EXPECT_EQ(other->Do("X"), "X");
    EXPECT_EQ(other->Do("x"), "x");
    int slot = other->Shared();
    EXPECT_GE(slot, 0);
    EXPECT_EQ(other->Do("U " + std::to_string(slot)), "U");
  }
}

TEST(NamedRWLock, ObjectNamesFitTheSystemAndStayApart) {
  // Covers both forms of object name: short valid ones are used as they are, long ones and those
  // with a slash or a zero byte are hashed. The explicit length 3 keeps the zero byte in the
  // string.
  const std::u16string names[] = {
      u"proj", u"proj_0", u"", Repeat(u"a", 300), Repeat(u"a", 299) + u"b", Repeat(u"\u00e9", 300),
      u"a/b", u"a_b", std::u16string(u"a\0b", 3), u"a",
  };
  std::set<std::string> seen;
  const std::string uid = std::to_string(geteuid());
  for (const std::u16string& name : names) {
    std::string object = platform::TEST_NamedRWLockObjectName(name);
    SCOPED_TRACE(object);
    EXPECT_LE(object.size(), 256u);  // a file name of at most NAME_MAX after the '/
    EXPECT_EQ(object[0], '/');
    EXPECT_EQ(object.find('/', 1), std::string::npos);
    EXPECT_EQ(object.find('\0'), std::string::npos);
    EXPECT_NE(object.find("-" + uid + "-"), std::string::npos);
    EXPECT_EQ(object, platform::TEST_NamedRWLockObjectName(name));
    EXPECT_TRUE(seen.insert(object).second) << "two base names share an object";
  }
}

TEST(NamedRWLock, ObjectIsPrivateToTheUser) {
  ScopedName name;
  // Opening creates the file whose mode and owner are checked below; it stays after the lock
  // object is gone.
  ASSERT_TRUE(NamedRWLock::Open(name.wide()));
  std::string path = platform::TEST_NamedRWLockObjectPath(name.wide());
  const std::string folder = "/dev/shm/dbaccess-" + std::to_string(geteuid());
  EXPECT_EQ(path, folder + platform::TEST_NamedRWLockObjectName(name.wide()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(NamedRWLock, RefusesAnObjectOthersCouldOpen) {
  ScopedName name;
  // Working out the path also makes the private folder, so the exclusive create below has a place
  // to put the file.
  std::string path = platform::TEST_NamedRWLockObjectPath(name.wide());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Set by fchmod because it ignores the umask. The file is still ours, so the loose mode alone
  // must cause the refusal.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  close(fd);
  EXPECT_FALSE(NamedRWLock::Open(name.wide()));
}

TEST(NamedRWLock, ObjectLeftEmptyByADeadCreatorIsInitialised) {
  ScopedName name;
  std::string path = platform::TEST_NamedRWLockObjectPath(name.wide());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  // The first child to open the empty file sizes it and sets up the mutexes; the rest find the
  // ready mark.
  ExpectLockFullyUsable(name);
}

// Another user who makes an object under the name a user's lock once had in
// the shared /dev/shm cannot keep that user from opening the lock.
TEST(NamedRWLock, ObjectOfAnotherUserUnderTheSharedNameIsNoObstacle) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another owner needs root";
  ScopedName name;
  const std::string squatted = "/dev/shm" + platform::TEST_NamedRWLockObjectName(name.wide());
  int fd = open(squatted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 54321, 54321), 0);
  close(fd);
  EXPECT_TRUE(NamedRWLock::Open(name.wide()));
  // ScopedName removes only the object in the user's folder, so this file is removed by hand.
  unlink(squatted.c_str());
}

// The places of the folder, moved below a test folder; restored afterwards.
class LockPlacesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rwlock-places-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_shm = m_root + "/shm";
    m_home = m_root + "/home";
    ASSERT_EQ(mkdir(m_shm.c_str(), 01777), 0);
    // mkdir's mode is cut by the umask, 022 turning 01777 into 01755, so it is set again.
    ASSERT_EQ(chmod(m_shm.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0);
    platform::TEST_SetNamedRWLockPlaces(m_shm, m_home);
    // The call above moves the places in this process only; children read them from the
    // environment.
    setenv(kPlacesVariable, (m_shm + "|" + m_home).c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kPlacesVariable);
    // The places are global to the process, and later tests expect the real ones.
    platform::TEST_SetNamedRWLockPlaces("/dev/shm", "");
    std::string command = "rm -rf '" + m_root + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  // Has to follow the naming in LockFolder, since tests compare whole paths.
  std::string Primary() const { return m_shm + "/dbaccess-" + std::to_string(geteuid()); }
  std::string Fallback() const {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return m_home + "/.dbaccess-locks-" + host;
  }
  // Takes `path` as another user would: owned by them.
  static void GiveAway(const std::string& path) { ASSERT_EQ(lchown(path.c_str(), 54321, 54321), 0); }

  // This process and a child exclude each other through the lock.
  static void ExpectSharedWithAChild(const ScopedName& name) {
    std::unique_ptr<NamedRWLock> lock = NamedRWLock::Open(name.wide());
    ASSERT_TRUE(lock);
    // Held here first, so the child must come up against the main mutex; any slot will do once it
    // is released.
    lock->LockExclusive();
    auto child = Child::Locker(name);
    child->Send("S");
    EXPECT_TRUE(child->Waiting());
    lock->UnlockExclusive();
    EXPECT_EQ(child->Finish().substr(0, 2), "S ");
  }

  std::string m_root, m_shm, m_home;
};

TEST_F(LockPlacesTest, FolderIsMadeWhereEveryProcessLooks) {
  ScopedName name;
  ASSERT_TRUE(NamedRWLock::Open(name.wide()));
  EXPECT_EQ(platform::TEST_NamedRWLockObjectPath(name.wide()),
            Primary() + platform::TEST_NamedRWLockObjectName(name.wide()));
  // Another process finds and shares it.
  ExpectSharedWithAChild(name);
}

// The folder's name taken by another user (a folder, a file or a link):
// the lock goes to the user's home instead, for every process alike.
TEST_F(LockPlacesTest, FolderTakenByAnotherUserMovesTheLockHome) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another owner needs root";
  struct Case {
    const char* name;
    void (*take)(const std::string& path, const std::string& root);
  } cases[] = {
      {"folder", [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
         GiveAway(path);
       }},
      {"file", [](const std::string& path, const std::string&) {
         int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
         ASSERT_GE(fd, 0);
         close(fd);
         GiveAway(path);
       }},
      {"link to a folder of ours", [](const std::string& path, const std::string& root) {
         std::string ours = root + "/ours";
         ASSERT_EQ(mkdir(ours.c_str(), 0700), 0);
         ASSERT_EQ(symlink(ours.c_str(), path.c_str()), 0);
         // The link is given away, not its target, since lchown does not follow it. A link is
         // refused even though it leads to a folder of ours.
         GiveAway(path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = "rm -rf '" + Primary() + "' '" + Fallback() + "' '" + m_root + "/ours'";
    ASSERT_EQ(system(command.c_str()), 0);
    c.take(Primary(), m_root);
    // A new name for each row: mappings are cached by path, and the file of an earlier row has
    // been deleted.
    ScopedName name;
    ASSERT_TRUE(NamedRWLock::Open(name.wide()));
    EXPECT_EQ(platform::TEST_NamedRWLockObjectPath(name.wide()),
              Fallback() + platform::TEST_NamedRWLockObjectName(name.wide()));
    struct stat st;
    ASSERT_EQ(lstat(Fallback().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ExpectSharedWithAChild(name);
  }
}

// With both places taken, or a home others may write into, there is no lock
// and so no open: a shared lock in a spoilable place would be worse.
TEST_F(LockPlacesTest, NoPlaceOfOurOwnMeansNoLock) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another owner needs root";
  ASSERT_EQ(mkdir(Primary().c_str(), 0700), 0);
  GiveAway(Primary());
  ASSERT_EQ(chmod(m_home.c_str(), 0777), 0);
  // The primary folder belongs to someone else, and write permission for group and others rules
  // the home out before the folder in it is looked at.
  EXPECT_FALSE(NamedRWLock::Open(u"no-place"));
  ASSERT_EQ(chmod(m_home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Fallback().c_str(), 0700), 0);
  GiveAway(Fallback());
  // Now the home passes, but the folder in it has another owner.
  EXPECT_FALSE(NamedRWLock::Open(u"no-place"));
}

// Several processes of several threads open a fresh name at the same moment
// and then mix shared and exclusive locking.
TEST(NamedRWLock, ManyProcessesAndThreadsKeepTheInvariants) {
  ScopedName name;
  // Made without the close-on-exec flag, so children inherit the descriptor under the same number
  // and can be told it as an argument.
  int fd = memfd_create("rwlock-counters", 0);
  ASSERT_GE(fd, 0);
  // The new space reads as zeros, which is the starting state the counters need.
  ASSERT_EQ(ftruncate(fd, sizeof(StressCounters)), 0);
  void* memory = mmap(nullptr, sizeof(StressCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* counters = static_cast<StressCounters*>(memory);

  constexpr int kProcesses = 6;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kProcesses; ++i) {
    // Three threads of 4000 rounds in each of six processes make 72000 rounds. The last argument,
    // 1 to 6, gives each process other random choices.
    children.push_back(std::make_unique<Child>(std::vector<std::string>{
        "stress", name.utf8(), std::to_string(fd), "3", "4000", std::to_string(i + 1)}));
  }
  // The counters are final only after all children have ended; 0 also shows that no child failed
  // to map them.
  for (auto& child : children) EXPECT_EQ(child->Wait(kHangMs * 4), 0);
  EXPECT_EQ(counters->violations.load(), 0);
  EXPECT_LE(counters->max_readers.load(), 4);
  EXPECT_EQ(counters->readers.load(), 0);
  EXPECT_EQ(counters->writers.load(), 0);
  munmap(memory, sizeof(StressCounters));
  close(fd);
}

}  // namespace
