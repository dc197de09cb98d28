#include "manager/py_db_access_mgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

#include "db/zn_tiny_db.h"
#include "diag/log.h"
#include "manager/caller_turns.h"
#include "manager/gil.h"
#include "manager/live_managers.h"
#include "platform/event.h"
#include "tasks/tasks.h"

namespace {

// Runs of one task after the first when the file was being written (see
// SyncCall::Run).
constexpr int kTaskRetries = 3;

// What the worker writes for a task run under the manager's lock: the
// caller's argument record, copied in and (with the outputs) back out, and
// the status.
struct LockedTask {
  TaskArgs args;
  std::recursive_mutex* lock;
  int32_t status = E_FAIL;  // until the task has run
  // The IntValue output offered to the task (see IntOutputOffer).
  IntValue intOutput{0};
};

}  // namespace

// Until the first read, from the default switch interval.
constinit std::atomic<unsigned> PyDBAccessMgr::s_nCallerTurnMicroseconds{
    CallerTurnFor(gil::kDefaultSwitchIntervalSeconds)};

unsigned PyDBAccessMgr::CallerTurnMicroseconds() {
  return s_nCallerTurnMicroseconds.load(std::memory_order_relaxed);
}

// Shared by every manager: the callers take turns at one interpreter lock.
// Never destroyed, as threads still ending may use it.
manager_internal::CallerTurns& PyDBAccessMgr::CallerTurnsOfProcess() {
  static auto* turns = new manager_internal::CallerTurns(
      std::chrono::microseconds(CallerTurnMicroseconds() + kCallerTurnSlackMicroseconds),
      std::chrono::microseconds(PyDBAccessMgr::kLiveTurnMicroseconds),
      std::chrono::microseconds(PyDBAccessMgr::kJoinTurnMicroseconds));
  return *turns;
}

void PyDBAccessMgr::RefreshCallerTurn() {
  const unsigned turn = CallerTurnFor(gil::SwitchIntervalSeconds());
  if (s_nCallerTurnMicroseconds.exchange(turn, std::memory_order_relaxed) != turn) {
    CallerTurnsOfProcess().SetBound(std::chrono::microseconds(turn + kCallerTurnSlackMicroseconds));
  }
}

// This thread's name in CallerTurns; a thread that ends during its turn
// passes it on.
const void* PyDBAccessMgr::ThisCallerKey() {
  struct Key {
    ~Key() { PyDBAccessMgr::CallerTurnsOfProcess().Leave(this); }
  };
  thread_local Key t_key;
  return &t_key;
}

// Everything the worker touches for one synchronous call, on the caller's
// stack, in two cache lines: the record's fields with the task function
// (only read there), then the task's arguments, status and the event's
// signal (written there, then read by the caller). A hand-off between
// processors costs a fraction of a microsecond per line moved, more than
// the rest of a short call. The record's name has a line of its own, read
// only when logging.
struct alignas(64) PyDBAccessMgr::SyncCall {
  DBTaskRecord record{};
  TaskFn fn = nullptr;
  LockedTask task{};
  platform::Event done{/*manual_reset=*/true, /*initially_set=*/false};

  // The queued task function: `fn` under the manager's task lock.
  static int32_t Run(TaskArgs* args);
};

int32_t PyDBAccessMgr::SyncCall::Run(TaskArgs* self) {
  static_assert(std::is_standard_layout_v<SyncCall>);
  static_assert(offsetof(SyncCall, fn) < 128 && offsetof(SyncCall, task) == 128 &&
                    offsetof(SyncCall, done) + 8 <= 192,
                "the lines as described above");
  static_assert(offsetof(LockedTask, args) == 0, "the queue hands the task's address as TaskArgs*");
  static_assert(sizeof(LockedTask) == 56, "the output slot in the padding of the task's line");
  auto* call = reinterpret_cast<SyncCall*>(reinterpret_cast<char*>(self) - offsetof(SyncCall, task));
  LockedTask* task = &call->task;
  const TaskFn fn = call->fn;
  // The task works on copies and its results go back in one burst at the
  // end: the caller polls the event's signal on the task's line, so each
  // write there while the task ran would move the line between the two
  // processors once more.
  TaskArgs args = task->args;
  IntValue output{0};
  int32_t status;
  {
    auto hold = PyDBAccessMgr::HoldTaskLock(*task->lock);
    IntOutputOffer offer(&args, &output);
    status = fn ? fn(&args) : 0;
    // A task whose write met another process's writer after it had read
    // runs again once the file is ours to write, reading afresh (see
    // IZNTinyDB::TakeRetry). One that made an output is not run twice.
    IZNTinyDB* db = args.pDB;
    for (int again = 0; fn && db && again < kTaskRetries; ++again) {
      const bool bFresh = args.output.p == nullptr;
      if (!db->TakeRetry(bFresh) || !bFresh) break;
      status = fn(&args);
    }
  }
  if (args.output.p == &output) {
    task->intOutput = output;
    args.output.p = &task->intOutput;
  }
  task->args = args;
  task->status = status;
  return status;
}

PyDBAccessMgr::PyDBAccessMgr(int32_t nThreadCount, const char16_t* pwzSQLiteDllPath,
                             const char16_t* pwzRegistryKey) {
  diag::InitDiagnostics(pwzRegistryKey);
  InitSQLiteDllPath(pwzSQLiteDllPath);
  m_pThreadMgr = CreateDBAccessThreadMgr();
  // A negative count would wrap to a huge unsigned one; the thread manager
  // caps the rest into 1..16.
  if (m_pThreadMgr->CreateDBThread(nThreadCount < 1 ? 1u : static_cast<uint32_t>(nThreadCount)) !=
      S_OK) {
    // Not one worker could start (the process is out of threads or memory):
    // a queued task would never run, so the manager is born destroyed and
    // every method gives its failure value.
    delete std::exchange(m_pThreadMgr, nullptr);
  }
  m_pDatabases = new DatabasePair{CreateZNTinyDB(), CreateZNTinyDB()};
  live_managers::Add(this);
}

PyDBAccessMgr::~PyDBAccessMgr() {
  Destroy();
  live_managers::Remove(this);
  std::lock_guard<std::mutex> lock(m_csExportStopFlags);
  m_ExportStopFlags.clear();
}

int32_t PyDBAccessMgr::Destroy() {
  LogA("PyDBAccessMgr::Destroy() enter\n");
  if (IsReady()) {
    TaskArgs args{};
    args.pDB = m_pDatabases->pMainDB;
    SubmitTaskAndWait("CloseDB Task", kTaskPriorityNormal, &TaskCloseDB, &args);
  }
  live_managers::ForgetNativeObjects(this);
  CDBAccessThreadMgr* threads;
  DatabasePair* databases;
  {
    // Taken under the interpreter lock, so no other thread can queue onto the
    // manager being deleted; what is queued already is drained. Both go to
    // the one call that stops the workers: another Destroy meanwhile must not
    // release the databases under the tasks still draining.
    gil::Acquire locked;
    threads = std::exchange(m_pThreadMgr, nullptr);
    databases = std::exchange(m_pDatabases, nullptr);
  }
  if (threads) {
    // Pending asynchronous deliveries take the interpreter lock, so it must
    // be free while the workers drain and stop.
    gil::Release unlocked;
    delete threads;
  }
  if (databases) {
    if (databases->pMainDB) databases->pMainDB->Release();
    if (databases->pOtherDB) databases->pOtherDB->Release();
    delete databases;
  }
  {
    gil::Acquire locked;
    if (locked.active()) SetPyCallback(nullptr);
  }
  LogA("PyDBAccessMgr::Destroy() end\n");
  return 1;
}

void TaskDatabases::Hold(const TaskArgs* args) {
  if (!args) return;
  pDB = args->pDB;
  pTargetDB = args->pTargetDB;
  if (pDB) pDB->AddRef();
  if (pTargetDB) pTargetDB->AddRef();
}

void TaskDatabases::Drop() {
  if (IZNTinyDB* db = std::exchange(pDB, nullptr)) db->Release();
  if (IZNTinyDB* db = std::exchange(pTargetDB, nullptr)) db->Release();
}

IZNTinyDB* PyDBAccessMgr::GetIZNTinyDB() {
  return m_pDatabases ? m_pDatabases->pMainDB : nullptr;
}

CDBAccessThreadMgr* PyDBAccessMgr::getDBAccessThreadMgr() { return m_pThreadMgr; }

void PyDBAccessMgr::CreateNewIZNTinyDB() {
  if (!m_pDatabases) return;
  IZNTinyDB* fresh = CreateZNTinyDB();
  IZNTinyDB* old = m_pDatabases->pMainDB;
  m_pDatabases->pMainDB = fresh;
  live_managers::ForgetNativeObject(this, old);
  if (old) old->Release();
}

bool PyDBAccessMgr::SyncWouldChangeNothing() {
  // The log lines of a Sync are part of what it does.
  if (diag::Enabled() || !IsReady()) return false;
  if (m_nTasksInFlight.load(std::memory_order_acquire) != 0 || IsWorkerOf(m_pThreadMgr))
    return false;
  return CommitWouldChangeNothing(m_pDatabases->pMainDB);
}

std::unique_lock<std::recursive_mutex> PyDBAccessMgr::HoldTaskLock(std::recursive_mutex& lock) {
  if (platform::SpinFor(kTaskLockSpinMicroseconds, [&lock] { return lock.try_lock(); }))
    return std::unique_lock<std::recursive_mutex>(lock, std::adopt_lock);
  return std::unique_lock<std::recursive_mutex>(lock);
}

int32_t PyDBAccessMgr::SubmitTaskAndWait(const char* name, int32_t priority, TaskFn fn,
                                         TaskArgs* args) {
  if (!m_pThreadMgr) return E_FAIL;
  // Taken and given back here, so the worker never touches the counts.
  TaskDatabases held;
  held.Hold(args);
  SyncCall call;
  call.task.args = *args;
  call.fn = fn;
  call.task.lock = &m_csTasks;
  // The task never needs the interpreter lock, so a short wait may keep it.
  QueueAndWait(call, name, priority, &SyncCall::Run, &call.task.args,
               /*bMayHoldInterpreter=*/true);
  *args = call.task.args;
  int32_t status = call.task.status;
  if (args->output.p == &call.task.intOutput) {
    // Made and freed on this thread from here on.
    auto* own = new (std::nothrow) IntValue(call.task.intOutput);
    args->output.p = own;
    if (!own) status = kTaskNoMemory;
  }
  // The last reference (the manager let go of the object meanwhile) closes
  // the database, which is no work for the interpreter lock.
  if (held.pDB && ReleaseUnlessLast(held.pDB)) held.pDB = nullptr;
  if (held.pTargetDB && ReleaseUnlessLast(held.pTargetDB)) held.pTargetDB = nullptr;
  if (held.pDB || held.pTargetDB) {
    gil::Release unlocked;
    held.Drop();
  }
  return status;
}

void PyDBAccessMgr::QueueAndWait(const char* name, int32_t priority, TaskFn fn, TaskArgs* args,
                                 bool bMayHoldInterpreter) {
  SyncCall call;
  QueueAndWait(call, name, priority, fn, args, bMayHoldInterpreter);
}

void PyDBAccessMgr::QueueAndWait(SyncCall& call, const char* name, int32_t priority, TaskFn fn,
                                 TaskArgs* args, bool bMayHoldInterpreter) {
  CDBAccessThreadMgr* threads = m_pThreadMgr;
  if (!threads) return;
  // On one of our own workers (a callback calling back in), queueing and
  // waiting would wait for this very thread: run the task here instead.
  if (IsWorkerOf(threads)) {
    if (fn) {
      // A callback calling back in holds the interpreter lock; the task
      // never needs it, and other Python threads must not wait on the
      // database meanwhile.
      gil::Release unlocked;
      int32_t status = fn(args);
      if (status != 0) LogA("[DBTaskThread] Task(%s) fail, error code(0x%x)", name, status);
    }
    return;
  }
  platform::Event& done = call.done;
  // The record lives on this stack: the worker never touches it after
  // setting the event, and we do not return before that.
  DBTaskRecord& record = call.record;
  std::strncpy(record.szTaskName, name, sizeof(record.szTaskName) - 1);
  record.bSync = true;
  record.nPriority = priority;
  record.hDoneEvent = &done;
  record.pfnTask = fn;
  record.pArgs = args;
  // Counted until this thread stops waiting; see SyncWouldChangeNothing.
  struct InFlight {
    explicit InFlight(std::atomic<int32_t>& n) : count(n) { count.fetch_add(1, std::memory_order_relaxed); }
    ~InFlight() { count.fetch_sub(1, std::memory_order_release); }
    std::atomic<int32_t>& count;
  } in_flight(m_nTasksInFlight);
  // Queued before the interpreter lock is released: Destroy, which needs the
  // lock to take the thread manager away, cannot slip in between.
  bool taken_at_once = false;
  AddTaskNotingTakeUp(threads, &record, &taken_at_once);
  // A task that goes to a worker at once is usually done within a few
  // microseconds: waiting that long with the lock spares this thread the
  // interpreter's switch interval when another Python thread is busy, and
  // spares the call a hand-over of the lock when other callers are there
  // (the woken thread takes 50-250 us to run on this kind of machine). Only
  // then, and only that long: every other wait lets the lock go.
  //
  // Short calls one after another would keep the lock from other threads
  // until the interpreter takes it away (Python 3, its switch interval) or
  // for good (Python 2 lets go only to take it straight back): after a turn
  // of them the next wait lets it go. Letting go is not enough: a thread
  // waiting for the lock wakes only tens of microseconds later, finds it
  // taken again and on Python 3, since it changed hands meanwhile, starts
  // its wait for a switch interval over; it would starve. So the end of a
  // turn hands the lock over: to the first caller in line (see
  // CallerTurns), or else this thread stays off it until a waiter can have
  // taken it, and then waits its turn. A hand-over that found nobody (other
  // threads exist but do not want the lock) makes the next turn twice as
  // long, so such a caller loses next to nothing. Callers among themselves
  // take turns longer than a switch interval (CallerTurnMicroseconds), so
  // that a thread waiting for the lock itself still gets it as the
  // interpreter gives it: after an interval without a change of hands.
  using Clock = std::chrono::steady_clock;
  struct HeldTurn {
    Clock::time_point since{};
    unsigned length_us = kHeldTurnMicroseconds;
  };
  thread_local HeldTurn t_turn;
  manager_internal::CallerTurns& turns = CallerTurnsOfProcess();
  const void* const self = ThisCallerKey();
  const bool had_lock = gil::HeldByThisThread();
  bool hand_over = false;
  std::chrono::microseconds their_turn(0);
  if (bMayHoldInterpreter && taken_at_once && had_lock) {
    const Clock::time_point now = Clock::now();
    using Begun = manager_internal::CallerTurns::Begun;
    const Begun begun = turns.Begin(self, now);
    if (begun == Begun::kNew) RefreshCallerTurn();
    // The lock came from another caller since our last call: our turn
    // starts now, unless that caller's turn still runs (the interpreter gave
    // us the lock in between): then the lock goes back to it and we line up.
    if (begun != Begun::kOwn || t_turn.since == Clock::time_point{}) {
      t_turn.since = now;
    }
    // With callers in line a turn lasts as long as theirs will: the first
    // of them stays awake for its end.
    const bool callers_in_line = turns.AnyWaiting();
    bool hold = false;
    if (begun == Begun::kOthers) {
      // Neither held nor handed over: the wait below lines up.
    } else if (callers_in_line) {
      hold = now - turns.OwnerSince() < std::chrono::microseconds(CallerTurnMicroseconds());
      hand_over = !hold;
    } else if (now - t_turn.since < std::chrono::microseconds(t_turn.length_us)) {
      hold = true;
    } else if (gil::OtherThreadStatesExist()) {
      hand_over = true;
    } else {
      // Nobody to hand the lock to: the next turn begins.
      t_turn.since = now;
      hold = true;
    }
    if (hold) {
      if (platform::SpinFor(kHeldWaitMicroseconds, [&done] { return done.TryWait(); })) return;
    } else if (hand_over) {
      if (turns.AnyWaiting()) {
        // The next caller's first task should find a worker up.
        ExpectSubmitterBack(threads, std::chrono::microseconds(kHandOverMicroseconds));
      } else {
        // The taker keeps the lock until our wait for it times out.
        their_turn = std::chrono::microseconds(
            static_cast<int64_t>(gil::SwitchIntervalSeconds() * 1e6));
        // The worker waits for our next task ready, not parked: waking it
        // would cost that task the wake-up. Said while the lock still keeps
        // Destroy from taking the thread manager away, and before the worker
        // could park; the time runs out by itself.
        ExpectSubmitterBack(threads, their_turn + std::chrono::microseconds(kHandOverMicroseconds));
      }
    }
  }
  Clock::time_point back_from;
  bool taken = false;
  bool to_caller = false;
  {
    gil::Release unlocked;
    if (!platform::SpinFor(kAwakeWaitMicroseconds, [&done] { return done.TryWait(); })) done.Wait();
    if (hand_over) {
      to_caller = turns.PassOn(self);
      if (!to_caller) {
#if DBACCESS_PY3
        std::this_thread::sleep_for(std::chrono::microseconds(kHandOverMicroseconds));
#else
        // Python 2 shows who holds the lock: stay off it until somebody
        // took it, within the time a parked thread takes to wake.
        taken = platform::SpinFor(kLongestHandOverMicroseconds,
                                  [] { return pycompat::SomeThreadHoldsLock(); });
        // Python 2 would give it straight back to us: leave the taker a
        // switch interval, as Python 3 does, unless it lets go sooner.
        const Clock::time_point theirs_until = Clock::now() + their_turn;
        while (taken && pycompat::SomeThreadHoldsLock() && Clock::now() < theirs_until)
          std::this_thread::sleep_for(std::chrono::microseconds(kHandOverMicroseconds / 2));
#endif
      }
    }
    // Another caller's turn runs (we passed it on, or it took the lock
    // meanwhile): wait in line rather than for the lock.
    if (had_lock) {
      const bool passed = turns.WaitForTurn(self);
      to_caller = to_caller || passed;
    }
    back_from = Clock::now();
  }
  t_turn.since = Clock::now();
  if (hand_over) {
    // Someone had the lock when it took us longer to get it back than the
    // hand-over itself.
    const bool found =
        taken || t_turn.since - back_from >= std::chrono::microseconds(kHandOverMicroseconds);
    t_turn.length_us = to_caller ? CallerTurnMicroseconds()
                       : found   ? kHeldTurnMicroseconds
                                 : std::min(2 * t_turn.length_us, kLongestHeldTurnMicroseconds);
  }
}
