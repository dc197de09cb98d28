#include "taskthread/db_access_thread_mgr_imp.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "diag/log.h"
#include "platform/status.h"

namespace taskthread_internal {
namespace {

// How long a worker that found the queue empty keeps looking before it
// parks: a synchronous caller usually submits its next task within a few
// microseconds of being released.
constexpr unsigned kWorkerSpinMicroseconds = 40;
std::atomic<unsigned> g_nWorkerSpinMicroseconds{kWorkerSpinMicroseconds};
// A worker that would park while a submitter that stepped away is due back
// spins instead until this long after the time it said.
constexpr std::chrono::microseconds kBackLookAround{1000};

using Clock = std::chrono::steady_clock;

// The queue's critical section: a short spin before sleeping on the lock,
// since it is only ever held for a few list operations.
class CriticalSection {
 public:
  void lock() {
    for (int i = 0; i < 1024; ++i) {
      if (m_mutex.try_lock()) return;
      platform::CpuRelax();
    }
    m_mutex.lock();
  }
  void unlock() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Task names are logged with "%s"; a submitter that filled all 64 bytes
// must not make the log read past the record.
struct TaskName {
  explicit TaskName(const DBTaskRecord* record) {
    std::memcpy(sz, record->szTaskName, sizeof(sz) - 1);
    sz[sizeof(sz) - 1] = '\0';
  }
  char sz[sizeof(DBTaskRecord::szTaskName)];
};

// Asks for the lines a worker reads first: the record's fields, and the line
// after the record, where the manager's synchronous calls keep the task's
// arguments. Only a hint: a prefetch never faults nor changes memory, so a
// record removed and freed meanwhile does no harm.
inline void PrefetchRecord(const DBTaskRecord* record) {
  const uintptr_t after = (reinterpret_cast<uintptr_t>(record) + sizeof(DBTaskRecord) + 63) & ~uintptr_t{63};
  __builtin_prefetch(&record->bSync, 0);
  __builtin_prefetch(reinterpret_cast<const void*>(after), 0);
}

// The thread whose loop runs for this queue; see IsCallingThreadWorker.
thread_local const DBTaskQueue* t_pWorkerQueue = nullptr;
// Set on a worker that AddTask woke, until it next holds the queue's lock.
thread_local bool t_bWokenForTask = false;
// Set on a worker that has released a synchronous submitter, until it next
// holds the queue's lock.
thread_local bool t_bReturning = false;
// Set on a worker that stays up for a submitter due back: its next spin
// lasts until then. Once per time the submitter said.
thread_local Clock::time_point t_spinUntil{};
thread_local Clock::rep t_nStayedForBack = 0;

std::atomic<int> g_nFailNextTerminationWait{0};

}  // namespace

struct DBTaskQueue {
  // Worker step; see RunNextTask of the interface.
  int32_t RunNextTask();
  // True when a spinning worker finds `record` at once.
  bool AddTask(DBTaskRecord* record);
  bool Remove(DBTaskRecord* record);
  // One more wake event for one more worker.
  void AddWakeEvent();
  // Forgets the spinning and waking workers of an earlier start.
  void ResetCounts();
  size_t SpinningCount() {
    std::lock_guard<CriticalSection> lock(m_csQueue);
    return m_nSpinning;
  }
  // Sets every parked worker's wake event; they stay in the parked list.
  void WakeParked();
  // Forgets the wake events once the workers are gone.
  void CloseWakeEvents(bool workers_left);
  size_t ParkedCount();
  bool IsEmpty();
  bool IsTerminating() const { return m_bTerminating.load(std::memory_order_acquire) != 0; }
  // See ExpectSubmitterBack; 0 forgets the time.
  void SetSubmitterBackAt(Clock::rep at) { m_nSubmitterBackAt.store(at, std::memory_order_relaxed); }

  // Written by the terminating thread, read by the workers.
  std::atomic<int32_t> m_bTerminating{0};
  // Counters for tests: wake events set by AddTask, spins begun, and the
  // most workers seen spinning at once.
  std::atomic<uint64_t> m_nWakes{0};
  std::atomic<uint64_t> m_nSpins{0};
  std::atomic<uint32_t> m_nMostSpinning{0};
  // When a synchronous submitter that stepped away expects to submit
  // again (steady clock ticks), or 0.
  std::atomic<Clock::rep> m_nSubmitterBackAt{0};

  // Guards everything below.
  CriticalSection m_csQueue;
  std::list<DBTaskRecord*> m_TaskQueue;  // in run order
  // List nodes of removed records, reused so that queueing allocates
  // nothing in the steady state.
  std::list<DBTaskRecord*> m_FreeNodes;
  std::list<platform::Event*> m_IdleWakeEvents;
  std::list<platform::Event*> m_ParkedWakeEvents;
  // Workers looking at the queue without the lock (at most one), and
  // workers woken by AddTask that have not taken the lock since. A task
  // wakes a parked worker only when these cannot take it.
  uint32_t m_nSpinning = 0;
  uint32_t m_nWaking = 0;
  // Workers that released a synchronous submitter and are on their way
  // back to the queue: that submitter's next task is theirs. Raised before
  // the release, so read under the lock it is never too low.
  std::atomic<uint32_t> m_nReturning{0};
  // Owns the wake events. They outlive termination while a detached worker
  // still holds this block, and die with it.
  std::vector<std::unique_ptr<platform::Event>> m_WakeEventStore;

  // The spinning worker's mailbox, on a line of its own: kSlotOpen while it
  // spins over an empty queue, then a submitter may hand it a record with
  // one exchange and no lock (nothing queued could run first). kSlotClosed
  // otherwise. Only the spinner takes a record out (or RemoveQueuedTask
  // before it does).
  static constexpr uintptr_t kSlotClosed = 0;
  static constexpr uintptr_t kSlotOpen = 1;
  alignas(64) std::atomic<uintptr_t> m_Slot{kSlotClosed};
  char m_SlotPadding[64 - sizeof(std::atomic<uintptr_t>)];

 private:
  // Lists `first` (a record handed over, or null) and then the queue.
  void DumpQueue(const DBTaskRecord* first = nullptr);
  void Run(DBTaskRecord* record);
  // Wakes one parked worker when the queue holds more records than the
  // spinning, waking and returning workers can take; true when it did. The
  // lock must be held.
  bool WakeOneIfNeeded();
  // Pops the front record; the lock must be held and the queue not empty.
  DBTaskRecord* PopFront();
};

void DBTaskQueue::DumpQueue(const DBTaskRecord* first) {
  if (!diag::Enabled()) return;
  auto line = [](const DBTaskRecord* record) {
    TaskName name(record);
    LogA("[CDBAccessThreadMgr] [%s][P:%d] TaskName - %s", record->bSync ? "S" : "A",
         record->nPriority, name.sz);
  };
  LogA("[CDBAccessThreadMgr] ************ Task Queue (Front) ************");
  if (first != nullptr) line(first);
  for (const DBTaskRecord* record : m_TaskQueue) line(record);
  LogA("[CDBAccessThreadMgr] ************ Task Queue (End) ************");
}

DBTaskRecord* DBTaskQueue::PopFront() {
  DBTaskRecord* record = m_TaskQueue.front();
  m_FreeNodes.splice(m_FreeNodes.begin(), m_TaskQueue, m_TaskQueue.begin());
  return record;
}

void DBTaskQueue::Run(DBTaskRecord* record) {
  if (record->pfnTask != nullptr) {
    int32_t status = record->pfnTask(record->pArgs);
    if (status != 0 && diag::Enabled()) {
      TaskName name(record);
      LogA("[DBTaskThread] Task(%s) fail, error code(0x%x)", name.sz,
           static_cast<unsigned>(status));
    }
  }
  if (record->bSync) {
    platform::Event* done = record->hDoneEvent;
    if (done != nullptr) {
      if (diag::Enabled()) {
        TaskName name(record);
        // The handle's low 32 bits, as "%x" takes them.
        LogA("[DBTaskThread] Task(%s) Done, SetEvent(0x%x)", name.sz,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(done)));
      }
      // The submitter may free the record from here on, and queue its next
      // task at once: this worker comes back for it.
      m_nReturning.fetch_add(1, std::memory_order_relaxed);
      t_bReturning = true;
      done->Set();
    }
  } else if (record->pfnOnComplete != nullptr) {
    record->pfnOnComplete(record);
  }
}

int32_t DBTaskQueue::RunNextTask() {
  std::unique_lock<CriticalSection> lock(m_csQueue);
  if (t_bWokenForTask) {
    t_bWokenForTask = false;
    if (m_nWaking != 0) --m_nWaking;
  }
  if (t_bReturning) {
    t_bReturning = false;
    m_nReturning.fetch_sub(1, std::memory_order_relaxed);
  }
  // One spinner is enough to catch the next task; more would only burn
  // processors and stand in the way of the submitters.
  if (m_TaskQueue.empty() && !IsTerminating() && m_nSpinning == 0 && platform::SpinningPays()) {
    ++m_nSpinning;
    m_nSpins.fetch_add(1, std::memory_order_relaxed);
    if (m_nSpinning > m_nMostSpinning.load(std::memory_order_relaxed))
      m_nMostSpinning.store(m_nSpinning, std::memory_order_relaxed);
    // Look for a new task for a little while before parking; retry after
    // losing one to another worker, until the same deadline.
    auto deadline = Clock::now() + std::chrono::microseconds(g_nWorkerSpinMicroseconds.load());
    deadline = std::max(deadline, std::exchange(t_spinUntil, Clock::time_point{}));
    DBTaskRecord* handed = nullptr;
    while (m_TaskQueue.empty() && !IsTerminating()) {
      m_Slot.store(kSlotOpen, std::memory_order_release);
      lock.unlock();
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      const bool seen = left.count() > 0 && platform::SpinFor(static_cast<unsigned>(left.count()), [this] {
        return m_Slot.load(std::memory_order_acquire) != kSlotOpen || IsTerminating();
      });
      // The exchange has to take the line back from the submitter; fetch the
      // record's lines meanwhile rather than one after another afterwards.
      const uintptr_t peek = m_Slot.load(std::memory_order_relaxed);
      if (peek > kSlotOpen) PrefetchRecord(reinterpret_cast<const DBTaskRecord*>(peek));
      const uintptr_t got = m_Slot.exchange(kSlotClosed, std::memory_order_acq_rel);
      lock.lock();
      if (got > kSlotOpen) {
        handed = reinterpret_cast<DBTaskRecord*>(got);
        break;
      }
      if (!seen) break;
    }
    --m_nSpinning;
    if (handed != nullptr) {
      // Records queued meanwhile counted on this worker, which is busy now.
      while (WakeOneIfNeeded()) {
      }
      // It was handed over when nothing was queued: it is the front.
      DumpQueue(handed);
      lock.unlock();
      Run(handed);
      return 0;
    }
  }
  if (!m_TaskQueue.empty()) {
    // The first record listed is the one about to run.
    DumpQueue();
    DBTaskRecord* record = PopFront();
    lock.unlock();
    Run(record);
    return 0;
  }
  t_spinUntil = Clock::time_point{};
  // A submitter that stepped away is due back: waking this worker for its
  // task would cost that task the wake-up and, on this kind of machine,
  // often put the two threads on one processor for the rest of their run
  // (each then waits for the other to be scheduled). Spin for it instead,
  // yielding the processor, once per time it said.
  const Clock::rep back = m_nSubmitterBackAt.load(std::memory_order_relaxed);
  if (back != 0 && back != t_nStayedForBack) {
    const Clock::time_point until = Clock::time_point(Clock::duration(back)) + kBackLookAround;
    if (Clock::now() < until) {
      t_nStayedForBack = back;
      t_spinUntil = until;
      return 1;
    }
  }
  if (m_IdleWakeEvents.empty()) return 1;
  platform::Event* wake = m_IdleWakeEvents.front();
  m_ParkedWakeEvents.splice(m_ParkedWakeEvents.end(), m_IdleWakeEvents,
                            m_IdleWakeEvents.begin());
  lock.unlock();
  // A task added since we let go of the lock has set `wake` already, so the
  // wait returns at once. WaitAny blocks without a second spin.
  if (!IsTerminating()) {
    platform::WaitAny(&wake, 1);
    t_bWokenForTask = true;
  }
  return 1;
}

bool DBTaskQueue::AddTask(DBTaskRecord* record) {
  // A worker spinning over an empty queue takes the record straight away.
  // One exchange, no look first: reading the spinner's line and then
  // writing it would fetch it twice.
  uintptr_t open = kSlotOpen;
  if (m_Slot.compare_exchange_strong(open, reinterpret_cast<uintptr_t>(record),
                                     std::memory_order_acq_rel, std::memory_order_relaxed)) {
    return true;
  }
  std::lock_guard<CriticalSection> lock(m_csQueue);
  // Nothing ahead: a spinning worker takes the record now, or the one woken
  // below does once it runs.
  const bool taken_at_once = m_TaskQueue.empty();
  // In front of the first record of strictly lower priority. The queue is
  // sorted, so searching from the back finds the same place and stops at
  // once in the usual case of equal priorities.
  auto pos = m_TaskQueue.end();
  while (pos != m_TaskQueue.begin() && (*std::prev(pos))->nPriority < record->nPriority) --pos;
  if (m_FreeNodes.empty()) {
    m_TaskQueue.insert(pos, record);
  } else {
    m_FreeNodes.front() = record;
    m_TaskQueue.splice(pos, m_FreeNodes, m_FreeNodes.begin());
  }
  // A spinner waiting on its slot is sent to the queue; records handed to
  // it before this one run first, as they would have from the queue.
  open = kSlotOpen;
  m_Slot.compare_exchange_strong(open, kSlotClosed, std::memory_order_acq_rel,
                                 std::memory_order_relaxed);
  WakeOneIfNeeded();
  return taken_at_once;
}

bool DBTaskQueue::WakeOneIfNeeded() {
  // At most one parked worker per task, and none while a spinning or
  // freshly woken worker is there to take it.
  if (m_ParkedWakeEvents.empty() ||
      m_TaskQueue.size() <= m_nSpinning + m_nWaking + m_nReturning.load(std::memory_order_relaxed)) {
    return false;
  }
  // The worker that parked last: its processor is the likeliest to be
  // awake still and its caches warm, where the first parked has long gone
  // cold (and on a virtual machine may have lost its processor).
  platform::Event* wake = m_ParkedWakeEvents.back();
  m_IdleWakeEvents.splice(m_IdleWakeEvents.end(), m_ParkedWakeEvents,
                          std::prev(m_ParkedWakeEvents.end()));
  ++m_nWaking;
  m_nWakes.fetch_add(1, std::memory_order_relaxed);
  wake->Set();
  return true;
}

bool DBTaskQueue::Remove(DBTaskRecord* record) {
  // Handed over but not yet taken: the spinner goes on waiting.
  uintptr_t handed = reinterpret_cast<uintptr_t>(record);
  if (m_Slot.compare_exchange_strong(handed, kSlotOpen, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
    return true;
  }
  std::lock_guard<CriticalSection> lock(m_csQueue);
  for (auto it = m_TaskQueue.begin(); it != m_TaskQueue.end(); ++it) {
    if (*it == record) {
      m_FreeNodes.splice(m_FreeNodes.begin(), m_TaskQueue, it);
          return true;
    }
  }
  return false;
}

void DBTaskQueue::AddWakeEvent() {
  auto wake = std::make_unique<platform::Event>(/*manual_reset=*/false, /*initially_set=*/false);
  std::lock_guard<CriticalSection> lock(m_csQueue);
  m_IdleWakeEvents.push_back(wake.get());
  m_WakeEventStore.push_back(std::move(wake));
}

void DBTaskQueue::ResetCounts() {
  std::lock_guard<CriticalSection> lock(m_csQueue);
  m_nSpinning = 0;
  m_nWaking = 0;
  m_nReturning.store(0, std::memory_order_relaxed);
}

void DBTaskQueue::WakeParked() {
  std::lock_guard<CriticalSection> lock(m_csQueue);
  for (platform::Event* wake : m_ParkedWakeEvents) wake->Set();
}

void DBTaskQueue::CloseWakeEvents(bool workers_left) {
  std::lock_guard<CriticalSection> lock(m_csQueue);
  m_IdleWakeEvents.clear();
  m_ParkedWakeEvents.clear();
  // A detached worker may still be between its last wait and its exit.
  if (!workers_left) m_WakeEventStore.clear();
}

size_t DBTaskQueue::ParkedCount() {
  std::lock_guard<CriticalSection> lock(m_csQueue);
  return m_ParkedWakeEvents.size();
}

bool DBTaskQueue::IsEmpty() {
  std::lock_guard<CriticalSection> lock(m_csQueue);
  return m_TaskQueue.empty();
}

namespace {

// What a worker is started with; the worker frees it.
struct StartBlock {
  std::shared_ptr<DBTaskQueue> pQueue;
  std::shared_ptr<platform::Event> hExitEvent;
  // Filled before the worker touches the queue.
  pid_t* pThreadID;
  platform::Event* hStarted;
};

void DBTaskThread(StartBlock* pBlock) {
  LogA("[DBTaskThread] DBTaskThread enter");
  if (pBlock == nullptr) return;
  std::shared_ptr<DBTaskQueue> queue = std::move(pBlock->pQueue);
  std::shared_ptr<platform::Event> exit_event = std::move(pBlock->hExitEvent);
  *pBlock->pThreadID = gettid();
  platform::Event* started = pBlock->hStarted;
  delete pBlock;
  started->Set();
  if (!queue || !exit_event) return;

  t_pWorkerQueue = queue.get();
  for (;;) {
    int32_t ran = queue->RunNextTask();
    // A worker woken from its park also gets 1 without a new look at the
    // queue; a task added just before termination woke it and must still run.
    if (ran == 1 && queue->IsTerminating() && queue->IsEmpty()) break;
  }
  t_pWorkerQueue = nullptr;
  LogA("[DBTaskThread] DBTaskThread Exit");
  exit_event->Set();
}

}  // namespace
}  // namespace taskthread_internal

using taskthread_internal::DBTaskQueue;

CDBAccessThreadMgrImp::CDBAccessThreadMgrImp() : m_pQueue(std::make_shared<DBTaskQueue>()) {}

CDBAccessThreadMgrImp::~CDBAccessThreadMgrImp() {
  LogA("CDBAccessThreadMgrImp::~CDBAccessThreadMgrImp() enter\n");
  TerminateDBThread();
  LogA("CDBAccessThreadMgrImp::~CDBAccessThreadMgrImp() end\n");
  // The list nodes go with the queue block, now or when a detached worker
  // lets go of it.
}

int32_t CDBAccessThreadMgrImp::CreateDBThread(uint32_t thread_count) {
  // Starting over live workers would lose track of them.
  if (m_nLiveThreads != 0) return E_FAIL;
  // No worker would leave a synchronous caller waiting for ever.
  if (thread_count == 0) thread_count = 1;
  if (thread_count > kMaxDBThreads) thread_count = kMaxDBThreads;
  m_pQueue->m_bTerminating.store(0, std::memory_order_release);
  m_pQueue->ResetCounts();
  m_nThreadCount = thread_count;
  for (uint32_t i = 0; i < thread_count; ++i) {
    // The wake event comes first so that the new worker can park at once.
    m_pQueue->AddWakeEvent();
    m_hExitEvents[i] = std::make_shared<platform::Event>(true, false);
    pid_t thread_id = 0;
    platform::Event started(true, false);
    auto* block = new taskthread_internal::StartBlock{m_pQueue, m_hExitEvents[i], &thread_id,
                                                      &started};
    try {
      m_hThreads[i] = std::thread(taskthread_internal::DBTaskThread, block);
    } catch (const std::system_error&) {
      delete block;
      m_hExitEvents[i].reset();
      m_nThreadCount = m_nLiveThreads;
      return m_nLiveThreads == 0 ? E_FAIL : S_OK;
    }
    started.Wait();
    m_nThreadIDs[i] = static_cast<uint32_t>(thread_id);
    ++m_nLiveThreads;
    LogA("[CDBAccessThreadMgr] Create one DBThread, ThreadID: %d", static_cast<int>(thread_id));
  }
  return S_OK;
}

void CDBAccessThreadMgrImp::RemoveWorkerEntry(uint32_t i) {
  for (uint32_t j = i; j + 1 < m_nLiveThreads; ++j) {
    m_hThreads[j] = std::move(m_hThreads[j + 1]);
    m_hExitEvents[j] = std::move(m_hExitEvents[j + 1]);
    m_nThreadIDs[j] = m_nThreadIDs[j + 1];
  }
  --m_nLiveThreads;
  m_hExitEvents[m_nLiveThreads].reset();
  m_nThreadIDs[m_nLiveThreads] = 0;
}

void CDBAccessThreadMgrImp::DetachCallingWorker() {
  if (!IsCallingThreadWorker()) return;
  const std::thread::id self = std::this_thread::get_id();
  for (uint32_t i = 0; i < m_nLiveThreads; ++i) {
    if (m_hThreads[i].get_id() == self) {
      m_hThreads[i].detach();
      RemoveWorkerEntry(i);
      return;
    }
  }
}

size_t CDBAccessThreadMgrImp::WaitForWorkerExit(uint32_t count, int* error) {
  int injected = taskthread_internal::g_nFailNextTerminationWait.exchange(0);
  if (injected != 0) {
    *error = injected;
    return count;
  }
  platform::Event* events[kMaxDBThreads];
  for (uint32_t i = 0; i < count; ++i) events[i] = m_hExitEvents[i].get();
  errno = 0;
  size_t index = platform::WaitAny(events, count);
  *error = errno;
  return index;
}

int32_t CDBAccessThreadMgrImp::TerminateDBThread() {
  LogA("CDBAccessThreadMgrImp::TerminateDBThread() enter\n");
  m_pQueue->m_bTerminating.store(1, std::memory_order_release);
  // Run by a task of our own (a callback destroying its owner): this thread
  // cannot wait for itself. It leaves by itself once its task returns.
  const bool from_worker = IsCallingThreadWorker();
  DetachCallingWorker();
  const uint32_t workers = m_nLiveThreads;
  for (uint32_t k = 0; k < workers; ++k) {
    m_pQueue->WakeParked();
    int error = 0;
    size_t i = WaitForWorkerExit(m_nLiveThreads, &error);
    if (i >= m_nLiveThreads) {
      LogA("[CDBAccessThreadMgr] Wait error: %d\n", error);
      _exit(0);
    }
    LogA("[CDBAccessThreadMgr] ThreadID(%d) was signaled.", static_cast<int>(m_nThreadIDs[i]));
    // The worker's last act was setting its exit event; joining only waits
    // for its return.
    if (m_hThreads[i].joinable()) m_hThreads[i].join();
    RemoveWorkerEntry(static_cast<uint32_t>(i));
  }
  // The owner frees what the queued tasks use once we return, so this
  // thread runs the rest of the queue now rather than after its own task.
  if (from_worker) {
    while (m_pQueue->RunNextTask() == 0) {
    }
  }
  // Only the manager holds the block unless a worker was detached above.
  m_pQueue->CloseWakeEvents(/*workers_left=*/m_pQueue.use_count() > 1);
  LogA("CDBAccessThreadMgrImp::TerminateDBThread() end\n");
  return S_OK;
}

int32_t CDBAccessThreadMgrImp::AddTask(DBTaskRecord* record) {
  bool taken_at_once;
  return AddTask(record, &taken_at_once);
}

int32_t CDBAccessThreadMgrImp::AddTask(DBTaskRecord* record, bool* pbTakenAtOnce) {
  *pbTakenAtOnce = false;
  if (record == nullptr) return E_POINTER;
  *pbTakenAtOnce = m_pQueue->AddTask(record);
  return S_OK;
}

void CDBAccessThreadMgrImp::ExpectSubmitterBack(std::chrono::microseconds within) {
  m_pQueue->SetSubmitterBackAt(
      within.count() == 0 ? 0 : (taskthread_internal::Clock::now() + within).time_since_epoch().count());
}

int32_t CDBAccessThreadMgrImp::IsTerminating() { return m_pQueue->IsTerminating() ? 1 : 0; }

int32_t CDBAccessThreadMgrImp::RunNextTask() { return m_pQueue->RunNextTask(); }

bool CDBAccessThreadMgrImp::RemoveQueuedTask(DBTaskRecord* record) {
  return record != nullptr && m_pQueue->Remove(record);
}

bool CDBAccessThreadMgrImp::IsCallingThreadWorker() const {
  return taskthread_internal::t_pWorkerQueue == m_pQueue.get();
}

size_t CDBAccessThreadMgrImp::TEST_ParkedWorkers() const { return m_pQueue->ParkedCount(); }

size_t CDBAccessThreadMgrImp::TEST_SpinningWorkers() const { return m_pQueue->SpinningCount(); }

uint64_t CDBAccessThreadMgrImp::TEST_Wakes() const { return m_pQueue->m_nWakes.load(); }

uint64_t CDBAccessThreadMgrImp::TEST_Spins() const { return m_pQueue->m_nSpins.load(); }

uint32_t CDBAccessThreadMgrImp::TEST_MostSpinning() const { return m_pQueue->m_nMostSpinning.load(); }

void CDBAccessThreadMgrImp::TEST_SetWorkerSpinMicroseconds(unsigned us) {
  taskthread_internal::g_nWorkerSpinMicroseconds.store(
      us == 0 ? taskthread_internal::kWorkerSpinMicroseconds : us);
}

void CDBAccessThreadMgrImp::TEST_FailNextTerminationWait(int error_code) {
  taskthread_internal::g_nFailNextTerminationWait.store(error_code);
}

CDBAccessThreadMgr* CreateDBAccessThreadMgr() { return new CDBAccessThreadMgrImp(); }

void ExpectSubmitterBack(CDBAccessThreadMgr* manager, std::chrono::microseconds within) {
  auto* imp = dynamic_cast<CDBAccessThreadMgrImp*>(manager);
  if (imp != nullptr) imp->ExpectSubmitterBack(within);
}

int32_t AddTaskNotingTakeUp(CDBAccessThreadMgr* manager, DBTaskRecord* record,
                            bool* pbTakenAtOnce) {
  *pbTakenAtOnce = false;
  auto* imp = dynamic_cast<CDBAccessThreadMgrImp*>(manager);
  if (imp == nullptr) return manager->AddTask(record);
  return imp->AddTask(record, pbTakenAtOnce);
}

bool RemoveQueuedTask(CDBAccessThreadMgr* manager, DBTaskRecord* record) {
  auto* imp = dynamic_cast<CDBAccessThreadMgrImp*>(manager);
  return imp != nullptr && imp->RemoveQueuedTask(record);
}

bool IsWorkerOf(const CDBAccessThreadMgr* manager) {
  auto* imp = dynamic_cast<const CDBAccessThreadMgrImp*>(manager);
  return imp != nullptr && imp->IsCallingThreadWorker();
}

bool IsAnyWorker() { return taskthread_internal::t_pWorkerQueue != nullptr; }
