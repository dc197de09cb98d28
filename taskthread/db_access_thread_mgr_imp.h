// The task thread manager behind CDBAccessThreadMgr.
//
// The queue, its lock and the wake events live in a block shared with the
// workers (DBTaskQueue). A worker holds its own reference, so a task that
// destroys the manager that runs it (a Python callback destroying its
// owner) leaves that worker with valid state: the destructor does not wait
// for the calling worker, it detaches it and, on that worker, runs what is
// still queued before returning (the owner frees what those tasks use next);
// the worker leaves its loop on its own once its task returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/event.h"
#include "taskthread/db_access_thread_mgr.h"

namespace taskthread_internal {
struct DBTaskQueue;
}  // namespace taskthread_internal

class CDBAccessThreadMgrImp final : public CDBAccessThreadMgr {
 public:
  CDBAccessThreadMgrImp();
  // Terminates the workers (draining the queue) unless that was done.
  ~CDBAccessThreadMgrImp() override;
  CDBAccessThreadMgrImp(const CDBAccessThreadMgrImp&) = delete;
  CDBAccessThreadMgrImp& operator=(const CDBAccessThreadMgrImp&) = delete;

  // Starts `thread_count` workers, capped into 1..16. E_FAIL while workers
  // of an earlier call are still running, or when no thread could start.
  int32_t CreateDBThread(uint32_t thread_count) override;
  // May be called from one of this manager's own workers: that worker is
  // not waited for, and it runs the rest of the queue itself before
  // returning (see the note at the top).
  int32_t TerminateDBThread() override;
  // E_POINTER for a null record; 0 otherwise.
  int32_t AddTask(DBTaskRecord* record) override;
  // AddTask; *pbTakenAtOnce as AddTaskNotingTakeUp describes.
  int32_t AddTask(DBTaskRecord* record, bool* pbTakenAtOnce);
  int32_t IsTerminating() override;
  int32_t RunNextTask() override;

  // True when `record` was still queued and is now removed; false when a
  // worker has already taken it (or it was never queued).
  bool RemoveQueuedTask(DBTaskRecord* record);
  // See ExpectSubmitterBack of the interface.
  void ExpectSubmitterBack(std::chrono::microseconds within);
  // True on the threads this manager started, while they run its loop.
  bool IsCallingThreadWorker() const;

  // Test hooks.
  // Workers currently parked (or about to park) on their wake event.
  size_t TEST_ParkedWorkers() const;
  // Workers spinning on the queue right now (at most one).
  size_t TEST_SpinningWorkers() const;
  // Wake events set by AddTask, spins begun, and the most workers ever seen
  // spinning at once, since the manager was made.
  uint64_t TEST_Wakes() const;
  uint64_t TEST_Spins() const;
  uint32_t TEST_MostSpinning() const;
  // How long an idle worker spins before parking (0: the default), for all
  // managers of the process.
  static void TEST_SetWorkerSpinMicroseconds(unsigned us);
  // The next termination wait fails with this system error code.
  static void TEST_FailNextTerminationWait(int error_code);

 private:
  // Waits for one of the first `count` exit events; its index, or `count`
  // on failure with the error code in *error.
  size_t WaitForWorkerExit(uint32_t count, int* error);
  // Removes entry i from the three worker arrays, keeping live ones in front.
  void RemoveWorkerEntry(uint32_t i);
  // Detaches the calling thread if it is one of our workers.
  void DetachCallingWorker();

  std::thread m_hThreads[kMaxDBThreads];
  std::shared_ptr<platform::Event> m_hExitEvents[kMaxDBThreads];
  uint32_t m_nThreadIDs[kMaxDBThreads] = {};
  uint32_t m_nThreadCount = 1;
  // Entries of the three arrays in use: workers not yet seen leaving.
  uint32_t m_nLiveThreads = 0;
  // m_bTerminating, m_TaskQueue, m_csQueue and the two wake-event lists.
  std::shared_ptr<taskthread_internal::DBTaskQueue> m_pQueue;
};
